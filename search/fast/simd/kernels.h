// Byte-scanning kernels of the fast engine, one table of functions per instruction set.
//
// kernels() gives the best table for this processor, chosen once at the first call: AVX2 where
// the processor has it, else SSE2 on x86-64, else portable scalar code. Every table gives the
// same answers as the scalar one for every input; the tests run each table that this processor
// can run against the scalar one. All functions accept any bytes (they never assume UTF-8) and
// read only inside [data, data + n).
//
// Line breaks here are the ones of text/lines.h: LF, VT, FF, CR, NEL (C2 85), LS (E2 80 A8) and
// PS (E2 80 A9), with CR LF one break. A "break byte" is the last byte of a break: 0A-0D, or 85,
// A8, A9 preceded by the rest of their sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmor::simd {

// An ASCII needle matched ignoring ASCII case. `lower` holds the needle with A-Z lowered;
// `mask[i]` is 0x20 where lower[i] is a letter, else 0, so that a byte b matches position i
// exactly when (b | mask[i]) == lower[i]. The scan first tests the two anchor positions (the
// rarest bytes of the needle), then the whole needle.
struct CaselessNeedle {
    const unsigned char* lower;
    const unsigned char* mask;
    std::size_t length;            // at least 1
    std::size_t anchor1, anchor2;  // anchor1 <= anchor2 < length
};

// Up to kMaxBytes distinct byte values.
struct ByteSet {
    static constexpr std::size_t kMaxBytes = 8;
    unsigned char bytes[kMaxBytes];
    std::size_t count;
};

struct Kernels {
    const char* name;
    // The first position where the needle occurs, or n.
    std::size_t (*findCaseless)(const char* data, std::size_t n, const CaselessNeedle& needle);
    // The first position of a byte of the set, or n.
    std::size_t (*findAnyByte)(const char* data, std::size_t n, const ByteSet& set);
    // The first position where the needle occurs or a byte of the set stands (an empty set
    // standing for every byte of 0x80 and above), or n: both scans in one pass.
    std::size_t (*findCaselessOrByte)(const char* data, std::size_t n, const CaselessNeedle& needle,
                                      const ByteSet& set);
    // The first position of a byte >= 0x80, or n.
    std::size_t (*findNonAscii)(const char* data, std::size_t n);
    // The first position at or after `from` of a break byte (checked against the bytes before
    // it inside [data, data + n)), or n.
    std::size_t (*findBreak)(const char* data, std::size_t n, std::size_t from);
    // One past the last break byte in [data + from, data + n), or `from` when there is none.
    // The bytes before `from` still count for recognising NEL, LS and PS.
    std::size_t (*findLastBreakEnd)(const char* data, std::size_t n, std::size_t from);
    // The number of line breaks in [data, data + n), where the region starts a line: a break is
    // counted at its last byte, and CR LF once.
    std::uint64_t (*countBreaks)(const char* data, std::size_t n);
    // Strict UTF-8 (no overlong forms, surrogates, values above U+10FFFF or cut sequences).
    bool (*isWellFormedUtf8)(const char* data, std::size_t n);
};

const Kernels& kernels();

// Every table that this processor can run, the scalar one first.
std::span<const Kernels* const> supportedKernels();

}  // namespace velmor::simd
