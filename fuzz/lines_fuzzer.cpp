// Line breaks: every kernel table's findBreak, findLastBreakEnd and countBreaks against the lines
// that forEachLine (text/lines.h) gives for the same bytes, and the lines rebuilt from findBreak
// alone the way the fast engine cuts its windows.
//
// Input: a byte that places the text in memory (its low bits an offset from an allocation's
// start, so that the vector loops meet every alignment), then the text, any bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "search/fast/simd/kernels.h"
#include "search/text/lines.h"

namespace velmor::fuzz {
namespace {

struct Line {
    std::size_t start, end, next;  // the text, and where the line after it starts
    friend bool operator==(const Line&, const Line&) = default;
};

std::string describe(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) {
        out += "[" + std::to_string(l.start) + "," + std::to_string(l.end) + ")->" +
               std::to_string(l.next) + " ";
    }
    return out;
}

std::vector<Line> referenceLines(std::string_view text) {
    std::vector<Line> lines;
    forEachLine(text, [&](std::int64_t, std::string_view line) {
        const auto start = static_cast<std::size_t>(line.data() - text.data());
        if (!lines.empty()) lines.back().next = start;
        lines.push_back({start, start + line.size(), text.size()});
    });
    return lines;
}

// The lines from findBreak: a break byte of 85 or A8/A9 ends a break that started one or two
// bytes before it, and a CR followed by LF is one break.
std::vector<Line> kernelLines(const simd::Kernels& k, const char* data, std::size_t n) {
    std::vector<Line> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = k.findBreak(data, n, start);
        if (at >= n) break;
        const auto b = static_cast<unsigned char>(data[at]);
        const std::size_t end = b == 0x85 ? at - 1 : (b == 0xA8 || b == 0xA9) ? at - 2 : at;
        std::size_t next = at + 1;
        if (b == '\r' && next < n && data[next] == '\n') ++next;
        lines.push_back({start, end, next});
        start = next;
    }
    lines.push_back({start, n, n});
    return lines;
}

}  // namespace
}  // namespace velmor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    using namespace velmor::fuzz;
    FuzzInput input(data, size);
    const std::uint8_t placement = input.byte();
    const std::string_view bytes = input.rest();

    // The text ends where its allocation ends, so that a read past it is caught; it starts at
    // the allocation's start, or a few bytes in.
    const std::size_t offset = placement & 31;
    const std::size_t n = bytes.size();
    const std::unique_ptr<char[]> storage(new char[offset + n]);
    char* text = storage.get() + offset;
    if (n > 0) std::memcpy(text, bytes.data(), n);
    const std::string_view view(text, n);

    const std::vector<Line> lines = referenceLines(view);
    // Every break's last byte, and the CR of a CR LF: the bytes findBreak stops at.
    std::vector<std::size_t> breakBytes;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].next - lines[i].end == 2 && text[lines[i].end] == '\r') {
            breakBytes.push_back(lines[i].end);
        }
        breakBytes.push_back(lines[i].next - 1);
    }

    // Positions to ask from and to: all of a short text; of a longer one its ends, the bytes
    // around its first breaks and a spread between.
    std::vector<std::size_t> at;
    if (n <= 40) {
        for (std::size_t i = 0; i <= n; ++i) at.push_back(i);
    } else {
        for (std::size_t i = 0; i <= 8; ++i) at.insert(at.end(), {i, n - i});
        for (std::size_t i = 1; i < 16; ++i) at.push_back(n * i / 16);
        for (std::size_t i = 0; i < breakBytes.size() && i < 12; ++i) {
            at.insert(at.end(), {breakBytes[i], breakBytes[i] + 1});
        }
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
    }
    // Ranges that start a line, for countBreaks, with what text/lines.h counts in them.
    struct Count {
        std::size_t start, end, breaks;
    };
    std::vector<Count> counts;
    for (std::size_t i = 0; i < lines.size(); i += std::max<std::size_t>(1, lines.size() / 8)) {
        for (const std::size_t end : at) {
            if (end < lines[i].start) continue;
            const std::string_view range = view.substr(lines[i].start, end - lines[i].start);
            counts.push_back({lines[i].start, end, referenceLines(range).size() - 1});
        }
    }

    for (const simd::Kernels* k : simd::supportedKernels()) {
        const auto where = [&](const std::string& call) {
            return std::string(k->name) + " " + call + " on \"" + escaped(view) + "\"";
        };
        const std::vector<Line> found = kernelLines(*k, text, n);
        expect(found == lines, "lines from findBreak", [&] {
            return where("findBreak") + "\nreference: " + describe(lines) +
                   "\nkernel:    " + describe(found);
        });
        expect(k->countBreaks(text, n) == lines.size() - 1, "countBreaks",
               [&] { return where("countBreaks"); });
        for (const Count& c : counts) {
            expect(k->countBreaks(text + c.start, c.end - c.start) == c.breaks,
                   "countBreaks from a line start", [&] {
                       return where("countBreaks(" + std::to_string(c.start) + ", " +
                                    std::to_string(c.end) + ")");
                   });
        }

        // findBreak from any position, and findLastBreakEnd over any range: a break byte is
        // told by the bytes before it, so the same positions count inside a shorter text.
        for (const std::size_t from : at) {
            const auto next = std::lower_bound(breakBytes.begin(), breakBytes.end(), from);
            const std::size_t expected = next == breakBytes.end() ? n : *next;
            expect(k->findBreak(text, n, from) == expected, "findBreak",
                   [&] { return where("findBreak(" + std::to_string(from) + ")"); });
            for (const std::size_t end : at) {
                if (end < from) continue;
                const auto last = std::lower_bound(breakBytes.begin(), breakBytes.end(), end);
                const bool any = last != breakBytes.begin() && *(last - 1) >= from;
                const std::size_t lastEnd = any ? *(last - 1) + 1 : from;
                expect(k->findLastBreakEnd(text, end, from) == lastEnd, "findLastBreakEnd", [&] {
                    return where("findLastBreakEnd(" + std::to_string(end) + ", " +
                                 std::to_string(from) + ")");
                });
            }
        }
    }
    return 0;
}
