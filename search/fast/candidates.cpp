#include "search/fast/candidates.h"

#include <algorithm>
#include <cstring>

namespace velmor {

std::size_t CandidateFinder::nextLiteral(const char* data, std::size_t n, std::size_t from) {
    if (!plan_.hasLiteral) return n;
    if (literalAt_ == kUnknown || literalAt_ < from) {
        literalAt_ = from + kernels_.findCaseless(data + from, n - from, plan_.literal);
    }
    return literalAt_;
}

std::size_t CandidateFinder::nextSource(const char* data, std::size_t n, std::size_t from) {
    if (sourceAt_ != kUnknown && sourceAt_ >= from) return sourceAt_;
    if (plan_.anyNonAscii) {
        sourceAt_ = from + kernels_.findNonAscii(data + from, n - from);
        return sourceAt_;
    }
    if (plan_.sources.empty()) return sourceAt_ = n;
    for (std::size_t at = from; at < n; ++at) {
        at += kernels_.findAnyByte(data + at, n - at, plan_.sourceFirstBytes);
        if (at >= n) break;
        if (sourceAt(data, n, at)) return sourceAt_ = at;
    }
    return sourceAt_ = n;
}

bool CandidateFinder::sourceAt(const char* data, std::size_t n, std::size_t at) const {
    for (const std::string& source : plan_.sources) {
        if (source.size() <= n - at && std::memcmp(data + at, source.data(), source.size()) == 0) {
            return true;
        }
    }
    return false;
}

std::size_t CandidateFinder::next(const char* data, std::size_t n, std::size_t from) {
    if (from >= n) return n;
    if (!plan_.hasLiteral || (!plan_.anyNonAscii && plan_.sources.empty())) {
        return std::min(nextLiteral(data, n, from), nextSource(data, n, from));
    }
    // The literal and the sources' first bytes in one pass. Those bytes are all beyond ASCII,
    // so where one stands the literal does not start.
    static constexpr simd::ByteSet kHighBytes{{}, 0};
    const simd::ByteSet& bytes = plan_.anyNonAscii ? kHighBytes : plan_.sourceFirstBytes;
    for (std::size_t at = from; at < n; ++at) {
        at += kernels_.findCaselessOrByte(data + at, n - at, plan_.literal, bytes);
        if (at >= n) break;
        const auto b = static_cast<unsigned char>(data[at]);
        if (b < 0x80 || plan_.anyNonAscii || sourceAt(data, n, at)) return at;
    }
    return n;
}

}  // namespace velmor
