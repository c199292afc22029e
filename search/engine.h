// runSearch: one search of a folder tree with the engine of one's choice. The facade above both
// engines: what a search finds, hands on and how it ends is the contract of contract.h, which
// every engine keeps; the options choose the engine and its settings.
#pragma once

#include <string_view>

#include "search/contract.h"
#include "search/file_hits.h"
#include "search/folder_location.h"

namespace velmor {

SearchStats runSearch(const FolderLocation& folder, std::string_view searchString,
                      const SearchOptions& options, const FileSink& sink);

}  // namespace velmor
