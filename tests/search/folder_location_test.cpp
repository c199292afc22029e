// FolderLocation: the display path it makes of absolute, relative, doubled and ill-formed paths.
#include "search/folder_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace velmor {
namespace {

TEST(FolderLocation, IsAbsoluteWithNoTrailingSeparator) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/srv/data/", "/srv/data"},
        {"/with space/\xC3\xA9t\xC3\xA9", "/with space/\xC3\xA9t\xC3\xA9"},
        {"/bad\xFF", "/bad\xEF\xBF\xBD"},
        {"relative", std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "relative"},
    };
    for (const auto& [given, shown] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(FolderLocation::fromPath(given).path(), shown);
    }
}

}  // namespace
}  // namespace velmor
