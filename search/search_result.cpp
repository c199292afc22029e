#include "search/search_result.h"

#include <cstring>
#include <utility>

#include "search/result_store.h"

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

void ResultData::addHit(std::uint32_t file, bool nameMatched,
                        std::optional<std::int64_t> lineNumber,
                        std::optional<std::string_view> line) {
    if (hitCount % hitsPerChunk == 0) {
        hitChunks.push_back(std::make_unique_for_overwrite<Hit[]>(hitsPerChunk));
    }
    Hit& hit = hitChunks.back()[hitCount % hitsPerChunk];
    const std::string_view text = line ? keep(*line) : std::string_view();
    hit.text = line ? text.data() : nullptr;
    hit.length = text.size() >= kLongLine ? kLongLine : static_cast<std::uint32_t>(text.size());
    if (hit.length == kLongLine) longLengths[hitCount] = text.size();
    hit.file = file | (nameMatched ? kNameMatched : 0);
    hit.lineNumber = lineNumber.value_or(kNoLineNumber);
    ++hitCount;
}

ResultStore::ResultStore() : data_(std::make_shared<ResultData>()) {}

void ResultStore::append(const FileHits& file) {
    ResultData& data = *data_;
    const auto index = static_cast<std::uint32_t>(data.files.size());
    data.files.push_back({data.keep(file.name), data.keep(file.path)});
    if (file.nameMatched) data.addHit(index, true, std::nullopt, std::nullopt);
    for (const LineHit& line : file.lines) data.addHit(index, false, line.number, line.text);
}

void ResultData::addRecord(std::string_view fileName, std::string_view filePath,
                           std::optional<std::int64_t> lineNumber,
                           std::optional<std::string_view> line, bool matchedInFileName) {
    const auto index = static_cast<std::uint32_t>(files.size());
    files.push_back({keep(fileName), keep(filePath)});
    addHit(index, matchedInFileName, lineNumber, line);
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
    return data_->files[data_->hit(index_).file & ~ResultData::kNameMatched].name;
}

std::string_view SearchResult::filePath() const {
    return data_->files[data_->hit(index_).file & ~ResultData::kNameMatched].path;
}

std::optional<std::int64_t> SearchResult::lineNumber() const {
    const std::int64_t number = data_->hit(index_).lineNumber;
    if (number == ResultData::kNoLineNumber) return std::nullopt;
    return number;
}

std::optional<std::string_view> SearchResult::line() const {
    const ResultData::Hit& hit = data_->hit(index_);
    if (hit.text == nullptr) return std::nullopt;
    if (hit.length != ResultData::kLongLine) return std::string_view(hit.text, hit.length);
    return std::string_view(hit.text, data_->longLengths.at(index_));
}

bool SearchResult::matchedInFileName() const {
    return (data_->hit(index_).file & ResultData::kNameMatched) != 0;
}

}  // namespace velmor
