// Decoding of file contents and of file names into UTF-8.
//
// decodeText: a file's bytes become its text, or nothing when they are not text.
//   - A byte-order mark decides the encoding and is dropped: EF BB BF is UTF-8, FF FE 00 00 is
//     UTF-32 LE (tested before UTF-16 LE, whose mark it begins with), 00 00 FE FF is UTF-32 BE,
//     FF FE is UTF-16 LE, FE FF is UTF-16 BE.
//   - Without a mark the bytes must be strictly well-formed UTF-8 (Unicode table 3-7: no
//     overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut off at the end).
//   - Ill-formed data under any encoding (an unpaired surrogate, a UTF-16 body of odd length, a
//     UTF-32 value out of range) makes the whole file not text. No U+FFFD is ever made here.
//   The text is a view either into `bytes` (UTF-8 needs no copy) or into `storage`.
//
// displayText: any bytes become well-formed UTF-8 for showing, each maximal ill-formed subpart
//   replaced by one U+FFFD (the practice Unicode recommends). Used for file names, which Linux
//   lets hold any bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

std::optional<std::string_view> decodeText(std::string_view bytes, std::string& storage);

bool isWellFormedUtf8(std::string_view bytes);

std::string displayText(std::string_view bytes);

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t c);

}  // namespace velmor
