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
// detectByteOrderMark and transcodeToUtf8 are the same rules for text that arrives in pieces:
//   the mark is told from the first four bytes (fewer only at the end of the file), and each
//   piece gives the UTF-8 of its whole code units, holding back a unit cut at the piece's end
//   until the last piece.
//
// displayText: any bytes become well-formed UTF-8 for showing, each maximal ill-formed subpart
//   replaced by one U+FFFD (the practice Unicode recommends). Used for file names, which Linux
//   lets hold any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

std::optional<std::string_view> decodeText(std::string_view bytes, std::string& storage);

enum class Encoding : std::uint8_t { kUtf8, kUtf16LE, kUtf16BE, kUtf32LE, kUtf32BE };
struct ByteOrderMark {
    Encoding encoding;
    std::size_t length;  // 0 when there is no mark: strict UTF-8
};
ByteOrderMark detectByteOrderMark(std::string_view start);

// Appends the UTF-8 of the whole code units at the start of `units` (UTF-16 or UTF-32) to `out`
// and gives how many bytes it used; nothing when they are ill-formed. Unless `last`, a unit or
// surrogate pair cut off at the end is left for the next piece.
std::optional<std::size_t> transcodeToUtf8(Encoding encoding, std::string_view units, bool last,
                                           std::string& out);

bool isWellFormedUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at p (of n >= 1 bytes), or 0 when it is ill-formed.
std::size_t wellFormedSequenceLength(const unsigned char* p, std::size_t n);

std::string displayText(std::string_view bytes);

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t c);

}  // namespace velmor
