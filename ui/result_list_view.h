// ResultListView: the scrolling list of result rows, built for millions of rows and for rows
// taller than many views (a minified file's line of megabytes).
//
// It draws straight from the results (no widget and no stored layout per row): only the rows in
// view are laid out, each with its lines wrapped to the list's width. A long line is laid out in
// slices that end where the text may wrap, each laid out once it comes near the view; until then
// its height is an estimate.
//
// Scrolling is by pixels, as in any desktop list: the wheel and the arrow keys by a line step,
// Page Up and Page Down by a view less one line, Home and End to the first and last pixel, and
// the scroll bar counts pixels (rows not yet measured count as rows that do not wrap). The
// position is a row and a pixel offset into it, so reaching any row costs the same whatever the
// list's length. Where a measured height replaces an estimate, the text in view stays where it
// is: a move measures what it passes before it moves, so the text moves by exactly the step.
//
// It keeps no selection and rows take no input. Rows reach assistive technology as list items.
// The frame shows keyboard focus as the style shows it on a text field.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QTextLayout>
#include <memory>
#include <unordered_map>
#include <vector>

#include "search/results/result_store.h"
#include "ui/row_heights.h"
#include "ui/search_result_row.h"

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

    // The steps of the keys: a line of body text, and a view less that line.
    int lineStep() const;
    int pageStep() const;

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
        int offset = 0;  // pixels of `row` scrolled out above the view
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    // A slice of a line of a row's text, laid out on its own. A short line is one slice; a long
    // one is cut into slices at places where the text may wrap. Until a slice is measured its
    // height is estimated from its length; once measured, its height stays, and its layout may be
    // dropped and made again (to the same height) when it is far from the view.
    struct Slice {
        qsizetype start, length;
        int height;
        bool measured = false;
        std::shared_ptr<QTextLayout> layout = nullptr;
    };
    struct LaidLine {
        QString text;
        TextStyle style;
        TextColor color;
        QVector<TextSpan> marks;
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
        int shiftAbove = 0;  // how much the slices that start above the anchor grew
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
    // The slice's layout, made (and the slice measured) if it has none.
    QTextLayout& sliceLayout(const LaidLine& line, Slice& slice) const;
    void placeLines(RowLayout& layout) const;
    void dropLayoutsAwayFrom(qsizetype keep) const;
    int rowHeight(qsizetype index) const { return layoutOf(index).height; }
    int textWidth() const;
    int standardRowHeight() const;
    void forgetLayouts();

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
    int laidOutWidth_ = 0;
    qint64 barScale_ = 1;  // pixels per scroll bar step, for lists taller than an int
    bool syncingScrollBar_ = false;
    // Interfaces made for rows that assistive technology asked for, by row; registered with Qt.
    mutable QHash<qsizetype, unsigned> accessibleRows_;

    friend class ResultListAccessible;
};

}  // namespace velmor
