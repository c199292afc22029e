// ResultStore: the records of one search, compact and append-only.
//
// Each file with hits is kept once (its name, its path, where its hits start), each hit as where
// its line lies and its line number, in chunks that never move, and the texts in large blocks.
// So appending a hit allocates nothing of its own, a hit costs 16 bytes beyond its line's text,
// and dropping a store frees it a block at a time. Texts offered by the engine in its own blocks
// are taken over, not copied. Ids are made on demand from the store's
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
#include "search/results/search_result.h"
#include "search/text_arena.h"

namespace velmor {

struct ResultData {
    // A file with hits: its hits are the ones from firstHit to the next file's. Only its first
    // hit can be a file-name hit.
    struct File {
        std::string_view name;
        std::string_view path;
        std::uint64_t firstHit;
        bool nameMatched;
    };
    // A hit. A null `text` says that there is no line. Lines of 4 GiB and more have their length
    // in longLengths; line numbers outside 0 to kLargestShortNumber are in otherNumbers.
    struct Hit {
        const char* text;
        std::uint32_t length;
        std::uint32_t lineNumber;
    };
    static constexpr std::uint32_t kLongLine = 0xFFFFFFFFu;
    static constexpr std::uint32_t kNoLineNumber = 0xFFFFFFFFu;
    static constexpr std::uint32_t kOtherLineNumber = 0xFFFFFFFEu;
    static constexpr std::uint32_t kLargestShortNumber = 0xFFFFFFFDu;
    static constexpr std::size_t kHitsPerChunk = 4096;

    // Large blocks and chunks for the many hits of a search; small ones for a record made on
    // its own.
    ResultData(std::size_t textBlockBytes = std::size_t{1} << 20,
               std::size_t hitsPerChunk = kHitsPerChunk);
    std::string_view keep(std::string_view text) { return texts.keep(text); }
    void addFile(std::string_view name, std::string_view path, bool nameMatched);
    // A hit of the last file added, its line (if any) kept already.
    void addHit(std::optional<std::int64_t> lineNumber, std::optional<std::string_view> keptLine);
    // A file of its own with one hit of any shape.
    void addRecord(std::string_view fileName, std::string_view filePath,
                   std::optional<std::int64_t> lineNumber, std::optional<std::string_view> line,
                   bool matchedInFileName);
    const Hit& hit(std::size_t index) const {
        return hitChunks[index / hitsPerChunk][index % hitsPerChunk];
    }
    const File& fileOf(std::size_t index) const;

    std::uint64_t seed;
    std::size_t hitsPerChunk;
    std::vector<File> files;
    std::vector<std::unique_ptr<Hit[]>> hitChunks;
    std::size_t hitCount = 0;
    TextArena texts;
    std::unordered_map<std::size_t, std::uint64_t> longLengths;  // of lines of 4 GiB and more
    std::unordered_map<std::size_t, std::int64_t> otherNumbers;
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
    TextArena::Moved adopted_;  // of the texts last taken from an engine's arena
};

}  // namespace velmor
