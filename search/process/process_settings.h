// Process settings: what a program that searches sets for its whole process, in one place.
//
// applyProcessSettings is called once by each program at its start, before it starts threads
// (the application's main, the bench driver's, the tests' mains, the fuzz replay driver's);
// nothing in a search changes a process-wide setting. A search in a program that never calls it
// still works, within the limits and allocator the process has (a walk made on its own, a test).
//
// POSIX and glibc only; no other room.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor {

// Raises the soft limit on open descriptors to the hard one, so that a search's budget of
// descriptors (fs/descriptors.h) is what the system allows; grows the process's descriptor table
// once, up front, to what a search may hold; holds glibc's threshold for serving an allocation
// by a mapping of its own where it starts; and caps the heaps that glibc keeps for the process's
// threads (heapsCapped): two for each of a search's own threads, and under a limit on address
// space, fewer still.
void applyProcessSettings();

// The process's limit on address space (ulimit -v), in bytes, if it has one.
std::optional<std::uint64_t> addressSpaceLimit();

// Threads a search uses at the least. On a cold page cache each searching thread waits for one
// read at a time, so the threads are the reads in flight, and a disk serves many at once about
// as fast as one: on few cores, 16 threads search a cold tree much sooner than one per core,
// while warm searches take the same time. More than this costs warm searches on many cores.
// (The timings: bench/results/2026-12-25-threads-and-openers.md.) The heaps are capped for them.
inline constexpr unsigned kLeastSearchThreads = 16;

// The address space that glibc reserves for each heap it makes for the process's threads.
inline constexpr std::uint64_t kThreadHeapBytes = std::uint64_t{64} << 20;

// The most heaps that glibc keeps for the process's threads, its main one among them, each of the
// others reserving kThreadHeapBytes of address space, where applyProcessSettings capped them; 0
// where it did not (on 4 processors or fewer, without a limit on address space), and glibc gives
// each thread that allocates one of its own, up to 8 per processor.
unsigned heapsCapped();

// The address space that the capped heaps reserve once all are made: kThreadHeapBytes for each
// but glibc's main one, which grows within the process's data segment (counted as reserving it
// too, it left a search through a share under 300 MB so few threads that it took 2.1 / 1.2 s
// cold / warm in place of 1.3 / 0.65); 0 where they are not capped.
std::uint64_t cappedHeapsBytes();

// Gives the heap's free memory back to the system: glibc keeps the free space of every thread's
// arena for later, hundreds of megabytes after a search of millions of hits has gone.
void releaseFreedMemory();

// The processors this process may run on (its affinity mask, which taskset, a container's cpuset
// or a scheduler may narrow), at least 1: what "one thread per core" counts, everywhere.
unsigned usableProcessors();

}  // namespace velmor
