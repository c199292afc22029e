#include "search/text/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "search/fast/file_search.h"
#include "tests/fixture_tree.h"
#include "tests/search/engine_cases.h"

namespace velmor {
namespace {

using namespace std::string_literals;

struct DecodeCase {
    const char* trace;
    std::string bytes;
    std::optional<std::string> text;  // nullopt: not text
};

// Files of every shape the decoder meets, with the text each gives.
std::vector<DecodeCase> decodeCases() {
    return {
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
        {"one byte", "x", "x"s},
        {"one lead byte", "\xC3", std::nullopt},
        {"one continuation byte", "\x80", std::nullopt},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", ""s},
        {"UTF-16 LE mark alone", "\xFF\xFE", ""s},
        {"UTF-16 BE mark alone", "\xFE\xFF", ""s},
        {"UTF-32 LE mark alone", "\xFF\xFE\0\0"s, ""s},
        {"UTF-32 BE mark alone", "\0\0\xFE\xFF"s, ""s},
        {"UTF-8 mark, then a cut sequence", "\xEF\xBB\xBF\xE2\x82", std::nullopt},
        {"UTF-16 BE mark, then a lone trail surrogate", "\xFE\xFF\xDC\x00\x00h"s, std::nullopt},
        {"UTF-16 BE lead surrogate before a letter", "\xFE\xFF\xD8\x3D\x00h"s, std::nullopt},
        {"UTF-16 BE surrogate pair", "\xFE\xFF\xD8\x3D\xDC\xC4"s, "\xF0\x9F\x93\x84"s},
        {"UTF-32 BE above U+10FFFF", "\0\0\xFE\xFF\0\x11\0\0"s, std::nullopt},
        {"UTF-32 LE value with the top bit set", "\xFF\xFE\0\0\xFF\xFF\xFF\xFF"s, std::nullopt},
        {"UTF-32 LE U+10FFFF, the last scalar", "\xFF\xFE\0\0\xFF\xFF\x10\0"s, "\xF4\x8F\xBF\xBF"s},
        {"NUL-filled", std::string(4096, '\0'), std::string(4096, '\0')},
        {"NUL-filled after FF FE: a UTF-32 LE mark", "\xFF\xFE"s + std::string(6, '\0'), "\0"s},
    };
}

TEST(DecodeText, ByteOrderMarksDecideAndStrictUtf8Otherwise) {
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.trace);
        std::string storage;
        const std::optional<std::string_view> text = decodeText(c.bytes, storage);
        ASSERT_EQ(text.has_value(), c.text.has_value());
        if (text) {
            EXPECT_EQ(std::string(*text), *c.text);
        }
    }
}

// The same rules for text that arrives in pieces, as the fast engine reads it: the mark from the
// first four bytes, then the body cut in two anywhere, inside a code unit or a surrogate pair.
TEST(TranscodeToUtf8, TwoPiecesCutAnywhereGiveTheWholeText) {
    for (const DecodeCase& c : decodeCases()) {
        const ByteOrderMark mark = detectByteOrderMark(std::string_view(c.bytes).substr(0, 4));
        if (mark.encoding == Encoding::kUtf8) continue;
        const std::string_view body = std::string_view(c.bytes).substr(mark.length);
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            SCOPED_TRACE(std::string(c.trace) + ", cut after " + std::to_string(cut) + " bytes");
            std::string text;
            std::string held(body.substr(0, cut));
            std::optional<std::size_t> used = transcodeToUtf8(mark.encoding, held, false, text);
            if (used) {
                EXPECT_LT(held.size() - *used, 4u) << "whole units held back";
                held.erase(0, *used);
                held.append(body.substr(cut));
                used = transcodeToUtf8(mark.encoding, held, true, text);
            }
            ASSERT_EQ(used.has_value(), c.text.has_value());
            if (used) {
                EXPECT_EQ(*used, held.size());
                EXPECT_EQ(text, *c.text);
            }
        }
    }
}

// ---- The same shapes as whole files, through both engines

// Lines of dots in the file's encoding (`dot` and `lineBreak` spell one character each), `bytes`
// long in all and ending in a break: what puts the next bytes at a chosen offset of the file.
struct Filler {
    std::string bytes;
    std::int64_t lines = 0;
};
Filler filler(std::size_t bytes, std::string_view dot, std::string_view lineBreak) {
    Filler f;
    while (f.bytes.size() < bytes) {
        const std::size_t left = (bytes - f.bytes.size()) / dot.size();
        for (std::size_t i = 1; i < std::min<std::size_t>(left, 64); ++i) f.bytes += dot;
        f.bytes += lineBreak;
        ++f.lines;
    }
    return f;
}

struct ShapeCase {
    const char* trace;
    std::string bytes;
    std::vector<std::pair<std::int64_t, std::string>> lines;  // the line hits of "needle"
};

std::vector<ShapeCase> shapeCases() {
    constexpr std::size_t kPiece = kPieceBytes;
    const std::string nul(1, '\0');
    // The first piece ends one byte into the UTF-8 of \xC3\xA9, and between CR and LF.
    const Filler utf8 = filler(kPiece - 3, ".", "\n");
    const Filler utf8Crlf = filler(kPiece - 7, ".", "\n");
    // And between the halves of a surrogate pair, and between the UTF-16 units of CR and LF.
    const Filler utf16 = filler(kPiece - 2 - 4, ".\0"s, "\n\0"s);
    const std::string pairNeedle = "\x3D\xD8\xC4\xDCn\0e\0e\0d\0l\0e\0"s;
    const std::string utf16Needle = "n\0e\0e\0d\0l\0e\0"s;
    return {
        {"empty", "", {}},
        {"one byte", "n", {}},
        {"a mark alone", "\xFF\xFE", {}},
        {"a mark, then a line", "\xEF\xBB\xBFneedle\n", {{1, "needle"}}},
        {"a mark, then a line and invalid data", "\xEF\xBB\xBFneedle\n\xFF", {}},
        {"UTF-16 BE", "\xFE\xFF\0a\0\n\0N\0E\0E\0D\0L\0E"s, {{2, "NEEDLE"}}},
        {"odd-length UTF-16", "\xFF\xFE"s + utf16Needle + "x", {}},
        {"an unpaired surrogate after the line", "\xFF\xFE"s + utf16Needle + "\n\0\x00\xD8"s, {}},
        {"UTF-32 past U+10FFFF after the line",
         "\xFF\xFE\0\0n\0\0\0e\0\0\0e\0\0\0d\0\0\0l\0\0\0e\0\0\0\0\0\x11\0"s,
         {}},
        {"NUL-filled with a line between",
         std::string(100, '\0') + "\nneedle" + nul + "\n" + std::string(70000, '\0'),
         {{2, "needle" + nul}}},
        {"a multi-byte sequence across the first piece",
         utf8.bytes + "xx\xC3\xA9 needle\nlast",
         {{utf8.lines + 1, "xx\xC3\xA9 needle"}}},
        {"CR LF across the first piece",
         utf8Crlf.bytes + "needle\r\nneedle\r\n",
         {{utf8Crlf.lines + 1, "needle"}, {utf8Crlf.lines + 2, "needle"}}},
        {"a surrogate pair across the first piece",
         "\xFF\xFE"s + utf16.bytes + "x\0"s + pairNeedle,
         {{utf16.lines + 1, "x\xF0\x9F\x93\x84needle"}}},
        {"UTF-16 CR LF across the first piece",
         "\xFF\xFE"s + utf16.bytes + "x\0\r\0\n\0"s + utf16Needle,
         {{utf16.lines + 2, "needle"}}},
        {"a line in the first piece, ill-formed in the second",
         "needle\n" + filler(kPiece + 100, ".", "\n").bytes + "\xC3(needle\n",
         {}},
    };
}

class DecodedFiles : public velmor::testing::SearchThroughEngines {};
INSTANTIATE_TEST_SUITE_P(Engines, DecodedFiles, ::testing::ValuesIn(velmor::testing::kEngines),
                         velmor::testing::engineName);

TEST_P(DecodedFiles, GiveTheLinesOfTheirTextAndNothingWhenNotText) {
    const std::vector<ShapeCase> cases = shapeCases();
    velmor::testing::FixtureTree tree;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        tree.file("shape-" + std::to_string(i), cases[i].bytes);
    }
    std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>> found;
    for (const velmor::testing::Hit& hit : search(tree.root(), "needle")) {
        EXPECT_FALSE(hit.matchedInFileName) << hit;
        if (hit.lineNumber && hit.line) found[hit.file].emplace_back(*hit.lineNumber, *hit.line);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].trace);
        EXPECT_EQ(found["shape-" + std::to_string(i)], cases[i].lines);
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
