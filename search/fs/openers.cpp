#include "search/fs/openers.h"

#include <fcntl.h>

#include <limits>
#include <utility>

namespace velmor {

Openers::Request Openers::open(std::shared_ptr<const Descriptor> folder, std::string name,
                               OpenWay way, unsigned mostThreads) {
    return start(std::move(folder), std::move(name), way, mostThreads, mostKept_);
}

Openers::Request Openers::start(std::shared_ptr<const Descriptor> folder, std::string name,
                                OpenWay way, unsigned mostThreads, int mostKept) {
    return calls_.start(
        [folder = std::move(folder), name = std::move(name), way, firstRead = firstRead_, mostKept,
         kept = kept_] {
            OpenResult file = openRegularFile(folder->get(), name.c_str(), way);
            if (file.outcome != OpenResult::Outcome::kOpened) return Opened(std::move(file), {});
            const off_t size = file.status.st_size;
            const off_t first = size < firstRead.wholeBelow ? size : firstRead.ofLarger;
            if (first > 0) ::posix_fadvise(file.fd.get(), 0, first, POSIX_FADV_WILLNEED);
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
    std::optional<Opened> opened = calls_.wait(request, request.startedAt() + kMostCallWait);
    if (!opened) return std::nullopt;
    return opened->take();
}

std::optional<OpenResult> Openers::openNow(std::shared_ptr<const Descriptor> folder,
                                           std::string name, OpenWay way, unsigned mostThreads) {
    // Taken at once, so never closed again for room.
    Request request = start(std::move(folder), std::move(name), way, mostThreads,
                            std::numeric_limits<int>::max());
    return take(request);
}

}  // namespace velmor
