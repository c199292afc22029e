// ResultListView: the scrolling list of result rows, built for millions of rows and for rows
// taller than many views (a minified file's line of megabytes).
//
// It draws straight from the results (no widget and no stored layout per row): only the rows in
// view are wrapped, each with its lines wrapped to the list's width and stacked at one pitch per
// text style (visual_lines.h), a long line a slice at a time (sliced_line.h). The rows wrapped so
// far and their heights are kept in a RowLayoutCache (row_layout_cache.h); where the view is, and
// the measuring of rows as it moves, is ListGeometry's (list_geometry.h). This class joins them
// to the widget's events.
//
// Geometry is in device pixels: rows, slices and visual lines are whole device pixels tall and
// start on a device pixel at any scale, so identical rows are identically tall and each
// separator is one sharp device pixel.
//
// Scrolling is by pixels, as in any desktop list: the wheel and the arrow keys by a line step,
// Page Up and Page Down by a view less one line, Home and End to the first and last pixel, and
// the scroll bar counts pixels (rows not yet measured count as rows that do not wrap). Wheel and
// touchpad movements smaller than a pixel add up.
//
// It keeps no selection and rows take no input. Rows reach assistive technology as list items.
// The frame shows keyboard focus in a colour of the palette that stands out from what is beside
// it; separators are drawn in a shade of the palette that stands out from the list's base.
#pragma once

#include <QAbstractScrollArea>
#include <QRect>
#include <QVector>

#include "search/results/result_store.h"
#include "ui/list_geometry.h"
#include "ui/row_layout_cache.h"
#include "ui/row_painter.h"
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
    qsizetype firstVisibleRow() const { return geometry_.top().row; }

    // One visual line of a row as drawn (row_painter.h).
    using VisualLine = DrawnLine;
    // The visual lines of a row that meet the view, top to bottom.
    QVector<VisualLine> visualLines(qsizetype index) const;

    // The steps of the keys, in device pixels: a line of body text, and a view less that line.
    int lineStep() const;
    int pageStep() const;
    qreal pixelRatio() const;
    // The width the rows' texts are laid out at, in logical pixels.
    int textWidth() const;

  signals:
    // The rows shown so far are gone: new results came, or the view is going. What was made for
    // them (the interfaces of assistive technology) goes too.
    void rowsDropped();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

  private:
    // The view's height in whole device pixels.
    int viewPixels() const;
    void rewrapAll(RowLayoutCache::Fonts fonts = RowLayoutCache::Fonts::Kept);
    // Moves the view by `dy` pixels, measuring first what the move passes and brings into view.
    void scrollBy(int dy);
    // After the top moved or the rows changed: brings the top within the list with what is in
    // view measured, drops slice layouts far from it, sets the scroll bar and draws anew.
    void topMoved();
    void updateScrollBar();
    void scrollBarAction(int action);

    // Filled as rows are read: wrapping a row is a cache, not a change of what the view shows,
    // so the const functions that read rows wrap them too.
    mutable RowLayoutCache rows_;
    ListGeometry geometry_{rows_};
    PixelRemainder wheel_;
    ScrollBarScale barScale_;
    bool syncingScrollBar_ = false;
};

}  // namespace velmor
