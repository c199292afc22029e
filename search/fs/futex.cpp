/*
 * Puts threads to sleep and wakes them on an atomic word by calling the kernel's futex directly,
 * and gives the clock that its deadlines are read against.
 */
#include "search/fs/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace velmor {

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen,
               std::optional<std::int64_t> until) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    constexpr std::int64_t kBillion = 1'000'000'000;
    timespec deadline{};
    // The bitset wait takes an absolute time, so a caller woken early can wait again with the same
    // `until`: 2'500'000'000 becomes 2 s and 500'000'000 ns.
    if (until)
        deadline = {static_cast<time_t>(*until / kBillion), static_cast<long>(*until % kBillion)};
    ::syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, seen, until ? &deadline : nullptr,
              nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace velmor
