#include "search/engine.h"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "search/fast/fast_engine.h"
#include "search/reference/reference_engine.h"

namespace velmor {

SearchStats runSearch(const FolderLocation& folder, std::string_view searchString,
                      const SearchOptions& options, const FileSink& sink) {
    try {
        if (options.engine == Engine::kReference) return searchFolder(folder, searchString, sink);
        return searchFolderFast(folder, searchString, options.threads, sink, options.coldOpens);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // a string or vector asked for more than it can hold
    } catch (const std::system_error& error) {
        // Descriptors (EMFILE, ENFILE); otherwise a thread that could not be started (EAGAIN).
        const int code = error.code().value();
        if (error.code().category() != std::generic_category() &&
            error.code().category() != std::system_category()) {
            throw;
        }
        if (code == EMFILE || code == ENFILE) return {0, 0, SearchEnd::kOutOfDescriptors};
        if (code != EAGAIN && code != ENOMEM) throw;
    } catch (const std::runtime_error&) {
        // The threading library's word for a worker thread it could not start.
    }
    return {0, 0, SearchEnd::kOutOfMemory};
}

}  // namespace velmor
