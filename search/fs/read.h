// Reading a file's whole contents, for regular files only.
//
// readRegularFile reads the entry `name` of the open folder `folderFd`, following a symbolic
// link. It first stats the target (following links) and gives up unless it is a regular file,
// so FIFOs, sockets, devices, broken links and links to folders are never opened: opening some
// devices has effects of its own. It then opens without blocking and without taking a
// controlling terminal, confirms with fstat that it holds the same regular file, and reads to
// the end.
//
// It gives kFailed (with the errno of the call that failed, EFBIG for a file too large), and
// reads nothing more, for:
//   - a read that would block, and any read error;
//   - a file larger than half of the physical memory, since it is held whole.
// and kNotRegular for anything but a regular file, and for files of the kernel's own file systems
// (/proc, /sys, debugfs, tracefs, cgroup and the like), whose contents are made up as they are
// read, some without end (pagemap) and some consumed by the reading (kmsg, trace_pipe). Nothing
// is reported. `contents` is replaced. Where memory runs out while the file is read, it throws
// std::bad_alloc, with `contents` emptied.
//
// openRegularFile is the same test and opening, for a reader that reads in pieces: it gives the
// open descriptor with its status. An entry that its folder lists as a regular file
// (OpenWay::kListedRegular) is opened at once, without following a link (one put there since the
// listing takes the slow way): one call fewer for most entries. OpenWay::kCachedOnly opens such
// an entry only from what the kernel holds in memory, and gives kWouldWaitForDisk where the open
// would have to read the disk (kFailed with ELOOP for one that is a link now, which the usual way
// follows). OpenWay::kLinkReadOnce, for a link of a remote folder, reads the link's text and
// follows that from the folder, rather than following the link for the status and again for the
// open: a remote file system may ask its server for the text each time (FUSE keeps none). It is
// not for a folder where the kernel restricts following links (sticky and writable by all:
// fs.protected_symlinks), whose links only the kernel may follow.
//
// An entry that names nothing to open (gone since it was listed, a link to nothing or a loop of
// links: ENOENT, ENOTDIR, ELOOP) is not a regular file either (kNotRegular): kFailed says that a
// regular file, or what it is not known to be, could not be opened or read (a lack of
// permission, of descriptors, an error of the disk).
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "search/fs/descriptor.h"

namespace velmor {

enum class OpenWay {
    kAnyEntry,       // its target's status first, following a link
    kListedRegular,  // listed as a regular file: opened at once
    kCachedOnly,     // listed as a regular file: opened at once, from memory only
    kLinkReadOnce,   // listed as a link: as kAnyEntry, the link's text read only once
};

struct OpenResult {
    enum class Outcome { kOpened, kWouldWaitForDisk, kNotRegular, kFailed };
    Outcome outcome = Outcome::kFailed;
    Descriptor fd;          // with kOpened
    struct stat status {};  // with kOpened: the file opened
    int error = 0;          // with kFailed: the errno of the call that failed
    // With kOpened, where an opener read them with the open (a remote file: openers.h): the
    // file's first bytes, from its start.
    std::vector<char> head;
};

OpenResult openRegularFile(int folderFd, const char* name, OpenWay way = OpenWay::kAnyEntry);

// Whether an entry that its folder lists as of `listedType` (DT_REG, DT_LNK...) may be a regular
// file, or a link to one: the entries whose contents a search reads, or counts as unreadable.
inline bool mayBeRegularFile(unsigned char listedType) {
    return listedType == DT_REG || listedType == DT_LNK || listedType == DT_UNKNOWN;
}

struct ReadResult {
    enum class Outcome { kRead, kNotRegular, kFailed };
    Outcome outcome = Outcome::kFailed;
    int error = 0;  // with kFailed: the errno of the call that failed
};

ReadResult readRegularFile(int folderFd, const char* name, std::string& contents);

// The kinds of file system learnt so far (whether the kernel makes its files up) are asked again
// from here on; said when a search starts, which then learns each device's once for all its
// threads.
void forgetFileSystemKinds();

}  // namespace velmor
