#include "ui/row_heights.h"

#include <algorithm>

namespace velmor {

void RowHeights::reset(qsizetype rows, int standardHeight) {
    rows_ = rows;
    standard_ = std::max(1, standardHeight);
    measured_.clear();
    prefix_.clear();
    keys_.clear();
    dirty_ = false;
}

int RowHeights::height(qsizetype row) const {
    const auto found = measured_.find(row);
    return found == measured_.end() ? standard_ : found->second;
}

void RowHeights::setHeight(qsizetype row, int height) {
    if (row < 0 || row >= rows_) return;
    const auto found = measured_.find(row);
    if (height == standard_) {
        if (found == measured_.end()) return;
        measured_.erase(found);
    } else if (found != measured_.end()) {
        if (found->second == height) return;
        found->second = height;
    } else {
        measured_.emplace(row, height);
    }
    dirty_ = true;
}

const std::vector<qint64>& RowHeights::prefix() const {
    if (dirty_) {
        keys_.clear();
        prefix_.clear();
        keys_.reserve(measured_.size());
        prefix_.reserve(measured_.size() + 1);
        qint64 sum = 0;
        prefix_.push_back(0);
        for (const auto& [row, height] : measured_) {
            keys_.push_back(row);
            sum += height - standard_;
            prefix_.push_back(sum);
        }
        dirty_ = false;
    }
    return prefix_;
}

qint64 RowHeights::extraBefore(qsizetype row) const {
    const std::vector<qint64>& sums = prefix();
    if (sums.empty()) return 0;
    const auto index = std::lower_bound(keys_.begin(), keys_.end(), row) - keys_.begin();
    return sums[static_cast<std::size_t>(index)];
}

qint64 RowHeights::top(qsizetype row) const {
    row = std::clamp<qsizetype>(row, 0, rows_);
    return qint64{row} * standard_ + extraBefore(row);
}

qsizetype RowHeights::rowAt(qint64 pixel) const {
    if (rows_ == 0 || pixel <= 0) return 0;
    // The last row whose top is at or above `pixel`.
    qsizetype low = 0, high = rows_ - 1;
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (top(middle) <= pixel) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

}  // namespace velmor
