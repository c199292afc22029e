#include "search/text/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmor {
namespace {

using Lines = std::vector<std::pair<std::int64_t, std::string>>;

Lines split(std::string_view text) {
    Lines lines;
    forEachLine(text, [&](std::int64_t number, std::string_view line) {
        lines.emplace_back(number, std::string(line));
    });
    return lines;
}

TEST(ForEachLine, EverySeparatorEndsALineAndCrLfIsOneBreak) {
    const std::pair<std::string, Lines> cases[] = {
        {"", {{1, ""}}},
        {"one", {{1, "one"}}},
        {"a\nb", {{1, "a"}, {2, "b"}}},
        {"a\n", {{1, "a"}, {2, ""}}},
        {"\na", {{1, ""}, {2, "a"}}},
        {"a\n\nb", {{1, "a"}, {2, ""}, {3, "b"}}},
        {"a\r\nb\r\nc", {{1, "a"}, {2, "b"}, {3, "c"}}},
        {"a\r\n", {{1, "a"}, {2, ""}}},
        {"a\rb", {{1, "a"}, {2, "b"}}},
        {"a\n\rb", {{1, "a"}, {2, ""}, {3, "b"}}},
        {"a\r\r\nb", {{1, "a"}, {2, ""}, {3, "b"}}},
        {"a\vb\fc", {{1, "a"}, {2, "b"}, {3, "c"}}},
        {"a\xC2\x85"
         "b",
         {{1, "a"}, {2, "b"}}},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         {{1, "a"}, {2, "b"}, {3, "c"}}},
        // Neighbours of the separators' encodings are ordinary text.
        {"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA", {{1, "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA"}}},
        {" \t kept \t", {{1, " \t kept \t"}}},
    };
    for (const auto& [text, lines] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(split(text), lines);
    }
}

}  // namespace
}  // namespace velmor
