#include "search/decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmor {
namespace {

using namespace std::string_literals;

struct DecodeCase {
    const char* trace;
    std::string bytes;
    std::optional<std::string> text;  // nullopt: not text
};

TEST(DecodeText, ByteOrderMarksDecideAndStrictUtf8Otherwise) {
    const DecodeCase cases[] = {
        {"empty file", "", ""s},
        {"ASCII", "plain text\n", "plain text\n"s},
        {"UTF-8 without a mark", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84"s},
        {"NUL bytes are well-formed UTF-8", "a\0b"s, "a\0b"s},
        {"UTF-8 mark is dropped", "\xEF\xBB\xBFneedle", "needle"s},
        {"UTF-8 mark, then ill-formed", "\xEF\xBB\xBF\xFF", std::nullopt},
        {"UTF-16 LE", "\xFF\xFEh\0\xE9\0\n\0"s, "h\xC3\xA9\n"s},
        {"UTF-16 BE", "\xFE\xFF\0h\0\xE9"s, "h\xC3\xA9"s},
        {"UTF-16 LE surrogate pair", "\xFF\xFE\x3D\xD8\xC4\xDC"s, "\xF0\x9F\x93\x84"s},
        {"UTF-16 unpaired lead surrogate", "\xFF\xFE\x3D\xD8h\0"s, std::nullopt},
        {"UTF-16 lone trail surrogate", "\xFF\xFE\xC4\xDC"s, std::nullopt},
        {"UTF-16 lead surrogate at the end", "\xFF\xFEh\0\x3D\xD8"s, std::nullopt},
        {"UTF-16 odd length", "\xFF\xFEh\0i"s, std::nullopt},
        {"UTF-32 LE is tested before UTF-16 LE", "\xFF\xFE\0\0h\0\0\0\xC4\xF4\x01\0"s,
         "h\xF0\x9F\x93\x84"s},
        {"UTF-32 BE", "\0\0\xFE\xFF\0\0\0h"s, "h"s},
        {"UTF-32 above U+10FFFF", "\xFF\xFE\0\0\0\0\x11\0"s, std::nullopt},
        {"UTF-32 surrogate", "\xFF\xFE\0\0\0\xD8\0\0"s, std::nullopt},
        {"UTF-32 length not a multiple of 4", "\xFF\xFE\0\0h\0\0"s, std::nullopt},
        {"Latin-1", "caf\xE9", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"overlong three-byte", "\xE0\x80\xAF", std::nullopt},
        {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"sequence cut off at the end", "ok \xE2\x82", std::nullopt},
        {"stray continuation byte", "a\x80", std::nullopt},
        {"ill-formed past the first 8 ASCII bytes", "abcdefghij\xFF", std::nullopt},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.trace);
        std::string storage;
        const std::optional<std::string_view> text = decodeText(c.bytes, storage);
        ASSERT_EQ(text.has_value(), c.text.has_value());
        if (text) {
            EXPECT_EQ(std::string(*text), *c.text);
        }
    }
}

TEST(DisplayText, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFFname", "bad" + r + "name"},
        {"cut \xE2\x82", "cut " + r},
        {"\xE2\x82"
         "A",
         r + "A"},
        {"\xF0\x80\x80", r + r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF1\x80\x80\xF1", r + r},
        {"a/\xFF/b", "a/" + r + "/b"},
    };
    for (const auto& [bytes, shown] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(displayText(bytes), shown);
        EXPECT_TRUE(isWellFormedUtf8(displayText(bytes)));
    }
}

}  // namespace
}  // namespace velmor
