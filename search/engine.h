// runSearch: one search of a folder tree with the engine of one's choice.
//
// Both engines give the same hits in the same order (folder_search.h says which). The reference
// engine is one sequential pass; the fast engine (fast_search.h) reads and searches files on
// several threads and hands the hits on in the same order. The threads live only inside the
// call: when it returns, they are gone.
#pragma once

#include <string_view>

#include "search/file_hits.h"
#include "search/folder_location.h"

namespace velmor {

enum class Engine { kFast, kReference };

struct SearchOptions {
    Engine engine = Engine::kFast;
    unsigned threads = 0;  // for the fast engine; 0 means one per core
};

SearchStats runSearch(const FolderLocation& folder, std::string_view searchString,
                      const SearchOptions& options, const FileSink& sink);

}  // namespace velmor
