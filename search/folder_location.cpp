#include "search/folder_location.h"

#include <unistd.h>

#include <climits>

#include "search/text/decode.h"

namespace velmor {

FolderLocation FolderLocation::fromPath(std::string path) {
    if (path.empty() || path.front() != '/') {
        char buffer[PATH_MAX];
        std::string base = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
        if (path.empty()) {
            path = std::move(base);
        } else {
            if (base.back() != '/') base.push_back('/');
            path = base + path;
        }
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return FolderLocation(std::move(path));
}

std::string FolderLocation::path() const {
    return displayText(bytes_);
}

std::string FolderLocation::pathPrefix() const {
    std::string prefix = path();
    if (prefix != "/") prefix.push_back('/');
    return prefix;
}

}  // namespace velmor
