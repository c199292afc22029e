// The resident memory of this process now, from /proc/self/statm (0 where it cannot be read).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace velmor::bench {

inline std::int64_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<std::int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

inline long residentKib() {
    return static_cast<long>(residentBytes() / 1024);
}

}  // namespace velmor::bench
