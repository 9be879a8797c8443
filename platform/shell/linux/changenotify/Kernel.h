// The kernel as the service sees it: every system call it makes about inotify, folders, the mount
// table and the clocks goes through one Kernel, so the service can run on the real kernel
// (linuxKernel) or on a simulated one that a test steps through exactly. Errors come back as the
// system calls give them: -1 with errno set. Descriptors are the process's own numbers either way,
// so closing one (UniqueFd) needs no Kernel.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace changenotify {

using Clock = std::chrono::steady_clock;

class Kernel {
 public:
  virtual ~Kernel() = default;

  // The inotify instance: a new one (non-blocking, closed on exec), or a new one behind the number
  // `ino` already is, everything queued and watched on the old one gone.
  virtual int inotifyInit() = 0;
  virtual int inotifyRenew(int ino) = 0;
  // A watch on the folder open as `fd`: its descriptor, the same one for an inode watched already.
  virtual int addWatch(int ino, int fd, std::uint32_t mask) = 0;
  virtual int rmWatch(int ino, int wd) = 0;
  // Whole events, as many as fit; -1 with EAGAIN when none is queued.
  virtual ssize_t readEvents(int ino, void* buf, std::size_t size) = 0;

  // Folders and their entries.
  virtual int open(const char* path, int flags) = 0;
  virtual int openAt(int dirFd, const char* name, int flags) = 0;
  // `rel` beneath the folder open as `dirFd`, through no symbolic link; -1 with ENOSYS where the
  // kernel cannot confine a lookup so.
  virtual int openBeneath(int dirFd, const char* rel, int flags) = 0;
  virtual int dupFd(int fd) = 0;
  virtual int stat(const char* path, struct stat* st) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int fstatAt(int dirFd, const char* name, struct stat* st, int flags) = 0;
  virtual int statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* sx) = 0;
  virtual int fstatfs(int fd, struct statfs* fs) = 0;
  // Where a path leads, every link followed; false if nowhere.
  virtual bool realPath(const char* path, std::string& out) = 0;
  virtual ssize_t getdents(int fd, void* buf, std::size_t size) = 0;
  // Lists the folder open as `fd` from its start again: 0, or -1.
  virtual int rewindFolder(int fd) = 0;

  // The mount table: a descriptor that polls readable with priority when it changes, and its text.
  virtual int openMountTable() = 0;
  virtual ssize_t pread(int fd, void* buf, std::size_t size, off_t at) = 0;

  // The clock file times are stamped from (coarse), and its step; the fine one some file times
  // may be stamped from (see fineNow in Judge.h); the one deadlines are kept by.
  virtual std::int64_t coarseNow() = 0;
  virtual std::int64_t fineNow() = 0;
  virtual std::int64_t coarseTick() = 0;
  virtual Clock::time_point steadyNow() = 0;
};

// The real one.
Kernel& linuxKernel();

}  // namespace changenotify
