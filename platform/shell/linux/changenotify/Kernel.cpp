// The real kernel: each call as the system makes it.
#include "Kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Folders.h"

namespace changenotify {

namespace {

class LinuxKernel final : public Kernel {
 public:
  int inotifyInit() override { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }
  int inotifyRenew(int ino) override {
    const int fresh = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fresh < 0) return -1;
    // The same number, so whoever polls it need not know.
    const int r = ::dup3(fresh, ino, O_CLOEXEC);
    const int saved = errno;
    ::close(fresh);
    errno = saved;
    return r < 0 ? -1 : 0;
  }
  // Through the descriptor, so the watch is on the very folder that was opened (no symbolic link
  // swapped in meanwhile) and paths of any length work. Naming it as /proc/self/fd/N costs a
  // lookup through /proc that outweighs the rest of a folder's set-up; a thread with a working
  // folder of its own moves there and names it ".". Moving needs search permission, which the
  // /proc name does not.
  int addWatch(int ino, int fd, std::uint32_t mask) override {
    if (tOwnFolder && ::fchdir(fd) == 0) {
      tFolderMoved = true;
      return ::inotify_add_watch(ino, ".", mask);
    }
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::inotify_add_watch(ino, proc, mask);
  }
  int rmWatch(int ino, int wd) override { return ::inotify_rm_watch(ino, wd); }
  ssize_t readEvents(int ino, void* buf, std::size_t size) override {
    return ::read(ino, buf, size);
  }

  int open(const char* path, int flags) override { return ::open(path, flags); }
  int openAt(int dirFd, const char* name, int flags) override {
    return ::openat(dirFd, name, flags);
  }
  int openBeneath(int dirFd, const char* rel, int flags) override {
    open_how how{};
    how.flags = static_cast<unsigned>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, rel, &how, sizeof how));
  }
  int dupFd(int fd) override { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
  int stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int fstatAt(int dirFd, const char* name, struct stat* st, int flags) override {
    return ::fstatat(dirFd, name, st, flags);
  }
  int statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* sx) override {
    return ::statx(dirFd, name, flags, mask, sx);
  }
  int fstatfs(int fd, struct statfs* fs) override { return ::fstatfs(fd, fs); }
  bool realPath(const char* path, std::string& out) override {
    char real[PATH_MAX];
    if (!::realpath(path, real)) return false;
    out = real;
    return true;
  }
  ssize_t getdents(int fd, void* buf, std::size_t size) override {
    return ::getdents64(fd, buf, size);
  }

  int rewindFolder(int fd) override { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1; }

  int openMountTable() override { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }
  ssize_t pread(int fd, void* buf, std::size_t size, off_t at) override {
    return ::pread(fd, buf, size, at);
  }

  std::int64_t coarseNow() override { return now(CLOCK_REALTIME_COARSE); }
  std::int64_t fineNow() override { return now(CLOCK_REALTIME); }
  std::int64_t coarseTick() override {
    static const std::int64_t tick = [] {
      timespec ts;
      return ::clock_getres(CLOCK_REALTIME_COARSE, &ts) == 0 ? ts.tv_sec * 1000000000LL + ts.tv_nsec
                                                             : 10000000LL;
    }();
    return tick;
  }
  Clock::time_point steadyNow() override { return Clock::now(); }

 private:
  static std::int64_t now(clockid_t clock) {
    timespec ts;
    ::clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
  }
};

}  // namespace

Kernel& linuxKernel() {
  static LinuxKernel k;
  return k;
}

}  // namespace changenotify
