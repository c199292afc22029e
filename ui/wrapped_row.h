// One row of the result list wrapped to the list's width: its lines (sliced_line.h) one under
// another with the row's padding and spacing, in device pixels. Its height counts the estimates
// of slices not yet measured; they are measured as the view reaches them.
#pragma once

#include <vector>

#include "ui/list_geometry.h"
#include "ui/search_result_row.h"
#include "ui/sliced_line.h"

namespace velmor {

// A place in a row by the text there, which a change of width keeps: the visual line it is on,
// by that line's first character, and how far below that line's top it is. A place in the
// padding or between lines is kept as its share of the row's height.
struct TextPlace {
    int line = -1;  // the row line; -1 for a place between lines
    qsizetype character = 0;
    int below = 0;
    int offset = 0;  // the place and the row's height, for a place between lines
    int height = 1;
};

struct WrappedRow {
    std::vector<SlicedLine> lines;
    int height = 0;  // device pixels
    qsizetype characters = 0;

    // The row's lines cut into slices, each estimated and none measured.
    static WrappedRow of(const SearchResultRow& row, WrapRules& rules);

    // Places the lines one under another and sums the row's height.
    void arrange(WrapRules& rules);
    // Estimates every slice anew for the rules' width, forgetting what was measured.
    void reestimate(WrapRules& rules);
    // Measures the slices that meet [top, bottom) of the row (MeasurableRows::measure).
    Measurement measure(int top, int bottom, int anchor, WrapRules& rules);

    // The place at `offset` from the row's top, by its text.
    TextPlace placeAt(int offset, WrapRules& rules);
    // Where the place is now, once what it is on has been measured.
    int offsetOf(const TextPlace& place, WrapRules& rules);

    // Calls visit(line index, line, slice index, slice's top) for each measured slice that meets
    // the view, for a row whose top is at `y` in a view `view` pixels tall. Whatever is in view
    // was measured when the view moved there.
    template <typename Visit>
    void forEachSliceInView(int y, int view, Visit&& visit) {
        for (std::size_t l = 0; l < lines.size(); ++l) {
            SlicedLine& line = lines[l];
            int sliceTop = y + line.top;
            for (std::size_t s = 0; s < line.slices.size(); ++s) {
                const Slice& slice = line.slices[s];
                if (slice.measured && sliceTop < view && sliceTop + slice.height > 0) {
                    visit(l, line, s, sliceTop);
                }
                sliceTop += slice.height;
            }
        }
    }
};

}  // namespace velmor
