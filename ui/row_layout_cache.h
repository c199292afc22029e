// The rows of the result list wrapped so far (wrapped_row.h), and the heights of all its rows:
// measured, or the standard height (a row whose lines do not wrap) for rows not yet seen.
//
// A row is wrapped when it is first asked for and measured from its start as far as a first
// look (a few views: the whole of any ordinary row); a long line's further slices are measured
// as the view reaches them. At most kCachedRows rows and kCachedCharacters characters of their
// texts are kept: past either, a new row makes room by dropping every row but the rows in view,
// which hold the place of the text in view. Long rows keep their slices' heights, but the
// layouts of slices far from the view are dropped.
#pragma once

#include <QtGlobal>
#include <unordered_map>

#include "search/results/result_store.h"
#include "ui/list_geometry.h"
#include "ui/row_heights.h"
#include "ui/sliced_line.h"
#include "ui/wrapped_row.h"

namespace velmor {

class RowLayoutCache final : public MeasurableRows {
  public:
    RowLayoutCache() { heights_.reset(0, 1); }

    // The rows to wrap (which must outlive the cache or the next call); rewrapAll() follows.
    void setResults(const ResultStore* results) { results_ = results; }
    SearchResult record(qsizetype row) const;

    // Whether the fonts, the style or the direction of the window changed.
    enum class Fonts { Kept, Changed };
    // Drops every row, to be wrapped at this width, scale and direction. With new fonts or
    // another scale, the pitches and the standard row height are found again.
    void rewrapAll(int width, qreal pixelRatio, Qt::LayoutDirection direction,
                   Fonts fonts = Fonts::Kept);
    // Wraps the kept rows at another width, keeping the text at the top of the view by its
    // first character (TextPlace); gives the top's new offset into its row.
    int rewrapKeeping(ListPosition top, int width);

    WrapRules& rules() { return rules_; }
    // The rows kept when room is made: those in view, from the view's top.
    void keepRowsInView(const ListPosition* viewTop) { viewTop_ = viewTop; }

    // The row wrapped to the list's width, wrapped (making room first) if it is new.
    WrappedRow& row(qsizetype index);
    // Drops the layouts of long rows' slices that are more than a few views from the view.
    void dropFarSliceLayouts(ListPosition top, int view);

    qsizetype rowCount() const override;
    const RowHeights& heights() const override { return heights_; }
    int height(qsizetype index) override { return row(index).height; }
    Measurement measure(qsizetype index, int top, int bottom, int anchor) override;

  private:
    int standardRowHeight();
    // Past the limits, drops every row but `keep` and the rows in view.
    void makeRoomFor(qsizetype keep);

    const ResultStore* results_ = nullptr;
    WrapRules rules_{0, 1, Qt::LeftToRight};
    int standardRowHeight_ = 0;  // 0: to be measured
    std::unordered_map<qsizetype, WrappedRow> rows_;
    qsizetype characters_ = 0;  // of the kept rows' texts
    RowHeights heights_;
    const ListPosition* viewTop_ = nullptr;
};

}  // namespace velmor
