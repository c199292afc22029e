#include "search/fs/remote_file_systems.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "search/fs/descriptor.h"

namespace velmor {

bool isRemoteType(std::string_view type) {
    // fuse, fuseblk, and fuse.<program> (sshfs, rclone, gvfsd-fuse...).
    if (type == "fuse" || type == "fuseblk" || type.starts_with("fuse.")) return true;
    static constexpr std::array<std::string_view, 12> kRemote = {
        "nfs",  "nfs4", "cifs",      "smb3",   "smbfs",    "9p",
        "ceph", "afs",  "glusterfs", "lustre", "virtiofs", "davfs"};
    for (const std::string_view remote : kRemote) {
        if (type == remote) return true;
    }
    return false;
}

namespace {

// Each mount of /proc/self/mountinfo, as `visit(device, mount point, type)`, the mount point's
// octal escapes (\040 for a space...) undone. A line: "36 35 98:0 /root /mount options [optional
// fields] - type source options". Read whole first, with nothing left open should memory run out
// while `visit` keeps what it is told.
template <typename Visit>
void forEachMount(Visit visit) {
    std::string mounts;
    if (const Descriptor file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)); file.valid()) {
        char buffer[16384];
        for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
            mounts.append(buffer, static_cast<std::size_t>(got));
        }
    }
    std::string mountPoint;
    for (std::size_t at = 0; at < mounts.size();) {
        const std::size_t end = std::min(mounts.find('\n', at), mounts.size());
        const std::string_view line(mounts.data() + at, end - at);
        at = end + 1;
        // The third field, major:minor, and the fifth, the mount point.
        std::size_t field = line.find(' ');
        if (field != std::string_view::npos) field = line.find(' ', field + 1);
        if (field == std::string_view::npos) continue;
        const char* number = line.data() + field + 1;
        const char* lineEnd = line.data() + line.size();
        unsigned major = 0, minor = 0;
        const auto [colon, majorError] = std::from_chars(number, lineEnd, major);
        if (majorError != std::errc() || colon == lineEnd || *colon != ':' ||
            std::from_chars(colon + 1, lineEnd, minor).ec != std::errc()) {
            continue;
        }
        std::size_t point = line.find(' ', field + 1);
        if (point != std::string_view::npos) point = line.find(' ', point + 1);
        const std::size_t dash = line.find(" - ");
        if (point == std::string_view::npos || dash == std::string_view::npos) continue;
        const std::string_view escaped =
            line.substr(point + 1, line.find(' ', point + 1) - point - 1);
        mountPoint.clear();
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size()) {
                unsigned code = 0;
                const auto digits =
                    std::from_chars(escaped.data() + i + 1, escaped.data() + i + 4, code, 8);
                if (digits.ec == std::errc() && digits.ptr == escaped.data() + i + 4) {
                    mountPoint.push_back(static_cast<char>(code));
                    i += 3;
                    continue;
                }
            }
            mountPoint.push_back(escaped[i]);
        }
        std::string_view type = line.substr(dash + 3);
        type = type.substr(0, type.find(' '));
        visit(makedev(major, minor), std::string_view(mountPoint), type);
    }
}

}  // namespace

bool RemoteFileSystems::isRemote(dev_t device) {
    const std::lock_guard lock(mutex_);
    if (const auto known = known_.find(device); known != known_.end()) return known->second;
    forEachMount([&](dev_t mounted, std::string_view, std::string_view type) {
        known_[mounted] = isRemoteType(type);
    });
    // Listed nowhere (a subvolume, an overlay's layer): local.
    return known_.try_emplace(device, false).first->second;
}

bool isOnRemoteMount(std::string_view path) {
    if (!path.starts_with('/')) return false;
    std::size_t longest = 0;
    bool remote = false;
    forEachMount([&](dev_t, std::string_view mountPoint, std::string_view type) {
        // A mount point that is the path or one of the folders above it; the last listed of the
        // longest is the one on top.
        const bool above = mountPoint == "/" ||
                           (path.starts_with(mountPoint) &&
                            (path.size() == mountPoint.size() || path[mountPoint.size()] == '/'));
        if (above && mountPoint.size() >= longest) {
            longest = mountPoint.size();
            remote = isRemoteType(type);
        }
    });
    return remote;
}

}  // namespace velmor
