#include "search/engine.h"

#include <new>
#include <stdexcept>

#include "search/fast/fast_engine.h"
#include "search/reference/reference_engine.h"

namespace velmor {

SearchStats runSearch(const FolderLocation& folder, std::string_view searchString,
                      const SearchOptions& options, const FileSink& sink) {
    try {
        if (options.engine == Engine::kReference) return searchFolder(folder, searchString, sink);
        return searchFolderFast(folder, searchString, options.threads, sink, options.coldOpens,
                                options.mostCallWait);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // a string or vector asked for more than it can hold
    } catch (const std::runtime_error&) {
        // A thread that could not be started: std::system_error from the standard library, a
        // runtime_error of its own from the threading library. (Descriptors the engines say.)
    }
    return {.end = SearchEnd::kOutOfMemory};
}

}  // namespace velmor
