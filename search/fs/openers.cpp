/*
 * Runs opens, reads and closes as calls on a CallPool's threads. Each call owns what it works on
 * (the folder or files, the name, its buffer, a share of the count), so it can still finish after
 * its caller has given it up. Opened files waiting to be taken and files waiting to be closed add
 * to the same count, `kept_`, which is what bounds them together.
 */
#include "search/fs/openers.h"

#include <fcntl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

namespace velmor {

Openers::Request Openers::open(std::shared_ptr<const Descriptor> folder, std::string name,
                               OpenWay way, unsigned mostThreads) {
    return start(std::move(folder), std::move(name), way, mostThreads, mostKept_, false);
}

Openers::Request Openers::start(std::shared_ptr<const Descriptor> folder, std::string name,
                                OpenWay way, unsigned mostThreads, int mostKept, bool readHead) {
    return calls_.start(
        [folder = std::move(folder), name = std::move(name), way, firstRead = firstRead_, mostKept,
         kept = kept_, readHead] {
            OpenResult file = openRegularFile(folder->get(), name.c_str(), way);
            // Handed back without `kept`, so that neither take nor the destructor lowers a count
            // that was never raised.
            if (file.outcome != OpenResult::Outcome::kOpened) return Opened(std::move(file), {});
            const off_t size = file.status.st_size;
            if (readHead) {
                // As the search's first read asks: a small file whole and a byte more (to see
                // its end), 4096 bytes at least; a larger file's first piece.
                constexpr off_t kLeast = 4096;
                // With `wholeBelow` 65536, a file of 100 bytes asks for 4096, one of 10000 for
                // 10001 and one of 65535 for 65536. The clamp needs `wholeBelow` to be at least
                // 4096.
                const off_t ask = size < firstRead.wholeBelow
                                      ? std::clamp(size + 1, kLeast, firstRead.wholeBelow)
                                      : firstRead.ofLarger;
                file.head.resize(static_cast<std::size_t>(ask));
                const ssize_t got = ::pread(file.fd.get(), file.head.data(), file.head.size(), 0);
                // A failed read leaves the head empty, and the file still counts as opened.
                file.head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            } else {
                const off_t first = size < firstRead.wholeBelow ? size : firstRead.ofLarger;
                // An empty file is skipped because a length of 0 would mean up to the end of the
                // file.
                if (first > 0) ::posix_fadvise(file.fd.get(), 0, first, POSIX_FADV_WILLNEED);
            }
            // Counted first and checked after, so that two openers cannot both take the last
            // place: with `mostKept` 2 and one kept, the first sees 1 and stays, the second sees 2
            // and steps back.
            if (kept->fetch_add(1, std::memory_order_relaxed) >= mostKept) {
                kept->fetch_sub(1, std::memory_order_relaxed);
                // Opened again where it is searched, from memory by then.
                OpenResult closed;
                closed.outcome = OpenResult::Outcome::kWouldWaitForDisk;
                return Opened(std::move(closed), {});
            }
            return Opened(std::move(file), kept);
        },
        mostThreads);
}

std::optional<OpenResult> Openers::take(Request& request) {
    std::optional<Opened> opened = calls_.wait(request);
    if (!opened) return std::nullopt;
    return opened->take();
}

ssize_t Openers::readNow(std::shared_ptr<const Descriptor> file, char* into, std::size_t want,
                         std::uint64_t offset, unsigned mostThreads) {
    // Into a buffer of the call's own, which a call given up keeps.
    struct Read {
        std::vector<char> bytes;
        ssize_t got = 0;
        int error = 0;
    };
    std::optional<Read> read = calls_.make(
        [file = std::move(file), want, offset] {
            Read read{std::vector<char>(want)};
            read.got = ::pread(file->get(), read.bytes.data(), want, static_cast<off_t>(offset));
            // errno belongs to the thread that read, so it travels back with the bytes and is set
            // again on the caller's thread.
            read.error = read.got < 0 ? errno : 0;
            return read;
        },
        mostThreads);
    if (!read) {
        errno = ETIMEDOUT;
        return -1;
    }
    // Only the caller's thread writes to `into`, so a read that was given up cannot touch it
    // later.
    if (read->got > 0) std::copy_n(read->bytes.data(), read->got, into);
    errno = read->error;
    return read->got;
}

void Openers::close(std::vector<std::shared_ptr<const Descriptor>>& files, unsigned mostThreads) {
    const int count = static_cast<int>(files.size());
    if (count == 0) return;
    // The batch is counted as a whole: with 8 kept and `mostKept_` 10, two files go to the pool,
    // while three are let go on this thread.
    if (kept_->fetch_add(count, std::memory_order_relaxed) + count > mostKept_) {
        kept_->fetch_sub(count, std::memory_order_relaxed);
        files.clear();
        return;
    }
    try {
        calls_.startUnwaited(
            [files = std::move(files), kept = kept_, count]() mutable {
                // Let go before the count falls, so that they stay counted while a slow close is
                // under way.
                files.clear();
                kept->fetch_sub(count, std::memory_order_relaxed);
            },
            mostThreads);
    } catch (...) {
        kept_->fetch_sub(count, std::memory_order_relaxed);  // closed here as the call went
        throw;
    }
    files.clear();  // moved from: empty, and fit for reuse
}

std::optional<OpenResult> Openers::openNow(std::shared_ptr<const Descriptor> folder,
                                           std::string name, OpenWay way, unsigned mostThreads,
                                           bool readHead) {
    // Taken at once, so never closed again for room.
    Request request = start(std::move(folder), std::move(name), way, mostThreads,
                            std::numeric_limits<int>::max(), readHead);
    return take(request);
}

}  // namespace velmor
