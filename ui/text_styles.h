// The text styles and colours of the search screen: headline, caption and body, derived from
// the application's font so that they follow the desktop's settings, and the standard gray and
// blue.
#pragma once

#include <QColor>
#include <QFont>

namespace velmor {

enum class TextStyle { Headline, Caption, Body };
enum class TextColor { Default, Gray, Blue };

QFont fontFor(TextStyle style);
// Default gives an invalid colour: draw with the palette's text colour.
QColor colorFor(TextColor color);

}  // namespace velmor
