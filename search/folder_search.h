// searchFolder: the whole search of one folder tree, the sequential reference engine.
//
// Walks the tree (walk.h). For every entry that is not a folder, in walk order:
//   1. the name test: the file's display name (decode.h) against the query (match.h); a match
//      gives a file-name hit;
//   2. the file is read if it is a regular file, or a link to one (read.h), and decoded
//      (decode.h); for each line (lines.h) that matches, a line hit, by rising line number.
// Hits go to `sink` as soon as they are found, each a new SearchResult. `filePath` is the
// folder's path joined with the entry's path below it, as display text; `fileName` its last
// component. Nothing that goes wrong stops the search: an unreadable folder or file, or one that
// is not text, only gives fewer hits. An empty query finds nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "search/folder_location.h"
#include "search/search_result.h"

namespace velmor {

struct SearchStats {
    std::uint64_t filesRead = 0;
    std::uint64_t bytesRead = 0;
};

using HitSink = std::function<void(SearchResult&&)>;

SearchStats searchFolder(const FolderLocation& folder, std::string_view searchString,
                         const HitSink& sink);

}  // namespace velmor
