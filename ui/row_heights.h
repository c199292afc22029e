// RowHeights: where each row of a long list starts, in pixels, without measuring every row.
//
// A row that has not been measured is taken to be of the standard height (a row whose lines do
// not wrap); the rows that have been measured and differ from it are kept with their heights. So
// a list of ten million rows costs nothing until rows are seen, the place of any row is found in
// O(log m) for m measured rows, and the row at a pixel in O(log n · log m). Heights of measured
// rows may change (a tall row's estimate is replaced slice by slice as it is laid out).
#pragma once

#include <QtGlobal>
#include <map>
#include <vector>

namespace velmor {

class RowHeights {
  public:
    void reset(qsizetype rows, int standardHeight);

    qsizetype rowCount() const { return rows_; }
    int height(qsizetype row) const;
    void setHeight(qsizetype row, int height);

    // The pixel at which `row` starts; rowCount() gives the total height.
    qint64 top(qsizetype row) const;
    qint64 total() const { return top(rows_); }
    // The row that holds `pixel`, clamped to the rows there are (0 for an empty list).
    qsizetype rowAt(qint64 pixel) const;

  private:
    // Sum of (height - standard) over the measured rows before the i-th entry of `measured_`.
    const std::vector<qint64>& prefix() const;
    qint64 extraBefore(qsizetype row) const;

    qsizetype rows_ = 0;
    int standard_ = 1;
    std::map<qsizetype, int> measured_;  // rows whose height is not the standard one
    mutable std::vector<qint64> prefix_;
    mutable std::vector<qsizetype> keys_;
    mutable bool dirty_ = false;
};

}  // namespace velmor
