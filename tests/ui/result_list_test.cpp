// The result list as a user scrolls and reads it: rows of any height reached by keys, wheel and
// scroll bar without a pixel skipped, long lines cut where they may wrap, focus shown, names
// shown as they are, and colours taken from the palette.
#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QtTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "search/results/result_store.h"
#include "tests/ui/shown_list.h"
#include "ui/line_slices.h"
#include "ui/result_list_view.h"
#include "ui/search_result_row.h"
#include "ui/text_styles.h"

using velmor::ResultListView;
using velmor::ResultStore;
using velmor::SearchResult;
using velmor::SearchResultRow;
using velmor::TextColor;

namespace {

// Line hits of one file, one row each.
ResultStore lineRows(const std::vector<std::string>& lines) {
    ResultStore store;
    std::vector<velmor::LineHit> hits;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        hits.push_back({static_cast<std::int64_t>(i + 1), lines[i]});
    }
    store.append(velmor::FileHits{"a.txt", "/srv/a.txt", false, hits});
    return store;
}

// A line of numbered words, many views tall in a list of ordinary width, and cut into slices.
std::string tallLine() {
    std::string line;
    for (int i = 0; i < 8000; ++i) line += "w" + std::to_string(100000 + i) + " ";
    return line;
}

// A text written with [X] for the marker box that shows X: the text as shown, with each box as
// narrow no-break spaces around X, and the boxes in order.
struct Boxed {
    QString text;
    QStringList boxes;
};
Boxed boxed(const QString& shown) {
    Boxed out;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const qsizetype close = shown.indexOf(u']', i);
        if (shown[i] == u'[' && close > i + 1) {
            out.boxes.append(QChar(0x202F) + shown.mid(i + 1, close - i - 1) + QChar(0x202F));
            out.text += out.boxes.back();
            i = close;
        } else {
            out.text += shown[i];
        }
    }
    return out;
}

// The texts of a row line's marks.
QStringList marked(const velmor::RowLine& line) {
    QStringList texts;
    for (const velmor::TextSpan& mark : line.marks)
        texts.append(line.text.mid(mark.start, mark.length));
    return texts;
}

struct List : velmor::testing::ShownList {
    using ShownList::ShownList;

    // Presses `key` until the list stops moving. Each press must move the text by exactly a
    // page, or by less at either end: what stays in view is found again that many pixels up (or
    // down), so nothing between two views is skipped. Gives the presses, or -1.
    int pageThrough(Qt::Key key) {
        const bool down = key == Qt::Key_PageDown;
        const int height = view.viewport()->height();
        const int page = view.pageStep();
        QImage before = shot();
        for (int presses = 0; presses < 10000; ++presses) {
            const int value = bar()->value();
            this->key(key);
            const QImage after = shot();
            if (after == before) return presses;
            const auto movedBy = [&](int moved) {
                const int kept = height - moved;
                return down ? before.copy(0, moved, before.width(), kept) ==
                                  after.copy(0, 0, after.width(), kept)
                            : before.copy(0, 0, before.width(), kept) ==
                                  after.copy(0, moved, after.width(), kept);
            };
            const bool atEnd = bar()->value() == (down ? bar()->maximum() : 0);
            bool moved = movedBy(page);
            for (int less = 1; atEnd && !moved && less < page; ++less) moved = movedBy(less);
            if (!moved) {
                qWarning("press %d did not move the text in view by a page", presses);
                return -1;
            }
            // Downwards the scroll bar counts the same pixels: nothing above the view changed.
            if (down && !atEnd && bar()->value() - value != page) {
                qWarning("press %d: the scroll bar moved by %d", presses, bar()->value() - value);
                return -1;
            }
            before = after;
        }
        return -1;
    }
};

}  // namespace

class ResultListTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void pagesMoveThroughATallRowAndEndShowsItsLastLine() {
        List list(lineRows({"short before", tallLine(), "short after"}));
        QCOMPARE(list.view.pageStep(), list.view.viewport()->height() - list.view.lineStep());
        const int down = list.pageThrough(Qt::Key_PageDown);
        QVERIFY2(down > 20, "the tall row is paged through, not skipped");
        const QImage pagedToEnd = list.shot();
        QCOMPARE(list.view.rowRect(2).bottom() + 1, list.view.viewport()->height());

        // End straight from the top, over rows whose heights are still estimated, shows the same.
        List fresh(lineRows({"short before", tallLine(), "short after"}));
        fresh.key(Qt::Key_End);
        QCOMPARE(fresh.shot(), pagedToEnd);
        QCOMPARE(fresh.bar()->value(), fresh.bar()->maximum());
        fresh.key(Qt::Key_PageDown);
        QCOMPARE(fresh.shot(), pagedToEnd);  // nothing is left below the end
        // From there, up through the estimated part a page at a time, and Home is the top.
        const int up = fresh.pageThrough(Qt::Key_PageUp);
        QVERIFY(std::abs(up - down) <= 1);
        QCOMPARE(fresh.bar()->value(), 0);
        const QImage top = fresh.shot();
        fresh.key(Qt::Key_End);
        fresh.key(Qt::Key_Home);
        QCOMPARE(fresh.shot(), top);
        QCOMPARE(fresh.view.rowRect(0).top(), 0);
    }

    void arrowKeysAndTheScrollBarsArrowsAndGrooveMoveLikeTheKeys() {
        List list(lineRows({"short", tallLine()}));
        QScrollBar* bar = list.bar();
        const std::pair<std::function<void()>, int> moves[] = {
            {[&] { list.key(Qt::Key_Down); }, list.view.lineStep()},
            {[&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); },
             list.view.lineStep()},
            {[&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }, list.view.pageStep()},
            {[&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); },
             -list.view.pageStep()},
            {[&] { list.key(Qt::Key_Up); }, -list.view.lineStep()},
        };
        for (const auto& [move, pixels] : moves) {
            const int before = bar->value();
            move();
            QCOMPARE(bar->value() - before, pixels);
        }
    }

    void theScrollBarDraggedPassesThroughTheTallRowInOrder() {
        List list(lineRows({"short", tallLine(), "short"}));
        QScrollBar* bar = list.bar();
        QVERIFY(bar->maximum() > 20 * list.view.viewport()->height());  // it counts pixels
        qsizetype lastRow = 0;
        QImage lastShot = list.shot();
        int insideTheTallRow = 0;
        for (int step = 1; step <= 50; ++step) {
            const int value = static_cast<int>(qint64{bar->maximum()} * step / 50);
            bar->setValue(value);
            QCOMPARE(bar->value(), value);  // the handle stays where it was put
            QVERIFY(list.view.firstVisibleRow() >= lastRow);
            lastRow = list.view.firstVisibleRow();
            if (lastRow == 1 && step < 50) ++insideTheTallRow;
            const QImage shot = list.shot();
            QVERIFY2(shot != lastShot, "each step shows other text");
            lastShot = shot;
        }
        QVERIFY(insideTheTallRow >= 45);
        QCOMPARE(list.view.rowRect(2).bottom() + 1, list.view.viewport()->height());
    }

    void aPageOfShortRowsLeavesNoRowUnseen() {
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i)
            lines.push_back(std::string(static_cast<std::size_t>(i % 7) * 60, 'x') + " n");
        List list(lineRows(lines));
        std::set<qsizetype> seen;
        const auto look = [&] {
            for (qsizetype row = list.view.firstVisibleRow(); row < list.view.rowCount(); ++row) {
                if (list.view.rowRect(row).isEmpty()) break;
                seen.insert(row);
            }
        };
        look();
        while (list.bar()->value() < list.bar()->maximum()) {
            list.key(Qt::Key_PageDown);
            look();
        }
        QCOMPARE(seen.size(), std::size_t{400});
    }

    void resizingKeepsTheViewWhereItWasInATallRow() {
        List list(lineRows({"short", tallLine()}));
        list.bar()->setValue(list.bar()->maximum() / 2);
        QCOMPARE(list.view.firstVisibleRow(), 1);
        list.view.resize(500, 400);
        QCOMPARE(list.view.firstVisibleRow(), 1);
        const double place = double(list.bar()->value()) / list.bar()->maximum();
        QVERIFY2(place > 0.4 && place < 0.6, qPrintable(QString::number(place)));
    }

    void slicesOfALongLineEndWhereTheLineMayWrap_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasSpaces");
        QTest::newRow("words") << QString("abcdefghij ").repeated(200000) << true;
        QTest::newRow("words of many lengths")
            << QString("a bb ccc dddd eeeee ffffff ggggggg hhhhhhhh ").repeated(50000) << true;
        QTest::newRow("one long word") << QString(50000, u'x') << false;
        QTest::newRow("surrogate pairs") << QString::fromUtf8("😀𝒜").repeated(20000) << false;
        QTest::newRow("combining marks")
            << QString::fromUtf8("e\u0301o\u0308").repeated(15000) << false;
        QTest::newRow("ideographs") << QString::fromUtf8("漢字かな").repeated(10000) << false;
    }

    void slicesOfALongLineEndWhereTheLineMayWrap() {
        QFETCH(QString, text);
        QFETCH(bool, hasSpaces);
        QTextBoundaryFinder lineBreaks(QTextBoundaryFinder::Line, text);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        int slices = 0;
        while (start < text.size()) {
            const qsizetype end = velmor::sliceEnd(text, start);
            QVERIFY(end > start && end <= start + velmor::kSliceCharacters);
            if (end < text.size()) {
                QVERIFY(end > start + velmor::kSliceCharacters / 2);
                graphemes.setPosition(end);
                QVERIFY2(graphemes.isAtBoundary(), qPrintable(QString::number(end)));
                // Where the whole line has a break opportunity in the slice's second half, the
                // slice ends at one.
                lineBreaks.setPosition(start + velmor::kSliceCharacters);
                const qsizetype opportunity = lineBreaks.isAtBoundary()
                                                  ? lineBreaks.position()
                                                  : lineBreaks.toPreviousBoundary();
                if (opportunity > start + velmor::kSliceCharacters / 2) {
                    lineBreaks.setPosition(end);
                    QVERIFY2(lineBreaks.isAtBoundary(), qPrintable(QString::number(end)));
                }
                if (hasSpaces) QCOMPARE(text[end - 1], QChar(u' '));
            }
            start = end;
            ++slices;
        }
        QVERIFY(slices >= text.size() / velmor::kSliceCharacters);
    }

    void theFrameShowsKeyboardFocus() {
        List list(ResultStore{});
        list.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&list.view));
        list.view.clearFocus();
        QTRY_VERIFY(!list.view.hasFocus());
        const QImage unfocused = list.view.grab().toImage();
        list.view.setFocus();
        QTRY_VERIFY(list.view.hasFocus());
        const QImage focused = list.view.grab().toImage();
        QVERIFY2(focused != unfocused, "focus changes how the list is drawn");
        // In the focus colour, which stands out from the window and the list.
        const QColor ring = velmor::focusFrameColor(list.view.palette());
        QCOMPARE(focused.pixelColor(focused.width() / 2, 0), ring);
        QCOMPARE(focused.pixelColor(0, focused.height() / 2), ring);
        // Only the frame changes, not what lies inside it.
        const QRect inside = list.view.viewport()->geometry();
        QCOMPARE(focused.copy(inside), unfocused.copy(inside));
    }

    // Assistive technology gets one interface per row it asks for, found again by its index,
    // until the rows go: with new results, or with the list.
    void rowInterfacesLastAsLongAsTheirRows() {
        List list(lineRows({"one", "two", "three"}));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list.view);
        QVERIFY(accessible);
        QCOMPARE(accessible->childCount(), 3);
        std::vector<QAccessible::Id> ids;
        for (const int index : {2, 0, 1}) {
            QAccessibleInterface* row = accessible->child(index);
            QVERIFY(row);
            QCOMPARE(accessible->child(index), row);
            QCOMPARE(accessible->indexOfChild(row), index);
            QCOMPARE(row->text(QAccessible::Name), list.view.rowText(index));
            ids.push_back(QAccessible::uniqueId(row));
        }
        QCOMPARE(accessible->child(3), nullptr);
        QCOMPARE(accessible->indexOfChild(QAccessible::queryAccessibleInterface(list.bar())), -1);

        const ResultStore other = lineRows({"four"});
        list.view.setResults(&other);
        for (const QAccessible::Id id : ids) QVERIFY(!QAccessible::accessibleInterface(id));
        QCOMPARE(accessible->childCount(), 1);
        QCOMPARE(accessible->indexOfChild(accessible->child(0)), 0);
        QCOMPARE(accessible->child(0)->text(QAccessible::Name), list.view.rowText(0));

        auto* going = new ResultListView;
        going->setResults(&other);
        const QAccessible::Id row =
            QAccessible::uniqueId(QAccessible::queryAccessibleInterface(going)->child(0));
        delete going;
        QVERIFY(!QAccessible::accessibleInterface(row));
    }

    void namesAndPathsAreShownAsTheyAre_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");  // [X]: a marker box that shows X
        QTest::newRow("plain") << "notes.txt"
                               << "notes.txt";
        QTest::newRow("newline") << "new\nline.txt"
                                 << "new[LF]line.txt";
        QTest::newRow("tab, carriage return, escape") << "a\tb\rc\x1B"
                                                         "d"
                                                      << "a[TAB]b[CR]c[ESC]d";
        QTest::newRow("NUL and DEL") << QString::fromUtf8("n\0l\x7F", 4) << "n[NUL]l[DEL]";
        QTest::newRow("C1") << QString::fromUtf8("x\u0085y\u009B") << "x[U+0085]y[U+009B]";
        QTest::newRow("right-to-left override")
            << QString::fromUtf8("invoice \u202Etxt.exe") << "invoice [RLO]txt.exe";
        QTest::newRow("embeddings and isolates")
            << QString::fromUtf8("\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069")
            << "[LRE][RLE][PDF][LRO][LRI][RLI][FSI][PDI]";
        QTest::newRow("Hebrew first")
            << QString::fromUtf8("שלום zork.txt") << QString::fromUtf8("שלום zork.txt");
        QTest::newRow("marks and emoji kept")
            << QString::fromUtf8("cafe\u0301 😀.txt") << QString::fromUtf8("cafe\u0301 😀.txt");
        QTest::newRow("joiners that scripts and emoji need kept")
            << QString::fromUtf8("👩\u200D💻 \u0645\u200C\u064A ❤\uFE0F")
            << QString::fromUtf8("👩\u200D💻 \u0645\u200C\u064A ❤\uFE0F");
        QTest::newRow("characters that draw nothing")
            << QString::fromUtf8("pay\u200Bpal\u2060.com\uFEFF") << "pay[ZWSP]pal[WJ].com[ZWNBSP]";
        QTest::newRow("soft hyphen, direction marks, Hangul filler")
            << QString::fromUtf8("re\u00ADad\u200Eme\u200F\u061C\u3164")
            << "re[SHY]ad[LRM]me[RLM][ALM][U+3164]";
    }

    void namesAndPathsAreShownAsTheyAre() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        const std::string bytes = name.toStdString();
        const SearchResult record(bytes, "/srv/" + bytes, 3, "a\tline \u202E with controls", false);
        const SearchResultRow row = SearchResultRow::from(record);

        const Boxed expected = boxed(shown);
        QCOMPARE(row.lines[0].text,
                 QString::fromUtf8("📄 ") + QChar(0x2068) + expected.text + QChar(0x2069));
        QCOMPARE(row.lines[1].text,
                 QString::fromUtf8("📁 ") + QChar(0x2068) + "/srv/" + expected.text + QChar(0x2069));
        for (int i = 0; i < 2; ++i) QCOMPARE(marked(row.lines[i]), expected.boxes);
        // The matched line shows its controls the same way, but its tab as blank space.
        const QString rlo = QChar(0x202F) + QStringLiteral("RLO") + QChar(0x202F);
        const QString shownLine = QString::fromUtf8("🔢 Line 3: ") + QChar(0x2068) + "a\tline " +
                                  rlo + " with controls" + QChar(0x2069);
        QCOMPARE(row.lines[2].text, shownLine);
        QCOMPARE(row.lines[2].marks,
                 QVector<velmor::TextSpan>({{shownLine.indexOf(rlo), rlo.size()}}));
        // Assistive technology reads the real characters, but NUL, which it cannot carry.
        const QString spoken = QString(name).replace(QChar(0), QChar(0x2400));
        QCOMPARE(SearchResultRow::accessibleText(record),
                 QString::fromUtf8("📄 ") + spoken + QString::fromUtf8("\n📁 /srv/") + spoken +
                     QString::fromUtf8("\n🔢 Line 3: a\tline \u202E with controls"));
    }

    // The matched line shows what names show, but its tabs as blank space, as editors do.
    void theMatchedLineIsShownAsItIs_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");  // [X]: a marker box that shows X
        QTest::newRow("tabs stay blank") << "\tindented\tneedle"
                                         << "\tindented\tneedle";
        QTest::newRow("an override shown, not obeyed")
            << QString::fromUtf8("price: \u202E001$\u202C total") << "price: [RLO]001$[PDF] total";
        QTest::newRow("isolates of source-code spoofing")
            << QString::fromUtf8("if (admin) { \u2067} \u2066// check\u2069\u2069")
            << "if (admin) { [RLI]} [LRI]// check[PDI][PDI]";
        QTest::newRow("escape, NUL, DEL, C1")
            << QStringLiteral("a") + QChar(0x1B) + "c" + QChar(0) + "b" + QChar(0x7F) + QChar(0x85)
            << "a[ESC]c[NUL]b[DEL][U+0085]";
        QTest::newRow("characters that draw nothing")
            << QString::fromUtf8("to\u200Bken\u00AD") << "to[ZWSP]ken[SHY]";
    }

    void theMatchedLineIsShownAsItIs() {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        const SearchResult record("a.txt", "/a.txt", 1, line.toStdString(), false);
        const velmor::RowLine row = SearchResultRow::from(record).lines[2];
        const Boxed expected = boxed(shown);
        QCOMPARE(row.text,
                 QString::fromUtf8("🔢 Line 1: ") + QChar(0x2068) + expected.text + QChar(0x2069));
        QCOMPARE(marked(row), expected.boxes);
        // Assistive technology reads the line's own characters (a NUL as U+2400).
        QVERIFY(SearchResultRow::accessibleText(record).endsWith(
            QString(line).replace(QChar(0), QChar(0x2400))));
    }

    // A name or path with no place to wrap wraps inside itself: the symbol before it never
    // stands alone on a line. One that may wrap between words keeps its words whole.
    void theSymbolStaysWithAValueThatWrapsInsideItself_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wordsWhole");
        QTest::newRow("one long word") << QString(200, u'n') + ".txt" << false;
        QTest::newRow("a first word wider than the list")
            << QString(200, u'w') + " and more" << false;
        QTest::newRow("words") << QString("name ").repeated(40) + "end.txt" << true;
    }

    void theSymbolStaysWithAValueThatWrapsInsideItself() {
        QFETCH(QString, name);
        QFETCH(bool, wordsWhole);
        ResultStore store;
        store.append(velmor::FileHits{name.toStdString(), "/" + name.toStdString(), true, {}});
        List list(std::move(store), {300, 400});
        const QString text = list.view.row(0).lines[0].text;
        int nameLines = 0;
        for (const ResultListView::VisualLine& line : list.view.visualLines(0)) {
            if (line.rowLine > 1) continue;
            ++nameLines;
            if (line.start == 0) {
                QVERIFY2(line.length > list.view.row(0).lines[line.rowLine].valueStart,
                         "the symbol is not alone");
            }
            if (line.rowLine == 0 && wordsWhole) {
                const qsizetype end = line.start + line.length;
                QVERIFY2(end == text.size() || text[end - 1] == u' ', "a word is never split");
            }
        }
        QVERIFY2(nameLines >= 4, "the name and the path wrap");
    }

    void aRightToLeftNameKeepsTheSymbolFirst() {
        ResultStore store;
        store.append(velmor::FileHits{"שלום zork.txt", "/srv/שלום zork.txt", true, {}});
        List list(std::move(store));
        // The symbol is the only coloured ink of the name line; it stands at the line's start.
        const QImage shot = list.shot();
        const int band = QFontMetrics(velmor::fontFor(velmor::TextStyle::Headline)).height() + 4;
        int leftmost = shot.width();
        for (int y = 0; y < band; ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::max({c.red(), c.green(), c.blue()}) -
                        std::min({c.red(), c.green(), c.blue()}) >
                    40) {
                    leftmost = std::min(leftmost, x);
                }
            }
        }
        QVERIFY2(leftmost < 30, qPrintable(QString::number(leftmost)));
    }

    void colorsFollowThePalette() {
        ResultStore store;
        store.append(velmor::FileHits{"lllllll", "/llllllllllllll/llllllllllll", true, {}});
        // Large letters, so that their stems have pixels of the text's own colour.
        const QFont font = QApplication::font();
        QFont large = font;
        large.setPixelSize(40);
        QApplication::setFont(large);
        List list(std::move(store), {900, 400});
        QPalette dark;
        dark.setColor(QPalette::Base, QColor(0x3D, 0x3D, 0x3D));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Link, QColor(0x00, 0x7A, 0xFF));
        for (const QPalette& palette : {QApplication::style()->standardPalette(), QPalette(dark)}) {
            QApplication::setPalette(palette);
            QTest::qWait(10);
            const QImage shot = list.shot();
            QCOMPARE(shot.pixelColor(shot.width() - 2, shot.height() - 2),
                     palette.color(QPalette::Base));
            // The stems of the l's are drawn in the palette's gray and blue, each at 4.5:1 or more.
            for (const TextColor color : {TextColor::Gray, TextColor::Blue}) {
                const QColor wanted = velmor::colorFor(color, palette);
                QVERIFY(velmor::contrastRatio(wanted, palette.color(QPalette::Base)) >= 4.5);
                bool found = false;
                for (int y = 0; y < shot.height() && !found; ++y) {
                    for (int x = 0; x < shot.width() && !found; ++x)
                        found = shot.pixelColor(x, y) == wanted;
                }
                QVERIFY2(found, qPrintable(wanted.name()));
            }
        }
        QApplication::setFont(font);
    }
};

QTEST_MAIN(ResultListTest)
#include "result_list_test.moc"
