// The change-notification service on inotify: one instance for the process, one thread that drains
// the kernel's queue and turns what it reads into posted messages.
//
// The shape of what is watched: each registration owns a tree of Dir nodes, its root and (when
// recursive) every subfolder, with the paths as that registration named them. Kernel watches are
// shared: the kernel hands out one descriptor per directory, so a Watch lists every Dir that uses it,
// and goes when the last one does. While a registration's folder is missing, a sentinel Dir watches
// the nearest ancestor that exists, waiting for the next component of the path to appear.
#include "shell/ChangeNotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/ShlObj.h"

namespace {

using Clock = std::chrono::steady_clock;

// What every watch asks of the kernel, whatever the registration's events: enough to follow the
// tree's shape and the folder itself. IN_MODIFY and IN_ATTRIB only where someone wants them, as
// they are by far the most frequent.
constexpr std::uint32_t kShapeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Tens of kilobytes: a burst is drained in few reads without holding much memory.
constexpr std::size_t kReadBuffer = 64 * 1024;
// The two halves of a rename are queued within one system call; if the second is not there yet,
// it is not worth waiting long for: a file moved out of the tree never gets one.
constexpr auto kPairDeadline = std::chrono::milliseconds(8);
constexpr std::size_t kPairLookahead = 64;  // events searched for the second half
// A walk keeps the descriptors of this many enclosing folders open; deeper ones are found again
// through "..", so trees of any depth cost a bounded number of descriptors.
constexpr std::size_t kKeptFolders = 32;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

long readLimit(const char* path) {
  long value = -1;
  if (std::FILE* f = std::fopen(path, "re")) {
    if (std::fscanf(f, "%ld", &value) != 1) value = -1;
    std::fclose(f);
  }
  return value;
}

// Which limit was met and how to raise it. A user namespace may set a lower limit of its own,
// which then is the one that counts.
std::string limitText(const char* what, const char* sysName, const char* sysPath,
                      const char* nsName, const char* nsPath) {
  const long sys = readLimit(sysPath);
  const long ns = readLimit(nsPath);
  char text[512];
  if (ns >= 0 && (sys < 0 || ns < sys)) {
    std::snprintf(text, sizeof text,
                  "This user namespace's limit of %ld %s (%s) has been reached; raise it with "
                  "sysctl %s=%ld in that namespace (the system's own limit, %s, is %ld).",
                  ns, what, nsName, nsName, std::max(ns * 2, 128L), sysName, sys);
  } else if (sys >= 0) {
    std::snprintf(text, sizeof text,
                  "The system's limit of %ld %s (%s) has been reached; raise it with sysctl %s=%ld.",
                  sys, what, sysName, sysName, std::max(sys * 2, 128L));
  } else {
    std::snprintf(text, sizeof text,
                  "The system's limit on %s (%s) has been reached; raise it with sysctl %s=N.", what,
                  sysName, sysName);
  }
  return text;
}

std::string watchLimitText() {
  return limitText("watched folders", "fs.inotify.max_user_watches",
                   "/proc/sys/fs/inotify/max_user_watches", "user.max_inotify_watches",
                   "/proc/sys/user/max_inotify_watches");
}

std::string instanceLimitText() {
  return limitText("change-notification instances", "fs.inotify.max_user_instances",
                   "/proc/sys/fs/inotify/max_user_instances", "user.max_inotify_instances",
                   "/proc/sys/user/max_inotify_instances");
}

// Opens the registration's own folder, following symbolic links as the name given does; paths
// longer than the kernel takes at once are walked a component at a time.
int openFolder(const std::string& path) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), kDirFlags);
  int fd = ::open("/", kDirFlags);
  std::size_t at = 0;
  while (fd >= 0 && at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) {
      const std::string part = path.substr(at, end - at);
      const int next = ::openat(fd, part.c_str(), kDirFlags);
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fd = next;
    }
    at = end + 1;
  }
  return fd;
}

DWORD errorForOpen(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: {
      struct stat st;
      return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? ERROR_DIRECTORY
                                                                     : ERROR_PATH_NOT_FOUND;
    }
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_WATCH_LIMIT;
    default: return ERROR_ACCESS_DENIED;
  }
}

void freeBlock(WPARAM wParam, LPARAM) { std::free(reinterpret_cast<void*>(wParam)); }

struct Registration;

struct Dir {
  Registration* reg = nullptr;
  Dir* parent = nullptr;  // nullptr for the root and for a sentinel
  std::string name;       // raw bytes; a sentinel's is the component it waits for
  int wd = -1;
  bool sentinel = false;
  std::unordered_map<std::string, std::unique_ptr<Dir>> children;  // watched subfolders
};

struct Registration {
  ULONG id = 0;
  HWND hwnd = nullptr;
  UINT msg = 0;
  LONG events = 0;
  bool recursive = false;
  std::uint32_t mask = kShapeMask;
  std::string path;     // without a trailing slash: "" for the file system's root
  std::string records;  // the root's identifier list without its ending record
  std::unique_ptr<Dir> root;
  std::unique_ptr<Dir> sentinel;
};

struct Watch {
  std::vector<Dir*> dirs;
};

// A place in a registration's tree: the entry `name` of folder `dir`, the folder itself when the
// name is empty, or the registration's own folder when there is no Dir (it may be gone).
struct Item {
  const Dir* dir = nullptr;
  std::string_view name;
};

enum class Walk {
  Setup,   // registering: the watch limit refuses the registration, nothing is reported
  Rescan,  // after an overflow: nothing is reported
  Grow,    // a folder appeared: everything in it is reported as created
};

class Service {
 public:
  ~Service() { stop(); }

  ULONG Register(HWND hwnd, LONG events, UINT msg, bool recursive, PCIDLIST_ABSOLUTE pidl);
  BOOL Deregister(ULONG id);
  void Hold(bool hold);

  std::size_t WatchCount() {
    std::lock_guard lock(mutex_);
    return watches_.size();
  }
  std::uint64_t Overflows() const { return overflows_.load(); }
  int Fd() {
    std::lock_guard lock(mutex_);
    return ino_;
  }

 private:
  DWORD start();
  void stop();
  void run();
  void parkIfHeld();
  std::size_t process(char* base, std::size_t have, bool forceFirst);
  void handle(const inotify_event* ev);
  void handleMove(const inotify_event* from, const inotify_event* to);
  void overflow();

  int attach(Dir* d, int fd);
  void release(Dir* d);
  void detachTree(Dir* d);
  void dropChild(Dir* parent, std::string_view name);
  void moveChild(Dir* from, std::string_view fromName, Dir* to, std::string_view toName);
  void watchEnded(int wd);
  int walkInto(Dir* top, int fd, Walk mode);
  void list(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs);
  void grow(Dir* parent, std::string_view name);
  void limitReached(Registration* r, const Dir* parent, std::string_view name);
  void rootGone(Registration* r);
  void follow(Registration* r);
  void rescan(Registration* r);
  std::string pathOf(const Dir* d, std::string_view name) const;
  int openBelow(const Dir* parent, std::string_view name) const;
  bool attachedTo(int wd, const Dir* d) const;

  void emit(Registration* r, LONG event, Item a, const Item* b = nullptr);
  static std::size_t itemSize(const Registration* r, Item item);
  static void writeItem(const Registration* r, Item item, char* at, std::size_t size);

  std::mutex mutex_;  // everything below, between the GUI thread and the reader
  int ino_ = -1;
  int wake_ = -1;
  std::thread reader_;
  std::unordered_map<ULONG, std::unique_ptr<Registration>> regs_;
  std::unordered_map<int, Watch> watches_;
  ULONG lastId_ = 0;
  std::vector<std::uint32_t> pairedCookies_;  // renames whose second half is still ahead
  std::vector<Dir*> dirsA_, dirsB_;           // scratch, so an event costs no allocation
  std::vector<char> dents_ = std::vector<char>(32 * 1024);

  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdWanted_{false};
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  bool parked_ = false;

  std::atomic<std::uint64_t> overflows_{0};
  std::atomic<bool> warnedLimit_{false};
};

Service& service() {
  static Service s;
  return s;
}

void registerTexts() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterErrorText(ERROR_WATCH_LIMIT, watchLimitText);
    RegisterErrorText(ERROR_INSTANCE_LIMIT, instanceLimitText);
  });
}

// ----------------------------------------------------------------------------------------------
// Starting and stopping

DWORD Service::start() {
  ino_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ino_ < 0) {
    const int err = errno;
    if (err == EMFILE) {
      // The same errno means the process is out of descriptors: tell the two apart.
      const int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
      if (probe < 0 && errno == EMFILE) return ERROR_TOO_MANY_OPEN_FILES;
      if (probe >= 0) ::close(probe);
      return ERROR_INSTANCE_LIMIT;
    }
    return err == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY;
  }
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    const int err = errno;
    ::close(ino_);
    ino_ = -1;
    return errorForOpen(err, {});
  }
  stopping_ = false;
  reader_ = std::thread(&Service::run, this);
  return ERROR_SUCCESS;
}

void Service::stop() {
  if (reader_.joinable()) {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    {
      std::lock_guard lock(holdMutex_);
      holdCv_.notify_all();
    }
    reader_.join();
    stopping_ = false;
  }
  std::lock_guard lock(mutex_);
  if (ino_ >= 0) ::close(ino_);
  if (wake_ >= 0) ::close(wake_);
  ino_ = wake_ = -1;
  watches_.clear();
  pairedCookies_.clear();
}

void Service::Hold(bool hold) {
  std::unique_lock lock(holdMutex_);
  holdWanted_ = hold;
  if (!hold) {
    holdCv_.notify_all();
    return;
  }
  if (!reader_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  holdCv_.wait(lock, [&] { return parked_; });
}

void Service::parkIfHeld() {
  if (!holdWanted_) return;
  std::unique_lock lock(holdMutex_);
  parked_ = true;
  holdCv_.notify_all();
  holdCv_.wait(lock, [&] { return !holdWanted_ || stopping_; });
  parked_ = false;
}

// ----------------------------------------------------------------------------------------------
// The reader: woken only by the kernel's descriptor or by a stop, except for the few milliseconds
// it gives the second half of a rename.

void Service::run() {
  std::vector<std::uint64_t> storage(kReadBuffer / sizeof(std::uint64_t));  // aligned for events
  char* const base = reinterpret_cast<char*>(storage.data());
  std::size_t have = 0;  // bytes kept from the last read: a rename half waiting for its pair
  std::uint32_t heldCookie = 0;
  Clock::time_point deadline{};

  for (;;) {
    int timeout = -1;
    if (have) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd fds[2] = {{ino_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      std::fprintf(stderr, "Change notifications stopped: poll failed: %s\n", std::strerror(errno));
      return;
    }
    if (stopping_) return;
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
    }
    parkIfHeld();
    if (stopping_) return;

    for (;;) {
      const ssize_t n = ::read(ino_, base + have, kReadBuffer - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        std::fprintf(stderr, "Change notifications stopped: read failed: %s\n", std::strerror(errno));
        return;
      }
      const bool got = n > 0;
      if (got) have += static_cast<std::size_t>(n);
      if (!got && !have) break;
      const bool expired = have && heldCookie && Clock::now() >= deadline;
      const std::size_t used = process(base, have, expired);
      std::memmove(base, base + used, have - used);
      have -= used;
      if (have) {
        const auto* first = reinterpret_cast<const inotify_event*>(base);
        if (first->cookie != heldCookie) {
          heldCookie = first->cookie;
          deadline = Clock::now() + kPairDeadline;
        }
      } else {
        heldCookie = 0;
      }
      if (!got || holdWanted_ || stopping_) break;
    }
  }
}

// Handles the events in base[0, have) in order under one lock, posting as it goes; returns the bytes
// used. Stops early at a rename's first half whose second half may still be on its way, so nothing
// after it overtakes it, unless `forceFirst` says its time is up.
std::size_t Service::process(char* base, std::size_t have, bool forceFirst) {
  std::lock_guard lock(mutex_);
  std::size_t off = 0;
  while (off + sizeof(inotify_event) <= have) {
    const auto* ev = reinterpret_cast<const inotify_event*>(base + off);
    const std::size_t len = sizeof(inotify_event) + ev->len;
    if (off + len > have) break;
    if ((ev->mask & IN_MOVED_FROM) && ev->wd >= 0) {
      const inotify_event* to = nullptr;
      std::size_t scan = off + len, seen = 0;
      while (seen < kPairLookahead && scan + sizeof(inotify_event) <= have) {
        const auto* e = reinterpret_cast<const inotify_event*>(base + scan);
        if ((e->mask & IN_MOVED_TO) && e->cookie == ev->cookie) {
          to = e;
          break;
        }
        scan += sizeof(inotify_event) + e->len;
        ++seen;
      }
      if (!to && seen < kPairLookahead && !(forceFirst && off == 0)) return off;
      if (to) pairedCookies_.push_back(ev->cookie);
      handleMove(ev, to);
    } else if (ev->mask & IN_MOVED_TO) {
      bool paired = false;
      for (std::size_t i = 0; i < pairedCookies_.size(); ++i) {
        if (pairedCookies_[i] == ev->cookie) {
          pairedCookies_[i] = pairedCookies_.back();
          pairedCookies_.pop_back();
          paired = true;
          break;
        }
      }
      if (!paired) handle(ev);  // moved in from outside everything watched
    } else {
      handle(ev);
    }
    off += len;
  }
  return off;
}

bool Service::attachedTo(int wd, const Dir* d) const {
  auto it = watches_.find(wd);
  if (it == watches_.end()) return false;
  for (const Dir* x : it->second.dirs)
    if (x == d) return true;
  return false;
}

void Service::handle(const inotify_event* ev) {
  // The overflow record names no watch (wd -1): it concerns everybody.
  if (ev->mask & IN_Q_OVERFLOW) {
    overflow();
    return;
  }
  auto it = watches_.find(ev->wd);
  if (it == watches_.end()) return;  // a watch given up already; its last events still come
  if (ev->mask & IN_IGNORED) {
    watchEnded(ev->wd);
    return;
  }
  dirsA_.assign(it->second.dirs.begin(), it->second.dirs.end());
  const std::uint32_t mask = ev->mask;
  const bool isDir = mask & IN_ISDIR;
  const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();

  for (std::size_t i = 0; i < dirsA_.size(); ++i) {
    Dir* d = dirsA_[i];
    if (i > 0 && !attachedTo(ev->wd, d)) continue;  // ended by what an earlier one did
    Registration* r = d->reg;
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // A subfolder's own end is told by its parent's entry; only the top matters here.
      if (d->sentinel) {
        follow(r);
      } else if (d == r->root.get()) {
        rootGone(r);
      }
      continue;
    }
    if (d->sentinel) {
      if (isDir && (mask & (IN_CREATE | IN_MOVED_TO)) && name == d->name) follow(r);
      continue;
    }
    if (name.empty()) {
      // The folder itself: for a subfolder its parent's watch reports the same change.
      if (d == r->root.get() && (mask & IN_ATTRIB)) emit(r, SHCNE_ATTRIBUTES, {});
      continue;
    }
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      emit(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, name});
      if (isDir && r->recursive) grow(d, name);
    } else if (mask & IN_DELETE) {
      emit(r, isDir ? SHCNE_RMDIR : SHCNE_DELETE, {d, name});
      if (isDir) dropChild(d, name);
    } else if (mask & IN_MODIFY) {
      emit(r, SHCNE_UPDATEITEM, {d, name});
    } else if (mask & IN_ATTRIB) {
      emit(r, SHCNE_ATTRIBUTES, {d, name});
    }
  }
}

// A rename seen from every registration: inside its scope at both ends it is one rename; with only
// the old name inside, it left; with only the new name inside, it arrived.
void Service::handleMove(const inotify_event* from, const inotify_event* to) {
  dirsA_.clear();
  dirsB_.clear();
  if (auto it = watches_.find(from->wd); it != watches_.end())
    dirsA_.assign(it->second.dirs.begin(), it->second.dirs.end());
  if (to) {
    if (auto it = watches_.find(to->wd); it != watches_.end())
      dirsB_.assign(it->second.dirs.begin(), it->second.dirs.end());
  }
  const bool isDir = from->mask & IN_ISDIR;
  const std::string_view oldName(from->name);
  const std::string_view newName = to ? std::string_view(to->name) : std::string_view();
  auto partner = [&](const Registration* r) -> Dir* {
    for (Dir* d : dirsB_)
      if (d->reg == r && !d->sentinel && attachedTo(to->wd, d)) return d;
    return nullptr;
  };

  for (Dir* d : dirsA_) {
    if (d->sentinel || !attachedTo(from->wd, d)) continue;
    Registration* r = d->reg;
    if (Dir* d2 = partner(r)) {
      const Item newItem{d2, newName};
      emit(r, isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, {d, oldName}, &newItem);
      if (isDir) moveChild(d, oldName, d2, newName);
    } else {
      emit(r, isDir ? SHCNE_RMDIR : SHCNE_DELETE, {d, oldName});
      if (isDir) dropChild(d, oldName);
    }
  }
  for (Dir* d : dirsB_) {
    if (!attachedTo(to->wd, d)) continue;
    Registration* r = d->reg;
    if (d->sentinel) {
      if (isDir && newName == d->name) follow(r);
      continue;
    }
    bool renamed = false;
    for (Dir* a : dirsA_)
      if (a->reg == r && !a->sentinel) renamed = true;
    if (renamed) continue;
    emit(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, newName});
    if (isDir && r->recursive) grow(d, newName);
  }
}

// Whatever the kernel could not queue is lost: every registration is told to look again, and the
// trees are walked again so subfolders made meanwhile are watched from now on.
void Service::overflow() {
  overflows_.fetch_add(1);
  pairedCookies_.clear();
  for (auto& [id, r] : regs_) {
    emit(r.get(), SHCNE_UPDATEDIR, {});
    rescan(r.get());
  }
}

// ----------------------------------------------------------------------------------------------
// Watches and the tree

int Service::attach(Dir* d, int fd) {
  // Through the descriptor, so the watch is on the very folder that was opened (no symbolic link
  // swapped in meanwhile) and paths of any length work.
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  // A sentinel waits on an ancestor that may be busy: it asks for no more than the tree's shape.
  const std::uint32_t mask = d->sentinel ? kShapeMask : d->reg->mask;
  const int wd = ::inotify_add_watch(ino_, proc, mask | IN_MASK_ADD);
  if (wd < 0) return errno;
  watches_[wd].dirs.push_back(d);
  d->wd = wd;
  return 0;
}

void Service::release(Dir* d) {
  if (d->wd < 0) return;
  auto it = watches_.find(d->wd);
  if (it != watches_.end()) {
    auto& dirs = it->second.dirs;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      if (dirs[i] == d) {
        dirs[i] = dirs.back();
        dirs.pop_back();
        break;
      }
    }
    if (dirs.empty()) {
      // Fails harmlessly when the kernel has ended the watch itself (its folder went).
      ::inotify_rm_watch(ino_, d->wd);
      watches_.erase(it);
    }
  }
  d->wd = -1;
}

void Service::detachTree(Dir* d) {
  for (auto& [name, child] : d->children) detachTree(child.get());
  release(d);
}

void Service::dropChild(Dir* parent, std::string_view name) {
  auto it = parent->children.find(std::string(name));
  if (it == parent->children.end()) return;
  detachTree(it->second.get());
  parent->children.erase(it);
}

void Service::moveChild(Dir* from, std::string_view fromName, Dir* to, std::string_view toName) {
  auto it = from->children.find(std::string(fromName));
  if (it == from->children.end()) return;
  std::unique_ptr<Dir> moved = std::move(it->second);
  from->children.erase(it);
  dropChild(to, toName);  // an empty folder the rename replaced
  moved->parent = to;
  moved->name = std::string(toName);
  to->children.emplace(moved->name, std::move(moved));
}

// The kernel ended a watch: its folder is gone (or unmounted) and every Dir on it goes too.
void Service::watchEnded(int wd) {
  auto it = watches_.find(wd);
  if (it == watches_.end()) return;
  dirsA_ = std::move(it->second.dirs);
  watches_.erase(it);
  for (Dir* d : dirsA_) d->wd = -1;
  std::vector<Dir*> ended;
  ended.swap(dirsA_);
  for (Dir* d : ended) {
    Registration* r = d->reg;
    if (d->sentinel) {
      if (r->sentinel.get() == d) follow(r);
    } else if (r->root.get() == d) {
      rootGone(r);
    } else if (d->parent) {
      // Its end came without the parent's entry telling (the parent's event was lost or is not
      // watched any more): drop it quietly.
      dropChild(d->parent, d->name);
    }
  }
}

std::string Service::pathOf(const Dir* d, std::string_view name) const {
  std::vector<const Dir*> chain;
  for (; d && d->parent; d = d->parent) chain.push_back(d);
  std::string path = d ? d->reg->path : std::string();
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) (path += '/') += (*c)->name;
  if (!name.empty()) (path += '/') += name;
  return path.empty() ? "/" : path;
}

// Opens a subfolder of a watched folder without following a symbolic link in its place.
int Service::openBelow(const Dir* parent, std::string_view name) const {
  const std::string path = pathOf(parent, name);
  if (path.size() < PATH_MAX) return ::open(path.c_str(), kDirFlags | O_NOFOLLOW);
  std::vector<const Dir*> chain;
  const Dir* d = parent;
  for (; d->parent; d = d->parent) chain.push_back(d);
  int fd = openFolder(d->reg->path.empty() ? "/" : d->reg->path);
  auto step = [&fd](const std::string& part) {
    if (fd < 0) return;
    const int next = ::openat(fd, part.c_str(), kDirFlags | O_NOFOLLOW);
    ::close(fd);
    fd = next;
  };
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) step((*c)->name);
  step(std::string(name));
  return fd;
}

// Lists a folder once: reports its entries when growing, and collects its subfolders when the
// registration goes down the tree.
void Service::list(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs) {
  Registration* r = dir->reg;
  const bool report = mode == Walk::Grow;
  if (!report && !r->recursive) return;
  for (;;) {
    const ssize_t n = ::getdents64(fd, dents_.data(), dents_.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* de = reinterpret_cast<const dirent64*>(dents_.data() + at);
      at += de->d_reclen;
      const std::string_view name(de->d_name);
      if (name == "." || name == "..") continue;
      bool isDir = de->d_type == DT_DIR;
      if (de->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir = ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (report) emit(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {dir, name});
      if (isDir && r->recursive) subdirs.emplace_back(name);
    }
  }
}

// Watches the subfolders of `top` (watched already, open as `fd`, which the walk closes), depth
// first, relative to open folders, never through a symbolic link. Each watch is added before its
// folder is listed, so nothing made meanwhile slips through. Returns ENOSPC when the watch limit
// refuses a registration being set up, else 0.
int Service::walkInto(Dir* top, int fd, Walk mode) {
  struct Frame {
    Dir* dir;
    int fd;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({top, fd, 0, 0, {}, 0});
  list(top, fd, mode, stack.back().subdirs);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.subdirs.size()) {
      const int done = f.fd;
      stack.pop_back();
      if (!stack.empty() && stack.back().fd < 0 && done >= 0) {
        // Back up through "..", making sure it is still the folder we came down from.
        Frame& up = stack.back();
        const int fdUp = ::openat(done, "..", kDirFlags);
        struct stat st;
        if (fdUp >= 0 && ::fstat(fdUp, &st) == 0 && st.st_dev == up.dev && st.st_ino == up.ino) {
          up.fd = fdUp;
        } else if (fdUp >= 0) {
          ::close(fdUp);  // moved meanwhile: the rest of it is left to its own events
        }
      }
      if (done >= 0) ::close(done);
      continue;
    }
    const std::string name = std::move(f.subdirs[f.next++]);
    if (f.fd < 0 || f.dir->children.count(name)) continue;
    const int child = ::openat(f.fd, name.c_str(), kDirFlags | O_NOFOLLOW);
    if (child < 0) continue;  // gone, replaced by a link, or unreadable: its entry still reports
    auto node = std::make_unique<Dir>();
    node->reg = f.dir->reg;
    node->parent = f.dir;
    node->name = name;
    if (const int err = attach(node.get(), child)) {
      ::close(child);
      if (err == ENOSPC) {
        if (mode == Walk::Setup) {
          for (Frame& open : stack)
            if (open.fd >= 0) ::close(open.fd);
          return ENOSPC;
        }
        limitReached(f.dir->reg, f.dir, name);
      }
      continue;
    }
    Dir* added = node.get();
    f.dir->children.emplace(name, std::move(node));
    if (stack.size() >= kKeptFolders) {
      struct stat st;
      if (::fstat(f.fd, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        ::close(f.fd);
        f.fd = -1;
      }
    }
    stack.push_back({added, child, 0, 0, {}, 0});
    list(added, child, mode, stack.back().subdirs);
  }
  return 0;
}

// A subfolder appeared in a recursive registration's tree: watch it and everything in it at once.
void Service::grow(Dir* parent, std::string_view name) {
  if (parent->children.count(std::string(name))) return;  // watched already by an earlier look
  const int fd = openBelow(parent, name);
  if (fd < 0) return;  // gone again, or unreadable: its entry is still reported
  auto node = std::make_unique<Dir>();
  node->reg = parent->reg;
  node->parent = parent;
  node->name = std::string(name);
  if (const int err = attach(node.get(), fd)) {
    ::close(fd);
    if (err == ENOSPC) limitReached(parent->reg, parent, name);
    return;
  }
  Dir* added = node.get();
  parent->children.emplace(added->name, std::move(node));
  walkInto(added, fd, Walk::Grow);
}

void Service::limitReached(Registration* r, const Dir* parent, std::string_view name) {
  emit(r, SHCNE_UPDATEDIR, {parent, name});
  if (!warnedLimit_.exchange(true)) {
    std::fprintf(stderr, "Warning: %s Changes in %s and below are not reported.\n",
                 watchLimitText().c_str(),
                 parent ? pathOf(parent, name).c_str() : (r->path.empty() ? "/" : r->path.c_str()));
  }
}

void Service::rootGone(Registration* r) {
  if (!r->root) return;
  detachTree(r->root.get());
  r->root.reset();
  emit(r, SHCNE_RMDIR, {});
  follow(r);
}

// Follows a registration's path while its folder is missing: watches the folder as soon as it is
// there again, or else the nearest ancestor that exists, for the next component to appear.
void Service::follow(Registration* r) {
  if (r->sentinel) {
    release(r->sentinel.get());
    r->sentinel.reset();
  }
  const std::string rootPath = r->path.empty() ? "/" : r->path;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (const int fd = openFolder(rootPath); fd >= 0) {
      auto root = std::make_unique<Dir>();
      root->reg = r;
      if (const int err = attach(root.get(), fd)) {
        ::close(fd);
        if (err == ENOSPC) limitReached(r, nullptr, {});
        return;
      }
      r->root = std::move(root);
      emit(r, SHCNE_MKDIR, {});
      walkInto(r->root.get(), fd, Walk::Grow);
      return;
    }
    std::string ancestor = r->path, want;
    int fd = -1;
    while (fd < 0 && !ancestor.empty()) {
      const std::size_t slash = ancestor.rfind('/');
      want = ancestor.substr(slash + 1);
      ancestor.resize(slash);
      fd = openFolder(ancestor.empty() ? "/" : ancestor);
    }
    if (fd < 0) return;
    auto sentinel = std::make_unique<Dir>();
    sentinel->reg = r;
    sentinel->sentinel = true;
    sentinel->name = want;
    if (attach(sentinel.get(), fd) != 0) {
      ::close(fd);
      return;
    }
    // The next component may have come before the watch did.
    struct stat st;
    const bool appeared = ::fstatat(fd, want.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    r->sentinel = std::move(sentinel);
    if (!appeared) return;
    release(r->sentinel.get());
    r->sentinel.reset();
  }
}

void Service::rescan(Registration* r) {
  if (!r->root) {
    follow(r);
    return;
  }
  const int fd = openFolder(r->path.empty() ? "/" : r->path);
  auto fresh = std::make_unique<Dir>();
  fresh->reg = r;
  if (fd < 0 || attach(fresh.get(), fd) != 0) {
    if (fd >= 0) ::close(fd);
    rootGone(r);
    return;
  }
  // The new tree takes its references before the old one lets go, so watches that are still
  // right are never removed and added again.
  walkInto(fresh.get(), fd, Walk::Rescan);
  detachTree(r->root.get());
  r->root = std::move(fresh);
}

// ----------------------------------------------------------------------------------------------
// Notifications: one allocation each, holding the two pointers and the identifier lists they
// point to, freed on the GUI thread once the message has been dispatched.

std::size_t Service::itemSize(const Registration* r, Item item) {
  std::size_t size = sizeof(USHORT) + r->records.size();
  for (const Dir* d = item.dir; d && d->parent; d = d->parent) size += sizeof(USHORT) + d->name.size();
  if (!item.name.empty()) size += sizeof(USHORT) + item.name.size();
  return size;
}

// Writes from the end backwards, so the path is never built as a string.
void Service::writeItem(const Registration* r, Item item, char* at, std::size_t size) {
  char* end = at + size;
  auto put = [&end](std::string_view part) {
    end -= part.size();
    std::memcpy(end, part.data(), part.size());
    const USHORT cb = static_cast<USHORT>(sizeof(USHORT) + part.size());
    end -= sizeof cb;
    std::memcpy(end, &cb, sizeof cb);
  };
  const USHORT terminator = 0;
  end -= sizeof terminator;
  std::memcpy(end, &terminator, sizeof terminator);
  if (!item.name.empty()) put(item.name);
  for (const Dir* d = item.dir; d && d->parent; d = d->parent) put(d->name);
  end -= r->records.size();
  std::memcpy(end, r->records.data(), r->records.size());
}

// Posted under the lock, so once Deregister returns nothing more is posted for that registration.
void Service::emit(Registration* r, LONG event, Item a, const Item* b) {
  if (!(r->events & event)) return;
  const std::size_t head = 2 * sizeof(PCIDLIST_ABSOLUTE);
  const std::size_t sizeA = itemSize(r, a);
  const std::size_t sizeB = b ? itemSize(r, *b) : 0;
  char* block = static_cast<char*>(std::malloc(head + sizeA + sizeB));
  if (!block) return;
  PCIDLIST_ABSOLUTE pidls[2] = {reinterpret_cast<PCIDLIST_ABSOLUTE>(block + head), nullptr};
  writeItem(r, a, block + head, sizeA);
  if (b) {
    writeItem(r, *b, block + head + sizeA, sizeB);
    pidls[1] = reinterpret_cast<PCIDLIST_ABSOLUTE>(block + head + sizeA);
  }
  std::memcpy(block, pidls, sizeof pidls);
  if (!PostMessageWithCleanup(r->hwnd, r->msg, reinterpret_cast<WPARAM>(block), event, freeBlock))
    std::free(block);
}

// ----------------------------------------------------------------------------------------------
// Registering

ULONG Service::Register(HWND hwnd, LONG events, UINT msg, bool recursive, PCIDLIST_ABSOLUTE pidl) {
  auto r = std::make_unique<Registration>();
  r->hwnd = hwnd;
  r->msg = msg;
  r->events = events;
  r->recursive = recursive;
  if (events & SHCNE_UPDATEITEM) r->mask |= IN_MODIFY;
  if (events & SHCNE_ATTRIBUTES) r->mask |= IN_ATTRIB;
  r->path = ILPathOf(pidl);
  if (r->path == "/") r->path.clear();
  r->records.assign(reinterpret_cast<const char*>(pidl), ILGetSize(pidl) - sizeof(USHORT));

  DWORD error = ERROR_SUCCESS;
  ULONG id = 0;
  {
    std::lock_guard lock(mutex_);
    if (ino_ < 0) error = start();
    if (!error) {
      const std::string rootPath = r->path.empty() ? "/" : r->path;
      const int fd = openFolder(rootPath);
      r->root = std::make_unique<Dir>();
      r->root->reg = r.get();
      if (fd < 0) {
        error = errorForOpen(errno, rootPath);
      } else if (const int err = attach(r->root.get(), fd)) {
        ::close(fd);
        error = errorForOpen(err, rootPath);
      } else if (!recursive) {
        ::close(fd);
      } else if (walkInto(r->root.get(), fd, Walk::Setup) != 0) {
        error = ERROR_WATCH_LIMIT;
      }
      if (error) {
        detachTree(r->root.get());  // nothing of a refused registration stays behind
      } else {
        id = r->id = ++lastId_;
        regs_.emplace(id, std::move(r));
      }
    }
  }
  if (error) {
    bool idle;
    {
      std::lock_guard lock(mutex_);
      idle = regs_.empty();
    }
    if (idle) stop();
    SetLastError(error);
    return 0;
  }
  return id;
}

BOOL Service::Deregister(ULONG id) {
  bool idle;
  {
    std::lock_guard lock(mutex_);
    auto it = regs_.find(id);
    if (it == regs_.end()) return FALSE;
    Registration* r = it->second.get();
    if (r->root) detachTree(r->root.get());
    if (r->sentinel) release(r->sentinel.get());
    regs_.erase(it);
    idle = regs_.empty();
  }
  // The last registration gone: no thread and no descriptor stay behind.
  if (idle) stop();
  return TRUE;
}

}  // namespace

ULONG SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                             const SHChangeNotifyEntry* pshcne) {
  registerTexts();
  if (!hwnd || cEntries != 1 || !pshcne || !pshcne->pidl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const bool recursive = pshcne->fRecursive != 0 && (fSources & SHCNRF_RecursiveInterrupt);
  return service().Register(hwnd, fEvents, wMsg, recursive, pshcne->pidl);
}

BOOL SHChangeNotifyDeregister(ULONG ulID) { return service().Deregister(ulID); }

void ChangeNotifyHoldReader(bool hold) { service().Hold(hold); }
std::size_t ChangeNotifyWatchCount() { return service().WatchCount(); }
std::uint64_t ChangeNotifyOverflowCount() { return service().Overflows(); }
int ChangeNotifyInotifyFd() { return service().Fd(); }
