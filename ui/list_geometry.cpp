#include "ui/list_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace velmor {

ListPosition ListGeometry::normalized(ListPosition position) const {
    const qsizetype rows = rows_.rowCount();
    if (rows == 0) return {};
    position.row = std::clamp<qsizetype>(position.row, 0, rows - 1);
    while (position.offset < 0 && position.row > 0) {
        --position.row;
        position.offset += rows_.height(position.row);
    }
    position.offset = std::max(0, position.offset);
    while (position.row < rows - 1 && position.offset >= rows_.height(position.row)) {
        position.offset -= rows_.height(position.row);
        ++position.row;
    }
    return position;
}

ListPosition ListGeometry::lastTop(int view) const {
    int remaining = view;
    for (qsizetype row = rows_.rowCount() - 1; row >= 0; --row) {
        const int height = measureAround(row, rows_.height(row), remaining, 0);
        if (height >= remaining) return {row, height - remaining};
        remaining -= height;
    }
    return {};
}

qint64 ListGeometry::pixelOf(ListPosition position) const {
    return rows_.heights().top(position.row) + position.offset;
}

ListPosition ListGeometry::positionAt(qint64 pixel) const {
    const qsizetype row = rows_.heights().rowAt(pixel);
    rows_.height(row);  // measures the row; where it starts does not change
    const qint64 into = pixel - rows_.heights().top(row);
    return normalized({row, static_cast<int>(std::min<qint64>(into, INT_MAX))});
}

std::optional<int> ListGeometry::rowTopInView(qsizetype row, int view) const {
    if (row < top_.row || row >= rows_.rowCount()) return std::nullopt;
    int y = -top_.offset;
    for (qsizetype above = top_.row; above < row; ++above) {
        y += rows_.height(above);
        if (y >= view) return std::nullopt;
    }
    return y;
}

int ListGeometry::measureAround(qsizetype row, int anchor, int above, int below) const {
    for (;;) {
        const Measurement done = rows_.measure(row, anchor - above, anchor + below, anchor);
        anchor += done.grewAbove;
        if (!done.measuredAny) return anchor;
    }
}

void ListGeometry::measureDown(int pixels) {
    top_.offset = measureAround(top_.row, top_.offset, 0, pixels);
    int y = rows_.height(top_.row) - top_.offset;
    for (qsizetype row = top_.row + 1; row < rows_.rowCount() && y < pixels; ++row) {
        measureAround(row, 0, 0, pixels - y);
        y += rows_.height(row);
    }
}

void ListGeometry::scrollBy(int dy, int view) {
    if (rows_.rowCount() == 0 || dy == 0) return;
    if (dy > 0) {
        // What the move passes and shows is measured first, below the text at the top: that
        // text keeps its place, and the move takes it up by exactly dy.
        measureDown(dy + view);
        top_.offset += dy;
    } else {
        // Likewise above the top: what comes into view is measured keeping the text at the top
        // in its place, row by row upwards.
        int pixels = -dy;
        top_.offset = measureAround(top_.row, top_.offset, pixels, 0);
        while (top_.offset < pixels && top_.row > 0) {
            pixels -= top_.offset;
            --top_.row;
            top_.offset = measureAround(top_.row, rows_.height(top_.row), pixels, 0);
        }
        top_.offset = std::max(0, top_.offset - pixels);
    }
}

void ListGeometry::measureView(int view) {
    if (rows_.rowCount() == 0) {
        top_ = {};
        return;
    }
    top_ = normalized(top_);
    top_ = std::min(top_, lastTop(view));
    measureDown(view);
    // A row in view may have measured shorter than estimated, which moves the end.
    top_ = std::min(top_, lastTop(view));
}

int pageStepFor(int view, int lineStep) {
    return std::max(lineStep, view - lineStep);
}

int wholeDevicePixels(int logical, qreal pixelRatio) {
    return static_cast<int>(logical * pixelRatio + 1e-6);
}

LogicalSpan logicalSpan(int y, int height, qreal pixelRatio) {
    return {static_cast<int>(std::floor(y / pixelRatio)),
            static_cast<int>(std::ceil((y + height) / pixelRatio))};
}

ScrollBarScale::ScrollBarScale(qint64 endPixel)
    : pixelsPerValue_(std::max<qint64>(1, (endPixel + kLargestValue - 1) / kLargestValue)) {}

int ScrollBarScale::stepOf(int pixels) const {
    return static_cast<int>(std::max<qint64>(1, pixels / pixelsPerValue_));
}

int PixelRemainder::take(qreal pixels) {
    remainder_ += pixels;
    // A sum of fractions that should be whole may fall a rounding error short of it.
    const int whole = static_cast<int>(remainder_ + (remainder_ > 0 ? 1e-9 : -1e-9));
    remainder_ -= whole;
    return whole;
}

}  // namespace velmor
