// Searches through latency-fs (bench/latency_fs), a FUSE passthrough that delays every request as a
// network share does: every engine finds through the mount exactly what it finds in the tree
// itself, on a first search (nothing cached) and a second. Where the mount has a path whose
// requests never answer, or answer EMFILE, a search must still end, with the hits of the tree
// without those paths. Where FUSE cannot be mounted (no /dev/fuse, no permission), the tests say
// so and skip.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "search/engine.h"
#include "search/fs/call_pool.h"
#include "search/fs/parallel_walk.h"
#include "search/results/result_store.h"
#include "tests/fixture_tree.h"
#include "tests/search/engine_cases.h"

#ifndef VELMOR_LATENCY_FS
#define VELMOR_LATENCY_FS ""
#endif

// LeakSanitizer (under ASan) stops every thread at exit to look at its memory, and a thread held
// in a FUSE request cannot be stopped until the request ends: in the child of GivenUpCall it does
// not look.
static bool leaksNotChecked = false;
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
    return leaksNotChecked ? 1 : 0;
}

namespace velmor {
namespace {

using namespace std::chrono_literals;
using testing::EngineCase;
using testing::FixtureTree;
using testing::Hit;

constexpr long kFuseSuperMagic = 0x65735546;
constexpr std::string_view kQuery = "needle";

std::string contents(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// latency-fs serving `source` at a mount point of its own, as a child process that ends with this
// one. failure() says why it is not mounted, if it is not. stop() ends it within a few seconds
// whatever waits on it: SIGTERM (stuck requests then answer EIO), then the connection's abort and
// SIGKILL, then a lazy unmount of what is left.
class LatencyMount {
  public:
    LatencyMount(const std::string& source, std::initializer_list<std::string> options) {
        if (std::string_view(VELMOR_LATENCY_FS).empty()) {
            failure_ = "latency-fs was not built (no libfuse 3 at configure time)";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            failure_ = "/dev/fuse is missing or not ours to open";
            return;
        }
        mountpoint_ = folder_.at("mnt");
        folder_.folder("mnt");
        log_ = folder_.at("log");
        std::vector<std::string> args = {VELMOR_LATENCY_FS, "-f", "--delay-us", "1500"};
        args.insert(args.end(), options);
        args.insert(args.end(), {source, mountpoint_});
        // Everything the child needs is made before the fork: only system calls follow it.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The file system stands for a server, which a limit on the search's address space
            // does not bind: under the 700 MB of a test, latency-fs could not start its threads
            // and ended, which left the search nothing. Lifted where this process may (root).
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &unlimited);
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        for (const auto end = std::chrono::steady_clock::now() + 10s;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure_ = "latency-fs could not mount: " + contents(log_);
                return;
            }
            struct statfs fs;
            struct stat st;
            if (::statfs(mountpoint_.c_str(), &fs) == 0 && fs.f_type == kFuseSuperMagic &&
                ::stat(mountpoint_.c_str(), &st) == 0) {
                device_ = st.st_dev;
                return;
            }
            if (std::chrono::steady_clock::now() > end) {
                stop();
                failure_ = "latency-fs did not mount within 10 s: " + contents(log_);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~LatencyMount() { stop(); }
    LatencyMount(const LatencyMount&) = delete;
    LatencyMount& operator=(const LatencyMount&) = delete;

    const std::string& failure() const { return failure_; }
    const std::string& path() const { return mountpoint_; }

    // Whether latency-fs still serves, or how it ended and what it wrote: for a failure's message,
    // since a mount that went leaves a search nothing, at once, as a search that failed would.
    std::string state() {
        if (pid_ <= 0) return "latency-fs stopped";
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return "latency-fs serving";
        pid_ = -1;
        std::ostringstream out;
        out << "latency-fs ended, " << (WIFSIGNALED(status) ? "by signal " : "with status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)) << ": "
            << contents(log_);
        return out.str();
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!exitedWithin(5s)) {
                const std::string abort =
                    "/sys/fs/fuse/connections/" + std::to_string(device_) + "/abort";
                std::ofstream(abort) << "1\n";
                ::kill(pid_, SIGKILL);
                exitedWithin(5s);
            }
            pid_ = -1;
        }
        struct statfs fs;
        if (!mountpoint_.empty() && ::statfs(mountpoint_.c_str(), &fs) != 0 && errno == ENOTCONN) {
            ::umount2(mountpoint_.c_str(), MNT_DETACH);
        }
    }

  private:
    bool exitedWithin(std::chrono::seconds wait) {
        for (const auto end = std::chrono::steady_clock::now() + wait;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return true;
        }
        return false;
    }

    FixtureTree folder_;
    std::string mountpoint_;
    std::string log_;
    std::string failure_;
    pid_t pid_ = -1;
    dev_t device_ = 0;
};

// A couple hundred files in a few folders: hits in every third file at changing lines, in other
// letter cases, after a byte-order mark and with CR LF breaks; names with hits; a file of 300 KB
// (read in several requests) with hits at its start, middle and end; a file that is not text;
// links of every kind (relative, absolute, through another link and through "..", to nothing, to
// themselves, to a folder and to a FIFO, and in a sticky folder writable by all); an empty folder;
// a folder whose listing takes several reads.
void makeTree(const FixtureTree& tree) {
    int k = 0;
    for (const auto& [folder, files] : {std::pair<std::string, int>{"docs", 40},
                                        {"docs/notes", 30},
                                        {"src", 40},
                                        {"src/deep/deeper", 30},
                                        {"logs", 30},
                                        {"logs/old", 30}}) {
        for (int i = 0; i < files; ++i, ++k) {
            const char* breaks = k % 17 == 0 ? "\r\n" : "\n";
            std::string text = k % 10 == 5 ? "\xEF\xBB\xBF" : "";
            for (int line = 0; line < 8; ++line) {
                text += line == k % 5 + 1 && k % 3 == 0
                            ? std::string(k % 2 ? "a NEEDLE in line " : "the needle in line ")
                            : std::string("hay in line ");
                text += std::to_string(line) + " of file " + std::to_string(k) + breaks;
            }
            char name[32];
            std::snprintf(name, sizeof name, k % 25 == 7 ? "Needle-%03d.txt" : "f%03d.txt", i);
            tree.file(folder + "/" + name, text);
        }
    }
    std::string big;
    for (int line = 0; line < 5000; ++line) {
        big += line == 0 || line == 2500 || line == 4999 ? "needle " : "hay    ";
        big += std::string(52, 'x') + "\n";
    }
    tree.file("logs/big.log", big);
    tree.file("logs/blob.bin", std::string("\x00\xC3needle\xFF\xFE", 11));
    tree.link("src/link.txt", "../logs/f001.txt");
    tree.link("src/absolute.txt", tree.at("docs/f003.txt"));
    tree.link("src/Needle-chain.txt", "link.txt");
    tree.link("src/dotted.txt", "./deep/../../docs/f006.txt");
    tree.link("src/broken.txt", "nowhere.txt");
    tree.link("src/loop.txt", "loop.txt");
    tree.link("src/folder-link", "deep");
    tree.fifo("logs/pipe");
    tree.link("src/pipe-link", "../logs/pipe");
    tree.link("shared/link.txt", "../docs/f009.txt");
    ::chmod(tree.at("shared").c_str(), 01777);
    tree.folder("empty");
    for (int i = 0; i < 400; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "many/an-entry-with-a-longer-name-%03d.txt", i);
        tree.file(name, i % 50 == 0 ? "a needle\n" : "hay\n");
    }
}

struct Found {
    std::vector<Hit> hits;
    SearchStats stats;
};

// The hits and counts of a search of `folder`, its paths relative to it.
Found searchOf(const std::string& folder, const SearchOptions& options) {
    Found found;
    ResultStore records;
    found.stats = runSearch(FolderLocation::fromPath(folder), kQuery, options,
                            [&](const FileHits& file) { records.append(file); });
    const std::string prefix = folder + "/";
    for (const SearchResult r : records) {
        const std::optional<std::string_view> line = r.line();
        found.hits.push_back({std::string(r.filePath().substr(prefix.size())),
                              std::string(r.fileName()), r.lineNumber(),
                              line ? std::optional<std::string>(*line) : std::nullopt,
                              r.matchedInFileName()});
    }
    return found;
}

// The search through `mount`, or as much as it found within `wait`: a search still running then
// is ended by stopping the mount, whose stuck requests then fail.
Found searchWithin(LatencyMount& mount, const SearchOptions& options, std::chrono::seconds wait) {
    auto search = std::async(std::launch::async, [&] { return searchOf(mount.path(), options); });
    if (search.wait_for(wait) != std::future_status::ready) {
        ADD_FAILURE() << "the search through the mount did not end within " << wait.count()
                      << " s; the mount is stopped to end it";
        mount.stop();
    }
    return search.get();
}

// Whether `actual` equals `expected`, hit for hit in order; otherwise how many of each there are
// and the first few hits that one has and the other lacks (gtest would print the first 32 of each).
::testing::AssertionResult sameHits(const std::vector<Hit>& actual,
                                    const std::vector<Hit>& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    result << actual.size() << " hits where " << expected.size() << " were expected";
    const auto listAbsent = [&](const char* what, const std::vector<Hit>& from,
                                const std::vector<Hit>& in) {
        std::size_t shown = 0, absent = 0;
        for (const Hit& hit : from) {
            if (std::find(in.begin(), in.end(), hit) != in.end()) continue;
            if (++absent == 1) result << "\n" << what << ":";
            if (shown < 5) {
                result << "\n  " << hit;
                ++shown;
            }
        }
        if (absent > shown) result << "\n  and " << absent - shown << " more";
    };
    listAbsent("missing", expected, actual);
    listAbsent("not expected", actual, expected);
    return result;
}

// How a search ended, and what it could not read.
std::string ending(const SearchStats& stats) {
    std::ostringstream out;
    out << endText(stats.end) << ", " << stats.unreadableFolders << " folders and "
        << stats.unreadableFiles << " files unreadable";
    return out.str();
}

// The fast engine with the window's options, then fewer threads and every open handed over.
const EngineCase kMountEngines[] = {
    {"fast_default", {}},
    {"fast_one_thread", {Engine::kFast, 1}},
    {"fast_four_threads", {Engine::kFast, 4}},
    {"fast_opens_handed_over", {Engine::kFast, 0, ColdOpens::kHandedOver}},
    {"reference", {Engine::kReference, 0}},
};

class LatencyFs : public ::testing::TestWithParam<EngineCase> {
  protected:
    void SetUp() override {
        makeTree(tree_);
        const Found direct = searchOf(tree_.root(), {Engine::kReference, 0});
        direct_ = direct.hits;
        ASSERT_GT(direct_.size(), 70u);
        ASSERT_EQ(direct.stats.unreadableFiles, 0u);
        ASSERT_EQ(direct.stats.unreadableFolders, 0u);
    }
    // The hits of the tree itself but for those in `path` or below it.
    std::vector<Hit> directWithout(std::initializer_list<std::string> paths) const {
        std::vector<Hit> kept;
        for (const Hit& hit : direct_) {
            bool dropped = false;
            for (const std::string& path : paths) {
                dropped |= hit.file == path || hit.file.starts_with(path + "/");
            }
            if (!dropped) kept.push_back(hit);
        }
        EXPECT_LT(kept.size(), direct_.size());
        return kept;
    }
    FixtureTree tree_;
    std::vector<Hit> direct_;
};

TEST_P(LatencyFs, FindsThroughTheMountWhatItFindsInTheTree) {
    LatencyMount mount(tree_.root(), {});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    for (const char* run : {"cold", "warm"}) {
        const Found found = searchWithin(mount, GetParam().options, 30s);
        EXPECT_TRUE(sameHits(found.hits, direct_))
            << run << "; the search ended " << ending(found.stats) << "; " << mount.state();
    }
}

// The bound on a held call in these tests, which is the same mechanism as kMostCallWait, shorter.
constexpr std::chrono::seconds kTestCallWait = 3s;

// A file and a folder whose every request is held: each open is given up after the bound,
// each counted as one that could not be read, and the search ends with every other hit, without
// waiting for the threads still held (the mount is stopped only after it ended): within two
// bounds, since one thread may wait for the two one after the other. The reference engine makes
// every call where it is and waits for each.
TEST_P(LatencyFs, EndsWithoutAFileAndAFolderThatNeverAnswer) {
    if (GetParam().options.engine == Engine::kReference) GTEST_SKIP() << "waits for every call";
    LatencyMount mount(tree_.root(), {"--stuck", "src/f002.txt", "--stuck", "docs/notes"});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    SearchOptions options = GetParam().options;
    options.mostCallWait = kTestCallWait;
    const Found found = searchWithin(mount, options, 2 * kTestCallWait + 8s);
    EXPECT_TRUE(sameHits(found.hits, directWithout({"src/f002.txt", "docs/notes"})));
    EXPECT_EQ(found.stats.end, SearchEnd::kComplete);
    EXPECT_EQ(found.stats.unreadableFiles, 1u);
    EXPECT_EQ(found.stats.unreadableFolders, 1u);
}

// A file whose closes wait for the server and never get an answer (a network file system's close,
// a FUSE file system's flush): its hits are found like any other's, and the search ends at once,
// leaving the close to an opener's thread, held until the mount is stopped. The reference engine
// closes each file where it searched it.
TEST_P(LatencyFs, EndsWithEveryHitWhereAFileNeverCloses) {
    if (GetParam().options.engine == Engine::kReference) GTEST_SKIP() << "waits for every close";
    LatencyMount mount(tree_.root(), {"--stuck-close", "src/f002.txt"});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    SearchOptions options = GetParam().options;
    options.mostCallWait = kTestCallWait;
    const Found found = searchWithin(mount, options, 8s);
    EXPECT_TRUE(sameHits(found.hits, direct_));
    EXPECT_EQ(found.stats.end, SearchEnd::kComplete);
    EXPECT_EQ(found.stats.unreadableFiles, 0u);
}

// A file read in many requests, each answered well within the bound on a call but all of them
// together taking longer: the bound is each read's, not the file's, so every hit of the file is
// found and nothing is counted as unreadable.
TEST_P(LatencyFs, FindsEveryHitOfAFileWhoseReadsTogetherOutlastTheBound) {
    FixtureTree tree;
    std::string large;
    for (int line = 0; line < 64 * 1024; ++line) {
        large += line == 0 || line == 32 * 1024 || line == 64 * 1024 - 1 ? "needle " : "hay    ";
        large += std::string(56, 'x') + "\n";
    }
    tree.file("large.txt", large);  // 4 MiB: 32 requests of 128 KiB at the least
    tree.file("small.txt", "a needle\n");
    const Found direct = searchOf(tree.root(), {Engine::kReference, 0});
    ASSERT_EQ(direct.hits.size(), 4u);
    LatencyMount mount(tree.root(), {"--delay-us", "25000"});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    SearchOptions options = GetParam().options;
    options.mostCallWait = 400ms;
    const Found found = searchWithin(mount, options, 30s);
    EXPECT_TRUE(sameHits(found.hits, direct.hits));
    EXPECT_EQ(found.stats.unreadableFiles, 0u);
}

// The file system's own EMFILE, while this process holds few descriptors, is a failure of that
// file or folder alone: the search goes on to its end without waiting, and counts each as one
// that could not be read.
TEST_P(LatencyFs, EndsWithoutAFileAndAFolderThatAnswerEmfile) {
    LatencyMount mount(tree_.root(), {"--emfile", "src/f005.txt", "--emfile", "logs/old"});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    const Found found = searchWithin(mount, GetParam().options, 20s);
    EXPECT_TRUE(sameHits(found.hits, directWithout({"src/f005.txt", "logs/old"})));
    EXPECT_EQ(found.stats.end, SearchEnd::kComplete);
    EXPECT_EQ(found.stats.unreadableFiles, 1u);
    EXPECT_EQ(found.stats.unreadableFolders, 1u);
}

// A walk left part-way goes at once, with the pool of its remote listings, while the listing of a
// folder ahead of it never answers: that listing is shut out of the walk, and its thread, held by
// the server, is waited for by neither (the bound on a call is far beyond the test's wait).
TEST(LatencyFsWalk, LeftPartWayGoesWithoutWaitingForAListingAhead) {
    FixtureTree tree;
    makeTree(tree);
    LatencyMount mount(tree.root(), {"--stuck", "docs/notes"});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    CallPool calls(10min);
    std::atomic<bool> cameToIt{false};
    auto left = std::async(std::launch::async, [&] {
        CallPool listings;
        ParallelWalk walk(mount.path(), [](const std::function<void()>& job) { job(); },
                          ParallelWalk::sharesOf(1024), {&calls, &listings});
        while (const WalkEntry* entry = walk.next()) {
            if (entry->relativePath != "docs/notes") continue;
            cameToIt = true;
            // Its listing, started as its parent's was read, is now waiting on the server.
            std::this_thread::sleep_for(200ms);
            break;
        }
    });
    const bool gone = left.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(gone) << "the walk or its listings waited for the held listing";
    mount.stop();  // the held request fails, and what waited for it goes
    left.get();
    EXPECT_TRUE(cameToIt);
}

// Each link is read once, as its file is opened, where a remote file system asks its server for
// a link's text each time it is followed (FUSE keeps none): but in a sticky folder writable by
// all, where only the kernel follows links (fs.protected_symlinks), for the status and the open.
TEST(LatencyFsLinks, ReadsEachLinkOnceButWhereTheKernelRestrictsLinks) {
    FixtureTree tree;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        tree.file("files/" + name, "a needle\n");
        tree.link("links/" + name, "../files/" + name);
        if (i < 4) tree.link("shared/" + name, "../files/" + name);
    }
    ::chmod(tree.at("shared").c_str(), 01777);
    const Found direct = searchOf(tree.root(), {Engine::kReference, 0});
    ASSERT_EQ(direct.hits.size(), 20u);
    const std::string stats = tree.at("stats");
    LatencyMount mount(tree.root(), {"--stats", stats});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    EXPECT_TRUE(sameHits(searchWithin(mount, {}, 30s).hits, direct.hits));
    std::this_thread::sleep_for(100ms);  // latency-fs writes its counts every 20 ms
    std::istringstream counts(contents(stats));
    std::string kind;
    std::uint64_t count = 0, readlinks = 0;
    while (counts >> kind >> count) {
        if (kind == "readlink") readlinks = count;
    }
    EXPECT_EQ(readlinks, 8u + 2 * 4u);
}

// A program whose search gave up calls (a file's open, a folder's listing) ends normally (exit,
// with its static objects destroyed) while the mount still holds them: the threads inside them
// are never waited for. In a child, whose
// main thread must be gone within the bound and a few seconds. The kernel keeps the process itself
// until the held call returns (a FUSE request already sent is waited for even by a dying thread),
// so its status is read once the mount is stopped.
TEST(GivenUpCall, LeavesTheProgramFreeToExit) {
    FixtureTree tree;
    makeTree(tree);
    LatencyMount mount(tree.root(), {"--stuck", "src/f002.txt", "--stuck", "docs/notes"});
    if (!mount.failure().empty()) GTEST_SKIP() << mount.failure();
    const pid_t child = ::fork();
    if (child == 0) {
        leaksNotChecked = true;
        const Found found = searchOf(mount.path(), {.mostCallWait = kTestCallWait});
        const SearchStats& stats = found.stats;
        std::exit(stats.unreadableFiles == 1 && stats.unreadableFolders == 1 &&
                          stats.end == SearchEnd::kComplete
                      ? 0
                      : 3);
    }
    // The main thread gone: the process a zombie (its state in /proc, after the name in brackets),
    // or reaped.
    int status = 0;
    bool reaped = false;
    const auto mainThreadGone = [&] {
        if (::waitpid(child, &status, WNOHANG) == child) reaped = true;
        const std::string stat = contents("/proc/" + std::to_string(child) + "/stat");
        const std::size_t name = stat.rfind(')');
        return reaped || (name != std::string::npos && stat.compare(name, 3, ") Z") == 0);
    };
    bool gone = false;
    for (const auto end = std::chrono::steady_clock::now() + 2 * kTestCallWait + 8s;
         !(gone = mainThreadGone()) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "the program did not end while the call was held";
    mount.stop();  // the held call fails, and the process goes
    if (!gone) ::kill(child, SIGKILL);
    if (!reaped) ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(Engines, LatencyFs, ::testing::ValuesIn(kMountEngines),
                         testing::engineName);

}  // namespace
}  // namespace velmor
