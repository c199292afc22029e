#include "search/engine.h"

#include "search/fast/fast_engine.h"
#include "search/reference/reference_engine.h"

namespace velmor {

SearchStats runSearch(const FolderLocation& folder, std::string_view searchString,
                      const SearchOptions& options, const FileSink& sink) {
    if (options.engine == Engine::kReference) return searchFolder(folder, searchString, sink);
    return searchFolderFast(folder, searchString, options.threads, sink, options.coldOpens);
}

}  // namespace velmor
