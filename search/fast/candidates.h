// CandidateFinder: where in raw bytes a line that matches a query may lie.
//
// next(from) gives the first position at or after `from` that starts an occurrence of the plan's
// literal (ignoring ASCII case) or of one of its sources, or any byte of 0x80 or above when the
// plan says so (query.h). It may give positions whose line does not match (false positives);
// it never passes over a position whose line could match (no false negatives): a line that
// matches holds one of the plan's patterns. The bytes need not be well-formed.
//
// A literal with sources is scanned for in one pass with the sources' first bytes; otherwise the
// finder remembers the next occurrence of each pattern. Either way a scan that asks again from a
// later position reads each byte about once. Start a new scan (of new bytes) with reset().
#pragma once

#include <cstddef>

#include "search/fast/query.h"
#include "search/fast/simd/kernels.h"

namespace velmor {

class CandidateFinder {
  public:
    explicit CandidateFinder(const CandidatePlan& plan) : plan_(plan), kernels_(simd::kernels()) {}

    void reset() { literalAt_ = sourceAt_ = kUnknown; }

    std::size_t next(const char* data, std::size_t n, std::size_t from);

  private:
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    std::size_t nextLiteral(const char* data, std::size_t n, std::size_t from);
    std::size_t nextSource(const char* data, std::size_t n, std::size_t from);
    bool sourceAt(const char* data, std::size_t n, std::size_t at) const;

    const CandidatePlan& plan_;
    const simd::Kernels& kernels_;
    std::size_t literalAt_ = kUnknown;
    std::size_t sourceAt_ = kUnknown;
};

}  // namespace velmor
