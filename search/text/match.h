// Case-insensitive, canonically-equivalent substring matching.
//
// foldCase: lower-cases one code point at a time with Unicode's full lower-case mapping, with no
//   regard for neighbours or locale (U+0130 becomes "i" + U+0307, U+212A KELVIN SIGN becomes "k",
//   capital sigma always becomes small sigma, ß stays ß), then puts the result in NFC. Accepts
//   well-formed UTF-8 and gives well-formed UTF-8.
// Matcher: a text matches when the folded query occurs in the folded text as a run of code
//   points. Precomposed and decomposed spellings of a letter therefore match each other. The
//   empty query matches nothing. Matching is linear in the text (glibc's two-way memmem).
#pragma once

#include <string>
#include <string_view>

namespace velmor {

std::string foldCase(std::string_view utf8);
// The same, into `out` (replaced), so that a caller folding many texts reuses one buffer.
void foldCase(std::string_view utf8, std::string& out);

// Whether folding may start afresh before c: foldCase(X + Y) = foldCase(X) + foldCase(Y) for every
// X when Y starts with c, since the first code point of c's lower-case mapping has a boundary
// before it in NFC. True for every ASCII character.
bool foldsApartBefore(char32_t c);

// Whether foldCase(utf8) holds `foldedNeedle` (not empty), with `scratch` as working space.
bool foldedContains(std::string_view utf8, std::string_view foldedNeedle, std::string& scratch);

class Matcher {
  public:
    explicit Matcher(std::string_view searchString);

    bool matches(std::string_view utf8) const;
    const std::string& foldedQuery() const { return needle_; }

  private:
    std::string needle_;
    // Working space for the folded text, kept across calls; so one Matcher serves one thread.
    mutable std::string folded_;
};

}  // namespace velmor
