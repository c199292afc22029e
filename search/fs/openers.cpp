#include "search/fs/openers.h"

#include <fcntl.h>

#include "search/fs/read.h"

namespace velmor {

Openers::~Openers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void Openers::open(Request& request) {
    std::unique_lock lock(mutex_);
    requests_.push_back(&request);
    if (idle_ == 0 && threads_.size() < mostThreads_) {
        try {
            threads_.emplace_back([this] { work(); });
            return;
        } catch (...) {
            // No thread to be had (a limit on processes, or memory): with none started, this
            // thread opens the file itself; otherwise those started serve it.
            if (threads_.empty()) {
                requests_.pop_back();
                lock.unlock();
                serve(request);
                return;
            }
        }
    }
    lock.unlock();
    wake_.notify_one();
}

void Openers::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (requests_.empty()) {
            if (stopping_) return;
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !requests_.empty(); });
            --idle_;
            continue;
        }
        Request& request = *requests_.front();
        requests_.pop_front();
        lock.unlock();
        serve(request);
        lock.lock();
    }
}

void Openers::serve(Request& request) {
    OpenResult file = openRegularFile(request.folderFd, request.name, OpenWay::kListedRegular);
    if (file.outcome == OpenResult::Outcome::kOpened) {
        const off_t size = file.status.st_size;
        const off_t first = size < firstRead_.wholeBelow ? size : firstRead_.ofLarger;
        if (first > 0) ::posix_fadvise(file.fd.get(), 0, first, POSIX_FADV_WILLNEED);
        if (kept_.fetch_add(1, std::memory_order_relaxed) < mostKept_) {
            request.fd = std::move(file.fd);
            request.opened = file.status;
        } else {
            kept_.fetch_sub(1, std::memory_order_relaxed);
            file.fd.reset();  // opened again where it is searched, from memory by then
        }
    }
    Stripe& stripe = stripeOf(request);
    {
        const std::lock_guard lock(stripe.mutex);
        request.done = true;
    }
    stripe.done.notify_all();
}

void Openers::wait(Request& request) {
    Stripe& stripe = stripeOf(request);
    std::unique_lock lock(stripe.mutex);
    stripe.done.wait(lock, [&] { return request.done; });
}

}  // namespace velmor
