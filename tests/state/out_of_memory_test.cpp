// Searches in which memory runs out: operator new fails at the Nth allocation of a search, once
// or from then on. Through the screen's performSearch (so the result store is in it too), both
// engines, one thread and many, files opened in place and handed over: every search ends, leaves
// no thread and no descriptor behind, keeps a walk-order prefix of the hits, and says that memory
// ran out; or, where the failure was absorbed (no thread for an opener: the search thread opens
// the file itself), finds every hit.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "state/content_view.h"
#include "tests/fixture_tree.h"

namespace {

// Allocations counted while armed; the one numbered failAt fails, and with `fromThenOn` every
// later one too.
std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> failAt{LONG_MAX};
std::atomic<bool> fromThenOn{false};
std::atomic<bool> failed{false};

bool shouldFail() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    const long n = counted.fetch_add(1, std::memory_order_relaxed);
    const long at = failAt.load(std::memory_order_relaxed);
    if (n == at || (n > at && fromThenOn.load(std::memory_order_relaxed))) {
        failed.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace

// The program is linked with --wrap for each operator new (CMakeLists.txt): the calls that the
// search's own code makes come here, the calls inside shared libraries do not. So the threading
// library's own allocations never fail: a worker thread of it that cannot start ends the process,
// whatever its user does. The work the engine runs on its threads is ours and fails as any.
extern "C" {
void* __real__Znwm(std::size_t);
void* __real__Znam(std::size_t);
void* __real__ZnwmSt11align_val_t(std::size_t, std::align_val_t);
void* __real__ZnamSt11align_val_t(std::size_t, std::align_val_t);
void* __real__ZnwmRKSt9nothrow_t(std::size_t, const std::nothrow_t&) noexcept;
void* __real__ZnamRKSt9nothrow_t(std::size_t, const std::nothrow_t&) noexcept;

void* __wrap__Znwm(std::size_t size) {
    if (shouldFail()) throw std::bad_alloc();
    return __real__Znwm(size);
}
void* __wrap__Znam(std::size_t size) {
    if (shouldFail()) throw std::bad_alloc();
    return __real__Znam(size);
}
void* __wrap__ZnwmSt11align_val_t(std::size_t size, std::align_val_t alignment) {
    if (shouldFail()) throw std::bad_alloc();
    return __real__ZnwmSt11align_val_t(size, alignment);
}
void* __wrap__ZnamSt11align_val_t(std::size_t size, std::align_val_t alignment) {
    if (shouldFail()) throw std::bad_alloc();
    return __real__ZnamSt11align_val_t(size, alignment);
}
void* __wrap__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return shouldFail() ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}
void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return shouldFail() ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}
}

namespace velmor {
namespace {

using velmor::testing::FixtureTree;

// Entries of a /proc/self folder: the descriptors or the threads of this process.
std::size_t entriesOf(const char* folder) {
    DIR* dir = ::opendir(folder);
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count - (std::string(folder) == "/proc/self/fd" ? 1 : 0);  // the listing's own
}

// The threads of this process once `expected` of them are left, or after a second: a thread
// that was joined may still be listed for a moment while the kernel takes it down.
std::size_t threadsAfterAMoment(std::size_t expected) {
    std::size_t threads = entriesOf("/proc/self/task");
    for (int i = 0; i < 100 && threads != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threads = entriesOf("/proc/self/task");
    }
    return threads;
}

// The threads of this process once the joined threads of a search before have gone: the count
// when it has stayed the same for 50 ms, or after a second.
std::size_t settledThreads() {
    std::size_t threads = entriesOf("/proc/self/task");
    for (int i = 0, same = 0; i < 100 && same < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t now = entriesOf("/proc/self/task");
        same = now == threads ? same + 1 : 0;
        threads = now;
    }
    return threads;
}

// A hit as the test compares it.
std::vector<std::string> hitsOf(const ContentView& screen) {
    std::vector<std::string> hits;
    for (const SearchResult hit : screen.results()) {
        hits.push_back(std::string(hit.filePath()) + ":" +
                       (hit.lineNumber() ? std::to_string(*hit.lineNumber()) : "name") + ":" +
                       std::string(hit.line().value_or("")));
    }
    return hits;
}

// Folders of files with name and line hits, a file in UTF-16, and one large enough to be
// searched in parts on several threads.
class OutOfMemory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tree_ = new FixtureTree;
        for (int folder = 0; folder < 6; ++folder) {
            for (int file = 0; file < 12; ++file) {
                const std::string name = "f" + std::to_string(folder) + "/sub/" +
                                         (file % 4 == 0 ? "needle" : "plain") +
                                         std::to_string(file) + ".txt";
                std::string text;
                for (int line = 0; line < 20; ++line) {
                    text += line % (file + 3) == 0 ? "a NEEDLE here " : "nothing ";
                    text += std::to_string(line) + "\n";
                }
                tree_->file(name, text);
            }
        }
        tree_->file("f2/wide.txt", std::string("\xFF\xFE"
                                               "n\0e\0e\0d\0l\0e\0\n\0",
                                               16));
        std::string large;
        while (large.size() < (std::size_t{17} << 20)) {
            large += large.size() % (std::size_t{3} << 20) < 40 ? "needle at a part\n"
                                                                : std::string(200, 'x') + "\n";
        }
        tree_->file("f3/large.txt", large);
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }

    static FixtureTree* tree_;
};
FixtureTree* OutOfMemory::tree_ = nullptr;

struct Way {
    const char* name;
    SearchOptions options;
};

TEST_F(OutOfMemory, EverySearchEndsWithAPrefixOfTheHitsAndSaysSo) {
    const std::vector<Way> ways = {
        {"reference", {Engine::kReference, 0, ColdOpens::kInPlace}},
        {"fast, 1 thread", {Engine::kFast, 1, ColdOpens::kInPlace}},
        {"fast, 1 thread, handed over", {Engine::kFast, 1, ColdOpens::kHandedOver}},
        {"fast, 8 threads", {Engine::kFast, 8, ColdOpens::kInPlace}},
        {"fast, 8 threads, handed over", {Engine::kFast, 8, ColdOpens::kHandedOver}},
    };
    const ContentView screen;
    screen.setDirectoryPath(FolderLocation::fromPath(tree_->root()));
    screen.setSearchString("needle");
    screen.setSearchOptions(ways.front().options);
    screen.performSearch();
    const std::vector<std::string> all = hitsOf(screen);
    ASSERT_GT(all.size(), 100u);

    for (const Way& way : ways) {
        screen.setSearchOptions(way.options);
        screen.performSearch();  // once, so that what lives for the process is there already
        const std::size_t descriptors = entriesOf("/proc/self/fd");
        const std::size_t threads = settledThreads();
        // How many allocations a whole search makes, to spread the failures over.
        counted = 0;
        failAt = LONG_MAX;
        armed = true;
        screen.performSearch();
        armed = false;
        const long total = counted;
        ASSERT_EQ(hitsOf(screen), all) << way.name;
        ASSERT_GT(total, 100) << way.name << ": the search's allocations do not reach the wrapper";

        for (const bool persistent : {false, true}) {
            for (long at = 0; at < total; at = at < 8 ? at + 1 : at + at / 3) {
                SCOPED_TRACE(std::string(way.name) + (persistent ? ", from" : ", at") +
                             " allocation " + std::to_string(at) + " of " + std::to_string(total));
                counted = 0;
                failAt = at;
                fromThenOn = persistent;
                failed = false;
                armed = true;
                screen.performSearch();
                armed = false;
                const std::vector<std::string> hits = hitsOf(screen);
                const SearchEnd end = screen.lastSearchStats().end;
                if (end == SearchEnd::kComplete) {
                    EXPECT_EQ(hits, all);
                } else {
                    EXPECT_TRUE(failed);
                    EXPECT_EQ(end, SearchEnd::kOutOfMemory);
                    ASSERT_LT(hits.size(), all.size());
                    EXPECT_TRUE(std::equal(hits.begin(), hits.end(), all.begin()));
                }
                EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors);
                EXPECT_EQ(threadsAfterAMoment(threads), threads);
            }
        }
    }
}

}  // namespace
}  // namespace velmor
