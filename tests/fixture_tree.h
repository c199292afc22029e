// A folder tree made for one test in a fresh temporary folder, removed again afterwards (with
// permissions restored first, so that folders a test closed off are removed too).
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmor::testing {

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
        const int fd = ::open(at(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + at(relative));
        const bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!written) throw std::runtime_error("cannot write " + at(relative));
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

}  // namespace velmor::testing
