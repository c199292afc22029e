// FileHits: what an engine hands on for one file with hits, borrowed for the length of one call
// (contract.h says when and in which order). `name` and `path` are display text (UTF-8); `lines`
// are the matching lines by rising number, each without its line break.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "search/text_arena.h"

namespace velmor {

// TextOffer: an engine's offer of the arena that holds the lines' texts, so that a receiver keeps
// them without copying. Without an offer the receiver copies the texts it keeps. With one, the
// receiver may, instead of copying, take the texts with take(): whoever does so owns all the
// arena held then, which may include the texts of the next files the engine hands on with the
// same arena (until the arena holds texts again). A take() that finds the arena empty takes
// nothing: this file's texts came with an earlier file's, and the Moved of that take still finds
// them.
class TextOffer {
  public:
    TextOffer() = default;  // no offer
    explicit TextOffer(TextArena& arena) : arena_(&arena) {}
    explicit operator bool() const { return arena_ != nullptr; }

    // Takes what the offered arena holds into `into`, if it holds anything; `moved` then tells
    // where each taken text lies now (TextArena::Moved::locate).
    void take(TextArena& into, TextArena::Moved& moved) const {
        if (arena_->bytes() > 0) moved = into.adopt(*arena_);
    }

  private:
    TextArena* arena_ = nullptr;
};

struct LineHit {
    std::int64_t number;  // from 1
    std::string_view text;
};

struct FileHits {
    std::string_view name;
    std::string_view path;
    bool nameMatched;
    std::span<const LineHit> lines;
    TextOffer texts = {};  // the lines' texts, offered for taking over, or no offer
};

using FileSink = std::function<void(const FileHits&)>;

// How a search ended. A search that ran out of memory or of descriptors ends early, with the
// hits handed on before the failure (a walk-order prefix of the whole search's hits) and none
// after it.
enum class SearchEnd : std::uint8_t {
    kComplete,          // the walk went to its end
    kOutOfMemory,       // an allocation failed
    kOutOfDescriptors,  // too few descriptors to go on, for longer than a search waits for them
};

// How a search ended, in words: for the bench driver's report and the tests' messages.
constexpr const char* endText(SearchEnd end) {
    switch (end) {
        case SearchEnd::kComplete:
            return "complete";
        case SearchEnd::kOutOfMemory:
            return "out of memory";
        case SearchEnd::kOutOfDescriptors:
            return "out of descriptors";
    }
    return "unknown";
}

// What a search read, how it ended, and what it passed over (contract.h: nothing that goes wrong in
// the tree stops a search). Both engines count alike: the differential test compares them.
struct SearchStats {
    std::uint64_t filesRead = 0;  // files opened for their contents
    std::uint64_t bytesRead = 0;
    SearchEnd end = SearchEnd::kComplete;
    // Folders that could not be opened, or listed to their end (the walked folder among them,
    // unless it is missing or not a folder); folders that went while searched count too, and
    // neither a link nor a loop through a bind mount, which are never entered, does.
    std::uint64_t unreadableFolders = 0;
    // Files listed as regular files, links or of no known type whose open or read failed (no
    // permission, an error of the disk); not an entry that names no regular file (a pipe, a
    // device, a link to a folder or to nothing, a file of /proc or /sys).
    std::uint64_t unreadableFiles = 0;
    // Files read that are not text: neither strict UTF-8 nor well-formed after a byte-order mark.
    // With a search string that holds a line break, which no line can hold, the fast engine reads
    // no file's contents and counts neither these nor unreadable files.
    std::uint64_t filesNotText = 0;
};

}  // namespace velmor
