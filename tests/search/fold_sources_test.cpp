// The raw sources of folded characters (text/fold_sources.h) against foldCase over every code
// point.
#include "search/text/fold_sources.h"

#include <gtest/gtest.h>
#include <unicode/umachine.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/text/decode.h"
#include "search/text/match.h"
#include "tests/search/code_point_text.h"

namespace velmor {
namespace {

using testing::utf8Of;

TEST(FoldSources, AsciiSourcesAreExactlyTheCodePointsWhoseFoldHoldsThatCharacter) {
    std::vector<std::vector<std::string>> expected(128);
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string raw = utf8Of(c);
        const std::string folded = foldCase(raw);
        for (const char b : folded) {
            const auto ascii = static_cast<unsigned char>(b);
            if (ascii < 0x80 && (expected[ascii].empty() || expected[ascii].back() != raw)) {
                expected[ascii].push_back(raw);
            }
        }
    }
    for (int c = 0; c < 128; ++c) {
        std::vector<std::string> got(asciiSources(static_cast<char>(c)).begin(),
                                     asciiSources(static_cast<char>(c)).end());
        std::sort(got.begin(), got.end());
        std::sort(expected[c].begin(), expected[c].end());
        EXPECT_EQ(got, expected[c]) << "ASCII " << c;
    }
    // What the derivation finds today: the Kelvin sign, dotted capital I, the Greek question
    // mark and the Greek varia.
    EXPECT_EQ(asciiSources('k').size(), 1u);
    EXPECT_EQ(asciiSources(';').size(), 1u);
}

}  // namespace
}  // namespace velmor
