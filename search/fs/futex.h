// Futex waits and wakes on a 32-bit atomic word: a timed wait, which the standard atomics lack,
// and a wait with no spin first (libstdc++'s atomic waits spin on sched_yield before they sleep,
// which where every wait is for a server is a context switch for nothing).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace velmor {

// The steady clock's time, in nanoseconds: CLOCK_MONOTONIC, as futexWait takes it.
std::int64_t steadyNow();

// Sleeps while `word` holds `seen`, up to `until` (steadyNow's time) where given. May wake early;
// the caller looks again.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen,
               std::optional<std::int64_t> until = std::nullopt);

// Wakes every thread asleep on `word`. Harmless where the word has gone meanwhile (its thread
// woke and went on by itself): a wake touches no memory, and every sleeper looks again.
void futexWake(std::atomic<std::uint32_t>& word);

}  // namespace velmor
