// ResultData: the storage of one search's records, shared by the store that fills it and the
// records that read it (result_store.h, search_result.h). Private to this folder: nothing outside
// it sees the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/text_arena.h"

namespace velmor {

struct ResultData {
    // A file with hits: its hits are the ones from firstHit to the next file's. Only its first
    // hit can be a file-name hit.
    struct File {
        std::string_view name;
        std::string_view path;
        std::uint64_t firstHit;
        bool nameMatched;
    };
    // A hit. A null `text` says that there is no line. Lines of 4 GiB and more have their length
    // in longLengths; line numbers outside 0 to kLargestShortNumber are in otherNumbers.
    struct Hit {
        const char* text;
        std::uint32_t length;
        std::uint32_t lineNumber;
    };
    static constexpr std::uint32_t kLongLine = 0xFFFFFFFFu;
    static constexpr std::uint32_t kNoLineNumber = 0xFFFFFFFFu;
    static constexpr std::uint32_t kOtherLineNumber = 0xFFFFFFFEu;
    static constexpr std::uint32_t kLargestShortNumber = 0xFFFFFFFDu;
    static constexpr std::size_t kHitsPerBlock = 4096;

    // Large blocks for the texts and the many hits of a search; small ones for a record made on
    // its own.
    ResultData(std::size_t textBlockBytes = std::size_t{1} << 20,
               std::size_t hitsPerBlock = kHitsPerBlock);
    std::string_view keep(std::string_view text) { return texts.keep(text); }
    void addFile(std::string_view name, std::string_view path, bool nameMatched);
    // A hit of the last file added, its line (if any) kept already.
    void addHit(std::optional<std::int64_t> lineNumber, std::optional<std::string_view> keptLine);
    // A file of its own with one hit of any shape.
    void addRecord(std::string_view fileName, std::string_view filePath,
                   std::optional<std::int64_t> lineNumber, std::optional<std::string_view> line,
                   bool matchedInFileName);
    // How many files and hits the store holds, and going back to that: the records added since go.
    struct Size {
        std::size_t files;
        std::size_t hits;
    };
    Size size() const { return {files.size(), hitCount}; }
    void shrink(const Size& size);
    const Hit& hit(std::size_t index) const {
        return hitBlocks[index / hitsPerBlock][index % hitsPerBlock];
    }
    const File& fileOf(std::size_t index) const;

    std::uint64_t seed;
    std::size_t hitsPerBlock;
    std::vector<File> files;
    std::vector<std::unique_ptr<Hit[]>> hitBlocks;
    std::size_t hitCount = 0;
    TextArena texts;
    std::unordered_map<std::size_t, std::uint64_t> longLengths;  // of lines of 4 GiB and more
    std::unordered_map<std::size_t, std::int64_t> otherNumbers;
};

}  // namespace velmor
