#include "search/fast/file_search.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include "search/fast/candidates.h"
#include "search/fast/line_windows.h"
#include "search/fast/simd/kernels.h"
#include "search/fast/text_source.h"
#include "search/text/decode.h"

namespace velmor {
namespace {

constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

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

// Where the whole code points among data[from, n) end: before a sequence that n cuts off. Bytes
// that are ill-formed anyway are left for the UTF-8 check to find.
std::size_t wholeCodePointsEnd(const char* data, std::size_t from, std::size_t n) {
    std::size_t lead = n;
    while (lead > from && n - lead < 4 &&
           (static_cast<unsigned char>(data[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == from) return n;
    --lead;
    const auto b = static_cast<unsigned char>(data[lead]);
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return n - lead >= length ? n : lead;
}

// Gives a thread's buffer back after a file that grew it past the streaming threshold, so that
// the threads do not each keep the most that one file needed.
void releaseGrowth(FileScratch& scratch) {
    if (scratch.buffer.size() <= scratch.streamedLineFrom + 2 * kPieceBytes) return;
    scratch.buffer.clear();
    scratch.buffer.shrink_to_fit();
}

// What the parts of a file searched in parts (searchInParts) tell the part whose line runs on
// through them. A part whose range holds no line start learns, from the bytes it reads anyway to
// seek its first line, whether its range is plain: ASCII only, with no break byte and no
// candidate inside it. Such bytes are well-formed UTF-8, end no line and start no window, so the
// line's owner may pass over them unread (SegmentSearch::passOver), and each byte of the line is
// read about once. A part says what it learnt as soon as it knows it; the owner asks only about
// later parts, and waits only for one that is still seeking its first line, which ends after its
// own range whatever the other parts do.
class PartLedger {
  public:
    PartLedger(std::uint64_t textStart, std::uint64_t partBytes, std::size_t count)
        : textStart_(textStart),
          partBytes_(partBytes),
          count_(count),
          states_(new std::atomic<int>[count]()) {}

    void start(std::size_t part) { states_[part].store(kRunning, std::memory_order_release); }
    // Once only: the first call for a part counts.
    void settle(std::size_t part, bool plain) {
        int running = kRunning;
        if (states_[part].compare_exchange_strong(running, plain ? kPlain : kNotPlain,
                                                  std::memory_order_acq_rel)) {
            states_[part].notify_all();
        }
    }
    // The range [begin, end) of the part that holds file offset `offset`, when that part has
    // found its range plain; false when it has not (or has not started, or is the last part).
    bool plainRange(std::uint64_t offset, std::uint64_t& begin, std::uint64_t& end) const {
        if (offset < textStart_) return false;
        const std::uint64_t part = (offset - textStart_) / partBytes_;
        if (part + 1 >= count_) return false;
        const std::atomic<int>& state = states_[static_cast<std::size_t>(part)];
        int now = state.load(std::memory_order_acquire);
        while (now == kRunning) {
            state.wait(kRunning, std::memory_order_acquire);
            now = state.load(std::memory_order_acquire);
        }
        begin = textStart_ + part * partBytes_;
        end = begin + partBytes_;
        return now == kPlain;
    }

  private:
    enum : int { kWaiting, kRunning, kNotPlain, kPlain };
    std::uint64_t textStart_;
    std::uint64_t partBytes_;
    std::size_t count_;
    std::unique_ptr<std::atomic<int>[]> states_;
};

// Bytes before the end of a plain range from which a line's owner goes on reading after passing
// over it: room for a query's window (LineWindows::passOver) and a pattern cut by the range's end.
constexpr std::uint64_t kPassOverContext = 4096;

struct SegmentOutcome {
    bool text;
    std::uint64_t breaks;  // counted from the segment's first line to the next segment's
};

// One segment's search: the lines of a text from the source's first byte on, or, given a `from`
// above 0, from the first line that starts at or after that file offset; up to the first line
// that starts at or after `ownEnd`. Line numbers count from 1 at the segment's first line. The
// source reads UTF-8 from `bufferOffset` on when offsets are given.
//
// run() reads the text a piece at a time onto the end of the buffer, and takes each piece in
// these steps: while the segment's first line is still to come, seek it (seekFirstLine); take
// the buffer's whole lines (wholeLines), up to where the next segment's lines begin (ownLines);
// check them as UTF-8 now or at their first candidate (utf8Check); match the lines that hold a
// candidate (searchCandidates) and count the breaks up to the end of the lines (countBreaks);
// then drop them from the buffer, whose rest is the start of the line they cut.
class SegmentSearch {
  public:
    SegmentSearch(TextSource& source, std::uint64_t bufferOffset, std::uint64_t from,
                  std::uint64_t ownEnd, const SearchQuery& query, FileScratch& scratch,
                  HitArena& hits, PartLedger* ledger = nullptr, std::size_t part = 0)
        : kernels_(simd::kernels()),
          finder_(query.plan()),
          patternTail_(longestPattern(query.plan()) - 1),
          ledger_(ledger),
          part_(part),
          source_(source),
          query_(query),
          scratch_(scratch),
          hits_(hits),
          bufferOffset_(bufferOffset),
          from_(from),
          ownEnd_(ownEnd),
          plainTo_(from) {}

    SegmentOutcome run();

  private:
    static constexpr SegmentOutcome kNotText{false, 0};

    enum class Seek { kFound, kReadOn, kNoLine };
    // The lines that one piece gives to search: the buffer's bytes up to `end`.
    struct Lines {
        std::size_t end;
        bool last;  // the segment ends with them
    };
    enum class Utf8Check { kNotNeeded, kNow, kAtFirstCandidate };
    enum class Streamed { kNotText, kNextLine, kTextEnded };

    Seek seekFirstLine();
    std::optional<std::size_t> wholeLines() const;
    Lines ownLines(std::size_t whole) const;
    Utf8Check utf8Check(const Lines& lines) const;
    std::optional<std::size_t> searchCandidates(std::size_t end, bool& checkAtCandidate);
    void countBreaks(std::size_t from, std::size_t to);
    void dropFront(std::size_t n);
    Streamed streamLine();
    void notePlain();
    bool passOver(const LineWindows& windows, std::uint64_t& resume, std::uint64_t& scanFrom) const;

    const char* buffer() const { return scratch_.buffer.data(); }

    const simd::Kernels& kernels_;
    CandidateFinder finder_;
    const std::size_t patternTail_;  // a pattern spans at most this many bytes more than one
    PartLedger* const ledger_;       // given when the file is searched in parts
    const std::size_t part_;
    TextSource& source_;
    const SearchQuery& query_;
    FileScratch& scratch_;
    HitArena& hits_;
    std::uint64_t bufferOffset_;  // the file offset of the buffer's first byte, given offsets
    std::uint64_t from_;          // above 0 while the segment's first line is still to be found
    const std::uint64_t ownEnd_;
    std::size_t length_ = 0;       // of the buffer's text
    std::size_t searched_ = 0;     // the buffer's start that holds no break: an unfinished line
    std::int64_t lineNumber_ = 1;  // of the line at the buffer's start
    bool end_ = false;             // the source has given the last of the text
    bool firstPiece_ = true;
    // While the first line is sought: the range's bytes before plainTo_ are plain (PartLedger)
    // as long as plain_ holds.
    std::uint64_t plainTo_;
    bool plain_ = true;
    std::size_t kept_ = 3;  // bytes kept at the buffer's start while seeking
};

SegmentOutcome SegmentSearch::run() {
    for (;;) {
        if (!source_.fill(length_, end_)) return kNotText;
        if (!end_ && length_ == 0) continue;
        if (from_ > 0) {
            const Seek seek = seekFirstLine();
            if (seek == Seek::kNoLine) return {true, 0};
            if (seek == Seek::kReadOn) continue;
        }
        const std::optional<std::size_t> whole = wholeLines();
        if (!whole) {  // one unfinished line so far
            firstPiece_ = false;
            if (length_ <= scratch_.streamedLineFrom) {
                searched_ = length_;
                continue;
            }
            const Streamed streamed = streamLine();
            if (streamed == Streamed::kNotText) return kNotText;
            searched_ = 0;
            // The next line may be the next segment's.
            if (streamed == Streamed::kTextEnded || bufferOffset_ >= ownEnd_) {
                return {true, static_cast<std::uint64_t>(lineNumber_ - 1)};
            }
            continue;
        }
        const Lines lines = ownLines(*whole);
        const Utf8Check check = utf8Check(lines);
        if (check == Utf8Check::kNow && !kernels_.isWellFormedUtf8(buffer(), lines.end)) {
            return kNotText;
        }
        bool checkAtCandidate = check == Utf8Check::kAtFirstCandidate;
        const std::optional<std::size_t> counted = searchCandidates(lines.end, checkAtCandidate);
        if (!counted) return kNotText;
        // Without a candidate, a text in one piece is checked at its end: it gives no hit either
        // way, but a file that is not text is counted as such (SearchStats).
        if (checkAtCandidate && !kernels_.isWellFormedUtf8(buffer(), lines.end)) return kNotText;
        if (lines.last && ownEnd_ == kNoEnd) return {true, 0};  // nobody needs the rest counted
        countBreaks(*counted, lines.end);
        if (lines.last) return {true, static_cast<std::uint64_t>(lineNumber_ - 1)};
        dropFront(lines.end);
        searched_ = length_;
        firstPiece_ = false;
    }
}

// Moves the segment's first line to the buffer's start (kFound, or kReadOn while none of it is
// there yet). Until a line starts in the buffer, keeps only the bytes that a break at the next
// piece's start looks back on (kReadOn). kNoLine: none of the segment's lines starts before its
// end.
SegmentSearch::Seek SegmentSearch::seekFirstLine() {
    if (ledger_ != nullptr) notePlain();
    // From the segment's start, or else past the bytes kept from the buffer before.
    const std::size_t at = from_ > bufferOffset_ ? static_cast<std::size_t>(from_ - bufferOffset_)
                                                 : std::min(length_, kept_);
    const std::size_t start =
        lineStartFrom(kernels_, buffer(), length_, std::max<std::size_t>(at, 1), end_);
    if (start == length_ && !end_ && bufferOffset_ + length_ < ownEnd_) {
        // Three bytes for a break, and as many as a pattern cut by the piece's end needs.
        kept_ = std::min(length_, std::max<std::size_t>(3, patternTail_));
        dropFront(length_ - kept_);
        return Seek::kReadOn;
    }
    if (bufferOffset_ + start >= ownEnd_ || (start == length_ && end_)) {
        if (ledger_ != nullptr) ledger_->settle(part_, plain_ && plainTo_ >= ownEnd_);
        return Seek::kNoLine;
    }
    if (ledger_ != nullptr) ledger_->settle(part_, false);
    dropFront(start);
    from_ = 0;
    firstPiece_ = false;
    return length_ == 0 && !end_ ? Seek::kReadOn : Seek::kFound;
}

// Where the buffer's whole lines end: at its end once the text has ended; nothing while it
// holds one unfinished line. A CR at its end may be the first half of CR LF.
std::optional<std::size_t> SegmentSearch::wholeLines() const {
    if (end_) return length_;
    const char* data = buffer();
    const std::size_t limit = length_ - (data[length_ - 1] == '\r' ? 1 : 0);
    const std::size_t back = std::min(searched_ >= 2 ? searched_ - 2 : 0, limit);
    const std::size_t found = kernels_.findLastBreakEnd(data, limit, back);
    if (found <= back) return std::nullopt;
    return found;
}

// The segment's own lines among the whole ones: where the next segment's lines begin, if they
// begin in this buffer, they end, and they are the segment's last.
SegmentSearch::Lines SegmentSearch::ownLines(std::size_t whole) const {
    if (ownEnd_ == kNoEnd || bufferOffset_ + whole < ownEnd_) return {whole, end_};
    const auto at = static_cast<std::size_t>(std::max(ownEnd_, bufferOffset_ + 1) - bufferOffset_);
    return {std::min(whole, lineStartFrom(kernels_, buffer(), whole, at, true)), true};
}

// A text in one piece is checked only once it has a candidate; a longer one piece by piece,
// since its earlier pieces are gone by the time a later one has a candidate.
SegmentSearch::Utf8Check SegmentSearch::utf8Check(const Lines& lines) const {
    if (!source_.needsUtf8Check()) return Utf8Check::kNotNeeded;
    const bool onePiece = firstPiece_ && lines.last && ownEnd_ == kNoEnd;
    return onePiece ? Utf8Check::kAtFirstCandidate : Utf8Check::kNow;
}

// Matches every line of the buffer's first `end` bytes that holds a candidate and adds its hit,
// counting lineNumber_ on to the last such line. Gives the start of the line that lineNumber_
// counts to; nothing when the bytes, checked at the first candidate, are not UTF-8.
// `checkAtCandidate` stays true where no candidate came to check them.
std::optional<std::size_t> SegmentSearch::searchCandidates(std::size_t end,
                                                           bool& checkAtCandidate) {
    // The loop works on locals, which stay in registers: to the compiler, the calls in it could
    // change any member.
    const simd::Kernels& kernels = kernels_;
    CandidateFinder& finder = finder_;
    const SearchQuery& query = query_;
    QueryScratch& queryScratch = scratch_.query;
    HitArena& hits = hits_;
    const char* data = buffer();
    std::int64_t lineNumber = lineNumber_;
    bool check = checkAtCandidate;
    finder.reset();
    std::size_t at = 0;       // the next line start to look from
    std::size_t counted = 0;  // the line start that lineNumber counts to
    while (at < end) {
        const std::size_t candidate = finder.next(data, end, at);
        if (candidate >= end) break;
        const std::size_t start = kernels.findLastBreakEnd(data, candidate, at);
        const LineBounds bounds = lineEndFrom(kernels, data, end, candidate);
        if (check) {
            if (!kernels.isWellFormedUtf8(data, end)) return std::nullopt;
            check = false;
        }
        lineNumber +=
            static_cast<std::int64_t>(kernels.countBreaks(data + counted, start - counted));
        counted = start;
        const std::string_view line(data + start, std::max(bounds.end, start) - start);
        if (query.matchesLine(line, queryScratch)) hits.add(lineNumber, line);
        at = bounds.next;
    }
    lineNumber_ = lineNumber;
    checkAtCandidate = check;
    return counted;
}

// The buffer holds one unfinished line longer than the streaming threshold, from its start at
// buffer[0]. Reads on to the line's end without holding it: checks it as UTF-8 as it comes (up to
// whole code points), matches it in windows (line_windows.h) and keeps only the bytes they still
// need. A line that matches is read again from the file for its hit. Leaves the buffer at the
// next line's start, with lineNumber_ its number.
SegmentSearch::Streamed SegmentSearch::streamLine() {
    const std::uint64_t lineAt = source_.fileOffsetOf(buffer(), length_);
    LineWindows windows(query_, scratch_.query);
    std::uint64_t base = 0;     // the line offset of buffer[0]
    std::size_t checked = 0;    // the buffer's start checked as UTF-8
    std::size_t breakFrom = 0;  // the buffer's start known to hold no break
    for (;;) {
        const char* data = buffer();
        // A CR as the last byte so far may be the first half of CR LF.
        const std::size_t limit =
            length_ - (!end_ && length_ > 0 && data[length_ - 1] == '\r' ? 1 : 0);
        const std::size_t breakAt = kernels_.findBreak(data, limit, breakFrom);
        const bool ended = breakAt < limit || end_;
        const LineBounds bounds = breakAt < limit ? lineEndFrom(kernels_, data, length_, breakAt)
                                                  : LineBounds{limit, limit};
        const std::size_t avail = ended ? bounds.end : wholeCodePointsEnd(data, checked, limit);
        if (source_.needsUtf8Check() &&
            !kernels_.isWellFormedUtf8(data + checked, avail - checked)) {
            return Streamed::kNotText;
        }
        checked = avail;
        windows.advance(data, base, avail, ended);
        if (ended) {
            if (windows.matched()) {
                // Read straight into the hit's place, so that the line is held once; a failed
                // read takes the room back.
                const HitArena::Mark before = hits_.mark();
                const std::span<char> line =
                    hits_.addRoom(lineNumber_, static_cast<std::size_t>(base + avail));
                if (!source_.readAgain(lineAt, line) ||
                    !kernels_.isWellFormedUtf8(line.data(), line.size())) {
                    hits_.rollBack(before);
                    return Streamed::kNotText;
                }
            }
            if (breakAt >= limit) {
                dropFront(length_);
                return Streamed::kTextEnded;
            }
            dropFront(bounds.next);
            ++lineNumber_;
            return Streamed::kNextLine;
        }
        std::uint64_t resume = 0;
        std::uint64_t scanFrom = 0;
        if (passOver(windows, resume, scanFrom)) {
            // Parts search UTF-8, where line offsets follow file offsets.
            const std::uint64_t skipped = resume - (bufferOffset_ + length_);
            dropFront(length_);
            bufferOffset_ += skipped;
            base = resume - lineAt;
            windows.passOver(scanFrom - lineAt);
            source_.skipTo(resume);
            checked = 0;
            breakFrom = 0;
        } else {
            const auto keep =
                static_cast<std::size_t>(std::min<std::uint64_t>(windows.keepFrom() - base, avail));
            dropFront(keep);
            base += keep;
            checked -= keep;
            breakFrom = limit - keep;
        }
        if (!source_.fill(length_, end_)) return Streamed::kNotText;
    }
}

// Takes the buffer's bytes of the range not yet looked at into plain_ (PartLedger). A pattern
// that a piece's end cut is looked for again from the bytes kept before the next piece.
void SegmentSearch::notePlain() {
    if (!plain_) return;
    const std::uint64_t to = std::min(bufferOffset_ + length_, ownEnd_);
    if (to <= plainTo_) return;
    const std::uint64_t scanFrom =
        std::max(from_, plainTo_ - std::min<std::uint64_t>(plainTo_, patternTail_));
    if (scanFrom < bufferOffset_ || plainTo_ < bufferOffset_) {  // not kept: take it as not plain
        plain_ = false;
        ledger_->settle(part_, false);
        return;
    }
    const char* data = buffer();
    const auto first = static_cast<std::size_t>(plainTo_ - bufferOffset_);
    const auto n = static_cast<std::size_t>(to - bufferOffset_);
    const auto scanAt = static_cast<std::size_t>(scanFrom - bufferOffset_);
    finder_.reset();
    plain_ = kernels_.findNonAscii(data + first, n - first) == n - first &&
             kernels_.findBreak(data, n, first) == n &&
             finder_.next(data + scanAt, n - scanAt, 0) == n - scanAt;
    plainTo_ = to;
    if (!plain_) ledger_->settle(part_, false);
}

// Whether a streamed line may pass over the rest of a later part's range unread: the buffer's
// bytes, all taken, end inside a plain range (PartLedger) far enough in for a pattern begun
// before the range to lie whole in them, and no window waits for more. Gives the file offset to
// read on from, a few KiB before the range's end, and the one from which candidates are looked
// for again: the range holds none, but one may start in it and end past it.
bool SegmentSearch::passOver(const LineWindows& windows, std::uint64_t& resume,
                             std::uint64_t& scanFrom) const {
    if (ledger_ == nullptr || length_ == 0 || !windows.idle()) return false;
    const std::uint64_t at = bufferOffset_ + length_;
    if (at - 1 < ownEnd_) return false;  // only a later part's range
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    if (!ledger_->plainRange(at - 1, begin, end)) return false;
    const std::uint64_t context =
        std::max<std::uint64_t>(kPassOverContext, query_.folded().size() + patternTail_ + 1);
    if (at <= begin + patternTail_ || end - begin <= context || end - context <= at) return false;
    resume = end - context;
    scanFrom = end - patternTail_ - 1;
    return true;
}

// Counts lineNumber_ on over the breaks between two line starts in the buffer.
void SegmentSearch::countBreaks(std::size_t from, std::size_t to) {
    lineNumber_ += static_cast<std::int64_t>(kernels_.countBreaks(buffer() + from, to - from));
}

void SegmentSearch::dropFront(std::size_t n) {
    std::memmove(scratch_.buffer.data(), scratch_.buffer.data() + n, length_ - n);
    bufferOffset_ += n;
    length_ -= n;
}

// A large UTF-8 file, part by part on several threads.
FileOutcome searchInParts(int fd, std::uint64_t size, std::uint64_t textStart,
                          const SearchQuery& query, HitArena& hits, const PartRunner& runner) {
    struct Part {
        HitArena hits;
        SegmentOutcome outcome{true, 0};
        std::uint64_t bytesRead = 0;
        bool readFailed = false;
    };
    const std::size_t count =
        static_cast<std::size_t>((size - textStart + kPartBytes - 1) / kPartBytes);
    std::vector<Part> parts(count);
    PartLedger ledger(textStart, kPartBytes, count);
    std::atomic<bool> notText{false};
    runner(count, [&](std::size_t i, FileScratch& scratch) {
        if (notText.load(std::memory_order_relaxed)) return;  // no need to go on
        ledger.start(i);
        // However the part ends, no owner waits on it after that.
        struct Settled {
            PartLedger& ledger;
            std::size_t part;
            ~Settled() { ledger.settle(part, false); }
        } settled{ledger, i};
        const std::uint64_t begin = textStart + i * kPartBytes;
        const std::uint64_t ownEnd = i + 1 < count ? begin + kPartBytes : kNoEnd;
        // A later part reads from three bytes before its start: enough to tell whether a break
        // ends there.
        const std::uint64_t readFrom = i == 0 ? begin : begin - 3;
        TextSource source(fd, size, scratch, readFrom, Encoding::kUtf8);
        Part& part = parts[i];
        part.outcome = SegmentSearch(source, readFrom, i == 0 ? 0 : begin, ownEnd, query, scratch,
                                     part.hits, &ledger, i)
                           .run();
        part.bytesRead = source.bytesRead();
        part.readFailed = source.readFailed();
        releaseGrowth(scratch);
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
        outcome.readFailed = outcome.readFailed || part.readFailed;
        if (!outcome.text) continue;
        // The parts' texts move over as they are; only the numbers change.
        for (const LineHit& line : part.hits.lines)
            hits.lines.push_back({before + line.number, line.text});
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
        if (got < 0) return {false, 0, true};
        const ByteOrderMark mark =
            detectByteOrderMark(std::string_view(head, static_cast<std::size_t>(got)));
        if (mark.encoding == Encoding::kUtf8) {
            return searchInParts(fd, size, mark.length, query, hits, *parts);
        }
    }
    const HitArena::Mark before = hits.mark();
    TextSource source(fd, size, scratch, 0, std::nullopt);
    const SegmentOutcome outcome = SegmentSearch(source, 0, 0, kNoEnd, query, scratch, hits).run();
    releaseGrowth(scratch);
    if (!outcome.text) hits.rollBack(before);
    return {outcome.text, source.bytesRead(), !outcome.text && source.readFailed()};
}

}  // namespace velmor
