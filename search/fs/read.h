// Reading a file's whole contents, for regular files only.
//
// readRegularFile reads the entry `name` of the open folder `folderFd`, following a symbolic
// link. It first stats the target (following links) and gives up unless it is a regular file,
// so FIFOs, sockets, devices, broken links and links to folders are never opened: opening some
// devices has effects of its own. It then opens without blocking and without taking a
// controlling terminal, confirms with fstat that it holds the same regular file, and reads to
// the end.
//
// It gives false, and reads nothing more, for:
//   - files of the kernel's own file systems (/proc, /sys, debugfs, tracefs, cgroup and the
//     like), whose contents are made up as they are read, some without end (pagemap) and some
//     consumed by the reading (kmsg, trace_pipe);
//   - a read that would block, and any read error;
//   - a file larger than half of the physical memory, since it is held whole.
// Nothing is reported. `contents` is replaced. Where memory runs out while the file is read, it
// throws std::bad_alloc, with `contents` emptied.
//
// openRegularFile is the same test and opening, for a reader that reads in pieces: it gives the
// open descriptor (the caller closes it) with its status in `opened`, or -1. An entry that its
// folder lists as a regular file is opened at once, without following a link (one put there
// since the listing fails and takes the slow way): one call fewer for most entries. With
// `onlyCached`, it opens only an entry listed as regular, and only from what the kernel holds in
// memory: -1 with errno EAGAIN where the open would have to read the disk, -1 with another errno
// where it failed or was not tried (the caller then opens the usual way to learn why).
#pragma once

#include <sys/stat.h>

#include <string>

namespace velmor {

bool readRegularFile(int folderFd, const char* name, std::string& contents);

int openRegularFile(int folderFd, const char* name, bool listedAsRegular, struct stat& opened,
                    bool onlyCached = false);

}  // namespace velmor
