#include "search/fast/text_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace velmor {
namespace {

void ensureRoom(ReadBuffer& buffer, std::size_t size) {
    if (buffer.size() < size) buffer.resize(std::max(size, buffer.size() * 2));
}

// Reads from `offset` until `want` bytes have come or the file ends; false on a read error
// (EAGAIN included). Having read up to the `size` that the file had when it was opened counts
// as its end too, which spares most files the read that would only say so.
bool readAt(const FileScratch& scratch, int fd, std::uint64_t offset, char* into, std::size_t want,
            std::uint64_t size, std::size_t& got, bool& end) {
    got = 0;
    while (got < want) {
        if (got > 0 && offset + got == size) {
            end = true;
            return true;
        }
        const ssize_t n =
            scratch.reader != nullptr
                ? (*scratch.reader)(into + got, want - got, offset + got)
                : ::pread(fd, into + got, want - got, static_cast<off_t>(offset + got));
        if (n == 0) {
            end = true;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool TextSource::fill(std::size_t& length, bool& end) {
    ReadBuffer& buffer = scratch_.buffer;
    const bool utf8 = encoding_ == Encoding::kUtf8;
    // The whole of a small file in one read; four bytes at least, for the mark. A larger file's
    // first read takes its first piece alone, without the kernel's read-ahead (which would fetch
    // a quarter of a megabyte from the disk): most such files are binary and end there. One that
    // goes on is read ahead again from its second read on.
    std::size_t want = kPieceBytes;
    if (!started_) {
        const std::uint64_t rest = size_ > offset_ ? size_ - offset_ : 0;
        want = static_cast<std::size_t>(std::clamp<std::uint64_t>(rest + 1, 4096, kPieceBytes));
        if (detect_ && rest >= kPieceBytes) {
            want = kFirstPieceOfLargeFile;
            ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
            readAheadOff_ = true;
        }
    } else if (readAheadOff_) {
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_NORMAL);
        readAheadOff_ = false;
    }
    ReadBuffer& into = utf8 ? buffer : scratch_.undecoded;
    const std::size_t at = utf8 ? length : into.size();
    ensureRoom(into, at + want);
    std::size_t got = 0;
    if (!readAt(scratch_, fd_, offset_, into.data() + at, want, size_, got, end)) {
        readFailed_ = true;
        return false;
    }
    offset_ += got;
    bytesRead_ += got;
    if (!started_) {
        started_ = true;
        if (detect_) {
            const ByteOrderMark mark = detectByteOrderMark(std::string_view(into.data() + at, got));
            encoding_ = mark.encoding;
            std::memmove(into.data() + at, into.data() + at + mark.length, got - mark.length);
            got -= mark.length;
            if (encoding_ != Encoding::kUtf8) {
                scratch_.undecoded.assign(buffer.data() + length, got);
                return transcode(length, end);
            }
        }
    }
    if (utf8) {
        length += got;
        return true;
    }
    into.resize(at + got);
    return transcode(length, end);
}

std::uint64_t TextSource::fileOffsetOf(const char* text, std::size_t n) const {
    const std::uint64_t textEnd = offset_ - (needsUtf8Check() ? 0 : scratch_.undecoded.size());
    if (needsUtf8Check()) return textEnd - n;
    // Each code point came from one UTF-32 unit, or from one UTF-16 unit, two beyond U+FFFF.
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) units += 1;
        if (b >= 0xF0 && (encoding_ == Encoding::kUtf16LE || encoding_ == Encoding::kUtf16BE)) {
            units += 1;
        }
    }
    const bool wide = encoding_ == Encoding::kUtf32LE || encoding_ == Encoding::kUtf32BE;
    return textEnd - units * (wide ? 4 : 2);
}

bool TextSource::readAgain(std::uint64_t from, std::span<char> out) {
    const std::size_t textBytes = out.size();
    bool end = false;
    std::size_t got = 0;
    if (needsUtf8Check()) {
        const bool read = readAt(scratch_, fd_, from, out.data(), textBytes, size_, got, end);
        readFailed_ = readFailed_ || !read;
        bytesRead_ += got;
        return read && got == textBytes;
    }
    std::size_t written = 0;
    std::string units;
    std::string decoded;
    while (written < textBytes && !end) {
        const std::size_t held = units.size();
        units.resize(held + kPieceBytes);
        if (!readAt(scratch_, fd_, from, units.data() + held, kPieceBytes, size_, got, end)) {
            readFailed_ = true;
            return false;
        }
        from += got;
        bytesRead_ += got;
        units.resize(held + got);
        decoded.clear();
        const std::optional<std::size_t> used = transcodeToUtf8(encoding_, units, end, decoded);
        if (!used) return false;
        units.erase(0, *used);
        const std::size_t take = std::min(decoded.size(), textBytes - written);
        std::memcpy(out.data() + written, decoded.data(), take);
        written += take;
    }
    return written == textBytes;
}

bool TextSource::transcode(std::size_t& length, bool end) {
    scratch_.decoded.clear();
    const std::optional<std::size_t> used =
        transcodeToUtf8(encoding_, scratch_.undecoded, end, scratch_.decoded);
    if (!used) return false;
    scratch_.undecoded.erase(0, *used);
    ensureRoom(scratch_.buffer, length + scratch_.decoded.size());
    std::memcpy(scratch_.buffer.data() + length, scratch_.decoded.data(), scratch_.decoded.size());
    length += scratch_.decoded.size();
    return true;
}

}  // namespace velmor
