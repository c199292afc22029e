#include "search/process/process_settings.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velmor {
namespace {

void raiseDescriptorLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The kernel grows a process's descriptor table by doubling it, and in a process with several
// threads each growth waits for every processor to pass a quiescent state (milliseconds in a
// virtual machine, with the thread that opens blocked). Growing it once, up front, to what a
// search may hold open keeps that wait out of every search; the table never shrinks again.
void reserveDescriptors() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 64) return;
    const int highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096) - 1);
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, highest);
    if (fd >= 0) ::close(fd);
}

// glibc raises its threshold for serving a request by its own mapping each time such a mapping
// is freed, up to 32 MiB; after the first large hit list of a search goes, the blocks and lists of
// every thread come from per-thread heaps, whose freed space one thread cannot reuse for
// another. Held at glibc's starting value, the threshold keeps a search of millions of hits
// smaller at its peak (bench/results/2026-12-25-threads-and-openers.md).
void holdAllocatorMappingThreshold() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

// The heaps glibc keeps for the process's threads, where capHeaps capped them.
unsigned heapCap = 0;

// glibc makes a heap for each thread that allocates, up to 8 per processor. A search through a
// network share waits on a few hundred threads at once, and each heap made (a mapping, the
// unmapping of what aligns it, a change of protection each time it grows, and advice to drop
// its pages each time it shrinks) holds the lock on the process's mappings against every
// thread's page faults, and each unmapping waits for every processor to drop what it cached of
// them; the process's end unmaps what is left. Capped at kHeapsPerThread for each of the search's
// own threads (at least kLeastSearchThreads, one a processor), these keep a heap each and the
// threads that wait on a server share the rest: on 13 processors, a search of /usr/include
// through latency-fs 0.5 ms away made 300 fewer such calls (of 1,200), its exit took 3 to 4 ms
// in place of 5 to 8, and a search of millions of hits on the local disk took no longer. (Not
// one each: 16 threads that share 4 heaps on 2 processors took a twelfth longer for millions of
// hits.)
//
// Under a limit on address space (ulimit -v), glibc reserves 64 MiB of it for each heap, and
// three dozen threads take two gigabytes: a search on a network share ran with a handful where
// the limit was a gigabyte. Capped at a quarter of the limit's worth of heaps (two at the least),
// the threads past the cap share those made, and cost little more than their stacks. (Not
// fewer: threads that share a heap wait for each other, and with two, a search of millions of
// hits took a sixth longer on 13 cores; with the quarter, a tenth at 2 GB.) Before threads
// start: glibc settles its count of heaps once it has made eight.
void capHeaps() {
#ifdef __GLIBC__
    constexpr std::uint64_t kHeapsPerThread = 2;
    const std::uint64_t processors = usableProcessors();
    std::uint64_t heaps =
        kHeapsPerThread * std::max<std::uint64_t>(kLeastSearchThreads, processors);
    if (const std::optional<std::uint64_t> limit = addressSpaceLimit())
        heaps = std::min(heaps, std::max<std::uint64_t>(*limit / 4 / kThreadHeapBytes, 2));
    if (heaps >= std::uint64_t{8} * processors) return;  // no fewer than glibc's own
    if (::mallopt(M_ARENA_MAX, static_cast<int>(heaps)) == 1)
        heapCap = static_cast<unsigned>(heaps);
#endif
}

}  // namespace

void applyProcessSettings() {
    raiseDescriptorLimit();
    reserveDescriptors();  // within the raised limit
    holdAllocatorMappingThreshold();
    capHeaps();
}

std::optional<std::uint64_t> addressSpaceLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    return limit.rlim_cur;
}

unsigned heapsCapped() {
    return heapCap;
}

std::uint64_t cappedHeapsBytes() {
    return heapCap > 0 ? (heapCap - 1) * kThreadHeapBytes : 0;
}

void releaseFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

unsigned usableProcessors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace velmor
