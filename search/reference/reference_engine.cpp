#include "search/reference/reference_engine.h"

#include <optional>
#include <string>
#include <vector>

#include "search/fs/descriptors.h"
#include "search/fs/read.h"
#include "search/fs/walk.h"
#include "search/text/decode.h"
#include "search/text/lines.h"
#include "search/text/match.h"

namespace velmor {

namespace {

// The search itself, which ends early by throwing (contract.h).
SearchStats searchToTheEnd(const FolderLocation& folder, std::string_view searchString,
                           const FileSink& sink) {
    SearchStats stats;
    const Matcher matcher(searchString);
    if (matcher.foldedQuery().empty()) return stats;
    // Ends the search at once where too few descriptors are left for it to go on; with enough,
    // the walk takes its share of them and the file being read is the rest.
    const std::size_t budget = requireDescriptorBudget();
    FolderWalk walk(folder.bytes(), FolderWalk::kOpenLevels.of(budget));

    const std::string pathPrefix = folder.pathPrefix();
    std::string contents;
    std::string decoded;
    std::vector<LineHit> lines;

    while (const WalkEntry* entry = walk.next()) {
        if (entry->isFolder) continue;
        const std::string name = displayText(entry->name);
        const bool nameMatched = matcher.matches(name);
        lines.clear();
        // Short of a descriptor for the file, others in the process took it: wait for one
        // within the search's allowance rather than lose the file's hits. An EMFILE that the
        // file system gives while the process has room is the file's failure
        // (DescriptorWaits::retry): it keeps its name's hit and counts as unreadable.
        ReadResult read;
        walk.waitForDescriptor([&] {
            read = readRegularFile(entry->folderFd, entry->name, contents);
            return read.outcome != ReadResult::Outcome::kFailed || !outOfDescriptors(read.error);
        });
        if (read.outcome == ReadResult::Outcome::kRead) {
            ++stats.filesRead;
            stats.bytesRead += contents.size();
            if (const std::optional<std::string_view> text = decodeText(contents, decoded)) {
                forEachLine(*text, [&](std::int64_t lineNumber, std::string_view line) {
                    if (matcher.matches(line)) lines.push_back({lineNumber, line});
                });
            } else {
                ++stats.filesNotText;
            }
        } else if (read.outcome == ReadResult::Outcome::kFailed && mayBeRegularFile(entry->type)) {
            ++stats.unreadableFiles;
        }
        if (nameMatched || !lines.empty()) {
            const std::string path = pathPrefix + displayText(entry->relativePath);
            sink(FileHits{name, path, nameMatched, lines});
        }
    }
    stats.unreadableFolders = walk.unreadableFolders();
    return stats;
}

}  // namespace

SearchStats searchFolder(const FolderLocation& folder, std::string_view searchString,
                         const FileSink& sink) {
    try {
        return searchToTheEnd(folder, searchString, sink);
    } catch (const OutOfDescriptors&) {
        return {.end = SearchEnd::kOutOfDescriptors};
    }
}

}  // namespace velmor
