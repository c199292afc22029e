// The text styles and colours of the search screen: headline, caption and body, derived from
// the application's font so that they follow the desktop's settings, and the default, gray and
// blue text colours.
//
// The colours come from the platform palette the text is drawn with, so that they follow light
// and dark themes: the default is the palette's Text colour, gray a shade between Text and Base,
// and blue the palette's Link colour with its lightness moved away from Base's. Gray and blue
// are taken only as far from the palette's own shades as they must be to reach a contrast of at
// least 4.5:1 against Base, which small text needs to stay legible (WCAG 2.x). Where the palette
// allows no such contrast, they come as close as it allows.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace velmor {

enum class TextStyle { Headline, Caption, Body };
enum class TextColor { Default, Gray, Blue };

QFont fontFor(TextStyle style);

// The colour of text drawn on the palette's Base colour (the background of the result list).
QColor colorFor(TextColor color, const QPalette& palette);

// Row separators: the shade between the palette's Base and Text nearest Base that reaches 1.3:1
// against Base, so that rows stand apart in any palette.
QColor separatorColor(const QPalette& palette);

// The list's focus frame: the palette's Highlight, its lightness moved as far as it must be to
// reach 3:1 against the Window colour outside the frame and the Base colour inside it.
QColor focusFrameColor(const QPalette& palette);

// The WCAG 2.x contrast ratio of two opaque colours, from 1 (equal luminance) to 21 (black and
// white); the order of the arguments does not matter.
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace velmor
