// One expectation through every engine: the reference, and the fast one on one thread and many,
// with its opens where they are and handed over.
// A test suite derives from SearchThroughEngines and is instantiated over kEngines; a test whose
// fixture is costly to make loops over kEngines itself.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine.h"
#include "search/results/result_store.h"

namespace velmor::testing {

// One hit, with its path relative to the searched folder.
struct Hit {
    std::string file;
    std::string name;
    std::optional<std::int64_t> lineNumber;
    std::optional<std::string> line;
    bool matchedInFileName;
    friend bool operator==(const Hit&, const Hit&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Hit& h) {
        return os << h.file << " [" << h.name << "] "
                  << (h.lineNumber ? std::to_string(*h.lineNumber) : "-") << ": "
                  << h.line.value_or("<none>") << (h.matchedInFileName ? " (name)" : "");
    }
};

struct EngineCase {
    const char* name;
    SearchOptions options;
};
// How gtest prints a case in its messages: without it, gtest would print the case's raw bytes.
inline void PrintTo(const EngineCase& engine, std::ostream* os) {
    *os << engine.name;
}
// The fast engine also with every file's open handed to its openers, as on a cold cache.
inline const EngineCase kEngines[] = {
    {"reference", {Engine::kReference, 0}},
    {"fast_one_thread", {Engine::kFast, 1}},
    {"fast_four_threads", {Engine::kFast, 4}},
    {"fast_one_thread_opens_handed_over", {Engine::kFast, 1, ColdOpens::kHandedOver}},
    {"fast_four_threads_opens_handed_over", {Engine::kFast, 4, ColdOpens::kHandedOver}},
};

inline ResultStore searchRecords(const std::string& folder, std::string_view query,
                                 const SearchOptions& options) {
    ResultStore out;
    runSearch(FolderLocation::fromPath(folder), query, options,
              [&](const FileHits& file) { out.append(file); });
    return out;
}

inline std::vector<Hit> searchHits(const std::string& folder, std::string_view query,
                                   const SearchOptions& options) {
    std::vector<Hit> hits;
    const std::string prefix = folder + "/";
    for (const SearchResult r : searchRecords(folder, query, options)) {
        EXPECT_EQ(r.filePath().substr(0, prefix.size()), prefix);
        const std::optional<std::string_view> line = r.line();
        hits.push_back({std::string(r.filePath().substr(prefix.size())), std::string(r.fileName()),
                        r.lineNumber(), line ? std::optional<std::string>(*line) : std::nullopt,
                        r.matchedInFileName()});
    }
    return hits;
}

class SearchThroughEngines : public ::testing::TestWithParam<EngineCase> {
  protected:
    ResultStore records(const std::string& folder, std::string_view query) const {
        return searchRecords(folder, query, GetParam().options);
    }
    std::vector<Hit> search(const std::string& folder, std::string_view query) const {
        return searchHits(folder, query, GetParam().options);
    }
};

// Names each instance after its engine, so that gtest's names and CTest's (which are the same:
// gtest_discover_tests is told NO_PRETTY_VALUES) read Suite.Test/reference,
// Suite.Test/fast_one_thread and so on, the same in every build.
inline std::string engineName(const ::testing::TestParamInfo<EngineCase>& info) {
    return info.param.name;
}

}  // namespace velmor::testing
