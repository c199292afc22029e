#include "search/walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

FolderWalk::FolderWalk(const std::string& folderPath) {
    raiseDescriptorLimit();
    const int fd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) enter(fd, 0);
}

FolderWalk::~FolderWalk() {
    for (const Level& level : levels_) ::closedir(level.dir);
}

void FolderWalk::enter(int fd, std::size_t pathLength) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || isOpenAncestor(st.st_dev, st.st_ino)) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    levels_.push_back({dir, st.st_dev, st.st_ino, pathLength});
}

bool FolderWalk::isOpenAncestor(dev_t device, ino_t inode) const {
    for (const Level& level : levels_) {
        if (level.device == device && level.inode == inode) return true;
    }
    return false;
}

const WalkEntry* FolderWalk::next() {
    if (descendNext_) {
        descendNext_ = false;
        const int fd =
            ::openat(entry_.folderFd, entry_.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) enter(fd, path_.size() + 1);
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        const dirent* d = ::readdir(level.dir);
        if (d == nullptr) {  // the end, or a folder that fails part-way: either way, done with it
            ::closedir(level.dir);
            levels_.pop_back();
            continue;
        }
        if (isDotOrDotDot(d->d_name)) continue;

        const int folderFd = ::dirfd(level.dir);
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(folderFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = static_cast<unsigned char>(IFTODT(st.st_mode));
            }
        }
        const bool isFolder = type == DT_DIR;
        path_.resize(level.pathLength);
        if (level.pathLength > 0) path_.back() = '/';
        path_.append(d->d_name);
        entry_ = {folderFd, d->d_name, path_, isFolder, type};
        descendNext_ = isFolder;
        return &entry_;
    }
    return nullptr;
}

}  // namespace velmor
