// The x86-64 tables, each defined in a file compiled for its own instruction set.
#pragma once

#include "search/fast/simd/kernels.h"

namespace velmor::simd {

extern const Kernels kSse2Table;
extern const Kernels kAvx2Table;

}  // namespace velmor::simd
