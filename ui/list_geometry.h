// The geometry of the result list, in device pixels, apart from what its rows show: where the
// view is (a row and how far into it), the pixels of the list (the rows' heights one after
// another, RowHeights), the scroll bar's scale, and the measuring of rows around the place the
// view keeps.
//
// Rows are measured as the view reaches them: a row's height is an estimate until what of it is
// seen has been measured (a long line's slices, row_layout_cache.h). Where a measured height
// replaces an estimate, the text at the top of the view stays where it is: a move measures what
// it passes and brings into view before it moves, so the text moves by exactly the step.
// Reaching any row costs the same whatever the list's length.
//
// The rows are reached through MeasurableRows, so that all of this is plain arithmetic, tested
// with made-up rows (tests/ui/list_geometry_test.cpp).
#pragma once

#include <QtGlobal>
#include <optional>

#include "ui/row_heights.h"

namespace velmor {

// A place in the list: a row, and the device pixels of it above the place.
struct ListPosition {
    qsizetype row = 0;
    int offset = 0;
    friend auto operator<=>(const ListPosition&, const ListPosition&) = default;
};

// What measuring pixels [top, bottom) of a row did.
struct Measurement {
    int grewAbove = 0;         // how much the row's text above the anchor grew (less: shrank)
    bool measuredAny = false;  // whether anything there was left to measure
};

class MeasurableRows {
  public:
    virtual ~MeasurableRows() = default;

    virtual qsizetype rowCount() const = 0;
    // Where the rows start, with the heights known so far.
    virtual const RowHeights& heights() const = 0;
    // The row's height. A row not seen before is measured first as far as a first look goes,
    // which may change its height but not where it starts.
    virtual int height(qsizetype row) = 0;
    // Measures what of the row meets [top, bottom) of it and is not measured yet. The growth of
    // what starts above `anchor` is reported, so that a caller who keeps a place at
    // `anchor` can move it by as much.
    virtual Measurement measure(qsizetype row, int top, int bottom, int anchor) = 0;
};

// The top of the view and the arithmetic of places, over rows that measure as they are reached.
// Functions that take `view` take the view's height in whole device pixels.
class ListGeometry {
  public:
    explicit ListGeometry(MeasurableRows& rows) : rows_(rows) {}

    const ListPosition& top() const { return top_; }
    // Puts the top there as it is; measureView() brings it within the list.
    void setTop(ListPosition top) { top_ = top; }

    // The same place with its row within the list's rows and its offset within its row (from 0
    // up to the row's height, but past the last row's end).
    ListPosition normalized(ListPosition position) const;
    // The top that shows the list's last pixel at the bottom of the view: the last rows'
    // heights measured upwards from their ends, whatever was estimated above them.
    ListPosition lastTop(int view) const;
    qint64 pixelOf(ListPosition position) const;
    ListPosition positionAt(qint64 pixel) const;
    // Where the row starts, from the top of the view; nothing for a row above the top or one
    // that starts below the view.
    std::optional<int> rowTopInView(qsizetype row, int view) const;

    // Moves the view by `dy` pixels, measuring first what the move passes and brings into view.
    void scrollBy(int dy, int view);
    // Brings the top within the list's ends and measures what is in view, keeping the text at
    // the top where it is.
    void measureView(int view);

    // Measures [anchor - above, anchor + below) of the row until nothing there is left to
    // measure, keeping the text at `anchor` where it is; gives where that text is then.
    int measureAround(qsizetype row, int anchor, int above, int below) const;

  private:
    // Measures `pixels` from the top of the view down, the text at the top kept where it is.
    void measureDown(int pixels);

    MeasurableRows& rows_;
    ListPosition top_;
};

// The steps of the keys, in device pixels: Page Up and Page Down move by a view less one line.
int pageStepFor(int view, int lineStep);

// The device pixels that a height in logical pixels covers whole: a pixel not covered whole is
// no room for a row.
int wholeDevicePixels(int logical, qreal pixelRatio);

// The logical pixels that device pixels [y, y + height) touch.
struct LogicalSpan {
    int top = 0;
    int bottom = 0;  // past the last one
};
LogicalSpan logicalSpan(int y, int height, qreal pixelRatio);

// The scroll bar counts pixels, but its range is an int: a list taller than kLargestValue pixels
// counts several pixels for each value of the bar.
class ScrollBarScale {
  public:
    static constexpr qint64 kLargestValue = qint64{1} << 30;

    // For a list whose last top is at `endPixel`.
    explicit ScrollBarScale(qint64 endPixel = 0);

    qint64 pixelsPerValue() const { return pixelsPerValue_; }
    int valueOf(qint64 pixel) const { return static_cast<int>(pixel / pixelsPerValue_); }
    qint64 pixelOf(int value) const { return qint64{value} * pixelsPerValue_; }
    // A step of the keys in values of the bar, at least one.
    int stepOf(int pixels) const;

  private:
    qint64 pixelsPerValue_ = 1;
};

// Wheel and touchpad movements smaller than a device pixel add up, as a scroll bar adds them.
class PixelRemainder {
  public:
    // Adds `pixels` to what was left over and takes the whole pixels of the sum.
    int take(qreal pixels);

  private:
    qreal remainder_ = 0;
};

}  // namespace velmor
