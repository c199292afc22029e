// FolderLocation: an absolute folder path, as raw bytes, with no trailing separator ("/" for the
// root). `path()` is its display text (UTF-8, ill-formed bytes shown as U+FFFD). A relative path
// given to `fromPath` is taken against the current working folder. Nothing is resolved or
// checked: the folder need not exist.
#pragma once

#include <string>

namespace velmor {

class FolderLocation {
  public:
    static FolderLocation fromPath(std::string path);

    const std::string& bytes() const { return bytes_; }
    std::string path() const;
    // path() ending in one separator, for joining the paths of entries below the folder.
    std::string pathPrefix() const;

    friend bool operator==(const FolderLocation&, const FolderLocation&) = default;

  private:
    explicit FolderLocation(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

}  // namespace velmor
