// Trees made to break a search: deeper than any path or descriptor limit, wide, changing while
// searched, oddly named. Each runs through every engine, and each search must end with every
// hit it can reach and nothing else.
//
// VELMOR_DEEP_LEVELS sets the depth of the deep tree (100,000 unless set), VELMOR_CHANGING_SEARCHES
// the number of searches over the changing files (12 unless set); the test runs again under a
// limit of 64 descriptors (see CMakeLists.txt). The big fixtures (a folder of a million entries,
// a tree of two million files) run only with VELMOR_BIG_FIXTURES=1.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixture_tree.h"
#include "tests/search/engine_cases.h"

namespace velmor {
namespace {

using namespace velmor::testing;

std::size_t sizeFromEnvironment(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

bool bigFixtures() {
    return sizeFromEnvironment("VELMOR_BIG_FIXTURES", 0) != 0;
}

// Calls `each(i)` for i in [0, count) on a few dozen threads, for fixtures of millions of files
// made and removed a folder at a time: on a disk mounted with discard, each file removed waits
// for the disk, and one thread took six minutes to remove two million.
void onManyThreads(int count, const std::function<void(int)>& each) {
    constexpr int kThreads = 32;
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) each(i);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

std::string chainPath(std::size_t level) {
    std::string path;
    path.reserve(level * 2);
    for (std::size_t i = 0; i < level; ++i) path += i == 0 ? "d" : "/d";
    return path;
}

std::string below(std::string_view folder, std::string_view name) {
    return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

class HostileTree : public SearchThroughEngines {};
INSTANTIATE_TEST_SUITE_P(Engines, HostileTree, ::testing::ValuesIn(kEngines), engineName);

// Deeper than the descriptor limit and than any path: files at the top, in the first levels (a
// folder each, so that the batches in flight span many folders) and at the bottom; shallow
// levels have entries listed both before and after their subfolder, which the walk reaches
// only after coming back up from the bottom.
TEST(HostileTreeOnce, FindsEveryFileOfATreeDeeperThanAnyLimit) {
    const std::size_t depth = sizeFromEnvironment("VELMOR_DEEP_LEVELS", 100'000);
    const std::size_t filledLevels = std::min<std::size_t>(depth, 2'000);
    FixtureTree tree;
    const FolderChain chain(tree.root(), depth, [&](int fd, std::size_t level, bool beforeChild) {
        if (level < 3) writeAt(fd, beforeChild ? "a-needle" : "z-needle", "");
        if (beforeChild && level < filledLevels) writeAt(fd, "x", "first\nneedle\n");
        if (level == depth) writeAt(fd, "bottom.txt", "the needle at the bottom\n");
    });

    std::multiset<std::string> expected;
    for (std::size_t level = 0; level < 3; ++level) {
        expected.insert(below(chainPath(level), "a-needle") + " name");
        expected.insert(below(chainPath(level), "z-needle") + " name");
    }
    for (std::size_t level = 0; level < filledLevels; ++level) {
        expected.insert(below(chainPath(level), "x") + " 2 needle");
    }
    expected.insert(below(chainPath(depth), "bottom.txt") + " 1 the needle at the bottom");

    for (const EngineCase& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        std::multiset<std::string> found;
        std::string bottomPath;
        for (const Hit& hit : searchHits(tree.root(), "needle", engine.options)) {
            found.insert(hit.file + (hit.matchedInFileName ? " name"
                                                           : " " + std::to_string(*hit.lineNumber) +
                                                                 " " + *hit.line));
            if (hit.name == "bottom.txt") bottomPath = hit.file;
        }
        EXPECT_EQ(found.size(), expected.size());
        EXPECT_TRUE(found == expected);
        EXPECT_EQ(bottomPath.size(), depth * 2 + std::string("bottom.txt").size());  // whole
    }
}

// Deeper than the walks keep open, a folder that the walk has closed is moved away while the walk
// is below it: on the way back up, ".." of the moved folder leads elsewhere, so the folder above
// it is opened again by its path, and the rest of every folder is still searched.
TEST(HostileTreeOnce, FinishesFoldersAboveOneMovedWhileTheWalkIsBelow) {
    const std::size_t depth = 5'000;  // past the most levels either walk keeps open
    const std::size_t moved = 11;     // the level moved away, from below the one above it
    FixtureTree tree;
    // Names that this file system lists after the subfolder "d" (its order may hash the names):
    // those are the entries the walk comes back for.
    std::vector<std::string> late;
    {
        tree.folder("order/d");
        for (int i = 0; i < 2048; ++i) tree.file("order/needle-" + std::to_string(i), "");
        DIR* dir = ::opendir(tree.at("order").c_str());
        bool afterFolder = false;
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name == "d") afterFolder = true;
            if (afterFolder && name.starts_with("needle-") && late.size() < 32)
                late.push_back(name);
            if (name != "d" && name != "." && name != "..")
                ::unlink(tree.at("order/" + name).c_str());
        }
        ::closedir(dir);
        ::rmdir(tree.at("order/d").c_str());
        ::rmdir(tree.at("order").c_str());
    }
    if (late.empty()) GTEST_SKIP() << "this file system lists the subfolder after every file";
    const FolderChain chain(tree.root(), depth, [&](int fd, std::size_t level, bool beforeChild) {
        for (const std::string& name : late) {
            if (level < 20 && !beforeChild) writeAt(fd, name.c_str(), "");
        }
        if (level == depth) writeAt(fd, "bottom-needle", "");
    });
    std::multiset<std::string> expected;
    for (std::size_t level = 0; level < 20; ++level) {
        for (const std::string& name : late) expected.insert(below(chainPath(level), name));
    }
    expected.insert(below(chainPath(depth), "bottom-needle"));

    for (const EngineCase& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        bool movedAway = false;
        std::multiset<std::string> found;
        runSearch(FolderLocation::fromPath(tree.root()), "needle", engine.options,
                  [&](const FileHits& file) {
                      found.insert(std::string(file.path.substr(tree.root().size() + 1)));
                      if (file.name == "bottom-needle") {
                          movedAway = ::rename(tree.at(chainPath(moved)).c_str(),
                                               tree.at("moved").c_str()) == 0;
                      }
                  });
        ASSERT_TRUE(movedAway);
        ASSERT_EQ(::rename(tree.at("moved").c_str(), tree.at(chainPath(moved)).c_str()), 0);
        EXPECT_TRUE(found == expected) << found.size() << " hits";
    }
}

// Names Linux allows and people do not expect: each file matches by name and by a line.
TEST_P(HostileTree, FindsFilesOfEveryShapeOfName) {
    FixtureTree tree;
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::string longest =
        "needle" + std::string(249, 'x');  // 255 bytes, the most a name takes
    const Case cases[] = {
        {"bad\xFF\xFE-needle", "bad\xEF\xBF\xBD\xEF\xBF\xBD-needle"},
        {"cut\xE2\x82-needle", "cut\xEF\xBF\xBD-needle"},
        {"new\nline-needle", "new\nline-needle"},
        {"back\\slash-needle", "back\\slash-needle"},
        {"-needle-with-a-leading-dash", "-needle-with-a-leading-dash"},
        {"--needle", "--needle"},
        {" needle with spaces ", " needle with spaces "},
        {longest, longest},
        {"caf\xC3\xA9-needle", "caf\xC3\xA9-needle"},    // é precomposed
        {"cafe\xCC\x81-needle", "cafe\xCC\x81-needle"},  // e and a combining acute, beside it
    };
    for (const Case& c : cases) tree.file(c.name, "a needle\n");

    std::set<std::string> names, lines;
    for (const Hit& hit : search(tree.root(), "needle")) {
        (hit.matchedInFileName ? names : lines).insert(hit.name);
        if (!hit.matchedInFileName) {
            EXPECT_EQ(hit.lineNumber, 1) << hit;
        }
    }
    std::set<std::string> shown;
    for (const Case& c : cases) shown.insert(c.shown);
    EXPECT_EQ(names, shown);
    EXPECT_EQ(lines, shown);

    // Both spellings of é are the same text.
    std::set<std::string> acute;
    for (const Hit& hit : search(tree.root(), "CAFÉ-")) {
        if (hit.matchedInFileName) acute.insert(hit.name);
    }
    EXPECT_EQ(acute, (std::set<std::string>{"caf\xC3\xA9-needle", "cafe\xCC\x81-needle"}));
}

// Files of one huge line: 64 MiB of NUL bytes (sparse, so it costs no disk), which are text
// and no break, and a line of tens of megabytes with its only hit at its end. Both are
// searched in parts by the fast engine, and their lines stream past instead of being held.
TEST_P(HostileTree, FilesOfOneHugeLineGiveTheirHits) {
    FixtureTree tree;
    tree.file("zeros.img", "");
    ASSERT_EQ(::truncate(tree.at("zeros.img").c_str(), off_t{64} << 20), 0);
    const std::string longLine = std::string(std::size_t{20} << 20, 'x') + "a NEEDLE";
    tree.file("long-line.txt", "first\n" + longLine + "\r\nneedle\n");
    std::vector<Hit> lines;  // the files come in the folder's order, the lines in theirs
    for (const Hit& hit : search(tree.root(), "needle")) {
        if (hit.name == "long-line.txt") lines.push_back(hit);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].lineNumber, 2);
    EXPECT_TRUE(lines[0].line == longLine);
    EXPECT_EQ(lines[1].lineNumber, 3);
    EXPECT_EQ(lines[1].line, "needle");
    EXPECT_TRUE(search(tree.root(), "hello").empty());
    const std::vector<Hit> nul = search(tree.root(), std::string(1, '\0'));
    ASSERT_EQ(nul.size(), 1u);
    EXPECT_EQ(nul[0].lineNumber, 1);
    EXPECT_TRUE(nul[0].line == std::string(std::size_t{64} << 20, '\0'));
}

// Files truncated, grown, replaced and deleted while searches run over them. Every version of a
// changing file is lines of one text, cut only at line ends, so that whatever mix of versions a
// search reads, a line it gives must be that text, or the start of it where a write was under
// way; the files that do not change give all their hits every time.
TEST_P(HostileTree, FilesThatChangeWhileSearchedGiveOnlyLinesTheyHeld) {
    FixtureTree tree;
    constexpr int kStable = 40, kChanging = 12;
    for (int i = 0; i < kStable; ++i) {
        tree.file("stable/" + std::to_string(i),
                  "one\nneedle stable " + std::to_string(i) + "\nthree\n");
    }
    const auto changingLine = [](int i) { return "needle changing " + std::to_string(i); };
    const auto version = [&](int i, std::size_t lines) {
        std::string text;
        for (std::size_t k = 0; k < lines; ++k) text += changingLine(i) + "\n";
        return text;
    };
    for (int i = 0; i < kChanging; ++i) tree.file("changing/" + std::to_string(i), version(i, 100));
    // Large enough to be searched in parts by several threads.
    const std::string bigLine = "needle changing big";
    const auto bigVersion = [&](std::size_t lines) {
        std::string text;
        for (std::size_t k = 0; k < lines; ++k) text += bigLine + "\n";
        return text;
    };
    constexpr std::size_t kBigLines = 900'000;
    tree.file("changing/big", bigVersion(kBigLines));

    std::atomic<bool> stop{false};
    std::thread changer([&] {
        std::mt19937 rng(7);
        for (unsigned round = 0; !stop.load(); ++round) {
            const int i = static_cast<int>(rng() % kChanging);
            const std::string path = tree.at("changing/" + std::to_string(i));
            const std::size_t lineBytes = changingLine(i).size() + 1;
            switch (rng() % 4) {
                case 0: {  // cut short at a line end (a longer size would add zero bytes)
                    struct stat st;
                    if (::stat(path.c_str(), &st) != 0) break;
                    const auto lines = static_cast<std::size_t>(st.st_size) / lineBytes;
                    ::truncate(path.c_str(), static_cast<off_t>(lineBytes * (rng() % (lines + 1))));
                    break;
                }
                case 1: {  // grown by whole lines
                    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    const std::string more = version(i, 1 + rng() % 200);
                    if (fd >= 0 && ::write(fd, more.data(), more.size()) < 0) stop = true;
                    if (fd >= 0) ::close(fd);
                    break;
                }
                case 2:  // replaced by another file
                    tree.file("changing/new-" + std::to_string(i), version(i, 1 + rng() % 300));
                    ::rename(tree.at("changing/new-" + std::to_string(i)).c_str(), path.c_str());
                    break;
                default:  // deleted, and back later
                    ::unlink(path.c_str());
                    tree.file("changing/" + std::to_string(i), version(i, 50));
                    break;
            }
            if (round % 1024 == 0) {
                const std::string big = tree.at("changing/big");
                ::truncate(big.c_str(),
                           static_cast<off_t>((bigLine.size() + 1) * (rng() % kBigLines)));
                tree.file("changing/big-new", bigVersion(kBigLines));
                ::rename(tree.at("changing/big-new").c_str(), big.c_str());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const std::size_t searches = sizeFromEnvironment("VELMOR_CHANGING_SEARCHES", 12);
    for (std::size_t search = 0; search < searches; ++search) {
        int stableHits = 0;
        for (const Hit& hit : this->search(tree.root(), "needle")) {
            if (hit.file.starts_with("stable/")) {
                ++stableHits;
                EXPECT_EQ(hit.line, "needle stable " + hit.name) << hit;
                EXPECT_EQ(hit.lineNumber, 2) << hit;
            } else if (hit.line) {
                const std::string name =
                    hit.name.starts_with("new-") ? hit.name.substr(4) : hit.name;
                const std::string held =
                    name.starts_with("big") ? bigLine : changingLine(std::atoi(name.c_str()));
                EXPECT_TRUE(held.starts_with(*hit.line)) << hit;
            }
        }
        EXPECT_EQ(stableHits, kStable) << "search " << search;
    }
    stop = true;
    changer.join();
}

// One folder of a million entries, a few of which match by name and by a line.
TEST(HostileTreeOnce, FindsEveryHitInAFolderOfAMillionEntries) {
    if (!bigFixtures()) GTEST_SKIP() << "a big fixture: set VELMOR_BIG_FIXTURES=1";
    const FixtureTree tree;
    const bool made = [&] {
        const int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::mkdirat(fd, "wide", 0755);
        const int wide = ::openat(fd, "wide", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 1'000'000; ++i) {
            const std::string name = (i % 10'000 == 0 ? "needle-" : "f-") + std::to_string(i);
            writeAt(wide, name.c_str(), i % 10'000 == 5 ? "the needle\n" : "");
        }
        ::close(wide);
        ::close(fd);
        return true;
    }();
    ASSERT_TRUE(made);
    for (const EngineCase& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        int names = 0, lines = 0;
        for (const Hit& hit : searchHits(tree.root(), "needle", engine.options)) {
            ++(hit.matchedInFileName ? names : lines);
        }
        EXPECT_EQ(names, 100);
        EXPECT_EQ(lines, 100);
    }
}

// Two million small files in two thousand folders.
TEST(HostileTreeOnce, FindsEveryHitAmongTwoMillionFiles) {
    if (!bigFixtures()) GTEST_SKIP() << "a big fixture: set VELMOR_BIG_FIXTURES=1";
    constexpr int kFolders = 2'000, kFiles = 1'000;
    const FixtureTree tree;
    const int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Removed here, on many threads, before the tree's own removal finds it empty.
    struct Removal {
        int fd;
        ~Removal() {
            onManyThreads(kFolders, [&](int folder) {
                const std::string name = std::to_string(folder);
                const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub < 0) return;
                for (int file = 0; file < kFiles; ++file)
                    ::unlinkat(sub, std::to_string(file).c_str(), 0);
                ::close(sub);
                ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
            });
            ::close(fd);
        }
    } removal{fd};
    std::atomic<int> unmade{0};
    onManyThreads(kFolders, [&](int folder) {
        const std::string name = std::to_string(folder);
        ::mkdirat(fd, name.c_str(), 0755);
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub < 0) {
            ++unmade;
            return;
        }
        try {
            for (int file = 0; file < kFiles; ++file) {
                writeAt(sub, std::to_string(file).c_str(), file == 500 ? "a\nneedle\n" : "a\nb\n");
            }
        } catch (const std::exception&) {
            ++unmade;
        }
        ::close(sub);
    });
    ASSERT_EQ(unmade, 0);
    for (const EngineCase& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        std::size_t hits = 0;
        for (const Hit& hit : searchHits(tree.root(), "needle", engine.options)) {
            EXPECT_EQ(hit.name, "500");
            ++hits;
        }
        EXPECT_EQ(hits, static_cast<std::size_t>(kFolders));
    }
}

}  // namespace
}  // namespace velmor
