#include "search/text/decode.h"

#include <cstdint>
#include <cstring>

namespace velmor {
namespace {

struct SequenceCheck {
    std::size_t length;          // of the well-formed sequence, or 0
    std::size_t maximalSubpart;  // when ill-formed: bytes that one U+FFFD replaces (>= 1)
};

SequenceCheck checkSequence(const unsigned char* p, std::size_t n) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return {1, 0};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= n) return {0, i};
        const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (p[i] < lo || p[i] > hi) return {0, i};
    }
    return {length, 0};
}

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
        if (unit < 0xD800 || unit > 0xDFFF) {
            appendUtf8(out, unit);
            continue;
        }
        if (unit > 0xDBFF) return std::nullopt;
        if (i + 1 == count) {
            if (last) return std::nullopt;
            break;  // the pair's second half is in the next piece
        }
        const std::uint32_t trail = unitAt<2, BigEndian>(p + 2 * (i + 1));
        if (trail < 0xDC00 || trail > 0xDFFF) return std::nullopt;
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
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
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        appendUtf8(out, value);
    }
    return whole;
}

bool startsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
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
        const SequenceCheck check = checkSequence(p + i, n - i);
        if (check.length == 0) return false;
        i += check.length;
    }
    return true;
}

std::string displayText(std::string_view bytes) {
    if (isWellFormedUtf8(bytes)) return std::string(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const SequenceCheck check = checkSequence(p + i, bytes.size() - i);
        if (check.length > 0) {
            out.append(bytes.substr(i, check.length));
            i += check.length;
        } else {
            appendUtf8(out, U'\uFFFD');
            i += check.maximalSubpart;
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
    return checkSequence(p, n).length;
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
