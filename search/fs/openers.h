// Openers: files opened for a search on other threads, where an open would wait: for the disk (a
// cold page cache) or for a server (a file of a remote file system: remote_file_systems.h).
//
// On a cold page cache an open waits for the disk to read the file's inode; on a network share,
// every open waits a round trip. A search thread that waited for each of its files in turn would
// keep one request in flight. So it hands such files to the Openers and goes on with its other
// files: each is opened on a thread of a CallPool as openRegularFile does, the kernel is asked to
// start reading what the search reads first (posix_fadvise WILLNEED, which does not wait), and the
// open descriptor is handed back (take), so that many opens and first reads are in flight at once
// whatever the number of search threads. The pool starts threads only as files come while none is
// idle (call_pool.h), so a search on a warm cache starts none, and the opens in flight follow the
// time each takes. (A file of a remote file system is mostly searched whole on a thread of the
// same pool, by the fast engine itself; the Openers open one again there where its first open
// failed for want of descriptors (openNow), read it on (readNow) and close it (close).)
//
// An open not done kMostCallWait after it began on its thread is given up (take gives nothing):
// the file is one that could not be read. Descriptors handed back and not yet taken are at most
// `mostKept`: past that, an opener closes the file again once its reads are started, and the
// search thread opens it once more (openNow, or in place on a local file system): it is then in
// memory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/fs/call_pool.h"
#include "search/fs/descriptor.h"
#include "search/fs/read.h"

namespace velmor {

class Openers {
  public:
    // What the search reads of a file first: the whole of one smaller than `wholeBelow` bytes,
    // and the first `ofLarger` bytes of a larger one.
    struct FirstRead {
        off_t wholeBelow;
        off_t ofLarger;
    };

    // A file opened on an opener's thread: what openRegularFile gave (kWouldWaitForDisk where it
    // was closed again for room). A descriptor never taken (its open given up) is closed, and no
    // longer counted among those kept, when it goes.
    class Opened {
      public:
        Opened(OpenResult file, std::shared_ptr<std::atomic<int>> kept)
            : file_(std::move(file)), kept_(std::move(kept)) {}
        Opened(Opened&&) noexcept = default;
        Opened& operator=(Opened&&) noexcept = default;
        ~Opened() {
            if (kept_ && file_.fd.valid()) kept_->fetch_sub(1, std::memory_order_relaxed);
        }
        // The open file, taken by the search thread, which closes it from here on.
        OpenResult take() {
            if (kept_ && file_.fd.valid()) kept_->fetch_sub(1, std::memory_order_relaxed);
            kept_.reset();
            return std::move(file_);
        }

      private:
        OpenResult file_;
        std::shared_ptr<std::atomic<int>> kept_;
    };
    using Request = CallPool::Pending<Opened>;

    Openers(CallPool& calls, int mostKept, FirstRead firstRead)
        : calls_(calls), mostKept_(mostKept), firstRead_(firstRead) {}

    // Starts opening the entry `name` of `folder`, the way `way` says, starting a thread where
    // none is idle and fewer than `mostThreads` run.
    Request open(std::shared_ptr<const Descriptor> folder, std::string name, OpenWay way,
                 unsigned mostThreads);
    // What the open of `request` gave, once it is done; none where it was given up. Once each.
    std::optional<OpenResult> take(Request& request);
    // Opens the entry on an opener's thread and waits for it, within kMostCallWait; none where the
    // open was given up. For an open that may wait for a server, with nothing else to do meanwhile.
    // With `readHead` (a remote file, whose every read waits a round trip), the opener reads what
    // the search reads first itself, into OpenResult::head, rather than ask the kernel to start
    // reading it.
    std::optional<OpenResult> openNow(std::shared_ptr<const Descriptor> folder, std::string name,
                                      OpenWay way, unsigned mostThreads, bool readHead);
    // Reads as pread does, `want` bytes of `file` at `offset` into `into`, on an opener's thread
    // and within kMostCallWait: the bytes read, or -1 with errno set (ETIMEDOUT where the read
    // was given up).
    ssize_t readNow(std::shared_ptr<const Descriptor> file, char* into, std::size_t want,
                    std::uint64_t offset, unsigned mostThreads);
    // Closes `files` (of a remote file system, whose close may wait for the server: a FUSE file
    // system's flush, an SMB close) on an opener's thread, which nobody waits for; meanwhile they
    // count among the descriptors kept, and where those are too many, they are closed here.
    // A descriptor that a read given up still holds is closed when that read returns.
    void close(std::vector<std::shared_ptr<const Descriptor>>& files, unsigned mostThreads);

  private:
    Request start(std::shared_ptr<const Descriptor> folder, std::string name, OpenWay way,
                  unsigned mostThreads, int mostKept, bool readHead);

    CallPool& calls_;
    const int mostKept_;
    const FirstRead firstRead_;
    const std::shared_ptr<std::atomic<int>> kept_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace velmor
