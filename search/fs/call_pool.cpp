#include "search/fs/call_pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "search/fs/futex.h"
#include "search/process/process_settings.h"

namespace velmor {

namespace {

// An idle thread of the pool, woken with a call of its own (or with none, at the pool's end), so
// that each call wakes one thread and no thread waits in line for a shared wake-up. It sleeps on
// a futex of its own, with the pool's mutex let go, and takes its call without the mutex: a
// thread woken from a condition variable takes the mutex again, and glibc marks it contended
// then, so that each wake-up cost a further futex call as the thread let go of it, besides the
// waits on a mutex that the waker often still held. (Not on a semaphore: libstdc++'s spin on
// sched_yield before they sleep, and on a remote file system, where every call of the pool waits
// for a server, those spins were a third of the search's context switches.)
struct Idle {
    std::shared_ptr<CallPool::Job> next;  // set before `woken`, by the thread that wakes it
    std::atomic<std::uint32_t> woken{0};
    // Hands `job` to the sleeper (none: to end) and wakes it; once it is taken from the pool's
    // idle threads. The sleeper may go on as soon as `woken` is set: the wake that follows may
    // find it gone, which is harmless (futex.h).
    void wake(std::shared_ptr<CallPool::Job> job) {
        next = std::move(job);
        woken.store(1, std::memory_order_release);
        futexWake(woken);
    }
};

// The job running on this thread of a pool, if any.
thread_local CallPool::Job* running = nullptr;

// The times of this thread, in nanoseconds: since some start, and on a processor and ready to run
// while another ran, as the scheduler counts them (/proc/thread-self/schedstat); none where it
// cannot say. What a call neither ran nor was ready for, it waited for its server.
struct CallTimes {
    std::chrono::steady_clock::time_point wall;
    std::uint64_t ran;
    std::uint64_t ready;
};
std::optional<CallTimes> callTimes() {
    CallTimes times{std::chrono::steady_clock::now(), 0, 0};
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    text[got] = '\0';
    if (std::sscanf(text, "%" SCNu64 " %" SCNu64, &times.ran, &times.ready) != 2)
        return std::nullopt;
    return times;
}

}  // namespace

// What the pool's threads share with it, and keep after it has gone while a given-up call of
// theirs has not returned.
struct CallPool::Shared {
    std::mutex mutex;
    std::condition_variable exited;  // every thread left is inside a given-up call (settled)
    std::deque<std::shared_ptr<Job>> queued;
    std::deque<std::shared_ptr<Job>> deferred;  // of startThen, behind those queued
    std::vector<Idle*> idle;
    unsigned threads = 0;
    unsigned inGivenUp = 0;  // threads inside a call given up
    bool stopping = false;
    std::vector<bool> ended;  // of each thread, by the number it was started with

    // The busy threads that deferrable calls keep (startThen), from the times measured on them:
    // what a call waits for and what it runs, each an average that follows the latest calls.
    // Where calls cannot be measured, they keep as many threads as they need.
    unsigned depth = std::numeric_limits<unsigned>::max();
    unsigned processors = 1;
    unsigned mostThreads = 1;
    double waits = 0;
    double runs = 0;
    std::atomic<bool> unmeasurable{false};  // once a call could not be: none is tried again
    std::atomic<std::uint64_t> deferrableCalls{0};
    // Takes the processors and the most threads of a deferrable call being started.
    void startingDeferrable(unsigned callProcessors, unsigned callMostThreads) {
        processors = std::max(callProcessors, 1u);
        mostThreads = std::max(callMostThreads, 1u);
        if (runs == 0 && !unmeasurable) depth = depthFor(kFirstWaitsPerRun);
    }
    // The least that the average wait has come to, once it averages kSettled measures: what a
    // call waits for its server with few calls in line there.
    static constexpr unsigned kSettled = 16;
    unsigned measures = 0;
    double leastWaits = std::numeric_limits<double>::infinity();
    // (Never fewer than the processors, whatever the measures, but for a smaller `mostThreads`.)
    unsigned depthFor(double waitsPerRun) const {
        const double notWaiting = processors * (1.0 + kCallsAheadPerProcessor);
        const double want = notWaiting + processors * waitsPerRun;
        // Calls beyond those that a server answers in its least wait only wait in its line, and
        // their waits, longer for it, would ask for more calls still. But never fewer than it
        // answers in a millisecond, so that a least wait measured on calls that hardly waited
        // (files the kernel had cached) does not hold back those that wait.
        const double answerable = kMostAnsweredPerMillisecond * std::max(leastWaits / 1e6, 1.0);
        return static_cast<unsigned>(std::min<double>(
            {want, std::max(answerable, notWaiting), static_cast<double>(mostThreads)}));
    }
    void cannotMeasure() {
        unmeasurable.store(true, std::memory_order_relaxed);
        depth = std::numeric_limits<unsigned>::max();
    }
    void measured(double waited, double ran) {
        constexpr double kLatest = 1.0 / 16;  // the weight of each new measure
        if (runs == 0) {
            waits = waited;
            runs = ran;
        } else {
            waits += (waited - waits) * kLatest;
            runs += (ran - runs) * kLatest;
        }
        if (++measures >= kSettled) leastWaits = std::min(leastWaits, waits);
        depth = depthFor(waits / std::max(runs, 1.0));
    }
    // Whether a call not deferrable waits in line (first, before the deferred ones) rather than
    // wake or start a thread: where the busy threads are as many as the deferrable calls keep,
    // and they have deferred calls to go on to, one of them comes to it within one call.
    bool inLineFirst() const { return !deferred.empty() && busy() >= depth; }
    // Hands calls in line to idle threads where busy ones were given up (or a call deferred long
    // was put first): every call queued first, and deferred ones while fewer than `depth` are
    // busy. (A thread that closes after its call
    // is not made up for: it comes back for the next call at once, unless its server stopped
    // answering.)
    void wakeForLine() {
        while (!idle.empty() && !stopping &&
               (!queued.empty() || (!deferred.empty() && busy() < depth))) {
            auto& from = queued.empty() ? deferred : queued;
            Idle* sleeper = idle.back();
            idle.pop_back();
            std::shared_ptr<Job> job = std::move(from.front());
            from.pop_front();
            sleeper->wake(std::move(job));
        }
    }

    // Whether every thread left is inside a given-up call, which the pool's end waits for.
    bool onlyGivenUpLeft() const { return threads == inGivenUp; }
    // Wakes the pool's end once that holds, rather than at each thread's end.
    void settled() {
        if (onlyGivenUpLeft()) exited.notify_all();
    }
    // At the pool's end, wakes up to kEndFanOut idle threads to end, with `lock` let go. Each
    // thread that ends wakes as many more, so that the wake-ups, each a call to another processor
    // (tens of microseconds in a virtual machine), are made side by side rather than one after
    // another by the pool's end: the end of 260 threads took 21 ms rather than 27 (medians).
    void wakeToEnd(std::unique_lock<std::mutex>& lock) {
        constexpr std::size_t kEndFanOut = 2;
        std::array<Idle*, kEndFanOut> ending{};
        std::size_t count = 0;
        while (count < kEndFanOut && !idle.empty()) {
            ending[count++] = idle.back();
            idle.pop_back();
        }
        lock.unlock();
        for (std::size_t i = 0; i < count; ++i) ending[i]->wake(nullptr);  // with no call: to end
    }
    // Threads making calls (or being made), not idle and not held in a given-up call.
    unsigned busy() const { return threads - inGivenUp - static_cast<unsigned>(idle.size()); }
    // The next call in line for a thread that is done with one, if any.
    std::shared_ptr<Job> next() {
        std::deque<std::shared_ptr<Job>>* from = nullptr;
        if (!queued.empty()) {
            from = &queued;
        } else if (!deferred.empty() && !stopping && busy() <= depth + depth / 4) {
            // (This thread is one of the busy.) A few more than `depth` go on, so that the
            // depth's small ups and downs, measure after measure, neither idle a thread nor
            // wake one.
            from = &deferred;
        }
        if (from == nullptr) return nullptr;
        std::shared_ptr<Job> job = std::move(from->front());
        from->pop_front();
        return job;
    }
};

namespace {

// Threads held in given-up calls do not count against a start's `mostThreads`, so that calls
// that never return do not stop the others; up to kMostHeld of them.
constexpr unsigned kMostHeld = 256;

// The pool's threads run on stacks of its own, mapped kStacksPerMapping at a time, each above a
// guard page, and unmapped at the pool's end. On glibc's, each thread's end advised the kernel to
// drop its stack's pages, and each join past glibc's cache of 40 MiB of stacks unmapped one:
// each such change waits for every processor that ran the process to drop what it cached of the
// mapping (~0.2 ms in a virtual machine), and the 256 threads of a search through a share
// 0.5 ms away took 30 to 60 ms to end, a fifth of the search. Under a limit on address space,
// one stack to a mapping, so that no stack is mapped before it is wanted.
constexpr std::size_t kStacksPerMapping = 8;

std::size_t pageBytes() {
    static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

std::size_t stackSlotBytes() {
    return pageBytes() + kCallStackBytes;  // the guard page below the stack
}

std::size_t stacksPerMapping() {
    return addressSpaceLimit() ? 1 : kStacksPerMapping;
}

// A mapping of `bytes`, stacks each above a guard page; null where it could not be made whole.
void* mapStacks(std::size_t bytes) {
    void* const at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    for (std::size_t offset = 0; offset < bytes; offset += stackSlotBytes()) {
        if (::mprotect(static_cast<char*>(at) + offset, pageBytes(), PROT_NONE) != 0) {
            ::munmap(at, bytes);
            return nullptr;
        }
    }
    return at;
}

// What a thread of the pool does, handed to it through pthread_create.
using ThreadStart = std::function<void()>;

void* startWork(void* start) {
    const std::unique_ptr<ThreadStart> taken(static_cast<ThreadStart*>(start));
    (*taken)();
    return nullptr;
}

// Starts a thread on a stack of kCallStackBytes for `start`, at `stack` where given (its lowest
// address) and otherwise glibc's; false where none could be had (a limit on processes, or no
// room for its stack), and `start` is the caller's again.
bool startPthread(pthread_t& thread, std::unique_ptr<ThreadStart>& start, void* stack) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    bool started =
        (stack != nullptr ? ::pthread_attr_setstack(&attributes, stack, kCallStackBytes)
                          : ::pthread_attr_setstacksize(&attributes, kCallStackBytes)) == 0 &&
        ::pthread_create(&thread, &attributes, startWork, start.get()) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started) start.release();  // the thread's now
    return started;
}

}  // namespace

CallPool::CallPool(Clock::duration bound)
    : bound_(bound), shared_(std::make_shared<Shared>()), stacksPerMapping_(stacksPerMapping()) {}

CallPool::~CallPool() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;  // from here on no thread goes idle, and each that ends wakes more
    shared_->wakeToEnd(lock);
    lock.lock();
    shared_->exited.wait(lock, [&] { return shared_->onlyGivenUpLeft(); });
    // Those that ended are joined, so that none is left after the pool (under the lock, which
    // they let go of as they end); those still inside a given-up call are left to end by
    // themselves.
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (!threads_[i].id) continue;  // none could be made in its place
        if (shared_->ended[i]) {
            ::pthread_join(*threads_[i].id, nullptr);
        } else {
            ::pthread_detach(*threads_[i].id);
            if (threads_[i].mapping) stackMappings_[*threads_[i].mapping].kept = true;
        }
    }
    // Every thread joined is off its stack. A mapping that holds the stack of one still inside a
    // given-up call is left to the process: its thread may run on it for as long as the kernel
    // keeps the call.
    for (const StackMapping& mapping : stackMappings_) {
        if (!mapping.kept) ::munmap(mapping.at, stackSlotBytes() * stacksPerMapping_);
    }
}

std::optional<CallPool::Stack> CallPool::takeStack() {
    if (stacksLeft_ == 0) {
        stackMappings_.reserve(stackMappings_.size() + 1);
        void* const mapping = mapStacks(stackSlotBytes() * stacksPerMapping_);
        if (mapping == nullptr) return std::nullopt;
        stackMappings_.push_back({mapping});
        stacksLeft_ = stacksPerMapping_;
    }
    const std::size_t slot = stacksPerMapping_ - stacksLeft_--;
    return Stack{
        static_cast<char*>(stackMappings_.back().at) + slot * stackSlotBytes() + pageBytes(),
        stackMappings_.size() - 1};
}

bool CallPool::startThread(std::shared_ptr<Job> job, std::unique_lock<std::mutex>& lock) {
    // Counted first, so that no other start takes its place while it is made; room first, so
    // that a thread going idle never needs memory to say so.
    shared_->ended.reserve(shared_->ended.size() + 1);
    shared_->idle.reserve(shared_->threads + 1);
    threads_.reserve(threads_.size() + 1);
    const std::optional<Stack> stack = takeStack();
    const std::size_t number = threads_.size();
    threads_.push_back({std::nullopt, stack ? std::optional(stack->mapping) : std::nullopt});
    shared_->ended.push_back(false);
    ++shared_->threads;
    // Made with the mutex let go: a thread takes a tenth of a millisecond or so to make, and
    // meanwhile every caller and every thread of the pool would wait for the mutex.
    pthread_t thread{};
    bool started = false;
    std::exception_ptr failure;  // memory ran out: thrown on, once the count is taken back
    lock.unlock();
    try {
        auto start = std::make_unique<ThreadStart>(
            [shared = shared_, number, job = std::move(job)]() mutable {
                work(std::move(shared), number, std::move(job));
            });
        started = startPthread(thread, start, stack ? stack->lowest : nullptr);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (started) {
        threads_[number].id = thread;
        return true;
    }
    --shared_->threads;
    shared_->ended[number] = true;
    shared_->settled();
    if (failure) std::rethrow_exception(failure);
    return false;
}

bool CallPool::enqueue(std::shared_ptr<Job> job, unsigned mostThreads, unsigned processors) {
    std::unique_lock lock(shared_->mutex);
    if (job->deferrable) {
        shared_->startingDeferrable(processors, mostThreads);
        if (shared_->busy() >= shared_->depth) {
            shared_->deferred.push_back(std::move(job));
            return true;
        }
    } else if (shared_->inLineFirst()) {
        shared_->queued.push_back(std::move(job));
        return true;
    }
    if (!shared_->idle.empty()) {
        Idle* idle = shared_->idle.back();
        shared_->idle.pop_back();
        lock.unlock();
        idle->wake(std::move(job));
        return true;
    }
    const unsigned answering = shared_->threads - shared_->inGivenUp;
    if (answering < mostThreads && shared_->threads < mostThreads + kMostHeld) {
        if (startThread(job, lock)) return true;
        // With no thread running, the call is made here (but for one never to be); otherwise one
        // of those running makes it.
        if (shared_->threads == 0) {
            if (job->elsewhere) return false;
            lock.unlock();
            job->state = Job::State::kRunning;
            job->run();
            job->state = Job::State::kDone;
            job->afterwards();
            return true;
        }
    }
    (job->deferrable ? shared_->deferred : shared_->queued).push_back(std::move(job));
    return true;
}

bool CallPool::awaitJob(Job& job, Clock::duration bound) {
    std::unique_lock lock(job.mutex);
    for (;;) {
        if (job.state == Job::State::kDone) return true;
        if (job.state == Job::State::kRunning) {
            if (job.changed.wait_until(lock, job.began + bound,
                                       [&] { return job.state == Job::State::kDone; })) {
                return true;
            }
            if (Clock::now() < job.began + bound) continue;  // it said it still answers
            break;
        }
        // Waiting in line: not late while a thread may still come to it. Woken only once it is
        // done, not as it begins (a wake-up for nothing, where most calls wait in line first).
        job.changed.wait_for(lock, bound, [&] { return job.state == Job::State::kDone; });
        if (job.state != Job::State::kQueued) continue;
        std::unique_lock shared(shared_->mutex);
        if (job.deferrable) {
            // Deferred so long, the threads that were to come to it may be held in calls that
            // do not return: it goes to the front of the line, for an idle thread or a new one.
            auto& deferred = shared_->deferred;
            const auto at = std::find_if(
                deferred.begin(), deferred.end(),
                [&](const std::shared_ptr<Job>& queued) { return queued.get() == &job; });
            if (at != deferred.end()) {
                shared_->queued.push_front(std::move(*at));
                deferred.erase(at);
                if (!shared_->idle.empty()) {
                    shared_->wakeForLine();
                    continue;
                }
            }
        }
        if (shared_->threads == shared_->inGivenUp && !startThread(nullptr, shared)) {
            job.state = Job::State::kGivenUp;
            return false;
        }
    }
    leaveUnderWay(job);
    return false;
}

void CallPool::leaveUnderWay(Job& job) {
    // A call under way leaves its thread inside it, which the pool's end does not wait for, and
    // which another takes the place of where calls wait in line. Counted before the job's lock is
    // let go, so that the thread, which looks at the job's state under that lock once its call
    // returns, never takes the count back before it is made.
    std::unique_lock shared(shared_->mutex);
    ++shared_->inGivenUp;
    job.state = Job::State::kGivenUp;  // before a start that may throw (memory ran out)
    shared_->wakeForLine();
    if ((!shared_->queued.empty() || !shared_->deferred.empty()) && shared_->idle.empty() &&
        shared_->threads < shared_->inGivenUp + kMostHeld) {
        startThread(nullptr, shared);
    }
}

void CallPool::giveUpJob(Job& job) {
    const std::lock_guard lock(job.mutex);
    if (job.state == Job::State::kQueued) {
        job.state = Job::State::kGivenUp;  // the thread that takes it from the line passes it by
    } else if (job.state == Job::State::kRunning) {
        leaveUnderWay(job);
    }
}

// One deferrable call in kMeasuredEvery is measured while the averages settle (their first
// kSettled measures), and one in kMeasuredEverySettled after. Each measure costs six system calls
// on /proc: with small files on a share and every processor busy, measuring one call in 8
// throughout took 3 to 10% of a search's time on two processors (bench/results/
// 2026-12-27-latency-server-table.md), while the averages, which weigh each new measure a
// sixteenth, still follow a change in the server's answers within a few hundred calls. None is
// where calls cannot be measured, so that no call tries again what failed.
bool CallPool::measure(Shared& shared) {
    constexpr std::uint64_t kMeasuredEvery = 8;
    constexpr std::uint64_t kMeasuredEverySettled = 32;
    constexpr std::uint64_t kSettling = Shared::kSettled * kMeasuredEvery;
    if (shared.unmeasurable.load(std::memory_order_relaxed)) return false;
    const std::uint64_t call = shared.deferrableCalls.fetch_add(1, std::memory_order_relaxed);
    return call < kSettling ? call % kMeasuredEvery == 0
                            : (call - kSettling) % kMeasuredEverySettled == 0;
}

void CallPool::stillAnswering() {
    if (running == nullptr) return;
    const std::lock_guard lock(running->mutex);
    running->began = Clock::now();
}

void CallPool::work(std::shared_ptr<Shared> shared, std::size_t number, std::shared_ptr<Job> job) {
    Idle self;
    for (;;) {
        bool givenUpUnderWay = false;
        // (A thread started for the calls in line has none yet.)
        if (job && job->unwaited) {
            {
                const std::lock_guard lock(shared->mutex);
                ++shared->inGivenUp;
                shared->settled();
            }
            job->run();
            givenUpUnderWay = true;  // its count is taken back below, as for a given-up call
        } else if (job) {
            std::unique_lock jobLock(job->mutex);
            if (job->state != Job::State::kGivenUp) {  // given up before it began: never made
                job->state = Job::State::kRunning;
                job->began = Clock::now();
                jobLock.unlock();
                running = job.get();
                const bool measuring = job->deferrable && measure(*shared);
                const std::optional<CallTimes> before = measuring ? callTimes() : std::nullopt;
                if (measuring && !before) {
                    const std::lock_guard lock(shared->mutex);
                    shared->cannotMeasure();
                }
                job->run();
                if (before) {
                    if (const std::optional<CallTimes> after = callTimes()) {
                        const double wall =
                            std::chrono::duration<double, std::nano>(after->wall - before->wall)
                                .count();
                        const double ran = static_cast<double>(after->ran - before->ran);
                        const double ready = static_cast<double>(after->ready - before->ready);
                        const std::lock_guard lock(shared->mutex);
                        shared->measured(std::max(wall - ran - ready, 0.0), ran);
                    }
                }
                running = nullptr;
                jobLock.lock();
                givenUpUnderWay = job->state == Job::State::kGivenUp;
                if (!givenUpUnderWay) {
                    job->state = Job::State::kDone;
                    job->changed.notify_all();
                }
                if (!givenUpUnderWay && job->hasAfterwards) {
                    jobLock.unlock();
                    {
                        const std::lock_guard lock(shared->mutex);
                        ++shared->inGivenUp;
                        shared->settled();
                    }
                    job->afterwards();
                    givenUpUnderWay = true;  // its count is taken back below
                }
            }
        }
        job.reset();  // a given-up call's answer goes with it (a descriptor is closed)
        std::unique_lock lock(shared->mutex);
        if (givenUpUnderWay) {
            --shared->inGivenUp;
        }
        job = shared->next();
        if (job) continue;
        if (shared->stopping) break;
        self.woken.store(0, std::memory_order_relaxed);
        shared->idle.push_back(&self);
        lock.unlock();
        while (self.woken.load(std::memory_order_acquire) == 0) futexWait(self.woken, 0);
        job = std::move(self.next);
        if (!job) break;  // the pool's end
    }
    std::unique_lock lock(shared->mutex);
    --shared->threads;
    shared->ended[number] = true;
    shared->settled();
    // (Those it wakes are still counted: the pool's end, and its stacks, wait for them.)
    if (shared->stopping) shared->wakeToEnd(lock);
}

}  // namespace velmor
