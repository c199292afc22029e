// The call pool's deferrable calls (startThen): once measured calls show that they do not wait,
// a call waits in line for a busy thread rather than wake another; and a call in that line is made
// as soon as the call that held the busy thread is given up, not a bound later. Real threads.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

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
    constexpr unsigned kMostThreads = 8;
    constexpr unsigned kProcessors = 1;
    // Calls that only run: one busy thread keeps one processor busy (three of them measured).
    for (int i = 0; i < 24; ++i) {
        auto quick = pool.startThen([] { return spin(5ms); }, [] {}, kMostThreads, kProcessors);
        ASSERT_TRUE(pool.wait(quick).has_value());
    }
    const auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    auto held = pool.startThen(
        [opened] {
            opened.wait();
            return 0;
        },
        [] {}, kMostThreads, kProcessors);
    auto behind = pool.startThen([] { return 7; }, [] {}, kMostThreads, kProcessors);

    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(pool.wait(held).has_value());  // given up after the bound
    const std::optional<int> answer = pool.wait(behind);
    const auto waitedBehind = Clock::now() - start - kBound;
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 7);
    EXPECT_LT(waitedBehind, kBound / 2) << "the deferred call waited for a bound of its own";
    gate->set_value();  // the held call returns; its answer is dropped
}

}  // namespace
}  // namespace velmor
