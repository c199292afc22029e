/*
 * Drives the search window through clicks, keystrokes, accessibility calls and queued folder
 * answers, then checks the texts, geometry, rows, state and messages that follow. A typical test
 * writes a FixtureTree, builds a Screen, chooses the folder, types the query, presses Search and
 * reads the rows back; others build row records directly or open windows through the app. Both a
 * folder and some text must be there before Search can be pressed. The rows are read right after
 * pressSearch, so the tests rely on the search having finished by the time it returns.
 */
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTranslator>
#include <QtTest>
#include <algorithm>
#include <deque>
#include <functional>

#include "app/velmor_search_v4_app.h"
#include "search/engine.h"
#include "search/fs/descriptors.h"
#include "tests/fixture_tree.h"
#include "tests/result_records.h"
#include "tests/ui/screen_driver.h"
#include "tests/ui/server_cursor.h"
#include "ui/busy_pointer.h"
#include "ui/elided_label.h"
#include "ui/result_list_view.h"
#include "ui/search_result_row.h"
#include "ui/search_screen.h"

using velmor::ContentView;
using velmor::ElidedLabel;
using velmor::FolderAnswer;
using velmor::ResultListView;
using velmor::ResultStore;
using velmor::RowLine;
using velmor::SearchResult;
using velmor::SearchResultRow;
using velmor::SearchScreen;
using velmor::TextColor;
using velmor::TextStyle;
using velmor::testing::FixtureTree;
using velmor::testing::Screen;

namespace {

// The lines of a row come back joined by line breaks, so one comparison covers the name, the path
// and the detail.
QString rowText(const ResultListView* list, qsizetype index) {
    return list->rowText(index);
}

}  // namespace

// Each test builds its own Screen, so no folder, text or result passes from one to the next. What
// belongs to the whole application, such as an installed translator, has to be put back by the
// test that changes it.
class SearchScreenTest : public QObject {
    Q_OBJECT

  private slots:
    void freshWindowShowsTheEmptyScreen() {
        Screen s;
        QCOMPARE(s.label()->text(), QStringLiteral("No folder selected"));
        QCOMPARE(s.field()->text(), QString());
        QCOMPARE(s.field()->placeholderText(),
                 QStringLiteral("Enter search string (case-insensitive)"));
        QCOMPARE(s.selectFolder()->text(), QStringLiteral("Select Folder"));
        QCOMPARE(s.search()->text(), QStringLiteral("Search"));
        QVERIFY(s.selectFolder()->isEnabled());
        // With neither a folder nor any text, the button has nothing to search and must be off
        // from the start.
        QVERIFY(!s.search()->isEnabled());
        QCOMPARE(s.list()->rowCount(), 0);
        // find ends the whole program if no widget of that type has the name, so renaming a
        // widget's object name breaks these tests at once.
        QCOMPARE(s.find<QFrame>("divider")->frameShape(), QFrame::HLine);
    }

    void layoutStacksTheRowsTenPointsApartAndTheListTakesTheRest() {
        Screen s;
        // The rows are listed from top to bottom, because each is measured against the one before
        // it.
        const QWidget* rows[] = {s.selectFolder(), s.field(), s.search(), s.find<QFrame>("divider"),
                                 s.list()};
        for (int i = 1; i < 5; ++i) {
            // QRect::bottom() is the last pixel inside the rectangle, hence the extra 1: a row
            // ending at 39 and the next starting at 50 have 50 - 39 - 1 = 10 free pixels between
            // them.
            QCOMPARE(rows[i]->geometry().top() - rows[i - 1]->geometry().bottom() - 1, 10);
        }
        const int left = s.field()->x();
        for (const QWidget* row : rows) QCOMPARE(row->x(), left);
        // Button and folder row at natural width; field, divider and list across the stack.
        QCOMPARE(s.search()->width(), s.search()->sizeHint().width());
        QCOMPARE(s.selectFolder()->width(), s.selectFolder()->sizeHint().width());
        QCOMPARE(s.find<QFrame>("divider")->width(), s.field()->width());
        QCOMPARE(s.list()->width(), s.field()->width());
        QCOMPARE(s.screen->height() - s.list()->geometry().bottom() - 1, left);  // same margin

        const int listHeight = s.list()->height();
        // The window grows from 720 to 900, and all 180 pixels must go to the list, while the
        // button keeps the height of its size hint.
        s.screen->resize(1000, 900);
        Screen::settle();
        QCOMPARE(s.list()->height(), listHeight + 180);
        QCOMPARE(s.search()->height(), s.search()->sizeHint().height());
    }

    // 800 x 600 at least, but never more than the screen has room for, frame included (a
    // small screen, or a scale of 2 on 1920 x 1080); a new window opens within that room too.
    void windowIsNeverSmallerThan800By600UnlessTheScreenIsSmaller() {
        Screen s;
        // The frame belongs to the native window, which exists here because Screen shows its
        // window when it is built.
        const QMargins frame = s.screen->windowHandle()->frameMargins();
        const QSize room = s.screen->screen()->availableGeometry().size() -
                           QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
        // boundedTo takes the smaller value in each dimension separately: with room for 1366 x
        // 560, the minimum becomes 800 x 560.
        QCOMPARE(s.screen->minimumSize(), QSize(800, 600).boundedTo(room));
        // The size asked for is below the minimum in both dimensions, so the window must stop at
        // the minimum.
        s.screen->resize(500, 300);
        Screen::settle();
        QCOMPARE(s.screen->size(), QSize(800, 600).boundedTo(room));

        const velmor::VelmorSearchV4App app;
        std::unique_ptr<QWidget> window(app.body().openWindow());
        // The unique_ptr owns the window. If closing also deleted it, it would be destroyed twice.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        // The frame's size is settled only once the window is on the screen, so the frame geometry
        // is read after the wait.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->width() >= window->minimumWidth());
        QVERIFY(window->height() >= window->minimumHeight());
        const QSize available = window->screen()->availableGeometry().size();
        QVERIFY2(window->frameGeometry().width() <= available.width() &&
                     window->frameGeometry().height() <= available.height(),
                 "the window with its frame fits the screen");
    }

    void searchButtonFollowsFolderAndEveryKeystroke() {
        // The cases go in order: text alone, a folder alone, both, and the text deleted again. The
        // button must be on only in the third.
        Screen s;
        s.type("a");
        QVERIFY(!s.search()->isEnabled());  // text but no folder
        QTest::keyClick(s.field(), Qt::Key_Backspace);
        Screen::settle();
        s.chooseFolder("/tmp");
        QVERIFY(!s.search()->isEnabled());  // folder but no text
        s.type(" ");
        QVERIFY(s.search()->isEnabled());  // one space is text
        // The space must reach the state as typed. If it were trimmed, the string would be empty
        // and the button would stay off.
        QCOMPARE(s.state().searchString(), std::string(" "));
        QTest::keyClick(s.field(), Qt::Key_Backspace);
        Screen::settle();
        QVERIFY(!s.search()->isEnabled());
    }

    // Assistive technology edits the field through its editable text interface, as AT-SPI's
    // setTextContents, insertText and deleteText do; the state and the button follow each edit.
    void fieldEditsThroughAssistiveTechnologyWriteTheBinding() {
        Screen s;
        // With a folder chosen beforehand, the text alone decides whether the button is on.
        s.chooseFolder("/tmp");
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(s.field());
        QVERIFY(field && field->editableTextInterface());
        QAccessibleEditableTextInterface* edit = field->editableTextInterface();
        // The steps run in order, each on the text left by the one before: "needle" gets an "s" at
        // position 6, its first letter is replaced to give "Needles", all seven characters are
        // deleted, and a single space is set.
        const struct {
            const char* what;
            std::function<void()> edit;
            std::string expected;
        } steps[] = {
            {"set from empty", [&] { field->setText(QAccessible::Value, "needle"); }, "needle"},
            {"insert", [&] { edit->insertText(6, "s"); }, "needles"},
            {"replace", [&] { edit->replaceText(0, 1, "N"); }, "Needles"},
            {"delete", [&] { edit->deleteText(0, 7); }, ""},
            {"set again", [&] { field->setText(QAccessible::Value, " "); }, " "},
        };
        for (const auto& step : steps) {
            step.edit();
            // The state, the field and the button are compared after the events have been
            // processed, so an update that arrives through the event queue is counted too.
            Screen::settle();
            QVERIFY2(s.state().searchString() == step.expected, step.what);
            QCOMPARE(s.field()->text(), QString::fromStdString(step.expected));
            QVERIFY2(s.search()->isEnabled() == !step.expected.empty(), step.what);
        }
        // Undo of the field's own history writes it too.
        s.type("x");
        // The field holds " x" at this point. Undo takes away the typed x only and leaves the
        // space set by the last step.
        QTest::keyClick(s.field(), Qt::Key_Z, Qt::ControlModifier);
        Screen::settle();
        QCOMPARE(s.state().searchString(), std::string(" "));
    }

    void theIconComesWithTheProgram() {
        const QIcon icon = velmor::VelmorSearchV4App::icon();  // no icon theme here has it
        QVERIFY(!icon.isNull());
        // QIcon may return a smaller pixmap than the one asked for, so the exact size shows that
        // the icon can supply it. A blank picture would have equal red, green and blue everywhere
        // and count as all grey.
        for (const int size : {16, 48, 256}) {
            QCOMPARE(icon.pixmap(size).size(), QSize(size, size));
            QVERIFY(!icon.pixmap(size).toImage().allGray());
        }
    }

    void windowIsTitledForTheWindowManagerAndAssistiveTechnology() {
        Screen s;
        // The title is checked in three places: the widget, the native window that the window
        // manager reads, and the name given to assistive technology.
        QCOMPARE(s.screen->windowTitle(), QStringLiteral("Velmor Search"));
        QCOMPARE(s.screen->windowHandle()->title(), QStringLiteral("Velmor Search"));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(s.screen.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Velmor Search"));
    }

    // The pointer has the busy shape while a search runs, and its own shape again after it. Under
    // X11 the shape the server shows is read from another connection while the search runs.
    void pointerIsBusyWhileASearchRuns() {
        {
            // The pointer is busy for as long as this object lives. The end of the inner block
            // destroys it, and no override may be left behind.
            const velmor::BusyPointer busy;
            QVERIFY(QGuiApplication::overrideCursor());
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        QVERIFY(!QGuiApplication::overrideCursor());

        FixtureTree tree;
        std::string text;
        while (text.size() < (24u << 20)) text += "a line of text without the word we look for\n";
        // Four files of a little over 24 MiB each, none of them with the word, give the search
        // about 96 MiB to read through before it ends without a hit.
        for (int i = 0; i < 4; ++i) tree.file("f" + std::to_string(i), text);
        Screen s;
        s.state().setSearchOptions({velmor::Engine::kReference, 1});  // slow enough to be seen
        s.chooseFolder(QString::fromStdString(tree.root()));
        s.type("needle");
        // The shape shown by the server can be read under X11 only. On other platforms the test
        // checks just that no override is left after the search.
        if (QGuiApplication::platformName() != "xcb") {
            s.pressSearch();
            QVERIFY(!QGuiApplication::overrideCursor());
            return;
        }
        // The server reports the shape for the place where the pointer is, so it has to be over
        // this window and not over another one.
        QCursor::setPos(s.list()->mapToGlobal(s.list()->rect().center()));
        // The search is started from inside the watcher, which notes the shape before it, samples
        // it during the run and reads it once more afterwards.
        const velmor::testing::ServerCursor shapes =
            velmor::testing::watchServerCursor([&] { s.pressSearch(); });
        QVERIFY2(shapes.whileRunning.size() >= 3,
                 "the search ran long enough to look at the pointer");
        // One sample that differs is enough, as the first ones may be taken before the new shape
        // has reached the server.
        QVERIFY2(std::any_of(shapes.whileRunning.begin(), shapes.whileRunning.end(),
                             [&](unsigned long serial) { return serial != shapes.before; }),
                 "the server showed another pointer while the search ran");
        QCOMPARE(shapes.after, shapes.before);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void returnInTheFieldStartsNoSearch() {
        FixtureTree tree;
        // Both the name and the content would match, so an empty list can only mean that no search
        // ran.
        tree.file("needle.txt", "needle");
        Screen s;
        s.chooseFolder(QString::fromStdString(tree.root()));
        s.type("needle");
        QTest::keyClick(s.field(), Qt::Key_Return);
        Screen::settle();
        QVERIFY(s.state().results().empty());
        QCOMPARE(s.list()->rowCount(), 0);
    }

    void searchFillsTheListInOrderAndKeepsItUntilTheNextSearch() {
        FixtureTree tree;
        tree.file("Needle.md", "one needle\r\ntwo\r\n\tNEEDLE three\r\n");
        Screen s;
        // The path is given with a slash at its end, and the label must show it without one.
        s.chooseFolder(QString::fromStdString(tree.root() + "/"));
        QCOMPARE(s.label()->text(), QString::fromStdString(tree.root()));
        s.type("needle");
        s.pressSearch();
        QCOMPARE(s.list()->rowCount(), 3);
        const QString path = QString::fromStdString(tree.at("Needle.md"));
        QCOMPARE(rowText(s.list(), 0), "📄 Needle.md\n📁 " + path + "\n✅ Match found in file name");
        QCOMPARE(rowText(s.list(), 1), "📄 Needle.md\n📁 " + path + "\n🔢 Line 1: one needle");
        QCOMPARE(rowText(s.list(), 2), "📄 Needle.md\n📁 " + path + "\n🔢 Line 3: \tNEEDLE three");

        // Another folder and other text leave the list as it is, until Search is pressed again.
        FixtureTree other;
        // The other folder is empty, so the three old rows can go only when a new search is run,
        // and that search must leave none.
        s.chooseFolder(QString::fromStdString(other.root()));
        QCOMPARE(s.field()->text(), QStringLiteral("needle"));
        QCOMPARE(s.list()->rowCount(), 3);
        s.pressSearch();
        QCOMPARE(s.list()->rowCount(), 0);
    }

    void folderDialogAnswers() {
        Screen s;
        // The folder need not exist, as nothing is searched here. The space and the accented
        // letters must come through to the label unchanged.
        s.chooseFolder("/srv/with space/été");
        QCOMPARE(s.label()->text(), QStringLiteral("/srv/with space/été"));
        // A cancelled dialog and one confirmed without a location both lack a path and differ only
        // in the flag: the first keeps the folder, the second clears it.
        s.dialog.answers.push_back({false, std::nullopt});  // cancelled
        QTest::mouseClick(s.selectFolder(), Qt::LeftButton);
        Screen::settle();
        QCOMPARE(s.label()->text(), QStringLiteral("/srv/with space/été"));
        s.chooseFolder("/");
        QCOMPARE(s.label()->text(), QStringLiteral("/"));
        s.dialog.answers.push_back({true, std::nullopt});  // confirmed without a location
        QTest::mouseClick(s.selectFolder(), Qt::LeftButton);
        Screen::settle();
        QCOMPARE(s.label()->text(), QStringLiteral("No folder selected"));
        // Each press must ask exactly once: two paths, one cancel and one confirmation without a
        // location make four.
        QCOMPARE(s.dialog.asked, 4);
    }

    void longFolderPathIsCutOffOnOneLine() {
        Screen s;
        // The height is taken while the label still shows its short text, so a path that wrapped
        // onto a second line would show as a difference.
        const int height = s.label()->height();
        const QString longPath = "/" + QString("very-long-folder-name/").repeated(60) + "end";
        s.chooseFolder(longPath);
        // text() keeps all 1,324 characters, and only what is drawn is cut. The window must not be
        // pushed wider than the 1,000 pixels it was given.
        QCOMPARE(s.label()->text(), longPath);
        QVERIFY(s.label()->shownText().endsWith(QChar(0x2026)));
        QCOMPARE(s.label()->height(), height);
        QVERIFY(s.screen->width() <= 1000);
        // Assistive technology reads it as a label, with the whole path.
        QAccessibleInterface* label = QAccessible::queryAccessibleInterface(s.label());
        QVERIFY(label);
        QCOMPARE(label->role(), QAccessible::StaticText);
        QCOMPARE(label->text(QAccessible::Name), longPath);
    }

    // The rows go through the ways the three values can combine. The line form needs both a number
    // and a line; failing that, the note appears if the name matched; otherwise there is no third
    // line.
    void rowForms_data() {
        QTest::addColumn<std::optional<qint64>>("lineNumber");
        QTest::addColumn<std::optional<QString>>("line");
        QTest::addColumn<bool>("matchedInFileName");
        QTest::addColumn<QString>("detail");  // empty: no third line
        QTest::addColumn<int>("detailColor");

        // The colour goes through the table as an int and is cast back to TextColor in rowForms.
        const int blue = int(TextColor::Blue), plain = int(TextColor::Default);
        QTest::newRow("file-name hit") << std::optional<qint64>() << std::optional<QString>()
                                       << true << "✅ Match found in file name" << blue;
        QTest::newRow("line hit") << std::optional<qint64>(12) << std::optional<QString>("x needle")
                                  << false << "🔢 Line 12: x needle" << plain;
        QTest::newRow("leading spaces and tabs kept")
            << std::optional<qint64>(2) << std::optional<QString>("  \tneedle") << false
            << "🔢 Line 2:   \tneedle" << plain;
        QTest::newRow("seven digits, no grouping")
            << std::optional<qint64>(1234567) << std::optional<QString>("n") << false
            << "🔢 Line 1234567: n" << plain;
        QTest::newRow("empty line") << std::optional<qint64>(3) << std::optional<QString>("")
                                    << false << "🔢 Line 3: " << plain;
        QTest::newRow("line form wins over the note")
            << std::optional<qint64>(4) << std::optional<QString>("l") << true << "🔢 Line 4: l"
            << plain;
        // Half of a line hit is not shown as one: a number without its line, or a line without its
        // number, leaves two lines unless the name matched.
        QTest::newRow("number without line")
            << std::optional<qint64>(5) << std::optional<QString>() << false << QString() << plain;
        QTest::newRow("line without number")
            << std::optional<qint64>() << std::optional<QString>("l") << false << QString()
            << plain;
        QTest::newRow("number without line, name matched")
            << std::optional<qint64>(5) << std::optional<QString>() << true
            << "✅ Match found in file name" << blue;
        QTest::newRow("nothing") << std::optional<qint64>() << std::optional<QString>() << false
                                 << QString() << plain;
        // The line looks like a format string itself. If it were filled in first and the result
        // formatted again, its %1 or %lld could be replaced.
        QTest::newRow("placeholders in values stay as they are")
            << std::optional<qint64>(7) << std::optional<QString>("100%@ %lld %1 %% %s") << false
            << "🔢 Line 7: 100%@ %lld %1 %% %s" << plain;
    }

    void rowForms() {
        QFETCH(std::optional<qint64>, lineNumber);
        QFETCH(std::optional<QString>, line);
        QFETCH(bool, matchedInFileName);
        QFETCH(QString, detail);
        QFETCH(int, detailColor);

        // The name and the path carry placeholders as well, so every text of the row is tested for
        // being put in as it stands.
        const SearchResult record(
            "Na%@me.TXT", "/x/%1/Na%@me.TXT", lineNumber,
            line ? std::optional<std::string>(line->toStdString()) : std::nullopt,
            matchedInFileName);
        const SearchResultRow row = SearchResultRow::from(record, SearchResultRow::Form::Spoken);
        QVector<RowLine> expected = {
            {"📄 Na%@me.TXT", TextStyle::Headline, TextColor::Default},
            {"📁 /x/%1/Na%@me.TXT", TextStyle::Caption, TextColor::Gray},
        };
        // An empty detail in the table means that the row must have two lines only, so nothing is
        // added to the expected ones.
        if (!detail.isEmpty()) expected.append({detail, TextStyle::Body, TextColor(detailColor)});
        // The counts are compared first. QCOMPARE leaves the test on a mismatch, so the loop does
        // not index past the end of a row that is too short.
        QCOMPARE(row.lines.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // The text is compared on its own first, because QCOMPARE prints both strings on
            // failure, while the QVERIFY of the whole line, style and colour included, would only
            // say that they differ.
            QCOMPARE(row.lines[i].text, expected[i].text);
            QVERIFY(row.lines[i] == expected[i]);
        }
    }

    void rowsAreStackedAndWrapNeverCut() {
        FixtureTree tree;
        const std::string longLine = "needle " + std::string(3000, 'x');
        // This file gives two line hits, a short one and one of 3,007 characters. The empty file
        // after it gives a hit by name alone.
        tree.file("a", "needle\n" + longLine + "\n");
        tree.file("needle-b", "");
        Screen s;
        s.searchIn(tree, "needle");
        QCOMPARE(s.list()->rowCount(), 3);
        // Rows are looked up by file name and line number, as in "a1", "a2" and "needle-b", so the
        // test does not depend on the order in which the files were walked.
        std::map<std::string, qsizetype> rowOf;
        for (qsizetype i = 0; i < 3; ++i) {
            const SearchResult r = s.state().results()[i];
            rowOf[std::string(r.fileName()) +
                  (r.lineNumber() ? std::to_string(*r.lineNumber()) : "")] = i;
        }
        const QRect shortLine = s.list()->rowRect(rowOf["a1"]);
        const QRect wrapped = s.list()->rowRect(rowOf["a2"]);
        const QRect nameHit = s.list()->rowRect(rowOf["needle-b"]);
        // The note of a name hit and a short line each take one visual line, so the two rows must
        // be equally tall.
        QCOMPARE(nameHit.height(), shortLine.height());
        QVERIFY2(wrapped.height() > shortLine.height() * 3, "a long line wraps onto further lines");

        // A record with no third line is shorter by that line and one spacing.
        ResultStore records;
        // The two records differ only in the last argument: the first gets the note as its third
        // line and the second gets no third line.
        velmor::testing::appendRecord(records,
                                      SearchResult("a", "/a", std::nullopt, std::nullopt, true));
        velmor::testing::appendRecord(records,
                                      SearchResult("a", "/a", std::nullopt, std::nullopt, false));
        // The view is declared after the store it is given a pointer to, so it is destroyed first
        // and does not outlive its results.
        ResultListView view;
        view.resize(800, 400);
        view.setResults(&records);
        const int bodyLine = QFontMetrics(velmor::fontFor(TextStyle::Body)).height();
        const int shorter = view.rowRect(0).height() - view.rowRect(1).height();
        // The bounds allow a line somewhat taller than the font itself, but not two lines. With a
        // font height of 17 and a spacing of 4, the difference would have to be from 21 to 37.
        QVERIFY2(shorter >= bodyLine + SearchResultRow::kSpacing &&
                     shorter < 2 * bodyLine + SearchResultRow::kSpacing,
                 qPrintable(QString::number(shorter)));
    }

    void rowsReachAssistiveTechnology() {
        FixtureTree tree;
        tree.file("needle.txt", "needle");
        // The line is long enough for its row's name to be cut: the whole text has more than
        // 100,000 characters, while the name may have 501 at most.
        const std::string longLine = "needle " + std::string(100000, 'x');
        tree.file("z/long.txt", longLine);
        Screen s;
        s.searchIn(tree, "needle");
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(s.list());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        // needle.txt gives one row for its name and one for its line, and long.txt gives one for
        // its line.
        QCOMPARE(list->childCount(), 3);
        // A long line's row is named by the start of its texts; the text interface has them all.
        int longRow = 0;
        while (!rowText(s.list(), longRow).contains("long.txt")) ++longRow;
        QAccessibleInterface* longItem = list->child(longRow);
        QVERIFY(longItem->text(QAccessible::Name).size() <= 501);
        QAccessibleTextInterface* text = longItem->textInterface();
        QVERIFY(text);
        // The text interface must have the full length, and ending with the long line shows that
        // nothing was cut there, even though the name is short.
        QCOMPARE(text->characterCount(), rowText(s.list(), longRow).size());
        QVERIFY(text->text(0, text->characterCount()).endsWith(QString::fromStdString(longLine)));
        QAccessibleInterface* first = list->child(0);
        QVERIFY(first);
        QCOMPARE(first->role(), QAccessible::ListItem);
        // A short row is named by its whole text, the same string that rowText returns.
        QCOMPARE(first->text(QAccessible::Name), rowText(s.list(), 0));
        // Asking for a child and then for its index must lead back to the same number, as
        // assistive technology moves through the list in both directions.
        QCOMPARE(list->indexOfChild(list->child(1)), 1);
        QVERIFY(!first->rect().isEmpty());

        QCOMPARE(QAccessible::queryAccessibleInterface(s.search())->text(QAccessible::Name),
                 QStringLiteral("Search"));
        QCOMPARE(QAccessible::queryAccessibleInterface(s.selectFolder())->text(QAccessible::Name),
                 QStringLiteral("Select Folder"));
        // The field has no text of its own to be named by, so its placeholder serves as the name.
        // The folder label is named by the path it shows.
        QCOMPARE(QAccessible::queryAccessibleInterface(s.field())->text(QAccessible::Name),
                 QStringLiteral("Enter search string (case-insensitive)"));
        QCOMPARE(QAccessible::queryAccessibleInterface(s.label())->text(QAccessible::Name),
                 QString::fromStdString(tree.root()));
    }

    void manyRowsScrollToEitherEnd() {
        FixtureTree tree;
        std::string lines;
        for (int i = 0; i < 200000; ++i) lines += "needle " + std::to_string(i) + "\n";
        tree.file("big.txt", lines);
        Screen s;
        s.searchIn(tree, "needle");
        ResultListView* list = s.list();
        QCOMPARE(list->rowCount(), 200000);
        QCOMPARE(list->rowRect(0).top(), 0);

        QTest::keyClick(list, Qt::Key_End);
        const QRect last = list->rowRect(199999);
        QVERIFY(!last.isEmpty());
        // bottom() is the last pixel inside the row, so adding 1 must give the viewport's height
        // exactly: the last row ends at the lower edge with no gap and nothing cut off.
        QCOMPARE(last.bottom() + 1, list->viewport()->height());
        QVERIFY(list->verticalScrollBar()->value() > 199000);
        QVERIFY(rowText(list, 199999).endsWith("🔢 Line 200000: needle 199999"));

        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(list->rowRect(0).top(), 0);
        // The scroll bar counts pixels: its middle is the middle row.
        QScrollBar* bar = list->verticalScrollBar();
        // Each row has the same number of lines, so half of the pixel range falls at about row
        // 100,000. The tolerance of ten rows leaves room for the height of the viewport.
        bar->setValue(bar->maximum() / 2);
        QVERIFY(std::abs(list->firstVisibleRow() - 100000) < 10);
        const int before = bar->value();
        // The pixel delta is zero, as with an ordinary wheel, so the view has to work from the
        // angle: -120 is one notch downwards.
        QWheelEvent wheel(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(0, 0),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        // One notch of the wheel scrolls by the desktop's number of lines, in pixels.
        QCOMPARE(bar->value() - before, QApplication::wheelScrollLines() * list->lineStep());
    }

    // A tree of what breaks searches: deeper than most limits, every kind of entry, names and
    // encodings of every shape, a file searched in parts, a line of megabytes. The search ends
    // and the list shows what the reference engine finds, the deepest path whole.
    void hostileTreeEndsAndShowsEveryHit() {
        using namespace std::string_literals;
        FixtureTree tree;
        const std::size_t depth = 3000;
        // The bottom file is written through the descriptor of its folder. Its path has 3,000
        // parts of "/d", some 6,000 bytes, which is more than Linux takes in a single path
        // argument.
        const velmor::testing::FolderChain chain(
            tree.root(), depth, [&](int fd, std::size_t level, bool) {
                if (level == depth)
                    velmor::testing::writeAt(fd, "bottom.txt", "the needle at the bottom\n");
            });
        // Opening a pipe that has no writer can block for good, /dev/zero has no end, and a link
        // to "." leads back into the same folder. Each would keep a careless walk from ending.
        tree.fifo("needle.fifo");
        tree.link("zero-needle", "/dev/zero");
        tree.link("loop-needle", ".");
        tree.link("dangling-needle", "missing");
        // These bytes are not valid UTF-8, so the name has no exact form as text and must still
        // get through the walk and into the list.
        tree.file("bad\xFF\xFE-needle", "needle\n");
        tree.file("new\nline-needle", "needle\n");
        tree.file("-needle", "needle\n");
        // The two names look the same but differ in bytes: the first has é as one character, the
        // second has e followed by a combining accent. They are separate files.
        tree.file("caf\xC3\xA9-needle", "needle\n");
        tree.file("cafe\xCC\x81-needle", "needle\n");
        tree.file("shapes/empty", "");
        tree.file("shapes/one-byte", "n");
        tree.file("shapes/bom-alone", "\xEF\xBB\xBF");
        tree.file("shapes/bom-then-invalid", "\xEF\xBB\xBF needle \xFF\n");
        // The s suffix keeps the NUL bytes, at which a plain C string would end. After the byte
        // order mark come six whole UTF-16 units and then a single byte, 15 bytes in all.
        tree.file("shapes/odd-utf16", "\xFF\xFEn\0e\0e\0d\0l\0e\0\n"s);
        // The bytes 00 D8 form the unit D800, the first half of a surrogate pair, and a line break
        // follows where the second half belongs.
        tree.file("shapes/unpaired-surrogate", "\xFF\xFEn\0e\0e\0d\0l\0e\0\x00\xD8\n\0"s);
        // Read as little-endian UTF-32, the last four bytes are 0x110000, one past the highest
        // code point, 0x10FFFF.
        tree.file("shapes/utf32-past-the-last", "\xFF\xFE\0\0n\0\0\0\0\0\x11\0"s);
        tree.file("shapes/nul-filled", std::string(100000, '\0'));
        std::string parts;
        while (parts.size() < 17u << 20) parts += "a line that holds a needle\n";
        tree.file("parts.txt", parts);
        // The word stands in the middle of a single line of about 8 MiB, so the hit cannot be
        // shown without handling a line of that size.
        tree.file("minified.js",
                  std::string(4u << 20, 'x') + "needle" + std::string(4u << 20, 'y'));

        std::size_t expected = 0;
        // The reference engine is run directly on the same tree to get the expected count, while
        // the screen searches with the options it starts with.
        velmor::runSearch(velmor::FolderLocation::fromPath(tree.root()), "needle",
                          {velmor::Engine::kReference, 0}, [&](const velmor::FileHits& file) {
                              // A file gives one row for its name, if that matched, and one for
                              // each line: a name hit with two lines counts 3.
                              expected += (file.nameMatched ? 1 : 0) + file.lines.size();
                          });
        Screen s;
        s.searchIn(tree, "needle");
        ResultListView* list = s.list();
        QCOMPARE(list->rowCount(), static_cast<qsizetype>(expected));
        QVERIFY(expected > 630000);  // the parts file alone has 645,278 lines
        // The full path is put together as text only, to be looked for in the rows. It is not used
        // to open anything.
        std::string deepest = tree.root();
        for (std::size_t i = 0; i < depth; ++i) deepest += "/d";
        deepest += "/bottom.txt";
        bool shown = false;
        // The position of the deepest file depends on the walk, so the rows are gone through until
        // one contains the path.
        for (qsizetype i = 0; i < list->rowCount() && !shown; ++i) {
            shown = list->rowText(i).contains(QString::fromStdString(deepest));
        }
        QVERIFY(shown);
        QTest::keyClick(list, Qt::Key_End);
        QVERIFY(!list->rowRect(list->rowCount() - 1).isEmpty());
    }

    // The flag chooses which exception the failing hand-over throws, and each must lead to a
    // message of its own.
    void aSearchThatEndsEarlySaysSoOverTheHitsItFound_data() {
        QTest::addColumn<bool>("memory");
        QTest::addColumn<QString>("message");
        QTest::newRow("memory") << true << "The search ran out of memory and ended early.";
        QTest::newRow("descriptors")
            << false << "The search ran out of open files and ended early.";
    }
    void aSearchThatEndsEarlySaysSoOverTheHitsItFound() {
        QFETCH(bool, memory);
        QFETCH(QString, message);
        FixtureTree tree;
        // The names do not contain the word and each file has one matching line, so every file
        // stands for exactly one row.
        for (int i = 0; i < 6; ++i) tree.file("f" + std::to_string(i) + ".txt", "a needle\n");
        Screen s;
        s.chooseFolder(QString::fromStdString(tree.root()));
        s.type("needle");
        s.pressSearch();
        QCOMPARE(s.list()->rowCount(), 6);
        QVERIFY(!s.screen->findChild<QMessageBox*>());  // a whole search says nothing
        // The texts of the complete search are kept, to show below that the shortened list is the
        // beginning of the same list.
        QStringList all;
        for (int i = 0; i < 6; ++i) all << rowText(s.list(), i);

        // The third file's hand-over fails: the first two files' hits are listed, in walk order.
        int handedOver = 0;
        // The hook runs before a file's hits are appended. It lets the first and second through
        // and throws on the third, so that file's hit is never added and two rows remain.
        s.state().setBeforeAppend([&] {
            if (++handedOver != 3) return;
            if (memory) throw std::bad_alloc();
            throw velmor::OutOfDescriptors();
        });
        s.pressSearch();
        s.settle();
        QCOMPARE(s.list()->rowCount(), 2);
        QCOMPARE(rowText(s.list(), 0), all[0]);
        QCOMPARE(rowText(s.list(), 1), all[1]);
        // pressSearch has returned while the box is still open, so the box must be one that does
        // not block its caller.
        auto* box = s.screen->findChild<QMessageBox*>("searchEndedEarlyMessage");
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), message);
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Hits in the list, found before it ended: 2"));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QTest::keyClick(box, Qt::Key_Return);
        s.settle();
        // findChild would still find a box that was merely hidden, so closing it must also delete
        // it.
        QVERIFY(!s.screen->findChild<QMessageBox*>());

        // The next whole search lists every hit again, and says nothing.
        s.state().setBeforeAppend({});
        s.pressSearch();
        s.settle();
        QCOMPARE(s.list()->rowCount(), 6);
        QVERIFY(!s.screen->findChild<QMessageBox*>());
    }

    void aLongPastedQueryIsSearchedWhole() {
        // A megabyte, far past the field's default limit of 32,767 characters: a file that holds
        // only the query's first 32,767 characters does not match it.
        QString query;
        // The query is a run of rising numbers, "0 1 2 3" and so on, cut to exactly 1,048,576
        // characters. All of them are ASCII, so the count of characters and the count of bytes
        // agree.
        for (int i = 0; query.size() < (1 << 20); ++i) query += QString::number(i) + u' ';
        query.truncate(1 << 20);
        FixtureTree tree;
        tree.file("cut.txt", query.left(32767).toStdString() + "\n");
        // The marks on both sides make the query a part of the line and not the whole of it.
        tree.file("whole.txt", "<" + query.toStdString() + ">\n");
        Screen s;
        s.chooseFolder(QString::fromStdString(tree.root()));
        QApplication::clipboard()->setText(query);
        s.field()->setFocus();
        // The text is pasted from the clipboard, as a user would do it, since typing it would take
        // a million key events.
        QTest::keySequence(s.field(), QKeySequence::Paste);
        s.settle();
        QCOMPARE(s.field()->text().size(), query.size());
        QCOMPARE(s.state().searchString(), query.toStdString());
        s.pressSearch();
        // If the field cut the query to 32,767 characters, cut.txt would match as well and there
        // would be two rows.
        QCOMPARE(s.list()->rowCount(), 1);
        QVERIFY(rowText(s.list(), 0).startsWith("📄 whole.txt\n"));
    }

    void textsComeFromTheStringTableButTheFolderLabelNever() {
        // The source text itself is the key. For a key that is not in the table, the null string
        // tells Qt that there is no translation, and the source text is used.
        struct Table : QTranslator {
            QString translate(const char*, const char* key, const char*, int) const override {
                const QString k = QString::fromUtf8(key);
                if (k == "Search") return "Suchen";
                if (k == "🔢 Line %lld: %@") return "Zeile %lld → %@";
                if (k == "No folder selected") return "Kein Ordner";
                return {};
            }
        } table;
        // The table is installed before the screen is built, so the texts that the widgets are
        // given on construction are looked up in it.
        QCoreApplication::installTranslator(&table);
        Screen s;
        QCOMPARE(s.search()->text(), QStringLiteral("Suchen"));
        QCOMPARE(s.selectFolder()->text(), QStringLiteral("Select Folder"));  // no entry: the key
        // The table does have an entry for this text, so the English words show that the label
        // does not ask for one.
        QCOMPARE(s.label()->text(), QStringLiteral("No folder selected"));
        const SearchResultRow row = SearchResultRow::from(SearchResult("f", "/f", 9, "%@ x", false),
                                                          SearchResultRow::Form::Spoken);
        // The translated pattern is filled with the number 9 and the line "%@ x". The placeholder
        // within the line must stay as it is and not be filled in again.
        QCOMPARE(row.lines[2].text, QStringLiteral("Zeile 9 → %@ x"));
        // Translators apply to the whole application. If this one stayed, later tests would find
        // "Suchen" where they expect "Search".
        QCoreApplication::removeTranslator(&table);
    }

    void eachWindowOfTheGroupHasItsOwnState() {
        const velmor::VelmorSearchV4App app;
        const velmor::WindowGroup group = app.body();
        std::unique_ptr<QWidget> first(group.openWindow());
        std::unique_ptr<QWidget> second(group.openWindow());
        // The casts give null for a window of another type, so the check that follows also shows
        // that each one is a search screen.
        auto* a = qobject_cast<SearchScreen*>(first.get());
        auto* b = qobject_cast<SearchScreen*>(second.get());
        QVERIFY(a && b);
        // Text is set in the first window only. If the two shared their state, it would turn up in
        // the second.
        a->content().setSearchString("only here");
        QCOMPARE(b->content().searchString(), std::string());
        QVERIFY(first->isVisible());
        // expandedTo takes the larger value in each dimension, so it returns the size unchanged
        // only if the minimum exceeds it in neither.
        QCOMPARE(first->minimumSize().expandedTo(first->size()), first->size());
        // Both windows are owned by the pointers above, so closing must not delete them a second
        // time.
        first->setAttribute(Qt::WA_DeleteOnClose, false);
        second->setAttribute(Qt::WA_DeleteOnClose, false);
    }
};

QTEST_MAIN(SearchScreenTest)
#include "search_screen_test.moc"
