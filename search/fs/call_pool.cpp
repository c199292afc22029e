#include "search/fs/call_pool.h"

#include <system_error>
#include <thread>
#include <vector>

namespace velmor {

// What the pool's threads share with it, and keep after it has gone while a given-up call of
// theirs has not returned.
struct CallPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;    // a call queued, or the pool's end
    std::condition_variable exited;  // a thread ended, or left a given-up call
    std::deque<std::shared_ptr<Job>> queued;
    unsigned threads = 0;
    unsigned idle = 0;
    unsigned inGivenUp = 0;  // threads inside a call given up
    bool stopping = false;
    std::vector<bool> ended;  // of each thread, by the number it was started with
};

CallPool::CallPool() : shared_(std::make_shared<Shared>()) {}

CallPool::~CallPool() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->exited.wait(lock, [&] { return shared_->threads == shared_->inGivenUp; });
    // Those that ended are joined, so that none is left after the pool (under the lock, which
    // they let go of as they end); those still inside a given-up call are left to end by
    // themselves.
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (shared_->ended[i]) {
            threads_[i].join();
        } else {
            threads_[i].detach();
        }
    }
}

void CallPool::enqueue(std::shared_ptr<Job> job, unsigned mostThreads) {
    std::unique_lock lock(shared_->mutex);
    // Threads held in given-up calls do not count against `mostThreads`, so that calls that never
    // return do not stop the others; up to kMostHeld of them.
    constexpr unsigned kMostHeld = 256;
    const unsigned answering = shared_->threads - shared_->inGivenUp;
    if (shared_->idle == 0 && answering < mostThreads &&
        shared_->threads < mostThreads + kMostHeld) {
        try {
            shared_->ended.reserve(shared_->ended.size() + 1);
            threads_.reserve(threads_.size() + 1);
            threads_.emplace_back(work, shared_, shared_->ended.size());
            shared_->ended.push_back(false);
            ++shared_->threads;
        } catch (const std::system_error&) {
            // No thread to be had (a limit on processes): with none running, the call is made
            // here; otherwise one of those running makes it.
            if (shared_->threads == 0) {
                lock.unlock();
                job->state = Job::State::kRunning;
                job->run();
                job->state = Job::State::kDone;
                return;
            }
        }
    }
    shared_->queued.push_back(std::move(job));
    lock.unlock();
    shared_->wake.notify_one();
}

bool CallPool::awaitJob(Job& job, Clock::time_point deadline) {
    std::unique_lock lock(job.mutex);
    if (job.done.wait_until(lock, deadline, [&] { return job.state == Job::State::kDone; })) {
        return true;
    }
    // A call under way leaves its thread inside it, which the pool's end does not wait for.
    // Counted before the job's lock is let go, so that the thread, which looks at the job's state
    // under that lock once its call returns, never takes the count back before it is made.
    if (job.state == Job::State::kRunning) {
        const std::lock_guard shared(shared_->mutex);
        ++shared_->inGivenUp;
    }
    job.state = Job::State::kGivenUp;
    return false;
}

void CallPool::work(std::shared_ptr<Shared> shared, std::size_t number) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->queued.empty()) {
            if (shared->stopping) break;
            ++shared->idle;
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queued.empty(); });
            --shared->idle;
            continue;
        }
        std::shared_ptr<Job> job = std::move(shared->queued.front());
        shared->queued.pop_front();
        lock.unlock();
        bool wanted = false;
        {
            const std::lock_guard jobLock(job->mutex);
            wanted = job->state != Job::State::kGivenUp;
            if (wanted) job->state = Job::State::kRunning;
        }
        bool givenUpUnderWay = false;
        if (wanted) {
            job->run();
            const std::lock_guard jobLock(job->mutex);
            givenUpUnderWay = job->state == Job::State::kGivenUp;
            if (!givenUpUnderWay) {
                job->state = Job::State::kDone;
                job->done.notify_all();
            }
        }
        job.reset();  // a given-up call's answer goes with it (a descriptor is closed)
        lock.lock();
        if (givenUpUnderWay) {
            --shared->inGivenUp;
            shared->exited.notify_all();
        }
    }
    --shared->threads;
    shared->ended[number] = true;
    shared->exited.notify_all();
}

}  // namespace velmor
