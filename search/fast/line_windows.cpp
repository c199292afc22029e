#include "search/fast/line_windows.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <unicode/utf8.h>

#include "search/text/match.h"

namespace velmor {
namespace {

// Folding is put off until a run has grown this far, so that a run of many small windows is
// folded in few calls.
constexpr std::uint64_t kFoldStretch = std::uint64_t{1} << 16;

// The text is well-formed UTF-8 (checked as it arrived), so a lead byte says its length.
std::size_t sequenceLength(unsigned char lead) {
    return 1 + U8_COUNT_TRAIL_BYTES_UNSAFE(lead);
}

}  // namespace

std::size_t longestPattern(const CandidatePlan& plan) {
    std::size_t longest = 1;
    if (plan.hasLiteral) longest = std::max(longest, plan.literal.length);
    for (const std::string& source : plan.sources) longest = std::max(longest, source.size());
    return longest;
}

LineWindows::LineWindows(const SearchQuery& query, QueryScratch& scratch)
    : query_(query),
      scratch_(scratch),
      finder_(query.plan()),
      needle_(query.folded().size()),
      patternTail_(longestPattern(query.plan()) - 1),
      inert_(query.empty() || !query.canMatchLines()) {}

bool LineWindows::boundaryAt(const View& view, std::uint64_t offset) const {
    const auto* p = reinterpret_cast<const unsigned char*>(view.data + (offset - view.base));
    if (U8_IS_SINGLE(p[0])) return true;
    std::size_t i = 0;
    UChar32 c;
    U8_NEXT_UNSAFE(p, i, c);
    return foldsApartBefore(static_cast<char32_t>(c));
}

std::uint64_t LineWindows::previousCodePoint(const View& view, std::uint64_t offset) const {
    std::uint64_t p = offset - 1;
    while (p > view.base && U8_IS_TRAIL(view.at(p))) --p;
    return p;
}

// The start of the segment that holds `offset`. Never earlier than the view's first byte, which
// keepFrom() keeps no later than any segment start a window needs.
std::uint64_t LineWindows::boundaryAtOrBefore(const View& view, std::uint64_t offset) const {
    while (offset > view.base && U8_IS_TRAIL(view.at(offset))) --offset;
    while (offset > 0 && offset > view.base && !boundaryAt(view, offset)) {
        offset = previousCodePoint(view, offset);
    }
    return offset;
}

void LineWindows::takeCandidate(const View& view, std::uint64_t candidate) {
    if (open_ && candidate < reach_) {
        // The candidate's segment is one the run already reaches: the run goes on by as many
        // segments as that segment lies past the last candidate's.
        while (!boundaries_.empty() && boundaries_.front() <= candidate) {
            boundaries_.pop_front();
            ++owed_;
        }
        return;
    }
    const std::uint64_t segment = boundaryAtOrBefore(view, candidate);
    std::uint64_t start = segment;
    const auto joinsRun = [&] { return open_ && start <= reach_; };
    for (std::size_t i = 1; i < needle_ && start > view.base && !joinsRun(); ++i) {
        start = boundaryAtOrBefore(view, previousCodePoint(view, start));
    }
    if (!joinsRun()) {
        if (open_ && reach_ > foldedTo_) foldRun(view);
        if (matched_) return;
        open_ = true;
        foldedTo_ = start;
        carry_.clear();
    }
    reach_ = scanned_ = segment;
    owed_ = needle_;
    boundaries_.clear();
}

// Finds the segment ends the run still owes, as far as the view goes.
void LineWindows::extend(const View& view) {
    while (owed_ > 0) {
        if (reach_ >= view.end) {
            if (view.ended) owed_ = 0;
            break;
        }
        std::uint64_t p = scanned_ > reach_ ? scanned_ : reach_ + sequenceLength(view.at(reach_));
        while (p < view.end && !boundaryAt(view, p)) p += sequenceLength(view.at(p));
        if (p >= view.end && !view.ended) {
            scanned_ = p;
            break;
        }
        reach_ = scanned_ = p;
        boundaries_.push_back(p);
        --owed_;
        if (reach_ - foldedTo_ >= kFoldStretch) foldRun(view);
        if (matched_) return;
    }
}

void LineWindows::foldRun(const View& view) {
    foldCase(std::string_view(view.data + (foldedTo_ - view.base),
                              static_cast<std::size_t>(reach_ - foldedTo_)),
             scratch_.folded);
    run_.assign(carry_);
    run_ += scratch_.folded;
    const std::string& needle = query_.folded();
    if (memmem(run_.data(), run_.size(), needle.data(), needle.size()) != nullptr) matched_ = true;
    const std::size_t carried = std::min(needle_ - 1, run_.size());
    carry_.assign(run_, run_.size() - carried, carried);
    foldedTo_ = reach_;
}

// The earliest byte that a later window may need: the run's unfolded rest, and the segments
// that the window of a candidate at scanFrom_ would reach back to.
std::uint64_t LineWindows::neededFrom(const View& view) const {
    std::uint64_t start = std::min(scanFrom_, view.end);
    if (start == view.end && start > view.base) start = previousCodePoint(view, start);
    start = boundaryAtOrBefore(view, start);
    for (std::size_t i = 1; i < needle_ && start > view.base && !(open_ && start <= reach_); ++i) {
        start = boundaryAtOrBefore(view, previousCodePoint(view, start));
    }
    // A run folded to its end that no later candidate's window reaches back to needs none of its
    // bytes: holding them would hold the rest of the line.
    if (!open_ || (start > reach_ && foldedTo_ == reach_)) return start;
    return std::min(start, foldedTo_);
}

void LineWindows::passOver(std::uint64_t offset) {
    // Idle, the run is folded and searched to its end, and no later candidate's window can
    // reach back to it: the next candidate opens a run of its own.
    open_ = false;
    carry_.clear();
    boundaries_.clear();
    scanFrom_ = std::max(scanFrom_, offset);
}

void LineWindows::advance(const char* data, std::uint64_t base, std::size_t avail, bool ended) {
    const View view{data, base, base + avail, ended};
    if (matched_ || inert_) {
        keepFrom_ = view.end;
        return;
    }
    extend(view);
    finder_.reset();
    while (!matched_ && owed_ == 0) {
        const std::size_t at =
            finder_.next(data, avail, static_cast<std::size_t>(scanFrom_ - base));
        if (at >= avail) {
            // A pattern cut by the view's end is found again from here next time.
            const std::uint64_t settled =
                ended ? view.end : view.end - std::min(patternTail_, avail);
            scanFrom_ = std::max(scanFrom_, settled);
            break;
        }
        takeCandidate(view, base + at);
        scanFrom_ = base + at + 1;
        if (!matched_) extend(view);
    }
    if (!matched_ && open_ && reach_ > foldedTo_) foldRun(view);
    keepFrom_ = matched_ ? view.end : neededFrom(view);
}

}  // namespace velmor
