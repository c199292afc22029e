// searchFolderFast: the fast engine. Keeps the contract of contract.h and gives exactly the hits of
// the reference engine (reference/reference_engine.h), in the same order.
//
// The walk runs on one thread and numbers the files in walk order, in batches; the batches are
// searched on up to `threads` threads (0: one per processor it may run on, usableProcessors(),
// but at least 16, so that a search on a cold page cache keeps enough reads in flight on few
// cores; ColdOpens, contract.h), each file with searchFileLines (file_search.h); their hits go to
// the sink in walk order. At most a few batches
// per thread wait for their turn, so memory stays bounded whatever the size of the tree. The
// threads are started for the call and joined before it returns.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "search/contract.h"
#include "search/file_hits.h"
#include "search/folder_location.h"

namespace velmor {

SearchStats searchFolderFast(const FolderLocation& folder, std::string_view searchString,
                             unsigned threads, const FileSink& sink,
                             ColdOpens coldOpens = ColdOpens::kAutomatic,
                             std::optional<std::chrono::milliseconds> mostCallWait = {});

}  // namespace velmor
