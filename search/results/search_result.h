// SearchResult: the record of one hit, a plain immutable value.
//
// Two shapes are made by the search: a file-name hit (no line number, no line,
// matchedInFileName true) and a line hit (line number >= 1, the line as read, matchedInFileName
// false). The record does not enforce the shapes; a row shows whatever a record holds.
//
// A record is a small handle onto the compact storage of the hits of one search
// (result_store.h), which it keeps alive: it outlives the search that made it, and a copy is the
// same hit with the same id. Ids are random version-4 ids, made from the storage's random seed and
// the hit's index (uuid.h). A record made by its own constructor has a storage of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "search/results/uuid.h"

namespace velmor {

struct ResultData;

class SearchResult {
  public:
    SearchResult(std::string fileName, std::string filePath, std::optional<std::int64_t> lineNumber,
                 std::optional<std::string> line, bool matchedInFileName);

    Uuid id() const;
    std::string_view fileName() const;
    std::string_view filePath() const;
    std::optional<std::int64_t> lineNumber() const;
    std::optional<std::string_view> line() const;
    bool matchedInFileName() const;

  private:
    friend class ResultStore;
    SearchResult(std::shared_ptr<const ResultData> data, std::size_t index)
        : data_(std::move(data)), index_(index) {}

    std::shared_ptr<const ResultData> data_;
    std::size_t index_;
};

}  // namespace velmor
