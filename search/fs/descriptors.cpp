#include "search/fs/descriptors.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace velmor {

void raiseDescriptorLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::size_t descriptorShare(std::size_t divisor, std::size_t least, std::size_t most) {
    struct rlimit limit;
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return static_cast<std::size_t>(std::clamp<rlim_t>(descriptors / divisor, least, most));
}

bool outOfDescriptors() {
    return errno == EMFILE || errno == ENFILE;
}

void pauseForDescriptor() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

bool isFolder(int fd, dev_t device, ino_t inode) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

int reopenFolder(int below, const std::string& root, std::string_view relativePath, dev_t device,
                 ino_t inode) {
    int fd = below >= 0 ? ::openat(below, "..", kFolderFlags) : -1;
    if (fd >= 0 && isFolder(fd, device, inode)) return fd;
    if (fd >= 0) ::close(fd);
    // Moved, or entered through a mount: down from the top by its path.
    fd = ::open(root.c_str(), kFolderFlags);
    for (std::size_t from = 0; fd >= 0 && from < relativePath.size();) {
        const std::size_t slash = std::min(relativePath.find('/', from), relativePath.size());
        const std::string name(relativePath.substr(from, slash - from));
        const int next = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
        ::close(fd);
        fd = next;
        from = slash + 1;
    }
    if (fd >= 0 && !isFolder(fd, device, inode)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

unsigned char typeFromStatus(int folderFd, const char* name) {
    struct stat st;
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return static_cast<unsigned char>(IFTODT(st.st_mode));
}

}  // namespace velmor
