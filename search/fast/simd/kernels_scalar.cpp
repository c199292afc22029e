// The portable kernels: the yardstick for the vector ones, and the table used where no vector
// instruction set is available.
#include "search/fast/simd/kernels_scalar.h"

#include "search/text/decode.h"

namespace velmor::simd::scalar {

bool isBreakByteAt(const unsigned char* p, std::size_t i) {
    const unsigned char b = p[i];
    if (b >= 0x0A && b <= 0x0D) return true;
    if (b == 0x85) return i >= 1 && p[i - 1] == 0xC2;
    if (b == 0xA8 || b == 0xA9) return i >= 2 && p[i - 1] == 0x80 && p[i - 2] == 0xE2;
    return false;
}

bool matchesCaselessAt(const unsigned char* p, const CaselessNeedle& needle) {
    for (std::size_t k = 0; k < needle.length; ++k) {
        if ((p[k] | needle.mask[k]) != needle.lower[k]) return false;
    }
    return true;
}

std::size_t findCaseless(const char* data, std::size_t n, const CaselessNeedle& needle) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (n < needle.length) return n;
    for (std::size_t i = 0; i + needle.length <= n; ++i) {
        if (matchesCaselessAt(p + i, needle)) return i;
    }
    return n;
}

std::size_t findAnyByte(const char* data, std::size_t n, const ByteSet& set) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < set.count; ++k) {
            if (p[i] == set.bytes[k]) return i;
        }
    }
    return n;
}

bool inSet(unsigned char b, const ByteSet& set) {
    if (set.count == 0) return b >= 0x80;
    for (std::size_t k = 0; k < set.count; ++k) {
        if (b == set.bytes[k]) return true;
    }
    return false;
}

std::size_t findCaselessOrByte(const char* data, std::size_t n, const CaselessNeedle& needle,
                               const ByteSet& set) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        if (inSet(p[i], set)) return i;
        if (i + needle.length <= n && matchesCaselessAt(p + i, needle)) return i;
    }
    return n;
}

std::size_t findNonAscii(const char* data, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x80) return i;
    }
    return n;
}

std::size_t findBreak(const char* data, std::size_t n, std::size_t from) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = from; i < n; ++i) {
        if (isBreakByteAt(p, i)) return i;
    }
    return n;
}

std::size_t findLastBreakEnd(const char* data, std::size_t n, std::size_t from) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = n; i > from; --i) {
        if (isBreakByteAt(p, i - 1)) return i;
    }
    return from;
}

std::uint64_t countBreaks(const char* data, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (isBreakByteAt(p, i) && !(p[i] == 0x0A && i >= 1 && p[i - 1] == 0x0D)) ++count;
    }
    return count;
}

bool isWellFormed(const char* data, std::size_t n) {
    return velmor::isWellFormedUtf8(std::string_view(data, n));
}

const Kernels kTable = {
    "scalar",  findCaseless,     findAnyByte, findCaselessOrByte, findNonAscii,
    findBreak, findLastBreakEnd, countBreaks, isWellFormed,
};

}  // namespace velmor::simd::scalar
