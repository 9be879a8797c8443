// File systems of their own for the change-notification suites: a tmpfs, or an image on a loop
// device: ext2 with 128-byte inodes (times of whole seconds, no birth time), ext4, xfs or btrfs.
// Mounting needs root: without it (or without the tools), Skipped() says why and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "ChangeNotifyFixture.h"

namespace cn {

enum class Fs { Tmpfs, Ext2, Ext4, Xfs, Btrfs };

inline const char* FsName(Fs fs) {
  switch (fs) {
    case Fs::Tmpfs: return "tmpfs";
    case Fs::Ext2: return "ext2";
    case Fs::Ext4: return "ext4";
    case Fs::Xfs: return "xfs";
    case Fs::Btrfs: return "btrfs";
  }
  return "?";
}

class Mounted {
 public:
  // `megabytes` sizes the image (or the tmpfs); 0 takes the smallest each kind is happy with. The
  // image is sparse, so a large one costs only what is written to it.
  explicit Mounted(Fs fs, int megabytes = 0) : at_(dir_ / "mnt") {
    if (::geteuid() != 0) {
      why_ = "mounting a file system needs root";
      return;
    }
    MakeDir(at_);
    if (fs == Fs::Tmpfs) {
      const std::string size = "size=" + std::to_string(megabytes ? megabytes : 64) + "m";
      if (::mount("wendrel-test", at_.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        why_ = std::string("cannot mount a tmpfs: ") + std::system_category().message(errno);
        return;
      }
    } else {
      // xfs refuses images below 300 MB, btrfs below 114 MB.
      struct Kind {
        const char* make;
        int minimum;
        const char* tools;
      };
      // ext4 with inodes enough for a long run of many small folders and files.
      const Kind kind = fs == Fs::Ext2   ? Kind{"mkfs.ext2 -q -F -I 128", 32, "e2fsprogs"}
                        : fs == Fs::Ext4 ? Kind{"mkfs.ext4 -q -F -N 65536", 64, "e2fsprogs"}
                        : fs == Fs::Xfs  ? Kind{"mkfs.xfs -q -f", 300, "xfsprogs"}
                                         : Kind{"mkfs.btrfs -q -f", 128, "btrfs-progs"};
      const std::string image = dir_ / (std::string(FsName(fs)) + ".img");
      const std::string make = "truncate -s " + std::to_string(std::max(megabytes, kind.minimum)) +
                               "M '" + image + "' && " + kind.make + " '" + image +
                               "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + at_ + "'";
      if (std::system(make.c_str()) != 0) {
        why_ = std::string("cannot make and loop-mount the ") + FsName(fs) + " image (" +
               kind.make + " from " + kind.tools + ", a loop device)";
        return;
      }
    }
    mounted_ = true;
  }
  ~Mounted() {
    if (mounted_) {
      testsupport::RemoveTree(AT_FDCWD, (at_ + "/lost+found").c_str());
      ::umount2(at_.c_str(), MNT_DETACH);
    }
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  const std::string& Skipped() const { return why_; }
  const std::string& Path() const { return at_; }

 private:
  TempDir dir_;
  std::string at_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace cn
