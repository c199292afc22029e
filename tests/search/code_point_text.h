// The UTF-8 text of one code point, for tests that go over every code point.
#pragma once

#include <unicode/umachine.h>

#include <string>

#include "search/text/decode.h"

namespace velmor::testing {

inline std::string utf8Of(UChar32 c) {
    std::string text;
    appendUtf8(text, static_cast<char32_t>(c));
    return text;
}

}  // namespace velmor::testing
