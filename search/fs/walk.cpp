#include "search/fs/walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmor {

void raiseDescriptorLimit() {
    static const bool raised = [] {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        return true;
    }();
    (void)raised;
}

std::size_t descriptorShare(std::size_t divisor, std::size_t least, std::size_t most) {
    struct rlimit limit;
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return static_cast<std::size_t>(std::clamp<rlim_t>(descriptors / divisor, least, most));
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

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

FolderWalk::FolderWalk(const std::string& folderPath) : root_(folderPath) {
    raiseDescriptorLimit();
    // Half the limit leaves room for the file being read and whatever else the process holds.
    mostOpenLevels_ = descriptorShare(2, 2, 4096);
    const int fd = ::open(folderPath.c_str(), kFolderFlags);
    if (fd >= 0) enter(fd, 0);
}

FolderWalk::~FolderWalk() {
    for (const Level& level : levels_) {
        if (level.dir != nullptr) {
            ::closedir(level.dir);
        } else if (level.fd >= 0) {
            ::close(level.fd);
        }
    }
}

void FolderWalk::enter(int fd, std::size_t pathLength) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || ancestors_.contains({st.st_dev, st.st_ino})) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    Level& level = levels_.emplace_back();
    level.dir = dir;
    level.fd = fd;
    level.device = st.st_dev;
    level.inode = st.st_ino;
    level.pathLength = pathLength;
    ancestors_.insert({st.st_dev, st.st_ino});
    ++openLevels_;
}

void FolderWalk::leave() {
    Level& top = levels_.back();
    const int below = top.fd;
    const bool aboveClosed = levels_.size() >= 2 && levels_[levels_.size() - 2].fd < 0;
    if (aboveClosed) {
        Level& above = levels_[levels_.size() - 2];
        if (reopen(above, below)) {
            ++openLevels_;
        } else {
            above.rest.clear();  // gone, or another folder now: the rest of it is passed over
            above.next = 0;
        }
        shallowestOpen_ = levels_.size() - 2;
    }
    if (top.dir != nullptr) {
        ::closedir(top.dir);
    } else if (top.fd >= 0) {
        ::close(top.fd);
    }
    if (top.fd >= 0) --openLevels_;
    ancestors_.erase({top.device, top.inode});
    levels_.pop_back();
}

bool FolderWalk::reopen(Level& level, int below) {
    const std::string_view path =
        std::string_view(path_).substr(0, level.pathLength == 0 ? 0 : level.pathLength - 1);
    level.fd = reopenFolder(below, root_, path, level.device, level.inode);
    return level.fd >= 0;
}

bool FolderWalk::closeShallowest() {
    if (shallowestOpen_ + 1 >= levels_.size()) return false;  // only the top one is open
    Level& level = levels_[shallowestOpen_];
    if (level.dir != nullptr) {
        // What is left of its listing is kept, so that it need not be read again.
        while (const dirent* d = ::readdir(level.dir)) {
            if (isDotOrDotDot(d->d_name)) continue;
            level.rest.emplace_back(static_cast<std::uint32_t>(level.names.size()), d->d_type);
            level.names.append(d->d_name);
            level.names.push_back('\0');
        }
        ::closedir(level.dir);
        level.dir = nullptr;
    } else {
        ::close(level.fd);
    }
    level.fd = -1;
    --openLevels_;
    ++shallowestOpen_;
    return true;
}

int FolderWalk::openChild() {
    while (openLevels_ >= mostOpenLevels_ && closeShallowest()) {
    }
    for (;;) {
        const int fd = ::openat(entry_.folderFd, entry_.name, kFolderFlags | O_NOFOLLOW);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !closeShallowest()) return fd;
    }
}

const WalkEntry* FolderWalk::next() {
    if (descendNext_) {
        descendNext_ = false;
        const int fd = openChild();
        if (fd >= 0) enter(fd, path_.size() + 1);
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        const char* name;
        unsigned char type;
        if (level.dir != nullptr) {
            const dirent* d = ::readdir(level.dir);
            if (d == nullptr) {  // the end, or a folder that fails part-way: either way, done with it
                leave();
                continue;
            }
            name = d->d_name;
            type = d->d_type;
        } else {
            if (level.next == level.rest.size()) {
                leave();
                continue;
            }
            name = level.names.data() + level.rest[level.next].first;
            type = level.rest[level.next].second;
            ++level.next;
        }
        if (isDotOrDotDot(name)) continue;

        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = static_cast<unsigned char>(IFTODT(st.st_mode));
            }
        }
        const bool isFolder = type == DT_DIR;
        path_.resize(level.pathLength);
        if (level.pathLength > 0) path_.back() = '/';
        path_.append(name);
        entry_ = {level.fd, name, path_, isFolder, type};
        descendNext_ = isFolder;
        return &entry_;
    }
    return nullptr;
}

}  // namespace velmor
