/*
 * Estimates how many descriptors a search may open, and finds folders again whose descriptors were
 * let go. The budget is the soft limit less what is open and what is reserved; the open ones are
 * counted from /proc/self/fd, or by probing numbers where that cannot be read. Nothing is cached,
 * so each answer holds only for the moment it was taken. Reopening tells a shortage of
 * descriptors, reported in `wanting`, from a folder that is not found.
 */
#include "search/fs/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

namespace velmor {

namespace {

std::size_t softLimit() {
    constexpr rlim_t kLargest = rlim_t{1} << 30;  // for RLIM_INFINITY
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return static_cast<std::size_t>(std::min(limit.rlim_cur, kLargest));
}

// The open descriptors below `limit`, as /proc/self/fd lists them (but for the one that reads
// it); none where it cannot be read for want of a descriptor, then `limit` is taken as held.
std::optional<std::size_t> heldFromProc(std::size_t limit) {
    const Descriptor folder(::open("/proc/self/fd", kFolderFlags));
    if (!folder.valid()) {
        // With no descriptor left even for this, probing is skipped: the limit taken as held makes
        // the budget 0.
        if (outOfDescriptors()) return limit;
        return std::nullopt;
    }
    const int fd = folder.get();
    std::size_t held = 0;
    alignas(dirent64) char buffer[4096];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        // A listing that fails midway drops its partial count, and the caller probes instead.
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
            // Advanced before the `continue` below, or a skipped entry would be read forever.
            at += d->d_reclen;
            char* end = nullptr;
            const unsigned long number = std::strtoul(d->d_name, &end, 10);
            if (end == d->d_name || *end != '\0') continue;  // "." and ".."
            // Numbers at or above `limit` can be open if the limit was lowered after they were
            // opened; they take no room below it.
            if (number < limit && number != static_cast<unsigned long>(fd)) ++held;
        }
    }
    return held;
}

// Without /proc: each number asked about in turn, until so many are found free that the budget
// is more than any share of it wants.
std::size_t heldByProbing(std::size_t limit) {
    constexpr std::size_t kEnoughFree = 1 << 16;
    std::size_t held = 0;
    for (std::size_t fd = 0, free = 0; fd < limit && free < kEnoughFree; ++fd) {
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) {
            ++held;
        } else {
            ++free;
        }
    }
    return held;
}

}  // namespace

std::size_t descriptorsHeld() {
    const std::size_t limit = softLimit();
    if (const std::optional<std::size_t> held = heldFromProc(limit)) return *held;
    return heldByProbing(limit);
}

std::size_t searchDescriptorBudget() {
    const std::size_t limit = softLimit();
    const std::size_t taken = descriptorsHeld() + reservedDescriptors(limit);
    // Compared first because the subtraction is unsigned: 1100 taken of 1024 gives 0, not a huge
    // budget.
    return limit > taken ? limit - taken : 0;
}

std::size_t requireDescriptorBudget() {
    const std::size_t budget = searchDescriptorBudget();
    if (budget < kLeastSearchDescriptors) throw OutOfDescriptors();
    return budget;
}

std::size_t DescriptorShare::of(std::size_t budget) const {
    // `least` wins even over a smaller budget: with divisor 4, least 16 and most 128, a budget of
    // 40 gives 16, and 1000 gives 128.
    return std::clamp(budget / divisor, least, most);
}

bool atDescriptorLimit() {
    const std::size_t limit = softLimit();
    return descriptorsHeld() + reservedDescriptors(limit) + kDescriptorLimitMargin >= limit;
}

bool outOfDescriptors() {
    // Reads errno, so it must be asked right after the failed call, before another can overwrite
    // it.
    return outOfDescriptors(errno);
}

void pauseForDescriptor() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

bool isFolder(int fd, dev_t device, ino_t inode) {
    struct stat st;
    // An inode number is unique only within its device, so both must match; a failed fstat counts
    // as another folder.
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

Reopened reopenFolder(int below, const std::string& root, std::string_view relativePath,
                      dev_t device, ino_t inode) {
    Reopened reopened;
    if (below >= 0) {
        Descriptor up(::openat(below, "..", kFolderFlags));
        if (!up.valid() && outOfDescriptors()) {
            reopened.wanting = true;
            return reopened;
        }
        // If `below` was moved, its ".." is a different folder, so a mismatch falls through to the
        // path.
        if (up.valid() && isFolder(up.get(), device, inode)) {
            reopened.folder = std::move(up);
            return reopened;
        }
    }
    // Moved, or entered through a mount: down from the top by its path.
    Descriptor fd(::open(root.c_str(), kFolderFlags));
    for (std::size_t from = 0; fd.valid() && from < relativePath.size();) {
        // Without a further slash, find gives npos and min cuts it to the end: "a/bc" yields "a",
        // then "bc", and `from` becomes 5, ending the loop.
        const std::size_t slash = std::min(relativePath.find('/', from), relativePath.size());
        const std::string name(relativePath.substr(from, slash - from));
        Descriptor next(::openat(fd.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!next.valid() && outOfDescriptors()) {
            reopened.wanting = true;
            return reopened;
        }
        // Closes the parent only now that the child has been opened relative to it; an invalid
        // `next` ends the loop.
        fd = std::move(next);
        from = slash + 1;
    }
    if (!fd.valid()) {
        reopened.wanting = outOfDescriptors();
        return reopened;
    }
    // The path may now name another folder, which is then closed and `folder` left unset.
    if (isFolder(fd.get(), device, inode)) reopened.folder = std::move(fd);
    return reopened;
}

unsigned char typeFromStatus(int folderFd, const char* name) {
    struct stat st;
    // A symbolic link is reported as a link, not as its target.
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return static_cast<unsigned char>(IFTODT(st.st_mode));
}

}  // namespace velmor
