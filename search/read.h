// Reading a file's whole contents, for regular files only.
//
// readRegularFile reads the entry `name` of the open folder `folderFd`, following a symbolic
// link. It first stats the target (following links) and gives up unless it is a regular file,
// so FIFOs, sockets, devices, broken links and links to folders are never opened: opening some
// devices has effects of its own. It then opens without blocking and without taking a
// controlling terminal, confirms with fstat that it holds the same regular file, and reads to
// the end. A read that would block (as /proc/kmsg does), any read error and a file too large to
// hold in memory all give false; nothing is reported. `contents` is replaced.
#pragma once

#include <string>

namespace velmor {

bool readRegularFile(int folderFd, const char* name, std::string& contents);

}  // namespace velmor
