/*
 * Tells remote file systems from local ones by device number. A device already in the map is
 * answered from there; for a new one the whole mount table is read and each line that parses is
 * recorded, its type judged by name, before the answer is looked up again. One mutex is held
 * throughout, so threads asking about the same new device cause a single reading.
 */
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

// The dot in the prefix matters: "fuse.sshfs" matches, while "fusectl", a local control file
// system, does not.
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

bool RemoteFileSystems::isRemote(dev_t device) {
    const std::lock_guard lock(mutex_);
    if (const auto known = known_.find(device); known != known_.end()) return known->second;
    // A line: "36 35 98:0 /root /mount options [optional fields] - type source options". Read
    // whole before the map grows, which may throw (memory ran out) with nothing left open.
    std::string mounts;
    if (const Descriptor file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)); file.valid()) {
        char buffer[16384];
        for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
            mounts.append(buffer, static_cast<std::size_t>(got));
        }
    }
    for (std::size_t at = 0; at < mounts.size();) {
        // A last line without a newline ends at the size of the text, and `at` then passes it,
        // ending the loop.
        const std::size_t end = std::min(mounts.find('\n', at), mounts.size());
        const std::string_view line(mounts.data() + at, end - at);
        at = end + 1;
        // The third field, major:minor.
        std::size_t field = line.find(' ');
        if (field != std::string_view::npos) field = line.find(' ', field + 1);
        if (field == std::string_view::npos) continue;
        const char* number = line.data() + field + 1;
        const char* lineEnd = line.data() + line.size();
        unsigned major = 0, minor = 0;
        const auto [colon, majorError] = std::from_chars(number, lineEnd, major);
        // For "98:0 /root", major is 98, `colon` points at the ':' and minor stops at the space
        // with 0.
        if (majorError != std::errc() || colon == lineEnd || *colon != ':' ||
            std::from_chars(colon + 1, lineEnd, minor).ec != std::errc()) {
            continue;
        }
        // The optional fields vary in number, so the type is found by the separator, not by
        // counting.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        std::string_view type = line.substr(dash + 3);
        type = type.substr(0, type.find(' '));
        // Overwrites earlier verdicts too, since a device number may have been reused by another
        // mount.
        known_[makedev(major, minor)] = isRemoteType(type);
    }
    // Listed nowhere (a subvolume, an overlay's layer): local.
    return known_.try_emplace(device, false).first->second;
}

}  // namespace velmor
