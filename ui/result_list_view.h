// ResultListView: the scrolling list of result rows, built for millions of rows and for rows
// taller than many views (a minified file's line of megabytes).
//
// It draws straight from the results (no widget and no stored layout per row): only the rows in
// view are laid out, each with its lines wrapped to the list's width and stacked at one pitch
// per text style (visual_lines.h). A long line is laid out in slices of about 8 K characters,
// each laid out once it comes near the view; until then its height is an estimate. A slice ends
// with a whole visual line and the next one starts where that line ends, so that slices laid
// out in order wrap exactly as the line laid out whole. A slice far from the last one laid out
// in order (more than kChainCharacters, after End, a drag of the scroll bar or a resize deep in
// the line) starts a new chain a little ahead of it at a place where the line may wrap; where
// two chains meet, a visual line may end early.
//
// Geometry is in device pixels: rows, slices and visual lines are whole device pixels tall and
// start on a device pixel at any scale, so identical rows are identically tall and each
// separator is one sharp device pixel.
//
// Scrolling is by pixels, as in any desktop list: the wheel and the arrow keys by a line step,
// Page Up and Page Down by a view less one line, Home and End to the first and last pixel, and
// the scroll bar counts pixels (rows not yet measured count as rows that do not wrap). Wheel and
// touchpad movements smaller than a pixel add up. The position is a row and a pixel offset into
// it, so reaching any row costs the same whatever the list's length. Where a measured height
// replaces an estimate, the text in view stays where it is: a move measures what it passes
// before it moves, so the text moves by exactly the step.
//
// It keeps no selection and rows take no input. Rows reach assistive technology as list items.
// The frame shows keyboard focus in a colour of the palette that stands out from what is beside
// it; separators are drawn in a shade of the palette that stands out from the list's base.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QTextLayout>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "search/results/result_store.h"
#include "ui/row_heights.h"
#include "ui/search_result_row.h"
#include "ui/visual_lines.h"

namespace velmor {

class ResultListView : public QAbstractScrollArea {
    Q_OBJECT

  public:
    explicit ResultListView(QWidget* parent = nullptr);
    ~ResultListView() override;

    // Shows `results` (which must outlive the view or the next call) from the top.
    void setResults(const ResultStore* results);

    qsizetype rowCount() const;
    SearchResultRow row(qsizetype index) const;
    // The row's texts exactly as they are, one line of text per row line.
    QString rowText(qsizetype index) const;
    // Where the row is drawn, in viewport coordinates; empty when it is out of view.
    QRect rowRect(qsizetype index) const;
    qsizetype firstVisibleRow() const { return top_.row; }

    // One visual line of a row as drawn: which line of the row, which of its text (in UTF-16
    // code units), and where, in device pixels of the viewport.
    struct VisualLine {
        int rowLine;
        qsizetype start, length;
        QRect pixels;
    };
    // The visual lines of a row that meet the view, top to bottom.
    QVector<VisualLine> visualLines(qsizetype index) const;

    // The steps of the keys, in device pixels: a line of body text, and a view less that line.
    int lineStep() const;
    int pageStep() const;
    qreal pixelRatio() const;
    // The width the rows' texts are laid out at, in logical pixels.
    int textWidth() const;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Position {
        qsizetype row = 0;
        int offset = 0;  // device pixels of `row` scrolled out above the view
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    // A slice of a line of a row's text, laid out on its own. A short line is one slice. Until a
    // slice is measured, its bounds are where it may end and its height is estimated from its
    // length; measuring it fixes both. Its layout may be dropped and made again (to the same
    // lines) when it is far from the view.
    struct Slice {
        qsizetype start, length;
        int height;  // device pixels
        bool measured = false;
        std::unique_ptr<QTextLayout> layout = nullptr;
        std::vector<int> tops = {};  // where its visual lines start, once measured
        // Where visual line `v` ends: where the next one starts, or the slice's end.
        int bottomOf(std::size_t v) const { return v + 1 < tops.size() ? tops[v + 1] : height; }
    };
    struct LaidLine {
        QString text;
        TextStyle style;
        TextColor color;
        QVector<TextSpan> marks;
        qsizetype valueStart = 0;
        int y = 0;  // in the row
        std::vector<Slice> slices;
    };
    struct RowLayout {
        std::vector<LaidLine> lines;
        int height = 0;
        qsizetype characters = 0;
    };
    // What laying out the slices of a row in [top, bottom) did.
    struct LaidOut {
        int shiftAbove = 0;  // how much the text above the anchor grew
        bool any = false;    // whether a slice was measured
    };

    RowLayout& layoutOf(qsizetype index) const;
    // Measures the slices of the row that meet [top, bottom) of the row, and records its height.
    // The slices that start above `anchor` are reported, so that a caller who keeps a place at
    // `anchor` can move it by as much as they grew.
    LaidOut layOut(qsizetype index, int top, int bottom, int anchor) const;
    // Measures the `pixels` of the row just above `anchor`, keeping the text at `anchor` where it
    // is; gives the anchor's place afterwards.
    int layOutAbove(qsizetype index, int anchor, int pixels) const;
    // Estimates the heights of the row's slices anew for the current width.
    void reflow(RowLayout& layout) const;
    // The layout of the line's measured slice `index`, made again if it was dropped.
    QTextLayout& sliceLayout(LaidLine& line, std::size_t index) const;
    // Measures the line's slice `index` and, where it follows on from slices not yet measured,
    // those first (or a few of them, ahead of a slice far from the last one measured). Moves
    // where later slices start, and may merge some into one before, so indices change.
    void measureSlice(LaidLine& line, std::size_t index) const;
    // Lays out the slice from where it starts now, to the end of its last visual line.
    void layOutSlice(LaidLine& line, std::size_t index) const;
    QTextLayout* newLayout(const LaidLine& line, qsizetype start, qsizetype length) const;
    int estimate(const LaidLine& line, qsizetype length) const;
    void placeLines(RowLayout& layout) const;
    const LinePitch& pitchOf(TextStyle style) const;
    int scaled(int logical) const;
    int viewPixels() const;
    void dropLayoutsAwayFrom(qsizetype keep) const;
    int rowHeight(qsizetype index) const { return layoutOf(index).height; }
    int standardRowHeight() const;
    void forgetLayouts();
    // The pitches of the styles and the standard row, for another font or scale.
    void forgetPitches();

    Position lastTop() const;
    Position normalized(Position position) const;
    qint64 pixelOf(Position position) const;
    Position positionAt(qint64 pixel) const;
    // Moves the view by `dy` pixels, measuring first what the move passes and brings into view.
    void scrollBy(int dy);
    // Brings the view in line with top_: laid out, within the list's ends, the scroll bar set.
    void settle();
    void updateScrollBar();
    void scrollBarAction(int action);

    const ResultStore* results_ = nullptr;
    Position top_;
    mutable std::unordered_map<qsizetype, RowLayout> layouts_;
    mutable qsizetype cachedCharacters_ = 0;
    mutable RowHeights heights_;
    mutable int standardRowHeight_ = 0;  // 0: to be measured
    mutable std::array<std::optional<LinePitch>, 3> pitches_;
    int laidOutWidth_ = 0;
    qreal laidOutRatio_ = 1;
    qreal wheelRemainder_ = 0;  // device pixels of wheel movement not yet scrolled
    qint64 barScale_ = 1;       // pixels per scroll bar step, for lists taller than an int
    bool syncingScrollBar_ = false;
    // Interfaces made for rows that assistive technology asked for, by row; registered with Qt.
    mutable QHash<qsizetype, unsigned> accessibleRows_;

    friend class ResultListAccessible;
};

}  // namespace velmor
