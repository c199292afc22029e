// The candidate scan (fast/candidates.h) against the exact matcher for every code point.
#include "search/fast/candidates.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

#include "search/fast/query.h"
#include "search/text/decode.h"
#include "search/text/match.h"
#include "tests/search/code_point_text.h"

namespace velmor {
namespace {

using testing::utf8Of;

// A line that the exact matcher accepts always holds a candidate: for every assigned code point,
// its folded form is searched for in the code point itself, in its upper-case and decomposed
// spellings, and between ASCII neighbours.
TEST(CandidateFinder, NeverPassesOverAMatchingLineForAnyCodePoint) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    QueryScratch scratch;
    int checked = 0;
    for (UChar32 c = 0x20; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || u_charType(c) == U_UNASSIGNED) continue;
        if (c >= 0x3400 && c <= 0x9FFF && c % 64 != 0) continue;  // ideographs fold to themselves
        const std::string raw = utf8Of(c);
        std::string decomposed;
        nfd->normalize(icu::UnicodeString::fromUTF8(raw), status).toUTF8String(decomposed);
        const std::string upper = utf8Of(u_toupper(c));
        const SearchQuery query(foldCase(raw));
        if (!query.canMatchLines()) continue;
        for (const std::string& line :
             {raw, decomposed, upper, "x" + raw + "y", upper + decomposed}) {
            if (!query.matchesLine(line, scratch)) continue;
            ++checked;
            CandidateFinder finder(query.plan());
            EXPECT_LT(finder.next(line.data(), line.size(), 0), line.size())
                << "U+" << std::hex << c << " in " << line;
        }
    }
    EXPECT_GT(checked, 100000);
}

}  // namespace
}  // namespace velmor
