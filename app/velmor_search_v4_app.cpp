#include "app/velmor_search_v4_app.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>

#include "app/translations.h"
#include "ui/search_screen.h"

namespace velmor {

QWidget* WindowGroup::openWindow() const {
    auto* window = new SearchScreen(content_());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1000, 720);
    window->show();
    return window;
}

WindowGroup VelmorSearchV4App::body() const {
    return WindowGroup([] { return ContentView(); });
}

int VelmorSearchV4App::main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Velmor Search");
    // The launcher entry's name, by which a desktop matches the window to its entry and icon.
    QGuiApplication::setDesktopFileName(VELMOR_APP_ID);
    QApplication::setWindowIcon(QIcon::fromTheme(VELMOR_APP_ID));
    const Translations translations = installTranslations(QLocale(), translationsFolder());
    const VelmorSearchV4App app;
    app.body().openWindow();
    return QApplication::exec();
}

}  // namespace velmor
