// The walks: opening folders beneath a registration's folder without following links, listing
// them, and watching whole trees, depth first with a bounded number of open folders, or on a few
// threads of their own while a registration is set up.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Engine.h"
#include "Limits.h"

namespace changenotify {

// Whether this thread has a working folder (working directory) of its own, so it may move it (see
// addWatch), and whether it has.
thread_local bool tOwnFolder = false;
thread_local bool tFolderMoved = false;

void takeOwnFolder() { tOwnFolder = ::unshare(CLONE_FS) == 0; }

// A working folder keeps its file system busy: go back to the root, so none stays unmountable.
void leaveFolder() {
  if (tFolderMoved && ::chdir("/") == 0) tFolderMoved = false;
}

// Opens the registration's own folder, following symbolic links as the name given does; paths
// longer than the kernel takes at once are walked a component at a time.
int openFolder(const std::string& path) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), kDirFlags);
  UniqueFd fd(::open("/", kDirFlags));
  std::size_t at = 0;
  while (fd && at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) fd.reset(::openat(fd.get(), path.substr(at, end - at).c_str(), kDirFlags));
    at = end + 1;
  }
  return fd.release();
}

// Opens a subfolder of a watched folder, confined to the registration's tree: from the descriptor
// of its own folder, one name at a time, never through a symbolic link at any depth. A folder
// swapped for a link anywhere on the way (even one already watched, whose rename is still in the
// queue) is not entered, so nothing outside the tree is ever watched. Only the registration's own
// folder was reached by following links, as its name says.
int Service::openBelow(const Dir* parent, std::string_view name) const {
  std::vector<std::string_view> chain;
  chain.push_back(name);
  const Dir* d = parent;
  for (; d->parent; d = d->parent) chain.push_back(d->name());
  // The registration's folder by its path, as long as that still leads to the folder watched.
  const Registration* r = d->reg;
  const UniqueFd rootFd(openFolder(r->path.empty() ? "/" : r->path));
  if (!rootFd) return -1;
  struct stat st;
  if (::fstat(rootFd.get(), &st) != 0 || st.st_dev != r->rootDev || st.st_ino != r->rootIno) {
    errno = ENOENT;
    return -1;
  }
  std::string rel;
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    if (!rel.empty()) rel += '/';
    rel += *c;
  }
  if (rel.size() < PATH_MAX) {
    open_how how{};
    how.flags = kDirFlags | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd.get(), rel.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
      return static_cast<int>(fd);
  }
  // Without openat2 (or for paths longer than it takes), the same one step at a time.
  UniqueFd fd(::fcntl(rootFd.get(), F_DUPFD_CLOEXEC, 0));
  for (auto c = chain.rbegin(); fd && c != chain.rend(); ++c)
    fd.reset(::openat(fd.get(), std::string(*c).c_str(), kDirFlags | O_NOFOLLOW));
  return fd.release();
}

// Whether a folder's link count is two plus its subfolders, so two means it has none. Not so on
// every file system (btrfs says 1, some say 2 whatever they hold), so only on those known to.
bool Service::countsSubfolders(int fd, dev_t dev) {
  if (dev != nlinkDev_ || !nlinkDev_) {
    struct statfs fs;
    nlinkDev_ = dev;
    nlinkTells_ =
        ::fstatfs(fd, &fs) == 0 &&
        (fs.f_type == TMPFS_MAGIC || fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC);
  }
  return nlinkTells_;
}

// Lists a folder once. Collects its subfolders when the walk goes down the tree, and, when it grows
// the tree, what it found for settle() to decide on. Returns 0 or the resource that ran out.
int Service::listFolder(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs,
                        const Judge& j) {
  Registration* r = dir->reg;
  const bool growing = mode == Walk::Grow;
  if (!growing && !r->recursive) return 0;
  if (!growing) {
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
      if (growing && !j.young) {
        struct statx sx;
        if (::statx(fd, de->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_CTIME | STATX_MTIME | STATX_BTIME, &sx) == 0) {
          isDir = S_ISDIR(sx.stx_mode);
          old = !cameSince(sx, j);
        }
      } else if (de->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir = ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (growing) {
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
int Service::walkInto(Dir* top, int fd, Walk mode, const Judge& judge) {
  struct Frame {
    Dir* dir;
    UniqueFd fd;  // closed while deeper than kKeptFolders; found again through ".."
    Judge judge;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
  };
  // A Dir made and watched, not yet in the tree: given up with its watch if the walk ends first.
  struct Loose {
    Service* service;
    Dir* dir = nullptr;
    ~Loose() {
      if (!dir) return;
      service->releaseWatch(dir);
      freeDir(dir);
    }
  } loose{this};
  UniqueFd topFd(fd);
  std::vector<Frame> stack;  // declared after loose: its descriptors are closed first
  // Out of resources while growing: the folder that could not be had is reported, the rest goes on.
  auto failed = [&](int err, const Dir* parent, std::string_view name) {
    if (mode == Walk::Setup) return err;
    limitReached(parent->reg, parent, name, err);
    return 0;
  };
  try {
    stack.push_back({top, std::move(topFd), judge, 0, 0, {}, 0});
    if (const int err = listFolder(top, fd, mode, stack.back().subdirs, judge)) {
      if (failed(err, top, {})) return err;
    }
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.subdirs.size()) {
        const UniqueFd done = std::move(f.fd);
        stack.pop_back();
        if (!stack.empty() && !stack.back().fd && done) {
          // Back up through "..", making sure it is still the folder we came down from.
          Frame& up = stack.back();
          UniqueFd fdUp(::openat(done.get(), "..", kDirFlags));
          const int err = errno;
          struct stat st;
          if (fdUp && ::fstat(fdUp.get(), &st) == 0 && st.st_dev == up.dev && st.st_ino == up.ino) {
            up.fd = std::move(fdUp);
          } else if (!fdUp && outOfResources(err)) {
            if (failed(err, up.dir, {})) return err;
          }
          // Otherwise moved meanwhile: the rest of it is left to its own events.
        }
        continue;
      }
      const std::string& name = f.subdirs[f.next++];
      if (!f.fd || child(f.dir, name)) continue;
      UniqueFd sub(::openat(f.fd.get(), name.c_str(), kDirFlags | O_NOFOLLOW));
      if (!sub) {
        const int err = errno;
        if (outOfResources(err) && failed(err, f.dir, name)) return err;
        if (err == EACCES) unreadable(f.dir, f.fd.get());
        continue;  // gone, replaced by a link, or unreadable: its entry still reports
      }
      Dir* node = newDir(f.dir->reg, f.dir, name);
      if (const int err = attachWatch(node, sub.get(), true)) {
        freeDir(node);
        // Watched elsewhere in the tree already: while growing, a rename still queued, whose
        // entry the listing may have reported too.
        if (err == EEXIST && mode == Walk::Grow) ++ambiguous_;
        if (outOfResources(err) && failed(err, f.dir, name)) return err;
        continue;
      }
      loose.dir = node;
      adoptChild(f.dir, node);
      loose.dir = nullptr;
      if (mode == Walk::Grow) fresh_.push_back(node);
      const Judge subJudged = mode == Walk::Grow ? subJudge(f.judge, sub.get()) : Judge{};
      if (stack.size() >= kKeptFolders) {
        struct stat st;
        if (::fstat(f.fd.get(), &st) == 0) {
          f.dev = st.st_dev;
          f.ino = st.st_ino;
          f.fd.reset();
        }
      }
      const int subFd = sub.get();
      stack.push_back({node, std::move(sub), subJudged, 0, 0, {}, 0});
      if (const int err = listFolder(node, subFd, mode, stack.back().subdirs, subJudged)) {
        if (failed(err, node, {})) return err;
      }
    }
  } catch (const std::bad_alloc&) {
    stack.clear();
    if (mode == Walk::Setup) return ENOMEM;
    limitReached(top->reg, top, {}, ENOMEM);
  }
  return 0;
}

// Setting up walks on a thread of its own, whose working folder may move (see addWatch); the
// caller waits, holding the lock. Walks in place when no thread can be had.
int Service::walkSetup(Dir* top, int fd) { return walkParallel(top, fd); }

// Setting up a large tree: a few threads open, watch and list folders side by side (the system
// calls are nearly all of the cost, and the kernel serves them in parallel), while the tree's
// bookkeeping is done one at a time under a lock of the walk's own. Each folder is still watched
// before it is listed, and opened beneath its parent's descriptor without following a link. A
// parent's descriptor stays open until its last subfolder is opened; jobs are taken newest first,
// so the walk goes deep before wide and few descriptors are open at once. Returns 0 or the
// resource that ran out, which refuses the registration (the caller frees the partial tree).
int Service::walkParallel(Dir* top, int fd) {
  UniqueFd topFd(fd);
  using Folder = UniqueFd;  // shared by the jobs of its subfolders, closed after the last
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
    if (::fstat(folder->get(), &st) == 0 && st.st_nlink == 2 && tells && st.st_dev == topSt.st_dev)
      return;
    std::vector<std::string> names;
    for (;;) {
      const ssize_t n = ::getdents64(folder->get(), dents, kDentsBuffer);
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
          isDir = ::fstatat(folder->get(), de->d_name, &sub, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(sub.st_mode);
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
    UniqueFd sub(::openat(job.in->get(), job.name.c_str(), kDirFlags | O_NOFOLLOW));
    const int openErr = errno;
    if (!sub && openErr == EACCES) unreadable(job.parent, job.in->get());
    job.in.reset();
    if (!sub) {
      if (outOfResources(openErr)) {
        std::lock_guard g(lock);
        fail(openErr);
      }
      return;  // gone, replaced by a link, or unreadable
    }
    auto folder = std::make_shared<Folder>(std::move(sub));
    const int wd = addWatch(folder->get(), mask);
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
        if (!watches_.Find(wd)) ::inotify_rm_watch(ino_.get(), wd);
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
      if (const int err = indexWatch(node, wd, true)) {
        freeDir(node);
        if (err != EEXIST) fail(err);  // else shown twice by a bind mount: watched once
        return;
      }
      try {
        adoptChild(job.parent, node);
      } catch (const std::bad_alloc&) {
        releaseWatch(node);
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
  if (!dents) return ENOMEM;
  try {
    listInto(top, std::make_shared<Folder>(std::move(topFd)), dents.get());
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  if (error || jobs.empty()) return error;
  // As many as the machine runs at once, up to where the instance's own lock, which every
  // inotify_add_watch takes, leaves nothing more to gain (measured: see the README's benchmarks).
  constexpr unsigned kMostHelpers = 12;
  const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostHelpers);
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

}  // namespace changenotify
