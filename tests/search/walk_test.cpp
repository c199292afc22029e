// Both walks on their own, without an engine: over each tree, FolderWalk and ParallelWalk (on the
// walking thread alone, and with jobs listing folders ahead on other threads) must give every
// entry once, in the order walk.h gives: depth first, a folder's entries in the order its
// listing has them, links never followed, a bind-mount loop not entered again, unreadable
// folders passed over and counted. Each entry must also be in the folder the walk says holds it.
//
// The walks run in a child process, as an unprivileged user when the test runs as root (who may
// read every folder), and with a low limit on open descriptors where the tree is deeper than the
// walks may keep open.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "search/fs/descriptors.h"
#include "search/fs/parallel_walk.h"
#include "search/fs/walk.h"
#include "tests/fixture_tree.h"

namespace velmor {
namespace {

using namespace velmor::testing;

// A few threads that run the listings a ParallelWalk spawns, as an engine's scheduler would.
class Jobs {
  public:
    explicit Jobs(int threads) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Jobs() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    ParallelWalk::Spawn spawn() {
        return [this](std::function<void()> job) {
            {
                const std::lock_guard lock(mutex_);
                queue_.push_back(std::move(job));
                ++unfinished_;
            }
            changed_.notify_all();
        };
    }
    // Until every job spawned has run, those that jobs spawned too.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return unfinished_ == 0; });
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
            if (--unfinished_ == 0) changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::size_t unfinished_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

char kindOf(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return 'd';
        case DT_REG:
            return 'f';
        case DT_LNK:
            return 'l';
        case DT_FIFO:
            return 'p';
        case DT_UNKNOWN:
            return '?';
        default:
            return 'o';
    }
}

// An entry as "path kind", and a complaint after it unless it is what the folder the walk names
// (`heldFd`, what the walk holds open for it) has under that name.
std::string row(const WalkEntry& entry, int heldFd) {
    const std::string_view path = entry.relativePath;
    const std::string_view last = path.substr(path.rfind('/') + 1);  // all of it without a '/'
    struct stat st;
    const bool inItsFolder = last == entry.name && entry.folderFd == heldFd &&
                             ::fstatat(entry.folderFd, entry.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             IFTODT(st.st_mode) == entry.type &&
                             entry.isFolder == (entry.type == DT_DIR);
    return std::string(path) + ' ' + kindOf(entry.type) +
           (inItsFolder ? "" : " (not in its folder)");
}

// The last row of a walk: the folders it passed over.
std::string passedOver(std::uint64_t unreadableFolders) {
    return "unreadable folders " + std::to_string(unreadableFolders);
}

std::vector<std::string> folderWalk(const std::string& folder) {
    std::vector<std::string> rows;
    FolderWalk walk(folder, FolderWalk::kOpenLevels.of(searchDescriptorBudget()));
    while (const WalkEntry* entry = walk.next()) rows.push_back(row(*entry, entry->folderFd));
    rows.push_back(passedOver(walk.unreadableFolders()));
    return rows;
}

std::vector<std::string> parallelWalk(const std::string& folder, int threads) {
    std::vector<std::string> rows;
    Jobs jobs(threads);
    ParallelWalk walk(folder, threads == 0 ? nullptr : jobs.spawn(),
                      ParallelWalk::sharesOf(searchDescriptorBudget()));
    while (const WalkEntry* entry = walk.next()) {
        rows.push_back(row(*entry, walk.folderOfEntry()->get()));
    }
    rows.push_back(passedOver(walk.unreadableFolders()));
    jobs.wait();  // before the walk goes
    return rows;
}

struct WalkCase {
    const char* name;
    std::vector<std::string> (*walk)(const std::string& folder);
};
const WalkCase kWalks[] = {
    {"FolderWalk", folderWalk},
    {"ParallelWalk, the walking thread alone",
     [](const std::string& folder) { return parallelWalk(folder, 0); }},
    {"ParallelWalk, three threads listing",
     [](const std::string& folder) { return parallelWalk(folder, 3); }},
};

// Every walk's rows, walked in a child process (see the top of the file); `descriptors` is the
// soft limit on open descriptors there, 0 for the one this process has.
std::vector<std::vector<std::string>> walkInChild(const std::string& folder, rlim_t descriptors) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        struct rlimit limit;
        if (descriptors != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = std::min(descriptors, limit.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(5);
        }
        std::string out;
        for (const WalkCase& walk : kWalks) {
            for (const std::string& r : walk.walk(folder)) out += r + '\n';
            out += "--\n";
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t put = ::write(pipeFds[1], out.data() + at, out.size() - at);
            if (put <= 0) ::_exit(4);
            at += static_cast<std::size_t>(put);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, got);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the walking child failed, status " << status;
        return {};
    }
    std::vector<std::vector<std::string>> walks(1);
    for (std::size_t from = 0, end; (end = out.find('\n', from)) != out.npos; from = end + 1) {
        std::string line = out.substr(from, end - from);
        if (line == "--") {
            walks.emplace_back();
        } else {
            walks.back().push_back(std::move(line));
        }
    }
    walks.pop_back();  // after the last "--"
    return walks;
}

// `expected` ("path kind", in any order) put in walk order: depth first, and a folder's entries
// in the order its listing gives them here.
std::vector<std::string> inWalkOrder(const std::string& root,
                                     const std::vector<std::string>& expected) {
    std::map<std::string, char, std::less<>> kinds;
    for (const std::string& r : expected) kinds[r.substr(0, r.size() - 2)] = r.back();
    std::vector<std::string> rows;
    const std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        DIR* dir = ::opendir((folder.empty() ? root : root + "/" + folder).c_str());
        if (dir == nullptr) return;
        std::vector<std::string> names;
        while (const dirent* d = ::readdir(dir)) {
            if (!isDotOrDotDot(d->d_name)) names.emplace_back(d->d_name);
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            const std::string path = folder.empty() ? name : folder + "/" + name;
            const auto kind = kinds.find(path);
            if (kind == kinds.end()) continue;
            rows.push_back(path + ' ' + kind->second);
            if (kind->second == 'd') visit(path);
        }
    };
    visit("");
    return rows;
}

// A tree, and the bind mounts made in it, undone before the tree is removed.
struct Fixture : FixtureTree {
    std::vector<std::string> mounts;
    ~Fixture() {
        for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
            ::umount2(mount->c_str(), MNT_DETACH);
        }
    }
};

constexpr std::size_t kDeepLevels = 48;  // past what either walk keeps open under 64 descriptors

struct TreeCase {
    const char* name;
    // Makes the tree; `expected` gets the entries the walks must give, in any order.
    void (*build)(Fixture& fixture, std::vector<std::string>& expected);
    const char* walked = "";  // below the tree's root, or the root itself
    rlim_t descriptors = 0;   // for the walks; 0 leaves the limit as it is
    // Folders the walks cannot read: neither a missing or non-folder walked folder, nor a link or
    // a loop, counts.
    std::uint64_t unreadableFolders = 0;
};
void PrintTo(const TreeCase& tree, std::ostream* os) {
    *os << tree.name;
}

const TreeCase kTrees[] = {
    {"mixed",
     [](Fixture& f, std::vector<std::string>& expected) {
         f.file("a.txt", "a");
         f.file(".hidden/inner", "");
         f.file("sub/deeper/leaf", "");
         f.folder("sub/empty");
         f.file("sub/z", "");
         f.file("bad\xFFname", "");
         f.fifo("pipe");
         f.link("to-file", "a.txt");
         f.link("to-folder", "sub");  // never followed: sub's entries come once, below sub
         f.link("sub/up", "..");      // a loop, were links followed
         f.link("self", "self");
         f.link("broken", "missing");
         expected = {"a.txt f",  ".hidden d",    ".hidden/inner f",   "bad\xFFname f", "pipe p",
                     "sub d",    "sub/deeper d", "sub/deeper/leaf f", "sub/empty d",   "sub/z f",
                     "sub/up l", "to-file l",    "to-folder l",       "self l",        "broken l"};
     }},
    {"unreadable",
     [](Fixture& f, std::vector<std::string>& expected) {
         f.file("closed/inside", "");
         f.file("closed/deeper/more", "");
         f.file("open/x", "");
         f.file("unreadable-file", "");
         for (const char* name : {"m1", "m2", "m3", "m4"}) f.file(name, "");
         // Walked as an unprivileged user: the folder's entry is given, and nothing in it.
         ::chmod(f.at("closed").c_str(), 0);
         ::chmod(f.at("unreadable-file").c_str(), 0);
         expected = {"closed d", "open d", "open/x f", "unreadable-file f",
                     "m1 f",     "m2 f",   "m3 f",     "m4 f"};
     },
     "", 0, 1},
    {"bind_mount_loop",
     [](Fixture& f, std::vector<std::string>& expected) {
         f.file("top.txt", "");
         f.file("x/inner/f", "");
         f.folder("x/inner/loop");
         const std::string loop = f.at("x/inner/loop");
         if (::mount(f.root().c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0) {
             GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
         }
         f.mounts.push_back(loop);
         // The loop's own entry is given; the walked folder, met again below it, is not entered.
         expected = {"top.txt f", "x d", "x/inner d", "x/inner/f f", "x/inner/loop d"};
     }},
    {"deeper_than_the_descriptor_share",
     [](Fixture& f, std::vector<std::string>& expected) {
         // Files made before and after each subfolder, so that some are listed after it in any
         // order: those are walked on the way back up, through folders opened again.
         std::string folder;
         for (std::size_t level = 0; level <= kDeepLevels; ++level) {
             const std::string prefix = folder.empty() ? "" : folder + "/";
             for (const char* name : {"a", "b"}) {
                 f.file(prefix + name, "");
                 expected.push_back(prefix + name + " f");
             }
             if (level < kDeepLevels) {
                 folder = prefix + "d";
                 f.folder(folder);
                 expected.push_back(folder + " d");
             }
             for (const char* name : {"y", "z"}) {
                 f.file(prefix + name, "");
                 expected.push_back(prefix + name + " f");
             }
         }
     },
     "", 64},
    {"walked_is_a_file",
     [](Fixture& f, std::vector<std::string>&) { f.file("file", "not a folder"); }, "file"},
    {"walked_is_missing", [](Fixture&, std::vector<std::string>&) {}, "missing"},
};

class Walks : public ::testing::TestWithParam<TreeCase> {};
INSTANTIATE_TEST_SUITE_P(Trees, Walks, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                             return info.param.name;
                         });

TEST_P(Walks, GiveEveryEntryOnceInWalkOrder) {
    const TreeCase& tree = GetParam();
    Fixture fixture;
    std::vector<std::string> expected;
    tree.build(fixture, expected);
    if (IsSkipped()) return;
    const std::string walked = *tree.walked == '\0' ? fixture.root() : fixture.at(tree.walked);

    std::vector<std::string> ordered = inWalkOrder(walked, expected);
    ASSERT_EQ(ordered.size(), expected.size()) << "entries expected that the tree does not hold";
    ordered.push_back(passedOver(tree.unreadableFolders));
    const std::vector<std::vector<std::string>> walks = walkInChild(walked, tree.descriptors);
    ASSERT_EQ(walks.size(), std::size(kWalks));
    for (std::size_t i = 0; i < walks.size(); ++i) {
        EXPECT_EQ(walks[i], ordered) << kWalks[i].name;
    }
}

}  // namespace
}  // namespace velmor
