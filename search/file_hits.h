// FileHits: what an engine hands on for one file with hits, borrowed for the length of one call.
//
// Both engines call their sink once for each file that has at least one hit (a matching name,
// matching lines, or both), in walk order, and never for a file without hits. `name` and `path`
// are display text (UTF-8); `lines` are the matching lines by rising number, each without its
// line break. The views live only during the call: a receiver copies what it keeps, or, where
// the engine offers the arena that holds the lines' texts, takes them over (see `texts`). The sink
// is called from one thread at a time, but not always from the thread that started the search.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "search/text_arena.h"

namespace velmor {

struct LineHit {
    std::int64_t number;  // from 1
    std::string_view text;
};

struct FileHits {
    std::string_view name;
    std::string_view path;
    bool nameMatched;
    std::span<const LineHit> lines;
    // Null, or the arena that holds the lines' texts, offered to the receiver: while it holds
    // texts, the receiver may take them with TextArena::adopt instead of copying them. Whoever
    // does so owns all the arena held then, which may include the texts of the next files the
    // engine hands on with the same arena (until the arena holds texts again); Moved::locate
    // finds each of them.
    TextArena* texts = nullptr;
};

using FileSink = std::function<void(const FileHits&)>;

struct SearchStats {
    std::uint64_t filesRead = 0;  // files opened for their contents
    std::uint64_t bytesRead = 0;
};

}  // namespace velmor
