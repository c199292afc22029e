// ResultStore: the records of one search, compact and append-only.
//
// Each file with hits is kept once (its name, its path, where its hits start), each hit as where
// its line lies and its line number, in blocks of hits that never move, and the texts in large
// blocks. So appending a hit allocates nothing of its own, a hit costs 16 bytes beyond its line's
// text, and dropping a store frees it a block at a time. Texts offered by the engine in its own
// blocks are taken over, not copied. Ids are made on demand from the store's random seed and the
// hit's index: distinct within a store, random across stores, the same for every copy of a record.
//
// The store is filled by one thread at a time and read once filling is over; records made from
// it (operator[]) keep its data alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include "search/file_hits.h"
#include "search/results/search_result.h"
#include "search/text_arena.h"

namespace velmor {

struct ResultData;  // the storage, private to the store and its records (result_data.h)
// Adds records of shapes the search never gives, for the tests of rows that show any record
// (tests/result_records.h).
struct RecordsOfAnyShape;

class ResultStore {
  public:
    ResultStore() noexcept = default;  // allocates nothing until the first record

    // The records of one file's hits: its file-name hit first, if any, then its line hits. Where
    // an allocation fails (std::bad_alloc), none of them is added.
    void append(const FileHits& file);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    SearchResult operator[](std::size_t index) const { return SearchResult(data_, index); }
    // The bytes of the names, paths and lines kept.
    std::uint64_t textBytes() const;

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
    friend struct RecordsOfAnyShape;
    ResultData& data();

    std::shared_ptr<ResultData> data_;
    TextArena::Moved adopted_;  // of the texts last taken from an engine's arena
};

}  // namespace velmor
