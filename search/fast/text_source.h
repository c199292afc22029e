// TextSource: a file's text as UTF-8, from a given file offset on, appended piece by piece to the
// end of a thread's buffer (FileScratch::buffer), for one file's search (file_search.h).
//
// fill(length, end) appends the next piece's text at buffer[length] and moves `length` past it;
// the caller keeps in the buffer what it still needs and says where that ends. The first read
// of a file smaller than kPieceBytes asks for the rest of it and a byte more (no less than 4096
// bytes, so that a byte-order mark is read whole), so that a small file comes whole and its end
// with it. Without an encoding given, a larger file's first read asks for kFirstPieceOfLargeFile
// bytes, without the kernel's read-ahead: most such files are binary and end there. Later reads ask
// for kPieceBytes. `end` becomes true when the file has ended: when a read gives nothing, or has
// reached the size the file had when it was opened, which spares most files the read that would
// only say so. fill is false on a read error (EAGAIN included) and on ill-formed UTF-16 or UTF-32.
//
// UTF-8 is read straight into the buffer and is not checked here (needsUtf8Check: the caller
// checks it); UTF-16 and UTF-32 go through FileScratch::undecoded and come out checked. Without
// a known encoding, the byte-order mark at the start of the file decides it and is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "search/fast/file_search.h"
#include "search/text/decode.h"

namespace velmor {

class TextSource {
  public:
    TextSource(int fd, std::uint64_t size, FileScratch& scratch, std::uint64_t offset,
               std::optional<Encoding> encoding)
        : fd_(fd),
          size_(size),
          scratch_(scratch),
          offset_(offset),
          detect_(!encoding),
          encoding_(encoding.value_or(Encoding::kUtf8)) {}

    bool fill(std::size_t& length, bool& end);

    bool needsUtf8Check() const { return encoding_ == Encoding::kUtf8; }
    // The file offset where the last `n` bytes of the text given so far, at `text`, began.
    std::uint64_t fileOffsetOf(const char* text, std::size_t n) const;
    // The text from file offset `from` (where a code point starts) on, read again into `out`,
    // as many bytes as it holds (and counted in bytesRead): for a line kept as a hit after it
    // was searched without being held, written straight into its place in the hits. False on a
    // read error, on a file that now ends sooner, and on ill-formed UTF-16 or UTF-32.
    bool readAgain(std::uint64_t from, std::span<char> out);
    std::uint64_t bytesRead() const { return bytesRead_; }
    // Whether a read failed (rather than the text being ill-formed) where fill or readAgain gave
    // false.
    bool readFailed() const { return readFailed_; }
    // The next fill of a UTF-8 text reads from file offset `offset` on: the bytes in between are
    // passed over unread.
    void skipTo(std::uint64_t offset) { offset_ = offset; }

  private:
    bool transcode(std::size_t& length, bool end);

    int fd_;
    std::uint64_t size_;
    FileScratch& scratch_;
    std::uint64_t offset_;
    bool detect_;
    bool started_ = false;
    bool readAheadOff_ = false;  // for the first read of a large file
    Encoding encoding_;
    std::uint64_t bytesRead_ = 0;
    bool readFailed_ = false;
};

}  // namespace velmor
