// The call pool's deferrable calls (startThen): before any is measured, a burst of them keeps a
// bounded number of threads busy, and once measured, no more than their server answers in their
// wait, even after calls that hardly waited; once measured calls show that they do not wait, a
// call waits in line for a busy thread rather than wake another; and a call in that line is made
// as soon as the call that held the busy thread is given up, not a bound later. What a call
// throws goes to whoever waits for it. The pool's end unmaps its threads' stacks, but one still
// in use. Real threads.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "search/fs/call_pool.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// About `time` of this thread's processor time, waiting for nothing.
int spin(std::chrono::microseconds time) {
    volatile int sink = 0;
    for (const auto end = Clock::now() + time; Clock::now() < end;) sink = sink + 1;
    return sink;
}

TEST(CallPool, DeferredCallIsMadeOnceTheCallHoldingItsThreadIsGivenUp) {
    if (::access("/proc/thread-self/schedstat", R_OK) != 0) {
        GTEST_SKIP() << "no scheduler statistics: deferrable calls are never deferred";
    }
    constexpr auto kBound = 2s;
    CallPool pool(kBound);
    constexpr unsigned kMostThreads = 32;
    constexpr unsigned kProcessors = 1;
    // Calls that only run (three of them measured): the processor is kept busy by one thread and
    // those ahead of it.
    for (int i = 0; i < 24; ++i) {
        auto quick = pool.startThen([] { return spin(5ms); }, [] {}, kMostThreads, kProcessors);
        ASSERT_TRUE(pool.wait(quick).has_value());
    }
    const auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::vector<CallPool::Pending<int>> held;
    for (unsigned i = 0; i < kProcessors * (1 + CallPool::kCallsAheadPerProcessor); ++i) {
        held.push_back(pool.startThen(
            [opened] {
                opened.wait();
                return 0;
            },
            [] {}, kMostThreads, kProcessors));
    }
    auto behind = pool.startThen([] { return 7; }, [] {}, kMostThreads, kProcessors);

    const Clock::time_point start = Clock::now();
    for (auto& call : held) EXPECT_FALSE(pool.wait(call).has_value());  // given up after the bound
    const std::optional<int> answer = pool.wait(behind);
    const auto waitedBehind = Clock::now() - start - kBound;
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 7);
    EXPECT_LT(waitedBehind, kBound / 2) << "the deferred call waited for a bound of its own";
    gate->set_value();  // the held call returns; its answer is dropped
}

// Deferrable calls held until opened, each counting itself as it begins: how many began is how
// many threads the pool kept busy for them.
class HeldCalls {
  public:
    HeldCalls(CallPool& pool, int count, unsigned mostThreads, unsigned processors) : pool_(pool) {
        std::shared_future<void> opened = gate_->get_future().share();
        for (int i = 0; i < count; ++i) {
            calls_.push_back(pool.startThen(
                [opened, entered = entered_, i] {
                    entered->fetch_add(1);
                    opened.wait();
                    return i;
                },
                [] {}, mostThreads, processors));
        }
    }
    ~HeldCalls() {
        if (!opened_) gate_->set_value();  // a failed test's, lest the pool's end wait for them
    }
    int entered() const { return entered_->load(); }
    // Lets them return, and expects each to answer.
    void open() {
        opened_ = true;
        gate_->set_value();
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            EXPECT_EQ(pool_.wait(calls_[i]), static_cast<int>(i));
        }
    }

  private:
    CallPool& pool_;
    const std::shared_ptr<std::promise<void>> gate_ = std::make_shared<std::promise<void>>();
    const std::shared_ptr<std::atomic<int>> entered_ = std::make_shared<std::atomic<int>>(0);
    std::vector<CallPool::Pending<int>> calls_;
    bool opened_ = false;
};

// Makes 512 deferrable calls at once that each wait `wait` and run little, as they would for a
// share (none: they return at once), and waits for each: so many that the pool has measured them
// (one in eight while its averages settle, one in 32 after) past their settling.
void makeMeasured(CallPool& pool, std::chrono::microseconds wait, unsigned mostThreads,
                  unsigned processors) {
    std::vector<CallPool::Pending<int>> calls;
    for (int i = 0; i < 512; ++i) {
        calls.push_back(pool.startThen(
            [wait] {
                std::this_thread::sleep_for(wait);
                return 0;
            },
            [] {}, mostThreads, processors));
    }
    for (auto& made : calls) ASSERT_TRUE(pool.wait(made).has_value());
}

// How many of as many held calls as `mostThreads` the pool keeps busy at once, given time for all
// that may to begin.
int busyAtOnce(CallPool& pool, unsigned mostThreads, unsigned processors) {
    HeldCalls held(pool, static_cast<int>(mostThreads), mostThreads, processors);
    std::this_thread::sleep_for(200ms);
    const int busy = held.entered();
    held.open();
    return busy;
}

// Before any call has been measured, a burst of deferrable calls does not start a thread for
// each: on few processors they would all be ready to run at once.
TEST(CallPool, CallsStartedBeforeAnyIsMeasuredKeepABoundedNumberOfThreadsBusy) {
    if (::access("/proc/thread-self/schedstat", R_OK) != 0) {
        GTEST_SKIP() << "no scheduler statistics: deferrable calls keep as many threads as come";
    }
    CallPool pool;
    constexpr unsigned kMostThreads = 256;
    constexpr unsigned kProcessors = 1;
    constexpr int kCalls = 64;
    HeldCalls calls(pool, kCalls, kMostThreads, kProcessors);
    const auto until = Clock::now() + 5s;
    constexpr int kFirstBusy =
        1 + CallPool::kFirstWaitsPerRun + CallPool::kCallsAheadPerProcessor;  // one processor
    static_assert(kFirstBusy < kCalls);
    while (calls.entered() < kFirstBusy && Clock::now() < until) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // time for any more to begin
    EXPECT_EQ(calls.entered(), kFirstBusy) << "threads busy before a call is measured";
    calls.open();
}

// Calls that wait long for their server and run little ask for many threads on many processors,
// but no more are kept busy than the server answers in the least time a call waits: more would
// only wait in its line.
TEST(CallPool, CallsThatWaitKeepNoMoreBusyThanTheServerAnswersInTheirWait) {
    if (::access("/proc/thread-self/schedstat", R_OK) != 0) {
        GTEST_SKIP() << "no scheduler statistics: deferrable calls keep as many threads as come";
    }
    CallPool pool;
    constexpr unsigned kMostThreads = 400;
    // So many that the threads which keep them busy, about 25 each, are more than a server
    // answers in a millisecond; few enough that those they keep busy were calls not to wait (9
    // each) are fewer.
    constexpr unsigned kProcessors = 12;
    makeMeasured(pool, 1ms, kMostThreads, kProcessors);
    const int busy = busyAtOnce(pool, kMostThreads, kProcessors);
    // What a server answers in the millisecond a call waited, and half as much again for a wait
    // that took longer on a busy machine.
    EXPECT_LE(busy, CallPool::kMostAnsweredPerMillisecond * 1.5) << "busy at once";
    EXPECT_GE(busy, static_cast<int>(kProcessors));
}

// Calls that hardly waited (files the kernel had cached) do not hold back those that come after
// and wait, below what the server answers in a millisecond.
TEST(CallPool, CallsThatHardlyWaitedDoNotHoldBackThoseThatWait) {
    if (::access("/proc/thread-self/schedstat", R_OK) != 0) {
        GTEST_SKIP() << "no scheduler statistics: deferrable calls keep as many threads as come";
    }
    CallPool pool;
    constexpr unsigned kMostThreads = 400;
    constexpr unsigned kProcessors = 4;
    makeMeasured(pool, 0ms, kMostThreads, kProcessors);
    makeMeasured(pool, 2ms, kMostThreads, kProcessors);
    EXPECT_GT(busyAtOnce(pool, kMostThreads, kProcessors),
              static_cast<int>(kProcessors * (1 + CallPool::kCallsAheadPerProcessor)))
        << "busy at once";
}

// What a call throws (memory ran out on the pool's thread) is thrown by wait, to the caller; a
// call nobody waits for, or one's close, that throws leaves the pool as it was. Either would
// otherwise end the process, from a thread of the pool.
TEST(CallPool, WhatACallThrowsGoesToItsWaiterAndNeverEndsTheProcess) {
    CallPool pool;
    auto failing = pool.start([]() -> int { throw std::bad_alloc(); }, 1);
    EXPECT_THROW(pool.wait(failing), std::bad_alloc);
    EXPECT_THROW(pool.make([]() -> int { throw std::bad_alloc(); }, 1), std::bad_alloc);
    pool.startUnwaited([] { throw std::bad_alloc(); }, 1);
    auto closing = pool.startThen([] { return 1; }, [] { throw std::bad_alloc(); }, 1, 1);
    EXPECT_EQ(pool.wait(closing), 1);
    EXPECT_EQ(pool.make([] { return 2; }, 1), 2);
}

// Whether the page holding `address` is mapped in this process.
bool mapped(const void* address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    void* const start =
        reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
    return ::mincore(start, page, &resident) == 0;
}

// Calls that wait at a gate until it opens, each saying where its thread's stack is.
struct Gated {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::mutex mutex;
    std::vector<const void*> stacks;
    static int call(const std::shared_ptr<Gated>& gated) {
        const int onTheStack = 0;
        {
            const std::lock_guard lock(gated->mutex);
            gated->stacks.push_back(&onTheStack);
        }
        gated->opened.wait();
        return onTheStack;
    }
};

// The pool's end unmaps the stacks of its threads, so that search after search the process
// keeps no more of its address space (which a limit on it may count); but never the stack of a
// thread still inside a given-up call, which goes on there once its call returns.
TEST(CallPool, ItsEndUnmapsTheStacksOfItsThreadsButNotOfOneStillInAGivenUpCall) {
    constexpr unsigned kThreads = 20;
    const auto gated = std::make_shared<Gated>();
    {
        CallPool pool;
        std::vector<CallPool::Pending<int>> calls;
        for (unsigned i = 0; i < kThreads; ++i)
            calls.push_back(pool.start([gated] { return Gated::call(gated); }, kThreads));
        while (true) {
            const std::lock_guard lock(gated->mutex);
            if (gated->stacks.size() == kThreads) break;
        }
        gated->gate.set_value();
        for (auto& call : calls) EXPECT_EQ(pool.wait(call), 0);
    }
    ASSERT_EQ(gated->stacks.size(), kThreads);
    for (const void* stack : gated->stacks) EXPECT_FALSE(mapped(stack));

    const auto stuck = std::make_shared<Gated>();
    const void* stuckStack = nullptr;
    {
        CallPool pool(50ms);
        auto call = pool.start([stuck] { return Gated::call(stuck); }, 1);
        EXPECT_FALSE(pool.wait(call).has_value());  // given up, its thread left inside it
        const std::lock_guard lock(stuck->mutex);
        ASSERT_EQ(stuck->stacks.size(), 1u);
        stuckStack = stuck->stacks.front();
    }
    EXPECT_TRUE(mapped(stuckStack));
    // Its call returns on that stack; were the stack gone, the process would end here.
    stuck->gate.set_value();
    std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace velmor
