#include "search/fast/file_search.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "search/fast/candidates.h"
#include "search/text/decode.h"
#include "search/fast/simd/kernels.h"

namespace velmor {
namespace {

constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

void ensureRoom(std::string& buffer, std::size_t size) {
    if (buffer.size() < size) buffer.resize(std::max(size, buffer.size() * 2));
}

// Reads from `offset` until `want` bytes have come or the file ends; false on a read error
// (EAGAIN included). Having read up to the `size` that the file had when it was opened counts
// as its end too, which spares most files the read that would only say so.
bool readAt(int fd, std::uint64_t offset, char* into, std::size_t want, std::uint64_t size,
            std::size_t& got, bool& end) {
    got = 0;
    while (got < want) {
        if (got > 0 && offset + got == size) {
            end = true;
            return true;
        }
        const ssize_t n = ::pread(fd, into + got, want - got, static_cast<off_t>(offset + got));
        if (n == 0) {
            end = true;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A file's text as UTF-8, from a given offset, appended piece by piece to the end of the
// window. UTF-8 is read straight into the window (and is not checked here); UTF-16 and UTF-32
// go through `undecoded` and come out checked. Without a known encoding, the byte-order mark
// at the start of the file decides it.
class TextSource {
  public:
    TextSource(int fd, std::uint64_t size, FileScratch& scratch, std::uint64_t offset,
               std::optional<Encoding> encoding)
        : fd_(fd), size_(size), scratch_(scratch), offset_(offset),
          detect_(!encoding), encoding_(encoding.value_or(Encoding::kUtf8)) {}

    bool fill(std::size_t& length, bool& end) {
        std::string& window = scratch_.window;
        const bool utf8 = encoding_ == Encoding::kUtf8;
        // The whole of a small file in one read; four bytes at least, for the mark.
        const std::size_t want =
            started_ ? kPieceBytes
                     : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                           size_ > offset_ ? size_ - offset_ + 1 : 1, 4096, kPieceBytes));
        std::string& into = utf8 ? window : scratch_.undecoded;
        const std::size_t at = utf8 ? length : into.size();
        ensureRoom(into, at + want);
        std::size_t got = 0;
        if (!readAt(fd_, offset_, into.data() + at, want, size_, got, end)) return false;
        offset_ += got;
        bytesRead_ += got;
        if (!started_) {
            started_ = true;
            if (detect_) {
                const ByteOrderMark mark = detectByteOrderMark(std::string_view(into.data() + at, got));
                encoding_ = mark.encoding;
                std::memmove(into.data() + at, into.data() + at + mark.length, got - mark.length);
                got -= mark.length;
                if (encoding_ != Encoding::kUtf8) {
                    scratch_.undecoded.assign(window.data() + length, got);
                    return transcode(length, end);
                }
            }
        }
        if (utf8) {
            length += got;
            return true;
        }
        into.resize(at + got);
        return transcode(length, end);
    }

    bool needsUtf8Check() const { return encoding_ == Encoding::kUtf8; }
    std::uint64_t bytesRead() const { return bytesRead_; }

  private:
    bool transcode(std::size_t& length, bool end) {
        scratch_.decoded.clear();
        const std::optional<std::size_t> used =
            transcodeToUtf8(encoding_, scratch_.undecoded, end, scratch_.decoded);
        if (!used) return false;
        scratch_.undecoded.erase(0, *used);
        ensureRoom(scratch_.window, length + scratch_.decoded.size());
        std::memcpy(scratch_.window.data() + length, scratch_.decoded.data(),
                    scratch_.decoded.size());
        length += scratch_.decoded.size();
        return true;
    }

    int fd_;
    std::uint64_t size_;
    FileScratch& scratch_;
    std::uint64_t offset_;
    bool detect_;
    bool started_ = false;
    Encoding encoding_;
    std::uint64_t bytesRead_ = 0;
};

struct LineBounds {
    std::size_t end;   // where the line's break starts
    std::size_t next;  // where the next line starts
};

// The line that holds `at` ends at the first break at or after it (or at `limit`).
LineBounds lineEndFrom(const simd::Kernels& kernels, const char* data, std::size_t limit,
                       std::size_t at) {
    const std::size_t breakAt = kernels.findBreak(data, limit, at);
    if (breakAt >= limit) return {limit, limit};
    const auto b = static_cast<unsigned char>(data[breakAt]);
    std::size_t next = breakAt + 1;
    if (b == '\r' && next < limit && data[next] == '\n') ++next;
    if (b == 0x85) return {breakAt - 1, next};
    if (b == 0xA8 || b == 0xA9) return {breakAt - 2, next};
    return {breakAt, next};
}

// The first line start at or after `at` (at least 1, with the byte before it readable) among
// the first n bytes, or n when none is there yet: one past a break's last byte, where a CR
// followed by LF is not a last byte. A CR as the n-th byte counts only at the end of the text.
std::size_t lineStartFrom(const simd::Kernels& kernels, const char* data, std::size_t n,
                          std::size_t at, bool end) {
    for (std::size_t q = at - 1; q < n; ++q) {
        q = kernels.findBreak(data, n, q);
        if (q >= n) break;
        if (data[q] == '\r' && (q + 1 < n ? data[q + 1] == '\n' : !end)) continue;
        return q + 1;
    }
    return n;
}

struct SegmentOutcome {
    bool text;
    std::uint64_t breaks;  // counted from the segment's first line to the next segment's
};

// Searches the lines of a text from the source's first byte on, or, given a `from` above 0, from
// the first line that starts at or after that file offset; up to the first line that starts at or after
// `ownEnd`. Line numbers count from 1 at the segment's first line. The source reads UTF-8 from
// `windowOffset` on when offsets are given.
SegmentOutcome searchSegment(TextSource& source, std::uint64_t windowOffset, std::uint64_t from,
                             std::uint64_t ownEnd,
                             const SearchQuery& query, FileScratch& scratch, HitArena& hits) {
    const simd::Kernels& kernels = simd::kernels();
    CandidateFinder finder(query.plan());

    std::size_t length = 0;       // of the window's text
    std::size_t searched = 0;     // the window's start that holds no break: an unfinished line
    std::int64_t lineNumber = 1;  // of the line at the window's start
    bool end = false;
    bool firstPiece = true;
    for (;;) {
        if (!source.fill(length, end)) return {false, 0};
        if (!end && length == 0) continue;
        const char* data = scratch.window.data();

        if (from > 0) {  // still looking for the segment's first line
            // From the segment's start, or else past the bytes kept from the window before.
            const std::size_t at = from > windowOffset ? static_cast<std::size_t>(from - windowOffset)
                                                       : std::min<std::size_t>(length, 3);
            const std::size_t start = lineStartFrom(kernels, data, length, std::max<std::size_t>(at, 1), end);
            if (start == length && !end && windowOffset + length < ownEnd) {
                // Not yet: keep only the bytes that a break at the next piece's start looks back on.
                const std::size_t keep = std::min<std::size_t>(length, 3);
                std::memmove(scratch.window.data(), data + length - keep, keep);
                windowOffset += length - keep;
                length = keep;
                continue;
            }
            if (windowOffset + start >= ownEnd || (start == length && end)) return {true, 0};
            std::memmove(scratch.window.data(), data + start, length - start);
            windowOffset += start;
            length -= start;
            from = 0;
            firstPiece = false;
            if (length == 0 && !end) continue;
            data = scratch.window.data();
        }

        // The window's whole lines. A CR at its end may be the first half of CR LF.
        std::size_t whole = length;
        if (!end) {
            const std::size_t limit = length - (data[length - 1] == '\r' ? 1 : 0);
            const std::size_t back = std::min(searched >= 2 ? searched - 2 : 0, limit);
            const std::size_t found = kernels.findLastBreakEnd(data, limit, back);
            whole = found > back ? found : 0;
            if (whole == 0) {  // one unfinished line so far
                searched = length;
                firstPiece = false;
                continue;
            }
        }
        // Where the next segment's lines begin, if they begin in this window.
        bool last = end;
        if (ownEnd != kNoEnd && windowOffset + whole >= ownEnd) {
            const std::size_t at = static_cast<std::size_t>(std::max(ownEnd, windowOffset + 1) - windowOffset);
            whole = std::min(whole, lineStartFrom(kernels, data, whole, at, true));
            last = true;
        }

        // A text in one piece is checked only once it has a candidate; a longer one piece by
        // piece, since its earlier pieces are gone by the time a later one has a candidate.
        bool checked = !source.needsUtf8Check();
        if (!checked && !(firstPiece && last && ownEnd == kNoEnd)) {
            if (!kernels.isWellFormedUtf8(data, whole)) return {false, 0};
            checked = true;
        }

        finder.reset();
        std::size_t at = 0;       // the next line start to look from
        std::size_t counted = 0;  // the line start that lineNumber counts to
        while (at < whole) {
            const std::size_t candidate = finder.next(data, whole, at);
            if (candidate >= whole) break;
            const std::size_t start = kernels.findLastBreakEnd(data, candidate, at);
            const LineBounds bounds = lineEndFrom(kernels, data, whole, candidate);
            if (!checked) {
                if (!kernels.isWellFormedUtf8(data, whole)) return {false, 0};
                checked = true;
            }
            lineNumber += static_cast<std::int64_t>(kernels.countBreaks(data + counted, start - counted));
            counted = start;
            const std::string_view line(data + start, std::max(bounds.end, start) - start);
            if (query.matchesLine(line, scratch.query)) hits.add(lineNumber, line);
            at = bounds.next;
        }
        if (last && ownEnd == kNoEnd) return {true, 0};  // nobody needs the rest counted
        lineNumber += static_cast<std::int64_t>(kernels.countBreaks(data + counted, whole - counted));
        if (last) return {true, static_cast<std::uint64_t>(lineNumber - 1)};

        std::memmove(scratch.window.data(), data + whole, length - whole);
        windowOffset += whole;
        length -= whole;
        searched = length;
        firstPiece = false;
    }
}

// A large UTF-8 file, part by part on several threads.
FileOutcome searchInParts(int fd, std::uint64_t size, std::uint64_t textStart,
                          const SearchQuery& query, HitArena& hits, const PartRunner& runner) {
    struct Part {
        HitArena hits;
        SegmentOutcome outcome{true, 0};
        std::uint64_t bytesRead = 0;
    };
    const std::size_t count = static_cast<std::size_t>((size - textStart + kPartBytes - 1) / kPartBytes);
    std::vector<Part> parts(count);
    std::atomic<bool> notText{false};
    runner(count, [&](std::size_t i, FileScratch& scratch) {
        if (notText.load(std::memory_order_relaxed)) return;  // no need to go on
        const std::uint64_t begin = textStart + i * kPartBytes;
        const std::uint64_t ownEnd = i + 1 < count ? begin + kPartBytes : kNoEnd;
        // A later part reads from three bytes before its start: enough to tell whether a break
        // ends there.
        const std::uint64_t readFrom = i == 0 ? begin : begin - 3;
        TextSource source(fd, size, scratch, readFrom, Encoding::kUtf8);
        Part& part = parts[i];
        part.outcome = searchSegment(source, readFrom, i == 0 ? 0 : begin, ownEnd, query, scratch,
                                     part.hits);
        part.bytesRead = source.bytesRead();
        if (!part.outcome.text) notText.store(true, std::memory_order_relaxed);
    });
    FileOutcome outcome{!notText.load(), 0};
    if (outcome.text) {
        // One growth to the final size: a doubling vector of a million hits would hold half
        // as much again, and its old array, while it grows.
        std::size_t lines = hits.lines.size();
        for (const Part& part : parts) lines += part.hits.lines.size();
        hits.lines.reserve(lines);
    }
    std::int64_t before = 0;  // breaks before the part's first line
    for (Part& part : parts) {
        outcome.bytesRead += part.bytesRead;
        if (!outcome.text) continue;
        // The parts' texts move over as they are; only the numbers change.
        for (const LineHit& line : part.hits.lines) hits.lines.push_back({before + line.number, line.text});
        hits.texts.absorb(std::move(part.hits.texts));
        std::vector<LineHit>().swap(part.hits.lines);
        before += static_cast<std::int64_t>(part.outcome.breaks);
    }
    return outcome;
}

}  // namespace

FileOutcome searchFileLines(int fd, std::uint64_t size, const SearchQuery& query,
                            FileScratch& scratch, HitArena& hits, const PartRunner* parts) {
    if (parts != nullptr && size >= kPartsFrom) {
        char head[4];
        const ssize_t got = ::pread(fd, head, sizeof head, 0);
        if (got < 0) return {false, 0};
        const ByteOrderMark mark = detectByteOrderMark(std::string_view(head, static_cast<std::size_t>(got)));
        if (mark.encoding == Encoding::kUtf8) {
            return searchInParts(fd, size, mark.length, query, hits, *parts);
        }
    }
    const HitArena::Mark before = hits.mark();
    TextSource source(fd, size, scratch, 0, std::nullopt);
    const SegmentOutcome outcome = searchSegment(source, 0, 0, kNoEnd, query, scratch, hits);
    if (!outcome.text) hits.rollBack(before);
    return {outcome.text, source.bytesRead()};
}

}  // namespace velmor
