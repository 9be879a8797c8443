// File systems of their own for the change-notification suites: a tmpfs, or a small ext2 image
// with 128-byte inodes (times of whole seconds, no birth time) on a loop device. Mounting needs
// root: without it (or without the tools), Skipped() says why and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "ChangeNotifyFixture.h"

namespace cn {

enum class Fs { Tmpfs, Ext2 };

class Mounted {
 public:
  explicit Mounted(Fs fs) : at_(dir_ / "mnt") {
    if (::geteuid() != 0) {
      why_ = "mounting a file system needs root";
      return;
    }
    MakeDir(at_);
    if (fs == Fs::Tmpfs) {
      if (::mount("wendrel-test", at_.c_str(), "tmpfs", 0, "size=64m") != 0) {
        why_ = std::string("cannot mount a tmpfs: ") + std::system_category().message(errno);
        return;
      }
    } else {
      const std::string image = dir_ / "ext2.img";
      const std::string make = "truncate -s 32M '" + image + "' && mkfs.ext2 -q -F -I 128 '" +
                               image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" +
                               at_ + "'";
      if (std::system(make.c_str()) != 0) {
        why_ = "cannot make and loop-mount an ext2 image (mkfs.ext2 from e2fsprogs, a loop device)";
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
