// searchFolderFast: the fast engine. Keeps the contract of engine.h and gives exactly the hits of
// the reference engine (reference/reference_engine.h), in the same order.
//
// The walk runs on one thread and numbers the files in walk order, in batches; the batches are
// searched on up to `threads` threads (0: one per core, but at least 16, so that a search on a
// cold page cache keeps enough reads in flight on few cores; ColdOpens below), each file with
// searchFileLines (file_search.h); their hits go to the sink in walk order. At most a few batches
// per thread wait for their turn, so memory stays bounded whatever the size of the tree. The
// threads are started for the call and joined before it returns.
#pragma once

#include <string_view>

#include "search/file_hits.h"
#include "search/folder_location.h"

namespace velmor {

// Where a file's open would wait for the disk (a cold page cache), the search thread can hand it
// to threads that only open files (fs/openers.h) and go on with its other files, so that many
// opens and first reads are in flight at once. That pays where processors are many: with fewer
// than 8, the kernel's own work for each read keeps them busy and the hand-over only adds to it
// (2 cores: /usr/include cold in 0.37 s against 0.31 s without; 15 cores: 0.17 s against 0.22 s).
enum class ColdOpens {
    kAutomatic,  // handed over where the open would wait, with 8 processors or more to run on
    kInPlace,    // every open waits where it is
    kHandedOver  // every regular file's open handed over, cold or not (for tests and benches)
};

SearchStats searchFolderFast(const FolderLocation& folder, std::string_view searchString,
                             unsigned threads, const FileSink& sink,
                             ColdOpens coldOpens = ColdOpens::kAutomatic);

}  // namespace velmor
