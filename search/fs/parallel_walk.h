// ParallelWalk: the walk of walk.h, with the same entries in the same order, whose folders are
// listed ahead of time on other threads.
//
// Each folder is listed once: opened, read to its end (or to the first error), its entries kept
// in the order the file system gives them, and handed over a chunk at a time, so that the walk can
// go into a large folder before its listing is done. Listing a folder starts the listing of its
// subfolders through `spawn`, as long as fewer than kMostFoldersAhead folders are listed or being
// listed and not yet walked (fewer where the budget of descriptors is small), which bounds
// memory and open descriptors; as folders are walked, listings of the next ones nearest to the
// walk take their place. The thread that walks (calls next) lists a folder itself when no other
// thread has started it, and otherwise waits for its next chunk of entries. A folder that another
// thread could not open for want of descriptors is opened again by the walking thread. Where
// memory runs out, in a listing of its own or of another thread, next() throws what the listing
// met (std::bad_alloc).
// Without `spawn`, every folder is listed by the walking thread, when it comes to it.
//
// Each listed folder stays open (a shared Descriptor) for as long as someone holds it, so that its
// files can still be opened after the walk has left it. As in walk.h, the walk keeps no more than
// its share of the search's budget of descriptors open for the folders it is in
// (Shares::openLevels, kOpenLevels of the budget: descriptors.h): deeper, it closes the
// shallowest (whose listing is in memory) and opens it again through ".." on its way back.
// Folders listed ahead and not yet entered are Shares::foldersAhead at most (kFoldersAhead of
// the budget; Shares::remoteFoldersAhead where the walked folder is remote), each open until the
// walk is done with it. The walking thread waits for a descriptor
// it cannot have (a folder to list or to open again) within the walk's allowance (DescriptorWaits,
// shared with whoever reads the walk's files: waitForDescriptor) and then throws OutOfDescriptors,
// so that no folder is passed over for want of one. Whoever gave `spawn` waits for every job it
// started before the walk is destroyed.
//
// Remote folders (remote_file_systems.h: a network share, a FUSE file system). Given a CallPool
// (Remote::calls), the walk opens and lists the folders of such a file system that it lists
// itself, and the walked folder, through it: each call waits no longer than the pool's bound
// (kMostCallWait), and a folder whose call is given up is one that could not be read, so a server
// that stops answering costs the walk that bound and not the rest of the search. The listings of
// a remote folder's subfolders go to the threads of Remote::listings, which wait on the server
// rather than on a processor, so that many are in flight whatever the number of threads that
// search. Such a listing makes its opens and reads on its own thread, with no hand-over to
// another (each costs two wake-ups, as many as the round trip on a fast share), and touches the
// walk only between them, through a Gate: where the walk comes to the folder and its listing has
// waited longer than the bound for the server, the walk shuts the gate and takes the folder for
// one that could not be read (the rest of what the listing read, if any, is dropped); a listing
// shut out touches nothing of the walk again, whenever its call returns, and is never waited for.
// The walk's end shuts out those still going.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "search/fs/call_pool.h"
#include "search/fs/descriptor.h"
#include "search/fs/descriptors.h"
#include "search/fs/remote_file_systems.h"
#include "search/fs/walk.h"

namespace velmor {

class ParallelWalk {
  public:
    using Spawn = std::function<void(std::function<void()>)>;
    static constexpr int kMostFoldersAhead = 512;
    // The shares of the budget: an eighth each for the open levels and for the folders listed
    // ahead (with `spawn` only); a quarter for the folders listed ahead of a walk of a remote file
    // system, whose listings wait a round trip or more each and so must start long before the walk
    // comes to them: of a share of 60,000 files behind a delay of 2 ms, listing 2,500 folders
    // ahead rather than 4,600 (all of them) took a third longer.
    static constexpr DescriptorShare kOpenLevels{8, 1, 4096};
    static constexpr DescriptorShare kFoldersAhead{8, 0, kMostFoldersAhead};
    static constexpr DescriptorShare kRemoteFoldersAhead{4, 0, 8192};

    // The walk's shares of the search's budget of descriptors.
    struct Shares {
        std::size_t openLevels;
        std::size_t foldersAhead;        // with `spawn` only
        std::size_t remoteFoldersAhead;  // instead, where the walked folder is remote
    };
    static Shares sharesOf(std::size_t budget) {
        return {kOpenLevels.of(budget), kFoldersAhead.of(budget), kRemoteFoldersAhead.of(budget)};
    }

    // The most threads of Remote::calls that its listing calls start, unless told fewer.
    static constexpr unsigned kMostListingCalls = 64;
    // Where remote folders are opened and listed (none: where the others are), with up to
    // `mostCalls` threads of it, and where the listings of their subfolders run, with up to
    // `mostListings` threads (none: through `spawn`, as the others' listings).
    struct Remote {
        CallPool* calls = nullptr;
        CallPool* listings = nullptr;
        unsigned mostCalls = kMostListingCalls;
        unsigned mostListings = kMostListingCalls;
    };

    ParallelWalk(const std::string& folderPath, Spawn spawn, Shares shares, Remote remote);
    ParallelWalk(const std::string& folderPath, Spawn spawn, Shares shares)
        : ParallelWalk(folderPath, std::move(spawn), shares, Remote{}) {}
    ~ParallelWalk();
    ParallelWalk(const ParallelWalk&) = delete;
    ParallelWalk& operator=(const ParallelWalk&) = delete;

    // The next entry, or nullptr when the walk is over; valid until the next call.
    const WalkEntry* next();
    // The open folder that holds the last entry given.
    const std::shared_ptr<const Descriptor>& folderOfEntry() const;
    // Whether that folder is on a remote file system (remote_file_systems.h).
    bool folderOfEntryIsRemote() const;
    // Whether that folder's links may be followed by their text (OpenWay::kLinkReadOnce): a
    // remote folder that is not sticky and writable by all.
    bool folderOfEntryLinksReadOnce() const;

    // The folders passed over so far, or the rest of them, as FolderWalk counts them (walk.h);
    // each is counted once the walk has left it. From the walking thread.
    std::uint64_t unreadableFolders() const { return unreadableFolders_; }

    // Calls `attempt` until it gives true, waiting for a descriptor between calls within the
    // walk's allowance, which the readers of its files share from any thread; throws
    // OutOfDescriptors once it is spent, and gives false where the file system itself had no
    // descriptor for the call (DescriptorWaits::retry), whose failure is then that entry's.
    template <typename Attempt>
    bool waitForDescriptor(Attempt attempt) const {
        return waits_.retry(attempt);
    }

  private:
    struct Folder;
    // Between a remote folder's listing on a thread of Remote::listings and the walk. The listing
    // is inside while it touches the folder or the walk, and outside while it waits for the
    // server; the walk shuts it out only while it is outside.
    struct Gate {
        enum : std::uint32_t { kOutside, kInside, kInsideWaited, kShut, kDone };
        std::atomic<std::uint32_t> state{kOutside};  // until the listing begins
        // When the listing last went out to wait for its server (steady clock, nanoseconds).
        std::atomic<std::int64_t> outsideSince{0};
        std::mutex mutex;             // over `job`
        CallPool::Pending<bool> job;  // until it is done or given up
        // The listing's: in again, if not shut out.
        bool enter();
        // The listing's: out, or done (kDone).
        void leave(std::uint32_t to = kOutside);
        // The listing's, at its end: done, and its call no longer held here.
        void finish();
        // The walk's: true once the listing is shut out (or was), false where it is done, or inside
        // and not `waitWhileInside`.
        bool shut(bool waitWhileInside);
        // The walk's: sleeps while the listing is inside, as `seen` (kInside or kInsideWaited)
        // says it was; woken as it leaves.
        void sleepWhileInside(std::uint32_t seen);
    };
    // A call to a remote folder's server: without a gate, through Remote::calls (none where it
    // was given up); with one, made here, outside the gate (none where the listing was shut out
    // meanwhile, and then it touches nothing of the walk; what the call throws is thrown on, from
    // inside).
    template <typename Call>
    std::optional<std::invoke_result_t<Call&>> remoteCall(Gate* gate, Call call);
    // What ended a read of a folder's listing.
    enum class ReadEnd { kRead, kWanting, kShutOut };
    struct Entry {
        std::uint32_t nameOffset;
        unsigned char type;
        Folder* child;  // for a folder
    };
    // A chunk of a folder's entries, fixed once handed over.
    struct Chunk {
        std::vector<Entry> entries;
        std::string names;  // NUL-ended
        std::unique_ptr<Chunk> next;
    };
    struct Folder {
        Folder* parent = nullptr;
        const char* name = nullptr;  // in a chunk of the parent; the root has none
        std::size_t pathLength = 0;  // of the relative path prefix of this folder's entries
        std::atomic<int> state{0};   // kUnlisted, kQueued, kListing
        // Twice the chunks handed over, plus one once the listing is over; the walking thread
        // waits on it.
        std::atomic<std::uint32_t> published{0};
        bool retry = false;  // the listing ended for want of descriptors
        // It could not be opened, or listed to its end (but for want of descriptors); written
        // before the listing's end is published.
        bool unreadable = false;
        std::exception_ptr failure;  // what ended a job's listing early (memory ran out)
        dev_t device = 0;
        ino_t inode = 0;
        bool remote = false;         // on a remote file system; set before the first chunk
        bool linksReadOnce = false;  // as folderOfEntryLinksReadOnce; set with `remote`
        std::shared_ptr<const Descriptor> open;  // set before the first chunk; none if unopened
        std::unique_ptr<Chunk> chunks;
        // Kept until the walk has left this folder, and then until no job holds them (retire).
        std::vector<std::unique_ptr<Folder>> subfolders;
        bool left = false;  // the walk has been in it and left it
        // Kept to the end of the walk with its subfolders: the walk passed over some of them
        // (the folder went while walked), and their jobs may still look up through it.
        bool keep = false;
        // A job was handed this folder, and whether it is over (it touches the folder no more).
        bool jobGiven = false;
        std::atomic<bool> jobDone{false};
        // The gate of a listing on a thread of Remote::listings; set before it starts.
        std::shared_ptr<Gate> gate;
        std::atomic<bool> walkWaits{false};  // the walking thread waits on `published`
    };
    // Where a reader of a folder's chunks stands.
    struct Cursor {
        Chunk* chunk = nullptr;
        std::size_t next = 0;
        std::uint32_t chunksSeen = 0;
    };
    struct Level {
        Folder* folder;
        Cursor walked;
        Cursor prefetched;    // entries before it have had their listing started if there was room
        bool closed = false;  // its descriptor closed to save descriptors, until the walk is back
        bool gone = false;    // could not be opened again
    };

    // Lists the folder unless someone has started it (a job only one queued for it); false where
    // the listing's `gate` was shut meanwhile.
    bool list(Folder& folder, bool walking, Gate* gate = nullptr);
    ReadEnd read(Folder& folder, Gate* gate);
    // What one call read of a folder's listing, in one or more reads (a remote folder's, whose
    // every read waits for the server, and each hand-over to a call costs two wake-ups).
    struct Listed {
        // Room for the largest read, left as the reads wrote it: nothing past `got` is looked at,
        // so it is never cleared (a remote walk makes one for each folder).
        std::unique_ptr<char[]> bytes;
        ssize_t got = 0;      // the bytes of entries read, or -1 where the first read failed
        bool ended = false;   // the folder's end was seen
        bool failed = false;  // a read after those entries failed
    };
    // Reads the listing of the folder open at `fd` into `bytes`, read after read, until `want`
    // bytes are nearly filled or its end (a read that gives nothing) is seen, which a folder of a
    // few entries shows in the same call as its entries. Each read that answers starts a pool
    // call's bound again (CallPool::stillAnswering).
    static Listed listInOneCall(int fd, std::unique_ptr<char[]> bytes, std::size_t want);
    // The folder opened, or the error of its open; none where the open was given up (a remote
    // folder's, through calls_). A remote folder's open reads the start of its listing too.
    struct Opened {
        Descriptor fd;
        int error = 0;
        std::optional<Listed> listed;
    };
    // With a `gate`, the open is made here and the start of the listing read with it, outside the
    // gate; none where the listing was shut out meanwhile.
    std::optional<Opened> openListed(const Folder& folder, bool bounded, Gate* gate);
    void publish(Folder& folder, std::uint32_t step);
    // The walking thread waits for the folder's listing to hand over more than `seen`: where a
    // listing on a thread of Remote::listings has waited longer than the bound for its server,
    // the walk shuts it out, and the folder is one that could not be read.
    void awaitPublished(Folder& folder, std::uint32_t seen);
    void startListing(Folder& folder);
    // A listing's job, on whichever thread runs it.
    void listAhead(Folder& folder, Gate* gate);
    void startRemoteListing(Folder& folder);
    // Shuts every listing on Remote::listings out of the walk, for its end.
    void shutGates();
    // Gate::shut, and the listing's call given up: true where the listing was shut out.
    bool shutOut(Gate& gate, bool waitWhileInside);
    void enter(Folder& folder);
    // The cursor's next entry of the folder, or nullptr at the folder's end; waits when `wait`,
    // else gives nullptr when nothing more has been handed over yet.
    const Entry* nextEntry(Folder& folder, Cursor& cursor, bool wait);
    // Starts listings of the next subfolders of the open folders, nearest first, while there is
    // room.
    void prefetch();
    // A folder's open handle, which the walking thread may close and open again.
    std::shared_ptr<const Descriptor> openOf(const Folder& folder) const;
    void setOpen(Folder& folder, std::shared_ptr<const Descriptor> open);
    // Closes a level to save descriptors, if its listing is over; false when it is not.
    bool closeLevel(Level& level);
    // Opens a closed level again, through ".." of the folder `below` it or else by its path.
    void reopen(Level& level, const Descriptor* below);
    // The walk has left `folder`, so its subfolders have been walked, unless it `passedOver`
    // the rest of the folder: their records go as soon as no job of theirs is still running, so
    // that a walk keeps records only of the folders it is in and of the few whose jobs are late,
    // not of every folder it has seen.
    void retire(Folder& folder, bool passedOver);
    // Destroys every folder record below `top`, allocating nothing.
    static void destroySubfolders(Folder& top);
    void freeRetired();

    std::string rootPath_;
    Spawn spawn_;
    Shares shares_;
    Remote remote_;
    RemoteFileSystems remoteFileSystems_;
    Folder root_;
    int foldersAhead_;
    std::atomic<int> ahead_{0};  // being listed or listed, and not yet walked

    std::mutex gatesMutex_;                     // over gates_, gatesLooked_ and shutting_
    std::vector<std::shared_ptr<Gate>> gates_;  // of the listings on Remote::listings
    std::size_t gatesLooked_ = 0;
    bool shutting_ = false;                         // the walk ends: no more listings start there
    std::vector<std::unique_ptr<Folder>> retired_;  // left, waiting for their jobs to end
    std::size_t retiredLooked_ = 0;                 // how many were left after the last look
    mutable std::mutex openMutex_;                  // over every Folder::open
    std::vector<Level> levels_;
    OpenLevels openLevels_;
    mutable DescriptorWaits waits_;
    std::string path_;
    WalkEntry entry_{};
    Folder* descendInto_ = nullptr;
    bool started_ = false;  // the walked folder has been entered
    std::uint64_t unreadableFolders_ = 0;
};

}  // namespace velmor
