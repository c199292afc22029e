// searchFolder: the whole search of one folder tree, the sequential reference engine.
//
// Walks the tree (fs/walk.h). For every entry that is not a folder, in walk order:
//   1. the name test: the file's display name (text/decode.h) against the query (text/match.h); a match
//      gives a file-name hit;
//   2. the file is read if it is a regular file, or a link to one (fs/read.h), and decoded
//      (text/decode.h); for each line (text/lines.h) that matches, a line hit, by rising line number.
// Each file's hits go to `sink` (file_hits.h) once the file is done. The path is the folder's
// path joined with the entry's path below it, as display text; the name its last component. Nothing that goes wrong stops the search: an unreadable folder or file, or one that
// is not text, only gives fewer hits. An empty query finds nothing.
#pragma once

#include <string_view>

#include "search/file_hits.h"
#include "search/folder_location.h"

namespace velmor {

SearchStats searchFolder(const FolderLocation& folder, std::string_view searchString,
                         const FileSink& sink);

}  // namespace velmor
