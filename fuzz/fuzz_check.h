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

// The bytes as a C++ literal would spell them, cut to `limit` bytes.
inline std::string escaped(std::string_view bytes, std::size_t limit = 200) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
            out.push_back(static_cast<char>(b));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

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
