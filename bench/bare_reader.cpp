// bare-reader [--in-flight N] [--list FILE] FOLDER
//
// The floor of a search that reads every file: opens, reads to the end in 64 KiB reads and closes
// every regular file below FOLDER, N at a time (--in-flight, 256 unless told), each on a thread of
// its own, and matches nothing. The files are those of a sequential walk of FOLDER (links not
// followed), or the paths relative to FOLDER that FILE lists one a line (a list made beforehand
// elsewhere, so that on a slow file system only the reads are on it). Prints on stdout
// `files N, unreadable N, bytes N, listed S s, read S s`: the walk or list first, then the reads.
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

std::vector<std::string> walked;
std::size_t rootLength = 0;

int usage() {
    std::fprintf(stderr, "usage: bare-reader [--in-flight N] [--list FILE] FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned inFlight = 256;
    const char* list = nullptr;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--in-flight" && i + 1 < argc) {
            char* rest = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &rest, 10);
            if (*rest != '\0' || n == 0 || n > 65536) return usage();
            inFlight = static_cast<unsigned>(n);
        } else if (arg == "--list" && i + 1 < argc) {
            list = argv[++i];
        } else if (arg.starts_with("-") || folder != nullptr) {
            return usage();
        } else {
            folder = argv[i];
        }
    }
    if (folder == nullptr) return usage();
    const int root = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(folder);
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> paths;
    if (list != nullptr) {
        std::ifstream in(list);
        if (!in) {
            std::perror(list);
            return 1;
        }
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) paths.push_back(std::move(line));
        }
    } else {
        rootLength = std::string_view(folder).size();
        ::nftw(
            folder,
            [](const char* path, const struct stat*, int type, FTW*) {
                if (type == FTW_F) walked.emplace_back(path + rootLength + 1);
                return 0;
            },
            64, FTW_PHYS);
        paths = std::move(walked);
    }
    const auto listed = std::chrono::steady_clock::now();

    std::atomic<std::size_t> next{0}, unreadable{0};
    std::atomic<unsigned long long> bytes{0};
    std::vector<std::thread> threads;
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(inFlight, paths.size()));
    for (unsigned t = 0; t < count; ++t) {
        threads.emplace_back([&] {
            std::vector<char> buffer(kReadBytes);
            unsigned long long mine = 0;
            for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
                const int fd = ::openat(root, paths[i].c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
                if (fd < 0) {
                    ++unreadable;
                    continue;
                }
                ssize_t got;
                while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) mine += got;
                if (got < 0) ++unreadable;
                ::close(fd);
            }
            bytes += mine;
        });
    }
    for (std::thread& thread : threads) thread.join();
    const auto done = std::chrono::steady_clock::now();

    const std::chrono::duration<double> listing = listed - start, reading = done - listed;
    std::printf("files %zu, unreadable %zu, bytes %llu, listed %.3f s, read %.3f s\n", paths.size(),
                unreadable.load(), bytes.load(), listing.count(), reading.count());
    return 0;
}
