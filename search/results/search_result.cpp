#include "search/results/search_result.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "search/results/result_store.h"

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

ResultData::ResultData(std::size_t textBlockBytes, std::size_t hitsPerChunk)
    : seed(Uuid::randomWord()), hitsPerChunk(hitsPerChunk), texts(textBlockBytes) {}

void ResultData::addFile(std::string_view name, std::string_view path, bool nameMatched) {
    files.push_back({keep(name), keep(path), hitCount, nameMatched});
}

void ResultData::addHit(std::optional<std::int64_t> lineNumber,
                        std::optional<std::string_view> keptLine) {
    if (hitCount % hitsPerChunk == 0) {
        hitChunks.push_back(std::make_unique_for_overwrite<Hit[]>(hitsPerChunk));
    }
    Hit& hit = hitChunks.back()[hitCount % hitsPerChunk];
    const std::size_t length = keptLine ? keptLine->size() : 0;
    hit.text = keptLine ? keptLine->data() : nullptr;
    hit.length = length >= kLongLine ? kLongLine : static_cast<std::uint32_t>(length);
    if (hit.length == kLongLine) longLengths[hitCount] = length;
    if (!lineNumber) {
        hit.lineNumber = kNoLineNumber;
    } else if (*lineNumber >= 0 && *lineNumber <= kLargestShortNumber) {
        hit.lineNumber = static_cast<std::uint32_t>(*lineNumber);
    } else {
        hit.lineNumber = kOtherLineNumber;
        otherNumbers[hitCount] = *lineNumber;
    }
    ++hitCount;
}

const ResultData::File& ResultData::fileOf(std::size_t index) const {
    const auto after = std::upper_bound(files.begin(), files.end(), index,
                                        [](std::size_t i, const File& file) { return i < file.firstHit; });
    return *(after - 1);
}

void ResultData::addRecord(std::string_view fileName, std::string_view filePath,
                           std::optional<std::int64_t> lineNumber,
                           std::optional<std::string_view> line, bool matchedInFileName) {
    addFile(fileName, filePath, matchedInFileName);
    addHit(lineNumber, line ? std::optional<std::string_view>(keep(*line)) : std::nullopt);
}

ResultStore::ResultStore() : data_(std::make_shared<ResultData>()) {}

void ResultStore::append(const FileHits& file) {
    if (!file.nameMatched && file.lines.empty()) return;
    ResultData& data = *data_;
    data.addFile(file.name, file.path, file.nameMatched);
    if (file.nameMatched) data.addHit(std::nullopt, std::nullopt);
    if (file.texts == nullptr) {
        for (const LineHit& line : file.lines) data.addHit(line.number, data.keep(line.text));
        return;
    }
    if (file.texts->bytes() > 0) adopted_ = data.texts.adopt(*file.texts);
    for (const LineHit& line : file.lines) {
        data.addHit(line.number, std::string_view(adopted_.locate(line.text.data()), line.text.size()));
    }
}

void ResultStore::append(const SearchResult& record) {
    data_->addRecord(record.fileName(), record.filePath(), record.lineNumber(), record.line(),
                     record.matchedInFileName());
}

SearchResult::SearchResult(std::string fileName, std::string filePath,
                           std::optional<std::int64_t> lineNumber, std::optional<std::string> line,
                           bool matchedInFileName)
    : data_(std::make_shared<ResultData>(fileName.size() + filePath.size() + 64, 1)), index_(0) {
    std::const_pointer_cast<ResultData>(data_)->addRecord(
        fileName, filePath, lineNumber, line ? std::optional<std::string_view>(*line) : std::nullopt,
        matchedInFileName);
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
