#include "search/file_search.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "search/candidates.h"
#include "search/decode.h"
#include "search/simd/kernels.h"

namespace velmor {
namespace {

void ensureRoom(std::string& buffer, std::size_t size) {
    if (buffer.size() < size) buffer.resize(std::max(size, buffer.size() * 2));
}

// Reads until `want` bytes have come or the file ends; false on a read error (EAGAIN included).
// Having read all `size` bytes that the file held when it was opened counts as its end too,
// which spares most files the read that would only say so.
bool readInto(int fd, char* into, std::size_t want, std::size_t& got, bool& end,
              std::uint64_t size = 0) {
    got = 0;
    while (got < want) {
        if (got > 0 && got == size) {
            end = true;
            return true;
        }
        const ssize_t n = ::read(fd, into + got, want - got);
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

// The file's text as UTF-8, appended piece by piece to the end of the window. UTF-8 is read
// straight into the window (and is not checked here); UTF-16 and UTF-32 go through `undecoded`
// and come out checked.
class TextSource {
  public:
    TextSource(int fd, std::uint64_t sizeHint, FileScratch& scratch)
        : fd_(fd), sizeHint_(sizeHint), scratch_(scratch) {}

    bool fill(std::size_t& length, bool& end) {
        std::string& window = scratch_.window;
        if (!started_) {
            started_ = true;
            // The whole of a small file in one read; four bytes at least, for the mark.
            const std::size_t want = static_cast<std::size_t>(
                std::clamp<std::uint64_t>(sizeHint_ + 1, 4096, kPieceBytes));
            ensureRoom(window, length + want);
            std::size_t got = 0;
            if (!readInto(fd_, window.data() + length, want, got, end, sizeHint_)) return false;
            bytesRead_ += got;
            const ByteOrderMark mark =
                detectByteOrderMark(std::string_view(window.data() + length, got));
            encoding_ = mark.encoding;
            if (encoding_ == Encoding::kUtf8) {
                std::memmove(window.data() + length, window.data() + length + mark.length,
                             got - mark.length);
                length += got - mark.length;
                return true;
            }
            scratch_.undecoded.assign(window.data() + length + mark.length, got - mark.length);
            return transcode(length, end);
        }
        std::string& into = encoding_ == Encoding::kUtf8 ? window : scratch_.undecoded;
        const std::size_t at = encoding_ == Encoding::kUtf8 ? length : into.size();
        ensureRoom(into, at + kPieceBytes);
        std::size_t got = 0;
        if (!readInto(fd_, into.data() + at, kPieceBytes, got, end)) return false;
        bytesRead_ += got;
        if (encoding_ == Encoding::kUtf8) {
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
    std::uint64_t sizeHint_;
    FileScratch& scratch_;
    bool started_ = false;
    Encoding encoding_ = Encoding::kUtf8;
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

}  // namespace

FileOutcome searchFileLines(int fd, std::uint64_t sizeHint, const SearchQuery& query,
                            FileScratch& scratch, HitArena& hits) {
    const simd::Kernels& kernels = simd::kernels();
    TextSource source(fd, sizeHint, scratch);
    CandidateFinder finder(query.plan());
    const std::size_t linesBefore = hits.lines.size(), textBefore = hits.text.size();
    const auto notText = [&] {
        hits.lines.resize(linesBefore);
        hits.text.resize(textBefore);
        return FileOutcome{false, source.bytesRead()};
    };

    std::size_t length = 0;    // of the window's text
    std::size_t searched = 0;  // the window's start that holds no break: an unfinished line
    std::int64_t lineNumber = 1;  // of the line at the window's start
    bool end = false;
    bool firstPiece = true;
    for (;;) {
        if (!source.fill(length, end)) return notText();
        if (!end && length == 0) continue;
        const char* data = scratch.window.data();

        // The window's whole lines. A CR at its end may be the first half of CR LF.
        std::size_t whole = length;
        if (!end) {
            const std::size_t limit = length - (data[length - 1] == '\r' ? 1 : 0);
            const std::size_t from = std::min(searched >= 2 ? searched - 2 : 0, limit);
            const std::size_t found = kernels.findLastBreakEnd(data, limit, from);
            whole = found > from ? found : 0;
            if (whole == 0) {  // one unfinished line so far
                searched = length;
                firstPiece = false;
                continue;
            }
        }

        // A file in one piece is checked only once it has a candidate; a larger one piece by
        // piece, since its earlier pieces are gone by the time a later one has a candidate.
        bool checked = !source.needsUtf8Check();
        if (!checked && !(firstPiece && end)) {
            if (!kernels.isWellFormedUtf8(data, whole)) return notText();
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
                if (!kernels.isWellFormedUtf8(data, whole)) return notText();
                checked = true;
            }
            lineNumber += static_cast<std::int64_t>(kernels.countBreaks(data + counted, start - counted));
            counted = start;
            const std::string_view line(data + start, std::max(bounds.end, start) - start);
            if (query.matchesLine(line, scratch.query)) hits.add(lineNumber, line);
            at = bounds.next;
        }
        if (end) return {true, source.bytesRead()};

        lineNumber += static_cast<std::int64_t>(kernels.countBreaks(data + counted, whole - counted));
        std::memmove(scratch.window.data(), data + whole, length - whole);
        length -= whole;
        searched = length;
        firstPiece = false;
    }
}

}  // namespace velmor
