#include "state/content_view.h"

#include <sys/mman.h>

#include <cstddef>
#include <utility>

#include "search/process/process_settings.h"

namespace velmor {
namespace {

// A search of millions of hits leaves the heap large once its results are freed: glibc keeps the
// free space of every thread's arena for later. The process gives it back to the system when a
// new search replaces the old results, so that it does not hold hundreds of megabytes idle.
void returnFreedMemory() {
    releaseFreedMemory();
}

// Address space held back from a search and given back when it ends, so that after a search that
// ran out of memory (under a limit on address space, ulimit -v, the hits found fill it) the
// window still has room to show them and to say so: Qt does not survive an allocation that fails.
// Reserved without being touched, it costs no memory.
class RoomForTheWindow {
  public:
    static constexpr std::size_t kBytes = std::size_t{64} << 20;
    RoomForTheWindow()
        : at_(::mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                     0)) {}
    ~RoomForTheWindow() {
        if (at_ != MAP_FAILED) ::munmap(at_, kBytes);
    }
    RoomForTheWindow(const RoomForTheWindow&) = delete;
    RoomForTheWindow& operator=(const RoomForTheWindow&) = delete;

  private:
    void* at_;
};

}  // namespace

struct ContentView::Storage {
    std::optional<FolderLocation> directoryPath;
    std::string searchString;
    ResultStore results;
    SearchStats lastSearchStats;
    SearchOptions searchOptions;
    std::uint8_t changes = 0;
    std::function<void()> rebuildRequest;
    std::function<void()> beforeAppend;
};

ContentView::ContentView() : storage_(std::make_shared<Storage>()) {}

const std::optional<FolderLocation>& ContentView::directoryPath() const {
    return storage_->directoryPath;
}

void ContentView::setDirectoryPath(std::optional<FolderLocation> folder) const {
    storage_->directoryPath = std::move(folder);
    markChanged(kDirectoryPath);
}

const std::string& ContentView::searchString() const {
    return storage_->searchString;
}

void ContentView::setSearchString(std::string text) const {
    storage_->searchString = std::move(text);
    markChanged(kSearchString);
}

Binding<std::string> ContentView::searchStringBinding() const {
    const ContentView self = *this;
    return Binding<std::string>(
        [self]() -> const std::string& { return self.searchString(); },
        [self](std::string text) { self.setSearchString(std::move(text)); });
}

const ResultStore& ContentView::results() const {
    return storage_->results;
}

bool ContentView::isSearchDisabled() const {
    return !storage_->directoryPath.has_value() || storage_->searchString.empty();
}

void ContentView::performSearch() const {
    storage_->results = ResultStore();  // the old records go now, a block at a time; no allocation
    returnFreedMemory();
    storage_->lastSearchStats = {};
    markChanged(kResults);
    if (!storage_->directoryPath) return;
    // The results are already marked as changed; the sink may run on another thread while this
    // one waits, so it only appends.
    Storage& storage = *storage_;
    const RoomForTheWindow room;
    storage.lastSearchStats = runSearch(*storage.directoryPath, storage.searchString,
                                        storage.searchOptions, [&](const FileHits& file) {
                                            if (storage.beforeAppend) storage.beforeAppend();
                                            storage.results.append(file);
                                        });
}

void ContentView::setSearchOptions(const SearchOptions& options) const {
    storage_->searchOptions = options;
}

const SearchStats& ContentView::lastSearchStats() const {
    return storage_->lastSearchStats;
}

void ContentView::setBeforeAppend(std::function<void()> check) const {
    storage_->beforeAppend = std::move(check);
}

void ContentView::setRebuildRequest(std::function<void()> request) const {
    storage_->rebuildRequest = std::move(request);
}

std::uint8_t ContentView::takeChanges() const {
    return std::exchange(storage_->changes, 0);
}

void ContentView::markChanged(Field field) const {
    const bool wasClean = storage_->changes == 0;
    storage_->changes |= field;
    if (wasClean && storage_->rebuildRequest) storage_->rebuildRequest();
}

}  // namespace velmor
