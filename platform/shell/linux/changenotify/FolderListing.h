// Listing a folder, shared by the walks: the entries one getdents64 buffer at a time, and the
// shortcut that leaves out a folder whose link count says it has no subfolders.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "Kernel.h"
#include "Limits.h"

namespace changenotify {

constexpr std::size_t kDentsBuffer = std::size_t{32} * 1024;

// Calls `entry(de, name)` for each entry of the folder open as `fd` but "." and "..", reading
// through `dents` (kDentsBuffer bytes). Returns 0, or the resource that ran out.
// From the start, rewound first: some file systems (btrfs) list only what a folder held when it
// was opened, and a folder is opened before it is watched, so an entry made in between would be
// in neither the listing nor the queue.
template <class Entry>
int forEachEntry(Kernel& k, int fd, char* dents, Entry entry) {
  (void)k.rewindFolder(fd);  // a fresh descriptor is at the start anyway
  for (;;) {
    const ssize_t n = k.getdents(fd, dents, kDentsBuffer);
    if (n < 0 && outOfResources(errno)) return errno;
    if (n <= 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* de = reinterpret_cast<const dirent64*>(dents + at);
      at += de->d_reclen;
      const std::string_view name(de->d_name);
      if (name == "." || name == "..") continue;
      entry(de, name);
    }
  }
}

// Whether an entry is a folder, asking the entry itself where the file system's listing does not
// say.
inline bool isFolder(Kernel& k, int fd, const dirent64* de) {
  if (de->d_type != DT_UNKNOWN) return de->d_type == DT_DIR;
  struct stat st;
  return k.fstatAt(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether a folder's link count is two plus its subfolders, so two means it has none. Not so on
// every file system (btrfs says 1, some say 2 whatever they hold), so only on those known to; the
// answer for the file system last asked is kept.
class LinkCounts {
 public:
  // What is done about a folder on another file system than the last one asked about: that one is
  // asked about (Learn), or the folder is listed and nothing is written (Shared: threads may share
  // the answer).
  enum class Use { Learn, Shared };

  // Whether the folder open as `fd` has no subfolders.
  bool noSubfolders(Kernel& k, int fd, Use use) {
    struct stat st;
    if (k.fstat(fd, &st) != 0 || st.st_nlink != 2) return false;
    if (st.st_dev != dev_ || !dev_) {
      if (use == Use::Shared) return false;
      ask(k, fd, st.st_dev);
    }
    return tells_;
  }
  // Asks about the file system of the folder open as `fd`, unless it is the last one asked about.
  void learnAbout(Kernel& k, int fd) {
    struct stat st;
    if (k.fstat(fd, &st) != 0) {
      tells_ = false;  // nothing to go by: every folder is listed
      dev_ = 0;
    } else if (st.st_dev != dev_ || !dev_) {
      ask(k, fd, st.st_dev);
    }
  }

 private:
  void ask(Kernel& k, int fd, dev_t dev) {
    struct statfs fs;
    dev_ = dev;
    tells_ =
        k.fstatfs(fd, &fs) == 0 &&
        (fs.f_type == TMPFS_MAGIC || fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC);
  }

  dev_t dev_ = 0;  // the file system last asked about
  bool tells_ = false;
};

}  // namespace changenotify
