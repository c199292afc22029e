// How the visual lines of a text are stacked: one pitch per text style, in device pixels, that
// depends only on what is drawn.
//
// A style's pitch is its font's ascent and descent, widened to hold the row symbols (emoji
// drawn from another font), each side rounded up to whole device pixels, so that every visual
// line starts on a device pixel at any scale and identical lines are identically tall. What
// font fallback gives characters that draw nothing (the isolates around a value, direction
// marks, zero-width format characters) never counts: a visual line grows past the pitch only
// where its glyphs' ink reaches farther than the ink of the font's own tallest letters (stacked
// marks, tall scripts, a larger emoji), and then just enough to hold that ink.
//
// Lines are laid out as QTextLayout wraps them (at word boundaries, or anywhere inside a word
// too long for the width), with two rules of our own: the text before a value (the symbol and
// its space) is kept on the first visual line with the start of a value that is split anyway,
// rather than standing alone; and a layout may stop at the first visual line that ends at or
// after a given place, so that a long line can be laid out a stretch at a time exactly as it
// would wrap whole.
#pragma once

#include <QFont>
#include <QTextLayout>
#include <vector>

namespace velmor {

struct LinePitch {
    int height = 1;    // device pixels from one visual line's top to the next one's
    int baseline = 1;  // device pixels from a visual line's top to its baseline
    // How far the ink of ordinary letters reaches above and below the baseline, in logical
    // pixels; ink beyond it makes a visual line taller.
    qreal inkAbove = 0;
    qreal inkBelow = 0;
};

LinePitch linePitchFor(const QFont& font, qreal devicePixelRatio);

// Letters whose ink reaches highest and lowest in a Latin font, above its ascent and below its
// descent once hinted: marks on capitals, a ring, descenders, a cedilla, the underscore, the bar.
// Ink that reaches no farther than theirs is ordinary.
const QString& farthestReachingLetters();

struct StackedLines {
    int height = 0;         // device pixels
    qsizetype end = 0;      // where the last visual line laid out ends, in the layout's text
    std::vector<int> tops;  // where each visual line starts, in device pixels
};

struct StackRules {
    qreal width = 1;  // logical pixels
    qreal devicePixelRatio = 1;
    qsizetype stopAt = -1;             // stop after the first visual line that ends here or later
    qsizetype keepWithFirstValue = 0;  // characters before the first value, kept with it
};

// Lays out `layout` (whose text and options are set) into visual lines stacked from y = 0.
StackedLines stackLines(QTextLayout& layout, const LinePitch& pitch, const StackRules& rules);

}  // namespace velmor
