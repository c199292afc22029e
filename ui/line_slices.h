// Where a long line of text is cut into slices that are laid out one at a time.
//
// A slice of a line that starts at `start` ends at the last place in the second half of the next
// kSliceCharacters where a line of the text may wrap (Unicode line breaking), so that cutting the
// line there breaks it only where a layout of the whole line could break it: between words, or
// between ideographs. Inside a word longer than half a slice (which wraps anywhere) it ends at a
// grapheme boundary, never inside a surrogate pair or before a combining mark. Gives text.size()
// for the last slice.
#pragma once

#include <QString>

namespace velmor {

inline constexpr qsizetype kSliceCharacters = 8192;

qsizetype sliceEnd(const QString& text, qsizetype start);

}  // namespace velmor
