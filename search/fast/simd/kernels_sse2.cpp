// The SSE2 table: every x86-64 processor has SSE2.
#include <emmintrin.h>

#include "search/fast/simd/kernels_vector.inc"
#include "search/fast/simd/kernels_x86.h"

namespace velmor::simd {
namespace {

struct Sse2 {
    using Type = __m128i;
    static constexpr std::size_t kWidth = 16;
    static Type load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static Type splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static Type eq(Type a, Type b) { return _mm_cmpeq_epi8(a, b); }
    static Type any(Type a, Type b) { return _mm_or_si128(a, b); }
    static Type both(Type a, Type b) { return _mm_and_si128(a, b); }
    static Type sub(Type a, Type b) { return _mm_sub_epi8(a, b); }
    static Type maxu(Type a, Type b) { return _mm_max_epu8(a, b); }
    static std::uint32_t bits(Type a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
};

}  // namespace

const Kernels kSse2Table = makeTable<Sse2>("sse2");

}  // namespace velmor::simd
