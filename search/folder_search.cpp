#include "search/folder_search.h"

#include <memory>
#include <string>

#include "search/decode.h"
#include "search/lines.h"
#include "search/match.h"
#include "search/read.h"
#include "search/walk.h"

namespace velmor {

SearchStats searchFolder(const FolderLocation& folder, std::string_view searchString,
                         const HitSink& sink) {
    SearchStats stats;
    FolderWalk walk(folder.bytes());
    const Matcher matcher(searchString);
    if (matcher.foldedQuery().empty()) return stats;

    const std::string folderText = folder.path();
    const std::string pathPrefix = folderText == "/" ? folderText : folderText + "/";
    std::string contents;
    std::string decoded;

    while (const WalkEntry* entry = walk.next()) {
        if (entry->isFolder) continue;
        std::string name = displayText(entry->name);
        std::shared_ptr<const HitFile> file;
        auto hitFile = [&] {
            if (!file) {
                file = std::make_shared<const HitFile>(
                    HitFile{name, pathPrefix + displayText(entry->relativePath)});
            }
            return file;
        };

        if (matcher.matches(name)) sink(SearchResult(hitFile(), std::nullopt, std::nullopt, true));

        if (!readRegularFile(entry->folderFd, entry->name, contents)) continue;
        ++stats.filesRead;
        stats.bytesRead += contents.size();
        const std::optional<std::string_view> text = decodeText(contents, decoded);
        if (!text) continue;
        forEachLine(*text, [&](std::int64_t lineNumber, std::string_view line) {
            if (matcher.matches(line)) {
                sink(SearchResult(hitFile(), lineNumber, std::string(line), false));
            }
        });
    }
    return stats;
}

}  // namespace velmor
