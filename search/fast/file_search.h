// searchFileLines: the lines of one open file that match a query, read in pieces.
//
// Gives the same line hits as reading the file whole, decoding it (text/decode.h), splitting it
// (text/lines.h) and matching every line (text/match.h), but:
//   - the file is read in pieces of at most kPieceBytes, so memory does not grow with the file;
//     the first piece of a file larger than that is kFirstPieceOfLargeFile bytes;
//   - a line is held whole until it is longer than FileScratch::streamedLineFrom; from there on
//     it streams past and is matched in windows around its candidates (line_windows.h), holding
//     a fixed few pieces whatever its length, and is read again from the file (from its first
//     byte, transcoded again for UTF-16 and UTF-32) only if it matches, straight into its place
//     in `hits`, so that a hit's line is held once;
//   - only candidate lines (candidates.h) are looked at, found in the raw bytes; line numbers
//     are counted between them, not split line by line;
//   - UTF-8 is checked where it must be: a file that fits in one piece at its first candidate,
//     or at its end if it has none (whether it is text is counted either way), a larger one
//     piece by piece, so that most binary files end after their small first piece;
//   - given `parts`, a UTF-8 file of kPartsFrom bytes or more is cut into parts of kPartBytes,
//     searched at once on several threads: each part owns the lines that start in it, counts
//     its line breaks and checks its bytes; the file's line numbers follow from the counts. A
//     part whose range holds no line start reads its range to learn that, and whether it is
//     plain (ASCII, no break, no candidate inside it); the part whose line runs on through it
//     passes over a plain range that is done with unread, and reads any other again.
// A file that is not text (ill-formed in its encoding, or a read error) gives no hits: its hits
// are taken back out of `hits`, where the file's hits are appended in order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "search/fast/query.h"
#include "search/file_hits.h"
#include "search/text_arena.h"

namespace velmor {

// Line hits whose texts are kept in one arena; in order, several files one after another.
struct HitArena {
    TextArena texts{64 * 1024};
    std::vector<LineHit> lines;

    void add(std::int64_t number, std::string_view line) {
        lines.push_back({number, texts.keep(line)});
    }
    // A hit whose text of `size` bytes the caller writes in place.
    std::span<char> addRoom(std::int64_t number, std::size_t size) {
        if (lines.size() == lines.capacity()) lines.reserve(lines.capacity() * 2 + 1);
        const std::span<char> room = texts.keepRoom(size);
        lines.push_back({number, std::string_view(room.data(), room.size())});
        return room;
    }
    struct Mark {
        std::size_t lines;
        TextArena::Mark texts;
    };
    Mark mark() const { return {lines.size(), texts.mark()}; }
    void rollBack(const Mark& mark) {
        lines.resize(mark.lines);
        texts.rollBack(mark.texts);
    }
    void clear() {
        lines.clear();
        texts.clear();
    }
};

inline constexpr std::size_t kPieceBytes = std::size_t{1} << 16;
inline constexpr std::size_t kFirstPieceOfLargeFile = 4096;
inline constexpr std::uint64_t kPartBytes = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kPartsFrom = std::uint64_t{16} << 20;
// An unfinished line longer than this is no longer held whole (see above).
inline constexpr std::size_t kStreamedLineFrom = std::size_t{1} << 20;

// Memory at 64-byte boundaries, for the buffers that files are read into. The kernel copies a
// read with `rep movsb`, which on AMD's Zen runs three to four times slower where the destination
// lies 1 to 31 bytes past the source's place in its page (1.4 against 5.5 GB/s from the page
// cache): glibc's large blocks start 16 bytes into a page, and a file's reads come from page
// boundaries, so that every read of a small file into such a block took the slow copy.
template <typename T>
struct ReadAligned {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    ReadAligned() = default;
    template <typename U>
    ReadAligned(const ReadAligned<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    }
    // Unsized: Clang 14 declares the sized forms only under -fsized-deallocation.
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }
    friend bool operator==(const ReadAligned&, const ReadAligned&) = default;
};
using ReadBuffer = std::basic_string<char, std::char_traits<char>, ReadAligned<char>>;

// Working space of one thread, kept from file to file. A file that grew the buffer past
// streamedLineFrom gives the memory back when its search ends.
struct FileScratch {
    ReadBuffer buffer;     // the text being searched: whole lines, and the start of the next one
    ReadBuffer undecoded;  // UTF-16 or UTF-32 bytes not yet transcoded
    std::string decoded;
    QueryScratch query;
    std::size_t streamedLineFrom = kStreamedLineFrom;  // smaller only in tests
    // Where the file searched is read by someone else (a remote file, whose reads are bounded:
    // fast_engine.cpp): reads `want` bytes at `offset` into `into` as pread does, -1 with errno
    // set on failure. Null: read with pread.
    const std::function<ssize_t(char* into, std::size_t want, std::uint64_t offset)>* reader =
        nullptr;
};

struct FileOutcome {
    bool text;  // false: not text, or a read error
    std::uint64_t bytesRead;
    bool readFailed = false;  // a read error (text is false then); else false text is not text
};

// Runs job(i, scratch) for every i below `count`, on any threads, each call with the working
// space of the thread it runs on, and returns when all are done.
using PartRunner = std::function<void(std::size_t count,
                                      const std::function<void(std::size_t, FileScratch&)>& job)>;

// `size` is the file's size when it was opened.
FileOutcome searchFileLines(int fd, std::uint64_t size, const SearchQuery& query,
                            FileScratch& scratch, HitArena& hits,
                            const PartRunner* parts = nullptr);

}  // namespace velmor
