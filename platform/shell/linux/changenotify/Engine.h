// Inside the change-notification service: what its parts share. The service is one instance for
// the process (service()); its parts are the watch tree (WatchTree.cpp), the reader (Reader.cpp),
// the walks that set up and grow trees (Walk.cpp, NewFolders.cpp), and, in ChangeNotify.cpp, the
// registrations, the mapping of events to notifications, following a missing folder, rescans and
// the outbox. Nothing outside the service includes this.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Batch.h"
#include "DirIndex.h"
#include "ReadBuffer.h"
#include "UniqueFd.h"
#include "WatchTree.h"
#include "shell/ShlObj.h"

namespace changenotify {

using Clock = std::chrono::steady_clock;

// What every watch asks of the kernel, whatever the registration's events: enough to follow the
// tree's shape and the folder itself. IN_MODIFY and IN_ATTRIB only where someone wants them, as
// they are by far the most frequent.
constexpr std::uint32_t kShapeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Tens of kilobytes: a burst is drained in few reads without holding much memory.
constexpr std::size_t kReadBuffer = 64 * 1024;
// While a long walk holds the lock, the reader keeps the kernel's queue empty by gathering events
// in memory, up to this much; past it the kernel's queue takes the rest, as it would anyway.
constexpr std::size_t kBacklogLimit = 64 * 1024 * 1024;
constexpr auto kBacklogGlance = std::chrono::milliseconds(2);
// Room for the largest event, without which a read fails rather than returning less.
constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
// The two halves of a rename (IN_MOVED_FROM, then IN_MOVED_TO with the same cookie) are queued
// within one system call; if the second is not there yet, it is not worth waiting long for: a file
// moved out of the tree never gets one.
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

inline std::int64_t coarseNow() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline std::int64_t coarseTick() {
  static const std::int64_t tick = [] {
    timespec ts;
    return ::clock_getres(CLOCK_REALTIME_COARSE, &ts) == 0 ? ts.tv_sec * 1000000000LL + ts.tv_nsec
                                                           : 10000000LL;
  }();
  return tick;
}

// The thread's working folder (working directory); see addWatch.
extern thread_local bool tOwnFolder;
extern thread_local bool tFolderMoved;
void takeOwnFolder();
void leaveFolder();

// Opens the registration's own folder, following symbolic links as the name given does.
int openFolder(const std::string& path);

struct Registration {
  ULONG id = 0;
  HWND hwnd = nullptr;
  UINT msg = 0;
  LONG events = 0;
  bool recursive = false;
  std::uint32_t mask = kShapeMask;
  std::string path;     // without a trailing slash: "" for the file system's root
  std::string records;  // the root's identifier list without its ending record
  TreeOwner root;       // with everything below it
  TreeOwner sentinel;
  // The folder that root watches, to tell whether the path still leads to it. Not kept open: an
  // open folder's removal is told only once the last descriptor on it goes.
  dev_t rootDev = 0;
  ino_t rootIno = 0;
  bool reported = false;  // something was posted since the path was last looked at (checkRoots)
};

// A place in a registration's tree: the entry `name` of folder `dir`, the folder itself when the
// name is empty, or the registration's own folder when there is no Dir (it may be gone).
struct Place {
  const Dir* dir = nullptr;
  std::string_view name;
};

// How a folder that appeared is judged, entry by entry, and what its subfolders inherit (see
// NewFolders.cpp): young, everything in it was made since (it was made itself, after its parent
// appeared); or it came along with a move that happened between lo and hi, so an entry whose status
// changed before lo came along and one changed after hi was made or moved in since. Times in
// nanoseconds, compared in units of `gran`, the file system's own granularity.
struct Judge {
  bool young = false;
  bool births = false;    // the file system keeps birth times
  std::int64_t lo = 0;    // no later than the move (or, young, than the folder's birth)
  std::int64_t hi = 0;    // no earlier than the move
  std::int64_t born = 0;  // a young folder's birth, or lo where birth times are not kept
  std::int64_t gran = 1;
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
    return ino_.get();
  }

 private:
  DWORD start();
  // The reader (Reader.cpp).
  // The first half of a rename (IN_MOVED_FROM) at the front of the buffer, by its cookie, and
  // until when its second half is waited for.
  struct PairWindow {
    std::uint32_t cookie = 0;
    Clock::time_point deadline{};
  };
  void stop();
  void run();
  bool readAndHandle(PairWindow& pair);
  void parkIfHeld();
  std::size_t process(bool forceFirst);  // under the lock
  bool drain();
  void restart(const char* what, int err);
  void restartLocked();

  // The watch tree (WatchTree.cpp).
  int addWatch(int fd, std::uint32_t mask);
  int attachWatch(Dir* d, int fd, bool once = false);
  int indexWatch(Dir* d, int wd, bool once);
  void releaseWatch(Dir* d);
  bool attachedTo(int wd, const Dir* d);
  Dir* child(const Dir* parent, std::string_view name);
  void adoptChild(Dir* parent, Dir* d);
  void destroyTree(Dir* top);
  void dropChild(Dir* parent, std::string_view name);
  void moveChild(Dir* from, std::string_view fromName, Dir* to, std::string_view toName);
  void watchEnded(int wd);
  std::string pathOf(const Dir* d, std::string_view name) const;

  // The walks (Walk.cpp).
  int openBelow(const Dir* parent, std::string_view name) const;
  bool countsSubfolders(int fd, dev_t dev);
  int listFolder(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs, const Judge& j);
  int walkInto(Dir* top, int fd, Walk mode, const Judge& j = {});
  int walkSetup(Dir* top, int fd);
  int walkParallel(Dir* top, int fd);

  // New folders (NewFolders.cpp).
  Judge topJudge(int fd, bool made, bool direct, std::int64_t floor) const;
  Judge subJudge(const Judge& parent, int fd);
  bool stillAt(const Dir* parent, std::string_view name, int fd) const;
  bool cameSince(const struct statx& sx, const Judge& j);
  void settle();
  void watchNewFolder(Dir* parent, std::string_view name, std::int64_t floor, bool made,
                      bool direct = true, bool letIn = false);
  void unreadable(const Dir* parent, int parentFd);
  void retryPlaceholders();

  // Mounts (Mounts.cpp).
  struct Mount {
    long id;
    std::string path;
    auto operator<=>(const Mount&) const = default;
  };
  bool readMounts(std::vector<Mount>& out);
  void startMounts();
  void followMounts();
  void rewatchAt(Registration* r, Dir* parent, std::string_view name);

  // Events, registrations' roots, following and rescans (ChangeNotify.cpp).
  void handle(const inotify_event* ev);
  void handleMove(const inotify_event* from, const inotify_event* to);
  void overflow();
  void checkRoots();
  void rewatch(Registration* r);
  void noteRoot(Registration* r, int fd);
  Dir* watchRoot(Registration* r, int fd);
  void limitReached(Registration* r, const Dir* parent, std::string_view name, int err);
  void rootGone(Registration* r);
  void dropSentinel(Registration* r);
  void followPath(Registration* r);
  void rescan(Registration* r);

  // The outbox (ChangeNotify.cpp).
  void emit(Registration* r, LONG event, Place a, const Place* b = nullptr);
  void flush();
  static std::size_t itemSize(const Registration* r, Place item);
  static void writeItem(const Registration* r, Place item, char* at, std::size_t size);

  std::timed_mutex mutex_;  // everything below, between the GUI thread and the reader
  UniqueFd ino_;            // the inotify instance
  UniqueFd wake_;           // an eventfd that wakes the reader for a stop or a hold
  // The mount table, as last read, and the descriptor the reader polls for its changes; the
  // reader's alone.
  UniqueFd mountsFd_;
  std::vector<Mount> mounts_;
  std::thread reader_;
  std::unordered_map<ULONG, std::unique_ptr<Registration>> regs_;
  DirIndex<ByWatch> watches_;
  DirIndex<ByName> children_;
  ULONG lastId_ = 0;
  std::vector<std::uint32_t> pairedCookies_;  // renames whose second half is still ahead
  // Scratch, so an event costs no allocation: the Dirs on an event's watch, and on the watch of
  // a rename's second half (IN_MOVED_TO).
  std::vector<Dir*> watchChain_, toWatchChain_;
  // Notifications made but not yet posted: they go to the GUI thread's queue together, taking its
  // lock once per read rather than once each, and always before the lock above is let go.
  static constexpr std::size_t kOutboxLimit = 4096;
  std::vector<PostedMessageEntry> outbox_;
  // What the notifications in it point to.
  Batch batch_;
  std::uint64_t handled_ = 0;  // events handled so far: the reader's own, to tell a stream
  ReadBuffer buf_;             // the reader's: events read and not yet handled
  std::size_t scanFrom_ = 0;   // the first event after the one being handled
  // A moment (the kernel's coarse clock) before anything still in the buffer happened: taken
  // before the last read that found the kernel's queue empty with nothing left in the buffer.
  std::int64_t floor_ = 0;
  // A moment (the same clock) after anything in the buffer happened: taken after the last read
  // that brought events.
  std::int64_t readAt_ = 0;
  struct Found {
    const Dir* dir;
    std::uint32_t nameAt;
    std::uint16_t nameLen;
    bool isDir;
    bool old;  // came along with its folder
  };
  std::vector<Found> found_;  // what listings of new folders found, for settle()
  std::string foundNames_;
  std::vector<const Dir*> fresh_;  // those folders, on the watches they got
  struct Waiting {
    Dir* dir;
    std::int64_t floor;
    bool made;  // by IN_CREATE, not moved in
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

Service& service();

inline bool Service::attachedTo(int wd, const Dir* d) {
  Dir** head = watches_.Find(wd);
  for (const Dir* x = head ? *head : nullptr; x; x = x->sameWatch)
    if (x == d) return true;
  return false;
}

inline Dir* Service::child(const Dir* parent, std::string_view name) {
  Dir** slot = children_.Find({parent, name});
  return slot ? *slot : nullptr;
}

// The Dirs on one watch, copied, as handling one may end another.
inline void chainOf(Dir** head, std::vector<Dir*>& out) {
  out.clear();
  for (Dir* x = head ? *head : nullptr; x; x = x->sameWatch) out.push_back(x);
}

}  // namespace changenotify
