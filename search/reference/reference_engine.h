// searchFolder: the sequential reference engine, the plainest way to keep the contract of
// contract.h, against which every faster path is checked.
//
// One pass on the calling thread: the walk (fs/walk.h) gives the entries; each file's name is
// tested, then the file is read whole (fs/read.h), decoded (text/decode.h) and split into lines
// (text/lines.h), and every line is matched (text/match.h). Each file's hits go to the sink once
// the file is done.
#pragma once

#include <string_view>

#include "search/file_hits.h"
#include "search/folder_location.h"

namespace velmor {

SearchStats searchFolder(const FolderLocation& folder, std::string_view searchString,
                         const FileSink& sink);

}  // namespace velmor
