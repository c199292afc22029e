// Descriptors: the operating-system plumbing of open folders that both walks (walk.h,
// parallel_walk.h) and the fast engine share.
//
// Folders are opened with kFolderFlags, and with O_NOFOLLOW too below the walked folder, so that
// a link is never followed into a folder. A walk keeps no more folders open than its share of
// the search's budget of descriptors (below): OpenLevels counts them, and says which one to
// close going deeper (the shallowest), to be opened again on the way back up through ".." of the
// folder below it (reopenFolder).
//
// The budget. The program raises the soft descriptor limit to the hard one at its start
// (process/process_settings.h); nothing in a search does, so a search, or a walk made on its own,
// works within whatever limit the process has. A search may hold at once the descriptors that
// are still free below the limit, less reservedDescriptors for the rest of the process, which
// goes on while the search runs (a window's display connection, its event loops' wake-ups,
// threads that start meanwhile): searchDescriptorBudget, counted once by the engine at the
// search's start. Every part of a search takes a share of that budget (DescriptorShare: the
// walk's levels, the folders listed ahead, the folders that batches hold, the opener threads and
// what they keep), which the engine hands to each part as it makes it, and it gives the search
// threads, one open file each, only what those shares leave, so that the search itself never
// runs the process out of descriptors. A search needs kLeastSearchDescriptors to go on at all (a
// folder and an entry of it); with fewer it ends at once (requireDescriptorBudget throws
// OutOfDescriptors).
//
// Where descriptors run out all the same (others took them), a search waits for them and tries
// again, but no longer than kMostDescriptorWaits in all, whatever the number of files and threads
// that wait (DescriptorWaits); then it ends (OutOfDescriptors), so that no hit is ever lost in
// silence and no search waits for minutes.
//
// Only the process's own count says that descriptors ran out. A network share or a FUSE file
// system whose server is itself short of them answers EMFILE for one file or folder while this
// process holds few; and ENFILE, the system's table being full, is no shortage of ours either.
// So after an EMFILE or ENFILE (never on every open) the descriptors held are counted
// (atDescriptorLimit): with room left, the open is tried once more at once, and where that fails
// the same way with room still left, the entry is one that could not be read, like any other
// failure, with no wait.
//
// A walk's relative paths are built in one string: the entries of a folder share a prefix of
// `prefixLength` bytes, the folder's own path and a '/' (nothing for the walked folder itself).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "search/fs/descriptor.h"

namespace velmor {

// Thrown where a search cannot go on for want of descriptors: each engine ends there, with the
// hits handed on so far, and says so (contract.h). Not a std::system_error, whose making asks the
// standard library for the text of the code: under a sanitizer with no descriptor left, that
// check itself fails.
class OutOfDescriptors : public std::runtime_error {
  public:
    OutOfDescriptors() : std::runtime_error("out of descriptors") {}
};

// Read-only, a folder or nothing, and never inherited by a program started meanwhile.
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// What the rest of the process may open while a search runs, under a soft limit of `limit`.
// Measured, the window holds 6 to 11 when Search is pressed (the standard three, the display
// connection, D-Bus, the wake-ups of its threads' event loops), and its thread that runs the
// search opens nothing meanwhile. But the toolkit draws with a pool of threads, a wake-up each,
// which it starts as it draws: started by the drawing just before the press, some may still be
// opening theirs while the search starts. So three (a thread of that pool, a file another thread
// of the window opens, the file the threading library reads as it starts) and a 32nd of the
// limit, which is the most the window lets its pool take (VelmorSearchV4App).
inline constexpr std::size_t reservedDescriptors(std::size_t limit) {
    return 3 + limit / 32;
}
// The least a search holds to go on: the folder it is in and one entry of it open (a file, a
// folder to go into, or on the way back up the folder above, through ".."). Only a folder that
// moved meanwhile, found again down from the top, takes a third; short of it, the search waits
// and then ends as it does for want of any other descriptor.
inline constexpr std::size_t kLeastSearchDescriptors = 2;

// The open descriptors of the process numbered below the soft limit, which are those that stand
// in the way of a new one (from /proc/self/fd, or else by probing each number).
std::size_t descriptorsHeld();
// The soft limit, less descriptorsHeld(), less reservedDescriptors; 0 where nothing is left.
std::size_t searchDescriptorBudget();
// Gives searchDescriptorBudget(), or throws OutOfDescriptors when it is below
// kLeastSearchDescriptors.
std::size_t requireDescriptorBudget();

// A share (1 / `divisor`) of a budget, within [least, most].
struct DescriptorShare {
    std::size_t divisor;
    std::size_t least;
    std::size_t most;
    std::size_t of(std::size_t budget) const;
};

// Whether an open failed because its entry names nothing to open (any more): gone since it was
// listed, not a folder on the way, a link to nothing or a loop of links. Such an entry is not
// counted as one that could not be read (SearchStats).
inline bool namesNothing(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Whether a call failed for want of a descriptor: with `error` EMFILE or ENFILE; without, the
// call that just failed (errno).
inline bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}
bool outOfDescriptors();
void pauseForDescriptor();  // a millisecond

// The room below the soft limit, beyond reservedDescriptors, under which an EMFILE or ENFILE is
// taken for the process's own shortage. Counted while others in the process may be closing
// descriptors, so a shortage of ours may look a few short of the limit; and what a search holds
// beyond its budget (a folder found again from the top) is a few more still.
inline constexpr std::size_t kDescriptorLimitMargin = 8;
// Whether this process is at its own limit of descriptors: descriptorsHeld() plus
// reservedDescriptors plus kDescriptorLimitMargin reach the soft limit. Counted from /proc, so
// asked only after an EMFILE or ENFILE; with no descriptor left to count with, true.
bool atDescriptorLimit();

// The time one search may spend waiting for descriptors, in all: pauses of a millisecond, counted
// across every thread and file that waits, so that a search short of descriptors ends in seconds.
inline constexpr int kMostDescriptorWaits = 2000;
// A search's allowance of waiting for descriptors; safe to use from several threads at once.
class DescriptorWaits {
  public:
    // Calls `attempt` until it gives true, pausing between calls while the allowance lasts;
    // `attempt` gives false only when its call failed with EMFILE or ENFILE (outOfDescriptors).
    // Throws OutOfDescriptors once the allowance is spent. Where the process is not at its limit
    // (atDescriptorLimit) after a false, `attempt` is called again at once, with no pause and
    // nothing spent; after a second such false it gives false: the file system failed that call
    // itself, and the caller takes the entry for one that could not be read.
    template <typename Attempt>
    bool retry(Attempt attempt) {
        bool triedWithRoom = false;
        while (!attempt()) {
            if (!atDescriptorLimit()) {
                if (triedWithRoom) return false;
                triedWithRoom = true;
                continue;
            }
            if (left_.fetch_sub(1, std::memory_order_relaxed) <= 0) throw OutOfDescriptors();
            pauseForDescriptor();
        }
        return true;
    }

  private:
    std::atomic<int> left_{kMostDescriptorWaits};
};

// Which levels of a walk (its open chain of folders, numbered from the walked one at 0) hold a
// descriptor. The walk asks for room before it opens a level: while `most` of them are open,
// the shallowest open one other than the deepest is closed (a walk keeps what is left of its
// listing in memory), so the closed levels are always the shallowest ones. Since a folder is
// opened through the one above it, which cannot be closed before, the walk trims once the new
// level is open, so that even with `most` 1 it holds one level between its steps. Back up in a
// closed level, the walk opens it again (reopenFolder) and says so with backIn.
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
    // Closes the shallowest open levels of `depth` other than the deepest while more than `most`
    // are open; see closeShallowest.
    template <typename Close>
    void trim(std::size_t depth, Close close) {
        while (open_ > most_ && closeShallowest(depth, close)) {
        }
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
// Gives no folder when it is gone or is another folder now (not `device` and `inode`), and says
// when a descriptor was wanting on the way (it may be there if tried again).
struct Reopened {
    Descriptor folder;
    bool wanting = false;
};
Reopened reopenFolder(int below, const std::string& root, std::string_view relativePath,
                      dev_t device, ino_t inode);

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
