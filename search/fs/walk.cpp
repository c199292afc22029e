#include "search/fs/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

FolderWalk::FolderWalk(const std::string& folderPath)
    : root_(folderPath), openLevels_(descriptorShare(kOpenLevels)) {
    int fd = -1;
    waits_.retry([&] {
        fd = ::open(folderPath.c_str(), kFolderFlags);
        return fd >= 0 || !outOfDescriptors();
    });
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
    try {
        // Room first, so that nothing fails once the folder is a level (memory may run out).
        if (levels_.size() == levels_.capacity()) levels_.reserve(levels_.size() * 2 + 8);
        ancestors_.insert({st.st_dev, st.st_ino});
    } catch (...) {
        ::close(fd);
        throw;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ancestors_.erase({st.st_dev, st.st_ino});
        ::close(fd);
        return;
    }
    Level& level = levels_.emplace_back();
    level.dir = dir;
    level.fd = fd;
    level.device = st.st_dev;
    level.inode = st.st_ino;
    level.pathLength = pathLength;
    openLevels_.opened();
}

void FolderWalk::leave() {
    Level& top = levels_.back();
    const int below = top.fd;
    const bool aboveClosed = levels_.size() >= 2 && levels_[levels_.size() - 2].fd < 0;
    if (aboveClosed) {
        Level& above = levels_[levels_.size() - 2];
        waits_.retry([&] {
            above.fd = reopenFolder(below, root_, folderPath(path_, above.pathLength), above.device,
                                    above.inode);
            return above.fd != kNoDescriptor;
        });
        if (above.fd < 0) {
            above.rest.clear();  // gone, or another folder now: the rest of it is passed over
            above.next = 0;
        }
        openLevels_.backIn(levels_.size() - 2, above.fd >= 0);
    }
    if (top.dir != nullptr) {
        ::closedir(top.dir);
    } else if (top.fd >= 0) {
        ::close(top.fd);
    }
    openLevels_.left(top.fd >= 0);
    ancestors_.erase({top.device, top.inode});
    levels_.pop_back();
}

void FolderWalk::closeLevel(Level& level) {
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
}

int FolderWalk::openChild() {
    const auto close = [this](std::size_t level) {
        closeLevel(levels_[level]);
        return true;
    };
    openLevels_.makeRoom(levels_.size(), close);
    int fd = -1;
    // Short of descriptors, shallower levels go first; with none left to close, others hold
    // them (a reader of files), and the walk waits for one.
    waits_.retry([&] {
        for (;;) {
            fd = ::openat(entry_.folderFd, entry_.name, kFolderFlags | O_NOFOLLOW);
            if (fd >= 0 || !outOfDescriptors()) return true;
            if (!openLevels_.closeShallowest(levels_.size(), close)) return false;
        }
    });
    return fd;
}

const WalkEntry* FolderWalk::next() {
    if (descendNext_) {
        descendNext_ = false;
        const int fd = openChild();
        if (fd >= 0) {
            enter(fd, path_.size() + 1);
            openLevels_.trim(levels_.size(), [this](std::size_t level) {
                closeLevel(levels_[level]);
                return true;
            });
        }
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        const char* name;
        unsigned char type;
        if (level.dir != nullptr) {
            const dirent* d = ::readdir(level.dir);
            if (d ==
                nullptr) {  // the end, or a folder that fails part-way: either way, done with it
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

        type = entryType(level.fd, name, type);
        const bool isFolder = type == DT_DIR;
        joinPath(path_, level.pathLength, name);
        entry_ = {level.fd, name, path_, isFolder, type};
        descendNext_ = isFolder;
        return &entry_;
    }
    return nullptr;
}

}  // namespace velmor
