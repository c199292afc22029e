#include "app/velmor_search_v4_app.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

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
    // The application's string table: a translation for the user's language, where one is
    // installed beside the program; without one every text shows its key.
    QTranslator translator;
    if (translator.load(QLocale(), "velmor-search", "_",
                        QApplication::applicationDirPath() + "/translations")) {
        QApplication::installTranslator(&translator);
    }
    const VelmorSearchV4App app;
    app.body().openWindow();
    return QApplication::exec();
}

}  // namespace velmor
