// FolderWalk: a depth-first walk over every entry below one folder.
//
// Gives every entry at any depth (files, folders, symbolic links, FIFOs, sockets, devices),
// hidden ones included; the walked folder itself is not an entry. A folder's own entry comes
// before its contents, and its contents before its later siblings. Within a folder, entries come
// in the order the file system lists them; nothing is sorted. Symbolic links are entries of their
// own and are never followed, so a link to a folder is not a folder. A folder that cannot be
// opened or read is passed over in silence (its entry is still given; unreadableFolders counts
// it) and the walk goes on; a folder that is its own ancestor (a bind-mount loop) is not entered
// again. A walked folder that
// is missing or not a folder gives no entries. Names are raw bytes, as Linux allows any.
//
// Each open level holds one descriptor, but never more of them than `mostOpenLevels`, the share
// of the search's budget of descriptors its maker gives it (kOpenLevels of it: descriptors.h):
// going deeper than that, the walk reads the rest of the shallowest open folder into memory and
// closes it, and on its way back up opens it again through ".." of the folder below it (checked
// to be the same folder). So a tree of any depth is walked whole, whatever the limit, which the
// walk leaves as it is. Between two steps it holds its levels; within one, two more at most (the
// folder it goes into, or one found again down from the top). Where a folder cannot be opened for
// want of a descriptor, the walk waits for one within its allowance (DescriptorWaits, which its
// caller shares for its files: waitForDescriptor), and then throws OutOfDescriptors rather than
// pass the folder over; an EMFILE that the file system gives while the process has room is that
// folder's failure (descriptors.h).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "search/fs/descriptor.h"
#include "search/fs/descriptors.h"

namespace velmor {

struct WalkEntry {
    int folderFd;                   // the open folder that holds the entry, for openat
    const char* name;               // NUL-terminated, raw bytes
    std::string_view relativePath;  // below the walked folder, '/'-separated, raw bytes
    bool isFolder;
    unsigned char type;  // DT_REG, DT_LNK, DT_FIFO, ... as the folder lists it
};

bool isDotOrDotDot(const char* name);

class FolderWalk {
  public:
    FolderWalk(const std::string& folderPath, std::size_t mostOpenLevels);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Half the budget: the rest is for the file being read and the two folders of a step.
    static constexpr DescriptorShare kOpenLevels{2, 1, 4096};

    // The next entry, or nullptr when the walk is over. The entry stays valid until the next call.
    const WalkEntry* next();

    // The folders passed over so far, or the rest of them: those that could not be opened (but
    // for want of a descriptor, or because the entry names nothing to open: namesNothing) or
    // listed to their end, and those that went while walked. Loops are not counted.
    std::uint64_t unreadableFolders() const { return unreadableFolders_; }

    // Calls `attempt` until it gives true, waiting for a descriptor between calls within the
    // walk's allowance, shared with whoever reads its files; throws OutOfDescriptors once it is
    // spent, and gives false where the file system itself had no descriptor for the call
    // (DescriptorWaits::retry), whose failure is then that entry's.
    template <typename Attempt>
    bool waitForDescriptor(Attempt attempt) {
        return waits_.retry(attempt);
    }

  private:
    // An open folder streams its entries from `dir`, which then holds its descriptor `fd` and
    // closes it with itself (closeListing); a folder that was closed to save descriptors keeps
    // the entries it had left in `names`/`rest`, and has an `fd` again (without a `dir`) once
    // the walk is back in it.
    struct Level {
        DIR* dir = nullptr;
        Descriptor fd;
        dev_t device;
        ino_t inode;
        std::size_t pathLength;  // length of the relative path prefix of this level's entries
        std::string names;       // NUL-ended, of the entries left when it was closed
        std::vector<std::pair<std::uint32_t, unsigned char>> rest;  // name offset, type
        std::size_t next = 0;                                       // into rest
        bool unreadable = false;  // its listing failed part-way, or it went while walked
    };
    struct FolderIdentity {
        dev_t device;
        ino_t inode;
        friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
    };
    struct FolderIdentityHash {
        std::size_t operator()(const FolderIdentity& id) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) *
                                                  0x9E3779B97F4A7C15ull ^
                                              static_cast<std::uint64_t>(id.device));
        }
    };

    void enter(Descriptor fd, std::size_t pathLength);
    void leave();
    // Opens the folder below the top level; closes shallower levels while descriptors are short.
    Descriptor openChild();
    // Closes the level's listing stream, and with it its descriptor.
    static void closeListing(Level& level);
    // Closes a level to save descriptors, keeping what is left of its listing in memory.
    void closeLevel(Level& level);

    std::string root_;
    std::vector<Level> levels_;
    std::unordered_set<FolderIdentity, FolderIdentityHash> ancestors_;  // of the open chain
    OpenLevels openLevels_;
    DescriptorWaits waits_;
    std::string path_;
    WalkEntry entry_{};
    bool descendNext_ = false;
    std::uint64_t unreadableFolders_ = 0;
};

}  // namespace velmor
