#include "search/fast/query.h"

#include <algorithm>
#include <array>

#include "search/text/decode.h"
#include "search/text/fold_sources.h"
#include "search/text/match.h"

namespace velmor {
namespace {

bool holdsLineBreak(std::string_view text) {
    using namespace std::string_view_literals;
    for (const char b : text) {
        if (b >= 0x0A && b <= 0x0D) return true;
    }
    return text.find("\xC2\x85"sv) != std::string_view::npos ||
           text.find("\xE2\x80\xA8"sv) != std::string_view::npos ||
           text.find("\xE2\x80\xA9"sv) != std::string_view::npos;
}

// How common a byte is in source code and prose, roughly: the scan anchors on the rarest bytes.
int commonness(unsigned char b) {
    static constexpr std::string_view kByFrequency = " etaoinsrhldcumfpgwybvkxjqz";
    const std::size_t rank = kByFrequency.find(static_cast<char>(b));
    if (rank != std::string_view::npos) return 200 - static_cast<int>(rank);
    if (b >= '0' && b <= '9') return 150;
    if (std::string_view("_.,;()=/-\"'*").find(static_cast<char>(b)) != std::string_view::npos) {
        return 160;
    }
    return 100;
}

}  // namespace

SearchQuery::SearchQuery(std::string_view searchString)
    : folded_(foldCase(displayText(searchString))), kernels_(simd::kernels()) {
    if (folded_.empty()) return;
    ascii_ = std::all_of(folded_.begin(), folded_.end(),
                         [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    canMatchLines_ = !holdsLineBreak(folded_);

    // The longest run of ASCII characters; in an ASCII query, all of it.
    std::string_view run;
    for (std::size_t i = 0; i < folded_.size();) {
        std::size_t end = i;
        while (end < folded_.size() && static_cast<unsigned char>(folded_[end]) < 0x80) ++end;
        if (end - i > run.size()) run = std::string_view(folded_).substr(i, end - i);
        i = end + 1;
    }
    if (!run.empty()) {
        planLiteral(run);
        std::vector<std::string> sources;
        for (const char c : run) {
            for (const std::string& source : asciiSources(c)) {
                if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
                    sources.push_back(source);
                }
            }
        }
        planSources(std::move(sources));
        return;
    }
    // No ASCII at all: the starter with the fewest raw spellings.
    std::vector<std::string> best;
    for (const char32_t starter : decomposedStarters(folded_)) {
        if (starter < 0x80) continue;  // an ASCII starter's spellings are too many to help
        std::vector<std::string> sources = starterSources(starter);
        if (best.empty() || sources.size() < best.size()) best = std::move(sources);
    }
    if (best.empty()) {
        plan_.anyNonAscii = true;
        return;
    }
    planSources(std::move(best));
}

void SearchQuery::planLiteral(std::string_view run) {
    literalLower_ = std::string(run);
    literalMask_.assign(run.size(), '\0');
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i] >= 'a' && run[i] <= 'z') literalMask_[i] = 0x20;
    }
    std::size_t rarest = 0;
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (commonness(run[i]) < commonness(run[rarest])) rarest = i;
    }
    std::size_t second = rarest;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i != rarest && (second == rarest || commonness(run[i]) < commonness(run[second]))) {
            second = i;
        }
    }
    plan_.hasLiteral = true;
    plan_.literal = {reinterpret_cast<const unsigned char*>(literalLower_.data()),
                     reinterpret_cast<const unsigned char*>(literalMask_.data()), run.size(),
                     std::min(rarest, second), std::max(rarest, second)};
}

void SearchQuery::planSources(std::vector<std::string> sources) {
    plan_.sources = std::move(sources);
    simd::ByteSet& firsts = plan_.sourceFirstBytes;
    firsts.count = 0;
    for (const std::string& source : plan_.sources) {
        const auto first = static_cast<unsigned char>(source.front());
        if (std::find(firsts.bytes, firsts.bytes + firsts.count, first) !=
            firsts.bytes + firsts.count) {
            continue;
        }
        if (firsts.count == simd::ByteSet::kMaxBytes) {
            // Too many to scan for one by one; every source is beyond ASCII.
            plan_.anyNonAscii = true;
            plan_.sources.clear();
            firsts.count = 0;
            return;
        }
        firsts.bytes[firsts.count++] = first;
    }
}

bool SearchQuery::containsCaseless(std::string_view ascii) const {
    return kernels_.findCaseless(ascii.data(), ascii.size(), plan_.literal) < ascii.size();
}

bool SearchQuery::matchesName(std::string_view rawName, QueryScratch& scratch) const {
    if (folded_.empty()) return false;
    if (kernels_.findNonAscii(rawName.data(), rawName.size()) == rawName.size()) {
        return ascii_ && containsCaseless(rawName);
    }
    scratch.name = displayText(rawName);
    return foldedContains(scratch.name, folded_, scratch.folded);
}

bool SearchQuery::matchesLine(std::string_view line, QueryScratch& scratch) const {
    if (folded_.empty() || !canMatchLines_) return false;
    if (kernels_.findNonAscii(line.data(), line.size()) == line.size()) {
        return ascii_ && containsCaseless(line);
    }
    return foldedContains(line, folded_, scratch.folded);
}

}  // namespace velmor
