// One file's search: searchFileLines (fast/file_search.h), which reads in pieces and looks only at
// candidate lines, against what the reference engine does with a file (decodeText, forEachLine,
// Matcher), for the same bytes and query: the same line numbers and texts, in the same order, and
// no hits from a file that is not text.
//
// Input: a size byte, a shift byte, a query mode byte and a length byte (the query's length, and
// from 48 on the streaming threshold), then the query (unless the mode cuts it out of the body,
// as in the matcher's target) and the body. The size byte can
// put the body across one or two read-piece boundaries, or across the part boundaries of a file
// large enough to be searched in parts, with filler between (fileBytes); the runner takes the
// parts in reverse order, to show that no part leans on another's work.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "search/fast/file_search.h"
#include "search/fast/query.h"
#include "search/text/decode.h"
#include "search/text/lines.h"
#include "search/text/match.h"

namespace velmor::fuzz {
namespace {

struct Hit {
    std::int64_t number;
    std::string text;
    friend bool operator==(const Hit&, const Hit&) = default;
};

std::string describe(const std::vector<Hit>& hits) {
    std::string out;
    for (const Hit& h : hits)
        out += "  " + std::to_string(h.number) + ": \"" + escaped(h.text, 80) + "\"\n";
    return out.empty() ? "  none\n" : out;
}

std::string flipAsciiCase(std::string text, std::uint8_t pattern) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char& c = text[i];
        if (((pattern >> (i % 7)) & 1) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            c ^= 0x20;
        }
    }
    return text;
}

// One character of filler in the file's encoding: a byte the folded query does not hold, so
// that the filler gives neither hits nor work to the candidate scan.
std::string fillerUnit(Encoding encoding, std::string_view foldedQuery, bool lineBreak) {
    char c = '\n';
    if (!lineBreak) {
        for (const char candidate : std::string_view(" .#~-0")) {
            c = candidate;
            if (foldedQuery.find(candidate) == std::string_view::npos) break;
        }
    }
    switch (encoding) {
        case Encoding::kUtf8:
            return std::string(1, c);
        case Encoding::kUtf16LE:
            return std::string{c, '\0'};
        case Encoding::kUtf16BE:
            return std::string{'\0', c};
        case Encoding::kUtf32LE:
            return std::string{c, '\0', '\0', '\0'};
        case Encoding::kUtf32BE:
            return std::string{'\0', '\0', '\0', c};
    }
    return std::string(1, c);
}

// The file's bytes: the body as it is; or, to reach the boundaries of read pieces (or of parts,
// in a file large enough to be searched in parts), filler with the body put across each
// boundary, the boundary `shift` 256ths into it. The filler is in the body's encoding, in lines
// of 64 characters or in one long line. The size byte: its top two bits set for filler, then
// bit 0 for two piece boundaries instead of one, bit 1 for one long line, bits 2 to 5 all set for
// parts instead of pieces.
std::string fileBytes(std::string_view body, std::uint8_t sizeByte, std::uint8_t shift,
                      std::string_view foldedQuery, bool& inParts) {
    inParts = false;
    if ((sizeByte & 0xC0) != 0xC0 || body.empty()) return std::string(body);
    inParts = (sizeByte & 0x3C) == 0x3C;
    const ByteOrderMark mark = detectByteOrderMark(body);
    const std::string_view text = body.substr(mark.length);
    const std::string unit = fillerUnit(mark.encoding, foldedQuery, false);
    const std::string lineBreak = fillerUnit(mark.encoding, foldedQuery, true);
    // A line of filler, whole lines of it appended at a time: these files run to megabytes.
    std::string line;
    for (int i = 0; i < 63; ++i) line += unit;
    if (!(sizeByte & 2)) line += lineBreak;
    std::string bytes(body.substr(0, mark.length));
    const auto fillTo = [&](std::size_t offset) {
        while (bytes.size() + line.size() <= offset) bytes += line;
        while (bytes.size() + unit.size() <= offset) bytes += unit;
    };
    const std::size_t into = shift * text.size() / 256 / unit.size() * unit.size();
    const std::uint64_t step = inParts ? kPartBytes : kPieceBytes;
    const unsigned boundaries = inParts ? 4 : 1 + (sizeByte & 1);
    for (unsigned i = 1; i <= boundaries; ++i) {
        fillTo(mark.length + i * step - into);
        bytes.append(text);
    }
    if (inParts) fillTo(kPartsFrom + 64);
    return bytes;
}

std::optional<std::vector<Hit>> referenceHits(std::string_view bytes, const Matcher& matcher) {
    std::string storage;
    const std::optional<std::string_view> text = decodeText(bytes, storage);
    if (!text) return std::nullopt;
    std::vector<Hit> hits;
    if (matcher.foldedQuery().empty()) return hits;
    forEachLine(*text, [&](std::int64_t number, std::string_view line) {
        if (matcher.matches(line)) hits.push_back({number, std::string(line)});
    });
    return hits;
}

// One memory file for the whole run, rewritten for each input.
int memoryFile() {
    static const int fd = [] {
        const int made = ::memfd_create("fuzz-file", MFD_CLOEXEC);
        if (made < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return made;
    }();
    return fd;
}

void writeFile(int fd, std::string_view bytes) {
    if (::ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace
}  // namespace velmor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    using namespace velmor::fuzz;
    FuzzInput input(data, size);
    const std::uint8_t sizeByte = input.byte();
    const std::uint8_t shift = input.byte();
    const std::uint8_t mode = input.byte();
    const std::uint8_t lengthByte = input.byte();
    const std::size_t length = lengthByte % 48;
    // The rest of the length byte sets the streaming threshold: a line longer than it is matched
    // in windows instead of whole (file_search.h), from every line a piece cuts on.
    constexpr std::size_t kThresholds[] = {kStreamedLineFrom, 1, 7, 64, 300, 5000};
    const std::size_t threshold = kThresholds[lengthByte / 48];
    std::string query;
    std::string_view body;
    if (mode & 1) {
        body = input.rest();
        const std::size_t at = body.empty() ? 0 : (size * 131 + mode) % body.size();
        query = flipAsciiCase(std::string(body.substr(at, length % 16 + 1)), mode >> 1);
    } else {
        query = std::string(input.bytes(length));
        body = input.rest();
    }
    const Matcher matcher(query);
    bool inParts = false;
    const std::string bytes = fileBytes(body, sizeByte, shift, matcher.foldedQuery(), inParts);

    const std::optional<std::vector<Hit>> expected = referenceHits(bytes, matcher);

    const SearchQuery fast(query);
    const int fd = memoryFile();
    // The working space has searched another file before, as a worker's has.
    FileScratch scratch;
    scratch.streamedLineFrom = threshold;
    HitArena hits;
    const std::string_view before(reinterpret_cast<const char*>(data), size);
    writeFile(fd, before);
    searchFileLines(fd, before.size(), fast, scratch, hits);
    // Hits of earlier files stay where they are, whatever this file gives.
    hits.clear();
    hits.add(-1, "an earlier file's hit");

    writeFile(fd, bytes);
    std::vector<FileScratch> partScratch(2);
    for (FileScratch& s : partScratch) s.streamedLineFrom = threshold;
    const PartRunner runner = [&](std::size_t count,
                                  const std::function<void(std::size_t, FileScratch&)>& job) {
        for (std::size_t i = count; i-- > 0;) job(i, partScratch[i % 2]);
    };
    const FileOutcome outcome =
        searchFileLines(fd, bytes.size(), fast, scratch, hits, inParts ? &runner : nullptr);

    expect(!hits.lines.empty() && hits.lines[0].number == -1 &&
               hits.lines[0].text == "an earlier file's hit",
           "an earlier file's hit was changed", [] { return std::string(); });
    std::vector<Hit> found;
    for (std::size_t i = 1; i < hits.lines.size(); ++i) {
        found.push_back({hits.lines[i].number, std::string(hits.lines[i].text)});
    }
    const auto report = [&] {
        return "query \"" + escaped(query) + "\", file of " + std::to_string(bytes.size()) +
               " bytes" + (inParts ? " in parts" : "") + ": \"" + escaped(bytes) + "\"\n" +
               "reference: " + (expected ? "text\n" + describe(*expected) : "not text\n") +
               "fast:      " + (outcome.text ? "text\n" : "not text\n") + describe(found);
    };
    if (expected) {
        expect(outcome.text, "a text file taken for not text", report);
        expect(found == *expected, "line hits", report);
    } else {
        expect(found.empty(), "hits from a file that is not text", report);
    }
    return 0;
}
