// SPDX-License-Identifier: MIT
// A filesystem mounted in a temporary directory for the tests that scan in
// place, where the page cache's folios differ by filesystem: tmpfs with
// huge pages, and XFS (large folios on every write and read) on a small
// loop image. Mounting needs root, a kernel that lets this machine mount,
// and mkfs.xfs (xfsprogs); where one lacks, `reason` says which and the
// test skips.
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "test_io.h"

namespace gffgene::testing {

enum class ScratchKind { tmpfs_huge, xfs };

class ScratchMount {
 public:
  explicit ScratchMount(ScratchKind kind) : kind_(kind) {
    std::error_code ignored;
    std::filesystem::create_directory(directory_, ignored);
    std::filesystem::create_directory(mountpoint(), ignored);
    if (geteuid() != 0) {
      reason_ = "mounting needs root";
      return;
    }
    if (kind == ScratchKind::tmpfs_huge) {
      if (mount("tmpfs", mountpoint().c_str(), "tmpfs", 0, "huge=always,size=96m") != 0) {
        reason_ = "this machine does not let tmpfs be mounted";
        return;
      }
    } else {
      // 300 MiB, sparse: the least mkfs.xfs accepts.
      const std::string image = directory_ + "/xfs.img";
      if (!succeeds("command -v mkfs.xfs")) {
        reason_ = "no mkfs.xfs (xfsprogs)";
        return;
      }
      if (!succeeds("truncate -s 300M '" + image + "' && mkfs.xfs -q -f '" + image + "'") ||
          !succeeds("mount -o loop '" + image + "' '" + mountpoint() + "'")) {
        reason_ = "no loop device or XFS mount on this machine";
        return;
      }
    }
    mounted_ = true;
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  ~ScratchMount() {
    if (mounted_) umount2(mountpoint().c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  std::string mountpoint() const { return directory_ + "/mnt"; }
  const char* name() const { return kind_ == ScratchKind::xfs ? "xfs" : "tmpfs-huge"; }

 private:
  static bool succeeds(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  ScratchKind kind_;
  std::string directory_ = unique_temp_path("scratch");
  bool mounted_ = false;
  std::string reason_;
};

// One mount of each kind for the whole test program, made when a test
// first asks, unmounted at exit.
inline const ScratchMount& scratch_mount(ScratchKind kind) {
  if (kind == ScratchKind::xfs) {
    static const ScratchMount xfs(ScratchKind::xfs);
    return xfs;
  }
  static const ScratchMount tmpfs_huge(ScratchKind::tmpfs_huge);
  return tmpfs_huge;
}

}  // namespace gffgene::testing
