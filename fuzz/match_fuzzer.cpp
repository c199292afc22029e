// Matching: SearchQuery (its folded query, its name and line tests) against Matcher (text/match.h)
// for the same query and text, and the CandidateFinder scan over the text, which must stop in every
// line that Matcher says matches.
//
// Input: a mode byte, a length byte, then the query and the text. In the mode's low bit the query
// is cut out of the text (at a place the next byte gives, its ASCII letters' case flipped by the
// mode's other bits), so that most runs have lines that match; otherwise the query is the first
// `length` bytes. The text is made well-formed (displayText) and split with forEachLine.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "search/fast/candidates.h"
#include "search/fast/query.h"
#include "search/text/decode.h"
#include "search/text/lines.h"
#include "search/text/match.h"

namespace velmor::fuzz {
namespace {

std::string flipAsciiCase(std::string text, std::uint8_t pattern) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char& c = text[i];
        const bool flip = (pattern >> (i % 7)) & 1;
        if (flip && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    }
    return text;
}

struct LineSpan {
    std::size_t start, next;  // the line and its break: [start, next)
    std::string_view text;
};

}  // namespace
}  // namespace velmor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    using namespace velmor::fuzz;
    FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    const std::size_t length = input.byte() % 48;
    std::string query;
    std::string rawText;
    if (mode & 1) {
        const std::uint8_t place = input.byte();
        rawText = std::string(input.rest());
        const std::size_t at = rawText.empty() ? 0 : place * rawText.size() / 256;
        query = flipAsciiCase(rawText.substr(at, length % 16 + 1), mode >> 1);
    } else {
        query = std::string(input.bytes(length));
        rawText = std::string(input.rest());
    }
    const std::string text = displayText(rawText);

    const Matcher reference(query);
    const SearchQuery fast(query);
    QueryScratch scratch;
    const auto where = [&](std::string_view subject) {
        return [&, subject] {
            return "query \"" + escaped(query) + "\" (folded \"" +
                   escaped(reference.foldedQuery()) + "\")\nsubject \"" + escaped(subject) + "\"";
        };
    };
    expect(fast.folded() == reference.foldedQuery(), "folded query", where(""));

    // A name may hold any bytes: the reference shows it first, as the walk does.
    expect(fast.matchesName(rawText, scratch) == reference.matches(displayText(rawText)),
           "matchesName", where(rawText));

    std::vector<LineSpan> lines;
    forEachLine(text, [&](std::int64_t, std::string_view line) {
        const auto start = static_cast<std::size_t>(line.data() - text.data());
        if (!lines.empty()) lines.back().next = start;
        lines.push_back({start, text.size(), line});
    });
    std::vector<bool> matches(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        matches[i] = reference.matches(lines[i].text);
        expect(fast.matchesLine(lines[i].text, scratch) == matches[i], "matchesLine",
               where(lines[i].text));
    }

    // The scan as the fast engine runs it: from a line start to the next candidate, then on
    // from the start of the line after the candidate's.
    std::vector<bool> candidate(lines.size());
    CandidateFinder finder(fast.plan());
    finder.reset();
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t at = finder.next(text.data(), text.size(), from);
        if (at >= text.size()) break;
        expect(at >= from, "candidate before the scan's start", where(text));
        const auto holder =
            std::upper_bound(lines.begin(), lines.end(), at,
                             [](std::size_t a, const LineSpan& l) { return a < l.start; }) -
            1;
        candidate[static_cast<std::size_t>(holder - lines.begin())] = true;
        from = holder->next;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expect(!matches[i] || candidate[i] || !fast.canMatchLines(),
               "a matching line the candidate scan passed over", where(lines[i].text));
    }
    return 0;
}
