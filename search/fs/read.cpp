#include "search/fs/read.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "search/fs/descriptor.h"
#include "search/fs/descriptors.h"

namespace velmor {
namespace {

// A file is read whole, so one larger than half the machine's memory counts as unreadable
// instead of exhausting it (/proc/kcore claims 128 TiB).
std::size_t largestReadableFile() {
    static const std::size_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) / 2 * pageSize
                                         : std::size_t{1} << 30;
    }();
    return limit;
}

// Gives 0 once the whole file is in `contents`, or else why not: the errno of the read that
// failed, or EFBIG.
int readAll(int fd, std::size_t sizeHint, std::string& contents) {
    constexpr std::size_t kMinimumBuffer = 64 * 1024;
    if (sizeHint > largestReadableFile()) return EFBIG;
    // One byte past the expected size, so that a file that has not grown ends in one read.
    contents.resize(sizeHint + 1 > kMinimumBuffer ? sizeHint + 1 : kMinimumBuffer);
    std::size_t used = 0;
    for (;;) {
        if (used == contents.size()) {
            if (used > largestReadableFile()) return EFBIG;
            contents.resize(contents.size() * 2);
        }
        const ssize_t got = ::read(fd, contents.data() + used, contents.size() - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;  // EAGAIN from a source that would block counts as unreadable
        }
        used += static_cast<std::size_t>(got);
    }
    contents.resize(used);
    return 0;
}

// Files that the kernel makes up as they are read: some never end (/proc/PID/pagemap gives
// hundreds of gigabytes of zeros), and some are consumed by reading (/proc/kmsg, trace_pipe).
// The verdict is kept for the last device, since a walk meets one file system many times in a row.
bool isKernelGenerated(int fd, dev_t device) {
    thread_local dev_t lastDevice = 0;
    thread_local bool lastVerdict = false;
    if (device == lastDevice && lastDevice != 0) return lastVerdict;
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case SELINUX_MAGIC:
        case SMACK_MAGIC:
        case BINFMTFS_MAGIC:
        case 0x62656570 /* configfs */:
        case 0x65735543 /* fusectl */:
            lastVerdict = true;
            break;
        default:
            lastVerdict = false;
    }
    lastDevice = device;
    return lastVerdict;
}

// openat, or with `onlyCached` openat2 with RESOLVE_CACHED, which fails with EAGAIN where the
// lookup would have to read the disk. Where the kernel has no openat2 or no RESOLVE_CACHED (before
// Linux 5.12), or a sandbox refuses it, it opens as openat does from then on.
int openInFolder(int folderFd, const char* name, int flags, bool onlyCached) {
    static std::atomic<bool> noCachedOpens{false};
    if (onlyCached && !noCachedOpens.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.resolve = RESOLVE_CACHED;
        const int fd = static_cast<int>(::syscall(SYS_openat2, folderFd, name, &how, sizeof how));
        if (fd >= 0 || (errno != ENOSYS && errno != EINVAL && errno != EPERM)) return fd;
        noCachedOpens.store(true, std::memory_order_relaxed);
    }
    return ::openat(folderFd, name, flags);
}

}  // namespace

namespace {

OpenResult failed(int error) {
    OpenResult result;
    result.outcome =
        namesNothing(error) ? OpenResult::Outcome::kNotRegular : OpenResult::Outcome::kFailed;
    result.error = error;
    return result;
}

OpenResult notRegular() {
    OpenResult result;
    result.outcome = OpenResult::Outcome::kNotRegular;
    return result;
}

}  // namespace

OpenResult openRegularFile(int folderFd, const char* name, OpenWay way) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    OpenResult result;
    if (way == OpenWay::kListedRegular || way == OpenWay::kCachedOnly) {
        const bool onlyCached = way == OpenWay::kCachedOnly;
        result.fd.reset(openInFolder(folderFd, name, kFlags | O_NOFOLLOW, onlyCached));
        if (!result.fd.valid()) {
            const int error = errno;
            if (onlyCached && error == EAGAIN) {
                result.outcome = OpenResult::Outcome::kWouldWaitForDisk;
                return result;
            }
            // A link now: followed the usual way, which kCachedOnly leaves to its caller.
            if (error != ELOOP) return failed(error);
            if (onlyCached) {
                result.error = error;
                return result;
            }
        } else if (::fstat(result.fd.get(), &result.status) != 0) {
            return failed(errno);
        } else if (!S_ISREG(result.status.st_mode) ||
                   isKernelGenerated(result.fd.get(), result.status.st_dev)) {
            return notRegular();
        } else {
            result.outcome = OpenResult::Outcome::kOpened;
            return result;
        }
    }
    // Each following of a link may fetch its text from a remote server again: read once, and its
    // target stated and opened by that text, from the link's folder as the kernel would. Text
    // that fills the buffer may be cut short, and is followed the usual way instead, as is an
    // entry that is no longer a link (EINVAL).
    const char* path = name;
    char text[PATH_MAX];
    if (way == OpenWay::kLinkReadOnce) {
        const ssize_t length = ::readlinkat(folderFd, name, text, sizeof text);
        if (length < 0 && errno != EINVAL) return failed(errno);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
            text[length] = '\0';
            path = text;
        }
    }
    struct stat target;
    if (::fstatat(folderFd, path, &target, 0) != 0) return failed(errno);
    if (!S_ISREG(target.st_mode)) return notRegular();
    result.fd.reset(::openat(folderFd, path, kFlags));
    if (!result.fd.valid()) return failed(errno);
    if (::fstat(result.fd.get(), &result.status) != 0) return failed(errno);
    if (!S_ISREG(result.status.st_mode) || result.status.st_dev != target.st_dev ||
        result.status.st_ino != target.st_ino ||
        isKernelGenerated(result.fd.get(), result.status.st_dev)) {
        return notRegular();
    }
    result.outcome = OpenResult::Outcome::kOpened;
    return result;
}

ReadResult readRegularFile(int folderFd, const char* name, std::string& contents) {
    contents.clear();
    const OpenResult file = openRegularFile(folderFd, name);
    if (file.outcome != OpenResult::Outcome::kOpened) {
        return {file.outcome == OpenResult::Outcome::kNotRegular ? ReadResult::Outcome::kNotRegular
                                                                 : ReadResult::Outcome::kFailed,
                file.error};
    }
    int error = 0;
    try {
        error = readAll(file.fd.get(), static_cast<std::size_t>(file.status.st_size), contents);
        if (error == 0) return {ReadResult::Outcome::kRead, 0};
    } catch (...) {
        // Memory ran out, which ends the search (contract.h): not a file that cannot be read.
        std::string().swap(contents);
        throw;
    }
    std::string().swap(contents);
    return {ReadResult::Outcome::kFailed, error};
}

}  // namespace velmor
