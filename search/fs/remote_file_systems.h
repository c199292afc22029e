// Which file systems may make a search wait for a server: a network share (NFS, SMB, 9P, Ceph and
// the like) or a file system served by a program (FUSE), whose calls take a round trip each and
// may never be answered. A search makes the calls into such a file system through a CallPool,
// with a bound (call_pool.h), and keeps many of them in flight; calls into the others it makes
// where it is.
//
// Told by the file system's type, as /proc/self/mountinfo names the mount of a device number:
// read again for each device not asked about before (a search meets few), so a mount made since
// is seen. A device that is listed nowhere is taken for a local one. Safe to ask from several
// threads at once.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string_view>
#include <unordered_map>

namespace velmor {

// Whether a file system of the type that mountinfo names `type` may wait for a server.
bool isRemoteType(std::string_view type);

class RemoteFileSystems {
  public:
    bool isRemote(dev_t device);

  private:
    std::mutex mutex_;
    std::unordered_map<dev_t, bool> known_;
};

}  // namespace velmor
