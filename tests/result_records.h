// Records of any shape in a result store. The search hands a store only its two shapes (a
// file-name hit, a line hit: ResultStore::append(FileHits)); a row shows whatever a record
// holds, and the tests of rows and of the store put in the others too (a line number without a
// line, neither, numbers a search never gives). They go in as a record made on its own does:
// ResultData::addRecord, a file of its own with one hit.
#pragma once

#include "search/results/result_data.h"
#include "search/results/result_store.h"
#include "search/results/search_result.h"

namespace velmor {

struct RecordsOfAnyShape {
    static void append(ResultStore& store, const SearchResult& record) {
        store.data().addRecord(record.fileName(), record.filePath(), record.lineNumber(),
                               record.line(), record.matchedInFileName());
    }
};

namespace testing {

// A record with the values of `record`, whatever its shape, with an id of `store`.
inline void appendRecord(ResultStore& store, const SearchResult& record) {
    RecordsOfAnyShape::append(store, record);
}

}  // namespace testing
}  // namespace velmor
