// Every engine under a budget of descriptors from the least a search goes on with to plenty, on
// a deep tree (1,500 levels, a file each) and a wide one: every hit, in the order the reference
// gives it with plenty of descriptors. With fewer than the least, or with every descriptor taken
// by someone else part-way, the search ends promptly with SearchEnd::kOutOfDescriptors and the
// hits before, a walk-order prefix of the whole search's.
//
// Each case runs in a child process that lowers its own limit, soft and hard, to what it already
// holds plus reservedDescriptors plus the budget of the case, since a program raises the soft
// limit to the hard one at its start (this one's main does) and a hard limit lowered cannot be
// raised again. The expectation is
// made in this process, by the reference engine, before any engine starts threads here.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "search/fs/descriptors.h"
#include "tests/fixture_tree.h"
#include "tests/search/engine_cases.h"

namespace velmor {
namespace {

using namespace velmor::testing;

constexpr std::size_t kDeepLevels = 1500;

// The hits one line each, and a last line that says how the search ended.
std::vector<std::string> lines(const std::vector<Hit>& hits) {
    std::vector<std::string> out;
    for (const Hit& hit : hits) {
        std::ostringstream line;
        line << hit;
        out.push_back(line.str());
    }
    return out;
}

struct Outcome {
    std::vector<std::string> hits;
    SearchEnd end = SearchEnd::kComplete;
    bool taken = false;  // every free descriptor was taken part-way (takenAfter)
};

// Runs the search in a child under the limit, soft and hard, that leaves it `budget`; with
// `takenAfter`, once that many files with hits have been handed on, a thread of the child takes
// every free descriptor, and every one the search closes after, as another part of the process
// might; taken only once, the descriptors that the search held then and frees later could let it
// go on to its end.
Outcome searchUnderBudget(const std::string& folder, std::string_view query,
                          const SearchOptions& options, std::size_t budget,
                          std::size_t takenAfter = 0) {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) throw std::runtime_error("tmpfile");
    const pid_t child = ::fork();
    if (child == 0) {
        // Descriptors numbered above a lowered limit no longer count against it, so the limit
        // is found by trying the soft one alone, then fixed for good.
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        for (limit.rlim_cur = 1; limit.rlim_cur < limit.rlim_max; ++limit.rlim_cur) {
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
            if (searchDescriptorBudget() >= budget) break;
        }
        limit.rlim_max = limit.rlim_cur;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || searchDescriptorBudget() != budget) {
            ::_exit(4);
        }
        std::vector<Hit> hits;
        std::size_t files = 0;
        const std::string prefix = folder + "/";
        ResultStore records;
        std::atomic<bool> searching{true};
        std::thread taker;
        const SearchStats stats =
            runSearch(FolderLocation::fromPath(folder), query, options, [&](const FileHits& f) {
                records.append(f);
                if (takenAfter != 0 && ++files == takenAfter) {
                    taker = std::thread([&searching] {
                        while (searching.load()) {
                            while (::dup(STDERR_FILENO) >= 0) {
                            }
                            std::this_thread::sleep_for(std::chrono::microseconds(100));
                        }
                    });
                }
            });
        searching.store(false);
        const bool taken = taker.joinable();
        if (taken) taker.join();
        for (const SearchResult r : records) {
            const std::optional<std::string_view> line = r.line();
            hits.push_back({std::string(r.filePath().substr(prefix.size())),
                            std::string(r.fileName()), r.lineNumber(),
                            line ? std::optional<std::string>(*line) : std::nullopt,
                            r.matchedInFileName()});
        }
        for (const std::string& line : lines(hits)) std::fprintf(out, "%s\n", line.c_str());
        if (taken) std::fprintf(out, "taken\n");
        std::fprintf(out, "end %d\n", static_cast<int>(stats.end));
        std::fflush(out);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    Outcome outcome;
    std::rewind(out);
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (line == "taken") {
            outcome.taken = true;
        } else if (line.rfind("end ", 0) == 0) {
            outcome.end = static_cast<SearchEnd>(std::stoi(line.substr(4)));
        } else {
            outcome.hits.push_back(line);
        }
        line.clear();
    }
    std::fclose(out);
    return outcome;
}

bool isPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

class DescriptorBudget : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        deepTree_ = new FixtureTree;
        deepChain_ = new FolderChain(deepTree_->root(), kDeepLevels,
                                     [](int fd, std::size_t, bool beforeChild) {
                                         if (beforeChild) {
                                             writeAt(fd, "needle.txt", "first\nthe needle here\n");
                                         }
                                     });
        wideTree_ = new FixtureTree;
        for (int folder = 0; folder < 120; ++folder) {
            for (int file = 0; file < 5; ++file) {
                wideTree_->file("f" + std::to_string(folder) + "/s/n" + std::to_string(file),
                                "x\nneedle " + std::to_string(file) + "\n");
            }
            wideTree_->file("f" + std::to_string(folder) + "/needle", "");
        }
    }
    static void TearDownTestSuite() {
        delete deepChain_;
        delete deepTree_;
        delete wideTree_;
    }
    static FixtureTree* deepTree_;
    static FolderChain* deepChain_;
    static FixtureTree* wideTree_;
};
FixtureTree* DescriptorBudget::deepTree_ = nullptr;
FolderChain* DescriptorBudget::deepChain_ = nullptr;
FixtureTree* DescriptorBudget::wideTree_ = nullptr;

TEST_F(DescriptorBudget, EveryHitInOrderFromTheLeastBudgetUp) {
    for (const FixtureTree* tree : {deepTree_, wideTree_}) {
        const std::vector<std::string> expected =
            lines(searchHits(tree->root(), "needle", {Engine::kReference, 0}));
        ASSERT_GT(expected.size(), 600u);
        for (const std::size_t budget : {kLeastSearchDescriptors, std::size_t{4}, std::size_t{9},
                                         std::size_t{20}, std::size_t{64}}) {
            for (const EngineCase& engine : kEngines) {
                SCOPED_TRACE(std::string(engine.name) + ", budget " + std::to_string(budget) +
                             (tree == deepTree_ ? ", deep tree" : ", wide tree"));
                const Outcome outcome =
                    searchUnderBudget(tree->root(), "needle", engine.options, budget);
                EXPECT_EQ(outcome.end, SearchEnd::kComplete);
                EXPECT_EQ(outcome.hits, expected);
            }
        }
    }
}

TEST_F(DescriptorBudget, TooFewToGoOnEndsAtOnceWithNoHits) {
    for (const EngineCase& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const Outcome outcome = searchUnderBudget(deepTree_->root(), "needle", engine.options,
                                                  kLeastSearchDescriptors - 1);
        EXPECT_EQ(outcome.end, SearchEnd::kOutOfDescriptors);
        EXPECT_TRUE(outcome.hits.empty());
    }
}

// Another part of the process takes every descriptor part-way: the search waits for one within
// its allowance, a couple of seconds in all, and then ends with the hits it handed on before.
TEST_F(DescriptorBudget, DescriptorsTakenPartWayEndTheSearchWithAPrefix) {
    const std::vector<std::string> expected =
        lines(searchHits(deepTree_->root(), "needle", {Engine::kReference, 0}));
    for (const EngineCase& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const Outcome outcome =
            searchUnderBudget(deepTree_->root(), "needle", engine.options, 64, 100);
        EXPECT_EQ(outcome.end, SearchEnd::kOutOfDescriptors);
        // A search that ran out before its descriptors were taken ran out within its own budget.
        EXPECT_TRUE(outcome.taken) << "ended after " << outcome.hits.size() << " hits by itself";
        EXPECT_GE(outcome.hits.size(), 200u);
        EXPECT_LT(outcome.hits.size(), expected.size());
        EXPECT_TRUE(isPrefix(outcome.hits, expected));
    }
}

// The count made after an EMFILE tells the process's own shortage from a file system's: with
// every descriptor below the limit taken, the process is at its limit; with room beyond the
// reserve and the margin again, it is not, and an EMFILE then is the file system's. In a child,
// under a soft limit of 256.
TEST(DescriptorCount, TellsTheProcessOwnShortageFromAFileSystems) {
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        limit.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        if (atDescriptorLimit()) ::_exit(4);
        std::vector<int> taken;
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
        if (!atDescriptorLimit()) ::_exit(5);
        for (std::size_t i = 0; i <= reservedDescriptors(256) + kDescriptorLimitMargin; ++i) {
            ::close(taken.back());
            taken.pop_back();
        }
        ::_exit(atDescriptorLimit() ? 6 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "3: no limit set, 4: at the limit with room, 5: not at it with none, 6: not free again";
}

}  // namespace
}  // namespace velmor
