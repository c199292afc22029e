// The AVX2 table. This file alone is compiled for AVX2 (with POPCNT, BMI1 and BMI2); its table is
// chosen only on processors that have them.
#include <immintrin.h>

#include "search/fast/simd/kernels_vector.inc"
#include "search/fast/simd/kernels_x86.h"

namespace velmor::simd {
namespace {

struct Avx2 {
    using Type = __m256i;
    static constexpr std::size_t kWidth = 32;
    static Type load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Type splat(unsigned char b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static Type eq(Type a, Type b) { return _mm256_cmpeq_epi8(a, b); }
    static Type any(Type a, Type b) { return _mm256_or_si256(a, b); }
    static Type both(Type a, Type b) { return _mm256_and_si256(a, b); }
    static Type sub(Type a, Type b) { return _mm256_sub_epi8(a, b); }
    static Type maxu(Type a, Type b) { return _mm256_max_epu8(a, b); }
    static std::uint32_t bits(Type a) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
    }
};

}  // namespace

const Kernels kAvx2Table = makeTable<Avx2>("avx2");

}  // namespace velmor::simd
