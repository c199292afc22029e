#include "ui/row_layout_cache.h"

#include <string>

#include "ui/search_result_row.h"

namespace velmor {
namespace {

constexpr qsizetype kCachedRows = 2048;  // far more than fit in view
// In UTF-16 code units: a few lines of megabytes.
constexpr qsizetype kCachedCharacters = qsizetype{32} << 20;
// More rows than any view shows: those from the view's top are the rows in view.
constexpr qsizetype kRowsInView = 64;
constexpr int kFirstLook = 4096;  // device pixels of a new row measured at once
constexpr int kKeptViews = 2;     // slice layouts are kept within this many views of the view

}  // namespace

SearchResult RowLayoutCache::record(qsizetype row) const {
    return (*results_)[static_cast<std::size_t>(row)];
}

qsizetype RowLayoutCache::rowCount() const {
    return results_ ? static_cast<qsizetype>(results_->size()) : 0;
}

void RowLayoutCache::rewrapAll(int width, qreal pixelRatio, Qt::LayoutDirection direction,
                               Fonts fonts) {
    rows_.clear();
    characters_ = 0;
    if (fonts == Fonts::Changed || !qFuzzyCompare(rules_.pixelRatio(), pixelRatio)) {
        rules_ = WrapRules(width, pixelRatio, direction);
        standardRowHeight_ = 0;
    } else {
        rules_.setWidth(width);
        rules_.setDirection(direction);
    }
    heights_.reset(rowCount(), standardRowHeight());
}

int RowLayoutCache::rewrapKeeping(ListPosition top, int width) {
    WrappedRow& topRow = row(top.row);
    const TextPlace place = topRow.placeAt(top.offset, rules_);
    rules_.setWidth(width);
    standardRowHeight_ = 0;  // its lines may wrap at the new width
    heights_.reset(rowCount(), standardRowHeight());
    for (auto& [index, kept] : rows_) {
        kept.reestimate(rules_);
        heights_.setHeight(index, kept.height);
    }
    const int offset = topRow.offsetOf(place, rules_);
    heights_.setHeight(top.row, topRow.height);
    return offset;
}

WrappedRow& RowLayoutCache::row(qsizetype index) {
    if (auto found = rows_.find(index); found != rows_.end()) return found->second;
    makeRoomFor(index);
    WrappedRow wrapped = WrappedRow::of(SearchResultRow::from(record(index)), rules_);
    characters_ += wrapped.characters;
    WrappedRow& kept = rows_.emplace(index, std::move(wrapped)).first->second;
    heights_.setHeight(index, kept.height);
    // A row is measured from its start as far as a few views: the whole of any ordinary row.
    measure(index, 0, kFirstLook, 0);
    return kept;
}

Measurement RowLayoutCache::measure(qsizetype index, int top, int bottom, int anchor) {
    WrappedRow& wrapped = row(index);
    const Measurement done = wrapped.measure(top, bottom, anchor, rules_);
    if (done.measuredAny) heights_.setHeight(index, wrapped.height);
    return done;
}

void RowLayoutCache::makeRoomFor(qsizetype keep) {
    if (static_cast<qsizetype>(rows_.size()) < kCachedRows && characters_ < kCachedCharacters) {
        return;
    }
    // The rows in view stay: the top row holds the place of the text in view, measured slice
    // by slice, and the others are being drawn.
    const qsizetype first = viewTop_ ? viewTop_->row : 0;
    for (auto it = rows_.begin(); it != rows_.end();) {
        const qsizetype index = it->first;
        if (index == keep || (index >= first && index < first + kRowsInView)) {
            ++it;
            continue;
        }
        characters_ -= it->second.characters;
        it = rows_.erase(it);
    }
}

void RowLayoutCache::dropFarSliceLayouts(ListPosition top, int view) {
    const int keepAbove = kKeptViews * view, keepBelow = (kKeptViews + 1) * view;
    const qint64 topPixel = heights_.top(top.row) + top.offset;
    for (auto& [index, kept] : rows_) {
        const bool inView = index >= top.row && index < top.row + kRowsInView;
        const qint64 rowTop = inView ? heights_.top(index) - topPixel : 0;
        for (SlicedLine& line : kept.lines) {
            if (line.slices.size() < 2) continue;
            qint64 sliceTop = rowTop + line.top;
            for (Slice& slice : line.slices) {
                if (slice.layout &&
                    (!inView || sliceTop + slice.height < -keepAbove || sliceTop > keepBelow)) {
                    slice.layout.reset();
                }
                sliceTop += slice.height;
            }
        }
    }
}

int RowLayoutCache::standardRowHeight() {
    if (standardRowHeight_ == 0) {
        // A row whose lines do not wrap, with the symbols that may make a line taller.
        const SearchResultRow sample =
            SearchResultRow::from(SearchResult("x", "/x", 1, std::string("x"), false));
        WrappedRow wrapped;
        for (const RowLine& line : sample.lines) {
            wrapped.lines.push_back(SlicedLine::cut(line));
            wrapped.lines.back().measure(0, rules_);
        }
        wrapped.arrange(rules_);
        standardRowHeight_ = wrapped.height;
    }
    return standardRowHeight_;
}

}  // namespace velmor
