// Which raw code points can give a character of a folded text (text/match.h: full lower-case
// mapping, then NFC). The fast engine's candidate scan looks for these in undecoded bytes.
//
// asciiSources(c): the UTF-8 of every non-ASCII code point whose folded form holds the ASCII
//   character c (so U+212A KELVIN SIGN for 'k' and U+0130 for 'i'). In a folded line, an ASCII
//   character comes from the same character in either case, or from one of these.
// starterSources(s): the UTF-8 of every code point (s itself among them) whose folded form,
//   decomposed (NFD), holds the code point s of combining class 0. A folded line that holds s
//   after decomposition has one of these in its raw text, since decomposition keeps each code
//   point's own starters and reorders only combining marks.
// Both are derived from ICU's data over all code points, once, at their first use.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

std::span<const std::string> asciiSources(char c);

std::vector<std::string> starterSources(char32_t starter);

// The code points of combining class 0 in the canonical decomposition (NFD) of well-formed UTF-8.
std::vector<char32_t> decomposedStarters(std::string_view utf8);

}  // namespace velmor
