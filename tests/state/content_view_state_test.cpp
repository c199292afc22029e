#include "state/content_view.h"

#include <gtest/gtest.h>

#include "tests/fixture_tree.h"

namespace velmor {
namespace {

using velmor::testing::FixtureTree;

TEST(ContentViewState, StartsEmptyAndDisabled) {
    const ContentView screen;
    EXPECT_FALSE(screen.directoryPath().has_value());
    EXPECT_EQ(screen.searchString(), "");
    EXPECT_TRUE(screen.results().empty());
    EXPECT_TRUE(screen.isSearchDisabled());
}

TEST(ContentViewState, SearchIsEnabledExactlyWithAFolderAndSomeText) {
    struct Case {
        bool folder;
        const char* text;
        bool disabled;
    };
    for (const Case& c : {Case{false, "", true}, Case{true, "", true}, Case{false, "abc", true},
                          Case{true, " ", false}, Case{true, "abc", false}}) {
        SCOPED_TRACE(std::string(c.folder ? "folder, " : "no folder, ") + "'" + c.text + "'");
        const ContentView screen;
        if (c.folder) screen.setDirectoryPath(FolderLocation::fromPath("/tmp"));
        screen.searchStringBinding().set(c.text);
        EXPECT_EQ(screen.isSearchDisabled(), c.disabled);
    }
}

TEST(ContentViewState, CopiesShareOneStorage) {
    const ContentView screen;
    const ContentView copy = screen;
    copy.setDirectoryPath(FolderLocation::fromPath("/srv"));
    copy.searchStringBinding().set("x");
    EXPECT_EQ(screen.directoryPath()->path(), "/srv");
    EXPECT_EQ(screen.searchStringBinding().get(), "x");
    EXPECT_FALSE(screen.isSearchDisabled());
}

TEST(ContentViewState, WritesAskForOneRebuildUntilTheChangesAreTaken) {
    FixtureTree tree;
    for (int i = 0; i < 50; ++i) tree.file("f" + std::to_string(i), "hit\nhit\n");
    const ContentView screen;
    int requests = 0;
    screen.setRebuildRequest([&] { ++requests; });

    screen.setDirectoryPath(FolderLocation::fromPath(tree.root()));
    screen.setSearchString("hit");
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(screen.takeChanges(), ContentView::kDirectoryPath | ContentView::kSearchString);

    screen.performSearch();  // empties, then appends 100 hits
    EXPECT_EQ(screen.results().size(), 100u);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(screen.takeChanges(), ContentView::kResults);
    EXPECT_EQ(screen.takeChanges(), 0);
}

TEST(ContentViewState, EachSearchReplacesTheResultsWithNewRecords) {
    FixtureTree tree;
    tree.file("a.txt", "needle\n");
    tree.file("b/needle.txt", "");
    const ContentView screen;
    screen.performSearch();  // no folder: nothing, and no failure
    EXPECT_TRUE(screen.results().empty());

    screen.setDirectoryPath(FolderLocation::fromPath(tree.root()));
    screen.setSearchString("needle");
    screen.performSearch();
    ASSERT_EQ(screen.results().size(), 2u);
    const Uuid firstId = screen.results()[0].id();
    const std::string firstPath(screen.results()[0].filePath());

    screen.performSearch();
    ASSERT_EQ(screen.results().size(), 2u);  // not 4: the list is emptied first
    EXPECT_EQ(screen.results()[0].filePath(), firstPath);
    EXPECT_FALSE(screen.results()[0].id() == firstId);

    // Choosing another folder or clearing the text leaves the results; the next search replaces
    // them.
    screen.setDirectoryPath(FolderLocation::fromPath(tree.root() + "/gone"));
    screen.setSearchString("");
    EXPECT_TRUE(screen.isSearchDisabled());
    EXPECT_EQ(screen.results().size(), 2u);
    screen.setSearchString("needle");
    screen.performSearch();
    EXPECT_TRUE(screen.results().empty());
}

}  // namespace
}  // namespace velmor
