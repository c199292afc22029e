// ContentView: the search screen's state, its enabling rule and its search, with no widgets.
//
// A ContentView is a small handle. Its three fields live in storage made once, with their initial
// values (no folder, empty search string, no results), when the first ContentView of a screen is
// made; every copy of that handle refers to the same storage, so a write through any copy is a
// write to the live screen. Every write marks the screen for rebuilding: the changed fields are
// recorded, and the first write after a rebuild calls the rebuild request, once, so a search that
// appends a million hits asks for one rebuild. Whoever draws the screen calls takeChanges() when
// it rebuilds. Everything runs on one thread, the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/engine.h"
#include "search/folder_location.h"
#include "search/results/result_store.h"
#include "state/binding.h"

namespace velmor {

class ContentView {
  public:
    enum Field : std::uint8_t {
        kDirectoryPath = 1 << 0,
        kSearchString = 1 << 1,
        kResults = 1 << 2,
    };

    ContentView();

    const std::optional<FolderLocation>& directoryPath() const;
    void setDirectoryPath(std::optional<FolderLocation> folder) const;

    const std::string& searchString() const;
    void setSearchString(std::string text) const;
    Binding<std::string> searchStringBinding() const;  // $searchString

    const ResultStore& results() const;

    // True while a search may not be started: no folder, or an empty search string.
    bool isSearchDisabled() const;

    // Empties results, then, with a folder chosen, appends every hit of the folder search. A
    // search that runs out of memory or descriptors ends early with the hits found before
    // (lastSearchStats().end says so); it never throws for that.
    void performSearch() const;

    // Figures of the last performSearch, for the bench driver and for the window's word on a
    // search that ended early; not part of the screen's state.
    const SearchStats& lastSearchStats() const;
    // The engine that performSearch runs: the fast one on every core unless the bench driver or
    // a test says otherwise. Not part of the screen's state; the window never changes it.
    void setSearchOptions(const SearchOptions& options) const;

    // For tests: called before each file's hits are appended to results, on whichever thread
    // hands them on; a test makes it throw std::bad_alloc to stand for memory running out there.
    void setBeforeAppend(std::function<void()> check) const;

    void setRebuildRequest(std::function<void()> request) const;
    // The fields written since the last call, as a mask of Field; clears them.
    std::uint8_t takeChanges() const;

  private:
    struct Storage;
    void markChanged(Field field) const;

    std::shared_ptr<Storage> storage_;
};

}  // namespace velmor
