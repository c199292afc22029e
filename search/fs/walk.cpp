#include "search/fs/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmor {

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

FolderWalk::FolderWalk(const std::string& folderPath, std::size_t mostOpenLevels)
    : root_(folderPath), openLevels_(mostOpenLevels) {
    Descriptor fd;
    int error = 0;
    waits_.retry([&] {
        fd.reset(::open(folderPath.c_str(), kFolderFlags));
        error = errno;
        return fd.valid() || !outOfDescriptors(error);
    });
    if (fd.valid()) {
        enter(std::move(fd), 0);
    } else if (!namesNothing(error)) {
        ++unreadableFolders_;
    }
}

FolderWalk::~FolderWalk() {
    for (Level& level : levels_) {
        if (level.dir != nullptr) closeListing(level);
    }
}

void FolderWalk::closeListing(Level& level) {
    ::closedir(level.dir);
    level.dir = nullptr;
    (void)level.fd.release();  // closed with the stream
}

void FolderWalk::enter(Descriptor fd, std::size_t pathLength) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        ++unreadableFolders_;
        return;
    }
    if (ancestors_.contains({st.st_dev, st.st_ino})) return;  // a loop
    // Room first, so that nothing fails once the folder is a level (memory may run out).
    if (levels_.size() == levels_.capacity()) levels_.reserve(levels_.size() * 2 + 8);
    ancestors_.insert({st.st_dev, st.st_ino});
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) {
        ancestors_.erase({st.st_dev, st.st_ino});
        ++unreadableFolders_;
        return;
    }
    Level& level = levels_.emplace_back();
    level.dir = dir;
    level.fd = std::move(fd);
    level.device = st.st_dev;
    level.inode = st.st_ino;
    level.pathLength = pathLength;
    openLevels_.opened();
}

void FolderWalk::leave() {
    Level& top = levels_.back();
    const int below = top.fd.get();
    const bool aboveClosed = levels_.size() >= 2 && !levels_[levels_.size() - 2].fd.valid();
    if (aboveClosed) {
        Level& above = levels_[levels_.size() - 2];
        Reopened reopened;
        waits_.retry([&] {
            reopened = reopenFolder(below, root_, folderPath(path_, above.pathLength), above.device,
                                    above.inode);
            return !reopened.wanting;
        });
        above.fd = std::move(reopened.folder);
        if (!above.fd.valid()) {
            above.rest.clear();  // gone, or another folder now: the rest of it is passed over
            above.next = 0;
            above.unreadable = true;
        }
        openLevels_.backIn(levels_.size() - 2, above.fd.valid());
    }
    if (top.unreadable) ++unreadableFolders_;
    const bool wasOpen = top.fd.valid();
    if (top.dir != nullptr) closeListing(top);
    top.fd.reset();
    openLevels_.left(wasOpen);
    ancestors_.erase({top.device, top.inode});
    levels_.pop_back();
}

void FolderWalk::closeLevel(Level& level) {
    if (level.dir != nullptr) {
        // What is left of its listing is kept, so that it need not be read again.
        for (;;) {
            errno = 0;
            const dirent* d = ::readdir(level.dir);
            if (d == nullptr) {
                if (errno != 0) level.unreadable = true;  // failed part-way
                break;
            }
            if (isDotOrDotDot(d->d_name)) continue;
            level.rest.emplace_back(static_cast<std::uint32_t>(level.names.size()), d->d_type);
            level.names.append(d->d_name);
            level.names.push_back('\0');
        }
        closeListing(level);
    }
    level.fd.reset();
}

Descriptor FolderWalk::openChild() {
    const auto close = [this](std::size_t level) {
        closeLevel(levels_[level]);
        return true;
    };
    openLevels_.makeRoom(levels_.size(), close);
    Descriptor fd;
    int error = 0;
    // Short of descriptors, shallower levels go first; with none left to close, others hold
    // them (a reader of files), and the walk waits for one. An EMFILE or ENFILE while the
    // process has room is the file system's (DescriptorWaits::retry): no level is closed for it.
    waits_.retry([&] {
        for (;;) {
            fd.reset(::openat(entry_.folderFd, entry_.name, kFolderFlags | O_NOFOLLOW));
            error = errno;
            if (fd.valid() || !outOfDescriptors(error)) return true;
            if (!atDescriptorLimit() || !openLevels_.closeShallowest(levels_.size(), close))
                return false;
        }
    });
    if (!fd.valid() && !namesNothing(error)) ++unreadableFolders_;
    return fd;
}

const WalkEntry* FolderWalk::next() {
    if (descendNext_) {
        descendNext_ = false;
        Descriptor fd = openChild();
        if (fd.valid()) {
            enter(std::move(fd), path_.size() + 1);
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
            errno = 0;
            const dirent* d = ::readdir(level.dir);
            if (d ==
                nullptr) {  // the end, or a folder that fails part-way: done with it either way
                if (errno != 0) level.unreadable = true;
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

        type = entryType(level.fd.get(), name, type);
        const bool isFolder = type == DT_DIR;
        joinPath(path_, level.pathLength, name);
        entry_ = {level.fd.get(), name, path_, isFolder, type};
        descendNext_ = isFolder;
        return &entry_;
    }
    return nullptr;
}

}  // namespace velmor
