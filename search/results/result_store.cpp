#include "search/results/result_store.h"

#include <algorithm>

#include "search/results/result_data.h"

namespace velmor {

ResultData::ResultData(std::size_t textBlockBytes, std::size_t hitsPerBlock)
    : seed(Uuid::randomWord()), hitsPerBlock(hitsPerBlock), texts(textBlockBytes) {}

void ResultData::addFile(std::string_view name, std::string_view path, bool nameMatched) {
    files.push_back({keep(name), keep(path), hitCount, nameMatched});
}

void ResultData::addHit(std::optional<std::int64_t> lineNumber,
                        std::optional<std::string_view> keptLine) {
    if (hitCount % hitsPerBlock == 0) {
        hitBlocks.push_back(std::make_unique_for_overwrite<Hit[]>(hitsPerBlock));
    }
    Hit& hit = hitBlocks.back()[hitCount % hitsPerBlock];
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

void ResultData::shrink(const Size& size) {
    files.resize(size.files);
    hitCount = size.hits;
    hitBlocks.resize((hitCount + hitsPerBlock - 1) / hitsPerBlock);
    std::erase_if(longLengths, [&](const auto& entry) { return entry.first >= hitCount; });
    std::erase_if(otherNumbers, [&](const auto& entry) { return entry.first >= hitCount; });
}

const ResultData::File& ResultData::fileOf(std::size_t index) const {
    const auto after =
        std::upper_bound(files.begin(), files.end(), index,
                         [](std::size_t i, const File& file) { return i < file.firstHit; });
    return *(after - 1);
}

void ResultData::addRecord(std::string_view fileName, std::string_view filePath,
                           std::optional<std::int64_t> lineNumber,
                           std::optional<std::string_view> line, bool matchedInFileName) {
    addFile(fileName, filePath, matchedInFileName);
    addHit(lineNumber, line ? std::optional<std::string_view>(keep(*line)) : std::nullopt);
}

ResultData& ResultStore::data() {
    if (!data_) data_ = std::make_shared<ResultData>();
    return *data_;
}

void ResultStore::append(const FileHits& file) {
    if (!file.nameMatched && file.lines.empty()) return;
    ResultData& data = this->data();
    // The texts first: a take that fails leaves the arena offered as it was.
    if (file.texts) file.texts.take(data.texts, adopted_);
    const ResultData::Size before = data.size();
    try {
        data.addFile(file.name, file.path, file.nameMatched);
        if (file.nameMatched) data.addHit(std::nullopt, std::nullopt);
        for (const LineHit& line : file.lines) {
            data.addHit(line.number,
                        file.texts
                            ? std::string_view(adopted_.locate(line.text.data()), line.text.size())
                            : data.keep(line.text));
        }
    } catch (...) {
        data.shrink(before);  // the store holds whole files only
        throw;
    }
}

std::size_t ResultStore::size() const {
    return data_ ? data_->hitCount : 0;
}

std::uint64_t ResultStore::textBytes() const {
    return data_ ? data_->texts.bytes() : 0;
}

}  // namespace velmor
