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

// A folder's listing: not started, queued for a job, started (by a job or the walking thread).
enum : int { kUnlisted, kQueued, kListing };

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The first run of a listing is small, so that the walk can start on a large folder soon.
constexpr std::size_t kFirstReadBytes = 8 * 1024;
constexpr std::size_t kReadBytes = 64 * 1024;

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
    enter(root_);
}

ParallelWalk::~ParallelWalk() {
    // Folder by folder rather than recursively: a tree may be deeper than the stack.
    std::vector<std::unique_ptr<Folder>> pending = std::move(root_.subfolders);
    while (!pending.empty()) {
        std::unique_ptr<Folder> folder = std::move(pending.back());
        pending.pop_back();
        for (auto& subfolder : folder->subfolders) pending.push_back(std::move(subfolder));
    }
}

void ParallelWalk::list(Folder& folder, bool walking) {
    int state = folder.state.load(std::memory_order_acquire);
    do {
        if (state != kQueued && (state != kUnlisted || !walking)) return;
    } while (!folder.state.compare_exchange_weak(state, kListing, std::memory_order_acq_rel));
    if (state == kUnlisted) ahead_.fetch_add(1, std::memory_order_relaxed);
    if (!read(folder)) {
        // Out of descriptors: a job leaves the folder to the walking thread, which tries again
        // once it comes to it; the walking thread passes it over.
        folder.retry = !walking;
        publish(folder, 1);
    }
}

void ParallelWalk::publish(Folder& folder, std::uint32_t step) {
    // Folders live as long as the walk, so waking the walking thread after the change is safe.
    folder.published.fetch_add(step, std::memory_order_acq_rel);
    folder.published.notify_all();
}

bool ParallelWalk::read(Folder& folder) {
    const int fd = folder.parent == nullptr
                       ? ::open(rootPath_.c_str(), kFolderFlags)
                       : (folder.parent->open ? ::openat(folder.parent->open->fd(), folder.name,
                                                         kFolderFlags | O_NOFOLLOW)
                                              : -1);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) return false;
        publish(folder, 1);
        return true;
    }
    struct stat st;
    bool loops = ::fstat(fd, &st) != 0;
    for (const Folder* above = folder.parent; above != nullptr && !loops; above = above->parent) {
        loops = above->device == st.st_dev && above->inode == st.st_ino;
    }
    if (loops) {  // a folder that is its own ancestor (a bind-mount loop) is not entered again
        ::close(fd);
        publish(folder, 1);
        return true;
    }
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.open = std::make_shared<const OpenFolder>(fd);

    thread_local std::vector<char> buffer(kReadBytes);
    Chunk* last = nullptr;
    for (std::size_t want = kFirstReadBytes;; want = kReadBytes) {
        const ssize_t got = ::getdents64(fd, buffer.data(), want);
        if (got <= 0) break;  // the end, or a folder that fails part-way: either way, done with it
        auto chunk = std::make_unique<Chunk>();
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
            chunk->entries.push_back({static_cast<std::uint32_t>(chunk->names.size()), type, nullptr});
            chunk->names.append(d->d_name);
            chunk->names.push_back('\0');
        }
        if (chunk->entries.empty()) continue;
        for (Entry& entry : chunk->entries) {
            if (entry.type != DT_DIR) continue;
            auto& subfolder = folder.subfolders.emplace_back(std::make_unique<Folder>());
            subfolder->parent = &folder;
            subfolder->name = chunk->names.data() + entry.nameOffset;
            entry.child = subfolder.get();
        }
        Chunk* handed = chunk.get();
        (last != nullptr ? last->next : folder.chunks) = std::move(chunk);
        last = handed;
        publish(folder, 2);
        for (const Entry& entry : handed->entries) {
            if (entry.child != nullptr) startListing(*entry.child);
        }
    }
    publish(folder, 1);
    return true;
}

void ParallelWalk::startListing(Folder& folder) {
    if (!spawn_ || ahead_.load(std::memory_order_relaxed) >= foldersAhead_) return;
    int expected = kUnlisted;
    if (!folder.state.compare_exchange_strong(expected, kQueued, std::memory_order_relaxed)) return;
    ahead_.fetch_add(1, std::memory_order_relaxed);
    spawn_([this, &folder] { list(folder, false); });
}

void ParallelWalk::enter(Folder& folder) {
    list(folder, true);  // here and now, unless a job has it
    levels_.push_back({&folder, {}, {}});
    prefetch();
}

const ParallelWalk::Entry* ParallelWalk::nextEntry(Folder& folder, Cursor& cursor, bool wait) {
    for (;;) {
        if (cursor.chunk != nullptr && cursor.next < cursor.chunk->entries.size()) {
            return &cursor.chunk->entries[cursor.next++];
        }
        const std::uint32_t published = folder.published.load(std::memory_order_acquire);
        if (published / 2 > cursor.chunksSeen) {
            cursor.chunk = cursor.chunksSeen == 0 ? folder.chunks.get() : cursor.chunk->next.get();
            ++cursor.chunksSeen;
            cursor.next = 0;
            continue;
        }
        if (published % 2 == 1) {
            if (!folder.retry || !wait) return nullptr;
            // A job found no descriptor to open it with; the walking thread tries once more.
            folder.retry = false;
            folder.published.store(0, std::memory_order_relaxed);
            if (!read(folder)) publish(folder, 1);
            continue;
        }
        if (!wait) return nullptr;
        folder.published.wait(published, std::memory_order_acquire);
    }
}

void ParallelWalk::prefetch() {
    if (!spawn_) return;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        while (ahead_.load(std::memory_order_relaxed) < foldersAhead_) {
            const Entry* entry = nextEntry(*level->folder, level->prefetched, false);
            if (entry == nullptr) break;
            if (entry->child != nullptr) startListing(*entry->child);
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
        const Entry* entry = nextEntry(folder, level.walked, true);
        if (entry == nullptr) {
            // Done with it: its listing goes, its descriptor stays for as long as files need it.
            folder.chunks.reset();
            folder.open.reset();
            ahead_.fetch_sub(1, std::memory_order_relaxed);
            levels_.pop_back();
            prefetch();  // room for more
            continue;
        }
        const char* name = level.walked.chunk->names.data() + entry->nameOffset;
        path_.resize(folder.pathLength);
        if (folder.pathLength > 0) path_.back() = '/';
        path_.append(name);
        const bool isFolder = entry->type == DT_DIR;
        entry_ = {folder.open->fd(), name, path_, isFolder, entry->type};
        if (isFolder) descendInto_ = entry->child;
        return &entry_;
    }
    return nullptr;
}

const std::shared_ptr<const OpenFolder>& ParallelWalk::folderOfEntry() const {
    return levels_.back().folder->open;
}

}  // namespace velmor
