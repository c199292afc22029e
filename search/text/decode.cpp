#include "search/text/decode.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace velmor {
namespace {

bool allAscii8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ull) == 0;
}

template <int UnitBytes, bool BigEndian>
std::uint32_t unitAt(const unsigned char* p) {
    std::uint32_t value = 0;
    for (int i = 0; i < UnitBytes; ++i) {
        const int shift = BigEndian ? (UnitBytes - 1 - i) * 8 : i * 8;
        value |= std::uint32_t{p[i]} << shift;
    }
    return value;
}

template <bool BigEndian>
std::optional<std::size_t> transcodeUtf16(std::string_view units, bool last, std::string& out) {
    if (last && units.size() % 2 != 0) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(units.data());
    const std::size_t count = units.size() / 2;
    out.reserve(out.size() + units.size() + units.size() / 2);
    std::size_t i = 0;
    for (; i < count; ++i) {
        const std::uint32_t unit = unitAt<2, BigEndian>(p + 2 * i);
        if (!U16_IS_SURROGATE(unit)) {
            appendUtf8(out, unit);
            continue;
        }
        if (!U16_IS_SURROGATE_LEAD(unit)) return std::nullopt;
        if (i + 1 == count) {
            if (last) return std::nullopt;
            break;  // the pair's second half is in the next piece
        }
        const std::uint32_t trail = unitAt<2, BigEndian>(p + 2 * (i + 1));
        if (!U16_IS_TRAIL(trail)) return std::nullopt;
        appendUtf8(out, static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, trail)));
        ++i;
    }
    return 2 * i;
}

template <bool BigEndian>
std::optional<std::size_t> transcodeUtf32(std::string_view units, bool last, std::string& out) {
    if (last && units.size() % 4 != 0) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(units.data());
    const std::size_t whole = units.size() / 4 * 4;
    out.reserve(out.size() + whole);
    for (std::size_t i = 0; i < whole; i += 4) {
        const std::uint32_t value = unitAt<4, BigEndian>(p + i);
        if (value > 0x10FFFF || U_IS_SURROGATE(value)) return std::nullopt;
        appendUtf8(out, value);
    }
    return whole;
}

bool startsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, length);
}

bool isWellFormedUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n && allAscii8(p + i)) {
            i += 8;
            continue;
        }
        // U8_NEXT gives c < 0 for exactly what table 3-7 forbids: an overlong form, a surrogate,
        // a value above U+10FFFF, a stray trail byte, a sequence cut off at n.
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string displayText(std::string_view bytes) {
    if (isWellFormedUtf8(bytes)) return std::string(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    out.reserve(bytes.size() + 8);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);  // past the sequence, or past its maximal ill-formed subpart
        if (c < 0) {
            appendUtf8(out, U'\uFFFD');
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
    return out;
}

ByteOrderMark detectByteOrderMark(std::string_view start) {
    using namespace std::string_view_literals;
    // UTF-32 LE before UTF-16 LE, whose mark it begins with.
    if (startsWith(start, "\xEF\xBB\xBF"sv)) return {Encoding::kUtf8, 3};
    if (startsWith(start, "\xFF\xFE\x00\x00"sv)) return {Encoding::kUtf32LE, 4};
    if (startsWith(start, "\x00\x00\xFE\xFF"sv)) return {Encoding::kUtf32BE, 4};
    if (startsWith(start, "\xFF\xFE"sv)) return {Encoding::kUtf16LE, 2};
    if (startsWith(start, "\xFE\xFF"sv)) return {Encoding::kUtf16BE, 2};
    return {Encoding::kUtf8, 0};
}

std::optional<std::size_t> transcodeToUtf8(Encoding encoding, std::string_view units, bool last,
                                           std::string& out) {
    switch (encoding) {
        case Encoding::kUtf16LE:
            return transcodeUtf16<false>(units, last, out);
        case Encoding::kUtf16BE:
            return transcodeUtf16<true>(units, last, out);
        case Encoding::kUtf32LE:
            return transcodeUtf32<false>(units, last, out);
        case Encoding::kUtf32BE:
            return transcodeUtf32<true>(units, last, out);
        case Encoding::kUtf8:
            break;
    }
    return std::nullopt;
}

std::size_t wellFormedSequenceLength(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    return c < 0 ? 0 : i;
}

std::optional<std::string_view> decodeText(std::string_view bytes, std::string& storage) {
    storage.clear();
    const ByteOrderMark mark = detectByteOrderMark(bytes);
    const std::string_view body = bytes.substr(mark.length);
    if (mark.encoding == Encoding::kUtf8) {
        if (!isWellFormedUtf8(body)) return std::nullopt;
        return body;
    }
    if (!transcodeToUtf8(mark.encoding, body, true, storage)) return std::nullopt;
    return std::string_view(storage);
}

}  // namespace velmor
