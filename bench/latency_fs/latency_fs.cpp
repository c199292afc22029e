// latency-fs [--delay-us N] [--cache-s S] [--threads N] [--stuck PATH]... [--emfile PATH]...
//            [--stuck-close PATH]... [--stats FILE] [-f] [-d] [-o OPTIONS] SOURCE MOUNTPOINT
//
// A read-only passthrough of SOURCE at MOUNTPOINT that waits a fixed delay before it answers each
// lookup, getattr, readlink, opendir, readdir, open and read, as a network share's round trip
// would. Any number of requests wait at once, and none holds a thread while it waits: a few
// threads take requests from the kernel and put them in line, and a few others answer each once
// its delay has passed, so that the file system costs the processors it shares with its clients
// about what its answers cost, as a share whose server runs elsewhere does. The kernel's
// entry and attribute caches (and, through keep_cache, the page cache across opens) last
// --cache-s seconds (1, as NFS's actimeo; 0 keeps nothing), so that a first search on a fresh
// mount finds nothing cached and a second one finds what the first left.
//
//   --delay-us N   the delay of each request, in microseconds (default 2000)
//   --threads N    the threads that take requests from the kernel, and as many again that answer
//                  them once due (default 8)
//   --stuck PATH   every request on PATH (relative to SOURCE: its lookup, getattr, open, read,
//                  opendir, readdir) waits and never answers, until the file system ends;
//                  repeatable
//   --emfile PATH  every request on PATH answers EMFILE; repeatable
//   --stuck-close PATH
//                  PATH answers as any file, but the flush that each close of it sends (as a
//                  network file system's close asks its server) never answers, until the file
//                  system ends; repeatable. Without it, flush is not served at all, and the
//                  kernel stops sending it
//   --stats FILE   the counts below, rewritten every 20 ms while mounted and once at the end
//   -f             stays in the foreground (otherwise it detaches once mounted)
//   -d             libfuse's debug output (implies -f)
//   -o OPTIONS     more mount options for libfuse (allow_other, ...)
//
// It ends, unmounting, on SIGINT, SIGTERM or SIGHUP, and when unmounted (fusermount3 -u, umount).
// While a client waits on a stuck request, unmounting says the mount is busy: the waiting client
// holds it. Then SIGTERM to latency-fs ends it (the stuck requests answer EIO, the mount is
// detached), and so does `echo 1 >/sys/fs/fuse/connections/N/abort`, N being the mount's device
// number (stat -c %d MOUNTPOINT), which fails every request at once with ENOTCONN.
//
// The counts: requests answered per kind; those answered EMFILE and those held stuck; the most
// in flight at once; in_flight_us, the time integral of the requests in flight (request-µs),
// whose growth over a run divided by the run's length is the mean in flight during it; busy_us,
// the time at least one was in flight; and mean_in_flight_busy, their ratio. A request is in
// flight from the moment a thread takes it until it is answered, its delay included.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFuseParallelDirops = 1u << 18;  // in the kernel's INIT flags
constexpr unsigned kMostBackground = 1024;

enum Kind { kLookup, kGetattr, kReadlink, kOpendir, kReaddir, kOpen, kRead, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"lookup",  "getattr", "readlink", "opendir",
                                                        "readdir", "open",    "read"};

struct Options {
    std::chrono::microseconds delay{2000};
    double cacheSeconds = 1.0;
    unsigned threads = 8;
    std::set<std::string> stuck;
    std::set<std::string> emfile;
    std::set<std::string> stuckClose;
    std::string statsFile;
};

// The requests in flight, and their time integral, kept exactly at every change.
class InFlight {
  public:
    void change(int delta) {
        const std::lock_guard lock(mutex_);
        advance(Clock::now());
        now_ += delta;
        if (now_ > max_) max_ = now_;
    }
    struct Snapshot {
        int max;
        double integralUs, busyUs, mountedUs;
    };
    Snapshot snapshot() {
        const std::lock_guard lock(mutex_);
        const Clock::time_point at = Clock::now();
        advance(at);
        return {max_, integralUs_, busyUs_,
                std::chrono::duration<double, std::micro>(at - start_).count()};
    }

  private:
    void advance(Clock::time_point at) {
        const double us = std::chrono::duration<double, std::micro>(at - last_).count();
        integralUs_ += now_ * us;
        if (now_ > 0) busyUs_ += us;
        last_ = at;
    }
    std::mutex mutex_;
    int now_ = 0, max_ = 0;
    double integralUs_ = 0, busyUs_ = 0;
    Clock::time_point start_ = Clock::now(), last_ = start_;
};

// Inode numbers for paths relative to the source (the root is ""), given out at first sight and
// kept for the mount's life: a bench's trees are small enough, and forgets need no bookkeeping.
class Inodes {
  public:
    Inodes() { inode(""); }
    fuse_ino_t inode(const std::string& path) {
        const std::lock_guard lock(mutex_);
        const auto [at, added] = inodes_.try_emplace(path, paths_.size() + 1);
        if (added) paths_.push_back(path);
        return at->second;
    }
    std::string path(fuse_ino_t inode) {
        const std::lock_guard lock(mutex_);
        return inode >= 1 && inode <= paths_.size() ? paths_[inode - 1] : std::string();
    }

  private:
    std::mutex mutex_;
    std::deque<std::string> paths_;
    std::unordered_map<std::string, fuse_ino_t> inodes_;
};

struct State {
    Options options;
    int source = -1;
    fuse_session* session = nullptr;
    Inodes inodes;
    InFlight inFlight;
    std::array<std::atomic<long>, kKinds> served{};
    std::atomic<long> emfiles{0}, stuck{0};
    std::atomic<bool> initReplyNext{true};
    bool parallelDirops = false;
};
State state;

std::string join(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
const char* relative(const std::string& path) {
    return path.empty() ? "." : path.c_str();
}

// The requests waiting out their delay, in the order they came, which with one delay for all is
// the order they are due: the answering threads take each from the front once due, and answer it.
// At the end those still waiting are answered at once.
class Delayed {
  public:
    void add(std::function<void()> answer) {
        {
            const std::lock_guard lock(mutex_);
            line_.push_back({Clock::now() + state.options.delay, std::move(answer)});
        }
        arrived_.notify_one();
    }
    // An answering thread's life, until end().
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            arrived_.wait(lock, [&] { return ending_ || !line_.empty(); });
            if (line_.empty()) return;
            Waiting next = std::move(line_.front());
            line_.pop_front();
            const bool ending = ending_;
            lock.unlock();
            if (!ending) std::this_thread::sleep_until(next.due);
            next.answer();
            state.inFlight.change(-1);
            lock.lock();
        }
    }
    void end() {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        arrived_.notify_all();
    }

  private:
    struct Waiting {
        Clock::time_point due;
        std::function<void()> answer;
    };
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Waiting> line_;
    bool ending_ = false;
};
Delayed delayed;

// A request taken from the kernel: counted, in flight from now until `answer()` has answered it
// (once its delay has passed, on an answering thread).
void later(Kind kind, std::function<void()> answer) {
    state.served[kind].fetch_add(1, std::memory_order_relaxed);
    state.inFlight.change(+1);
    delayed.add(std::move(answer));
}

// The requests held until the file system ends, and then answered EIO; `inFlight`: those counted
// in flight until then.
struct Held {
    fuse_req_t req;
    bool inFlight;
};
std::mutex heldMutex;
std::vector<Held> held;

void answerAtTheEnd(fuse_req_t req, bool inFlight) {
    state.stuck.fetch_add(1, std::memory_order_relaxed);
    if (inFlight) state.inFlight.change(+1);  // its answering thread counts it answered
    const std::lock_guard lock(heldMutex);
    held.push_back({req, inFlight});
}

void answerTheHeld() {
    const std::lock_guard lock(heldMutex);
    for (const Held& request : held) {
        fuse_reply_err(request.req, EIO);
        if (request.inFlight) state.inFlight.change(-1);
    }
    held.clear();
}

// Whether the request on `path` was answered for what the options say of it: EMFILE, or (for a
// stuck path) EIO only once the file system ends.
bool answeredAsTold(fuse_req_t req, const std::string& path) {
    if (state.options.stuck.contains(path)) {
        answerAtTheEnd(req, true);
        return true;
    }
    if (state.options.emfile.contains(path)) {
        state.emfiles.fetch_add(1, std::memory_order_relaxed);
        fuse_reply_err(req, EMFILE);
        return true;
    }
    return false;
}

void onInit(void*, fuse_conn_info* conn) {
    // Reads ahead go as background requests, which the kernel keeps to max_background at once
    // (12 unless told): many, so that they wait in parallel too.
    conn->max_background = kMostBackground;
    conn->congestion_threshold = kMostBackground * 3 / 4;
    conn->want |= conn->capable & (FUSE_CAP_PARALLEL_DIROPS | FUSE_CAP_ASYNC_READ);
    if (state.options.cacheSeconds > 0) conn->want |= conn->capable & FUSE_CAP_AUTO_INVAL_DATA;
    conn->want &= ~FUSE_CAP_READDIRPLUS;
    state.parallelDirops = (conn->capable & FUSE_CAP_PARALLEL_DIROPS) != 0;
}

// Without FUSE_PARALLEL_DIROPS in the reply to INIT, the kernel holds a lock on the folder for each
// lookup and listing in it, so a folder's files are looked up one at a time. libfuse before 3.16
// never puts that flag in its reply, whatever `want` says; so its writes to the device pass here,
// and the first one, the reply to INIT (a fuse_out_header, then a fuse_init_out whose fourth
// 32-bit word is the flags), gets the flag where the kernel offered it.
ssize_t writeToDevice(int fd, iovec* iov, int count, void*) {
    if (state.initReplyNext.exchange(false) && state.parallelDirops && count >= 2 &&
        iov[1].iov_len >= 4 * sizeof(std::uint32_t)) {
        std::uint32_t flags;
        std::memcpy(&flags, static_cast<char*>(iov[1].iov_base) + 3 * sizeof flags, sizeof flags);
        flags |= kFuseParallelDirops;
        std::memcpy(static_cast<char*>(iov[1].iov_base) + 3 * sizeof flags, &flags, sizeof flags);
    }
    return ::writev(fd, iov, count);
}
ssize_t readFromDevice(int fd, void* buffer, size_t size, void*) {
    return ::read(fd, buffer, size);
}

void answerLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const std::string path = join(state.inodes.path(parent), name);
    if (answeredAsTold(req, path)) return;
    fuse_entry_param entry{};
    if (::fstatat(state.source, path.c_str(), &entry.attr, AT_SYMLINK_NOFOLLOW) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    entry.ino = entry.attr.st_ino = state.inodes.inode(path);
    entry.attr_timeout = entry.entry_timeout = state.options.cacheSeconds;
    fuse_reply_entry(req, &entry);
}

void answerGetattr(fuse_req_t req, fuse_ino_t ino) {
    const std::string path = state.inodes.path(ino);
    if (answeredAsTold(req, path)) return;
    struct stat st;
    if (::fstatat(state.source, relative(path), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    st.st_ino = ino;
    fuse_reply_attr(req, &st, state.options.cacheSeconds);
}

void answerReadlink(fuse_req_t req, fuse_ino_t ino) {
    const std::string path = state.inodes.path(ino);
    if (answeredAsTold(req, path)) return;
    char target[PATH_MAX + 1];
    const ssize_t size = ::readlinkat(state.source, relative(path), target, PATH_MAX);
    if (size < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    target[size] = '\0';
    fuse_reply_readlink(req, target);
}

struct Folder {
    Folder(DIR* d, std::string p) : dir(d), path(std::move(p)) {}
    DIR* dir;
    std::string path;
    std::mutex mutex;
    off_t offset = 0;
    dirent* pending = nullptr;  // read but not yet handed on (it did not fit)
};

void answerOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const std::string path = state.inodes.path(ino);
    if (answeredAsTold(req, path)) return;
    const int fd = ::openat(state.source, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        fuse_reply_err(req, error);
        return;
    }
    fi->fh = reinterpret_cast<std::uint64_t>(new Folder(dir, path));
    fi->cache_readdir = fi->keep_cache = state.options.cacheSeconds > 0;
    fuse_reply_open(req, fi);
}

// The entries of the folder from `offset` that fit in `size` bytes, laid out for the kernel, or
// the error that ended its listing before any.
struct Listed {
    std::vector<char> buffer;
    int error = 0;
};
Listed list(Folder& folder, fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset) {
    const std::lock_guard lock(folder.mutex);
    if (offset != folder.offset) {
        ::seekdir(folder.dir, offset);
        folder.pending = nullptr;
        folder.offset = offset;
    }
    Listed listed{std::vector<char>(size)};
    std::vector<char>& buffer = listed.buffer;
    std::size_t used = 0;
    for (;;) {
        if (folder.pending == nullptr) {
            errno = 0;
            folder.pending = ::readdir(folder.dir);
            if (folder.pending == nullptr) {
                if (errno != 0 && used == 0) listed.error = errno;
                break;
            }
        }
        const std::string_view name = folder.pending->d_name;
        struct stat st {};
        st.st_mode = static_cast<mode_t>(DTTOIF(folder.pending->d_type));
        st.st_ino = name == "."    ? ino
                    : name == ".." ? state.inodes.inode(parentOf(folder.path))
                                   : state.inodes.inode(join(folder.path, name));
        const std::size_t needed =
            fuse_add_direntry(req, buffer.data() + used, size - used, folder.pending->d_name, &st,
                              folder.pending->d_off);
        if (needed > size - used) break;
        used += needed;
        folder.offset = folder.pending->d_off;
        folder.pending = nullptr;
    }
    buffer.resize(used);
    return listed;
}

// Answered once the folder's lock is let go: with the answer, the client may close the folder,
// and the kernel's releasedir, on another thread, delete it.
void answerReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    Folder& folder = *reinterpret_cast<Folder*>(fi->fh);
    if (answeredAsTold(req, folder.path)) return;
    const Listed listed = list(folder, req, ino, size, offset);
    if (listed.error != 0) {
        fuse_reply_err(req, listed.error);
    } else {
        fuse_reply_buf(req, listed.buffer.data(), listed.buffer.size());
    }
}

void onReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Folder* folder = reinterpret_cast<Folder*>(fi->fh);
    ::closedir(folder->dir);
    delete folder;
    fuse_reply_err(req, 0);
}

void answerOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const std::string path = state.inodes.path(ino);
    if (answeredAsTold(req, path)) return;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    const int fd = ::openat(state.source, relative(path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->keep_cache = state.options.cacheSeconds > 0;
    fuse_reply_open(req, fi);
}

void answerRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    if (answeredAsTold(req, state.inodes.path(ino))) return;
    fuse_bufvec data{};
    data.count = 1;
    data.buf[0].size = size;
    data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    data.buf[0].fd = static_cast<int>(fi->fh);
    data.buf[0].pos = offset;
    fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
}

// What the kernel asks, each answered once its delay has passed, with its own copy of what it
// was handed (a fuse_file_info lasts only for the call).
void onLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    later(kLookup,
          [req, parent, name = std::string(name)] { answerLookup(req, parent, name.c_str()); });
}
void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    later(kGetattr, [req, ino] { answerGetattr(req, ino); });
}
void onReadlink(fuse_req_t req, fuse_ino_t ino) {
    later(kReadlink, [req, ino] { answerReadlink(req, ino); });
}
void onOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    later(kOpendir, [req, ino, file = *fi]() mutable { answerOpendir(req, ino, &file); });
}
void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    later(kReaddir, [req, ino, size, offset, file = *fi]() mutable {
        answerReaddir(req, ino, size, offset, &file);
    });
}
void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    later(kOpen, [req, ino, file = *fi]() mutable { answerOpen(req, ino, &file); });
}
void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    later(kRead, [req, ino, size, offset, file = *fi]() mutable {
        answerRead(req, ino, size, offset, &file);
    });
}

void onFlush(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (state.options.stuckClose.contains(state.inodes.path(ino))) {
        answerAtTheEnd(req, false);
        return;
    }
    fuse_reply_err(req, 0);
}

void onRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    fuse_reply_err(req, 0);
}

void onStatfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st;
    if (::fstatvfs(state.source, &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_statfs(req, &st);
}

// Writes the counts to `file` (through a temporary file and a rename, so that a reader never sees
// half of them), or to stderr without one.
void writeStats(const std::string& file) {
    const InFlight::Snapshot in = state.inFlight.snapshot();
    std::string text;
    long requests = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
        const long n = state.served[kind].load(std::memory_order_relaxed);
        requests += n;
        text += std::string(kKindNames[kind]) + " " + std::to_string(n) + "\n";
    }
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  "requests %ld\nemfile %ld\nstuck %ld\nmax_in_flight %d\nin_flight_us %.0f\n"
                  "busy_us %.0f\nmounted_us %.0f\nmean_in_flight_busy %.2f\n",
                  requests, state.emfiles.load(), state.stuck.load(), in.max, in.integralUs,
                  in.busyUs, in.mountedUs, in.busyUs > 0 ? in.integralUs / in.busyUs : 0.0);
    text += numbers;
    if (file.empty()) {
        std::fputs(text.c_str(), stderr);
        return;
    }
    const std::string partial = file + ".partial";
    if (std::FILE* out = std::fopen(partial.c_str(), "w")) {
        const bool written = std::fputs(text.c_str(), out) >= 0;
        if (std::fclose(out) == 0 && written) std::rename(partial.c_str(), file.c_str());
    }
}

// After an abort (/sys/fs/fuse/connections/N/abort) the kernel keeps a dead mount ("Transport
// endpoint is not connected") that libfuse takes for unmounted already: detach it, as root
// directly, otherwise through fusermount3.
void detachDeadMount(const char* mountpoint) {
    struct statvfs st;  // asked of the file system itself, where a stat may find cached attributes
    if (::statvfs(mountpoint, &st) == 0 || errno != ENOTCONN) return;
    if (::umount2(mountpoint, MNT_DETACH) == 0) return;
    const char* argv[] = {"fusermount3", "-u", "-z", mountpoint, nullptr};
    pid_t child;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        ::waitpid(child, nullptr, 0);
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: latency-fs [--delay-us N] [--cache-s S] [--threads N] [--stuck PATH]... "
                 "[--emfile PATH]... [--stuck-close PATH]... [--stats FILE] [-f] [-d] [-o OPTIONS] "
                 "SOURCE MOUNTPOINT\n");
    return 2;
}

// PATH as the file system names it: relative to the source, without "./" or slashes at its ends.
std::string normalised(std::string path) {
    while (path.starts_with("./")) path.erase(0, 2);
    while (path.starts_with('/')) path.erase(0, 1);
    while (path.ends_with('/')) path.pop_back();
    return path;
}

bool number(const char* text, double low, double high, double& out) {
    char* rest = nullptr;
    out = std::strtod(text, &rest);
    return *text != '\0' && *rest == '\0' && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
    Options& options = state.options;
    std::vector<std::string> fuseArgs = {argv[0], "-o", "ro,fsname=latency-fs,subtype=latency"};
    std::vector<const char*> paths;
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double n = 0;
        if (arg == "-f") {
            foreground = true;
        } else if (arg == "-d") {
            foreground = true;
            fuseArgs.push_back("-d");
        } else if (value == nullptr && arg.starts_with("-")) {
            return usage();
        } else if (arg == "-o") {
            fuseArgs.insert(fuseArgs.end(), {"-o", argv[++i]});
        } else if (arg == "--delay-us" && number(value, 0, 60e6, n)) {
            options.delay = std::chrono::microseconds(static_cast<long>(n));
            ++i;
        } else if (arg == "--cache-s" && number(value, 0, 1e6, n)) {
            options.cacheSeconds = n;
            ++i;
        } else if (arg == "--threads" && number(value, 1, 100000, n)) {
            options.threads = static_cast<unsigned>(n);
            ++i;
        } else if (arg == "--stuck") {
            options.stuck.insert(normalised(argv[++i]));
        } else if (arg == "--emfile") {
            options.emfile.insert(normalised(argv[++i]));
        } else if (arg == "--stuck-close") {
            options.stuckClose.insert(normalised(argv[++i]));
        } else if (arg == "--stats") {
            options.statsFile = argv[++i];
        } else if (arg.starts_with("-")) {
            return usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) return usage();
    // Unmounting at the end needs the mount point's whole path: the working folder may change.
    char mountpoint[PATH_MAX];
    if (::realpath(paths[1], mountpoint) == nullptr) {
        std::perror(paths[1]);
        return 1;
    }
    state.source = ::open(paths[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state.source < 0) {
        std::perror(paths[0]);
        return 1;
    }
    // Every file the kernel holds open through the mount holds one here.
    rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        // The table of descriptors made as large as the files held may need, now, while this is
        // the only thread. Grown later, with threads sharing it, each doubling waits for an RCU
        // grace period, in which every open here waits: on a fresh mount, each time the folders
        // and files that clients held open passed a power of two, every answer stopped for 10 to
        // 20 ms, a latency that no delay asks for and a server's long-lived process never pays.
        constexpr rlim_t kTableFor = rlim_t{1} << 16;
        const int high = ::fcntl(state.source, F_DUPFD_CLOEXEC,
                                 static_cast<int>(std::min(files.rlim_cur, kTableFor) - 1));
        if (high >= 0) ::close(high);
    }
    // Delays of a few hundred microseconds, not the default 50 µs later; threads inherit it.
    ::prctl(PR_SET_TIMERSLACK, 1000UL);

    fuse_lowlevel_ops ops{};
    ops.init = onInit;
    ops.lookup = onLookup;
    ops.getattr = onGetattr;
    ops.readlink = onReadlink;
    ops.opendir = onOpendir;
    ops.readdir = onReaddir;
    ops.releasedir = onReleasedir;
    ops.open = onOpen;
    ops.read = onRead;
    ops.release = onRelease;
    if (!state.options.stuckClose.empty()) ops.flush = onFlush;
    ops.statfs = onStatfs;

    std::vector<char*> argvFuse;
    for (std::string& arg : fuseArgs) argvFuse.push_back(arg.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argvFuse.size()), argvFuse.data());
    state.session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (state.session == nullptr) return 1;
    int status = 1;
    // libfuse leaves a signal alone that the process ignores, as a shell's background job ignores
    // SIGINT: these end the file system whatever it was started from.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    if (fuse_set_signal_handlers(state.session) == 0) {
        fuse_custom_io device{};
        device.writev = writeToDevice;
        device.read = readFromDevice;
        if (fuse_session_mount(state.session, mountpoint) == 0 &&
            fuse_session_custom_io(state.session, &device, fuse_session_fd(state.session)) == 0) {
            fuse_daemonize(foreground ? 1 : 0);
            std::mutex mutex;
            std::condition_variable stop;
            bool stopping = false;
            std::thread writer;
            if (!options.statsFile.empty()) {
                writer = std::thread([&] {
                    std::unique_lock lock(mutex);
                    while (!stop.wait_for(lock, std::chrono::milliseconds(20),
                                          [&] { return stopping; })) {
                        writeStats(options.statsFile);
                    }
                });
            }
            std::vector<std::thread> answering;
            for (unsigned i = 0; i < options.threads; ++i)
                answering.emplace_back([] { delayed.serve(); });
            fuse_loop_config* config = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(config, options.threads);
            fuse_loop_cfg_set_idle_threads(config, options.threads);
            // Ended by a signal, it gives the signal's number: a clean end as an unmount is.
            const int loop = fuse_session_loop_mt(state.session, config);
            status = loop < 0 ? 1 : 0;
            fuse_loop_cfg_destroy(config);
            delayed.end();
            for (std::thread& thread : answering) thread.join();
            answerTheHeld();
            fuse_session_unmount(state.session);
            detachDeadMount(mountpoint);
            if (writer.joinable()) {
                {
                    const std::lock_guard lock(mutex);
                    stopping = true;
                }
                stop.notify_one();
                writer.join();
            }
            writeStats(options.statsFile);
        }
        fuse_remove_signal_handlers(state.session);
    }
    fuse_session_destroy(state.session);
    return status;
}
