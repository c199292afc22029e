// A probe for an installed velmor-search, loaded into it with LD_PRELOAD, so that the program
// under test is the installed one as it is, with no test hook of its own.
//
// Once the window is up, the probe does one search as a user would: it presses Select Folder,
// types VELMOR_PROBE_FOLDER into the folder dialog's name field and confirms, types
// VELMOR_PROBE_QUERY into the search field and presses Search. Before and after, and while the
// dialog is open, it prints what the window shows as assistive technology reads it, one element
// a line ("button: …", "label: …", "field: …", "row: …", line breaks written as \n), each part
// under a heading ("== window", "== dialog", "== results"). With VELMOR_PROBE_SHOT it saves a
// picture of the window after the search there. Then it ends the application, with status 0, or
// with 1 and a message on standard error when a step found no window, dialog or results within
// half a minute.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void fail(const QString& why) {
    std::fprintf(stderr, "window probe: %s\n", why.toUtf8().constData());
    QCoreApplication::exit(1);
}

const char* kind(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
            return "button";
        case QAccessible::StaticText:
            return "label";
        case QAccessible::EditableText:
            return "field";
        case QAccessible::List:
            return "list";
        case QAccessible::ListItem:
            return "row";
        default:
            return nullptr;
    }
}

// Every named element below `node` that a user reads, in the tree's order.
void printTree(QAccessibleInterface* node) {
    if (!node || node->state().invisible) return;
    if (const char* k = kind(node->role())) {
        QString name = node->text(QAccessible::Name);
        if (!name.isEmpty())
            say(QLatin1String(k) + ": " + name.replace('\n', QLatin1String("\\n")));
    }
    for (int i = 0; i < node->childCount(); ++i) printTree(node->child(i));
}

void printWidget(const char* heading, QWidget* widget) {
    say(QLatin1String("== ") + heading);
    printTree(QAccessible::queryAccessibleInterface(widget));
}

// Types text as key presses, each carrying its characters, as a keyboard gives them.
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
}

void press(QAbstractButton* button) {
    // Queued, so that a modal dialog the button opens runs its loop outside this step.
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// Runs `step` every 20 ms until it returns true, or fails with `what` after 30 s.
void whenReady(const QString& what, std::function<bool()> step) {
    auto* timer = new QTimer(qApp);
    auto left = std::make_shared<int>(30000 / 20);
    QObject::connect(timer, &QTimer::timeout, [timer, left, what, step] {
        // Stopped at once: a dialog's loop, entered from a step, would not delete it yet.
        if (step()) {
            timer->stop();
            timer->deleteLater();
        } else if (--*left == 0) {
            timer->stop();
            timer->deleteLater();
            fail("no " + what);
        }
    });
    timer->start(20);
}

QWidget* searchWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->findChild<QAbstractButton*>("selectFolderButton")) return w;
    }
    return nullptr;
}

void searchFromTheWindow() {
    const QString folder = qEnvironmentVariable("VELMOR_PROBE_FOLDER");
    const QString query = qEnvironmentVariable("VELMOR_PROBE_QUERY");
    const QString shot = qEnvironmentVariable("VELMOR_PROBE_SHOT");
    if (folder.isEmpty() || query.isEmpty()) {
        fail("VELMOR_PROBE_FOLDER and VELMOR_PROBE_QUERY must be set");
        return;
    }
    whenReady("window", [=] {
        QWidget* window = searchWindow();
        if (!window) return false;
        printWidget("window", window);
        whenReady("folder dialog", [=] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return false;
            printWidget("dialog", dialog);
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (!name || !buttons) {
                fail("folder dialog without a name field or buttons");
                return true;
            }
            name->setText(folder);
            for (QAbstractButton* b : buttons->buttons()) {
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) press(b);
            }
            whenReady("folder chosen", [=] {
                if (QApplication::activeModalWidget()) return false;
                auto* field = window->findChild<QLineEdit*>("searchField");
                auto* search = window->findChild<QAbstractButton*>("searchButton");
                if (!field || !search) {
                    fail("window without a search field or Search button");
                    return true;
                }
                field->setFocus();
                type(field, query);
                press(search);
                whenReady("results", [=] {
                    QWidget* list = window->findChild<QWidget*>("resultList");
                    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
                    if (!rows || rows->childCount() == 0) return false;
                    printWidget("results", window);
                    if (!shot.isEmpty() && !window->grab().save(shot)) fail("cannot save " + shot);
                    QCoreApplication::exit(0);
                    return true;
                });
                return true;
            });
            return true;
        });
        press(window->findChild<QAbstractButton*>("selectFolderButton"));
        return true;
    });
}

void startWithTheApplication() {
    // The application object exists but its window does not yet: begin once its loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &searchFromTheWindow,
                              Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startWithTheApplication)
