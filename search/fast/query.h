// SearchQuery: a search string made ready for the fast engine, once per search; immutable, so
// all threads share one. Per-thread working space lives in QueryScratch.
//
// The folded query is the one of text/match.h (lower-case, then NFC, of the search string made
// well-formed). Names and lines match exactly when Matcher says so; ASCII names and lines take
// a short way that gives the same answer.
//
// The candidate plan says what every line that matches must hold in its raw bytes, so that the
// scan can pass over all other bytes without decoding them (candidates.h):
//   - a literal: a run of ASCII characters of the folded query, found ignoring ASCII case, and
//     `sources`, the raw code points that fold to one of the run's characters (asciiSources);
//     a matching line holds the literal or one of these;
//   - for a folded query without ASCII characters: `sources`, the raw spellings of one of its
//     decomposed starters (starterSources), one of which every matching line holds;
//   - where neither helps: any byte of 0x80 or above (such a query is not ASCII, so neither
//     is a line that matches it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "search/fast/simd/kernels.h"

namespace velmor {

struct QueryScratch {
    std::string folded;
    std::string name;
};

struct CandidatePlan {
    bool hasLiteral = false;
    simd::CaselessNeedle literal{};    // points into the owning SearchQuery
    std::vector<std::string> sources;  // raw UTF-8 sequences, each at least one byte
    simd::ByteSet sourceFirstBytes{};  // the distinct first bytes of `sources`
    bool anyNonAscii = false;          // candidates are all bytes >= 0x80
};

class SearchQuery {
  public:
    explicit SearchQuery(std::string_view searchString);
    SearchQuery(const SearchQuery&) = delete;
    SearchQuery& operator=(const SearchQuery&) = delete;

    const std::string& folded() const { return folded_; }
    bool empty() const { return folded_.empty(); }
    // False when the folded query holds a line break: no line can hold it.
    bool canMatchLines() const { return canMatchLines_; }
    const CandidatePlan& plan() const { return plan_; }

    // A name as the folder lists it: any bytes, shown with U+FFFD for ill-formed ones.
    bool matchesName(std::string_view rawName, QueryScratch& scratch) const;
    // A line of well-formed UTF-8, without its break.
    bool matchesLine(std::string_view line, QueryScratch& scratch) const;

  private:
    bool containsCaseless(std::string_view ascii) const;
    void planLiteral(std::string_view run);
    void planSources(std::vector<std::string> sources);

    std::string folded_;
    bool ascii_ = true;
    bool canMatchLines_ = true;
    std::string literalLower_;
    std::string literalMask_;
    CandidatePlan plan_;
    const simd::Kernels& kernels_;
};

}  // namespace velmor
