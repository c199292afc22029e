#include "search/fast/fast_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "search/fast/file_search.h"
#include "search/fast/query.h"
#include "search/fs/call_pool.h"
#include "search/fs/descriptor.h"
#include "search/fs/descriptors.h"
#include "search/fs/openers.h"
#include "search/fs/parallel_walk.h"
#include "search/fs/read.h"
#include "search/process/process_settings.h"
#include "search/text/decode.h"

namespace velmor {
namespace {

// A batch: up to kBatchFiles files of the walk, in walk order, and what searching them found.
struct Batch {
    struct Entry {
        std::uint32_t folder;    // index into folders
        std::size_t pathOffset;  // into paths: the path below the searched folder, NUL-ended
        std::uint32_t pathLength;
        std::uint32_t nameLength;  // the path's last component
        unsigned char type;
        bool remote;         // in a folder of a remote file system (remote_file_systems.h)
        bool linksReadOnce;  // ParallelWalk::folderOfEntryLinksReadOnce
    };
    struct FileFound {
        std::uint32_t entry;
        bool nameMatched;
        std::size_t firstLine;
        std::size_t lineCount;
    };

    std::vector<std::shared_ptr<const Descriptor>> folders;
    std::vector<Entry> entries;
    std::string paths;

    std::vector<FileFound> found;
    HitArena hits;
    // Remote files searched, to be closed on an opener's thread (Openers::close).
    std::vector<std::shared_ptr<const Descriptor>> closing;
    SearchStats stats;
    std::int64_t heldBytes = 0;  // what its hits hold until they are handed on

    std::string_view pathOf(const Entry& e) const {
        return std::string_view(paths).substr(e.pathOffset, e.pathLength);
    }
    std::string_view nameOf(const Entry& e) const {
        return pathOf(e).substr(e.pathLength - e.nameLength);
    }

    // Empties the batch for reuse; buffers that a batch of many hits grew are given back, so
    // that the batches in flight do not each keep the most that one ever held.
    void clear() {
        constexpr std::size_t kKeptBytes = 16 * 1024;
        folders.clear();
        entries.clear();
        paths.clear();
        found.clear();
        closing.clear();
        hits.clear();
        if (hits.lines.capacity() * sizeof(LineHit) > kKeptBytes)
            std::vector<LineHit>().swap(hits.lines);
        stats = {};
        heldBytes = 0;
    }
};

constexpr std::size_t kBatchFiles = 32;

// An eighth of the search's budget of descriptors (descriptors.h), for the folders that batches
// hold open.
constexpr DescriptorShare kHeldFolders{8, 1, 65536};
constexpr std::int64_t kMostHeldBytes = std::int64_t{64} << 20;

// Hands out batches and takes them back, so that their buffers are reused.
class BatchPool {
  public:
    Batch* take() {
        const std::lock_guard lock(mutex_);
        if (free_.empty()) {
            all_.push_back(std::make_unique<Batch>());
            return all_.back().get();
        }
        Batch* batch = free_.back();
        free_.pop_back();
        return batch;
    }
    void give(Batch* batch) {
        batch->clear();
        const std::lock_guard lock(mutex_);
        free_.push_back(batch);
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Batch>> all_;
    std::vector<Batch*> free_;
};

class FastSearch {
  public:
    // `budget`: the search's budget of descriptors, of which the walk and the batches' folders
    // take their shares.
    // `query` is shared with the calls that search remote files on openers' threads, which may
    // outlive the search where they are given up.
    FastSearch(std::shared_ptr<const SearchQuery> query, const FolderLocation& folder,
               const FileSink& sink, ParallelWalk::Spawn spawn, std::size_t budget,
               ParallelWalk::Remote remote)
        : query_(*query),
          sharedQuery_(std::move(query)),
          walk_(folder.bytes(), std::move(spawn), ParallelWalk::sharesOf(budget),
                std::move(remote)),
          sink_(sink),
          pathPrefix_(folder.pathPrefix()),
          mostHeldFolders_(static_cast<int>(kHeldFolders.of(budget))) {}

    // Fills the batch with the walk's next files; false when the walk is over. While the hits
    // that wait to be handed on hold more than kMostHeldBytes, it waits first: a search of dense
    // hits keeps no more of them in flight than that, whatever the number of batches. A search
    // that `ended` (its other stages failed) waits no longer and is over.
    bool walkInto(Batch& batch, const std::function<bool()>& ended = {}) {
        if (!waitForRoom(ended)) return false;
        while (const WalkEntry* entry = walk_.next()) {
            if (entry->isFolder) continue;
            if (batch.folders.empty() || batch.folders.back() != walk_.folderOfEntry()) {
                batch.folders.push_back(walk_.folderOfEntry());
                heldFolders_.fetch_add(1);
            }
            const std::size_t nameLength = std::char_traits<char>::length(entry->name);
            batch.entries.push_back(
                {static_cast<std::uint32_t>(batch.folders.size() - 1), batch.paths.size(),
                 static_cast<std::uint32_t>(entry->relativePath.size()),
                 static_cast<std::uint32_t>(nameLength), entry->type, walk_.folderOfEntryIsRemote(),
                 walk_.folderOfEntryLinksReadOnce()});
            batch.paths.append(entry->relativePath);
            batch.paths.push_back('\0');
            if (batch.entries.size() == kBatchFiles) return true;
            // Files of many folders (a deep tree, a file in each) end a batch early, so that the
            // batches in flight never hold the descriptors the walk needs.
            if (heldFolders_.load(std::memory_order_relaxed) >= mostHeldFolders_) return true;
        }
        return !batch.entries.empty();
    }

    // Large files are searched in parts on several threads; the parts use the working space of
    // whichever thread runs them.
    void setPartRunner(PartRunner runner) { parts_ = std::move(runner); }

    // Where a file's open would wait, the batch's search hands it to `openers` and goes on:
    // with `coldOpens`, a regular file whose open would wait for the disk; with `always`, every
    // regular file. A file of a remote folder (whose opens and reads wait for a server) is
    // searched whole on a thread of `calls`, the openers' pool: opened, read, searched and
    // closed there, as many at once as files wait, so that the thread goes from file to file
    // without handing each open and read back and forth. Up to `mostLocal` threads open local
    // files, and kMostRemoteOpeners search remote ones (fewer where `mostRemote` says). Null:
    // every file is opened and searched on the search's thread.
    struct OpenersUse {
        Openers* openers = nullptr;
        CallPool* calls = nullptr;
        bool coldOpens = false;
        bool always = false;
        unsigned mostLocal = 0;
        unsigned mostRemote = 0;
        unsigned processors = 1;  // that the searches of remote files keep busy
    };
    void setOpeners(OpenersUse use) { openers_ = use; }

    // Searches the files of the batch, in order, but for those handed to the openers: these are
    // searched after the others, in order, each once it is open (or its open given up). Their
    // hits are then put back in walk order.
    void searchBatch(Batch& batch, FileScratch& scratch) const {
        HandedOver handedOver(openers_.openers);
        SearchedRemotely remotely;
        for (std::uint32_t i = 0; i < batch.entries.size(); ++i) {
            const Batch::Entry& entry = batch.entries[i];
            FileOpen open;
            if (openers_.openers != nullptr && query_.canMatchLines() &&
                mayBeRegularFile(entry.type)) {
                if (entry.remote) {
                    if (!remotely.countdown) remotely.countdown = std::make_shared<Countdown>();
                    {
                        const std::lock_guard lock(remotely.countdown->mutex);
                        ++remotely.countdown->left;
                    }
                    remotely.entries[remotely.count] = i;
                    remotely.searches[remotely.count++] =
                        searchRemotely(batch, entry, remotely.countdown);
                    continue;
                }
                const bool regular = entry.type == DT_REG;
                bool handOver = regular && openers_.always;
                if (!handOver && regular && openers_.coldOpens) {
                    open.file = openRegularFile(batch.folders[entry.folder]->get(),
                                                nameInPaths(batch, entry), OpenWay::kCachedOnly);
                    handOver = open.file.outcome == OpenResult::Outcome::kWouldWaitForDisk;
                }
                if (handOver) {
                    handedOver.add(i, batch.folders[entry.folder], nameInPaths(batch, entry),
                                   openWayOf(entry), openers_.mostLocal);
                    continue;
                }
            }
            searchFile(batch, i, std::move(open), scratch);
        }
        for (std::size_t k = 0; k < handedOver.count; ++k) {
            FileOpen open;
            if (std::optional<OpenResult> file = handedOver.take(k)) {
                open.file = std::move(*file);
                open.made = true;
            } else {
                open.givenUp = true;
            }
            searchFile(batch, handedOver.entries[k], std::move(open), scratch);
        }
        takeRemoteSearches(batch, remotely, scratch);
        if (!batch.closing.empty()) openers_.openers->close(batch.closing, openers_.mostRemote);
        if (handedOver.count > 0 || remotely.count > 0) {
            std::sort(batch.found.begin(), batch.found.end(),
                      [](const Batch::FileFound& a, const Batch::FileFound& b) {
                          return a.entry < b.entry;
                      });
        }
        batch.heldBytes = static_cast<std::int64_t>(batch.hits.texts.bytes() +
                                                    batch.hits.lines.size() * sizeof(LineHit));
        held_.fetch_add(batch.heldBytes);
    }

    void deliver(Batch& batch) {
        freeRoom(batch);
        stats_.filesRead += batch.stats.filesRead;
        stats_.bytesRead += batch.stats.bytesRead;
        stats_.unreadableFiles += batch.stats.unreadableFiles;
        stats_.filesNotText += batch.stats.filesNotText;
        for (const Batch::FileFound& file : batch.found) {
            const Batch::Entry& entry = batch.entries[file.entry];
            const std::string name = displayText(batch.nameOf(entry));
            const std::string path = pathPrefix_ + displayText(batch.pathOf(entry));
            const std::span<const LineHit> lines(batch.hits.lines.data() + file.firstLine,
                                                 file.lineCount);
            sink_(FileHits{name, path, file.nameMatched, lines, TextOffer(batch.hits.texts)});
        }
    }

    // What the search read and passed over; once the walk is done.
    SearchStats stats() const {
        SearchStats stats = stats_;
        stats.unreadableFolders = walk_.unreadableFolders();
        return stats;
    }

  private:
    // What the batch held of the room for batches in flight is free again; a walk that waits for
    // room is woken.
    void freeRoom(Batch& batch) {
        if (batch.heldBytes == 0 && batch.folders.empty()) return;
        held_.fetch_sub(std::exchange(batch.heldBytes, 0));
        heldFolders_.fetch_sub(static_cast<int>(batch.folders.size()));
        batch.folders.clear();
        {
            // Under the lock, so that a walk about to wait either sees the change or is woken.
            const std::lock_guard lock(roomMutex_);
        }
        room_.notify_all();
    }

    // Waits until the batches in flight hold few enough hits and folders for the walk to go on;
    // false once the search has `ended` meanwhile. A search whose delivering stage was cancelled
    // never frees room, so the wait looks at `ended` every few milliseconds.
    bool waitForRoom(const std::function<bool()>& ended) {
        const auto roomy = [&] {
            return held_.load() <= kMostHeldBytes && heldFolders_.load() < mostHeldFolders_;
        };
        if (roomy()) return true;
        std::unique_lock lock(roomMutex_);
        while (!room_.wait_for(lock, std::chrono::milliseconds(20), roomy)) {
            if (ended && ended()) return false;
        }
        return true;
    }

    // A file's open, if made before its search: a file not opened (kFailed, or not made yet) is
    // opened where it is searched, unless its open was given up.
    struct FileOpen {
        OpenResult file;
        bool givenUp = false;
        // `file` is what an open of the entry the usual way gave (an opener's), not kCachedOnly's.
        bool made = false;
    };

    static OpenWay openWayOf(const Batch::Entry& entry) {
        if (entry.type == DT_REG) return OpenWay::kListedRegular;
        return entry.type == DT_LNK && entry.linksReadOnce ? OpenWay::kLinkReadOnce
                                                           : OpenWay::kAnyEntry;
    }

    // The files of a batch handed to the openers. Each request is taken once; one not taken
    // (the batch's search failed) is dropped, its descriptor closed when its open is done.
    struct HandedOver {
        explicit HandedOver(Openers* openers) : openers(openers) {}
        HandedOver(const HandedOver&) = delete;
        HandedOver& operator=(const HandedOver&) = delete;

        void add(std::uint32_t entry, const std::shared_ptr<const Descriptor>& folder,
                 const char* name, OpenWay way, unsigned mostThreads) {
            requests[count] = openers->open(folder, name, way, mostThreads);
            entries[count++] = entry;
        }
        std::optional<OpenResult> take(std::size_t k) { return openers->take(requests[k]); }

        Openers* openers;
        std::array<Openers::Request, kBatchFiles> requests;
        std::array<std::uint32_t, kBatchFiles> entries;
        std::size_t count = 0;
    };

    static const char* nameInPaths(const Batch& batch, const Batch::Entry& entry) {
        return batch.paths.data() + entry.pathOffset + entry.pathLength - entry.nameLength;
    }

    // `open`: the file, if it was opened already (closed when it goes, however the search of it
    // ends).
    void searchFile(Batch& batch, std::uint32_t i, FileOpen&& open, FileScratch& scratch) const {
        matchFile(batch, i, scratch, [&] {
            if (query_.canMatchLines()) searchContents(batch, batch.entries[i], open, scratch);
        });
    }

    // Matches the file's name, and appends to the batch's hits what `contents()` finds in it.
    template <typename Contents>
    void matchFile(Batch& batch, std::uint32_t i, FileScratch& scratch, Contents contents) const {
        const bool nameMatched = query_.matchesName(batch.nameOf(batch.entries[i]), scratch.query);
        const std::size_t firstLine = batch.hits.lines.size();
        contents();
        const std::size_t lineCount = batch.hits.lines.size() - firstLine;
        if (nameMatched || lineCount > 0)
            batch.found.push_back({i, nameMatched, firstLine, lineCount});
    }

    static void count(Batch& batch, const FileOutcome& outcome) {
        batch.stats.bytesRead += outcome.bytesRead;
        if (outcome.readFailed) {
            ++batch.stats.unreadableFiles;
        } else if (!outcome.text) {
            ++batch.stats.filesNotText;
        }
    }

    // A remote file searched on a thread of the openers' pool: its open, and with kOpened what
    // its search found (hits, in an arena of their own) or the failure that ended it (memory).
    struct RemoteSearch {
        OpenResult file;
        FileOutcome outcome{};
        HitArena hits{TextArena(4096), {}};
        std::exception_ptr failure;
    };
    // Counts the remote searches of a batch that are done, so that the batch's search sleeps
    // until all are, once, not once for each.
    struct Countdown {
        std::mutex mutex;
        std::condition_variable zero;
        std::size_t left = 0;
        void done() {
            const std::lock_guard lock(mutex);
            if (--left == 0) zero.notify_one();
        }
        void waitFor(std::chrono::steady_clock::duration most) {
            std::unique_lock lock(mutex);
            zero.wait_for(lock, most, [&] { return left == 0; });
        }
    };
    struct SearchedRemotely {
        std::array<CallPool::Pending<RemoteSearch>, kBatchFiles> searches;
        std::array<std::uint32_t, kBatchFiles> entries;
        std::size_t count = 0;
        std::shared_ptr<Countdown> countdown;
    };

    // Starts the search of a remote file on a thread of the openers' pool: every read is made
    // there, each within kMostCallWait (the call's bound starts again with each read that
    // answers), and the file is closed there once its hits are handed back (a close may wait for
    // the server too). A file whose open fails is handed back unopened, for its search to decide
    // (an EMFILE may be the search's own lack of descriptors). Counted down once handed back.
    CallPool::Pending<RemoteSearch> searchRemotely(
        const Batch& batch, const Batch::Entry& entry,
        const std::shared_ptr<Countdown>& countdown) const {
        auto open = std::make_shared<Descriptor>();  // closed once the hits are handed back
        return openers_.calls->startThen(
            [folder = batch.folders[entry.folder], name = std::string(nameInPaths(batch, entry)),
             way = openWayOf(entry), query = sharedQuery_, open] {
                RemoteSearch search;
                try {
                    search.file = openRegularFile(folder->get(), name.c_str(), way);
                    if (search.file.outcome != OpenResult::Outcome::kOpened) return search;
                    *open = std::move(search.file.fd);
                    search.outcome = searchOpenRemoteFile(
                        open->get(), static_cast<std::uint64_t>(search.file.status.st_size), *query,
                        search.hits);
                } catch (...) {
                    search.failure = std::current_exception();
                }
                return search;
            },
            [open, countdown] {
                countdown->done();
                *open = Descriptor();
            },
            openers_.mostRemote, openers_.processors);
    }

    // searchFileLines with every read made by `reader` (FileScratch::reader), for this file only.
    static FileOutcome searchFileLinesThrough(
        const std::function<ssize_t(char*, std::size_t, std::uint64_t)>& reader, int fd,
        std::uint64_t size, const SearchQuery& query, FileScratch& scratch, HitArena& hits) {
        struct Reading {
            FileScratch& scratch;
            ~Reading() { scratch.reader = nullptr; }
        } reading{scratch};
        scratch.reader = &reader;
        return searchFileLines(fd, size, query, scratch, hits);
    }

    // On an opener's thread: reads the file piece by piece, each read that answers starting the
    // call's bound again, with a working space that the thread keeps from file to file.
    static FileOutcome searchOpenRemoteFile(int fd, std::uint64_t size, const SearchQuery& query,
                                            HitArena& hits) {
        thread_local FileScratch scratch;
        const std::function<ssize_t(char*, std::size_t, std::uint64_t)> reader =
            [fd](char* into, std::size_t want, std::uint64_t offset) -> ssize_t {
            const ssize_t got = ::pread(fd, into, want, static_cast<off_t>(offset));
            if (got >= 0) CallPool::stillAnswering();
            return got;
        };
        return searchFileLinesThrough(reader, fd, size, query, scratch, hits);
    }

    // Takes what the remote searches of the batch found, into the batch, as if each file had
    // been searched here: once all are done, or the pool's bound on a call has passed, each in
    // turn, as long as the pool waits for it (so that a search that never answers is given up,
    // in order, and those behind it are made).
    void takeRemoteSearches(Batch& batch, SearchedRemotely& remotely, FileScratch& scratch) const {
        if (remotely.count == 0) return;
        remotely.countdown->waitFor(openers_.calls->bound());
        for (std::size_t k = 0; k < remotely.count; ++k) {
            std::optional<RemoteSearch> search = openers_.calls->wait(remotely.searches[k]);
            const std::uint32_t i = remotely.entries[k];
            if (search && search->failure) std::rethrow_exception(search->failure);
            if (!search || search->file.outcome != OpenResult::Outcome::kOpened) {
                // Given up, or not opened: as if the open had been made for the search here.
                FileOpen open;
                open.givenUp = !search;
                open.made = true;
                if (search) open.file = std::move(search->file);
                searchFile(batch, i, std::move(open), scratch);
                continue;
            }
            matchFile(batch, i, scratch, [&] {
                ++batch.stats.filesRead;
                count(batch, search->outcome);
                const TextArena::Moved moved = batch.hits.texts.adopt(search->hits.texts);
                for (const LineHit& hit : search->hits.lines) {
                    batch.hits.lines.push_back(
                        {hit.number,
                         std::string_view(moved.locate(hit.text.data()), hit.text.size())});
                }
            });
        }
    }

    void searchContents(Batch& batch, const Batch::Entry& entry, FileOpen& open,
                        FileScratch& scratch) const {
        if (!mayBeRegularFile(entry.type)) return;
        const std::shared_ptr<const Descriptor>& folder = batch.folders[entry.folder];
        const char* name = nameInPaths(batch, entry);
        OpenResult& opened = open.file;
        // Out of descriptors: within the search's budget that is never the search's own doing
        // (others in the process took them), so wait a little for one, within the search's
        // allowance in all; once that is spent the search ends (OutOfDescriptors) rather than
        // lose the file's hits. An EMFILE that the file system gives while the process has room
        // is the file's failure, as in the reference engine (DescriptorWaits::retry).
        // A remote file is opened on an opener's thread, within kMostCallWait. An open made
        // already is made again only where it failed for want of descriptors: a file that is
        // not regular, or that could not be opened for another reason, would give the same again,
        // after one more round trip to a remote file's server.
        const bool settled =
            open.made &&
            (opened.outcome == OpenResult::Outcome::kNotRegular ||
             (opened.outcome == OpenResult::Outcome::kFailed && !outOfDescriptors(opened.error)));
        if (!open.givenUp && !settled && opened.outcome != OpenResult::Outcome::kOpened) {
            const OpenWay way = openWayOf(entry);
            walk_.waitForDescriptor([&] {
                if (entry.remote && openers_.openers != nullptr) {
                    std::optional<OpenResult> file =
                        openers_.openers->openNow(folder, name, way, openers_.mostRemote, true);
                    if (!file) {
                        open.givenUp = true;
                        return true;
                    }
                    opened = std::move(*file);
                } else {
                    opened = openRegularFile(folder->get(), name, way);
                }
                return opened.outcome != OpenResult::Outcome::kFailed ||
                       !outOfDescriptors(opened.error);
            });
        }
        if (open.givenUp || opened.outcome == OpenResult::Outcome::kFailed) {
            ++batch.stats.unreadableFiles;
            return;
        }
        if (opened.outcome != OpenResult::Outcome::kOpened) return;
        const std::uint64_t size = static_cast<std::uint64_t>(opened.status.st_size);
        ++batch.stats.filesRead;
        // Whatever fails here (memory) ends the search (contract.h); nothing is taken for a file
        // that cannot be read.
        const FileOutcome outcome =
            entry.remote && openers_.openers != nullptr
                ? searchRemoteFile(std::move(opened.fd), size, opened.head, scratch, batch)
                : searchFileLines(opened.fd.get(), size, query_, scratch, batch.hits,
                                  parts_ ? &parts_ : nullptr);
        count(batch, outcome);
    }

    // A remote file's search: what its opener read of it (`head`, from its start) is taken from
    // there, and every other read is made through the pool within kMostCallWait, one not answered
    // by then being a read error. One piece at a time on this thread: its reads wait for the
    // server, not for a processor. Its close, which may wait for the server too, is left to the
    // openers with the batch's others.
    FileOutcome searchRemoteFile(Descriptor fd, std::uint64_t size, const std::vector<char>& head,
                                 FileScratch& scratch, Batch& batch) const {
        const auto file = std::make_shared<const Descriptor>(std::move(fd));
        batch.closing.push_back(file);
        const std::function<ssize_t(char*, std::size_t, std::uint64_t)> reader =
            [&](char* into, std::size_t want, std::uint64_t offset) -> ssize_t {
            if (offset < head.size()) {
                const std::size_t held = std::min<std::size_t>(want, head.size() - offset);
                std::copy_n(head.data() + offset, held, into);
                return static_cast<ssize_t>(held);
            }
            return openers_.openers->readNow(file, into, want, offset, openers_.mostRemote);
        };
        return searchFileLinesThrough(reader, file->get(), size, query_, scratch, batch.hits);
    }

    OpenersUse openers_;
    const SearchQuery& query_;
    std::shared_ptr<const SearchQuery> sharedQuery_;
    ParallelWalk walk_;
    const FileSink& sink_;
    std::string pathPrefix_;
    PartRunner parts_;
    SearchStats stats_;
    mutable std::atomic<std::int64_t> held_{0};  // by the batches searched, not yet handed on
    std::atomic<int> heldFolders_{0};            // open folders held by batches not yet handed on
    const int mostHeldFolders_;
    std::mutex roomMutex_;  // for the walk's waits for room
    std::condition_variable room_;
};

void runOnThisThread(FastSearch& search) {
    Batch batch;
    FileScratch scratch;
    while (search.walkInto(batch)) {
        search.searchBatch(batch, scratch);
        search.deliver(batch);
        batch.clear();
    }
}

void runPipeline(FastSearch& search, unsigned threads) {
    BatchPool pool;
    tbb::enumerable_thread_specific<FileScratch> scratches;
    // A thread that waits for the parts of its file runs only other parts meanwhile, never
    // another batch: so it holds one file open at a time, as the budget of descriptors counts
    // (descriptors.h), and none of its parts runs while it is inside another, so one working space
    // per thread serves them all.
    search.setPartRunner(
        [&](std::size_t count, const std::function<void(std::size_t, FileScratch&)>& job) {
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(std::size_t{0}, count,
                                  [&](std::size_t i) { job(i, scratches.local()); });
            });
        });
    // A stage that throws (memory ran out) cancels the pipeline: the batches in flight are
    // dropped, and the walk, which may be waiting for them to be handed on, sees it and stops.
    tbb::task_group_context context;
    const std::function<bool()> ended = [&] { return context.is_group_execution_cancelled(); };
    // Enough batches in flight that a slow file holds up the others' hand-over, not their search.
    tbb::parallel_pipeline(
        threads * 16,
        tbb::make_filter<void, Batch*>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& control) -> Batch* {
                                           Batch* batch = pool.take();
                                           if (search.walkInto(*batch, ended)) return batch;
                                           pool.give(batch);
                                           control.stop();
                                           return nullptr;
                                       }) &
            tbb::make_filter<Batch*, Batch*>(tbb::filter_mode::parallel,
                                             [&](Batch* batch) {
                                                 search.searchBatch(*batch, scratches.local());
                                                 return batch;
                                             }) &
            tbb::make_filter<Batch*, void>(tbb::filter_mode::serial_in_order,
                                           [&](Batch* batch) {
                                               search.deliver(*batch);
                                               pool.give(batch);
                                           }),
        context);
}

// The stack of each of the scheduler's workers under a limit on address space (ulimit -v), in
// place of its default of 4 MiB. A worker searches files as a pool's thread does (call_pool.h:
// kCallStackBytes), and may also take part in the search of a large file's parts.
constexpr std::size_t kLimitedSearchStackBytes = std::size_t{1} << 20;

// Under a limit on address space, each thread costs its stack (kLimitedSearchStackBytes for the
// search's own, kCallStackBytes for a pool's) and, unless the process capped the heaps of its
// threads (heapsCapped), the 64 MiB that glibc reserves for the heap of each thread that
// allocates (up to 8 per core); with them capped, what the heaps not yet made reserve
// (cappedHeapsBytes) is taken from the space left up front. A thread the scheduler cannot start
// ends the process, so a search starts no more threads than half the address space left can pay
// for; the other half is for what it finds. (Each thread counted at 8 MiB, a search of /usr/include
// through latency-fs 0.5 ms away took, cold, 1.6 s in place of 0.75 under a limit of 1 GB, and 2.4
// s in place of 0.95 under 500 MB.)
struct ThreadRoom {
    rlim_t bytes;       // half the address space left
    rlim_t searchCost;  // of each of the search's own threads
    rlim_t poolCost;    // of each thread of a pool (call_pool.h)
};
// None where the address space is unlimited.
std::optional<ThreadRoom> threadRoom() {
    const std::optional<rlim_t> limit = addressSpaceLimit();
    if (!limit) return std::nullopt;
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    constexpr rlim_t kMiB = rlim_t{1} << 20;
    const rlim_t heap = heapsCapped() > 0 ? kMiB : kThreadHeapBytes;  // (a mebibyte for the rest)
    const auto used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlim_t reserved = used + cappedHeapsBytes();
    const rlim_t left = *limit > reserved ? *limit - reserved : 0;
    return ThreadRoom{left / 2, kLimitedSearchStackBytes + heap, kCallStackBytes + heap};
}

// The search's own threads, of `threads`, that `room` pays for: one at the least.
unsigned threadsWithinAddressSpace(unsigned threads, const std::optional<ThreadRoom>& room) {
    if (!room) return threads;
    return static_cast<unsigned>(std::clamp<rlim_t>(room->bytes / room->searchCost, 1, threads));
}

// Where a search hands files to openers (fast_engine.h), the threads that open them. For a local
// disk, enough to keep it busy (a disk serves about twice the random reads with 64 in flight as
// with 16, and 64 openers search a cold tree sooner than 16 search threads alone: bench/results/
// 2026-12-25-threads-and-openers.md); for a remote file system, as many as a reader keeps in
// flight to reach its floor (at 2 ms a round trip, /usr/include through latency-fs took a fifth
// longer with 128 than with 256). Within a
// share of the search's budget of descriptors (each holds one while it opens), as are the
// descriptors they hand back. They start only as files are handed over and none is idle, so the
// opens in flight follow the time each takes; with a budget too small for one, every open is
// made where its file is searched.
constexpr unsigned kMostOpeners = 64;
constexpr unsigned kMostRemoteOpeners = 256;
constexpr DescriptorShare kOpenerThreads{16, 0, kMostRemoteOpeners};
constexpr DescriptorShare kKeptByOpeners{8, 0, 1024};
// The listings of remote folders, on threads of their own.
constexpr unsigned kMostRemoteListings = 64;

// The most threads of a search's pools for remote files and folders: its openers, the threads
// that list remote folders, and those that make their listings' calls.
struct RemoteThreads {
    unsigned openers = kMostRemoteOpeners;
    unsigned listings = kMostRemoteListings;
    unsigned listingCalls = ParallelWalk::kMostListingCalls;
};
// Under a limit on address space, the threads of the pools that `room` pays for once the
// search's own `threads` are paid: half of them to the openers, a quarter to each of the others, so
// that the threads of a remote search, and those the scheduler starts after them, fit within the
// limit together. The openers are at least as many as the search's threads (one search thread with
// one opener keeps one call in flight, each waiting a round trip), the others one at least.
RemoteThreads remoteThreadsWithinAddressSpace(unsigned threads,
                                              const std::optional<ThreadRoom>& room) {
    RemoteThreads most;
    if (!room) return most;
    const rlim_t searchBytes = threads * room->searchCost;
    const rlim_t pools =
        room->bytes > searchBytes ? (room->bytes - searchBytes) / room->poolCost : 0;
    const auto left = static_cast<unsigned>(
        std::min<rlim_t>(pools, most.openers + most.listings + most.listingCalls));
    most.openers = std::min(std::max(left / 2, threads), most.openers);
    most.listings = std::clamp(left / 4, 1u, most.listings);
    most.listingCalls = std::clamp(left / 4, 1u, most.listingCalls);
    return most;
}

// How a search uses `openers`: for the files of remote folders always, with up to `mostRemote`
// threads, and for local files where `coldOpens` asks it (automatic: on enough processors, and
// with no limit on address space, under which their threads would take the room of the search's
// own; opened in place otherwise).
FastSearch::OpenersUse openersUse(Openers& openers, CallPool& calls, ColdOpens coldOpens,
                                  unsigned threads, unsigned mostRemote, std::size_t budget) {
    constexpr unsigned kLeastProcessors = 8;
    const bool limited = addressSpaceLimit().has_value();
    const auto room = static_cast<unsigned>(kOpenerThreads.of(budget));
    FastSearch::OpenersUse use;
    if (room == 0) return use;
    use.openers = &openers;
    use.calls = &calls;
    use.processors = usableProcessors();
    use.always = coldOpens == ColdOpens::kHandedOver;
    use.coldOpens = use.always || (coldOpens == ColdOpens::kAutomatic && threads > 1 &&
                                   usableProcessors() >= kLeastProcessors && !limited);
    // The openers of local files, under a limit on address space, as many as the search has
    // threads.
    use.mostLocal = std::min({room, kMostOpeners, limited ? threads : kMostOpeners});
    use.mostRemote = std::min(room, mostRemote);
    return use;
}

// The search threads the budget of descriptors (descriptors.h) leaves room for. What the shares
// of the walk (its levels, the folders listed ahead), of the batches' folders and of the openers
// leave, less the two more that a step of the walk may open, goes to the threads, three each: a
// thread holds one file at a time, or, listing a folder ahead, that folder and the one above it,
// which the walk may have closed meanwhile; and a level of the walk whose listing a thread had
// not finished when the walk went deeper stays open beyond the walk's share until its next step.
// With room for fewer than two, one thread searches on its own, with nothing listed ahead: it
// holds the walk's levels and a file, or two more for a step, and its batch's folder is the one
// it is in (a batch of one folder, the least share) or the batches' share of the budget.
unsigned threadsWithinDescriptors(unsigned threads, std::size_t budget) {
    constexpr std::size_t kStep = 2;
    constexpr std::size_t kPerThread = 3;
    const std::size_t shares =
        ParallelWalk::kOpenLevels.of(budget) + ParallelWalk::kRemoteFoldersAhead.of(budget) +
        kHeldFolders.of(budget) + kOpenerThreads.of(budget) + kKeptByOpeners.of(budget) + kStep;
    const std::size_t room = budget > shares ? (budget - shares) / kPerThread : 0;
    return room < 2 ? 1 : static_cast<unsigned>(std::min<std::size_t>(threads, room));
}

// The search itself, which ends early by throwing (contract.h).
SearchStats searchToTheEnd(const FolderLocation& folder, std::string_view searchString,
                           unsigned threads, const FileSink& sink, ColdOpens coldOpens,
                           std::optional<std::chrono::milliseconds> mostCallWait) {
    const auto query = std::make_shared<const SearchQuery>(searchString);
    if (query->empty()) return {};
    forgetFileSystemKinds();
    if (threads == 0) threads = std::max(kLeastSearchThreads, usableProcessors());
    // Measured once, before any thread of the search starts.
    const std::optional<ThreadRoom> room = threadRoom();
    threads = threadsWithinAddressSpace(threads, room);
    // Ends the search at once where too few descriptors are left for it to go on; counted once,
    // and shared out from here.
    const std::size_t budget = requireDescriptorBudget();
    threads = threadsWithinDescriptors(threads, budget);
    // The pool outlives the openers and the walk, whose calls it makes; it waits, when it goes,
    // for none that was given up.
    CallPool calls(mostCallWait.value_or(kMostCallWait));
    Openers openers(calls, static_cast<int>(kKeptByOpeners.of(budget)),
                    Openers::FirstRead{static_cast<off_t>(kPieceBytes),
                                       static_cast<off_t>(kFirstPieceOfLargeFile)});
    const RemoteThreads remote = remoteThreadsWithinAddressSpace(threads, room);
    const FastSearch::OpenersUse use =
        openersUse(openers, calls, coldOpens, threads, remote.openers, budget);
    if (threads == 1) {
        FastSearch search(query, folder, sink, nullptr, budget,
                          {&calls, nullptr, remote.listingCalls});
        search.setOpeners(use);
        runOnThisThread(search);
        return search.stats();
    }
    SearchStats stats;
    std::exception_ptr failure;
    // The scheduler's threads are joined before the search returns, not left waiting for more,
    // whether or not it ended early.
    tbb::task_scheduler_handle scheduler{tbb::attach{}};
    try {
        // Asked for more threads than cores (to measure), the scheduler is allowed them.
        const tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                              threads);
        std::optional<tbb::global_control> stack;
        if (addressSpaceLimit())
            stack.emplace(tbb::global_control::thread_stack_size, kLimitedSearchStackBytes);
        tbb::task_arena arena(static_cast<int>(threads));
        arena.execute([&] {
            tbb::task_group listings;
            // The listings of remote folders, on threads of their own, which the walk shuts out
            // as it goes: never waited for where their server stops answering.
            CallPool remoteListings;
            FastSearch search(query, folder, sink,
                              [&](std::function<void()> job) { listings.run(std::move(job)); },
                              budget,
                              {&calls, &remoteListings, remote.listingCalls, remote.listings});
            search.setOpeners(use);
            try {
                runPipeline(search, threads);
            } catch (...) {
                listings.wait();  // every local listing is done before the walk goes
                throw;
            }
            listings.wait();
            stats = search.stats();
        });
    } catch (...) {
        failure = std::current_exception();
    }
    tbb::finalize(scheduler, std::nothrow);
    if (failure) std::rethrow_exception(failure);
    return stats;
}

}  // namespace

SearchStats searchFolderFast(const FolderLocation& folder, std::string_view searchString,
                             unsigned threads, const FileSink& sink, ColdOpens coldOpens,
                             std::optional<std::chrono::milliseconds> mostCallWait) {
    try {
        return searchToTheEnd(folder, searchString, threads, sink, coldOpens, mostCallWait);
    } catch (const OutOfDescriptors&) {
        return {.end = SearchEnd::kOutOfDescriptors};
    }
}

}  // namespace velmor
