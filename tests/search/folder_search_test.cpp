// The search of a whole folder through runSearch (engine.h), by every engine: which entries give
// which hits and which give none, the order of the walk, and the folder's path in the hits.
#include "search/engine.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "search/results/result_store.h"
#include "tests/fixture_tree.h"
#include "tests/search/engine_cases.h"

namespace velmor {
namespace {

using namespace std::string_literals;
using namespace velmor::testing;

class SearchFolder : public SearchThroughEngines {
  protected:
    // Runs the search as an unprivileged user, since root may read every folder. Returns the
    // files with hits, one per line.
    std::string searchAsNobody(const std::string& folder, std::string_view query) const;
};

INSTANTIATE_TEST_SUITE_P(Engines, SearchFolder, ::testing::ValuesIn(kEngines), engineName);

// The hits grouped by file, in the order the files first appear. Fails when one file's hits are
// not all next to each other.
std::map<std::string, std::vector<Hit>> byFile(const std::vector<Hit>& hits) {
    std::map<std::string, std::vector<Hit>> groups;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (i > 0 && hits[i - 1].file != hits[i].file) {
            EXPECT_EQ(groups.count(hits[i].file), 0u) << "hits of " << hits[i].file << " are split";
        }
        groups[hits[i].file].push_back(hits[i]);
    }
    return groups;
}

Hit nameHit(std::string file, std::string name) {
    return {std::move(file), std::move(name), std::nullopt, std::nullopt, true};
}
Hit lineHit(std::string file, std::string name, std::int64_t number, std::string line) {
    return {std::move(file), std::move(name), number, std::move(line), false};
}

TEST_P(SearchFolder, FindsNamesAndLinesOfEveryKindOfEntry) {
    FixtureTree tree;
    tree.file("NEEDLE.txt", "a Needle\nnothing\n  twice needle NEEDLE\t\n");
    tree.file("crlf.txt", "one\r\nneedle two\r\nthree\r\nneedle four\r\n");
    tree.file("separators.txt",
              "x\vneedle b\fc\xC2\x85needle d\xE2\x80\xA8"
              "e\xE2\x80\xA9needle f");
    tree.file("utf16.txt",
              "\xFF\xFE"
              "f\0i\0r\0s\0t\0\n\0N\0E\0E\0D\0L\0E\0 \0\xE9\0"s);
    tree.file("latin1.txt", "needle caf\xE9\n");
    tree.file("binary.bin",
              "\x7F"
              "ELF\0\0needle\xFF\xFE\x01"s);
    tree.file("trailing.txt", "needle\n");
    tree.file("empty-needle", "");
    tree.file(".hidden/inner.txt", "NeEdLe");
    tree.file(".needle-dotfile", "");
    tree.file("sub/deeper/needle-folder/x.txt", "a needle in a folder named needle");
    tree.file("bad\xFFneedle.txt", "needle in a badly named file");
    tree.link("link-needle", "NEEDLE.txt");
    tree.link("folder-link-needle", "sub");
    tree.link("broken-needle", "missing");
    tree.link("zero-needle", "/dev/zero");  // read as a file, this would never end
    tree.fifo("needle.fifo");               // opened for reading, this would block

    const std::vector<Hit> hits = search(tree.root(), "needle");
    const std::map<std::string, std::vector<Hit>> expected = {
        {"NEEDLE.txt",
         {nameHit("NEEDLE.txt", "NEEDLE.txt"), lineHit("NEEDLE.txt", "NEEDLE.txt", 1, "a Needle"),
          lineHit("NEEDLE.txt", "NEEDLE.txt", 3, "  twice needle NEEDLE\t")}},
        {"crlf.txt",
         {lineHit("crlf.txt", "crlf.txt", 2, "needle two"),
          lineHit("crlf.txt", "crlf.txt", 4, "needle four")}},
        {"separators.txt",
         {lineHit("separators.txt", "separators.txt", 2, "needle b"),
          lineHit("separators.txt", "separators.txt", 4, "needle d"),
          lineHit("separators.txt", "separators.txt", 6, "needle f")}},
        {"utf16.txt", {lineHit("utf16.txt", "utf16.txt", 2, "NEEDLE \xC3\xA9")}},
        {"trailing.txt", {lineHit("trailing.txt", "trailing.txt", 1, "needle")}},
        {"empty-needle", {nameHit("empty-needle", "empty-needle")}},
        {".hidden/inner.txt", {lineHit(".hidden/inner.txt", "inner.txt", 1, "NeEdLe")}},
        {".needle-dotfile", {nameHit(".needle-dotfile", ".needle-dotfile")}},
        {"sub/deeper/needle-folder/x.txt",
         {lineHit("sub/deeper/needle-folder/x.txt", "x.txt", 1,
                  "a needle in a folder named needle")}},
        {"bad\xEF\xBF\xBDneedle.txt",
         {nameHit("bad\xEF\xBF\xBDneedle.txt", "bad\xEF\xBF\xBDneedle.txt"),
          lineHit("bad\xEF\xBF\xBDneedle.txt", "bad\xEF\xBF\xBDneedle.txt", 1,
                  "needle in a badly named file")}},
        {"link-needle",
         {nameHit("link-needle", "link-needle"),
          lineHit("link-needle", "link-needle", 1, "a Needle"),
          lineHit("link-needle", "link-needle", 3, "  twice needle NEEDLE\t")}},
        {"folder-link-needle", {nameHit("folder-link-needle", "folder-link-needle")}},
        {"broken-needle", {nameHit("broken-needle", "broken-needle")}},
        {"zero-needle", {nameHit("zero-needle", "zero-needle")}},
        {"needle.fifo", {nameHit("needle.fifo", "needle.fifo")}},
    };
    EXPECT_EQ(byFile(hits), expected);
}

TEST_P(SearchFolder, WalksDepthFirstWithEachFoldersContentsTogether) {
    FixtureTree tree;
    for (const char* folder : {"a", "b", "a/x", "a/y", "b/z"}) {
        for (const char* file : {"1", "2", "3"}) tree.file(std::string(folder) + "/" + file, "hit");
    }
    const std::vector<Hit> hits = search(tree.root(), "hit");
    ASSERT_EQ(hits.size(), 15u);
    // Every folder's files (at any depth) form one run of the walk.
    for (const std::string folder : {"a/", "b/", "a/x/", "a/y/", "b/z/"}) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (hits[i].file.rfind(folder, 0) == 0) at.push_back(i);
        }
        ASSERT_FALSE(at.empty());
        EXPECT_EQ(at.back() - at.front() + 1, at.size()) << folder << " is not walked in one run";
    }
}

TEST_P(SearchFolder, GivesNothingWithoutAFolderOrAQuery) {
    FixtureTree tree;
    tree.file("needle", "needle");
    EXPECT_TRUE(search(tree.root() + "/missing", "needle").empty());
    EXPECT_TRUE(search(tree.at("needle"), "needle").empty());  // a file given as the folder
    EXPECT_TRUE(search(tree.root(), "").empty());
}

TEST_P(SearchFolder, DoesNotReadFilesTheKernelMakesUp) {
    FixtureTree tree;
    tree.link("status", "/proc/self/status");  // a regular file whose lines hold "Pid:"
    tree.file("real", "Pid: 1");
    const std::vector<Hit> expected = {lineHit("real", "real", 1, "Pid: 1")};
    EXPECT_EQ(search(tree.root(), "pid:"), expected);
}

// Files of the kernel's file system and of the disk's in turn, in several folders, so that each
// thread meets both after it has learnt what one of them is: every file of the disk is read, and
// none of the kernel's, in this search and in the next.
TEST_P(SearchFolder, TellsTheKernelsFilesFromTheDisksWhereverTheyMeet) {
    FixtureTree tree;
    std::set<std::string> real;
    for (int i = 0; i < 64; ++i) {
        const std::string path = "f" + std::to_string(i % 4) + "/" + std::to_string(i);
        tree.link(path + "-status", "/proc/self/status");
        tree.file(path + "-real", "Pid: 1");
        real.insert(path + "-real");
    }
    for (int search = 0; search < 2; ++search) {
        std::set<std::string> found;
        for (const SearchResult r : records(tree.root(), "pid:"))
            found.emplace(r.filePath().substr(tree.root().size() + 1));
        EXPECT_EQ(found, real) << "search " << search;
    }
}

TEST_P(SearchFolder, TrailingSeparatorOfTheFolderIsNotDoubled) {
    FixtureTree tree;
    tree.file("a/needle", "");
    std::vector<std::string> paths;
    for (const SearchResult r : records(tree.root() + "//", "needle")) {
        paths.emplace_back(r.filePath());
    }
    EXPECT_EQ(paths, std::vector<std::string>{tree.root() + "/a/needle"});
}

std::string SearchFolder::searchAsNobody(const std::string& folder, std::string_view query) const {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        std::string out;
        for (const SearchResult r : records(folder, query)) {
            out += std::string(r.filePath().substr(folder.size())) + "\n";
        }
        const bool written =
            ::write(pipeFds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, got);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

TEST_P(SearchFolder, PassesOverUnreadableFoldersAndFilesInSilence) {
    FixtureTree tree;
    tree.file("closed/inside-needle", "needle");
    tree.file("open/needle", "");
    tree.file("unreadable-needle", "needle");
    ::chmod(tree.at("closed").c_str(), 0);
    ::chmod(tree.at("unreadable-needle").c_str(), 0);
    const std::string found = searchAsNobody(tree.root(), "needle");
    // Both names match; only the readable parts of the tree give hits, and nothing stops early.
    EXPECT_TRUE(found == "/open/needle\n/unreadable-needle\n" ||
                found == "/unreadable-needle\n/open/needle\n")
        << found;
}

}  // namespace
}  // namespace velmor
