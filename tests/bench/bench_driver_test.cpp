#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "state/content_view.h"
#include "tests/fixture_tree.h"

namespace velmor {
namespace {

using velmor::testing::FixtureTree;

struct DriverRun {
    int status;
    std::string out;
    std::string err;
};

DriverRun runDriver(const std::string& arguments) {
    FixtureTree scratch;
    const std::string errPath = scratch.at("stderr");
    const std::string command = std::string(VELMOR_BENCH_PATH) + " " + arguments + " 2>" + errPath;
    FILE* pipe = ::popen(command.c_str(), "r");
    DriverRun run{-1, {}, {}};
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FILE* err = std::fopen(errPath.c_str(), "r");
    for (std::size_t got; err && (got = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
        run.err.append(buffer, got);
    if (err) std::fclose(err);
    return run;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

TEST(BenchDriver, PrintsEveryHitOfTheScreensSearchInOrder) {
    FixtureTree tree;
    tree.file("Needle.txt", "a needle\r\nnone\r\nNEEDLE \"quoted\" \xC3\xA9\r\n");
    tree.file("deep/er/x", "needle");
    tree.file("bad\xFFneedle", "");
    tree.file("not-text.bin", "\x80 needle\n");  // read, and no hit: not UTF-8
    const DriverRun run = runDriver("--jsonl " + quoted(tree.root()) + " needle");
    ASSERT_EQ(run.status, 0) << run.err;

    const ContentView screen;
    screen.setDirectoryPath(FolderLocation::fromPath(tree.root()));
    screen.setSearchString("needle");
    screen.performSearch();

    std::istringstream lines(run.out);
    std::vector<nlohmann::json> hits;
    for (std::string line; std::getline(lines, line);) hits.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(hits.size(), screen.results().size());
    ASSERT_EQ(hits.size(), 5u);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const nlohmann::json& hit = hits[i];
        const SearchResult expected = screen.results()[i];
        SCOPED_TRACE(hit.dump());
        EXPECT_EQ(hit.size(), 6u);
        EXPECT_EQ(hit["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(hit["fileName"], expected.fileName());
        EXPECT_EQ(hit["filePath"], expected.filePath());
        EXPECT_EQ(hit["matchedInFileName"], expected.matchedInFileName());
        if (expected.lineNumber()) {
            EXPECT_EQ(hit["lineNumber"], *expected.lineNumber());
            EXPECT_EQ(hit["line"], *expected.line());
        } else {
            EXPECT_TRUE(hit["lineNumber"].is_null());
            EXPECT_TRUE(hit["line"].is_null());
        }
    }
    EXPECT_NE(run.err.find("hits 5, files 4,"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", unreadable folders 0, unreadable files 0, not text 1, ended: "
                           "complete\n"),
              std::string::npos)
        << run.err;

    // Every engine and number of threads prints the same hits (ids aside).
    const auto withoutIds = [](std::string out) {
        std::string kept;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            nlohmann::json hit = nlohmann::json::parse(line);
            hit.erase("id");
            kept += hit.dump() + "\n";
        }
        return kept;
    };
    for (const char* options : {"--engine reference", "--engine fast --threads 1", "--threads 3"}) {
        const DriverRun other =
            runDriver(std::string("--jsonl ") + options + " " + quoted(tree.root()) + " needle");
        ASSERT_EQ(other.status, 0) << options;
        EXPECT_EQ(withoutIds(other.out), withoutIds(run.out)) << options;
    }
}

TEST(BenchDriver, WrongArgumentsAreTheOnlyError) {
    FixtureTree tree;
    const DriverRun missing = runDriver("--jsonl " + quoted(tree.root() + "/missing") + " x");
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("hits 0, files 0, bytes 0, seconds ", 0), 0u) << missing.err;

    for (const char* wrong :
         {"", "only-folder", "--jsonl only-folder", "a b c", "--engine slow a b",
          "--threads many a b", "--threads -1 a b", "--threads", "--fast a b"}) {
        SCOPED_TRACE(wrong);
        const DriverRun run = runDriver(wrong);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: velmor-search-bench"), std::string::npos);
    }
}

}  // namespace
}  // namespace velmor
