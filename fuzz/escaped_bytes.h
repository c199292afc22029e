// Bytes as a C++ literal would spell them, cut short, so that a failure report shows every byte.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmor::testing {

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

}  // namespace velmor::testing
