#include "search/parallel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace velmor {
namespace {

// A folder's listing: not started, queued for a job, being read, done.
enum : int { kUnlisted, kQueued, kListing, kListed };

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

ParallelWalk::ParallelWalk(const std::string& folderPath, Spawn spawn)
    : rootPath_(folderPath), spawn_(std::move(spawn)) {
    raiseDescriptorLimit();
    struct rlimit limit;
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    foldersAhead_ = static_cast<int>(std::min<rlim_t>(kMostFoldersAhead, descriptors / 8));
    root_.serial = ++serials_;
    list(root_, true);
    enter(root_);
}

bool ParallelWalk::list(Folder& folder, bool walking) {
    int state = folder.state.load(std::memory_order_acquire);
    do {
        // A job lists only what was queued for it; the walking thread anything not yet started.
        if (state != kQueued && (state != kUnlisted || !walking)) return false;
    } while (!folder.state.compare_exchange_weak(state, kListing, std::memory_order_acq_rel));
    if (state == kUnlisted) ahead_.fetch_add(1, std::memory_order_relaxed);
    if (!read(folder) && !walking) {
        // Out of descriptors here: the walking thread tries again once it comes to the folder.
        ahead_.fetch_sub(1, std::memory_order_relaxed);
        folder.state.store(kUnlisted, std::memory_order_release);
        folder.state.notify_all();
        return true;
    }
    for (const Entry& entry : folder.entries) {
        if (entry.child != nullptr) startListing(*entry.child);
    }
    // Folders live as long as the walk, so waking its waiter after the store is safe.
    folder.state.store(kListed, std::memory_order_release);
    folder.state.notify_all();
    return true;
}

bool ParallelWalk::read(Folder& folder) {
    const int fd = folder.parent == nullptr
                       ? ::open(rootPath_.c_str(), kFolderFlags)
                       : (folder.parent->open ? ::openat(folder.parent->open->fd(), folder.name,
                                                         kFolderFlags | O_NOFOLLOW)
                                              : -1);
    if (fd < 0) return errno != EMFILE && errno != ENFILE;
    struct stat st;
    bool loops = ::fstat(fd, &st) != 0;
    for (const Folder* above = folder.parent; above != nullptr && !loops; above = above->parent) {
        loops = above->device == st.st_dev && above->inode == st.st_ino;
    }
    if (loops) {  // a folder that is its own ancestor (a bind-mount loop) is not entered again
        ::close(fd);
        return true;
    }
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.open = std::make_shared<const OpenFolder>(fd);

    thread_local std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
        if (got <= 0) break;  // the end, or a folder that fails part-way: either way, done with it
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += d->d_reclen;
            if (isDotOrDotDot(d->d_name)) continue;
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat entry;
                if (::fstatat(fd, d->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
                    type = static_cast<unsigned char>(IFTODT(entry.st_mode));
                }
            }
            folder.entries.push_back({static_cast<std::uint32_t>(folder.names.size()), type, nullptr});
            folder.names.append(d->d_name);
            folder.names.push_back('\0');
        }
    }
    for (Entry& entry : folder.entries) {
        if (entry.type != DT_DIR) continue;
        auto& subfolder = folder.subfolders.emplace_back(std::make_unique<Folder>());
        subfolder->parent = &folder;
        subfolder->name = folder.names.data() + entry.nameOffset;
        subfolder->serial = serials_.fetch_add(1, std::memory_order_relaxed) + 1;
        entry.child = subfolder.get();
    }
    return true;
}

void ParallelWalk::startListing(Folder& folder) {
    if (!spawn_ || ahead_.load(std::memory_order_relaxed) >= foldersAhead_) return;
    int expected = kUnlisted;
    if (!folder.state.compare_exchange_strong(expected, kQueued, std::memory_order_relaxed)) return;
    ahead_.fetch_add(1, std::memory_order_relaxed);
    spawn_([this, &folder] { list(folder, false); });
}

void ParallelWalk::waitListed(Folder& folder) {
    for (;;) {
        if (list(folder, true)) return;
        const int state = folder.state.load(std::memory_order_acquire);
        if (state == kListed) return;
        if (state == kListing) folder.state.wait(kListing, std::memory_order_acquire);
    }
}

void ParallelWalk::enter(Folder& folder) {
    waitListed(folder);
    if (!folder.open) {
        ahead_.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    levels_.push_back({&folder, 0, 0});
    prefetch();
}

void ParallelWalk::prefetch() {
    if (!spawn_) return;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        const std::vector<Entry>& entries = level->folder->entries;
        for (; level->prefetched < entries.size(); ++level->prefetched) {
            if (ahead_.load(std::memory_order_relaxed) >= foldersAhead_) return;
            if (Folder* child = entries[level->prefetched].child) startListing(*child);
        }
    }
}

const WalkEntry* ParallelWalk::next() {
    if (descendInto_ != nullptr) {
        Folder* child = std::exchange(descendInto_, nullptr);
        child->pathLength = path_.size() + 1;
        enter(*child);
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        Folder& folder = *level.folder;
        if (level.next == folder.entries.size()) {
            // Done with it: its listing goes, its descriptor stays for as long as files need it.
            std::vector<Entry>().swap(folder.entries);
            std::string().swap(folder.names);
            folder.open.reset();
            ahead_.fetch_sub(1, std::memory_order_relaxed);
            levels_.pop_back();
            prefetch();  // room for one more
            continue;
        }
        const Entry& entry = folder.entries[level.next++];
        const char* name = folder.names.data() + entry.nameOffset;
        path_.resize(folder.pathLength);
        if (folder.pathLength > 0) path_.back() = '/';
        path_.append(name);
        const bool isFolder = entry.type == DT_DIR;
        entry_ = {folder.open->fd(), name, path_, isFolder, entry.type, folder.serial};
        if (isFolder) descendInto_ = entry.child;
        return &entry_;
    }
    return nullptr;
}

const std::shared_ptr<const OpenFolder>& ParallelWalk::folderOfEntry() const {
    return levels_.back().folder->open;
}

}  // namespace velmor
