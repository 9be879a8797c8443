// A simulated kernel for the change-notification service's tests: an in-memory tree of folders,
// files and links, with inotify, the mount table and the clocks, behind the same Kernel the service
// runs on in the program. A test changes the tree through the writers' operations below, each one
// atomic and queuing exactly the events Linux queues for it, in Linux's order, and can put them
// between any two of the service's calls (beforeCall), which no real kernel lets it do.
//
// Descriptors are the process's own: every open hands out a real number (a duplicate of one the
// simulation keeps), mapped to the simulated open folder, so the service closes them as it closes
// any (UniqueFd) and the process's descriptor limit holds. A number that no longer refers to that
// duplicate was closed; the simulation looks at the numbers it handed out at every call, which is
// how a removed folder that is still open keeps its watch until its last descriptor goes, as on
// Linux. The inotify instance is a real eventfd, readable while events are queued, so a thread can
// poll it; the mount table's descriptor polls with priority (POLLPRI) when a mount comes or goes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/linux/changenotify/Kernel.h"

namespace sim {

class SimKernel final : public changenotify::Kernel {
 public:
  struct Options {
    std::int64_t granularity = 1;    // file times kept in units of this many ns (1, or 1 s as ext2)
    bool births = true;              // statx gives STATX_BTIME
    bool linkCounts = true;          // a folder's st_nlink is 2 + subfolders, else 1 (as btrfs)
    std::size_t queueLimit = 16384;  // events queued before IN_Q_OVERFLOW
    bool reuseWds = false;           // a removed watch descriptor is handed out again at once
    std::int64_t tick = 4'000'000;   // the coarse clock's step, ns
    std::int64_t opStep = 1'000'000;  // each writer operation moves the clock on this far first
    std::int64_t callStep = 1'000;    // each call the service makes moves it on this far
    std::size_t watchLimit = 0;       // watches an instance may hold, then ENOSPC (0: any number)
    // A listing shows only the entries that were there when its folder was opened or last
    // rewound, as btrfs does: what is made meanwhile waits for the next rewind.
    bool listingsAsOpened = false;
  };
  SimKernel();
  explicit SimKernel(Options options);
  ~SimKernel() override;
  SimKernel(const SimKernel&) = delete;
  SimKernel& operator=(const SimKernel&) = delete;

  // The service's calls (see Kernel.h), as the real ones behave, errno included.
  int inotifyInit() override;
  int inotifyRenew(int ino) override;
  int addWatch(int ino, int fd, std::uint32_t mask) override;
  int rmWatch(int ino, int wd) override;
  ssize_t readEvents(int ino, void* buf, std::size_t size) override;
  int open(const char* path, int flags) override;
  int openAt(int dirFd, const char* name, int flags) override;
  int openBeneath(int dirFd, const char* rel, int flags) override;
  int dupFd(int fd) override;
  int stat(const char* path, struct stat* st) override;
  int fstat(int fd, struct stat* st) override;
  int fstatAt(int dirFd, const char* name, struct stat* st, int flags) override;
  int statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* sx) override;
  int fstatfs(int fd, struct statfs* fs) override;
  ssize_t getdents(int fd, void* buf, std::size_t size) override;
  int rewindFolder(int fd) override;
  bool realPath(const char* path, std::string& out) override;
  int openMountTable() override;
  ssize_t pread(int fd, void* buf, std::size_t size, off_t at) override;
  std::int64_t coarseNow() override;
  std::int64_t fineNow() override;
  std::int64_t coarseTick() override;
  changenotify::Clock::time_point steadyNow() override;

  // The tree: "/" exists; tests build under any absolute path (e.g. "/w" watched, "/o" outside).
  // Writers' operations, each one atomic, queuing inotify events exactly as Linux does; return 0
  // or an errno value. Paths absolute; symbolic links followed as the real call would. Each moves
  // the clock on by opStep first (mkdirs for each folder it makes, removeTree for each removal).
  int mkdir(const std::string& path, mode_t mode = 0755);
  int mkdirs(const std::string& path);  // mkdir -p
  int create(const std::string& path);  // open(O_CREAT|O_WRONLY) + close
  int write(const std::string& path);   // open(O_WRONLY), write, close
  int chmod(const std::string& path, mode_t mode);
  int rename(const std::string& from, const std::string& to);
  int unlink(const std::string& path);
  int rmdir(const std::string& path);
  int removeTree(const std::string& path);  // rm -rf, children first, in listing order
  int link(const std::string& from, const std::string& to);
  int symlink(const std::string& target, const std::string& path);
  int mount(const std::string& path);  // an empty file system over the folder
  int unmount(const std::string& path);
  void advance(std::int64_t ns);  // the clocks (real-time and steady) move on

  // The reader: how many events one readEvents call gives at most (0: as many as fit).
  void setReadLimit(std::size_t events);
  std::size_t queued() const;  // events in the instance's queue now
  // Called at the start of every call the service makes (not the writers' ones), outside the
  // simulation's lock, with the call's name ("addWatch", "openAt", "getdents", "readEvents", ...):
  // a test runs writers' operations from it to put them between the service's calls.
  std::function<void(const char* call)> beforeCall;

  // What the tree and the watches are now.
  // Every folder's path at and under `under`, sorted.
  std::vector<std::string> folders(const std::string& under) const;
  // Every entry's path (files, links, folders) under `under`, sorted, folders with a trailing '/'.
  std::vector<std::string> entries(const std::string& under) const;
  // The current path of every watched inode of the (latest) instance, sorted; "?" + inode number
  // for one no longer linked.
  std::vector<std::string> watchedPaths() const;

 private:
  struct Inode {
    std::uint64_t ino = 0;
    std::size_t fs = 0;  // index in fss_
    mode_t mode = 0;
    std::uint32_t links = 0;    // names leading to it; a folder: 1 while it is in its parent
    std::uint32_t subdirs = 0;  // a folder's
    std::int64_t atime = 0, mtime = 0, ctime = 0, btime = 0;
    std::int64_t size = 0;
    std::string target;                            // a symbolic link's
    std::map<std::string, std::uint64_t> entries;  // a folder's, listed in this (name) order
    std::map<std::string, std::uint64_t>
        entryAt;               // when each entry was made (see listingsAsOpened)
    std::uint64_t parent = 0;  // a folder's, kept once removed (for "..")
    std::set<std::pair<std::uint64_t, std::string>> names;  // the folders and names it is at
    bool isDir() const { return S_ISDIR(mode); }
    bool isLink() const { return S_ISLNK(mode); }
  };
  struct Fs {
    int id = 0;  // the mount's identifier in the table
    int parentId = 0;
    dev_t dev = 0;
    std::uint64_t root = 0;
    std::uint64_t covered = 0;  // the folder it is mounted over; 0 for "/"
    bool live = true;
  };
  // An open file: the inode and its listing's cursor, shared by duplicates.
  struct OpenFile {
    std::uint64_t ino = 0;
    int stage = 0;      // 0: "." next, 1: ".." next, 2: the names after `after`
    std::string after;  // the last name listed
    std::int64_t served = 0;
    std::uint64_t horizon = 0;  // entries made later are not listed (see listingsAsOpened)
  };
  struct Watch {
    std::uint64_t ino = 0;
    std::uint32_t mask = 0;
    std::uint64_t seq = 0;  // when added: an unmount ends the newest first
  };
  struct Event {
    int wd = 0;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string name;
  };
  struct Instance {
    int own = -1;  // the simulation's own descriptor of the eventfd, to signal it safely
    std::map<int, Watch> watches;
    std::map<std::uint64_t, int> byInode;
    std::deque<Event> queue;
    bool overflowQueued = false;
    int lastWd = 0;
  };
  struct MountTable {
    int peer = -1;  // the simulation's end of the socket pair
    ino_t ino = 0;  // the service's end, to tell the number still is it
    bool signalled = false;
  };
  // Where a path led: the folder its last name is in and what that name is there (none: missing),
  // and what the path leads to (what is mounted over the entry, if anything). No folder: the path
  // ended at "/", "." or "..".
  struct Found {
    Inode* dir = nullptr;
    std::string name;
    Inode* entry = nullptr;
    Inode* node = nullptr;
  };
  enum : int { kFollow = 1, kBeneath = 2, kNoLinks = 4 };

  void enter(const char* call);
  void writerStep();
  std::int64_t stamp() const;
  Inode& inode(std::uint64_t ino) { return inodes_.at(ino); }
  const Inode& inode(std::uint64_t ino) const { return inodes_.at(ino); }
  Inode& root() { return *covering(&inode(fss_[0].root)); }
  Inode* covering(Inode* n);
  const Inode* covering(const Inode* n) const;
  Inode* up(Inode* d);
  int lookup(Inode* start, std::string_view path, int how, Found& out);
  int resolveAt(int dirFd, const char* name, int flags, Inode*& out);
  int openFrom(Inode* start, const char* path, int flags, int how);
  Inode& newInode(std::size_t fs, mode_t mode);
  void addEntry(Inode& dir, const std::string& name, Inode& child);
  void removeEntry(Inode& dir, const std::string& name);
  void touch(Inode& dir);
  std::uint32_t nlinkOf(const Inode& n) const;
  void fillStat(const Inode& n, struct stat* st) const;
  bool pathOf(const Inode& n, std::string& path) const;
  void listUnder(const Inode& d, const std::string& prefix, bool onlyFolders,
                 std::vector<std::string>& out) const;

  // Descriptors.
  int handOut(std::uint64_t ino);
  int handOut(const std::shared_ptr<OpenFile>& f);
  void forget(int fd);
  void reap();
  void endClosed();
  bool isOpen(std::uint64_t ino) const;
  OpenFile* file(int fd);
  void signalMounts();

  // inotify.
  void post(Instance& in, Event e);
  void deliver(Instance& in, int wd, std::uint32_t mask, std::uint32_t cookie,
               const std::string& name);
  void endWatch(Instance& in, int wd);
  void entryEvent(const Inode& dir, std::uint32_t ev, const std::string& name, bool isDir,
                  std::uint32_t cookie = 0);
  void selfEvent(const Inode& n, std::uint32_t ev);
  void bothEvents(const Found& f, std::uint32_t ev);
  void lastLinkGone(std::uint64_t ino);
  void finish(std::uint64_t ino);
  int allocateWd(const Instance& in) const;

  // The writers' operations, under the lock.
  int mkdirLocked(const std::string& path, mode_t mode);
  int unlinkLocked(const std::string& path);
  int rmdirLocked(const std::string& path);
  int removeTreeLocked(const std::string& path);

  Options options_;
  mutable std::mutex mutex_;  // everything below
  std::int64_t now_;          // the fine real-time clock, ns
  std::int64_t start_;
  changenotify::Clock::duration steadyBase_;
  std::map<std::uint64_t, Inode> inodes_;
  std::vector<Fs> fss_;
  std::map<std::uint64_t, std::size_t> mountedOver_;  // a folder's inode, what is mounted on it
  std::uint64_t nextIno_ = 2;
  std::uint64_t entriesMade_ = 0;  // entries made so far, the latest's number
  int nextMountId_ = 21;
  std::uint32_t cookie_ = 1000;
  std::uint64_t watchSeq_ = 0;
  int template_ = -1;  // every handed-out file descriptor is a duplicate of this
  dev_t templateDev_ = 0;
  ino_t templateIno_ = 0;
  std::map<int, std::shared_ptr<OpenFile>> files_;
  std::map<int, Instance> instances_;
  std::map<int, MountTable> tables_;
  std::set<std::uint64_t> awaitingClose_;  // no link left, still open: its watches end at close
  int current_ = -1;                       // the latest instance
  std::size_t readLimit_ = 0;
};

}  // namespace sim
