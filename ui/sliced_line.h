// One line of a row's text, wrapped to the list's width a slice at a time, and the rules the
// list's rows are wrapped by.
//
// A short line is one slice. A long one (a minified file's line of megabytes) is cut into slices
// of about 8 K characters where it may wrap (line_slices.h). Until a slice is measured, its
// bounds are where it may end and its height is estimated from its length. Measuring a slice
// lays it out with some of the text after it, to the end of its last whole visual line, and the
// next slice starts where that line ends, so that slices measured one after the other (a chain)
// wrap exactly as the line laid out whole. A slice more than kChainCharacters past the last one
// measured in order (after End, a drag of the scroll bar or a resize deep in the line) starts a
// chain of its own a little ahead of it, at a place where the line may wrap; where two chains
// meet, a visual line may end early. A measured slice's layout may be dropped when it is far
// from the view and made again, to the same visual lines.
#pragma once

#include <QTextLayout>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ui/search_result_row.h"
#include "ui/visual_lines.h"

namespace velmor {

// What rows are wrapped with: the width, the scale of the screen, the direction of the window,
// and the pitch of each text style, found as it is first needed.
class WrapRules {
  public:
    WrapRules(int width, qreal pixelRatio, Qt::LayoutDirection direction)
        : width_(width), pixelRatio_(pixelRatio), direction_(direction) {}

    int width() const { return width_; }  // logical pixels
    void setWidth(int width) { width_ = width; }
    qreal pixelRatio() const { return pixelRatio_; }
    Qt::LayoutDirection direction() const { return direction_; }
    void setDirection(Qt::LayoutDirection direction) { direction_ = direction; }
    const LinePitch& pitch(TextStyle style);
    // Logical pixels in whole device pixels.
    int scaled(int logical) const { return qRound(logical * pixelRatio_); }

  private:
    int width_;
    qreal pixelRatio_;
    Qt::LayoutDirection direction_;
    std::array<std::optional<LinePitch>, 3> pitches_;
};

struct Slice {
    qsizetype start, length;  // in the line's text
    int height;               // device pixels; an estimate until measured
    bool measured = false;
    std::unique_ptr<QTextLayout> layout = nullptr;  // once measured, while kept
    std::vector<int> tops = {};                     // where its visual lines start, once measured
    // Where visual line `v` ends: where the next one starts, or the slice's end.
    int bottomOf(std::size_t v) const { return v + 1 < tops.size() ? tops[v + 1] : height; }
};

struct SlicedLine {
    RowLine content;
    int top = 0;  // device pixels from the row's top
    std::vector<Slice> slices;

    // The line cut where it may wrap, no slice measured nor estimated.
    static SlicedLine cut(const RowLine& line);

    // Estimates every slice anew (for another width), forgetting what was measured.
    void reestimate(WrapRules& rules);
    // Measures slice `index` and, where it follows on from slices not yet measured, those first
    // (or a few of them, ahead of a slice far from the last one measured). Moves where later
    // slices start, and may merge some into one before, so indices change.
    void measure(std::size_t index, WrapRules& rules);
    // The layout of measured slice `index`, made again if it was dropped.
    QTextLayout& textLayout(std::size_t index, WrapRules& rules);

    // The height of the slices that start before `character`.
    int heightBefore(qsizetype character) const;
    // The slice that holds `character`.
    std::size_t sliceAt(qsizetype character) const;

  private:
    // Lays out slice `index` from where it starts now to the end of its last visual line, and
    // starts the next slice there.
    void measureFromItsStart(std::size_t index, WrapRules& rules);
    std::unique_ptr<QTextLayout> makeTextLayout(qsizetype start, qsizetype length,
                                                const WrapRules& rules) const;
    int estimate(qsizetype length, WrapRules& rules) const;
};

}  // namespace velmor
