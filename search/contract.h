// The contract that every engine keeps (runSearch in engine.h, and each engine's own entry), and
// the options of a search.
//
// What is found. The tree is walked as fs/walk.h says (every entry at any depth, links never
// followed into folders). For every entry that is not a folder, in walk order:
//   1. the name test: the file's display name (text/decode.h) against the search string
//      (text/match.h: case-insensitive, whole characters); a match gives a file-name hit;
//   2. if the entry is a regular file, or a link to one, its contents are read (fs/read.h) and,
//      if they are text, decoded (text/decode.h) and split into lines (text/lines.h); each line
//      that matches gives a line hit.
// A file's path is the folder's display path joined with the entry's path below it; its name is
// the last component. An empty search string finds nothing. Nothing that goes wrong in the tree
// stops the search: a folder or file that cannot be opened or read, or that is not text, only
// gives fewer hits, and is counted in the SearchStats the search gives (file_hits.h).
//
// What ends it early. Where memory runs out (an allocation fails, or a thread cannot be started)
// or descriptors do (fewer than the search needs to go on, for longer than it waits for them),
// the search ends at once: every thread it started is joined, every descriptor closed, and the
// hits handed on so far, a walk-order prefix of the whole search's, are all it hands on. The
// SearchStats it gives then say only how it ended (SearchEnd); runSearch throws for neither.
//
// How it is handed on. Each file with at least one hit goes to `sink` once, as one FileHits
// (file_hits.h), and a file without hits never does: the file-name hit first, if any, then the
// line hits by rising line number. Files come in walk order.
//
// From which thread. The sink is called from one thread at a time, but not always from the
// thread that called runSearch. Whatever threads an engine starts live only inside the call:
// when it returns, they are gone, and the sink is never called again.
//
// What a sink may keep. The views in a FileHits live only during the call: the sink copies what
// it keeps, or takes the lines' texts over where the engine offers them (TextOffer).
//
// Both engines keep this contract and give the same hits in the same order; the differential
// test compares them. The reference engine (reference/reference_engine.h) is one sequential
// pass; the fast engine (fast/fast_engine.h) reads and searches files on several threads.
#pragma once

#include <chrono>
#include <optional>

#include "search/file_hits.h"
#include "search/folder_location.h"

namespace velmor {

enum class Engine { kFast, kReference };

// Where a file's open would wait for the disk (a cold page cache), the search thread can hand it
// to threads that only open files (fs/openers.h) and go on with its other files, so that many
// opens and first reads are in flight at once. That pays where processors are many: with fewer
// than 8, the kernel's own work for each read keeps them busy and the hand-over only adds to it
// (bench/results/2026-12-25-threads-and-openers.md). The files of a remote file system (a network
// share, FUSE: fs/remote_file_systems.h), whose every open waits a round trip and may never be
// answered, are handed over whatever this says, with a bound on each (fs/call_pool.h).
enum class ColdOpens {
    kAutomatic,  // handed over where the open would wait, with 8 processors or more to run on
    kInPlace,    // every open waits where it is
    kHandedOver  // every regular file's open handed over, cold or not (for tests and benches)
};

struct SearchOptions {
    Engine engine = Engine::kFast;
    unsigned threads = 0;  // for the fast engine; 0: one per core, and at least 16 (fast_engine.h)
    ColdOpens coldOpens = ColdOpens::kAutomatic;  // for the fast engine
    // For the fast engine: how long a call into a remote file system is waited for once it began
    // before it is given up; none: kMostCallWait (fs/call_pool.h). Shorter only in tests.
    std::optional<std::chrono::milliseconds> mostCallWait = std::nullopt;
};

}  // namespace velmor
