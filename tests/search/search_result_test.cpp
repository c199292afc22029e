#include "search/results/search_result.h"

#include "search/results/result_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/result_records.h"
#include "tests/search/uuid_bits.h"

namespace velmor {
namespace {

TEST(SearchResult, EveryRecordHasItsOwnVersion4IdAndACopyKeepsIt) {
    const SearchResult first("a.txt", "/x/a.txt", 3, "line", false);
    const SearchResult second("a.txt", "/x/a.txt", 3, "line", false);
    EXPECT_FALSE(first.id() == second.id());
    const SearchResult copy = first;
    EXPECT_TRUE(copy.id() == first.id());
    EXPECT_EQ(copy.line(), first.line());

    // Each record made on its own has a storage of its own, with a seed of its own.
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 100000; ++i) {
        const Uuid id = SearchResult("a.txt", "/x/a.txt", 3, "line", false).id();
        ASSERT_EQ(testing::uuidVersion(id), 4);
        ASSERT_EQ(testing::uuidVariantBits(id), 0b10);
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

namespace velmor {
namespace {

TEST(ResultStore, RecordsOutliveTheirStoreAndCopiesAreTheSameHit) {
    std::optional<SearchResult> kept;
    const std::string longLine(300 * 1024, 'x');  // longer than a quarter block: a block of its own
    {
        ResultStore store;
        const LineHit lines[] = {{3, "first"}, {9, ""}, {12, longLine}};
        store.append(FileHits{"Name.txt", "/x/Name.txt", true, lines});
        testing::appendRecord(store, SearchResult("odd", "/odd", 5, std::nullopt, false));
        ASSERT_EQ(store.size(), 5u);
        EXPECT_TRUE(store[0].matchedInFileName());
        EXPECT_FALSE(store[0].line().has_value());
        EXPECT_EQ(store[1].line(), "first");
        EXPECT_EQ(store[2].line(), "");
        EXPECT_EQ(store[2].lineNumber(), 9);
        EXPECT_EQ(store[4].lineNumber(), 5);
        EXPECT_FALSE(store[4].line().has_value());
        EXPECT_TRUE(store[1].id() == store[1].id());  // the same on every asking
        kept = store[3];
    }
    const SearchResult copy = *kept;
    EXPECT_TRUE(copy.id() == kept->id());
    EXPECT_EQ(copy.line()->size(), longLine.size());
    EXPECT_EQ(copy.filePath(), "/x/Name.txt");
    EXPECT_EQ(copy.lineNumber(), 12);
}

// The fast engine offers the arena its batch's texts lie in: full blocks are taken, the open one's
// texts copied, and the arena is then filled again for the next batch.
TEST(ResultStore, TakesOfferedTextsAndKeepsThemPastTheArenaThatHeldThem) {
    ResultStore store;
    std::vector<std::string> delivered;
    std::uint64_t textBytes = 0;
    {
        TextArena batch(64);  // small blocks: several full ones and an open one per round
        for (int round = 0; round < 3; ++round) {
            std::vector<LineHit> files[2];
            for (int i = 0; i < 10; ++i) {
                const std::string text = "r" + std::to_string(round) + " line " +
                                         std::to_string(i) +
                                         std::string(static_cast<std::size_t>(i * 3), '.');
                files[i / 5].push_back({i + 1, batch.keep(text)});
                delivered.push_back(text);
                textBytes += text.size();
            }
            store.append(FileHits{"a", "/a", round == 0, files[0], TextOffer(batch)});
            store.append(FileHits{"b", "/b", false, files[1], TextOffer(batch)});
            batch.clear();  // the engine reuses the arena; the store's texts stay
        }
    }
    std::vector<std::string> lines;
    for (const SearchResult record : store) {
        if (record.line()) lines.emplace_back(*record.line());
    }
    EXPECT_EQ(lines, delivered);
    EXPECT_TRUE(store[0].matchedInFileName());
    EXPECT_EQ(store[1].fileName(), "a");
    EXPECT_FALSE(store[1].matchedInFileName());
    EXPECT_EQ(store[6].fileName(), "b");
    EXPECT_EQ(store[6].lineNumber(), 6);
    EXPECT_EQ(store.textBytes(), textBytes + 3 * (1 + 2 + 1 + 2));  // and the names and paths
}

// Records of any shape, including line numbers a search never gives.
TEST(ResultStore, KeepsLineNumbersOfEveryValue) {
    ResultStore store;
    const std::optional<std::int64_t> numbers[] = {
        std::nullopt,          0,  1,        4294967293, 4294967294, 4294967295,
        std::int64_t{1} << 40, -1, INT64_MIN};
    for (const auto& number : numbers)
        testing::appendRecord(store, SearchResult("f", "/f", number, "x", false));
    for (std::size_t i = 0; i < std::size(numbers); ++i)
        EXPECT_EQ(store[i].lineNumber(), numbers[i]) << i;
}

TEST(ResultStore, IdsAreDistinctVersion4AcrossAMillionHitsAndAcrossSearches) {
    std::vector<std::string> texts(1000, "a line");
    std::vector<LineHit> lines;
    for (std::size_t i = 0; i < texts.size(); ++i)
        lines.push_back({static_cast<std::int64_t>(i + 1), texts[i]});
    ResultStore first, second;
    for (int file = 0; file < 1000; ++file) first.append(FileHits{"f", "/f", false, lines});
    second.append(FileHits{"f", "/f", false, lines});
    std::unordered_set<std::string> seen;
    for (const SearchResult record : first) {
        const Uuid id = record.id();
        ASSERT_EQ(testing::uuidVersion(id), 4);
        ASSERT_EQ(testing::uuidVariantBits(id), 0b10);
        ASSERT_TRUE(seen.insert(id.toString()).second) << id.toString();
    }
    EXPECT_EQ(seen.size(), 1'000'000u);
    for (const SearchResult record : second) EXPECT_EQ(seen.count(record.id().toString()), 0u);
}

}  // namespace
}  // namespace velmor
