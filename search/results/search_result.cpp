#include "search/results/search_result.h"

#include <utility>

#include "search/results/result_data.h"

namespace velmor {
namespace {

// A bijection of 64-bit words (the finaliser of splitmix64), so that distinct indexes give
// distinct ids.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

SearchResult::SearchResult(std::string fileName, std::string filePath,
                           std::optional<std::int64_t> lineNumber, std::optional<std::string> line,
                           bool matchedInFileName)
    : data_(std::make_shared<ResultData>(fileName.size() + filePath.size() + 64, 1)), index_(0) {
    std::const_pointer_cast<ResultData>(data_)->addRecord(
        fileName, filePath, lineNumber,
        line ? std::optional<std::string_view>(*line) : std::nullopt, matchedInFileName);
}

Uuid SearchResult::id() const {
    return Uuid::version4(mix(index_ ^ data_->seed), mix(data_->seed + index_));
}

std::string_view SearchResult::fileName() const {
    return data_->fileOf(index_).name;
}

std::string_view SearchResult::filePath() const {
    return data_->fileOf(index_).path;
}

std::optional<std::int64_t> SearchResult::lineNumber() const {
    const std::uint32_t number = data_->hit(index_).lineNumber;
    if (number == ResultData::kNoLineNumber) return std::nullopt;
    if (number == ResultData::kOtherLineNumber) return data_->otherNumbers.at(index_);
    return number;
}

std::optional<std::string_view> SearchResult::line() const {
    const ResultData::Hit& hit = data_->hit(index_);
    if (hit.text == nullptr) return std::nullopt;
    if (hit.length != ResultData::kLongLine) return std::string_view(hit.text, hit.length);
    return std::string_view(hit.text, data_->longLengths.at(index_));
}

bool SearchResult::matchedInFileName() const {
    const ResultData::File& file = data_->fileOf(index_);
    return file.nameMatched && file.firstHit == index_;
}

}  // namespace velmor
