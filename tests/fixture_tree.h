// A folder tree made for one test in a fresh temporary folder, removed again afterwards (with
// permissions restored first, so that folders a test closed off are removed too).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::testing {

// Writes a file in an open folder (or, with AT_FDCWD, at a path).
inline void writeAt(int folderFd, const char* name, std::string_view bytes) {
    const int fd = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(std::string("cannot create ") + name);
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) throw std::runtime_error(std::string("cannot write ") + name);
}

class FixtureTree {
  public:
    FixtureTree() {
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        pattern += "/velmor-fixture-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
    }
    ~FixtureTree() {
        ::nftw(
            root_.c_str(),
            [](const char* p, const struct stat* s, int, FTW*) {
                if (S_ISDIR(s->st_mode)) ::chmod(p, 0755);
                return 0;
            },
            16, FTW_PHYS);
        ::nftw(
            root_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); },
            16, FTW_DEPTH | FTW_PHYS);
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::string& root() const { return root_; }
    std::string at(std::string_view relative) const { return root_ + "/" + std::string(relative); }

    // Writes a file, making the folders above it.
    void file(std::string_view relative, std::string_view bytes) const {
        makeParents(relative);
        writeAt(AT_FDCWD, at(relative).c_str(), bytes);
    }
    void folder(std::string_view relative) const {
        makeParents(relative);
        ::mkdir(at(relative).c_str(), 0755);
    }
    void link(std::string_view relative, const std::string& target) const {
        makeParents(relative);
        if (::symlink(target.c_str(), at(relative).c_str()) != 0)
            throw std::runtime_error("symlink");
    }
    void fifo(std::string_view relative) const {
        makeParents(relative);
        if (::mkfifo(at(relative).c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
    }

  private:
    void makeParents(std::string_view relative) const {
        for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
             slash = relative.find('/', slash + 1)) {
            ::mkdir(at(relative.substr(0, slash)).c_str(), 0755);
        }
    }
    std::string root_;
};

// A chain of folders "d/d/d/..." below `root`, made and removed through descriptors, one at a
// time, since its paths are longer than any the system takes. `fill` writes the files of each
// level, before (`beforeChild`) and after its subfolder is made.
class FolderChain {
  public:
    using Fill = std::function<void(int fd, std::size_t level, bool beforeChild)>;
    FolderChain(const std::string& root, std::size_t depth, const Fill& fill) : root_(root) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t level = 0; level <= depth && fd >= 0; ++level) {
            fill(fd, level, true);
            if (level == depth) break;
            ::mkdirat(fd, "d", 0755);
            fill(fd, level, false);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd >= 0) ::close(fd);
    }
    // From the bottom up: empty each level, then remove it from the one above.
    ~FolderChain() {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::size_t depth = 0;
        for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;
             ++depth) {
            ::close(fd);
            fd = next;
        }
        for (;; --depth) {
            emptyFiles(fd);
            if (depth == 0) break;
            const int above = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = above;
            ::unlinkat(fd, "d", AT_REMOVEDIR);
        }
        ::close(fd);
    }

  private:
    static void emptyFiles(int fd) {
        const int copy = ::dup(fd);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (dir == nullptr) {  // no descriptor to spare (a test under a low limit)
            if (copy >= 0) ::close(copy);
            return;
        }
        ::rewinddir(dir);
        std::vector<std::string> names;
        while (const dirent* d = ::readdir(dir)) {
            if (d->d_type != DT_DIR) names.emplace_back(d->d_name);
        }
        ::closedir(dir);
        for (const std::string& name : names) ::unlinkat(fd, name.c_str(), 0);
    }
    std::string root_;
};

}  // namespace velmor::testing
