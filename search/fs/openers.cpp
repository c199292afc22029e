#include "search/fs/openers.h"

#include <fcntl.h>

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace velmor {

Openers::Request Openers::open(std::shared_ptr<const Descriptor> folder, std::string name,
                               OpenWay way, unsigned mostThreads, bool readHead) {
    return start(std::move(folder), std::move(name), way, mostThreads, mostKept_, readHead);
}

Openers::Request Openers::start(std::shared_ptr<const Descriptor> folder, std::string name,
                                OpenWay way, unsigned mostThreads, int mostKept, bool readHead) {
    return calls_.start(
        [folder = std::move(folder), name = std::move(name), way, firstRead = firstRead_, mostKept,
         kept = kept_, readHead] {
            OpenResult file = openRegularFile(folder->get(), name.c_str(), way);
            if (file.outcome != OpenResult::Outcome::kOpened) return Opened(std::move(file), {});
            const off_t size = file.status.st_size;
            if (readHead) {
                // As the search's first read asks: a small file whole and a byte more (to see
                // its end), 4096 bytes at least; a larger file's first piece.
                constexpr off_t kLeast = 4096;
                const off_t ask = size < firstRead.wholeBelow
                                      ? std::clamp(size + 1, kLeast, firstRead.wholeBelow)
                                      : firstRead.ofLarger;
                file.head.resize(static_cast<std::size_t>(ask));
                const ssize_t got = ::pread(file.fd.get(), file.head.data(), file.head.size(), 0);
                file.head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            } else {
                const off_t first = size < firstRead.wholeBelow ? size : firstRead.ofLarger;
                if (first > 0) ::posix_fadvise(file.fd.get(), 0, first, POSIX_FADV_WILLNEED);
            }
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
    std::optional<Opened> opened = calls_.wait(request, kMostCallWait);
    if (!opened) return std::nullopt;
    return opened->take();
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
