// The change-notification service on inotify: one instance for the process, one thread that drains
// the kernel's queue and turns what it reads into posted messages.
//
// The shape of what is watched: each registration owns a tree of Dir nodes, its root and (when
// recursive) every subfolder, with the paths as that registration named them. Kernel watches are
// shared: the kernel hands out one descriptor per directory, so the Dirs on one watch form a chain,
// and the watch goes when the last of them does. While a registration's folder is missing, a
// sentinel Dir watches the nearest ancestor that exists, waiting for the next component of the path
// to appear. A subfolder that could not be opened when it appeared (renamed or removed again, an
// ancestor renamed, with those events still queued) keeps its place as a placeholder Dir, which the
// events move or drop, and is watched under the name it has once they are handled (see grow).
//
// Confinement: every subfolder is opened beneath the registration's folder, one name at a time and
// never through a symbolic link (openBelow, walkInto, walkParallel); only the registration's own
// folder is reached by following links. Exactness: what a new folder's first listing finds is
// reconciled with the events its new watches queued and with what came along with it (settle).
//
// A recursive registration may hold hundreds of thousands of Dirs, so a Dir is one small allocation
// with its name inline, linked into its parent's list of subfolders; the service finds Dirs through
// two flat indexes (by parent and name, by watch), never through containers of their own.
#include "shell/ChangeNotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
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
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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
// While a long walk holds the lock, the reader keeps the kernel's queue empty by gathering events in
// memory, up to this much; past it the kernel's queue takes the rest, as it would anyway.
constexpr std::size_t kBacklogLimit = 64 * 1024 * 1024;
constexpr auto kBacklogGlance = std::chrono::milliseconds(2);
// Room for the largest event, without which a read fails rather than returning less.
constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
// The two halves of a rename are queued within one system call; if the second is not there yet,
// it is not worth waiting long for: a file moved out of the tree never gets one.
constexpr auto kPairDeadline = std::chrono::milliseconds(8);
constexpr std::size_t kPairLookahead = 64;  // events searched for the second half
// Waking the reader is paid for by the writer, inside its system call: while changes come faster
// than this apart, the reader stops waiting on the kernel and looks again after a short pause, so
// a burst is read dozens or hundreds of events at a time and its writers seldom wake anybody.
// Single changes, further apart, are read the moment they come.
constexpr auto kStreamGap = std::chrono::microseconds(100);
constexpr auto kGatherPause = std::chrono::microseconds(200);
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

// Whether a failed system call ran out of something (descriptors, kernel memory, watches) rather
// than found the folder gone, replaced or unreadable. Those are never taken for "gone".
bool outOfResources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOSPC;
}

std::int64_t coarseNow() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::int64_t coarseTick() {
  static const std::int64_t tick = [] {
    timespec ts;
    return ::clock_getres(CLOCK_REALTIME_COARSE, &ts) == 0 ? ts.tv_sec * 1000000000LL + ts.tv_nsec
                                                           : 10000000LL;
  }();
  return tick;
}

void freeBlock(WPARAM wParam, LPARAM) { std::free(reinterpret_cast<void*>(wParam)); }

// Whether this thread has a working folder of its own, so it may move it (see addWatch), and
// whether it has.
thread_local bool tOwnFolder = false;
thread_local bool tFolderMoved = false;

void takeOwnFolder() { tOwnFolder = ::unshare(CLONE_FS) == 0; }

// A working folder keeps its file system busy: go back to the root, so none stays unmountable.
void leaveFolder() {
  if (tFolderMoved && ::chdir("/") == 0) tFolderMoved = false;
}

struct Registration;

// One watched folder of one registration. The name follows the struct in the same allocation; a
// rename to a name longer than that room moves the name to an allocation of its own, whose address
// then sits where the inline name was.
struct Dir {
  Registration* reg = nullptr;
  Dir* parent = nullptr;      // nullptr for the root and for a sentinel
  Dir* firstChild = nullptr;  // watched subfolders, linked through next and prev
  Dir* next = nullptr;
  Dir* prev = nullptr;
  Dir* sameWatch = nullptr;  // the next Dir on the same kernel watch
  int wd = -1;
  std::uint16_t nameLen = 0;
  std::uint8_t room = 0;  // bytes of inline name
  bool sentinel : 1 = false;
  bool nameApart : 1 = false;
  bool placeholder : 1 = false;  // a subfolder waiting for its events to be handled (see grow)

  char* tail() { return reinterpret_cast<char*>(this) + sizeof(Dir); }
  const char* tail() const { return reinterpret_cast<const char*>(this) + sizeof(Dir); }
  const char* apart() const {
    const char* p;
    std::memcpy(&p, tail(), sizeof p);
    return p;
  }
  // Raw bytes; a sentinel's is the component it waits for.
  std::string_view name() const { return {nameApart ? apart() : tail(), nameLen}; }
};

constexpr std::size_t kLeastRoom = sizeof(char*);  // the inline room can always hold the pointer

Dir* newDir(Registration* r, Dir* parent, std::string_view name, bool sentinel = false) {
  // glibc hands out blocks of 16n + 8 usable bytes: take whatever room that leaves for the name.
  const std::size_t want = std::max(name.size(), kLeastRoom);
  std::size_t room = ((sizeof(Dir) + want + 8 + 15) & ~std::size_t{15}) - 8 - sizeof(Dir);
  room = std::min<std::size_t>(room, 255);
  Dir* d = new (::operator new(sizeof(Dir) + room)) Dir;
  d->reg = r;
  d->parent = parent;
  d->sentinel = sentinel;
  d->room = static_cast<std::uint8_t>(room);
  if (name.size() <= room) {
    if (!name.empty()) std::memcpy(d->tail(), name.data(), name.size());
  } else {
    char* apart = static_cast<char*>(::operator new(name.size()));
    std::memcpy(apart, name.data(), name.size());
    std::memcpy(d->tail(), &apart, sizeof apart);
    d->nameApart = true;
  }
  d->nameLen = static_cast<std::uint16_t>(name.size());
  return d;
}

void freeName(Dir* d) {
  if (d->nameApart) ::operator delete(const_cast<char*>(d->apart()));
  d->nameApart = false;
}

void setName(Dir* d, std::string_view name) {
  if (name.size() <= d->room) {
    freeName(d);
    if (!name.empty()) std::memcpy(d->tail(), name.data(), name.size());
  } else {
    char* apart = static_cast<char*>(::operator new(name.size()));
    std::memcpy(apart, name.data(), name.size());
    freeName(d);
    std::memcpy(d->tail(), &apart, sizeof apart);
    d->nameApart = true;
  }
  d->nameLen = static_cast<std::uint16_t>(name.size());
}

void freeDir(Dir* d) {
  freeName(d);
  d->~Dir();
  ::operator delete(d);
}

// Frees a tree without asking the kernel or the indexes anything: for when the whole service goes.
void freeTree(Dir* top) {
  if (!top) return;
  Dir* d = top;
  for (;;) {
    while (d->firstChild) d = d->firstChild;
    Dir* up = d == top ? nullptr : d->parent;
    if (up) up->firstChild = d->next;
    freeDir(d);
    if (!up) return;
    d = up;
  }
}

struct Registration {
  ~Registration() {
    freeTree(root);
    freeTree(sentinel);
  }
  ULONG id = 0;
  HWND hwnd = nullptr;
  UINT msg = 0;
  LONG events = 0;
  bool recursive = false;
  std::uint32_t mask = kShapeMask;
  std::string path;     // without a trailing slash: "" for the file system's root
  std::string records;  // the root's identifier list without its ending record
  Dir* root = nullptr;  // owned, with everything below it
  Dir* sentinel = nullptr;
  // The folder that root watches, to tell whether the path still leads to it. Not kept open: an
  // open folder's removal is told only once the last descriptor on it goes.
  dev_t rootDev = 0;
  ino_t rootIno = 0;
};

// A set of Dirs in one flat table (linear probing, eight bytes a slot), found by the key that
// Keys::Of gives each Dir. A Dir's key must not change while it is in the table.
template <class Keys>
class DirIndex {
 public:
  using Key = typename Keys::Key;

  Dir** Find(const Key& key) {
    if (!size_) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      if (!slots_[i]) return nullptr;
      if (Keys::Same(Keys::Of(slots_[i]), key)) return &slots_[i];
    }
  }

  void Insert(Dir* d) {
    if ((size_ + 1) * 4 > capacity() * 3) rehash(std::max<std::size_t>(16, capacity() * 2));
    std::size_t i = home(Keys::Of(d));
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = d;
    ++size_;
  }

  // Takes the entry out, moving later ones of the same run back so no search stops short.
  void Erase(Dir** slot) {
    std::size_t hole = static_cast<std::size_t>(slot - slots_.get());
    for (std::size_t j = (hole + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      const std::size_t h = home(Keys::Of(slots_[j]));
      // Moves back unless its home lies cyclically in (hole, j].
      if (((j - h) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = nullptr;
    --size_;
    if (!size_) {
      slots_.reset();
      mask_ = 0;
    } else if (capacity() > 64 && size_ * 8 < capacity()) {
      rehash(capacity() / 2);  // a large tree gone gives its memory back
    }
  }

  std::size_t size() const { return size_; }
  void clear() {
    slots_.reset();
    size_ = 0;
    mask_ = 0;
  }

 private:
  std::size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
  std::size_t home(const Key& key) const {
    return (Keys::Hash(key) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
  }
  void rehash(std::size_t capacity) {
    auto fresh = std::make_unique<Dir*[]>(capacity);  // first: it may throw, and then nothing changed
    std::unique_ptr<Dir*[]> old = std::move(slots_);
    const std::size_t oldCapacity = old ? mask_ + 1 : 0;
    slots_ = std::move(fresh);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (!old[i]) continue;
      std::size_t j = home(Keys::Of(old[i]));
      while (slots_[j]) j = (j + 1) & mask_;
      slots_[j] = old[i];
    }
  }

  std::unique_ptr<Dir*[]> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Subfolders, by the folder they are in and their name.
struct ByName {
  struct Key {
    const Dir* parent;
    std::string_view name;
  };
  static Key Of(const Dir* d) { return {d->parent, d->name()}; }
  static bool Same(const Key& a, const Key& b) { return a.parent == b.parent && a.name == b.name; }
  static std::size_t Hash(const Key& k) {
    return std::hash<std::string_view>{}(k.name) ^ reinterpret_cast<std::uintptr_t>(k.parent);
  }
};

// The first Dir of each kernel watch, by its descriptor.
struct ByWatch {
  using Key = int;
  static Key Of(const Dir* d) { return d->wd; }
  static bool Same(int a, int b) { return a == b; }
  static std::size_t Hash(int wd) { return static_cast<std::size_t>(static_cast<unsigned>(wd)); }
};

// A place in a registration's tree: the entry `name` of folder `dir`, the folder itself when the
// name is empty, or the registration's own folder when there is no Dir (it may be gone).
struct Item {
  const Dir* dir = nullptr;
  std::string_view name;
};

enum class Walk {
  Setup,   // registering: running out of anything refuses the registration, nothing is reported
  Rescan,  // after an overflow or a restart: nothing is reported
  Grow,    // a folder appeared: what was made in it since is reported (see settle)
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
  std::uint64_t Ambiguous() const { return ambiguous_.load(); }
  int Fd() {
    std::lock_guard lock(mutex_);
    return ino_;
  }

 private:
  DWORD start();
  void stop();
  void run();
  void parkIfHeld();
  std::size_t process(bool forceFirst);  // under the lock
  void restartLocked();
  void noteRoot(Registration* r, int fd);
  Dir* watchRoot(Registration* r, int fd);
  void handle(const inotify_event* ev);
  void handleMove(const inotify_event* from, const inotify_event* to);
  void overflow();

  int addWatch(int fd, std::uint32_t mask);
  int attach(Dir* d, int fd, bool once = false);
  int indexWatch(Dir* d, int wd, bool once);
  int walkParallel(Dir* top, int fd);
  void release(Dir* d);
  void adopt(Dir* parent, Dir* d);
  void destroyTree(Dir* top);
  Dir* child(const Dir* parent, std::string_view name);
  bool countsSubfolders(int fd, dev_t dev);
  int walkSetup(Dir* top, int fd);
  void dropChild(Dir* parent, std::string_view name);
  void moveChild(Dir* from, std::string_view fromName, Dir* to, std::string_view toName);
  void watchEnded(int wd);
  int walkInto(Dir* top, int fd, Walk mode, bool young);
  int list(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs, bool young);
  static bool bornSince(int fd, std::int64_t floor);
  bool cameSince(const struct statx& sx);
  bool drain();
  void settle();
  void grow(Dir* parent, std::string_view name, std::int64_t floor);
  void retryPlaceholders();
  void restart(const char* what, int err);
  void checkRoots();
  void rewatch(Registration* r);
  void limitReached(Registration* r, const Dir* parent, std::string_view name, int err);
  void rootGone(Registration* r);
  void dropSentinel(Registration* r);
  void follow(Registration* r);
  void rescan(Registration* r);
  std::string pathOf(const Dir* d, std::string_view name) const;
  int openBelow(const Dir* parent, std::string_view name) const;
  bool attachedTo(int wd, const Dir* d);

  void emit(Registration* r, LONG event, Item a, const Item* b = nullptr);
  void flush();
  static std::size_t itemSize(const Registration* r, Item item);
  static void writeItem(const Registration* r, Item item, char* at, std::size_t size);

  std::timed_mutex mutex_;  // everything below, between the GUI thread and the reader
  int ino_ = -1;
  int wake_ = -1;
  std::thread reader_;
  std::unordered_map<ULONG, std::unique_ptr<Registration>> regs_;
  DirIndex<ByWatch> watches_;
  DirIndex<ByName> children_;
  ULONG lastId_ = 0;
  std::vector<std::uint32_t> pairedCookies_;  // renames whose second half is still ahead
  std::vector<Dir*> dirsA_, dirsB_;           // scratch, so an event costs no allocation
  // Notifications made but not yet posted: they go to the GUI thread's queue together, taking its
  // lock once per read rather than once each, and always before the lock above is let go.
  static constexpr std::size_t kOutboxLimit = 4096;
  std::vector<PostedMessageEntry> outbox_;
  std::uint64_t handled_ = 0;  // events handled so far: the reader's own, to tell a stream
  // The reader's buffer: events read and not yet handled are [0, have_).
  char* buf_ = nullptr;
  std::size_t room_ = 0;
  std::size_t have_ = 0;
  std::size_t scanFrom_ = 0;  // the first event after the one being handled
  // A moment (the kernel's coarse clock) before anything still in the buffer happened: taken
  // before the last read that found the kernel's queue empty with nothing left in the buffer.
  std::int64_t floor_ = 0;
  std::int64_t growFloor_ = 0;  // the floor of the folder being grown
  struct Found {
    const Dir* dir;
    std::uint32_t nameAt;
    std::uint16_t nameLen;
    bool isDir;
    bool old;  // came along with its folder
  };
  std::vector<Found> found_;  // what listings of new folders found, for settle()
  std::string foundNames_;
  std::vector<int> fresh_;  // the watches those folders got
  struct Waiting {
    Dir* dir;
    std::int64_t floor;
  };
  std::vector<Waiting> placeholders_;
  std::atomic<std::uint64_t> ambiguous_{0};
  static constexpr std::size_t kDentsBuffer = 32 * 1024;
  std::unique_ptr<char[]> dents_;  // touched only as far as listings fill it
  dev_t nlinkDev_ = 0;             // the file system last asked whether its link counts tell
  bool nlinkTells_ = false;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdWanted_{false};
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  bool parked_ = false;

  std::atomic<std::uint64_t> overflows_{0};
  std::atomic<bool> warnedLimit_{false};
  std::atomic<bool> warnedMemory_{false};
  std::atomic<bool> warnedFiles_{false};
  std::atomic<bool> warnedReader_{false};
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
  // Before any watch, and not on the reader's own thread, which may start running only later.
  floor_ = coarseNow();
  reader_ = std::thread([this] {
    try {
      run();
    } catch (const std::exception& e) {
      // Not to be reached (run handles its own), but no exception may end the process from here.
      std::fprintf(stderr, "Change notifications stopped: %s\n", e.what());
    }
  });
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
  children_.clear();
  pairedCookies_.clear();
  placeholders_.clear();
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
// it gives the second half of a rename and the pauses it takes while changes stream in.

void Service::run() {
  takeOwnFolder();
  room_ = kReadBuffer;
  // Not cleared first: only what the kernel writes is ever read, and untouched pages cost nothing.
  buf_ = static_cast<char*>(std::malloc(room_));  // malloc's alignment suits the events
  if (!buf_) {
    std::fprintf(stderr, "Change notifications stopped: no memory for the read buffer\n");
    room_ = 0;
    return;
  }
  have_ = 0;
  auto resize = [&](std::size_t to) {
    if (char* moved = static_cast<char*>(std::realloc(buf_, to))) {
      buf_ = moved;
      room_ = to;
    }
  };
  std::uint32_t heldCookie = 0;
  Clock::time_point deadline{};
  bool streaming = false;

  while (!stopping_) {
    int timeout = -1;
    if (streaming) {
      std::this_thread::sleep_for(kGatherPause);
      timeout = 0;
    } else if (have_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd fds[2] = {{ino_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const Clock::time_point waited = Clock::now();
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      restart("poll", errno);
      continue;
    }
    if (stopping_) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
      restart("poll", EBADF);
      continue;
    }
    const bool soon = Clock::now() - waited < kStreamGap;
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
    }
    parkIfHeld();
    if (stopping_) break;

    const std::uint64_t handledBefore = handled_;
    bool failed = false;
    for (;;) {
      // Room for a whole read behind what is kept, so a new folder's events can be read in while
      // it is set up (see settle).
      if (room_ - have_ < kReadBuffer && room_ < kBacklogLimit) resize(room_ + kReadBuffer);
      const std::int64_t before = coarseNow();
      const ssize_t n = ::read(ino_, buf_ + have_, room_ - have_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        restart("read", errno);
        failed = true;
        break;
      }
      const bool got = n > 0;
      if (got) have_ += static_cast<std::size_t>(n);
      if (!got && !have_) {
        floor_ = before;  // the queue was empty then: everything read from now on came later
        break;
      }
      std::unique_lock lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock()) {
        // A registration walking a large tree holds the lock: keep the kernel's queue from
        // overflowing meanwhile by gathering its events here, in order, to be handled afterwards.
        if (room_ - have_ < kReadBuffer / 2 && room_ < kBacklogLimit) resize(room_ * 2);
        const bool gather = room_ - have_ >= kLargestEvent && !holdWanted_ && !stopping_;
        if (gather && got) continue;  // the kernel may hold more
        // Taken the moment it is free; meanwhile the kernel's queue is looked at again now and then.
        if (!gather) {
          lock.lock();
        } else if (!lock.try_lock_for(kBacklogGlance)) {
          continue;
        }
      }
      try {
        const bool expired = have_ && heldCookie && Clock::now() >= deadline;
        std::size_t used = process(expired);
        std::memmove(buf_, buf_ + used, have_ - used);
        have_ -= used;
        // Placeholders whose events have now been handled; what they read in is handled too.
        while (!placeholders_.empty() && !stopping_) {
          scanFrom_ = 0;
          const std::size_t had = have_;
          retryPlaceholders();
          if (have_ == had) break;
          used = process(false);
          std::memmove(buf_, buf_ + used, have_ - used);
          have_ -= used;
        }
        checkRoots();
      } catch (const std::exception&) {
        // Out of memory half way through: what was being handled is unknown, so everything is
        // looked at again rather than left half done.
        flush();
        lock.unlock();
        restart("handling changes", ENOMEM);
        failed = true;
        break;
      }
      flush();
      leaveFolder();
      lock.unlock();
      if (room_ > kReadBuffer * 2 && have_ <= kReadBuffer / 2) resize(kReadBuffer * 2);
      if (have_) {
        const auto* first = reinterpret_cast<const inotify_event*>(buf_);
        if (first->cookie != heldCookie) {
          heldCookie = first->cookie;
          deadline = Clock::now() + kPairDeadline;
        }
      } else {
        heldCookie = 0;
      }
      if (!got || holdWanted_ || stopping_) break;
    }
    if (failed) {
      heldCookie = 0;
      streaming = false;
      continue;
    }
    // A pause that found nothing ends the stream; one event alone never starts one.
    const std::uint64_t events = handled_ - handledBefore;
    streaming = streaming ? events > 0 : soon && events > 1;
  }
  std::free(buf_);
  buf_ = nullptr;
  room_ = have_ = 0;
}

// The reader could not go on with the kernel's queue (a failed poll or read, or no memory while
// handling it): whatever was in it is lost. Every registration is told to look again, and the
// service starts over with a new instance and every tree walked again.
void Service::restart(const char* what, int err) {
  if (!warnedReader_.exchange(true)) {
    std::fprintf(stderr, "Change notifications: %s failed (%s); starting over.\n", what,
                 std::system_category().message(err).c_str());
  }
  std::lock_guard lock(mutex_);
  for (;;) {
    try {
      restartLocked();
      break;
    } catch (const std::bad_alloc&) {
      // Nothing can be done but try again a little later: the registrations stay, deaf meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (stopping_) break;
    }
  }
  flush();
  leaveFolder();
}

void Service::restartLocked() {
  have_ = 0;
  pairedCookies_.clear();
  placeholders_.clear();
  found_.clear();
  foundNames_.clear();
  fresh_.clear();
  for (auto& [id, r] : regs_) {
    freeTree(r->root);
    freeTree(r->sentinel);
    r->root = r->sentinel = nullptr;
  }
  watches_.clear();
  children_.clear();
  const int fresh = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fresh >= 0) {
    // The same number, so whoever polls it need not know.
    if (::dup3(fresh, ino_, O_CLOEXEC) < 0) {
      ::close(ino_);
      ino_ = fresh;
    } else {
      ::close(fresh);
    }
  }
  floor_ = coarseNow();
  for (auto& [id, r] : regs_) {
    emit(r.get(), SHCNE_UPDATEDIR, {});
    rewatch(r.get());
  }
}

// Watches a registration's folder again from scratch, quietly: its registration has been told to
// look again already.
void Service::rewatch(Registration* r) {
  const int fd = openFolder(r->path.empty() ? "/" : r->path);
  if (fd < 0) {
    follow(r);
    return;
  }
  Dir* root = watchRoot(r, fd);
  if (!root) return;
  if (!r->recursive) {
    ::close(fd);
    return;
  }
  walkInto(root, fd, Walk::Rescan, false);
}

// A folder above a registration's own that is renamed or moved takes the folder away from its path
// without any event for it: the path no longer leads to the folder that is watched. It is then
// gone like a folder moved away, and its path is followed, so nothing is reported under a path
// that no longer holds it. Looked at once for each read that handled anything.
void Service::checkRoots() {
  for (auto& [id, r] : regs_) {
    if (!r->root || !r->rootIno) continue;
    struct stat st;
    const bool same = ::stat(r->path.empty() ? "/" : r->path.c_str(), &st) == 0 &&
                      st.st_dev == r->rootDev && st.st_ino == r->rootIno;
    if (!same) rootGone(r.get());
  }
}

// Handles the events in buf_[0, have_) in order under one lock, posting as it goes; returns the bytes
// used. Stops early at a rename's first half whose second half may still be on its way, so nothing
// after it overtakes it, unless `forceFirst` says its time is up.
std::size_t Service::process(bool forceFirst) {
  std::size_t off = 0;
  while (off + sizeof(inotify_event) <= have_) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf_ + off);
    const std::size_t len = sizeof(inotify_event) + ev->len;
    if (off + len > have_) break;
    scanFrom_ = off + len;
    if ((ev->mask & IN_MOVED_FROM) && ev->wd >= 0) {
      const inotify_event* to = nullptr;
      std::size_t scan = off + len, seen = 0;
      while (seen < kPairLookahead && scan + sizeof(inotify_event) <= have_) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf_ + scan);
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
    ++handled_;
  }
  return off;
}

bool Service::attachedTo(int wd, const Dir* d) {
  Dir** head = watches_.Find(wd);
  for (const Dir* x = head ? *head : nullptr; x; x = x->sameWatch)
    if (x == d) return true;
  return false;
}

// The Dirs on one watch, copied, as handling one may end another.
void chainOf(Dir** head, std::vector<Dir*>& out) {
  out.clear();
  for (Dir* x = head ? *head : nullptr; x; x = x->sameWatch) out.push_back(x);
}

void Service::handle(const inotify_event* ev) {
  // The overflow record names no watch (wd -1): it concerns everybody.
  if (ev->mask & IN_Q_OVERFLOW) {
    overflow();
    return;
  }
  Dir** head = watches_.Find(ev->wd);
  if (!head) return;  // a watch given up already; its last events still come
  if (ev->mask & IN_IGNORED) {
    watchEnded(ev->wd);
    return;
  }
  chainOf(head, dirsA_);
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
      } else if (d == r->root) {
        rootGone(r);
      }
      continue;
    }
    if (d->sentinel) {
      // Anything at the awaited name may lead to the folder again: a link to one counts.
      if ((mask & (IN_CREATE | IN_MOVED_TO)) && name == d->name()) follow(r);
      continue;
    }
    if (name.empty()) {
      // The folder itself: for a subfolder its parent's watch reports the same change.
      if (d == r->root && (mask & IN_ATTRIB)) emit(r, SHCNE_ATTRIBUTES, {});
      continue;
    }
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      emit(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, name});
      if (isDir && r->recursive) grow(d, name, floor_);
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
  chainOf(watches_.Find(from->wd), dirsA_);
  dirsB_.clear();
  if (to) chainOf(watches_.Find(to->wd), dirsB_);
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
      if (!isDir || !r->recursive) continue;
      // A folder with no watch yet (it could not be opened when it appeared) is watched at its
      // new place.
      if (child(d, oldName)) {
        moveChild(d, oldName, d2, newName);
      } else {
        dropChild(d2, newName);  // an empty folder the rename replaced
        grow(d2, newName, floor_);
      }
    } else {
      emit(r, isDir ? SHCNE_RMDIR : SHCNE_DELETE, {d, oldName});
      if (isDir) dropChild(d, oldName);
    }
  }
  for (Dir* d : dirsB_) {
    if (!attachedTo(to->wd, d)) continue;
    Registration* r = d->reg;
    if (d->sentinel) {
      if (newName == d->name()) follow(r);
      continue;
    }
    bool renamed = false;
    for (Dir* a : dirsA_)
      if (a->reg == r && !a->sentinel) renamed = true;
    if (renamed) continue;
    emit(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, newName});
    if (isDir && r->recursive) grow(d, newName, floor_);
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

// Through the descriptor, so the watch is on the very folder that was opened (no symbolic link
// swapped in meanwhile) and paths of any length work. Naming it as /proc/self/fd/N costs a lookup
// through /proc that outweighs the rest of a folder's set-up; a thread with a working folder of its
// own moves there and names it ".". Moving needs search permission, which the /proc name does not.
int Service::addWatch(int fd, std::uint32_t mask) {
  if (tOwnFolder && ::fchdir(fd) == 0) {
    tFolderMoved = true;
    return ::inotify_add_watch(ino_, ".", mask);
  }
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::inotify_add_watch(ino_, proc, mask);
}

// `once`: a folder that this registration watches already elsewhere in its tree (its rename still
// in the queue, or a new folder under a name an old one had) is not watched twice; EEXIST.
int Service::attach(Dir* d, int fd, bool once) {
  // A sentinel waits on an ancestor that may be busy: it asks for no more than the tree's shape.
  const std::uint32_t mask = d->sentinel ? kShapeMask : d->reg->mask;
  const int wd = addWatch(fd, mask | IN_MASK_ADD);
  if (wd < 0) return errno;
  return indexWatch(d, wd, once);
}

// Files a Dir under the watch the kernel gave it (the part of attach that touches no system call).
int Service::indexWatch(Dir* d, int wd, bool once) {
  d->sameWatch = nullptr;
  if (Dir** head = watches_.Find(wd)) {
    Dir* last = *head;
    for (;;) {
      if (once && last->reg == d->reg && !last->sentinel) {
        ++ambiguous_;
        return EEXIST;
      }
      if (!last->sameWatch) break;
      last = last->sameWatch;
    }
    d->wd = wd;
    last->sameWatch = d;
  } else {
    d->wd = wd;
    try {
      watches_.Insert(d);
    } catch (const std::bad_alloc&) {
      d->wd = -1;
      ::inotify_rm_watch(ino_, wd);
      return ENOMEM;
    }
  }
  return 0;
}

void Service::release(Dir* d) {
  if (d->wd < 0) return;
  if (Dir** head = watches_.Find(d->wd)) {
    if (*head != d) {
      for (Dir* x = *head; x->sameWatch; x = x->sameWatch) {
        if (x->sameWatch == d) {
          x->sameWatch = d->sameWatch;
          break;
        }
      }
    } else if (d->sameWatch) {
      *head = d->sameWatch;  // the same descriptor, so the same place in the index
    } else {
      watches_.Erase(head);
      // Fails harmlessly when the kernel has ended the watch itself (its folder went).
      ::inotify_rm_watch(ino_, d->wd);
    }
  }
  d->wd = -1;
  d->sameWatch = nullptr;
}

Dir* Service::child(const Dir* parent, std::string_view name) {
  Dir** slot = children_.Find({parent, name});
  return slot ? *slot : nullptr;
}

void Service::adopt(Dir* parent, Dir* d) {
  d->parent = parent;
  children_.Insert(d);  // first: it may throw, and then nothing has changed
  d->prev = nullptr;
  d->next = parent->firstChild;
  if (d->next) d->next->prev = d;
  parent->firstChild = d;
}

// Ends the watches of a tree and frees it, `top` included, taking it out of its parent first.
// Without recursion, as trees may be deeper than any stack.
void Service::destroyTree(Dir* top) {
  auto unlink = [this](Dir* d) {
    if (!d->parent) return;
    if (Dir** slot = children_.Find({d->parent, d->name()})) children_.Erase(slot);
    (d->prev ? d->prev->next : d->parent->firstChild) = d->next;
    if (d->next) d->next->prev = d->prev;
  };
  unlink(top);
  Dir* d = top;
  for (;;) {
    while (d->firstChild) d = d->firstChild;
    Dir* up = d == top ? nullptr : d->parent;
    if (up) unlink(d);
    if (d->placeholder) {
      for (std::size_t i = 0; i < placeholders_.size(); ++i) {
        if (placeholders_[i].dir == d) {
          placeholders_[i] = placeholders_.back();
          placeholders_.pop_back();
          break;
        }
      }
    }
    release(d);
    freeDir(d);
    if (!up) return;
    d = up;
  }
}

void Service::dropChild(Dir* parent, std::string_view name) {
  if (Dir* d = child(parent, name)) destroyTree(d);
}

void Service::moveChild(Dir* from, std::string_view fromName, Dir* to, std::string_view toName) {
  Dir** slot = children_.Find({from, fromName});
  if (!slot) return;
  Dir* moved = *slot;
  children_.Erase(slot);
  (moved->prev ? moved->prev->next : from->firstChild) = moved->next;
  if (moved->next) moved->next->prev = moved->prev;
  moved->parent = nullptr;
  dropChild(to, toName);  // an empty folder the rename replaced
  setName(moved, toName);
  adopt(to, moved);
}

// The kernel ended a watch: its folder is gone (or unmounted) and every Dir on it goes too.
void Service::watchEnded(int wd) {
  Dir** head = watches_.Find(wd);
  if (!head) return;
  std::vector<Dir*> ended;
  chainOf(head, ended);
  watches_.Erase(head);
  for (Dir* d : ended) {
    d->wd = -1;
    d->sameWatch = nullptr;
  }
  for (Dir* d : ended) {
    Registration* r = d->reg;
    if (d->sentinel) {
      if (r->sentinel == d) follow(r);
    } else if (r->root == d) {
      rootGone(r);
    } else if (d->parent) {
      // Its end came without the parent's entry telling (the parent's event was lost or is not
      // watched any more): drop it quietly.
      destroyTree(d);
    }
  }
}

std::string Service::pathOf(const Dir* d, std::string_view name) const {
  std::vector<const Dir*> chain;
  for (; d && d->parent; d = d->parent) chain.push_back(d);
  std::string path = d ? d->reg->path : std::string();
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) (path += '/') += (*c)->name();
  if (!name.empty()) (path += '/') += name;
  return path.empty() ? "/" : path;
}

// Opens a subfolder of a watched folder, confined to the registration's tree: from the descriptor of
// its own folder, one name at a time, never through a symbolic link at any depth. A folder swapped
// for a link anywhere on the way (even one already watched, whose rename is still in the queue)
// is not entered, so nothing outside the tree is ever watched. Only the registration's own folder
// was reached by following links, as its name says.
int Service::openBelow(const Dir* parent, std::string_view name) const {
  std::vector<std::string_view> chain;
  chain.push_back(name);
  const Dir* d = parent;
  for (; d->parent; d = d->parent) chain.push_back(d->name());
  // The registration's folder by its path, as long as that still leads to the folder watched.
  const Registration* r = d->reg;
  const int rootFd = openFolder(r->path.empty() ? "/" : r->path);
  if (rootFd < 0) return -1;
  struct stat st;
  if (::fstat(rootFd, &st) != 0 || st.st_dev != r->rootDev || st.st_ino != r->rootIno) {
    ::close(rootFd);
    errno = ENOENT;
    return -1;
  }
  struct Closer {
    int fd;
    ~Closer() {
      const int saved = errno;
      ::close(fd);
      errno = saved;
    }
  } closer{rootFd};
  std::string rel;
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    if (!rel.empty()) rel += '/';
    rel += *c;
  }
  if (rel.size() < PATH_MAX) {
    open_how how{};
    how.flags = kDirFlags | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return static_cast<int>(fd);
  }
  // Without openat2 (or for paths longer than it takes), the same one step at a time.
  int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  for (auto c = chain.rbegin(); fd >= 0 && c != chain.rend(); ++c) {
    const int next = ::openat(fd, std::string(*c).c_str(), kDirFlags | O_NOFOLLOW);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

// Whether a folder's link count is two plus its subfolders, so two means it has none. Not so on
// every file system (btrfs says 1, some say 2 whatever they hold), so only on those known to.
bool Service::countsSubfolders(int fd, dev_t dev) {
  if (dev != nlinkDev_ || !nlinkDev_) {
    struct statfs fs;
    nlinkDev_ = dev;
    nlinkTells_ = ::fstatfs(fd, &fs) == 0 &&
                  (fs.f_type == TMPFS_MAGIC || fs.f_type == EXT4_SUPER_MAGIC ||
                   fs.f_type == XFS_SUPER_MAGIC);
  }
  return nlinkTells_;
}

// Lists a folder once. Collects its subfolders when the walk goes down the tree, and, when it grows
// the tree, what it found for settle() to decide on. Returns 0 or the resource that ran out.
int Service::list(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs, bool young) {
  Registration* r = dir->reg;
  const bool grow = mode == Walk::Grow;
  if (!grow && !r->recursive) return 0;
  if (!grow) {
    // Most folders of a large tree have no subfolders; where the link count says so, the listing
    // can go. Asked after the watch is in place, so a subfolder made since is an event of its own.
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_nlink == 2 && countsSubfolders(fd, st.st_dev)) return 0;
  }
  if (!dents_) dents_ = std::make_unique_for_overwrite<char[]>(kDentsBuffer);
  for (;;) {
    const ssize_t n = ::getdents64(fd, dents_.get(), kDentsBuffer);
    if (n < 0 && outOfResources(errno)) return errno;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* de = reinterpret_cast<const dirent64*>(dents_.get() + at);
      at += de->d_reclen;
      const std::string_view name(de->d_name);
      if (name == "." || name == "..") continue;
      bool isDir = de->d_type == DT_DIR;
      bool old = false;
      if (grow && !young) {
        struct statx sx;
        if (::statx(fd, de->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_CTIME | STATX_MTIME | STATX_BTIME, &sx) == 0) {
          isDir = S_ISDIR(sx.stx_mode);
          old = !cameSince(sx);
        }
      } else if (de->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir = ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (grow) {
        found_.push_back({dir, static_cast<std::uint32_t>(foundNames_.size()),
                          static_cast<std::uint16_t>(name.size()), isDir, old});
        foundNames_ += name;
      }
      if (isDir && r->recursive) subdirs.emplace_back(name);
    }
  }
  return 0;
}

// Watches the subfolders of `top` (watched already, open as `fd`, which the walk closes), depth
// first, relative to open folders, never through a symbolic link. Each watch is added before its
// folder is listed, so nothing made meanwhile slips through. Returns 0, or the resource that ran
// out (ENOSPC, EMFILE, ENFILE, ENOMEM) while a registration is set up: that refuses it. Growing
// or walking again, a folder that could not be watched gets SHCNE_UPDATEDIR and the walk goes on.
int Service::walkInto(Dir* top, int fd, Walk mode, bool young) {
  struct Frame {
    Dir* dir;
    int fd;
    bool young;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  Dir* loose = nullptr;  // made, not yet in the tree
  int looseFd = -1;
  auto closeAll = [&] {
    for (Frame& open : stack)
      if (open.fd >= 0) ::close(open.fd);
    stack.clear();
    if (looseFd >= 0) ::close(looseFd);
    if (loose) {
      release(loose);
      freeDir(loose);
    }
  };
  // Out of resources while growing: the folder that could not be had is reported, the rest goes on.
  auto failed = [&](int err, const Dir* parent, std::string_view name) {
    if (mode == Walk::Setup) return err;
    limitReached(parent->reg, parent, name, err);
    return 0;
  };
  try {
    stack.push_back({top, fd, young, 0, 0, {}, 0});
    if (const int err = list(top, fd, mode, stack.back().subdirs, young)) {
      if (failed(err, top, {})) {
        closeAll();
        return err;
      }
    }
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.subdirs.size()) {
        const int done = f.fd;
        stack.pop_back();
        if (!stack.empty() && stack.back().fd < 0 && done >= 0) {
          // Back up through "..", making sure it is still the folder we came down from.
          Frame& up = stack.back();
          const int fdUp = ::openat(done, "..", kDirFlags);
          const int err = errno;
          struct stat st;
          if (fdUp >= 0 && ::fstat(fdUp, &st) == 0 && st.st_dev == up.dev && st.st_ino == up.ino) {
            up.fd = fdUp;
          } else if (fdUp >= 0) {
            ::close(fdUp);  // moved meanwhile: the rest of it is left to its own events
          } else if (outOfResources(err)) {
            ::close(done);
            if (failed(err, up.dir, {})) {
              closeAll();
              return err;
            }
            continue;
          }
        }
        if (done >= 0) ::close(done);
        continue;
      }
      const std::string& name = f.subdirs[f.next++];
      if (f.fd < 0 || child(f.dir, name)) continue;
      const int sub = ::openat(f.fd, name.c_str(), kDirFlags | O_NOFOLLOW);
      if (sub < 0) {
        const int err = errno;
        if (outOfResources(err) && failed(err, f.dir, name)) {
          closeAll();
          return err;
        }
        continue;  // gone, replaced by a link, or unreadable: its entry still reports
      }
      looseFd = sub;
      loose = newDir(f.dir->reg, f.dir, name);
      if (const int err = attach(loose, sub, mode == Walk::Grow)) {
        freeDir(loose);
        loose = nullptr;
        ::close(sub);
        looseFd = -1;
        if (outOfResources(err) && failed(err, f.dir, name)) {
          closeAll();
          return err;
        }
        continue;
      }
      adopt(f.dir, loose);
      Dir* node = loose;
      loose = nullptr;
      if (mode == Walk::Grow) fresh_.push_back(node->wd);
      bool subYoung = f.young;
      if (mode == Walk::Grow && !subYoung) subYoung = bornSince(sub, growFloor_);
      if (stack.size() >= kKeptFolders) {
        struct stat st;
        if (::fstat(f.fd, &st) == 0) {
          f.dev = st.st_dev;
          f.ino = st.st_ino;
          ::close(f.fd);
          f.fd = -1;
        }
      }
      stack.push_back({node, sub, subYoung, 0, 0, {}, 0});
      looseFd = -1;
      if (const int err = list(node, sub, mode, stack.back().subdirs, subYoung)) {
        if (failed(err, node, {})) {
          closeAll();
          return err;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    closeAll();
    if (mode == Walk::Setup) return ENOMEM;
    limitReached(top->reg, top, {}, ENOMEM);
  }
  return 0;
}

// Setting up walks on a thread of its own, whose working folder may move (see addWatch); the
// caller waits, holding the lock. Walks in place when no thread can be had.
int Service::walkSetup(Dir* top, int fd) {
  return walkParallel(top, fd);
}

// Setting up a large tree: a few threads open, watch and list folders side by side (the system
// calls are nearly all of the cost, and the kernel serves them in parallel), while the tree's
// bookkeeping is done one at a time under a lock of the walk's own. Each folder is still watched
// before it is listed, and opened beneath its parent's descriptor without following a link. A
// parent's descriptor stays open until its last subfolder is opened; jobs are taken newest first,
// so the walk goes deep before wide and few descriptors are open at once. Returns 0 or the
// resource that ran out, which refuses the registration (the caller frees the partial tree).
int Service::walkParallel(Dir* top, int fd) {
  struct Folder {
    explicit Folder(int f) : fd(f) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { ::close(fd); }
    int fd;
  };
  struct Job {
    Dir* parent;
    std::shared_ptr<Folder> in;
    std::string name;
  };
  std::mutex lock;  // jobs, the tree, the indexes, the result
  std::condition_variable cv;
  std::vector<Job> jobs;
  std::size_t outstanding = 0;  // jobs queued or being done
  int error = 0;
  Registration* r = top->reg;
  const std::uint32_t mask = r->mask | IN_MASK_ADD;
  struct stat topSt;
  const bool tells = ::fstat(fd, &topSt) == 0 && countsSubfolders(fd, topSt.st_dev);

  auto fail = [&](int err) {  // under the lock
    if (!error) error = err;
    cv.notify_all();
  };
  // Lists `folder` (watched already) and queues its subfolders; under no lock but for the queueing.
  auto listInto = [&](Dir* dir, std::shared_ptr<Folder> folder, char* dents) {
    struct stat st;
    if (::fstat(folder->fd, &st) == 0 && st.st_nlink == 2 && tells && st.st_dev == topSt.st_dev) return;
    std::vector<std::string> names;
    for (;;) {
      const ssize_t n = ::getdents64(folder->fd, dents, kDentsBuffer);
      if (n < 0 && outOfResources(errno)) {
        std::lock_guard g(lock);
        fail(errno);
        return;
      }
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* de = reinterpret_cast<const dirent64*>(dents + at);
        at += de->d_reclen;
        const std::string_view name(de->d_name);
        if (name == "." || name == "..") continue;
        bool isDir = de->d_type == DT_DIR;
        if (de->d_type == DT_UNKNOWN) {
          struct stat sub;
          isDir = ::fstatat(folder->fd, de->d_name, &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode);
        }
        if (isDir) names.emplace_back(name);
      }
    }
    if (names.empty()) return;
    std::lock_guard g(lock);
    for (std::string& name : names) jobs.push_back({dir, folder, std::move(name)});
    outstanding += names.size();
    cv.notify_all();
  };
  // One job: the subfolder opened, watched, filed, and listed.
  auto doJob = [&](Job& job, char* dents) {
    const int sub = ::openat(job.in->fd, job.name.c_str(), kDirFlags | O_NOFOLLOW);
    const int openErr = errno;
    job.in.reset();
    if (sub < 0) {
      if (outOfResources(openErr)) {
        std::lock_guard g(lock);
        fail(openErr);
      }
      return;  // gone, replaced by a link, or unreadable
    }
    auto folder = std::make_shared<Folder>(sub);
    const int wd = addWatch(sub, mask);
    if (wd < 0) {
      const int err = errno;
      if (outOfResources(err)) {
        std::lock_guard g(lock);
        fail(err);
      }
      return;
    }
    {
      std::lock_guard g(lock);
      // A watch given up (the walk failed meanwhile) goes at once, unless another folder's
      // registration holds it too: nothing of a refused registration stays behind.
      auto drop = [&] {
        if (!watches_.Find(wd)) ::inotify_rm_watch(ino_, wd);
      };
      if (error) {
        drop();
        return;
      }
      Dir* node = nullptr;
      try {
        node = newDir(r, job.parent, job.name);
      } catch (const std::bad_alloc&) {
        drop();
        fail(ENOMEM);
        return;
      }
      if (const int err = indexWatch(node, wd, false)) {
        freeDir(node);
        fail(err);
        return;
      }
      try {
        adopt(job.parent, node);
      } catch (const std::bad_alloc&) {
        release(node);
        freeDir(node);
        fail(ENOMEM);
        return;
      }
      job.parent = node;  // what the listing below files its subfolders under
    }
    listInto(job.parent, std::move(folder), dents);
  };
  // `own`: a thread of the walk's own, whose working folder may move (see addWatch).
  auto worker = [&](bool own) {
    if (own) takeOwnFolder();
    std::unique_ptr<char[]> dents(new (std::nothrow) char[kDentsBuffer]);
    std::unique_lock g(lock);
    if (!dents) fail(ENOMEM);
    for (;;) {
      cv.wait(g, [&] { return !jobs.empty() || outstanding == 0 || error; });
      if (error || outstanding == 0) break;
      Job job = std::move(jobs.back());
      jobs.pop_back();
      g.unlock();
      try {
        doJob(job, dents.get());
      } catch (const std::bad_alloc&) {
        job.in.reset();
        g.lock();
        fail(ENOMEM);
        g.unlock();
      }
      g.lock();
      if (--outstanding == 0) cv.notify_all();
    }
    jobs.clear();  // after a failure: the descriptors they hold go
    cv.notify_all();
    g.unlock();
    if (own) leaveFolder();
  };

  std::unique_ptr<char[]> dents(new (std::nothrow) char[kDentsBuffer]);
  if (!dents) {
    ::close(fd);
    return ENOMEM;
  }
  try {
    listInto(top, std::make_shared<Folder>(fd), dents.get());
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  if (error || jobs.empty()) return error;
  const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(worker, true);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) {
    // No thread to be had: walked here, where the working folder must not move.
    const bool own = tOwnFolder;
    tOwnFolder = false;
    worker(false);
    tOwnFolder = own;
  }
  for (std::thread& t : threads) t.join();
  return error;
}

// A folder born at or after `floor` holds nothing older: whatever is in it was made or moved in
// since, so its entries need not be looked at one by one. Only the birth time tells that; where a
// file system keeps none, every entry is looked at.
bool Service::bornSince(int fd, std::int64_t floor) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BTIME, &sx) != 0) return false;
  if (!(sx.stx_mask & STATX_BTIME)) return false;
  return sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec >= floor + coarseTick();
}

// Whether an entry found in a folder that came along with a move was made or moved in since the
// folder appeared (see settle): born since (made), or its status changed since while its contents
// did not (moved here: a rename changes the status time of what it moves and nothing else). An entry
// born before whose contents changed since came along, and was only changed; where the file system
// keeps no birth time, that cannot be told from one made since, and it is reported.
bool Service::cameSince(const struct statx& sx) {
  auto ns = [](const statx_timestamp& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
  const std::int64_t floor = growFloor_, tick = coarseTick();
  const bool born = sx.stx_mask & STATX_BTIME;
  const std::int64_t b = ns(sx.stx_btime), c = ns(sx.stx_ctime), m = ns(sx.stx_mtime);
  bool since = false, sure = true;
  if (born && b >= floor) {
    since = true;
    sure = b >= floor + tick;
  } else if (c >= floor && m < floor) {
    since = true;
    sure = c >= floor + tick;
  } else if (!born && c >= floor) {
    since = true;
    sure = false;
  }
  if (since && !sure) ++ambiguous_;
  return since;
}

// Reads whatever the kernel holds into the free part of the reader's buffer, behind what is still
// to be handled, without moving or growing the buffer (events being handled point into it).
// Returns false when the buffer filled up, so the kernel may still hold more.
bool Service::drain() {
  if (!buf_) return false;
  while (room_ - have_ >= kLargestEvent) {
    const ssize_t n = ::read(ino_, buf_ + have_, room_ - have_);
    if (n > 0) {
      have_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return true;  // empty (or failing, which the reader meets itself on its next read)
  }
  return false;
}

// What a folder's first listing found, and what the kernel queued for its new watches, reconciled
// so that each change gives exactly one notification:
//
// - "Already reported by the new watch": the kernel queues a folder's events inside the system call
//   that changes it, under the folder's lock, and a listing takes that lock too. So an entry the
//   listing saw that was made after the watch is in the queue already by the time the listing is
//   done. The queue is read up to now (drain) and each name is looked up among the events for the
//   new watches still to be handled: one whose first event there makes it (IN_CREATE,
//   IN_MOVED_TO) is left to that event; the listing reports nothing for it.
// - "Made since the folder appeared" against "came along with it": every entry made in or moved
//   into a folder gets a status-change time of that moment, and moving a folder changes no time of
//   what it holds. growFloor_ is a moment before the folder appeared (the reader last found the
//   kernel's queue empty before it read of it): an entry whose status changed since is reported as
//   made, one older came along and is not. Where the two are within one tick of the kernel's
//   coarse clock, or the entry's status changed since for another reason (written, its mode
//   changed), it is reported once rather than lost; ambiguous_ counts those.
// - A name whose first queued event removes it existed when the watch came, yet the listing may
//   have missed it: it is reported, as one made since (if it came along, this is one too many, and
//   counted as ambiguous).
void Service::settle() {
  if (found_.empty() && fresh_.empty()) return;
  const bool complete = drain();
  enum Kind : std::uint8_t { kMade, kRemoved };
  std::unordered_map<std::string, std::pair<Kind, bool>> first;  // "wd/name" -> (kind, isDir)
  std::unordered_set<int> fresh(fresh_.begin(), fresh_.end());
  auto keyOf = [](int wd, std::string_view name) {
    std::string key = std::to_string(wd);
    (key += '/') += name;
    return key;
  };
  for (std::size_t off = scanFrom_; off + sizeof(inotify_event) <= have_;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf_ + off);
    off += sizeof(inotify_event) + ev->len;
    if (off > have_) break;
    if (!ev->len || !fresh.count(ev->wd)) continue;
    const std::uint32_t m = ev->mask;
    if (!(m & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) continue;
    first.emplace(keyOf(ev->wd, ev->name),
                  std::pair{(m & (IN_CREATE | IN_MOVED_TO)) ? kMade : kRemoved, (m & IN_ISDIR) != 0});
  }
  std::unordered_set<std::string> listed;
  for (const Found& f : found_) {
    const std::string_view name(foundNames_.data() + f.nameAt, f.nameLen);
    const std::string key = keyOf(f.dir->wd, name);
    auto it = first.find(key);
    if (it != first.end()) {
      listed.insert(key);
      if (it->second.first == kMade) continue;  // its own event reports it
    }
    if (f.old) continue;
    if (!complete) ++ambiguous_;
    emit(f.dir->reg, f.isDir ? SHCNE_MKDIR : SHCNE_CREATE, {f.dir, name});
  }
  for (const auto& [key, what] : first) {
    if (what.first != kRemoved || listed.count(key)) continue;
    const std::size_t slash = key.find('/');
    const int wd = std::atoi(key.c_str());
    const std::string_view name = std::string_view(key).substr(slash + 1);
    for (const Found& f : found_) {
      if (f.dir->wd != wd) continue;
      ++ambiguous_;
      emit(f.dir->reg, what.second ? SHCNE_MKDIR : SHCNE_CREATE, {f.dir, name});
      break;
    }
  }
  found_.clear();
  foundNames_.clear();
  fresh_.clear();
}

// A subfolder appeared in a recursive registration's tree: watch it and everything in it at once,
// opened beneath the registration's folder by the path it has now. If that path does not lead to a
// folder (renamed or removed again, or an ancestor renamed, with the events still to be handled),
// a placeholder keeps its place: the events move or drop it, and it is tried again once they are
// handled, under the name it has by then.
void Service::grow(Dir* parent, std::string_view name, std::int64_t floor) {
  if (child(parent, name)) return;  // watched (or waited for) already
  const int fd = openBelow(parent, name);
  if (fd < 0) {
    const int err = errno;
    if (outOfResources(err)) {
      limitReached(parent->reg, parent, name, err);
    } else if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
      Dir* wait = newDir(parent->reg, parent, name);
      wait->placeholder = true;
      adopt(parent, wait);
      try {
        placeholders_.push_back({wait, floor});
      } catch (const std::bad_alloc&) {
        destroyTree(wait);
        throw;
      }
    }
    return;  // EACCES and the like: unreadable, its entry is still reported
  }
  Dir* node = newDir(parent->reg, parent, name);
  if (const int err = attach(node, fd, true)) {
    ::close(fd);
    freeDir(node);
    if (outOfResources(err)) limitReached(parent->reg, parent, name, err);
    return;
  }
  adopt(parent, node);
  fresh_.push_back(node->wd);
  growFloor_ = floor;
  walkInto(node, fd, Walk::Grow, bornSince(fd, floor));
  settle();
}

// Placeholders whose events have been handled: watched now under the names they have.
void Service::retryPlaceholders() {
  if (placeholders_.empty()) return;
  std::vector<Waiting> waiting;
  waiting.swap(placeholders_);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    Dir* wait = waiting[i].dir;
    Dir* parent = wait->parent;
    const std::string name(wait->name());
    // Out of the list first, so destroying it does not look for it there.
    wait->placeholder = false;
    destroyTree(wait);
    grow(parent, name, waiting[i].floor);
  }
}

void Service::limitReached(Registration* r, const Dir* parent, std::string_view name, int err) {
  emit(r, SHCNE_UPDATEDIR, {parent, name});
  std::atomic<bool>& warned = err == ENOSPC ? warnedLimit_
                              : err == ENOMEM ? warnedMemory_
                                              : warnedFiles_;
  if (!warned.exchange(true)) {
    const std::string what =
        err == ENOSPC ? watchLimitText()
        : err == ENOMEM
            ? std::string("The system is out of memory.")
            : std::string("The process has run out of file descriptors (") +
                  std::system_category().message(err) + "); raise its limit with ulimit -n.";
    std::fprintf(stderr, "Warning: %s Changes in %s and below are not reported.\n", what.c_str(),
                 parent ? pathOf(parent, name).c_str() : (r->path.empty() ? "/" : r->path.c_str()));
  }
}

// Watches the registration's folder, open as `fd` (closed if that fails), as its root.
Dir* Service::watchRoot(Registration* r, int fd) {
  Dir* root = newDir(r, nullptr, {});
  if (const int err = attach(root, fd)) {
    ::close(fd);
    freeDir(root);
    if (outOfResources(err)) limitReached(r, nullptr, {}, err);
    return nullptr;
  }
  r->root = root;
  noteRoot(r, fd);
  return root;
}

void Service::noteRoot(Registration* r, int fd) {
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  r->rootDev = known ? st.st_dev : 0;
  r->rootIno = known ? st.st_ino : 0;
}

void Service::rootGone(Registration* r) {
  if (!r->root) return;
  destroyTree(r->root);
  r->root = nullptr;
  emit(r, SHCNE_RMDIR, {});
  follow(r);
}

void Service::dropSentinel(Registration* r) {
  if (!r->sentinel) return;
  release(r->sentinel);
  freeDir(r->sentinel);
  r->sentinel = nullptr;
}

// Follows a registration's path while its folder is missing: watches the folder as soon as it is
// there again, or else the nearest ancestor that exists, for the next component to appear.
void Service::follow(Registration* r) {
  dropSentinel(r);
  const std::string rootPath = r->path.empty() ? "/" : r->path;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (const int fd = openFolder(rootPath); fd >= 0) {
      Dir* root = watchRoot(r, fd);
      if (!root) return;
      emit(r, SHCNE_MKDIR, {});
      fresh_.push_back(root->wd);
      growFloor_ = floor_;
      walkInto(root, fd, Walk::Grow, bornSince(fd, floor_));
      settle();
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
    Dir* sentinel = newDir(r, nullptr, want, true);
    if (attach(sentinel, fd) != 0) {
      ::close(fd);
      freeDir(sentinel);
      return;
    }
    // The next component may have come before the watch did.
    struct stat st;
    const bool appeared = ::fstatat(fd, want.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    r->sentinel = sentinel;
    if (!appeared) return;
    dropSentinel(r);
  }
}

void Service::rescan(Registration* r) {
  if (!r->root) {
    follow(r);
    return;
  }
  const int fd = openFolder(r->path.empty() ? "/" : r->path);
  Dir* fresh = newDir(r, nullptr, {});
  if (fd < 0 || attach(fresh, fd) != 0) {
    if (fd >= 0) ::close(fd);
    freeDir(fresh);
    rootGone(r);
    return;
  }
  noteRoot(r, fd);
  // The new tree takes its references before the old one lets go, so watches that are still
  // right are never removed and added again.
  walkInto(fresh, fd, Walk::Rescan, false);
  destroyTree(r->root);
  r->root = fresh;
}

// ----------------------------------------------------------------------------------------------
// Notifications: one allocation each, holding the two pointers and the identifier lists they
// point to, freed on the GUI thread once the message has been dispatched.

std::size_t Service::itemSize(const Registration* r, Item item) {
  std::size_t size = sizeof(USHORT) + r->records.size();
  for (const Dir* d = item.dir; d && d->parent; d = d->parent) size += sizeof(USHORT) + d->nameLen;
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
  for (const Dir* d = item.dir; d && d->parent; d = d->parent) put(d->name());
  end -= r->records.size();
  std::memcpy(end, r->records.data(), r->records.size());
}

// Posted under the lock (see flush), so once Deregister returns nothing more is posted for that
// registration.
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
  if (outbox_.capacity() < kOutboxLimit) {
    try {
      outbox_.reserve(kOutboxLimit);
    } catch (const std::bad_alloc&) {
      // No room to gather: post this one on its own, after those gathered already.
      flush();
      if (!PostMessageWithCleanup(r->hwnd, r->msg, reinterpret_cast<WPARAM>(block), event,
                                  freeBlock))
        std::free(block);
      return;
    }
  }
  outbox_.push_back({r->hwnd, r->msg, reinterpret_cast<WPARAM>(block), event, freeBlock});
  // A folder that appears with thousands of entries is shown as it is listed, not at the end.
  if (outbox_.size() >= kOutboxLimit) flush();
}

// Under the lock, like the making of the notifications, so Deregister still has the last word.
void Service::flush() {
  if (outbox_.empty()) return;
  PostMessagesWithCleanup(outbox_.data(), outbox_.size());
  outbox_.clear();
}

// ----------------------------------------------------------------------------------------------
// Registering

ULONG Service::Register(HWND hwnd, LONG events, UINT msg, bool recursive, PCIDLIST_ABSOLUTE pidl) {
  std::unique_ptr<Registration> r;
  try {
    r = std::make_unique<Registration>();
    r->path = ILPathOf(pidl);
    r->records.assign(reinterpret_cast<const char*>(pidl), ILGetSize(pidl) - sizeof(USHORT));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  r->hwnd = hwnd;
  r->msg = msg;
  r->events = events;
  r->recursive = recursive;
  if (events & SHCNE_UPDATEITEM) r->mask |= IN_MODIFY;
  if (events & SHCNE_ATTRIBUTES) r->mask |= IN_ATTRIB;
  if (r->path == "/") r->path.clear();

  DWORD error = ERROR_SUCCESS;
  ULONG id = 0;
  {
    std::lock_guard lock(mutex_);
    try {
      if (ino_ < 0) error = start();
      if (!error) {
        const std::string rootPath = r->path.empty() ? "/" : r->path;
        const int fd = openFolder(rootPath);
        const int openError = errno;
        r->root = newDir(r.get(), nullptr, {});
        if (fd < 0) {
          error = errorForOpen(openError, rootPath);
        } else if (const int err = attach(r->root, fd)) {
          ::close(fd);
          error = errorForOpen(err, rootPath);
        } else if (noteRoot(r.get(), fd); !recursive) {
          ::close(fd);
        } else if (const int err = walkSetup(r->root, fd)) {
          error = err == ENOSPC ? ERROR_WATCH_LIMIT : errorForOpen(err, rootPath);
        }
        if (!error) {
          id = ++lastId_;
          regs_.emplace(id, std::move(r));
          regs_[id]->id = id;
        }
      }
    } catch (const std::bad_alloc&) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::system_error&) {
      error = ERROR_NO_SYSTEM_RESOURCES;  // no thread for the reader
    }
    if (error && r && r->root) {
      destroyTree(r->root);  // nothing of a refused registration stays behind
      r->root = nullptr;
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
    if (r->root) destroyTree(r->root);
    r->root = nullptr;
      dropSentinel(r);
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
std::uint64_t ChangeNotifyAmbiguousCount() { return service().Ambiguous(); }
int ChangeNotifyInotifyFd() { return service().Fd(); }
