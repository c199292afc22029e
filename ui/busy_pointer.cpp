#include "ui/busy_pointer.h"

#include <dlfcn.h>

#include <qpa/qplatformnativeinterface.h>
#include <QCursor>
#include <QGuiApplication>

namespace velmor {
namespace {

// Sends what the window system connection holds to the display server. Qt's X11 plugin sends a
// cursor change at once; its Wayland plugin only when the event loop next waits, so there the
// connection is flushed by hand: a write of the requests made, with nothing read or dispatched.
void sendToDisplayServer() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    void* display = native ? native->nativeResourceForIntegration("wl_display") : nullptr;
    // The Wayland plugin has loaded the client library; it is looked up there rather than linked,
    // so that the program does not depend on it.
    using Flush = int (*)(void*);
    static const auto flush = reinterpret_cast<Flush>(::dlsym(RTLD_DEFAULT, "wl_display_flush"));
    if (display && flush) flush(display);
}

}  // namespace

BusyPointer::BusyPointer() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    sendToDisplayServer();
}

BusyPointer::~BusyPointer() {
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace velmor
