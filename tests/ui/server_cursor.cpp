#include "tests/ui/server_cursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velmor::testing {
namespace {

unsigned long currentCursor(Display* display) {
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    const unsigned long serial = image ? image->cursor_serial : 0;
    if (image) XFree(image);
    return serial;
}

}  // namespace

ServerCursor watchServerCursor(const std::function<void()>& action) {
    ServerCursor seen;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        action();
        return seen;
    }
    seen.before = currentCursor(display);
    std::atomic<bool> running{true};
    std::thread watch([&] {
        while (running) {
            seen.whileRunning.push_back(currentCursor(display));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    action();
    running = false;
    watch.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen.after = currentCursor(display);
    XCloseDisplay(display);
    return seen;
}

}  // namespace velmor::testing
