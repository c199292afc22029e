// SearchResult: the record of one hit, a plain immutable value.
//
// Two shapes are made by the search: a file-name hit (no line number, no line,
// matchedInFileName true) and a line hit (line number >= 1, the line as read, matchedInFileName
// false). The record does not enforce the shapes; a row shows whatever a record holds.
// Every record made gets a new random version-4 id; a copy keeps the id of its original.
// All hits of one file share one immutable name-and-path block, so a file with a million line
// hits stores its path once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/file_hits.h"
#include "search/uuid.h"

namespace velmor {

// The name and full path of a file, as display text (UTF-8).
struct HitFile {
    std::string fileName;
    std::string filePath;
};

class SearchResult {
  public:
    SearchResult(std::string fileName, std::string filePath, std::optional<std::int64_t> lineNumber,
                 std::optional<std::string> line, bool matchedInFileName);
    SearchResult(std::shared_ptr<const HitFile> file, std::optional<std::int64_t> lineNumber,
                 std::optional<std::string> line, bool matchedInFileName);

    const Uuid& id() const { return id_; }
    const std::string& fileName() const { return file_->fileName; }
    const std::string& filePath() const { return file_->filePath; }
    const std::optional<std::int64_t>& lineNumber() const { return lineNumber_; }
    const std::optional<std::string>& line() const { return line_; }
    bool matchedInFileName() const { return matchedInFileName_; }

  private:
    Uuid id_;
    std::shared_ptr<const HitFile> file_;
    std::optional<std::int64_t> lineNumber_;
    std::optional<std::string> line_;
    bool matchedInFileName_;
};

// Appends the records of one file's hits (file_hits.h): its file-name hit first, if any, then
// its line hits, all sharing one name-and-path block.
void appendRecords(const FileHits& file, std::vector<SearchResult>& records);

}  // namespace velmor
