#include "search/search_result.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace velmor {
namespace {

TEST(SearchResult, EveryRecordHasItsOwnVersion4IdAndACopyKeepsIt) {
    const SearchResult first("a.txt", "/x/a.txt", 3, "line", false);
    const SearchResult second("a.txt", "/x/a.txt", 3, "line", false);
    EXPECT_FALSE(first.id() == second.id());
    const SearchResult copy = first;
    EXPECT_TRUE(copy.id() == first.id());
    EXPECT_EQ(copy.line(), first.line());

    std::unordered_set<std::string> seen;
    for (int i = 0; i < 100000; ++i) {
        const Uuid id = Uuid::random();
        ASSERT_EQ(id.version(), 4);
        ASSERT_EQ(id.variantBits(), 0b10);
        const std::string text = id.toString();
        ASSERT_EQ(text.size(), 36u);
        ASSERT_EQ(text[14], '4');
        ASSERT_TRUE(seen.insert(text).second) << text;
    }
}

TEST(SearchResult, KeepsWhatItWasGiven) {
    const SearchResult nameHit("Read Me.TXT", "/x/Read Me.TXT", std::nullopt, std::nullopt, true);
    EXPECT_EQ(nameHit.fileName(), "Read Me.TXT");
    EXPECT_EQ(nameHit.filePath(), "/x/Read Me.TXT");
    EXPECT_FALSE(nameHit.lineNumber().has_value());
    EXPECT_FALSE(nameHit.line().has_value());
    EXPECT_TRUE(nameHit.matchedInFileName());

    const SearchResult lineHit("a", "/a", 7, "\t Mixed Case ", false);
    EXPECT_EQ(lineHit.lineNumber(), 7);
    EXPECT_EQ(lineHit.line(), "\t Mixed Case ");
    EXPECT_FALSE(lineHit.matchedInFileName());
}

}  // namespace
}  // namespace velmor
