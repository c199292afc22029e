// Descriptors: the operating-system plumbing of open folders that both walks (walk.h,
// parallel_walk.h) and the fast engine share.
//
// Folders are opened with kFolderFlags, and with O_NOFOLLOW too below the walked folder, so that
// a link is never followed into a folder. A walk keeps no more folders open than a share of the
// limit on open descriptors (descriptorShare): OpenLevels counts them, and says which one to
// close going deeper (the shallowest), to be opened again on the way back up through ".." of the
// folder below it (reopenFolder). Where descriptors run out for a moment because other threads
// hold them (files being read), waitForDescriptor tries again a little later.
//
// An engine raises the soft descriptor limit to the hard one at the start of each search
// (raiseDescriptorLimit); the walks never do, so one made on its own works within whatever limit
// the process has.
//
// A walk's relative paths are built in one string: the entries of a folder share a prefix of
// `prefixLength` bytes, the folder's own path and a '/' (nothing for the walked folder itself).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmor {

// Thrown where a search cannot go on for want of descriptors: it ends there, with the hits
// handed on so far (engine.h).
class OutOfDescriptors : public std::runtime_error {
  public:
    OutOfDescriptors() : std::runtime_error("out of descriptors") {}
};

// Read-only, a folder or nothing, and never inherited by a program started meanwhile.
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Raises the soft limit on open descriptors to the hard one. Idempotent, and two system calls
// at most, so each search may call it.
void raiseDescriptorLimit();
// A share (1 / `divisor`) of the soft limit on open descriptors, within [least, most].
std::size_t descriptorShare(std::size_t divisor, std::size_t least, std::size_t most);

// Whether the call that just failed did so for want of a descriptor (errno EMFILE or ENFILE).
bool outOfDescriptors();
void pauseForDescriptor();  // a millisecond
// Calls `attempt` until it gives true, pausing between calls, for about a second at most:
// `attempt` gives false only when it found no descriptor free. Gives the last call's answer.
template <typename Attempt>
bool waitForDescriptor(Attempt attempt) {
    constexpr int kMostPauses = 1000;
    for (int pauses = 0;; ++pauses) {
        if (attempt()) return true;
        if (pauses == kMostPauses) return false;
        pauseForDescriptor();
    }
}

// Which levels of a walk (its open chain of folders, numbered from the walked one at 0) hold a
// descriptor. The walk asks for room before it opens a level: while `most` of them are open,
// the shallowest open one other than the deepest is closed (a walk keeps what is left of its
// listing in memory), so the closed levels are always the shallowest ones. Back up in a closed
// level, the walk opens it again (reopenFolder) and says so with backIn.
class OpenLevels {
  public:
    explicit OpenLevels(std::size_t most) : most_(most) {}

    // Closes the shallowest open levels of `depth` until one more may be opened; see
    // closeShallowest.
    template <typename Close>
    void makeRoom(std::size_t depth, Close close) {
        while (open_ >= most_ && closeShallowest(depth, close)) {
        }
    }
    // Closes the shallowest open level other than the deepest of `depth` with `close(level)`,
    // which gives false when that level cannot be closed yet; false when none was closed.
    template <typename Close>
    bool closeShallowest(std::size_t depth, Close close) {
        if (shallowest_ + 1 >= depth || !close(shallowest_)) return false;
        --open_;
        ++shallowest_;
        return true;
    }
    void opened() { ++open_; }
    // The deepest level is left; it held a descriptor if `wasOpen`.
    void left(bool wasOpen) {
        if (wasOpen) --open_;
    }
    // The walk is back up in `level`, which was closed; `reopened` if it could be opened again.
    void backIn(std::size_t level, bool reopened) {
        shallowest_ = level;
        if (reopened) ++open_;
    }

  private:
    std::size_t most_;
    std::size_t open_ = 0;
    std::size_t shallowest_ = 0;  // no level above it is open
};

// Opens again a folder that a walk closed to save descriptors: through ".." of the open folder
// `below` it (-1 for none), or else from `root` down its relative path, never through a link.
// Gives -1 when the folder is gone or is another folder now (not `device` and `inode`).
int reopenFolder(int below, const std::string& root, std::string_view relativePath, dev_t device,
                 ino_t inode);

// The type of the entry `name` of the open folder `folderFd`: `listed`, as the folder lists it,
// unless that is DT_UNKNOWN (some file systems never say), then from its status, without
// following a link (still DT_UNKNOWN if that fails).
unsigned char typeFromStatus(int folderFd, const char* name);
inline unsigned char entryType(int folderFd, const char* name, unsigned char listed) {
    return listed != DT_UNKNOWN ? listed : typeFromStatus(folderFd, name);
}

// Makes `path` the relative path of the entry `name` of the folder whose entries' paths begin
// with `prefixLength` bytes of it.
inline void joinPath(std::string& path, std::size_t prefixLength, const char* name) {
    path.resize(prefixLength);
    if (prefixLength > 0) path.back() = '/';
    path.append(name);
}
// The relative path of that folder itself, from the path of any entry at or below it.
inline std::string_view folderPath(std::string_view path, std::size_t prefixLength) {
    return path.substr(0, prefixLength == 0 ? 0 : prefixLength - 1);
}

}  // namespace velmor
