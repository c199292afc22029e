// velmor-search-bench [--jsonl] FOLDER QUERY
//
// Runs exactly what the Search button runs, without a window: a fresh screen state with
// FOLDER and QUERY, then performSearch(). With --jsonl, prints each hit of `results` in order as
// one JSON object. Always ends with a summary line on standard error. A missing or unreadable
// FOLDER gives no hits, as the screen does; only wrong arguments are an error (exit 2).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/content_view.h"

namespace {

void printHit(const velmor::SearchResult& hit, std::string& out) {
    nlohmann::ordered_json object;
    object["id"] = hit.id().toString();
    object["fileName"] = hit.fileName();
    object["filePath"] = hit.filePath();
    object["lineNumber"] = hit.lineNumber() ? nlohmann::ordered_json(*hit.lineNumber()) : nullptr;
    object["line"] = hit.line() ? nlohmann::ordered_json(*hit.line()) : nullptr;
    object["matchedInFileName"] = hit.matchedInFileName();
    out += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '\n';
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool jsonl = false;
    if (!args.empty() && args.front() == "--jsonl") {
        jsonl = true;
        args.erase(args.begin());
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: velmor-search-bench [--jsonl] FOLDER QUERY\n");
        return 2;
    }

    const velmor::ContentView screen;
    screen.setDirectoryPath(velmor::FolderLocation::fromPath(std::string(args[0])));
    screen.setSearchString(std::string(args[1]));

    const auto start = std::chrono::steady_clock::now();
    screen.performSearch();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    if (jsonl) {
        std::string buffer;
        for (const velmor::SearchResult& hit : screen.results()) {
            printHit(hit, buffer);
            if (buffer.size() > (1u << 20)) {
                std::fwrite(buffer.data(), 1, buffer.size(), stdout);
                buffer.clear();
            }
        }
        std::fwrite(buffer.data(), 1, buffer.size(), stdout);
        std::fflush(stdout);
    }
    const velmor::SearchStats& stats = screen.lastSearchStats();
    std::fprintf(stderr, "hits %zu, files %llu, bytes %llu, seconds %.3f\n",
                 screen.results().size(), static_cast<unsigned long long>(stats.filesRead),
                 static_cast<unsigned long long>(stats.bytesRead), seconds.count());
    return 0;
}
