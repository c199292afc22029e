// Lines longer than the streaming threshold (file_search.h, line_windows.h) against the reference:
// one file's search with the threshold made small, so that lines of a few pieces stream past and
// are matched in windows, gives the hits of decoding the file whole, splitting it and matching
// every line; a file whose lines hold no hit is read once. Cases aim at the windows' edges:
// combining marks across them, foldings that change length, a match at either end of a line, a
// query longer than a window, candidates dense with no match, runs without a boundary.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/escaped_bytes.h"
#include "search/fast/file_search.h"
#include "search/fast/line_windows.h"
#include "search/fast/query.h"
#include "search/text/decode.h"
#include "search/text/lines.h"
#include "search/text/match.h"

namespace velmor {
namespace {

using velmor::testing::escaped;

struct Hit {
    std::int64_t number;
    std::string text;
    friend bool operator==(const Hit&, const Hit&) = default;
};

std::optional<std::vector<Hit>> referenceHits(std::string_view bytes, std::string_view query) {
    const Matcher matcher(query);
    std::string storage;
    const std::optional<std::string_view> text = decodeText(bytes, storage);
    if (!text) return std::nullopt;
    std::vector<Hit> hits;
    forEachLine(*text, [&](std::int64_t number, std::string_view line) {
        if (matcher.matches(line)) hits.push_back({number, std::string(line)});
    });
    return hits;
}

class MemoryFile {
  public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("long-line", MFD_CLOEXEC)) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

struct FastResult {
    std::optional<std::vector<Hit>> hits;  // nothing: not text
    std::uint64_t bytesRead;
};

// How the parts run: in reverse order (every later part is done when a line's owner comes to it),
// in order (none is), or each on a thread of its own, at once.
enum class Order { kReverse, kForward, kThreads };

// The parts, when asked for, on two working spaces (one each on threads): no part leans on
// another's work being done first.
FastResult fastHits(std::string_view bytes, std::string_view query, std::size_t threshold,
                    bool parts, Order order = Order::kReverse) {
    const MemoryFile file(bytes);
    const SearchQuery fast(query);
    FileScratch scratch;
    scratch.streamedLineFrom = threshold;
    std::vector<FileScratch> partScratch(2);
    for (FileScratch& s : partScratch) s.streamedLineFrom = threshold;
    const PartRunner runner = [&](std::size_t count,
                                  const std::function<void(std::size_t, FileScratch&)>& job) {
        if (order == Order::kReverse) {
            for (std::size_t i = count; i-- > 0;) job(i, partScratch[i % 2]);
        } else if (order == Order::kForward) {
            for (std::size_t i = 0; i < count; ++i) job(i, partScratch[i % 2]);
        } else {
            std::vector<FileScratch> own(count);
            for (FileScratch& s : own) s.streamedLineFrom = threshold;
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < count; ++i) threads.emplace_back(job, i, std::ref(own[i]));
            for (std::thread& t : threads) t.join();
        }
    };
    HitArena arena;
    const FileOutcome outcome =
        searchFileLines(file.fd(), bytes.size(), fast, scratch, arena, parts ? &runner : nullptr);
    FastResult result{std::nullopt, outcome.bytesRead};
    if (!outcome.text) return result;
    result.hits.emplace();
    for (const LineHit& line : arena.lines)
        result.hits->push_back({line.number, std::string(line.text)});
    return result;
}

std::string describe(const std::optional<std::vector<Hit>>& hits) {
    if (!hits) return "not text";
    std::string out;
    for (const Hit& h : *hits) {
        out += "\n  " + std::to_string(h.number) + ": " + std::to_string(h.text.size()) +
               " bytes \"" + escaped(h.text, 60) + "\"";
    }
    return out.empty() ? "no hits" : out;
}

// ---- Encodings: the test writes its own, so that the input does not lean on the engine.

enum class Form { kUtf8, kUtf8Bom, kUtf16LE, kUtf16BE, kUtf32LE };

std::string encode(std::string_view utf8, Form form) {
    if (form == Form::kUtf8) return std::string(utf8);
    if (form == Form::kUtf8Bom) return "\xEF\xBB\xBF" + std::string(utf8);
    std::u32string points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        points.push_back(c);
        i += n;
    }
    std::string out;
    const auto unit = [&](std::uint32_t u, std::size_t bytes, bool big) {
        for (std::size_t k = 0; k < bytes; ++k) {
            const std::size_t shift = 8 * (big ? bytes - 1 - k : k);
            out.push_back(static_cast<char>((u >> shift) & 0xFF));
        }
    };
    const bool big = form == Form::kUtf16BE;
    if (form == Form::kUtf32LE) {
        out = std::string("\xFF\xFE\0\0", 4);
        for (const char32_t c : points) unit(c, 4, false);
        return out;
    }
    unit(0xFEFF, 2, big);
    for (const char32_t c : points) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10), 2, big);
            unit(0xDC00 + ((c - 0x10000) & 0x3FF), 2, big);
        } else {
            unit(c, 2, big);
        }
    }
    return out;
}

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

// Lines of a few read pieces: long enough to stream past at the thresholds below.
constexpr std::size_t kLong = 3 * kPieceBytes + 1234;

struct Case {
    const char* name;
    std::string text;  // UTF-8
    std::vector<std::string> queries;
};

std::vector<Case> cases() {
    const std::string filler = repeated("lorem ipsum ", kLong);
    const std::string acute = "\xCC\x81";                               // U+0301
    const std::string dotBelow = "\xCC\xA3";                            // U+0323
    const std::string dottedI = "\xC4\xB0";                             // U+0130
    const std::string kelvin = "\xE2\x84\xAA";                          // U+212A
    const std::string hangul = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";  // 한 as three jamo
    const std::string longQuery = "Quite A Long Needle, Longer Than Any Window Of Few Segments";
    return {
        {"a hit at the very start", "needle" + filler + "\nshort needle\n", {"needle", "NEEDLE"}},
        {"a hit at the very end", filler + "NeEdLe", {"needle", "e"}},
        {"a hit at the end, then CR LF and more lines",
         filler + "needle\r\n" + filler + "\r\nneedle\r",
         {"needle", "needle\r"}},
        {"lines ended by NEL, LS and PS",
         filler + "needle\xC2\x85" + filler + "\xE2\x80\xA8needle" + filler + "\xE2\x80\xA9x",
         {"needle", "x"}},
        {"no hit at all", filler + "\n" + filler, {"needle", "\xC3\xA9"}},
        {"combining marks reordered into a match",
         filler + "e" + acute + dotBelow + filler + "q" + acute + dotBelow + filler,
         {"\xE1\xBA\xB9\xCC\x81", "e\xCC\xA3", "q\xCC\xA3\xCC\x81", "\xC3\xA9"}},
        {"a letter whose mark is far from the candidate",
         filler + "e" + repeated(dotBelow, 400) + acute + filler,
         {"e" + dotBelow + dotBelow, "\xC3\xA9", dotBelow + acute}},
        {"a run of marks longer than a piece",
         filler + "a" + repeated(acute, 2 * kPieceBytes) + "needle" + filler,
         {"a" + acute + acute, "needle", acute + "n"}},
        {"dotted capital I",
         filler + dottedI + "stanbul" + filler + "I" + filler,
         {"i\xCC\x87stanbul", "i", dottedI, "\xCC\x87s"}},
        {"Kelvin sign and sigma",
         filler + kelvin + "ilo " + filler + "\xCE\xA3\xCF\x82" + filler,
         {"kilo", "\xCF\x83\xCF\x82", "\xCF\x82", "K"}},
        {"Hangul jamo and syllables",
         filler + hangul + filler + "\xED\x95\x9C" + filler,
         {"\xED\x95\x9C", "\xE1\x84\x92", "\xE1\x85\xA1"}},
        {"a query longer than a window",
         filler + longQuery + filler,
         {longQuery, longQuery + "!",
          "quite a long needle, longer than any window of few segments"}},
        {"candidates dense, the match at the end",
         repeated("hello ", kLong) + "hello \xC3\xA9",
         {"hello \xC3\xA9", "hello e"}},
        {"CJK dense with non-ASCII candidates",
         repeated("\xE4\xB8\xAD\xE6\x96\x87", kLong) + "\xE6\x97\xA5\xE6\x9C\xAC",
         {"\xE6\x96\x87\xE6\x97\xA5", "\xE4\xB8\xAD\xE4\xB8\xAD"}},
        {"a match cut by a read's end, in UTF-8",
         repeated("x", kFirstPieceOfLargeFile + 2 * kPieceBytes - 6) + "hello \xC3\xA9" + filler,
         {"hello \xC3\xA9", "lo \xC3\xA9x"}},
        {"NUL bytes",
         "x" + std::string(kLong, '\0') + "needle" + std::string(kLong, '\0'),
         {"needle", std::string(1, '\0')}},
        {"many short lines after a long one",
         filler + repeated("\nab needle cd", kLong),
         {"needle"}},
    };
}

// The threshold at 1 streams every line that a piece cuts; at 5000, only those past it.
constexpr std::size_t kThresholds[] = {1, 5000};

TEST(LongLines, StreamedLinesGiveTheReferenceHits) {
    const Form forms[] = {Form::kUtf8, Form::kUtf8Bom, Form::kUtf16LE, Form::kUtf16BE,
                          Form::kUtf32LE};
    std::size_t hits = 0;
    for (const Case& c : cases()) {
        for (const Form form : forms) {
            if (form != Form::kUtf8 && c.text.size() > 4 * kLong) continue;
            const std::string bytes = encode(c.text, form);
            for (const std::string& query : c.queries) {
                const std::optional<std::vector<Hit>> expected = referenceHits(bytes, query);
                ASSERT_TRUE(expected.has_value()) << c.name;
                hits += expected->size();
                for (const std::size_t threshold : kThresholds) {
                    SCOPED_TRACE(std::string(c.name) + ", form " +
                                 std::to_string(static_cast<int>(form)) + ", query \"" +
                                 escaped(query) + "\", threshold " + std::to_string(threshold));
                    const FastResult fast = fastHits(bytes, query, threshold, false);
                    EXPECT_EQ(describe(fast.hits), describe(expected));
                    if (expected->empty()) {
                        EXPECT_EQ(fast.bytesRead, bytes.size());
                    }
                }
            }
        }
    }
    EXPECT_GT(hits, 40u);  // the cases are not vacuous
}

// Ill-formed UTF-8 anywhere in a streamed line, or a sequence cut at its end, makes the file not
// text, hit or no hit.
TEST(LongLines, IllFormedBytesInAStreamedLineMakeTheFileNotText) {
    const std::string filler = repeated("needle ", kLong);
    const std::string bad[] = {"\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8"};
    for (const std::string& b : bad) {
        for (const std::size_t at :
             {std::size_t{10}, kPieceBytes - 1, 2 * kPieceBytes + 7, filler.size()}) {
            std::string text = filler;
            text.insert(at, b);
            for (const std::size_t threshold : kThresholds) {
                SCOPED_TRACE("\"" + escaped(b) + "\" at " + std::to_string(at));
                EXPECT_EQ(describe(fastHits(text, "needle", threshold, false).hits), "not text");
            }
        }
    }
}

// A file searched in parts whose long lines cross part boundaries, with hits in them and around
// them.
TEST(LongLines, StreamedLinesAcrossPartsGiveTheReferenceHits) {
    std::string text = "first needle\n";
    text += repeated("xy ", kPartBytes + 100) + "NEEDLE" + repeated("z", 2 * kPartBytes) + "\n";
    text += "needle\n" + repeated("q\xCC\x81 ", kPartBytes) + "e\xCC\x81" + "\n";
    text += repeated("w", kPartsFrom - text.size() + 1000) + "needle\r\nlast";
    for (const char* query : {"needle", "\xC3\xA9", "last"}) {
        const std::optional<std::vector<Hit>> expected = referenceHits(text, query);
        for (const std::size_t threshold : kThresholds) {
            SCOPED_TRACE(std::string("query ") + query + ", threshold " +
                         std::to_string(threshold));
            EXPECT_EQ(describe(fastHits(text, query, threshold, true).hits), describe(expected));
        }
    }
}

// A candidate whose window did not match, far behind, holds none of the line after it: the bytes
// kept are those a later candidate's window may still reach back to.
TEST(LongLines, AWindowLeftBehindHoldsNoBytes) {
    for (const char* query : {"\xC3\xA9", "-\xC3\xA9", "\xC3\xA9-q"}) {
        SCOPED_TRACE(escaped(query));
        const SearchQuery fast(query);
        QueryScratch scratch;
        LineWindows windows(fast, scratch);
        const std::string bytes = "\xC3\xA8-" + std::string(kLong, '-');
        windows.advance(bytes.data(), 0, bytes.size(), false);
        EXPECT_FALSE(windows.matched());
        EXPECT_GT(windows.keepFrom(), bytes.size() - 100);
    }
}

// A line that runs on through whole parts: the parts it crosses that are plain (ASCII, no break,
// no candidate) are passed over by the line's owner, not read again. Tokens stand at the edges
// that this leans on: a part's end, the few KiB before it where the owner reads on, the end of
// the owner's first piece after that, a part's start.
struct PartsCase {
    const char* name;
    std::string text;
    std::vector<std::string> queries;
    bool readOnce = false;  // every part but the first and the last is plain
};

// `filler` bytes with each token written over them at its offset.
std::string placed(char filler, std::size_t size,
                   const std::vector<std::pair<std::uint64_t, std::string>>& tokens) {
    std::string out(size, filler);
    for (const auto& [at, token] : tokens) out.replace(at, token.size(), token);
    return out;
}

std::vector<PartsCase> partsCases() {
    const std::uint64_t p = kPartBytes;
    const std::size_t size = kPartsFrom + 2 * p + 777;
    const std::string longQuery(6000, 'q');
    return {
        {"a line through every part, no hit",
         placed('-', size, {{5, "first needle\n"}}),
         {"needle", "-needle", "\xC3\xA9"},
         true},
        {"the line's hit at its very end",
         placed('-', size, {{size - 6, "needle"}}),
         {"needle", "e"},
         true},
        {"hits cut by parts' ends",
         placed('-', size, {{2 * p - 3, "needle"}, {3 * p - 1, "needle"}, {4 * p - 5, "needle"}}),
         {"needle", "eed", "-needle-"}},
        {"hits at parts' starts and just before the owner reads on",
         placed('-', size, {{2 * p, "needle"}, {3 * p - 4096, "needle"}, {4 * p - 4097, "needle"}}),
         {"needle", "-n"}},
        {"hits cut by the owner's first piece after passing over",
         placed('-', size,
                {{3 * p - 4096 + kPieceBytes - 3, "needle"},
                 {4 * p - 4096 + kPieceBytes - 1, "q\xC3\xA9"},
                 {5 * p - 4096 + kPieceBytes - 2, "q\xC3\xA9"}}),
         {"needle", "q\xC3\xA9", "-q\xC3\xA9"}},
        {"a run open before a plain part, a match cut by the next piece's end",
         placed('-', size, {{1000, "\xE2\x84\xAA-"}, {3 * p - 4096 + kPieceBytes - 1, "kelvin"}}),
         {"kelvin", "-kelvin"}},
        {"a run open before a plain part, a match ending at the next piece's end",
         placed('-', size, {{1000, "\xE2\x84\xAA-"}, {3 * p - 4096 + kPieceBytes - 6, "kelvin"}}),
         {"kelvin", "-kelvin"}},
        {"a run open before a plain part, a match after it",
         placed('-', size, {{1000, "q\xC3\xA8"}, {3 * p - 4096 + kPieceBytes - 1, "q\xC3\xA9"}}),
         {"q\xC3\xA9", "-q\xC3\xA9"}},
        {"a mark at a part's start on a letter at its end",
         placed('-', size, {{3 * p - 1, "e\xCC\x81"}, {5 * p - 1, "E\xCC\x81"}}),
         {"\xC3\xA9", "-\xC3\xA9"}},
        {"breaks at parts' edges",
         placed('-', size,
                {{2 * p - 1, "\r\nneedle"}, {3 * p, "\nneedle"}, {5 * p - 1, "\xE2\x80\xA8"}}),
         {"needle", "-"}},
        {"a query longer than the room before a part's end",
         placed('-', size, {{3 * p - 3000, longQuery}, {kPartsFrom, longQuery + "!"}}),
         {longQuery, longQuery + "!"}},
        {"an ill-formed byte after a plain part",
         placed('-', size, {{3 * p + 100, "\xFF"}}),
         {"needle"}},
        {"a byte-order mark",
         "\xEF\xBB\xBF" + placed('-', size, {{size - 6, "needle"}}),
         {"needle"},
         true},
    };
}

TEST(LongLines, LinesThroughPartsAreReadOnceAndGiveTheReferenceHits) {
    std::size_t hits = 0;
    for (const PartsCase& c : partsCases()) {
        for (const std::string& query : c.queries) {
            const std::optional<std::vector<Hit>> expected = referenceHits(c.text, query);
            std::uint64_t hitBytes = 0;
            if (expected) {
                hits += expected->size();
                for (const Hit& h : *expected) hitBytes += h.text.size();
            }
            for (const std::size_t threshold : kThresholds) {
                for (const Order order : {Order::kReverse, Order::kForward, Order::kThreads}) {
                    if (order != Order::kReverse && threshold != kThresholds[1]) continue;
                    SCOPED_TRACE(std::string(c.name) + ", query \"" + escaped(query, 20) +
                                 "\", threshold " + std::to_string(threshold) + ", order " +
                                 std::to_string(static_cast<int>(order)));
                    const FastResult fast = fastHits(c.text, query, threshold, true, order);
                    EXPECT_EQ(describe(fast.hits), describe(expected));
                    EXPECT_TRUE(fast.hits == expected);  // the kept texts whole
                    if (c.readOnce && order == Order::kReverse && expected) {
                        // Once, and once more for each hit's line; a few pieces more at the
                        // parts' edges.
                        EXPECT_LE(fast.bytesRead, c.text.size() + hitBytes + c.text.size() / 20);
                    }
                }
            }
        }
    }
    EXPECT_GT(hits, 20u);  // the cases are not vacuous
}

}  // namespace
}  // namespace velmor
