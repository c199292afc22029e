// Rows as drawn, in device pixels, at the scale the test runs at (QT_SCALE_FACTOR) and under the
// font set it runs with (FONTCONFIG_FILE): identical rows identically tall with one sharp
// separator each, one pitch for every visual line of a style, taller glyphs given room, long
// lines wrapped exactly as the same text laid out whole, and wheel movements that add up.
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>
#include <map>
#include <set>

#include "search/results/result_store.h"
#include "tests/result_records.h"
#include "tests/ui/shown_list.h"
#include "ui/result_list_view.h"
#include "ui/search_result_row.h"
#include "ui/text_styles.h"
#include "ui/visual_lines.h"

using velmor::ResultListView;
using velmor::ResultStore;
using velmor::SearchResult;

namespace {

using List = velmor::testing::ShownList;

// Each row is appended from the same record, so any difference in height between two rows comes
// from the view and not from the data.
ResultStore copies(const SearchResult& record, int count) {
    ResultStore store;
    for (int i = 0; i < count; ++i) velmor::testing::appendRecord(store, record);
    return store;
}

// Mid lies only three or four steps a channel from Base here, so a separator in that colour would
// hardly stand out. The contrast check in the separator test is there to catch that.
QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Base, QColor(0x3D, 0x3D, 0x3D));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Mid, QColor(0x41, 0x41, 0x40));
    dark.setColor(QPalette::Highlight, QColor(0x0E, 0x4D, 0x6E));
    dark.setColor(QPalette::Link, QColor(0x00, 0x7A, 0xFF));
    return dark;
}

// The device rows of the image at which a separator is drawn: the colour across the span.
std::vector<int> separatorRows(const QImage& image, const QColor& separator) {
    std::vector<int> rows;
    // Only the middle third of each row is sampled, at about nine points: for a width of 700 that
    // is x = 233, 262 and so on to 465, in steps of 29. The lower bound of 1 on the step keeps the
    // loop moving when the image is very narrow.
    const int from = image.width() / 3, to = image.width() * 2 / 3;
    for (int y = 0; y < image.height(); ++y) {
        bool all = true;
        for (int x = from; x <= to && all; x += std::max(1, (to - from) / 8))
            all = image.pixelColor(x, y) == separator;
        // A row counts only if every sample has exactly the separator's colour. A line blended
        // over two device rows would match on neither and be missing from the result.
        if (all) rows.push_back(y);
    }
    return rows;
}

// The numbers run from 0 to 96 and start again, so words of five and six letters alternate in
// groups and the wrapped lines do not all break at the same column.
std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "word" + std::to_string(i % 97) + " ";
    return text;
}

// The forms of row that the heights are compared in.
using namespace std::string_literals;
// Each form is a function, not a finished record, so the record is built when a test asks for it.
// Lambdas without captures convert to the plain function pointer.
const struct {
    const char* name;
    SearchResult (*record)();
} kForms[] = {
    {"line hit", [] { return SearchResult("notes.txt", "/srv/notes.txt", 12, "a needle", false); }},
    {"name hit",
     [] {
         return SearchResult("needle.txt", "/srv/needle.txt", std::nullopt, std::nullopt, true);
     }},
    {"two lines", [] { return SearchResult("a", "/a", std::nullopt, std::nullopt, false); }},
    {"wrapped line", [] { return SearchResult("n.txt", "/srv/n.txt", 7, words(60), false); }},
    {"controls and invisibles",
     [] {
         // The s suffix makes the joined literal a std::string, so the NUL is appended as a
         // character of its own. In a plain C string the text would end there and the final "!"
         // would be lost.
         return SearchResult("new\nline\u200B.txt", "/srv/x", 3,
                             "price: \u202E001$\u202C total\x1B"s + '\0' + "!", false);
     }},
    {"right to left",
     [] { return SearchResult("שלום.txt", "/srv/שלום.txt", 1, "שלום needle", false); }},
};

}  // namespace

// Qt Test finds the private slots through the meta-object and runs each as a test. A slot whose
// name ends in _data fills the table for its namesake, which then runs once per row of it.
class RowGeometryTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test and each data row. Without it the dark palette set by
    // one row would still be in force for the next.
    void init() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void identicalRowsAreIdenticallyTallWithOneSharpSeparator_data() {
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("dark");
        // The table carries the index of the form, because an int can be a column as it is, while
        // a record would need a metatype. Six forms in two palettes make twelve runs.
        for (int form = 0; form < static_cast<int>(std::size(kForms)); ++form) {
            QTest::addRow("%s, light", kForms[form].name) << form << false;
            QTest::addRow("%s, dark", kForms[form].name) << form << true;
        }
    }

    void identicalRowsAreIdenticallyTallWithOneSharpSeparator() {
        QFETCH(int, form);
        QFETCH(bool, dark);
        const SearchResult record = kForms[form].record();
        if (dark) QApplication::setPalette(darkPalette());
        // Twelve rows are more than the checks need: three separators are enough, as they give two
        // gaps that can be compared with each other.
        List list(copies(record, 12), {700, 1000});
        const QColor separator = velmor::separatorColor(list.view.palette());
        // If the separator were nearly the colour of the background, finding it by colour would
        // say little, so the contrast is checked before the image is searched.
        QVERIFY(velmor::contrastRatio(separator, list.view.palette().color(QPalette::Base)) >= 1.3);
        const std::vector<int> rows = separatorRows(list.shot(), separator);
        QVERIFY2(rows.size() >= 3, qPrintable(QString::number(rows.size())));
        for (std::size_t i = 1; i < rows.size(); ++i) {
            // Two matching device rows next to each other differ by 1, which would mean a
            // separator two pixels thick.
            QVERIFY2(rows[i] - rows[i - 1] > 1, "a separator is one device pixel");
            // Each gap must equal the first one exactly. At a fractional scale, rounding each
            // row's position separately would make gaps that differ by a pixel.
            QCOMPARE(rows[i] - rows[i - 1], rows[1] - rows[0]);
        }
        // The row heights in device pixels the view reports are the ones drawn.
        const QVector<ResultListView::VisualLine> lines = list.view.visualLines(1);
        QVERIFY(!lines.isEmpty());
        // Row 1 lies between the separators that end row 0 and row 1, so its first visual line
        // must start below the one and its last must stop above the other.
        QVERIFY(lines.front().pixels.top() > rows[0]);
        QVERIFY(lines.back().pixels.bottom() < rows[1]);
    }

    // Every visual line of a style is one pitch tall, the first (with its symbol and the
    // isolate that opens the value), the middle ones and the last (with the one that closes it).
    void eachStyleHasOnePitchOnEveryVisualLine() {
        // The long name is used in the headline and twice in the path, and the body gets 120
        // words, so that each of the three styles wraps.
        const std::string name = "a name of many words " + words(30);
        List list(copies(SearchResult(name, "/srv/" + name + "/" + name, 5, words(120), false), 2),
                  {500, 1200});
        const QVector<ResultListView::VisualLine> lines = list.view.visualLines(0);
        // Heights are gathered in a set for each row line. A style with one pitch leaves a single
        // element there, however many visual lines it wraps onto.
        std::map<int, std::set<int>> heights;
        std::map<int, int> count;
        for (const ResultListView::VisualLine& line : lines) {
            heights[line.rowLine].insert(line.pixels.height());
            ++count[line.rowLine];
        }
        QCOMPARE(heights.size(), std::size_t{3});
        for (const auto& [rowLine, seen] : heights) {
            QVERIFY2(count[rowLine] >= 3, "the text wraps onto three lines or more");
            QVERIFY2(
                seen.size() == 1,
                qPrintable(
                    QStringLiteral("row line %1 has %2 pitches").arg(rowLine).arg(seen.size())));
        }
        QCOMPARE(*heights[2].begin(), list.view.lineStep());
    }

    // A visual line whose glyphs reach farther than the font's own letters grows to hold them;
    // the lines around it keep the pitch.
    void tallerGlyphsMakeTheirVisualLineTaller() {
        const std::string stacked =
            "\xE1\xBA\xA4\xCC\x83\xCC\x83\xCC\x83\xCC\x83";  // Ấ and 4 tildes
        ResultStore store;
        velmor::testing::appendRecord(store,
                                      SearchResult("a.txt", "/a.txt", 1, "plain text", false));
        velmor::testing::appendRecord(
            store, SearchResult("a.txt", "/a.txt", 2, "x " + stacked + " y", false));
        List list(std::move(store));
        // The last visual line of each row belongs to the body text. The two records differ only
        // in that text and the line number, so the extra height can only come from the stacked
        // marks.
        const int pitch = list.view.visualLines(0).back().pixels.height();
        QCOMPARE(pitch, list.view.lineStep());
        QVERIFY(list.view.visualLines(1).back().pixels.height() > pitch);
    }

    // Each text is 40,000 to 44,000 characters long, which makes hundreds of visual lines. Between
    // them they break at spaces, inside a run without spaces, between ideographs and around
    // punctuation.
    void slicedLinesWrapAsTheLineLaidOutWhole_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("words of one length") << QString("abcdefghij ").repeated(4000);
        QTest::newRow("words of many lengths")
            << QString("a bb ccc dddd eeeee ffffff ggggggg hhhhhhhh ").repeated(1000);
        QTest::newRow("a word-less run") << QString(40000, u'x');
        QTest::newRow("ideographs") << QString::fromUtf8("漢字かな").repeated(10000);
        QTest::newRow("code")
            << QString("function f(a,b){return a+b} var needle=f(1,2); ").repeated(900);
    }

    void slicedLinesWrapAsTheLineLaidOutWhole() {
        QFETCH(QString, text);
        ResultStore store;
        velmor::testing::appendRecord(
            store, SearchResult("a.txt", "/a.txt", 1, text.toStdString(), false));
        List list(std::move(store));
        for (const int width : {700, 517, 300}) {
            list.view.resize(width, 400);
            // The results are set again after the resize, and the paging below relies on the view
            // standing at its top afterwards.
            list.view.setResults(&list.store);
            // Index 2 is the body line, after the file name and the path. Taking its text from the
            // view's own row keeps the label in front of the value in both layouts.
            const velmor::RowLine shown = list.view.row(0).lines[2];

            // The line laid out whole, by the same rules.
            QTextLayout whole(shown.text, velmor::fontFor(velmor::TextStyle::Body));
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            option.setTextDirection(list.view.layoutDirection());
            whole.setTextOption(option);
            velmor::stackLines(whole,
                               velmor::linePitchFor(velmor::fontFor(velmor::TextStyle::Body),
                                                    list.view.pixelRatio()),
                               {static_cast<qreal>(list.view.textWidth()), list.view.pixelRatio(),
                                -1, shown.valueStart});
            // Each visual line is keyed by where its text starts, with its length as the value, so
            // two layouts are equal only if they break at the same characters.
            std::map<qsizetype, qsizetype> expected;
            for (int i = 0; i < whole.lineCount(); ++i)
                expected[whole.lineAt(i).textStart()] = whole.lineAt(i).textLength();
            QVERIFY(expected.size() > 30);

            // Page by page from the top, every visual line is one of those.
            std::map<qsizetype, qsizetype> seen;
            // The checks sit in a lambda, so a failed one returns from look alone: the test is
            // marked as failed while the paging goes on.
            const auto look = [&] {
                for (const ResultListView::VisualLine& line : list.view.visualLines(0)) {
                    if (line.rowLine != 2) continue;
                    // count is asked first because operator[] would add an entry for an unknown
                    // start to expected, and the final comparison would then be made against a
                    // changed map.
                    QVERIFY2(expected.count(line.start) && expected[line.start] == line.length,
                             qPrintable(QStringLiteral("width %1: a visual line at %2 of %3")
                                            .arg(width)
                                            .arg(line.start)
                                            .arg(line.length)));
                    seen[line.start] = line.length;
                }
            };
            look();
            // Each page must overlap or touch the one before it. A visual line skipped between two
            // pages would be missing from seen.
            while (list.bar()->value() < list.bar()->maximum()) {
                QTest::keyClick(&list.view, Qt::Key_PageDown);
                look();
            }
            QCOMPARE(seen, expected);
            // Straight to the end and back up, the same lines.
            list.view.setResults(&list.store);
            // Here the view reaches the last lines without having shown those before them. The
            // breaks it arrives at must still be those of the whole text.
            QTest::keyClick(&list.view, Qt::Key_End);
            look();
            QTest::keyClick(&list.view, Qt::Key_PageUp);
            look();
        }
    }

    void smallWheelStepsAddUpToOneLargeStep_data() {
        QTest::addColumn<QVector<int>>("angles");
        QTest::addColumn<QVector<int>>("pixels");
        // A notch of a common wheel is 120 units. The first two rows add up to -120, the uneven
        // one to -240, and the touchpad row to -45 pixels.
        QTest::newRow("forty thirds of a notch") << QVector<int>(40, -3) << QVector<int>();
        QTest::newRow("a notch in single steps") << QVector<int>(120, -1) << QVector<int>();
        QTest::newRow("uneven steps, both ways")
            << QVector<int>({-7, -113, 5, -5, -2, -118}) << QVector<int>();
        QTest::newRow("touchpad pixels one at a time") << QVector<int>() << QVector<int>(45, -1);
    }

    void smallWheelStepsAddUpToOneLargeStep() {
        QFETCH(QVector<int>, angles);
        QFETCH(QVector<int>, pixels);
        // The event goes to the viewport, where a scroll area receives its wheel events, and
        // sendEvent returns only after it has been handled, so the scroll bar can be read straight
        // away.
        const auto send = [](ResultListView& view, int angle, int pixel) {
            QWheelEvent wheel(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), QPoint(0, pixel),
                              QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(view.viewport(), &wheel);
        };
        // Two lists with the same rows start at the same position. One gets the small steps and
        // the other their sum, so any fraction dropped on the way shows as a difference at the
        // end.
        List small(copies(SearchResult("a", "/a", 1, "line", false), 500));
        List large(copies(SearchResult("a", "/a", 1, "line", false), 500));
        int angleSum = 0, pixelSum = 0;
        for (const int angle : angles) {
            send(small.view, angle, 0);
            angleSum += angle;
        }
        for (const int pixel : pixels) {
            // A touchpad event carries both deltas, here three angle units for each pixel. The
            // large step keeps that ratio: 45 steps of -1 become -45 pixels and an angle of -135.
            send(small.view, pixel * 3, pixel);
            pixelSum += pixel;
        }
        send(large.view, pixels.isEmpty() ? angleSum : pixelSum * 3, pixelSum);
        // Without this, two lists that had not moved at all would compare as equal.
        QVERIFY(large.bar()->value() > 0);
        QCOMPARE(small.bar()->value(), large.bar()->value());
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below, where the
// class definition is visible.
QTEST_MAIN(RowGeometryTest)
#include "row_geometry_test.moc"
