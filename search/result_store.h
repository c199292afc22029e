// ResultStore: the records of one search, compact and append-only.
//
// Each file with hits is kept once (its name and path), each hit as three columns (its file, its
// line number, where its line lies) in chunks that never move, and the texts in large blocks.
// So appending a hit allocates nothing of its own, a hit costs 24 bytes beyond its line's text,
// and dropping a store frees it a block at a time. Ids are made on demand from the store's
// random seed and the hit's index: distinct within a store, random across stores, the same for
// every copy of a record.
//
// The store is filled by one thread at a time and read once filling is over; records made from
// it (operator[]) keep its data alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/file_hits.h"
#include "search/search_result.h"
#include "search/text_arena.h"

namespace velmor {

struct ResultData {
    struct File {
        std::string_view name;
        std::string_view path;
    };
    // A hit. The top bit of `file` says whether the name matched; a null `text` that there is
    // no line; kNoLineNumber that there is no line number. Lines of 4 GiB and more have their
    // length in longLengths.
    struct Hit {
        const char* text;
        std::uint32_t length;
        std::uint32_t file;
        std::int64_t lineNumber;
    };
    static constexpr std::int64_t kNoLineNumber = INT64_MIN;
    static constexpr std::uint32_t kNameMatched = 0x80000000u;
    static constexpr std::uint32_t kLongLine = 0xFFFFFFFFu;
    static constexpr std::size_t kHitsPerChunk = 4096;

    // Large blocks and chunks for the many hits of a search; small ones for a record made on
    // its own.
    ResultData(std::size_t textBlockBytes = std::size_t{1} << 20,
               std::size_t hitsPerChunk = kHitsPerChunk);
    std::string_view keep(std::string_view text) { return texts.keep(text); }
    void addHit(std::uint32_t file, bool nameMatched, std::optional<std::int64_t> lineNumber,
                std::optional<std::string_view> line);
    // A file of its own with one hit of any shape.
    void addRecord(std::string_view fileName, std::string_view filePath,
                   std::optional<std::int64_t> lineNumber, std::optional<std::string_view> line,
                   bool matchedInFileName);
    const Hit& hit(std::size_t index) const {
        return hitChunks[index / hitsPerChunk][index % hitsPerChunk];
    }

    std::uint64_t seed;
    std::size_t hitsPerChunk;
    std::vector<File> files;
    std::vector<std::unique_ptr<Hit[]>> hitChunks;
    std::size_t hitCount = 0;
    TextArena texts;
    std::unordered_map<std::size_t, std::uint64_t> longLengths;  // of lines of 4 GiB and more
};

class ResultStore {
  public:
    ResultStore();

    // The records of one file's hits: its file-name hit first, if any, then its line hits.
    void append(const FileHits& file);
    // A record with the values of `record`, whatever its shape (it gets an id of this store).
    void append(const SearchResult& record);

    std::size_t size() const { return data_->hitCount; }
    bool empty() const { return size() == 0; }
    SearchResult operator[](std::size_t index) const { return SearchResult(data_, index); }
    // The bytes of the names, paths and lines kept.
    std::uint64_t textBytes() const { return data_->texts.bytes(); }

    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SearchResult;
        using difference_type = std::ptrdiff_t;
        Iterator(const ResultStore* store, std::size_t index) : store_(store), index_(index) {}
        SearchResult operator*() const { return (*store_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

      private:
        const ResultStore* store_;
        std::size_t index_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

  private:
    std::shared_ptr<ResultData> data_;
};

}  // namespace velmor
