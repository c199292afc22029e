/*
 * Turns a row's lines into stacked slices and converts between pixel offsets and places in the
 * text. Heights begin as estimates; measuring a slice changes its height and may change the slice
 * list, so the tops and total are then summed again by arrange. To hold a view still across a
 * change of width, take placeAt first, then reestimate, then offsetOf, which measures what the
 * place is on.
 */
#include "ui/wrapped_row.h"

#include <algorithm>

namespace velmor {

WrappedRow WrappedRow::of(const SearchResultRow& row, WrapRules& rules) {
    WrappedRow wrapped;
    for (const RowLine& line : row.lines) {
        wrapped.characters += line.text.size();
        wrapped.lines.push_back(SlicedLine::cut(line));
    }
    // Cutting leaves the slices without heights, so this must run before the row's height is read.
    wrapped.reestimate(rules);
    return wrapped;
}

void WrappedRow::arrange(WrapRules& rules) {
    int y = rules.scaled(SearchResultRow::kPadding);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SlicedLine& line = lines[i];
        if (i > 0) y += rules.scaled(SearchResultRow::kSpacing);
        line.top = y;
        for (const Slice& slice : line.slices) y += slice.height;
    }
    height = y + rules.scaled(SearchResultRow::kPadding);
}

void WrappedRow::reestimate(WrapRules& rules) {
    for (SlicedLine& line : lines) line.reestimate(rules);
    arrange(rules);
}

// Slices touching the range are measured one at a time, and the search restarts after each,
// because measuring can merge slices and shift everything below. grewAbove sums the growth above
// the anchor, for the caller to correct its scroll position.
Measurement WrappedRow::measure(int top, int bottom, int anchor, WrapRules& rules) {
    Measurement result;
    for (SlicedLine& line : lines) {
        for (;;) {
            // The first slice in [top, bottom) that is not measured.
            int y = line.top;
            std::size_t found = line.slices.size();
            qsizetype below = line.content.text.size();  // the first text wholly below the anchor
            for (std::size_t i = 0; i < line.slices.size(); ++i) {
                const Slice& slice = line.slices[i];
                // A slice straddling the anchor counts as above it. With slices at 20, 70 and 120
                // and the anchor at 100, the third is the first below; if the second grows from 50
                // to 65, grewAbove gains 15.
                if (y >= anchor && below == line.content.text.size()) below = slice.start;
                if (found == line.slices.size() && !slice.measured && y < bottom &&
                    y + slice.height > top) {
                    found = i;
                }
                y += slice.height;
            }
            if (found == line.slices.size()) break;
            const int before = line.heightBefore(below);
            line.measure(found, rules);
            result.grewAbove += line.heightBefore(below) - before;
            result.measuredAny = true;
            arrange(rules);
        }
    }
    return result;
}

TextPlace WrappedRow::placeAt(int offset, WrapRules& rules) {
    TextPlace place;
    place.offset = offset;
    // At least 1, because offsetOf divides by it.
    place.height = std::max(1, height);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        SlicedLine& line = lines[l];
        int sliceTop = line.top;
        for (std::size_t s = 0; s < line.slices.size(); ++s) {
            const Slice& slice = line.slices[s];
            if (offset < sliceTop || offset >= sliceTop + slice.height) {
                sliceTop += slice.height;
                continue;
            }
            const int inSlice = offset - sliceTop;
            place.line = static_cast<int>(l);
            place.character = slice.start;
            place.below = inSlice;
            if (!slice.measured) return place;
            const QTextLayout& laid = line.textLayout(s, rules);
            // The last visual line that starts at or above the place.
            for (int v = laid.lineCount() - 1; v >= 0; --v) {
                // With tops 0, 20 and 40, a place 27 into the slice is on the second visual line,
                // 7 below its top.
                const int lineTop = slice.tops[static_cast<std::size_t>(v)];
                if (inSlice >= lineTop) {
                    place.character = slice.start + laid.lineAt(v).textStart();
                    place.below = inSlice - lineTop;
                    break;
                }
            }
            return place;
        }
    }
    return place;
}

int WrappedRow::offsetOf(const TextPlace& place, WrapRules& rules) {
    // Widened to 64 bits because the product of two pixel counts can overflow an int.
    if (place.line < 0) return static_cast<int>(qint64{place.offset} * height / place.height);
    SlicedLine& line = lines[static_cast<std::size_t>(place.line)];
    // Measuring may move where the slices around it start.
    while (!line.slices[line.sliceAt(place.character)].measured) {
        line.measure(line.sliceAt(place.character), rules);
    }
    const std::size_t s = line.sliceAt(place.character);
    const QTextLine visual = line.textLayout(s, rules).lineForTextPosition(
        static_cast<int>(place.character - line.slices[s].start));
    arrange(rules);
    const Slice& slice = line.slices[s];
    int offset = line.top;
    for (std::size_t before = 0; before < s; ++before) offset += line.slices[before].height;
    if (visual.isValid()) {
        const auto v = static_cast<std::size_t>(visual.lineNumber());
        // The distance is capped at the visual line's height, since it may come from a taller line
        // or from a whole unmeasured slice.
        offset += slice.tops[v] + std::min(place.below, slice.bottomOf(v) - slice.tops[v]);
    }
    return offset;
}

}  // namespace velmor
