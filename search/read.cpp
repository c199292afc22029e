/*
 * Reads one regular file into the caller's string, checking it by name, then on the open
 * descriptor, before a loop that goes by end of file, not the reported size. The descriptor closes
 * itself on every way out.
 */
#include "search/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace velmor {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool readAll(int fd, std::size_t sizeHint, std::string& contents) {
    constexpr std::size_t kMinimumChunk = 64 * 1024;
    // One byte past the expected size, so that a file that has not grown ends in one read.
    contents.resize(sizeHint + 1 > kMinimumChunk ? sizeHint + 1 : kMinimumChunk);
    std::size_t used = 0;
    for (;;) {
        // A full buffer would ask read for zero bytes, and the 0 it gives would pass for the end.
        // A file reported as 0 bytes starts with 65536 and grows to 131072.
        if (used == contents.size()) contents.resize(contents.size() * 2);
        const ssize_t got = ::read(fd, contents.data() + used, contents.size() - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;  // EAGAIN from a source that would block counts as unreadable
        }
        used += static_cast<std::size_t>(got);
    }
    contents.resize(used);
    return true;
}

}  // namespace

bool readRegularFile(int folderFd, const char* name, std::string& contents) {
    contents.clear();
    struct stat target;
    if (::fstatat(folderFd, name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return false;
    FileDescriptor file(::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat opened;
    // The name may lead to another file since the first stat; device and inode together tell.
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != target.st_dev || opened.st_ino != target.st_ino) {
        return false;
    }
    try {
        if (readAll(file.get(), static_cast<std::size_t>(opened.st_size), contents)) return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Reached after a read error or a failed allocation; unlike clear(), the swap also gives up
    // the buffer's capacity.
    std::string().swap(contents);
    return false;
}

}  // namespace velmor
