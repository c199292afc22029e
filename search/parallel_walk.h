// ParallelWalk: the walk of walk.h, with the same entries in the same order, whose folders are
// listed ahead of time on other threads.
//
// Each folder is listed whole, once: opened, read to its end (or to the first error), its
// entries kept in the order the file system gives them. Listing a folder starts the listing of
// its subfolders through `spawn`, as long as fewer than kFoldersAhead folders are listed and
// not yet walked (fewer where the limit on open descriptors is low), which bounds memory and
// open descriptors. A folder that another thread could not open for want of descriptors is
// opened again by the walking thread when it comes to it. The thread that walks (calls next)
// lists a folder itself when no other thread has started it, and otherwise waits for it.
// Without `spawn`, every folder is listed by the walking thread, when it comes to it.
//
// Each listed folder stays open (OpenFolder) for as long as someone holds it, so that its files
// can still be opened after the walk has left it. Whoever gave `spawn` waits for every job it
// started before the walk is destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/walk.h"

namespace velmor {

class OpenFolder {
  public:
    explicit OpenFolder(int fd) : fd_(fd) {}
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

class ParallelWalk {
  public:
    using Spawn = std::function<void(std::function<void()>)>;
    static constexpr int kMostFoldersAhead = 512;

    ParallelWalk(const std::string& folderPath, Spawn spawn);
    ParallelWalk(const ParallelWalk&) = delete;
    ParallelWalk& operator=(const ParallelWalk&) = delete;

    // The next entry, or nullptr when the walk is over; valid until the next call.
    const WalkEntry* next();
    // The open folder that holds the last entry given.
    const std::shared_ptr<const OpenFolder>& folderOfEntry() const;

  private:
    struct Folder;
    struct Entry {
        std::uint32_t nameOffset;
        unsigned char type;
        Folder* child;  // for a folder
    };
    struct Folder {
        Folder* parent = nullptr;
        const char* name = nullptr;  // in the parent's names; the root has none
        std::size_t pathLength = 0;  // of the relative path prefix of this folder's entries
        std::uint64_t serial = 0;
        std::atomic<int> state{0};   // kUnlisted, kListing, kListed
        dev_t device = 0;
        ino_t inode = 0;
        std::shared_ptr<const OpenFolder> open;  // none when it could not be opened
        std::vector<Entry> entries;
        std::string names;  // NUL-ended
        std::vector<std::unique_ptr<Folder>> subfolders;  // kept until the walk ends
    };
    struct Level {
        Folder* folder;
        std::size_t next;
        std::size_t prefetched;  // entries before this have had their listing started if room
    };

    // Lists the folder if nobody has started it; true when this call did.
    bool list(Folder& folder, bool walking);
    // False when the folder could not be opened for want of descriptors.
    bool read(Folder& folder);
    void startListing(Folder& folder);
    void waitListed(Folder& folder);
    void enter(Folder& folder);
    // Starts listings of the next subfolders of the open folders, nearest first, while there is room.
    void prefetch();

    std::string rootPath_;
    Spawn spawn_;
    Folder root_;
    std::atomic<std::uint64_t> serials_{0};
    int foldersAhead_;
    std::atomic<int> ahead_{0};  // listed and not yet walked

    std::vector<Level> levels_;
    std::string path_;
    WalkEntry entry_{};
    Folder* descendInto_ = nullptr;
};

}  // namespace velmor
