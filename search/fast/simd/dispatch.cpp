// The one place that chooses a kernel table for this processor.
#include <vector>

#include "search/fast/simd/kernels.h"
#include "search/fast/simd/kernels_scalar.h"
#if defined(__x86_64__)
#include "search/fast/simd/kernels_x86.h"
#endif

namespace velmor::simd {
namespace {

std::vector<const Kernels*> supported() {
    std::vector<const Kernels*> tables = {&scalar::kTable};
#if defined(__x86_64__)
    tables.push_back(&kSse2Table);
    __builtin_cpu_init();
    // The AVX2 table is built for the bit-counting instructions that come with it, too.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
        __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
        tables.push_back(&kAvx2Table);
    }
#endif
    return tables;
}

const std::vector<const Kernels*>& supportedTables() {
    static const std::vector<const Kernels*> tables = supported();
    return tables;
}

}  // namespace

const Kernels& kernels() {
    static const Kernels& best = *supportedTables().back();
    return best;
}

std::span<const Kernels* const> supportedKernels() {
    return supportedTables();
}

}  // namespace velmor::simd
