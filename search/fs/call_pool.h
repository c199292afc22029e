// CallPool: threads for calls that may wait long, or never return: opens, listings and reads on a
// network share or a FUSE file system, whose server may be far away or stop answering.
//
// Whoever needs a call's answer starts it (start) and waits for it (wait) no longer than a bound
// from when the call began on its thread (a call waiting in line for a thread is not yet late):
// past it the call is given up and wait gives no answer, and the caller takes the file or folder
// for one that could not be read. A thread left inside a given-up call is replaced where calls
// wait in line, so that calls behind one that never returns are still made. A given-up call that
// had not begun is never made; one under way goes on, on its thread, for as long as the kernel
// keeps it, and its answer is dropped when it comes (a descriptor it opened is closed then). So a
// call holds, by value or shared ownership, everything it touches, never a reference into its
// caller. What a call throws (memory ran out) is thrown on by wait, to the caller; what a call
// nobody waits for throws is dropped: a thread of the pool never ends the process for it.
//
// Threads start as calls come while none is idle, up to the most that each start allows, so the
// calls in flight follow the time each takes: few where calls answer at once, many where each
// waits for a server. The pool's end waits for those of its threads that are idle or
// making calls still wanted, and joins them; never one inside a given-up call, which is detached
// then and ends by itself when its call returns, or with the process. Its threads run on stacks
// of the pool's own, unmapped at its end but for those of threads still inside given-up calls.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor {

// How long a search waits for one call of a file system before it gives it up.
inline constexpr std::chrono::seconds kMostCallWait{10};

// The stack of each thread of a pool. Its calls are system calls and, for a remote file, the
// file's search, which need a few tens of KiB (every test passes with 64 KiB): far below glibc's
// default of 8 MiB, so that under a limit on address space (ulimit -v) the threads that a remote
// file system needs in flight fit within it.
inline constexpr std::size_t kCallStackBytes = std::size_t{512} << 10;

class CallPool {
    struct Shared;

  public:
    using Clock = std::chrono::steady_clock;

    class Job {
      public:
        virtual ~Job() = default;

      private:
        friend class CallPool;
        virtual void run() = 0;
        enum class State { kQueued, kRunning, kDone, kGivenUp };
        std::mutex mutex;
        std::condition_variable changed;  // done
        State state = State::kQueued;
        std::chrono::steady_clock::time_point began;  // once running
        bool unwaited = false;                        // started by startUnwaited
        bool elsewhere = false;                       // started by startElsewhere
        bool deferrable = false;                      // started by startThen
        // Made once the answer is handed back (startThen), counted as a given-up call is.
        virtual void afterwards() {}
        bool hasAfterwards = false;
        std::exception_ptr failure;  // what run threw, for wait to throw on
    };

    // A call started, whose answer (an R) wait gives.
    template <typename R>
    class Pending {
      public:
        Pending() = default;
        bool started() const { return job_ != nullptr; }

      private:
        friend class CallPool;
        struct Answered : Job {
            std::optional<R> answer;
        };
        std::shared_ptr<Answered> job_;
    };

    // `bound`: how long a call is waited for once it began.
    explicit CallPool(Clock::duration bound = kMostCallWait);
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // How long a call is waited for once it began.
    Clock::duration bound() const { return bound_; }

    // Starts `call()` on a thread of the pool, starting one where none is idle and fewer than
    // `mostThreads` run; without a thread to be had, makes it here and now.
    template <typename Call>
    Pending<std::invoke_result_t<Call&>> start(Call call, unsigned mostThreads) {
        return startJob(std::move(call), NoThen{}, mostThreads, false, 0);
    }

    // Starts `call()` as start does, but never here: without a thread to be had, the call is not
    // made at all, and the Pending given is not started().
    template <typename Call>
    Pending<std::invoke_result_t<Call&>> startElsewhere(Call call, unsigned mostThreads) {
        return startJob(std::move(call), NoThen{}, mostThreads, false, 0, true);
    }

    // The answer of a started call, once it comes; none where it has not come the pool's bound
    // after the call began, and then the call is given up. Once per call. What the call threw,
    // it throws.
    template <typename R>
    std::optional<R> wait(Pending<R>& pending) {
        const std::shared_ptr<typename Pending<R>::Answered> job = std::move(pending.job_);
        if (!awaitJob(*job, bound_)) return std::nullopt;
        if (job->failure) std::rethrow_exception(job->failure);
        return std::move(job->answer);
    }

    // Starts `call()` as start does, for a call whose answer nobody needs (a close): nobody waits
    // for it, and while it runs it is counted as a given-up call is, so that it holds up neither
    // other starts nor the pool's end.
    template <typename Call>
    void startUnwaited(Call call, unsigned mostThreads) {
        startJob(
            [call = std::move(call)]() mutable {
                call();
                return true;
            },
            NoThen{}, mostThreads, true, 0);
    }

    // Starts `call()` as start does, and once its answer is handed back, `then()` on the same
    // thread (a close, which may wait for the server), counted as startUnwaited's calls are. A
    // call given up under way never makes `then()`; what it holds goes with its answer.
    //
    // Such calls keep the `processors` busy with as many threads as processors × (1 + the time a
    // call waits / the time it runs + kCallsAheadPerProcessor), as measured on the calls made so
    // far (before the first is measured, as if it waited kFirstWaitsPerRun times as long as it
    // ran; where none can be, as many threads as they need): a thread waits on the server for
    // part of each call, and runs another meanwhile. But no more than a server answers in the
    // least that a call's wait has averaged, or in a millisecond where that is less
    // (kMostAnsweredPerMillisecond), and no fewer than keep the processors busy were calls not
    // to wait: more calls than the server answers at once wait in its line, and each thread
    // started for them costs the processors its start and end. Where so many threads or more
    // are busy, a call waits in line for one of them, behind the calls of start and
    // startUnwaited, rather than wake or start another: a thread that goes from call to call
    // never sleeps and wakes in between, which on few processors costs about as much as the call
    // itself. So where calls wait long for their server, many are in flight, and where they wait
    // little, few, whatever the processors.
    template <typename Call, typename Then>
    Pending<std::invoke_result_t<Call&>> startThen(Call call, Then then, unsigned mostThreads,
                                                   unsigned processors) {
        return startJob(std::move(call), std::move(then), mostThreads, false,
                        std::max(processors, 1u));
    }

    // Said by a call of the pool as it goes on after a step that answered (a read, of a call
    // that reads a file piece by piece): its bound starts again, so that a call of many steps is
    // given up only where one step waits that long. Nothing on a thread not of the pool.
    static void stillAnswering();

    // Gives a started call up now, as wait does once its bound has passed: one not yet begun is
    // never made, and one under way is left to its thread, which holds up neither other starts
    // nor the pool's end. Nothing where the call is done, or where none was started.
    template <typename R>
    void giveUp(Pending<R>& pending) {
        const std::shared_ptr<Job> job = std::move(pending.job_);
        if (job) giveUpJob(*job);
    }

    // start and wait in one.
    template <typename Call>
    std::optional<std::invoke_result_t<Call&>> make(Call call, unsigned mostThreads) {
        auto pending = start(std::move(call), mostThreads);
        return wait(pending);
    }

    // Until the first deferrable call is measured, each is taken to wait kFirstWaitsPerRun times
    // as long as it runs, about what a call measures on a share half a millisecond away: as many
    // threads as calls came would, on few processors, all be ready to run at once, and each call
    // would wait for a processor longer than for its server.
    static constexpr unsigned kFirstWaitsPerRun = 15;
    // The threads for deferrable calls kept busy beyond those that, on average, keep each
    // processor busy: calls come and answer in bursts, and with the average alone, two processors
    // searching a share half a millisecond away sat idle 4 to 9% of the time, waiting for the
    // server all at once, and took a sixth longer.
    static constexpr unsigned kCallsAheadPerProcessor = 8;
    // The calls a server answers in a millisecond, at most: a little above what a share through
    // FUSE answered from the searches of thirteen processors (about 100). At 0.5 ms a call, the
    // 256 threads that thirteen processors asked for searched /usr/include warm in 0.19 s, and
    // 117 or 128 threads in 0.16 s; at 2 ms, 256 threads are still wanted.
    static constexpr double kMostAnsweredPerMillisecond = 128;

  private:
    struct NoThen {
        void operator()() const {}
    };
    // The one way a job is made: `processors` 0 for a call that is not deferrable.
    template <typename Call, typename Then>
    Pending<std::invoke_result_t<Call&>> startJob(Call call, Then then, unsigned mostThreads,
                                                  bool unwaited, unsigned processors,
                                                  bool elsewhere = false) {
        using R = std::invoke_result_t<Call&>;
        struct Made : Pending<R>::Answered {
            Made(Call c, Then t) : call(std::move(c)), then(std::move(t)) {}
            void run() override {
                try {
                    this->answer.emplace(call());
                } catch (...) {
                    this->failure = std::current_exception();
                }
            }
            void afterwards() override {
                try {
                    then();
                } catch (...) {  // nobody to hand it to
                }
            }
            Call call;
            Then then;
        };
        Pending<R> pending;
        pending.job_ = std::make_shared<Made>(std::move(call), std::move(then));
        pending.job_->unwaited = unwaited;
        pending.job_->deferrable = processors > 0;
        pending.job_->hasAfterwards = !std::is_same_v<Then, NoThen>;
        pending.job_->elsewhere = elsewhere;
        if (!enqueue(pending.job_, mostThreads, processors)) pending.job_.reset();
        return pending;
    }
    // False where the job was not made, nor will be: one started elsewhere, with no thread.
    bool enqueue(std::shared_ptr<Job> job, unsigned mostThreads, unsigned processors = 0);
    // True once the job is done; false when `bound` passed after it began first, the job then
    // given up, or when it waits in line with no thread left to make it.
    bool awaitJob(Job& job, Clock::duration bound);
    void giveUpJob(Job& job);
    // Gives up the running `job`, whose lock is held.
    void leaveUnderWay(Job& job);
    // Starts a thread, with `job` or else for the calls in line, with `lock` (of the shared
    // mutex) let go while it is made; false where none could be (and where memory ran out, what
    // that threw, thrown on).
    bool startThread(std::shared_ptr<Job> job, std::unique_lock<std::mutex>& lock);
    // A thread's life: `job`, then each call queued or handed to it while idle.
    static void work(std::shared_ptr<Shared> shared, std::size_t number, std::shared_ptr<Job> job);
    // Whether the deferrable call about to be made is one whose times are measured.
    static bool measure(Shared& shared);

    // A stack for the next thread, from the pool's own mappings (call_pool.cpp); none where no
    // room could be mapped, and the thread takes glibc's.
    struct Stack {
        void* lowest;
        std::size_t mapping;  // of stackMappings_
    };
    std::optional<Stack> takeStack();

    Clock::duration bound_;
    std::shared_ptr<Shared> shared_;
    // Under the shared mutex: each thread started, none where it could not be made, and the
    // mapping of its stack, none where it took glibc's.
    struct Thread {
        std::optional<pthread_t> id;
        std::optional<std::size_t> mapping;
    };
    std::vector<Thread> threads_;
    struct StackMapping {
        void* at;
        bool kept = false;  // holds the stack of a thread left inside a given-up call
    };
    std::vector<StackMapping> stackMappings_;
    std::size_t stacksPerMapping_;
    std::size_t stacksLeft_ = 0;  // in the last of them
};

}  // namespace velmor
