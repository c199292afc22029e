// velmor-search-bench [--jsonl] [--engine fast|reference] [--threads N]
//                     [--cold-opens auto|in-place|handed-over] [--then QUERY2] FOLDER QUERY
//
// Runs exactly what the Search button runs, without a window: a fresh screen state with
// FOLDER and QUERY, then performSearch(). The window always runs the fast engine on every core
// (--threads 0, the default); the options choose another engine or fewer threads to compare, or
// where the fast engine opens files that a cold cache keeps on the disk (fast_engine.h). With
// --jsonl, prints each hit of `results` in order as one JSON object. Always ends with a summary
// line on standard error, which says what the search passed over (folders and files it could not
// read, files that are not text) and how it ended (complete, or out of memory or descriptors,
// with the hits found before). A missing or unreadable FOLDER gives no hits, as the
// screen does; only wrong arguments are an error (exit 2). With --then, a second search for QUERY2
// replaces the first one's results, as pressing Search again does, and the resident memory before
// the first search, after it and after the second is printed: what the process gives back when a
// search's results are replaced.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/resident_memory.h"
#include "search/process/process_settings.h"
#include "state/content_view.h"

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

// The value that `word` names among `named`, or none.
template <typename Value>
std::optional<Value> choice(std::string_view word,
                            std::initializer_list<std::pair<std::string_view, Value>> named) {
    for (const auto& [name, value] : named) {
        if (word == name) return value;
    }
    return std::nullopt;
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmor-search-bench [--jsonl] [--engine fast|reference] [--threads N] "
                 "[--cold-opens auto|in-place|handed-over] [--then QUERY2] FOLDER QUERY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    velmor::applyProcessSettings();  // as the application does at its start
    const std::vector<std::string_view> all(argv + 1, argv + argc);
    std::vector<std::string_view> args;
    bool jsonl = false;
    std::optional<std::string> then;
    velmor::SearchOptions options;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool hasValue = i + 1 < all.size();
        if (all[i] == "--jsonl") {
            jsonl = true;
        } else if (all[i] == "--engine" && hasValue) {
            const auto engine = choice<velmor::Engine>(
                all[++i],
                {{"fast", velmor::Engine::kFast}, {"reference", velmor::Engine::kReference}});
            if (!engine) return usage();
            options.engine = *engine;
        } else if (all[i] == "--threads" && hasValue) {
            const std::string value(all[++i]);
            char* rest = nullptr;
            const unsigned long threads = std::strtoul(value.c_str(), &rest, 10);
            if (value.empty() || *rest != '\0' || threads > 4096) return usage();
            options.threads = static_cast<unsigned>(threads);
        } else if (all[i] == "--cold-opens" && hasValue) {
            const auto opens = choice<velmor::ColdOpens>(
                all[++i], {{"auto", velmor::ColdOpens::kAutomatic},
                           {"in-place", velmor::ColdOpens::kInPlace},
                           {"handed-over", velmor::ColdOpens::kHandedOver}});
            if (!opens) return usage();
            options.coldOpens = *opens;
        } else if (all[i] == "--then" && hasValue) {
            then = std::string(all[++i]);
        } else if (all[i].starts_with("--")) {
            return usage();
        } else {
            args.push_back(all[i]);
        }
    }
    if (args.size() != 2) return usage();

    const velmor::ContentView screen;
    screen.setSearchOptions(options);
    screen.setDirectoryPath(velmor::FolderLocation::fromPath(std::string(args[0])));
    screen.setSearchString(std::string(args[1]));

    const long idleKib = velmor::bench::residentKib();
    const auto start = std::chrono::steady_clock::now();
    screen.performSearch();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    if (jsonl) {
        std::string buffer;
        for (const velmor::SearchResult hit : screen.results()) {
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
    struct rusage usage;
    const long peakKib = ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
    // What the process holds beyond the texts that the records keep, per hit (the idle
    // process included, a few MB).
    const std::size_t hits = screen.results().size();
    const double kept = static_cast<double>(screen.results().textBytes());
    const double perHit =
        hits > 0 ? (static_cast<double>(peakKib) * 1024 - kept) / static_cast<double>(hits) : 0;
    const char* end = velmor::endText(stats.end);
    std::fprintf(stderr,
                 "hits %zu, files %llu, bytes %llu, seconds %.3f, peak KiB %ld, kept text bytes "
                 "%.0f, bytes per hit beyond them %.1f, unreadable folders %llu, unreadable files "
                 "%llu, not text %llu, ended: %s\n",
                 hits, static_cast<unsigned long long>(stats.filesRead),
                 static_cast<unsigned long long>(stats.bytesRead), seconds.count(), peakKib, kept,
                 perHit, static_cast<unsigned long long>(stats.unreadableFolders),
                 static_cast<unsigned long long>(stats.unreadableFiles),
                 static_cast<unsigned long long>(stats.filesNotText), end);
    if (then) {
        const long afterFirstKib = velmor::bench::residentKib();
        screen.setSearchString(*then);
        const auto again = std::chrono::steady_clock::now();
        screen.performSearch();
        const std::chrono::duration<double> secondsAgain = std::chrono::steady_clock::now() - again;
        std::fprintf(stderr,
                     "resident KiB: idle %ld, after the search %ld, after a search for \"%s\" "
                     "(%zu hits, %.3f s) %ld\n",
                     idleKib, afterFirstKib, then->c_str(), screen.results().size(),
                     secondsAgain.count(), velmor::bench::residentKib());
    }
    return 0;
}
