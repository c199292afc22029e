// What every fuzz target shares: reading its input as a few control bytes followed by data, and
// stopping the run with a readable report when the fast code and the reference disagree.
//
// A disagreement aborts the process, which libFuzzer takes as a finding and saves the input; the
// report names what differed and shows the bytes involved with every byte visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/escaped_bytes.h"

namespace velmor::fuzz {

// Consumes the input from its front; past the end it gives zeros and empty views.
class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    std::string_view bytes(std::size_t n) {
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(taken.size());
        return taken;
    }
    std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
};

using velmor::testing::escaped;

[[noreturn]] inline void fail(const char* what, const std::string& details) {
    std::fprintf(stderr, "\n*** fast and reference disagree: %s\n%s\n", what, details.c_str());
    std::abort();
}

// `details` is called only on a failure, so that building the report costs nothing otherwise.
template <typename Details>
void expect(bool holds, const char* what, Details&& details) {
    if (!holds) fail(what, details());
}

}  // namespace velmor::fuzz
