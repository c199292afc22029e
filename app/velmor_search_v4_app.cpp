#include "app/velmor_search_v4_app.h"

#include <sys/resource.h>

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QThreadPool>
#include <algorithm>

#include "app/translations.h"
#include "search/process/process_settings.h"
#include "ui/search_screen.h"

namespace velmor {

QWidget* WindowGroup::openWindow() const {
    auto* window = new SearchScreen(content_());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(window->fitted(QSize(1000, 720)));
    window->show();
    return window;
}

WindowGroup VelmorSearchV4App::body() const {
    return WindowGroup([] { return ContentView(); });
}

QIcon VelmorSearchV4App::icon() {
    QIcon bundled;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        bundled.addFile(QStringLiteral(":/icons/%1x%1/" VELMOR_APP_ID ".png").arg(size),
                        QSize(size, size));
    }
    return QIcon::fromTheme(QStringLiteral(VELMOR_APP_ID), bundled);
}

void VelmorSearchV4App::fitToolkitToDescriptorLimit() {
    // A thread for each 32 descriptors above 64, and one at the least: unchanged under the usual
    // limits (1,024 and more), one under a limit of a few dozen; within what a search leaves to
    // the rest of the process (reservedDescriptors).
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    const rlim_t affordable = limit.rlim_cur > 64 ? (limit.rlim_cur - 64) / 32 : 0;
    if (affordable < static_cast<rlim_t>(pool->maxThreadCount())) {
        pool->setMaxThreadCount(static_cast<int>(std::max<rlim_t>(affordable, 1)));
    }
}

void VelmorSearchV4App::fitToAddressSpaceLimit() {
    if (!addressSpaceLimit()) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::min(pool->maxThreadCount(), 2));
}

int VelmorSearchV4App::main(int argc, char** argv) {
    fitToAddressSpaceLimit();  // before the toolkit starts threads of its own
    QApplication application(argc, argv);
    fitToolkitToDescriptorLimit();
    QApplication::setApplicationName("Velmor Search");
    // The launcher entry's name, by which a desktop matches the window to its entry and icon.
    QGuiApplication::setDesktopFileName(VELMOR_APP_ID);
    QApplication::setWindowIcon(icon());
    const Translations translations = installTranslations(QLocale(), translationsFolder());
    const VelmorSearchV4App app;
    app.body().openWindow();
    return QApplication::exec();
}

}  // namespace velmor
