#include "search/search_result.h"

#include <utility>

namespace velmor {

SearchResult::SearchResult(std::string fileName, std::string filePath,
                           std::optional<std::int64_t> lineNumber, std::optional<std::string> line,
                           bool matchedInFileName)
    : SearchResult(
          std::make_shared<const HitFile>(HitFile{std::move(fileName), std::move(filePath)}),
          lineNumber, std::move(line), matchedInFileName) {}

SearchResult::SearchResult(std::shared_ptr<const HitFile> file,
                           std::optional<std::int64_t> lineNumber, std::optional<std::string> line,
                           bool matchedInFileName)
    : id_(Uuid::random()),
      file_(std::move(file)),
      lineNumber_(lineNumber),
      line_(std::move(line)),
      matchedInFileName_(matchedInFileName) {}

void appendRecords(const FileHits& file, std::vector<SearchResult>& records) {
    auto block = std::make_shared<const HitFile>(HitFile{std::string(file.name), std::string(file.path)});
    if (file.nameMatched) records.emplace_back(block, std::nullopt, std::nullopt, true);
    for (const LineHit& line : file.lines) {
        records.emplace_back(block, line.number, std::string(line.text), false);
    }
}

}  // namespace velmor
