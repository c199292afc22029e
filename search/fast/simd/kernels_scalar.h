// The scalar kernels, shared by the vector tables for their short tails.
#pragma once

#include "search/fast/simd/kernels.h"

namespace velmor::simd::scalar {

extern const Kernels kTable;

// Whether p[i] is a break byte, looking back no further than p[0].
bool isBreakByteAt(const unsigned char* p, std::size_t i);
// Whether b is in the set (an empty set: whether b >= 0x80).
bool inSet(unsigned char b, const ByteSet& set);
// Whether the needle starts at p (p must have needle.length readable bytes).
bool matchesCaselessAt(const unsigned char* p, const CaselessNeedle& needle);

}  // namespace velmor::simd::scalar
