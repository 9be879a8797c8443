// Shared by the change-notification suites: their temporary folders, a window that records what it
// is told, a registration that ends itself, and a fence that proves every earlier change has
// arrived.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "Loop.h"
#include "TempFolder.h"
#include "shell/ShlObj.h"
#include "shell/linux/ChangeNotify.h"

namespace cn {

constexpr int kWaitMs = 30000;  // a noisy two-core machine under the sanitizers is slow

struct Note {
  LONG event;
  std::string item;
  std::string item2;  // the new name of a rename, else empty
  bool operator==(const Note&) const = default;
};

// A notification's kind without its SHCNE_ prefix, for listings and test names.
inline const char* EventName(LONG event) {
  switch (event) {
    case SHCNE_CREATE: return "CREATE";
    case SHCNE_DELETE: return "DELETE";
    case SHCNE_MKDIR: return "MKDIR";
    case SHCNE_RMDIR: return "RMDIR";
    case SHCNE_RENAMEITEM: return "RENAMEITEM";
    case SHCNE_RENAMEFOLDER: return "RENAMEFOLDER";
    case SHCNE_UPDATEITEM: return "UPDATEITEM";
    case SHCNE_UPDATEDIR: return "UPDATEDIR";
    case SHCNE_ATTRIBUTES: return "ATTRIBUTES";
    default: return "other";
  }
}

inline void PrintTo(const Note& n, std::ostream* os) {
  *os << "{0x" << std::hex << n.event << std::dec << ", \"" << n.item << "\"";
  if (!n.item2.empty()) *os << ", \"" << n.item2 << "\"";
  *os << "}";
}

using testsupport::Append;
using testsupport::RemoveTree;
using testsupport::Touch;

// The suites' folders, named after the service in the temporary folder.
class TempDir : public testsupport::TempFolder {
 public:
  TempDir() : TempFolder("wendrel-cn") {}
};

inline void MakeDir(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0)
      << path << ": " << std::system_category().message(errno);
}

inline void Rename(const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0)
      << from << " -> " << to << ": " << std::system_category().message(errno);
}

// How many kernel watches an inotify descriptor holds, as the kernel itself lists them.
inline int KernelWatchCount(int fd) {
  if (fd < 0) return 0;
  std::FILE* f = std::fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "re");
  if (!f) return -1;
  int n = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "inotify wd:", 11) == 0) ++n;
  std::fclose(f);
  return n;
}

// The latest status-change time in a tree, in nanoseconds.
inline long long LatestStatusTime(int parentFd, const char* name) {
  struct stat st;
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  long long latest = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  if (!S_ISDIR(st.st_mode)) return latest;
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return latest;
  if (DIR* d = ::fdopendir(fd)) {
    while (dirent* e = ::readdir(d))  // NOLINT(concurrency-mt-unsafe): one stream, one thread
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        latest = std::max(latest, LatestStatusTime(::dirfd(d), e->d_name));
    ::closedir(d);
  } else {
    ::close(fd);
  }
  return latest;
}

// Waits until the kernel's clock for file times has moved past every status change in a tree
// made beforehand, so that a service which tells "came along" from "made since" by those times
// can tell it here. Times of one clock tick are ambiguous to it, as they are to anybody, and a tree
// born within two ticks of a move counts as built for it; on a file system that keeps whole
// seconds (no fraction in any of the tree's times), the tick is a second.
inline void WaitPastStatusTimes(const std::string& tree) {
  const long long latest = LatestStatusTime(AT_FDCWD, tree.c_str());
  struct stat st {};
  ::stat(tree.c_str(), &st);
  const bool seconds = !st.st_ctim.tv_nsec && !st.st_mtim.tv_nsec && !st.st_atim.tv_nsec;
  timespec res{};
  ::clock_getres(CLOCK_REALTIME_COARSE, &res);
  const long long tick = seconds ? 1000000000LL : res.tv_sec * 1000000000LL + res.tv_nsec;
  for (int i = 0; i < kWaitMs; ++i) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const long long at = now.tv_sec * 1000000000LL + now.tv_nsec;
    if (seconds ? at / tick > latest / tick : at > latest + 2 * tick) return;
    ::usleep(1000);
  }
}

inline int OpenFdCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d))  // NOLINT(concurrency-mt-unsafe): one stream, one thread
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n - 1;  // the listing's own
}

class Recorder : public WindowProcedure {
 public:
  std::vector<Note> notes;
  UINT lastMsg = 0;
  LRESULT WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override {
    lastMsg = msg;
    const auto* pidls = reinterpret_cast<const PCIDLIST_ABSOLUTE*>(wParam);
    notes.push_back({static_cast<LONG>(lParam), ILPathOf(pidls[0]),
                     pidls[1] ? ILPathOf(pidls[1]) : std::string()});
    return 0;
  }
  bool Has(const Note& n) const {
    for (const Note& x : notes)
      if (x == n) return true;
    return false;
  }
  int Count(LONG event) const {
    int c = 0;
    for (const Note& x : notes) c += x.event == event;
    return c;
  }
};

// A window of its own, registered for one folder; ends both when it goes.
class Watcher {
 public:
  Watcher(const std::string& folder, bool recursive, LONG events = SHCNE_DISKEVENTS) {
    hwnd_ = CreateWindowHandle(&rec, nullptr);
    id_ = Register(hwnd_, folder, recursive, events);
  }
  ~Watcher() {
    Stop();
    DestroyWindow(hwnd_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The way the component calls it.
  static ULONG Register(HWND hwnd, const std::string& folder, bool recursive, LONG events) {
    SHChangeNotifyEntry entry{ILCreateFromPathA(folder.c_str()), recursive ? -1 : 0};
    const int sources =
        SHCNRF_InterruptLevel | SHCNRF_ShellLevel | (recursive ? SHCNRF_RecursiveInterrupt : 0);
    const ULONG id = SHChangeNotifyRegister(hwnd, sources, events, WM_USER, 1, &entry);
    ILFree(const_cast<PIDLIST_ABSOLUTE>(entry.pidl));
    return id;
  }
  void Stop() {
    if (id_) SHChangeNotifyDeregister(id_);
    id_ = 0;
  }
  ULONG id() const { return id_; }
  HWND hwnd() const { return hwnd_; }
  bool WaitFor(const Note& n, int ms = kWaitMs) {
    return RunLoopUntil([&] { return rec.Has(n); }, ms);
  }

  Recorder rec;

 private:
  HWND hwnd_ = nullptr;
  ULONG id_ = 0;
};

// Messages reach the window in the order the kernel queued the changes, through one queue. So once
// a file made after some changes has been reported, everything those changes caused has arrived.
class Fence {
 public:
  Fence() : watcher_(dir_.Path(), false, SHCNE_CREATE) {}
  void Pass() {
    const std::string name = dir_ / ("fence-" + std::to_string(++n_));
    Touch(name);
    ASSERT_TRUE(watcher_.WaitFor({SHCNE_CREATE, name, ""})) << "the fence never came through";
  }

 private:
  TempDir dir_;
  Watcher watcher_;
  int n_ = 0;
};

}  // namespace cn
