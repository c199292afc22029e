#include "search/fs/parallel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "search/fs/futex.h"

namespace velmor {
namespace {

// A folder's listing: not started, queued for a job, started (by a job or the walking thread).
enum : int { kUnlisted, kQueued, kListing };

// The first chunk of a listing is small, so that the walk can start on a large folder soon.
constexpr std::size_t kFirstReadBytes = 8 * 1024;
constexpr std::size_t kReadBytes = 64 * 1024;

}  // namespace

namespace {

// The open folder that holds `fd` from now on; `fd` is closed if that fails.
std::shared_ptr<const Descriptor> openFolder(Descriptor fd) {
    return std::make_shared<const Descriptor>(std::move(fd));
}

}  // namespace

bool ParallelWalk::Gate::enter() {
    std::uint32_t outside = kOutside;
    return state.compare_exchange_strong(outside, kInside, std::memory_order_acq_rel);
}

void ParallelWalk::Gate::leave(std::uint32_t to) {
    if (to == kOutside) outsideSince.store(steadyNow(), std::memory_order_relaxed);
    if (state.exchange(to, std::memory_order_acq_rel) == kInsideWaited) futexWake(state);
}

void ParallelWalk::Gate::finish() {
    leave(kDone);
    // The call holds the gate, so the gate lets go of the call, as one given up does, or they
    // would keep each other (startRemoteListing drops it where it comes later).
    const std::lock_guard lock(mutex);
    job = {};
}

bool ParallelWalk::Gate::shut(bool waitWhileInside) {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    for (;;) {
        if (seen == kShut) return true;
        if (seen == kDone) return false;
        if (seen == kOutside) {
            if (state.compare_exchange_weak(seen, kShut, std::memory_order_acq_rel)) return true;
            continue;
        }
        if (!waitWhileInside) return false;
        sleepWhileInside(seen);
        seen = state.load(std::memory_order_acquire);
    }
}

void ParallelWalk::Gate::sleepWhileInside(std::uint32_t seen) {
    if (seen == kInside &&
        !state.compare_exchange_strong(seen, kInsideWaited, std::memory_order_acq_rel)) {
        return;  // out already
    }
    futexWait(state, kInsideWaited);
}

template <typename Call>
std::optional<std::invoke_result_t<Call&>> ParallelWalk::remoteCall(Gate* gate, Call call) {
    if (gate == nullptr) return remote_.calls->make(std::move(call), remote_.mostCalls);
    std::optional<std::invoke_result_t<Call&>> made;
    gate->leave();
    try {
        made.emplace(call());
    } catch (...) {
        if (gate->enter()) throw;
        return std::nullopt;
    }
    if (!gate->enter()) return std::nullopt;
    return made;
}

ParallelWalk::ParallelWalk(const std::string& folderPath, Spawn spawn, Shares shares, Remote remote)
    : rootPath_(folderPath),
      spawn_(std::move(spawn)),
      shares_(shares),
      remote_(std::move(remote)),
      foldersAhead_(spawn_ ? static_cast<int>(shares.foldersAhead) : 0),
      openLevels_(shares.openLevels) {}

ParallelWalk::~ParallelWalk() {
    // Whoever gave `spawn` has waited for every job of it, and the listings on Remote::listings
    // are shut out, so nothing holds a folder now.
    shutGates();
    destroySubfolders(root_);
    for (auto& folder : retired_) destroySubfolders(*folder);
}

void ParallelWalk::destroySubfolders(Folder& top) {
    // Deepest first, one folder at a time, with no stack: a tree may be deeper than the stack,
    // and the walk may be going because memory ran out, so nothing here allocates.
    Folder* folder = &top;
    for (;;) {
        if (!folder->subfolders.empty()) {
            Folder* child = folder->subfolders.back().get();
            child->parent = folder;  // its owner, whatever it was listed under
            folder = child;
        } else if (folder == &top) {
            return;
        } else {
            folder = folder->parent;
            folder->subfolders.pop_back();
        }
    }
}

bool ParallelWalk::list(Folder& folder, bool walking, Gate* gate) {
    int state = folder.state.load(std::memory_order_acquire);
    do {
        if (state != kQueued && (state != kUnlisted || !walking)) return true;
    } while (!folder.state.compare_exchange_weak(state, kListing, std::memory_order_acq_rel));
    if (state == kUnlisted) ahead_.fetch_add(1, std::memory_order_relaxed);
    // The walking thread waits for a descriptor that others will soon close (files being read),
    // within the search's allowance, and else ends the search (OutOfDescriptors) rather than
    // lose the folder. A job leaves the folder to the walking thread, which tries again once it
    // comes to it. Where the file system itself answered EMFILE or ENFILE (the process had room:
    // DescriptorWaits::retry), the folder is one that could not be opened.
    if (walking) {
        if (!waits_.retry([&] { return read(folder, nullptr) != ReadEnd::kWanting; })) {
            folder.unreadable = true;
            publish(folder, 1);
        }
        return true;
    }
    const ReadEnd end = read(folder, gate);
    if (end == ReadEnd::kWanting) {
        folder.retry = true;
        publish(folder, 1);
    }
    return end != ReadEnd::kShutOut;
}

void ParallelWalk::publish(Folder& folder, std::uint32_t step) {
    // A folder's record lives until its job is over (retire), so waking the walking thread after
    // the change is safe. The walking thread says that it waits before it looks at `published`
    // a last time, and this looks whether it waits after the change, so that one of the two sees
    // the other's.
    folder.published.fetch_add(step, std::memory_order_seq_cst);
    if (folder.walkWaits.load(std::memory_order_seq_cst)) futexWake(folder.published);
}

void ParallelWalk::awaitPublished(Folder& folder, std::uint32_t seen) {
    const auto sleep = [&](std::optional<std::int64_t> until) {
        folder.walkWaits.store(true, std::memory_order_seq_cst);
        if (folder.published.load(std::memory_order_seq_cst) == seen) {
            futexWait(folder.published, seen, until);
        }
        folder.walkWaits.store(false, std::memory_order_relaxed);
    };
    Gate* const gate = folder.gate.get();
    const std::int64_t bound =
        remote_.calls != nullptr
            ? std::chrono::duration_cast<std::chrono::nanoseconds>(remote_.calls->bound()).count()
            : 0;
    while (folder.published.load(std::memory_order_acquire) == seen) {
        if (gate == nullptr) {
            sleep(std::nullopt);
            continue;
        }
        std::uint32_t state = gate->state.load(std::memory_order_acquire);
        if (state == Gate::kInside || state == Gate::kInsideWaited) {
            // Busy with the folder: woken as it goes out to the server again, or is done.
            gate->sleepWhileInside(state);
            continue;
        }
        if (state != Gate::kOutside) continue;  // done: its end is published
        const std::int64_t until = gate->outsideSince.load(std::memory_order_acquire) + bound;
        if (steadyNow() < until) {
            sleep(until);
            continue;
        }
        if (!shutOut(*gate, false)) continue;  // back with an answer, or done, meanwhile
        // Late: what it handed over stays, the rest of the folder is passed over.
        folder.unreadable = true;
        folder.jobDone.store(true, std::memory_order_release);
        publish(folder, 1);
    }
}

ParallelWalk::Listed ParallelWalk::listInOneCall(int fd, std::unique_ptr<char[]> bytes,
                                                 std::size_t want) {
    constexpr std::size_t kLeastRead = 1024;  // room for a few entries of the longest names
    if (!bytes) bytes = std::make_unique_for_overwrite<char[]>(kReadBytes);
    Listed listed{std::move(bytes)};
    std::size_t total = 0;
    while (want - total >= kLeastRead) {
        const ssize_t got = ::getdents64(fd, listed.bytes.get() + total, want - total);
        if (got < 0) {
            if (total == 0) listed.got = -1;
            listed.failed = total > 0;
            if (total == 0) return listed;
            break;
        }
        if (got == 0) {
            listed.ended = true;
            break;
        }
        total += static_cast<std::size_t>(got);
        CallPool::stillAnswering();
    }
    listed.got = static_cast<ssize_t>(total);
    return listed;
}

std::optional<ParallelWalk::Opened> ParallelWalk::openListed(const Folder& folder, bool bounded,
                                                             Gate* gate) {
    const auto opened = [](int fd) { return Opened{Descriptor(fd), fd < 0 ? errno : 0, {}}; };
    // In a call of the pool, the start of the listing is read with the open.
    const auto openedAndListed = [opened](int fd) {
        Opened folder = opened(fd);
        if (folder.fd.valid()) folder.listed = listInOneCall(fd, {}, kFirstReadBytes);
        return folder;
    };
    if (folder.parent == nullptr) {
        if (!bounded) return opened(::open(rootPath_.c_str(), kFolderFlags));
        return remoteCall(gate, [path = rootPath_, openedAndListed] {
            return openedAndListed(::open(path.c_str(), kFolderFlags));
        });
    }
    std::shared_ptr<const Descriptor> parent = openOf(*folder.parent);
    // Closed for now to save descriptors: the walk opens it.
    if (!parent) return Opened{Descriptor(), EMFILE, {}};
    if (!bounded) return opened(::openat(parent->get(), folder.name, kFolderFlags | O_NOFOLLOW));
    return remoteCall(gate, [parent = std::move(parent), name = std::string(folder.name),
                             openedAndListed] {
        return openedAndListed(::openat(parent->get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    });
}

ParallelWalk::ReadEnd ParallelWalk::read(Folder& folder, Gate* gate) {
    // The walked folder is opened through the pool too, whatever its file system, which is not
    // known before it is open. A listing with a gate makes its calls itself.
    const bool bounded =
        remote_.calls != nullptr && (folder.parent == nullptr || folder.parent->remote);
    std::optional<Opened> opened = openListed(folder, bounded, gate);
    if (!opened && gate != nullptr) return ReadEnd::kShutOut;
    if (!opened) {  // given up: the folder does not answer
        folder.unreadable = true;
        publish(folder, 1);
        return ReadEnd::kRead;
    }
    Descriptor owned = std::move(opened->fd);
    const int fd = owned.get();
    if (!owned.valid()) {
        const int error = opened->error;
        if (outOfDescriptors(error)) return ReadEnd::kWanting;
        folder.unreadable = !namesNothing(error);
        publish(folder, 1);
        return ReadEnd::kRead;
    }
    // Its device and inode, which never change, and its mode: from what the kernel holds,
    // without asking a remote file system's server.
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_MODE, &st) != 0) {
        folder.unreadable = true;
        owned.reset();
        publish(folder, 1);
        return ReadEnd::kRead;
    }
    bool loops = false;
    // Only the root of a mount can be its own ancestor (a bind-mount loop), so only a mount's
    // root is looked for among the folders above.
    const bool mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
                           (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    const dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
    for (const Folder* above = folder.parent; mountRoot && above != nullptr && !loops;
         above = above->parent) {
        loops = above->device == device && above->inode == st.stx_ino;
    }
    if (loops) {  // not entered again
        owned.reset();
        publish(folder, 1);
        return ReadEnd::kRead;
    }
    folder.device = device;
    folder.inode = st.stx_ino;
    // A folder is on its parent's file system unless its device differs (a mount point).
    folder.remote =
        remote_.calls != nullptr && (folder.parent != nullptr && folder.parent->device == device
                                         ? folder.parent->remote
                                         : remoteFileSystems_.isRemote(device));
    // Where the kernel restricts following links (fs.protected_symlinks), only it follows them.
    const bool restrictsLinks = (st.stx_mask & STATX_MODE) == 0 ||
                                ((st.stx_mode & S_ISVTX) != 0 && (st.stx_mode & S_IWOTH) != 0);
    folder.linksReadOnce = folder.remote && !restrictsLinks;
    // Set before any listing is started, on the walking thread.
    if (folder.parent == nullptr && folder.remote && spawn_) {
        foldersAhead_ = static_cast<int>(shares_.remoteFoldersAhead);
    }
    const std::shared_ptr<const Descriptor> open = openFolder(std::move(owned));
    setOpen(folder, open);

    thread_local std::vector<char> localBuffer(kReadBytes);
    // A remote folder's listing calls read into a buffer of their own, which a call given up
    // keeps; what the open's call read of it comes first.
    Listed listing;
    bool pending = opened->listed.has_value();  // `listing` holds entries not yet taken
    if (pending) listing = std::move(*opened->listed);
    std::unique_ptr<char[]> remoteBuffer;
    const char* buffer = localBuffer.data();
    bool ended = false;  // seen by a call that read on after its entries
    bool failed = false;
    bool shutOut = false;
    const auto list = [&](std::size_t want) -> std::optional<ssize_t> {
        if (!pending) {
            if (ended) return 0;
            if (failed) return -1;
            if (!folder.remote && gate == nullptr) {
                buffer = localBuffer.data();
                return ::getdents64(fd, localBuffer.data(), want);
            }
            std::optional<Listed> made =
                remoteCall(gate, [open, want, bytes = std::move(remoteBuffer)]() mutable {
                    return listInOneCall(open->get(), std::move(bytes), want);
                });
            if (!made) {
                shutOut = gate != nullptr;
                return std::nullopt;
            }
            listing = std::move(*made);
        }
        pending = false;
        remoteBuffer = std::move(listing.bytes);
        buffer = remoteBuffer.get();
        ended = listing.ended;
        failed = listing.failed;
        return listing.got;
    };
    const auto typeOf = [&](const char* name, unsigned char listed) -> unsigned char {
        if (!folder.remote || listed != DT_UNKNOWN) return entryType(fd, name, listed);
        return remote_.calls
            ->make([open,
                    name = std::string(name)] { return typeFromStatus(open->get(), name.c_str()); },
                   remote_.mostCalls)
            .value_or(DT_UNKNOWN);
    };
    Chunk* last = nullptr;
    for (std::size_t want = kFirstReadBytes;; want = kReadBytes) {
        const std::optional<ssize_t> got = list(want);
        if (shutOut) return ReadEnd::kShutOut;
        if (!got || *got < 0) folder.unreadable = true;
        // The end, or a folder that fails part-way or stops answering: done with it either way.
        if (!got || *got <= 0) break;
        auto chunk = std::make_unique<Chunk>();
        for (ssize_t at = 0; at < *got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
            at += d->d_reclen;
            if (isDotOrDotDot(d->d_name)) continue;
            const unsigned char type = typeOf(d->d_name, d->d_type);
            chunk->entries.push_back(
                {static_cast<std::uint32_t>(chunk->names.size()), type, nullptr});
            chunk->names.append(d->d_name);
            chunk->names.push_back('\0');
        }
        if (chunk->entries.empty()) continue;
        for (Entry& entry : chunk->entries) {
            if (entry.type != DT_DIR) continue;
            auto& subfolder = folder.subfolders.emplace_back(std::make_unique<Folder>());
            subfolder->parent = &folder;
            subfolder->name = chunk->names.data() + entry.nameOffset;
            entry.child = subfolder.get();
        }
        Chunk* handed = chunk.get();
        (last != nullptr ? last->next : folder.chunks) = std::move(chunk);
        last = handed;
        publish(folder, 2);
        for (const Entry& entry : handed->entries) {
            if (entry.child != nullptr) startListing(*entry.child);
        }
    }
    publish(folder, 1);
    return ReadEnd::kRead;
}

void ParallelWalk::startListing(Folder& folder) {
    if (!spawn_ || ahead_.load(std::memory_order_relaxed) >= foldersAhead_) return;
    int expected = kUnlisted;
    if (!folder.state.compare_exchange_strong(expected, kQueued, std::memory_order_relaxed)) return;
    ahead_.fetch_add(1, std::memory_order_relaxed);
    folder.jobGiven = true;
    if (folder.parent->remote && remote_.listings != nullptr) {
        startRemoteListing(folder);
    } else {
        spawn_([this, &folder] { listAhead(folder, nullptr); });
    }
}

void ParallelWalk::listAhead(Folder& folder, Gate* gate) {
    try {
        if (!list(folder, false, gate)) return;  // shut out: nothing of the walk is touched now
    } catch (...) {
        // Memory ran out: the listing ends here, and the walk fails the same way when it comes to
        // it, rather than wait for the rest (nextEntry).
        folder.failure = std::current_exception();
        if (folder.published.load(std::memory_order_relaxed) % 2 == 0) publish(folder, 1);
    }
    folder.jobDone.store(true, std::memory_order_release);  // its last touch of the folder
    if (gate != nullptr) gate->finish();
}

void ParallelWalk::startRemoteListing(Folder& folder) {
    auto gate = std::make_shared<Gate>();
    {
        const std::lock_guard lock(gatesMutex_);
        if (shutting_) return;  // never walked now
        // Those done or shut out go, looked at once their number has doubled.
        if (gates_.size() >= gatesLooked_ * 2 + 64) {
            std::erase_if(gates_, [](const std::shared_ptr<Gate>& old) {
                return old->state.load(std::memory_order_acquire) >= Gate::kShut;
            });
            gatesLooked_ = gates_.size();
        }
        gates_.push_back(gate);
    }
    folder.gate = gate;  // before the job that the walk may wait for is seen to list it
    // Never run here, where nobody would give it up: with no thread for it, the folder is left
    // queued, for the walk to list through Remote::calls.
    CallPool::Pending<bool> job = remote_.listings->startElsewhere(
        [this, &folder, gate] {
            if (gate->enter()) listAhead(folder, gate.get());
            return true;
        },
        remote_.mostListings);
    if (!job.started()) {
        folder.jobDone.store(true, std::memory_order_release);
        gate->finish();
        return;
    }
    // Shut out before it was kept here: given up now; done: not kept.
    const std::lock_guard lock(gate->mutex);
    gate->job = std::move(job);
    const std::uint32_t state = gate->state.load(std::memory_order_acquire);
    if (state == Gate::kShut) remote_.listings->giveUp(gate->job);
    if (state == Gate::kDone) gate->job = {};
}

bool ParallelWalk::shutOut(Gate& gate, bool waitWhileInside) {
    if (!gate.shut(waitWhileInside)) return false;
    // Its thread, which may never come back from the server, is not waited for.
    const std::lock_guard lock(gate.mutex);
    remote_.listings->giveUp(gate.job);
    return true;
}

void ParallelWalk::shutGates() {
    std::vector<std::shared_ptr<Gate>> gates;
    {
        const std::lock_guard lock(gatesMutex_);
        shutting_ = true;
        gates.swap(gates_);
    }
    for (const auto& gate : gates) shutOut(*gate, true);
}

void ParallelWalk::retire(Folder& folder, bool passedOver) {
    folder.left = true;
    folder.keep =
        passedOver || std::any_of(folder.subfolders.begin(), folder.subfolders.end(),
                                  [](const auto& sub) { return !sub->left || sub->keep; });
    if (folder.keep) return;
    // Room first, so that running out of memory leaves every record with one owner.
    const std::size_t more = folder.subfolders.size();
    if (retired_.capacity() - retired_.size() < more)
        retired_.reserve(std::max(retired_.size() + more, retired_.capacity() * 2));
    for (auto& subfolder : folder.subfolders) retired_.push_back(std::move(subfolder));
    std::vector<std::unique_ptr<Folder>>().swap(folder.subfolders);
    freeRetired();
}

void ParallelWalk::freeRetired() {
    // Records whose jobs are over go; the others wait for a later look. Looked at when their
    // number has doubled, so that each costs a constant share of a look on average.
    if (retired_.size() < retiredLooked_ * 2 + 64) return;
    std::erase_if(retired_, [](const std::unique_ptr<Folder>& folder) {
        return !folder->jobGiven || folder->jobDone.load(std::memory_order_acquire);
    });
    retiredLooked_ = retired_.size();
}

void ParallelWalk::enter(Folder& folder) {
    openLevels_.makeRoom(levels_.size(),
                         [this](std::size_t level) { return closeLevel(levels_[level]); });
    list(folder, true);  // here and now, unless a job has it
    levels_.push_back({&folder, {}, {}});
    openLevels_.opened();
    // The folder above stays open until this one is: a job that could not open it leaves it to
    // the walking thread, which opens it through the folder above.
    openLevels_.trim(levels_.size(), [this](std::size_t level) {
        if (level + 2 == levels_.size() && !openOf(*levels_.back().folder)) return false;
        return closeLevel(levels_[level]);
    });
    prefetch();
}

std::shared_ptr<const Descriptor> ParallelWalk::openOf(const Folder& folder) const {
    const std::lock_guard lock(openMutex_);
    return folder.open;
}

void ParallelWalk::setOpen(Folder& folder, std::shared_ptr<const Descriptor> open) {
    const std::lock_guard lock(openMutex_);
    folder.open = std::move(open);
}

bool ParallelWalk::closeLevel(Level& level) {
    // A folder still being listed keeps its descriptor until its listing is over.
    if (level.folder->published.load(std::memory_order_acquire) % 2 == 0) return false;
    setOpen(*level.folder, nullptr);  // files of it handed on still hold it open
    level.closed = true;
    return true;
}

void ParallelWalk::reopen(Level& level, const Descriptor* below) {
    Folder& folder = *level.folder;
    Reopened reopened;
    waits_.retry([&] {
        reopened = reopenFolder(below != nullptr ? below->get() : -1, rootPath_,
                                folderPath(path_, folder.pathLength), folder.device, folder.inode);
        return !reopened.wanting;
    });
    level.closed = false;
    openLevels_.backIn(levels_.size() - 1, reopened.folder.valid());
    if (!reopened.folder.valid()) {
        level.gone = true;  // gone, or another folder now: the rest of it is passed over
        return;
    }
    setOpen(folder, openFolder(std::move(reopened.folder)));
}

const ParallelWalk::Entry* ParallelWalk::nextEntry(Folder& folder, Cursor& cursor, bool wait) {
    for (;;) {
        if (cursor.chunk != nullptr && cursor.next < cursor.chunk->entries.size()) {
            return &cursor.chunk->entries[cursor.next++];
        }
        const std::uint32_t published = folder.published.load(std::memory_order_acquire);
        if (published / 2 > cursor.chunksSeen) {
            cursor.chunk = cursor.chunksSeen == 0 ? folder.chunks.get() : cursor.chunk->next.get();
            ++cursor.chunksSeen;
            cursor.next = 0;
            continue;
        }
        if (published % 2 == 1) {
            if (folder.failure) std::rethrow_exception(folder.failure);
            if (!folder.retry || !wait) return nullptr;
            // A job found no descriptor to open it with; the walking thread tries once more.
            folder.retry = false;
            folder.published.store(0, std::memory_order_relaxed);
            folder.state.store(kQueued, std::memory_order_relaxed);
            list(folder, true);
            continue;
        }
        if (!wait) return nullptr;
        awaitPublished(folder, published);
    }
}

void ParallelWalk::prefetch() {
    if (!spawn_) return;
    // The nearest levels only: in a tree thousands of folders deep, looking at every level on
    // each step would cost the square of the depth, and far levels' folders are far off anyway.
    constexpr std::size_t kLevelsLooked = 64;
    const std::size_t nearest = levels_.size() - std::min(levels_.size(), kLevelsLooked);
    for (std::size_t i = levels_.size(); i-- > nearest;) {
        Level& level = levels_[i];
        if (level.closed) continue;
        while (ahead_.load(std::memory_order_relaxed) < foldersAhead_) {
            const Entry* entry = nextEntry(*level.folder, level.prefetched, false);
            if (entry == nullptr) break;
            if (entry->child != nullptr) startListing(*entry->child);
        }
        if (ahead_.load(std::memory_order_relaxed) >= foldersAhead_) return;
    }
}

const WalkEntry* ParallelWalk::next() {
    if (!started_) {
        // Here rather than in the constructor: a listing started there would outlive a walk
        // whose construction then failed (memory ran out).
        started_ = true;
        enter(root_);
    } else if (descendInto_ != nullptr) {
        Folder* child = std::exchange(descendInto_, nullptr);
        child->pathLength = path_.size() + 1;
        enter(*child);
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        Folder& folder = *level.folder;
        const Entry* entry = level.gone ? nullptr : nextEntry(folder, level.walked, true);
        if (entry == nullptr) {
            // Done with it: its listing goes, its descriptor stays for as long as files need it.
            const std::shared_ptr<const Descriptor> open = openOf(folder);
            setOpen(folder, nullptr);
            openLevels_.left(!level.gone);  // levels not closed count, opened or not
            if (folder.unreadable || level.gone) ++unreadableFolders_;
            // Subfolders passed over keep their names, which lie in the listing, for their jobs.
            if (!level.gone) folder.chunks.reset();
            ahead_.fetch_sub(1, std::memory_order_relaxed);
            retire(folder, level.gone);
            levels_.pop_back();
            if (!levels_.empty() && levels_.back().closed) reopen(levels_.back(), open.get());
            prefetch();  // room for more
            continue;
        }
        const char* name = level.walked.chunk->names.data() + entry->nameOffset;
        joinPath(path_, folder.pathLength, name);
        const bool isFolder = entry->type == DT_DIR;
        entry_ = {folder.open->get(), name, path_, isFolder, entry->type};
        if (isFolder) descendInto_ = entry->child;
        return &entry_;
    }
    return nullptr;
}

const std::shared_ptr<const Descriptor>& ParallelWalk::folderOfEntry() const {
    return levels_.back().folder->open;
}

bool ParallelWalk::folderOfEntryIsRemote() const {
    return levels_.back().folder->remote;
}

bool ParallelWalk::folderOfEntryLinksReadOnce() const {
    return levels_.back().folder->linksReadOnce;
}

}  // namespace velmor
