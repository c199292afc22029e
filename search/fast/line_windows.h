// LineWindows: whether one line matches a query, for a line too long to hold whole; the line is
// looked at only in windows around its candidates (candidates.h), as it streams past.
//
// advance(data, base, avail, ended) is given the line's bytes from line offset `base` on (data[0]
// is the byte at `base`): the first `avail` of them are whole code points of well-formed UTF-8;
// `ended` says that the line ends there. Each call looks at what earlier calls could not settle;
// keepFrom() then gives the first line offset that a later call still needs, so that the caller
// may drop the bytes before it. Once matched(), the rest of the line is not looked at.
//
// Why windows give the answer of matching the whole line (SearchQuery::matchesLine): folding
// (text/match.h) lower-cases code point by code point and then puts the text in NFC, and
// NFC(X + Y) = NFC(X) + NFC(Y) when Y starts with a code point that has a normalisation boundary
// before it (ICU's hasBoundaryBefore). So a line cut before every code point whose lower-case
// mapping starts with such a code point falls into segments, and the folded line is the folds of
// its segments one after another. Each segment folds to at least one byte, so a match of the
// folded query (N bytes) lies in the folds of at most N consecutive segments; and it covers a
// candidate's raw bytes, whose segment is one of them. The N - 1 segments before a candidate's
// segment, it and the N - 1 after it therefore hold every match that covers the candidate.
// Windows that overlap or touch are folded as one run, each stretch from the last segment end
// folded on, with the last N - 1 folded bytes kept as carry for a match across the cut: a line
// dense with candidates is folded about once.
//
// A caller that knows a stretch of the line to be plain (ASCII, no candidate inside it) may pass
// over it unread while idle() (no window waits for more bytes): passOver(offset) says that no
// candidate starts before `offset`, and the next advance() then starts at a byte of that stretch
// at least N bytes before `offset`, so that a later candidate's window finds the segments it
// reaches back to (one byte each there).
//
// Memory: the bytes from keepFrom() on, a few segments before the next candidate (or the run
// being folded) in any ordinary text. A stretch without a boundary (a run of combining marks
// megabytes long) is held whole while a window needs it: memory in proportion to the run, never
// a wrong answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "search/fast/candidates.h"
#include "search/fast/query.h"

namespace velmor {

// The most bytes that one of the plan's patterns spans.
std::size_t longestPattern(const CandidatePlan& plan);

class LineWindows {
  public:
    LineWindows(const SearchQuery& query, QueryScratch& scratch);

    void advance(const char* data, std::uint64_t base, std::size_t avail, bool ended);
    bool matched() const { return matched_; }
    std::uint64_t keepFrom() const { return keepFrom_; }
    bool idle() const { return matched_ || inert_ || owed_ == 0; }
    void passOver(std::uint64_t offset);

  private:
    // The bytes of the current call, in line offsets.
    struct View {
        const char* data;
        std::uint64_t base;
        std::uint64_t end;  // of the whole code points
        bool ended;
        unsigned char at(std::uint64_t offset) const {
            return static_cast<unsigned char>(data[offset - base]);
        }
    };

    bool boundaryAt(const View& view, std::uint64_t offset) const;
    std::uint64_t previousCodePoint(const View& view, std::uint64_t offset) const;
    std::uint64_t boundaryAtOrBefore(const View& view, std::uint64_t offset) const;
    void takeCandidate(const View& view, std::uint64_t candidate);
    void extend(const View& view);
    void foldRun(const View& view);
    std::uint64_t neededFrom(const View& view) const;

    const SearchQuery& query_;
    QueryScratch& scratch_;
    CandidateFinder finder_;
    const std::size_t needle_;       // N: the folded query's bytes
    const std::size_t patternTail_;  // a candidate's pattern is at most this many bytes longer
    bool inert_;                     // no line can match
    bool matched_ = false;

    std::uint64_t scanFrom_ = 0;  // the candidates before it are taken
    // The run of windows being folded: [runStart, reach_) holds whole segments, of which the
    // part before foldedTo_ is folded and searched; owed_ more segments are still to come after
    // reach_; boundaries_ holds the segment ends found after the last candidate's segment start.
    bool open_ = false;
    std::uint64_t foldedTo_ = 0;
    std::uint64_t reach_ = 0;
    std::uint64_t scanned_ = 0;  // past reach_, the code points seen to hold no boundary
    std::size_t owed_ = 0;
    std::deque<std::uint64_t> boundaries_;
    std::string carry_;
    std::string run_;
    std::uint64_t keepFrom_ = 0;
};

}  // namespace velmor
