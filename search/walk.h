// FolderWalk: a depth-first walk over every entry below one folder.
//
// Gives every entry at any depth (files, folders, symbolic links, FIFOs, sockets, devices),
// hidden ones included; the walked folder itself is not an entry. A folder's own entry comes
// before its contents, and its contents before its later siblings. Within a folder, entries come
// in the order the file system lists them; nothing is sorted. Symbolic links are entries of their
// own and are never followed, so a link to a folder is not a folder. A folder that cannot be
// opened or read is passed over in silence (its entry is still given) and the walk goes on; a
// folder that is its own ancestor (a bind-mount loop) is not entered again. A walked folder that
// is missing or not a folder gives no entries. Names are raw bytes, as Linux allows any.
//
// Each open level holds one descriptor; FolderWalk raises the soft descriptor limit to the hard
// one so that deep trees are walked whole.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct WalkEntry {
    int folderFd;                   // the open folder that holds the entry, for openat
    const char* name;               // NUL-terminated, raw bytes
    std::string_view relativePath;  // below the walked folder, '/'-separated, raw bytes
    bool isFolder;
    unsigned char type;             // DT_REG, DT_LNK, DT_FIFO, ... as the folder lists it
};

// Raises the soft limit on open descriptors to the hard one, once per process.
void raiseDescriptorLimit();

bool isDotOrDotDot(const char* name);

class FolderWalk {
  public:
    explicit FolderWalk(const std::string& folderPath);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The next entry, or nullptr when the walk is over. The entry stays valid until the next call.
    const WalkEntry* next();

  private:
    struct Level {
        DIR* dir;
        dev_t device;
        ino_t inode;
        std::size_t pathLength;  // length of the relative path prefix of this level's entries
    };

    void enter(int fd, std::size_t pathLength);
    bool isOpenAncestor(dev_t device, ino_t inode) const;

    std::vector<Level> levels_;
    std::string path_;
    WalkEntry entry_{};
    bool descendNext_ = false;
};

}  // namespace velmor
