// Openers: threads that open files for a search where the open would wait for the disk.
//
// On a cold page cache an open waits for the disk to read the file's inode, and a search thread
// that waits for each of its files in turn keeps one request in flight. A search thread that
// finds an open would wait (openRegularFile with OpenWay::kCachedOnly) hands the file to an Opener
// instead and goes on with its other files; the opener opens it as openRegularFile does, asks the
// kernel to start reading what the search reads first (posix_fadvise WILLNEED, which does not wait)
// and hands the open descriptor back, so that many opens and first reads are in flight at once
// whatever the number of search threads.
//
// Threads are started only when a file is handed over and no thread is idle, up to
// `mostThreads`, so a search on a warm cache starts none; they are joined when the Openers go.
// Descriptors handed back and not yet taken are at most `mostKept`: past that, an opener closes
// the file again once its reads are started and the search thread opens it once more itself (it
// is then in memory). Each thread holds at most one descriptor of its own at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "search/fs/descriptor.h"

namespace velmor {

class Openers {
  public:
    // One file to open: the search thread fills in the folder and the name and keeps both alive
    // until wait() has returned for it.
    struct Request {
        int folderFd = -1;
        const char* name = nullptr;
        Descriptor fd;       // when done: the file opened, or none (not opened, or closed again)
        struct stat opened;  // with fd, its status

      private:
        friend class Openers;
        bool done = false;  // under its stripe's mutex
    };

    // What the search reads of a file first: the whole of one smaller than `wholeBelow` bytes,
    // and the first `ofLarger` bytes of a larger one.
    struct FirstRead {
        off_t wholeBelow;
        off_t ofLarger;
    };

    Openers(unsigned mostThreads, int mostKept, FirstRead firstRead)
        : mostThreads_(mostThreads), mostKept_(mostKept), firstRead_(firstRead) {}
    ~Openers();
    Openers(const Openers&) = delete;
    Openers& operator=(const Openers&) = delete;

    void open(Request& request);
    // Returns once the request is done; the request may go as soon as it returns.
    void wait(Request& request);
    // The search thread has taken (or closed) the descriptor of a done request.
    void closed() { kept_.fetch_sub(1, std::memory_order_relaxed); }

  private:
    // Requests are waited for through stripes of the Openers' own, never through the request
    // itself, which may go the moment its thread sees it done.
    struct Stripe {
        std::mutex mutex;
        std::condition_variable done;
    };
    Stripe& stripeOf(const Request& request) {
        return stripes_[reinterpret_cast<std::uintptr_t>(&request) / alignof(Request) %
                        stripes_.size()];
    }

    void work();
    void serve(Request& request);

    const unsigned mostThreads_;
    const int mostKept_;
    const FirstRead firstRead_;
    std::atomic<int> kept_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request*> requests_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0;
    bool stopping_ = false;
    std::array<Stripe, 64> stripes_;
};

}  // namespace velmor
