// The simulated kernel (see SimKernel.h). What each operation queues, and in what order, is what
// Linux 7.3 queued for the same operation on a tmpfs, probed with a small program that watched
// every event (IN_ALL_EVENTS) on the folder and on the inodes concerned. "W" is the parent's
// watch (with the entry's name), "D", "F", "E", "G" the inodes' own (no name):
//   mkdir w/d                      W CREATE|ISDIR d
//   create w/f (new), close        W CREATE f, W OPEN f, W CLOSE_WRITE f
//   write w/f (existing)           W OPEN f, F OPEN, W MODIFY f, F MODIFY, W CLOSE_WRITE f,
//                                  F CLOSE_WRITE (each step: the parent first, then the inode)
//   open(O_CREAT) existing w/f     W OPEN f, F OPEN, W CLOSE_WRITE f, F CLOSE_WRITE
//   chmod w/d                      W ATTRIB|ISDIR d, D ATTRIB|ISDIR
//   link w/f w/g                   F ATTRIB, W CREATE g
//   unlink w/g (f linked still)    F ATTRIB, W DELETE g
//   unlink w/f (its last link)     F ATTRIB, F DELETE_SELF, F IGNORED, W DELETE f
//   rmdir w/d                      D DELETE_SELF, D IGNORED, W DELETE|ISDIR d
//   rmdir w/d, w/d open            W DELETE|ISDIR d; D DELETE_SELF, D IGNORED once the last
//                                  descriptor is closed (so too an unlinked file held open)
//   rename w/d w/e                 W MOVED_FROM|ISDIR d, W MOVED_TO|ISDIR e (one cookie),
//                                  D MOVE_SELF; only the watched parents' halves are queued
//   rename w/d w/e, e an empty     W MOVED_FROM|ISDIR d, W MOVED_TO|ISDIR e, E ATTRIB|ISDIR,
//     watched folder (or w/f w/g)  D MOVE_SELF, E DELETE_SELF, E IGNORED (the last two at close
//                                  when e is open; a file with another link: E ATTRIB only)
//   rename onto the same inode     nothing, and 0 (the same name, or another link of it)
//   umount                         for each watch on the file system, newest watch first:
//                                  UNMOUNT (|ISDIR for a folder), IGNORED
//   rm_watch                       IGNORED
// DELETE_SELF, MOVE_SELF and IGNORED never carry ISDIR; every other event on a folder does, on
// its own watch too. An event the same as the last one queued (wd, mask, name; not the cookie: a
// second MOVED_FROM of one name merged into the first, which kept its cookie) is not queued again.
// With max_queued_events at N the queue holds N events and then one IN_Q_OVERFLOW (wd -1), which
// counts as queued: nothing more is queued, not even an event that would merge, until reads make
// room, and a new IN_Q_OVERFLOW only once the last one was read. Watch descriptors count up, one
// removed is not given again (1, 2, rm 2, 3, 4). Also probed: the read errors (a buffer too small
// for the first event EINVAL, empty EAGAIN), names padded with zeros to a multiple of 16 bytes,
// getdents64 of a removed folder ENOENT (".." of it still opens), of a file ENOTDIR, a buffer too
// small for the next entry EINVAL, and openat2 with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS: a link on
// the way ELOOP, a last one ENOTDIR with O_NOFOLLOW|O_DIRECTORY (ELOOP without O_DIRECTORY, or
// without O_NOFOLLOW), ".." above the start or an absolute path EXDEV. statx gives STATX_BTIME
// only when asked for it, and always STATX_BASIC_STATS and STATX_MNT_ID.
#include "SimKernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace sim {

namespace {

constexpr std::int64_t kStart = 1'750'000'000LL * 1'000'000'000LL;
constexpr std::int64_t kDirentSize = 20;  // what tmpfs adds to a folder's size per entry
constexpr int kMaxLinks = 40;             // symbolic links followed in one lookup

int fail(int err) {
  errno = err;
  return -1;
}

// Which inode the number `fd` refers to now, if any. The kernel's own call rather than the C
// library's: another thread may be closing the number at this very moment, which is harmless here
// (the answer is then that it is gone) but which ThreadSanitizer would take for a race on the
// descriptor, as it takes any use of a number that another thread closes.
bool inodeBehind(int fd, dev_t& dev, ino_t& ino) {
  struct statx sx {};
  if (::syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0) return false;
  dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  ino = sx.stx_ino;
  return true;
}

timespec toStatTime(std::int64_t ns) {
  timespec ts{};
  ts.tv_sec = ns / 1'000'000'000LL;
  ts.tv_nsec = ns % 1'000'000'000LL;
  return ts;
}

statx_timestamp toStatx(std::int64_t ns) {
  statx_timestamp t{};
  t.tv_sec = ns / 1'000'000'000LL;
  t.tv_nsec = static_cast<std::uint32_t>(ns % 1'000'000'000LL);
  return t;
}

unsigned char typeOf(mode_t mode) {
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISLNK(mode)) return DT_LNK;
  return DT_REG;
}

// A path's names, in order; empty ones (from "//" or a trailing '/') left out.
void split(std::string_view path, std::deque<std::string>& components) {
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) components.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// As mountinfo writes a mount point: blanks, tabs, newlines and backslashes in octal.
std::string escaped(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto u = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + ((u >> 6) & 7));
      out += static_cast<char>('0' + ((u >> 3) & 7));
      out += static_cast<char>('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

SimKernel::SimKernel() : SimKernel(Options{}) {}

SimKernel::SimKernel(Options options)
    : options_(options),
      now_(kStart),
      start_(kStart),
      steadyBase_(changenotify::Clock::now().time_since_epoch()) {
  if (options_.granularity < 1) options_.granularity = 1;
  if (options_.tick < 1) options_.tick = 1;
  // A file of its own, so a number still refers to one of the duplicates exactly when fstat
  // finds this inode behind it.
  template_ = ::memfd_create("sim-kernel", MFD_CLOEXEC);
  if (template_ >= 0) inodeBehind(template_, templateDev_, templateIno_);
  Fs rootFs;
  rootFs.id = nextMountId_++;
  rootFs.parentId = 1;
  rootFs.dev = makedev(0, 60);
  fss_.push_back(rootFs);
  Inode& r = newInode(0, S_IFDIR | 0755);
  r.links = 1;
  r.parent = r.ino;
  fss_[0].root = r.ino;
}

SimKernel::~SimKernel() {
  // The service's numbers are its own to close; only the simulation's are closed here.
  for (auto& [fd, in] : instances_) ::close(in.own);
  for (auto& [fd, t] : tables_) ::close(t.peer);
  if (template_ >= 0) ::close(template_);
}

// ---- Clocks and steps ----

void SimKernel::enter(const char* call) {
  {
    std::lock_guard lock(mutex_);
    now_ += options_.callStep;
  }
  if (beforeCall) beforeCall(call);
}

void SimKernel::writerStep() {
  now_ += options_.opStep;
  reap();
}

// File times come from the coarse clock, kept to the file system's granularity.
std::int64_t SimKernel::stamp() const {
  const std::int64_t coarse = now_ - now_ % options_.tick;
  return coarse - coarse % options_.granularity;
}

std::int64_t SimKernel::coarseNow() {
  enter("coarseNow");
  std::lock_guard lock(mutex_);
  return now_ - now_ % options_.tick;
}

std::int64_t SimKernel::fineNow() {
  enter("fineNow");
  std::lock_guard lock(mutex_);
  return now_;
}

std::int64_t SimKernel::coarseTick() {
  enter("coarseTick");
  return options_.tick;
}

changenotify::Clock::time_point SimKernel::steadyNow() {
  enter("steadyNow");
  std::lock_guard lock(mutex_);
  return changenotify::Clock::time_point(std::chrono::duration_cast<changenotify::Clock::duration>(
      steadyBase_ + std::chrono::nanoseconds(now_ - start_)));
}

void SimKernel::advance(std::int64_t ns) {
  std::lock_guard lock(mutex_);
  now_ += ns;
}

// ---- The tree ----

SimKernel::Inode* SimKernel::covering(Inode* n) {
  for (auto m = mountedOver_.find(n->ino); m != mountedOver_.end(); m = mountedOver_.find(n->ino))
    n = &inode(fss_[m->second].root);
  return n;
}

const SimKernel::Inode* SimKernel::covering(const Inode* n) const {
  for (auto m = mountedOver_.find(n->ino); m != mountedOver_.end(); m = mountedOver_.find(n->ino))
    n = &inode(fss_[m->second].root);
  return n;
}

// A folder's "..": across the mount it is the root of, to the parent of the folder it covers.
SimKernel::Inode* SimKernel::up(Inode* d) {
  for (;;) {
    const Fs& fs = fss_[d->fs];
    if (d->ino != fs.root || !fs.covered) break;
    d = &inode(fs.covered);
  }
  if (d->ino == fss_[d->fs].root) return d;
  const auto p = inodes_.find(d->parent);
  return p == inodes_.end() ? nullptr : covering(&p->second);
}

// Resolves `path` from `start` (an absolute one from "/"): kFollow follows a symbolic link at the
// end, as every one on the way is; kBeneath refuses to leave `start` (EXDEV), kNoLinks any link
// (ELOOP). A missing last name is no error: `entry` is then null.
int SimKernel::lookup(Inode* start, std::string_view path, int how, Found& out) {
  out = {};
  if (path.empty()) return ENOENT;
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  std::deque<std::string> components;
  split(path, components);
  const bool mustDir = path.back() == '/';
  const bool follow = (how & kFollow) || mustDir;
  Inode* cur = start;
  if (path.front() == '/') {
    if (how & kBeneath) return EXDEV;
    cur = &root();
  }
  out.node = cur;
  int depth = 0;  // below `start`
  int links = 0;
  while (!components.empty()) {
    const std::string component = std::move(components.front());
    components.pop_front();
    const bool last = components.empty();
    if (!cur->isDir()) return ENOTDIR;
    out = {};
    if (component == "." || component == "..") {
      if (component == "..") {
        if (how & kBeneath) {
          if (depth == 0) return EXDEV;
          --depth;
        }
        cur = up(cur);
        if (!cur) return ENOENT;
      }
      out.node = cur;
      continue;
    }
    if (component.size() > NAME_MAX) return ENAMETOOLONG;
    const auto it = cur->entries.find(component);
    if (it == cur->entries.end()) {
      if (!last) return ENOENT;
      out.dir = cur;
      out.name = component;
      return 0;
    }
    Inode* entry = &inode(it->second);
    Inode* node = covering(entry);
    if (node->isLink() && (!last || follow)) {
      if (how & kNoLinks) return ELOOP;
      if (++links > kMaxLinks) return ELOOP;
      if (node->target.empty()) return ENOENT;
      std::deque<std::string> target;
      split(node->target, target);
      components.insert(components.begin(), target.begin(), target.end());
      if (node->target.front() == '/') cur = &root();
      out.node = cur;
      continue;
    }
    if (how & kBeneath) ++depth;
    if (last) {
      out.dir = cur;
      out.name = component;
      out.entry = entry;
      out.node = node;
      return mustDir && !node->isDir() ? ENOTDIR : 0;
    }
    cur = node;
  }
  return 0;
}

SimKernel::Inode& SimKernel::newInode(std::size_t fs, mode_t mode) {
  const std::uint64_t ino = nextIno_++;
  Inode& n = inodes_[ino];
  n.ino = ino;
  n.fs = fs;
  n.mode = mode;
  n.atime = n.mtime = n.ctime = n.btime = stamp();
  if (S_ISDIR(mode)) n.size = 2 * kDirentSize;
  return n;
}

void SimKernel::addEntry(Inode& dir, const std::string& name, Inode& child) {
  dir.entries[name] = child.ino;
  dir.entryAt[name] = ++entriesMade_;
  child.names.insert({dir.ino, name});
  ++child.links;
  if (child.isDir()) {
    ++dir.subdirs;
    child.parent = dir.ino;
  }
  dir.size += kDirentSize;
}

void SimKernel::removeEntry(Inode& dir, const std::string& name) {
  Inode& child = inode(dir.entries.at(name));
  dir.entries.erase(name);
  dir.entryAt.erase(name);
  child.names.erase({dir.ino, name});
  --child.links;
  if (child.isDir()) --dir.subdirs;
  dir.size -= kDirentSize;
}

void SimKernel::touch(Inode& dir) { dir.mtime = dir.ctime = stamp(); }

std::uint32_t SimKernel::nlinkOf(const Inode& n) const {
  if (!n.isDir()) return n.links;
  if (n.links == 0) return 0;
  return options_.linkCounts ? 2 + n.subdirs : 1;
}

void SimKernel::fillStat(const Inode& n, struct stat* st) const {
  *st = {};
  st->st_dev = fss_[n.fs].dev;
  st->st_ino = n.ino;
  st->st_mode = n.mode;
  st->st_nlink = nlinkOf(n);
  st->st_size = n.size;
  st->st_blksize = 4096;
  st->st_blocks = S_ISREG(n.mode) ? (n.size + 4095) / 4096 * 8 : 0;
  st->st_atim = toStatTime(n.atime);
  st->st_mtim = toStatTime(n.mtime);
  st->st_ctim = toStatTime(n.ctime);
}

// The path that leads to `n` now (through the mounts it is under); false when none does.
bool SimKernel::pathOf(const Inode& n, std::string& path) const {
  path.clear();
  const Inode* x = &n;
  for (;;) {
    const Fs& fs = fss_[x->fs];
    if (x->ino == fs.root) {
      if (!fs.live) return false;
      if (!fs.covered) break;
      x = &inode(fs.covered);
      continue;
    }
    if (x->links == 0 || x->names.empty()) return false;
    const auto& [parent, name] = *x->names.begin();
    path.insert(0, "/" + name);
    x = &inode(parent);
  }
  if (path.empty()) path = "/";
  return true;
}

// ---- Descriptors ----

int SimKernel::handOut(std::uint64_t ino) {
  auto f = std::make_shared<OpenFile>();
  f->ino = ino;
  f->horizon = entriesMade_;
  return handOut(f);
}

int SimKernel::handOut(const std::shared_ptr<OpenFile>& f) {
  const int fd = ::fcntl(template_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  forget(fd);
  files_[fd] = f;
  return fd;
}

// A number handed out (or made) anew was closed meanwhile: whatever it stood for is gone.
void SimKernel::forget(int fd) {
  files_.erase(fd);
  if (const auto in = instances_.find(fd); in != instances_.end()) {
    ::close(in->second.own);
    if (current_ == fd) current_ = -1;
    instances_.erase(in);
  }
  if (const auto t = tables_.find(fd); t != tables_.end()) {
    ::close(t->second.peer);
    tables_.erase(t);
  }
  endClosed();
}

// The numbers the service closed since the last call: a removed inode's watches end with its last
// descriptor, as the kernel ends them when the last reference to the inode goes.
void SimKernel::reap() {
  dev_t dev = 0;
  ino_t behind = 0;
  for (auto it = files_.begin(); it != files_.end();) {
    if (!inodeBehind(it->first, dev, behind) || dev != templateDev_ || behind != templateIno_) {
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = tables_.begin(); it != tables_.end();) {
    if (!inodeBehind(it->first, dev, behind) || behind != it->second.ino) {
      ::close(it->second.peer);
      it = tables_.erase(it);
    } else {
      ++it;
    }
  }
  endClosed();
}

// Removed inodes whose last descriptor is gone now.
void SimKernel::endClosed() {
  const std::set<std::uint64_t> waiting = awaitingClose_;
  for (const std::uint64_t ino : waiting)
    if (!isOpen(ino)) finish(ino);
}

bool SimKernel::isOpen(std::uint64_t ino) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const auto& f) { return f.second->ino == ino; });
}

SimKernel::OpenFile* SimKernel::file(int fd) {
  const auto it = files_.find(fd);
  return it == files_.end() ? nullptr : it->second.get();
}

// Where the lookup of `name` relative to `dirFd` starts: "/" for an absolute name or AT_FDCWD
// (the simulation has no working folder of its own).
int SimKernel::resolveAt(int dirFd, const char* name, int flags, Inode*& out) {
  Inode* start = &root();
  if (dirFd != AT_FDCWD && (!*name || name[0] != '/')) {
    OpenFile* f = file(dirFd);
    if (!f) return EBADF;
    start = &inode(f->ino);
  }
  if (!*name) {
    if (!(flags & AT_EMPTY_PATH)) return ENOENT;
    out = start;
    return 0;
  }
  if (!start->isDir()) return ENOTDIR;
  Found found;
  if (const int err = lookup(start, name, (flags & AT_SYMLINK_NOFOLLOW) ? 0 : kFollow, found))
    return err;
  if (!found.node) return ENOENT;
  out = found.node;
  return 0;
}

int SimKernel::openFrom(Inode* start, const char* path, int flags, int how) {
  if (!(flags & O_NOFOLLOW)) how |= kFollow;
  Found found;
  if (const int err = lookup(start, path, how, found)) return fail(err);
  if (!found.node) return fail(ENOENT);  // nothing is created through these
  const Inode& n = *found.node;
  if (n.isLink()) {
    if (flags & O_DIRECTORY) return fail(ENOTDIR);
    if (!(flags & O_PATH)) return fail(ELOOP);
  } else if ((flags & O_DIRECTORY) && !n.isDir()) {
    return fail(ENOTDIR);
  }
  if (n.isDir() && (flags & O_ACCMODE) != O_RDONLY) return fail(EISDIR);
  return handOut(n.ino);
}

int SimKernel::open(const char* path, int flags) {
  enter("open");
  std::lock_guard lock(mutex_);
  reap();
  return openFrom(&root(), path, flags, 0);
}

int SimKernel::openAt(int dirFd, const char* name, int flags) {
  enter("openAt");
  std::lock_guard lock(mutex_);
  reap();
  Inode* start = &root();
  if (dirFd != AT_FDCWD && name[0] != '/') {
    OpenFile* f = file(dirFd);
    if (!f) return fail(EBADF);
    start = &inode(f->ino);
    if (!start->isDir()) return fail(ENOTDIR);
  }
  return openFrom(start, name, flags, 0);
}

int SimKernel::openBeneath(int dirFd, const char* rel, int flags) {
  enter("openBeneath");
  std::lock_guard lock(mutex_);
  reap();
  OpenFile* f = file(dirFd);
  if (!f) return fail(EBADF);
  Inode* start = &inode(f->ino);
  if (!start->isDir()) return fail(ENOTDIR);
  return openFrom(start, rel, flags, kBeneath | kNoLinks);
}

int SimKernel::dupFd(int fd) {
  enter("dupFd");
  std::lock_guard lock(mutex_);
  reap();
  const auto it = files_.find(fd);
  if (it == files_.end()) return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // not one of the simulation's
  const std::shared_ptr<OpenFile> shared = it->second;             // one cursor, as a dup has
  return handOut(shared);
}

int SimKernel::stat(const char* path, struct stat* st) {
  enter("stat");
  std::lock_guard lock(mutex_);
  reap();
  Inode* n = nullptr;
  if (const int err = resolveAt(AT_FDCWD, path, 0, n)) return fail(err);
  fillStat(*n, st);
  return 0;
}

int SimKernel::rewindFolder(int fd) {
  enter("rewindFolder");
  std::lock_guard lock(mutex_);
  reap();
  OpenFile* f = file(fd);
  if (!f) return fail(EBADF);
  f->stage = 0;
  f->after.clear();
  f->served = 0;
  f->horizon = entriesMade_;
  return 0;
}

bool SimKernel::realPath(const char* path, std::string& out) {
  enter("realPath");
  std::lock_guard lock(mutex_);
  reap();
  Inode* n = nullptr;
  if (resolveAt(AT_FDCWD, path, 0, n) != 0) return false;
  return pathOf(*n, out);
}

int SimKernel::fstat(int fd, struct stat* st) {
  enter("fstat");
  std::lock_guard lock(mutex_);
  reap();
  OpenFile* f = file(fd);
  if (!f) return fail(EBADF);
  fillStat(inode(f->ino), st);
  return 0;
}

int SimKernel::fstatAt(int dirFd, const char* name, struct stat* st, int flags) {
  enter("fstatAt");
  std::lock_guard lock(mutex_);
  reap();
  Inode* n = nullptr;
  if (const int err = resolveAt(dirFd, name, flags, n)) return fail(err);
  fillStat(*n, st);
  return 0;
}

int SimKernel::statx(int dirFd, const char* name, int flags, unsigned mask, struct statx* sx) {
  enter("statx");
  std::lock_guard lock(mutex_);
  reap();
  Inode* found = nullptr;
  if (const int err = resolveAt(dirFd, name, flags, found)) return fail(err);
  const Inode& n = *found;
  *sx = {};
  sx->stx_mask = STATX_BASIC_STATS | STATX_MNT_ID;
  if (options_.births && (mask & STATX_BTIME)) {
    sx->stx_mask |= STATX_BTIME;
    sx->stx_btime = toStatx(n.btime);
  }
  sx->stx_blksize = 4096;
  sx->stx_nlink = nlinkOf(n);
  sx->stx_mode = static_cast<std::uint16_t>(n.mode);
  sx->stx_ino = n.ino;
  sx->stx_size = static_cast<std::uint64_t>(n.size);
  sx->stx_blocks = S_ISREG(n.mode) ? static_cast<std::uint64_t>((n.size + 4095) / 4096 * 8) : 0;
  sx->stx_atime = toStatx(n.atime);
  sx->stx_mtime = toStatx(n.mtime);
  sx->stx_ctime = toStatx(n.ctime);
  sx->stx_dev_major = major(fss_[n.fs].dev);
  sx->stx_dev_minor = minor(fss_[n.fs].dev);
  sx->stx_mnt_id = static_cast<decltype(sx->stx_mnt_id)>(fss_[n.fs].id);
  return 0;
}

// As tmpfs says of itself where folders count their subfolders (ext2 where times are whole
// seconds), and as btrfs where they do not.
int SimKernel::fstatfs(int fd, struct statfs* fs) {
  enter("fstatfs");
  std::lock_guard lock(mutex_);
  reap();
  OpenFile* f = file(fd);
  if (!f) return fail(EBADF);
  *fs = {};
  if (!options_.linkCounts) {
    fs->f_type = BTRFS_SUPER_MAGIC;
  } else if (options_.granularity >= 1'000'000'000LL) {
    fs->f_type = EXT2_SUPER_MAGIC;
  } else {
    fs->f_type = TMPFS_MAGIC;
  }
  fs->f_bsize = 4096;
  fs->f_frsize = 4096;
  fs->f_blocks = 1 << 20;
  fs->f_bfree = fs->f_bavail = 1 << 19;
  fs->f_files = 1 << 20;
  fs->f_ffree = 1 << 19;
  fs->f_namelen = NAME_MAX;
  const dev_t dev = fss_[inode(f->ino).fs].dev;
  std::memcpy(&fs->f_fsid, &dev, std::min(sizeof dev, sizeof fs->f_fsid));
  return 0;
}

// ".", "..", then the names in their order; the cursor is the last name given, so a name added
// before it is not seen and one removed after it is not either.
ssize_t SimKernel::getdents(int fd, void* buf, std::size_t size) {
  enter("getdents");
  std::lock_guard lock(mutex_);
  reap();
  OpenFile* f = file(fd);
  if (!f) return fail(EBADF);
  const Inode& d = inode(f->ino);
  if (!d.isDir()) return fail(ENOTDIR);
  if (d.links == 0) return fail(ENOENT);
  auto* out = static_cast<char*>(buf);
  std::size_t used = 0;
  bool full = false;
  auto put = [&](std::uint64_t ino, unsigned char type, const std::string& name) {
    const std::size_t reclen = (offsetof(dirent64, d_name) + name.size() + 1 + 7) & ~std::size_t{7};
    if (used + reclen > size) {
      full = true;
      return false;
    }
    dirent64 de{};  // the longest record fits: a name is NAME_MAX at most
    de.d_ino = ino;
    de.d_off = ++f->served;
    de.d_reclen = static_cast<unsigned short>(reclen);
    de.d_type = type;
    std::memcpy(de.d_name, name.data(), name.size());
    std::memcpy(out + used, &de, reclen);
    used += reclen;
    return true;
  };
  if (f->stage == 0 && put(d.ino, DT_DIR, ".")) f->stage = 1;
  if (f->stage == 1) {
    const bool atRoot = d.ino == fss_[d.fs].root;
    if (put(atRoot ? d.ino : d.parent, DT_DIR, "..")) f->stage = 2;
  }
  if (f->stage == 2) {
    auto it = f->after.empty() ? d.entries.begin() : d.entries.upper_bound(f->after);
    for (; it != d.entries.end(); ++it) {
      if (options_.listingsAsOpened && d.entryAt.at(it->first) > f->horizon) {
        f->after = it->first;
        continue;
      }
      if (!put(it->second, typeOf(inode(it->second).mode), it->first)) break;
      f->after = it->first;
    }
  }
  if (used == 0 && full) return fail(EINVAL);
  return static_cast<ssize_t>(used);
}

// ---- The mount table ----

int SimKernel::openMountTable() {
  enter("openMountTable");
  std::lock_guard lock(mutex_);
  reap();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  dev_t dev = 0;
  ino_t ino = 0;
  inodeBehind(sv[0], dev, ino);
  forget(sv[0]);
  forget(sv[1]);
  tables_[sv[0]] = {sv[1], ino, false};
  return sv[0];
}

// A byte out of band makes the service's end poll with POLLPRI, as the kernel's table does once
// it changed; reading the table from its start takes it back.
void SimKernel::signalMounts() {
  for (auto& [fd, t] : tables_) {
    if (t.signalled) continue;
    if (::send(t.peer, "!", 1, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT) == 1) t.signalled = true;
  }
}

ssize_t SimKernel::pread(int fd, void* buf, std::size_t size, off_t at) {
  enter("pread");
  std::lock_guard lock(mutex_);
  reap();
  const auto t = tables_.find(fd);
  if (t == tables_.end()) {
    OpenFile* f = file(fd);
    if (!f) return fail(EBADF);
    return inode(f->ino).isDir() ? fail(EISDIR) : 0;  // files hold nothing
  }
  if (at == 0 && t->second.signalled) {
    char c;
    [[maybe_unused]] const ssize_t n = ::recv(fd, &c, 1, MSG_OOB | MSG_DONTWAIT);
    t->second.signalled = false;
  }
  // "id parent major:minor root mount-point options - type source super-options"
  std::string text;
  for (const Fs& fs : fss_) {
    if (!fs.live) continue;
    std::string point = "/";
    if (fs.covered && !pathOf(inode(fs.covered), point)) continue;
    text += std::to_string(fs.id) + " " + std::to_string(fs.parentId) + " " +
            std::to_string(major(fs.dev)) + ":" + std::to_string(minor(fs.dev)) + " / " +
            escaped(point) + " rw,relatime - tmpfs tmpfs rw\n";
  }
  if (at < 0) return fail(EINVAL);
  const auto from = static_cast<std::size_t>(at);
  if (from >= text.size()) return 0;
  const std::size_t n = std::min(size, text.size() - from);
  std::memcpy(buf, text.data() + from, n);
  return static_cast<ssize_t>(n);
}

// ---- inotify ----

int SimKernel::inotifyInit() {
  enter("inotifyInit");
  std::lock_guard lock(mutex_);
  reap();
  const int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (efd < 0) return -1;
  const int own = ::fcntl(efd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    const int err = errno;
    ::close(efd);
    return fail(err);
  }
  forget(efd);
  forget(own);
  instances_[efd].own = own;
  current_ = efd;
  return efd;
}

int SimKernel::inotifyRenew(int ino) {
  enter("inotifyRenew");
  std::lock_guard lock(mutex_);
  reap();
  const auto it = instances_.find(ino);
  if (it == instances_.end()) {
    // Not one of the simulation's: made one behind the number, as the real call does.
    const int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (efd < 0) return -1;
    const int r = ::dup3(efd, ino, O_CLOEXEC);
    const int err = errno;
    ::close(efd);
    if (r < 0) return fail(err);
    const int own = ::fcntl(ino, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    forget(ino);
    forget(own);
    instances_[ino].own = own;
    current_ = ino;
    return 0;
  }
  Instance& in = it->second;
  std::uint64_t v;
  [[maybe_unused]] const ssize_t n = ::read(in.own, &v, sizeof v);
  in.watches.clear();
  in.byInode.clear();
  in.queue.clear();
  in.overflowQueued = false;
  in.lastWd = 0;
  current_ = ino;
  return 0;
}

int SimKernel::allocateWd(const Instance& in) const {
  if (options_.reuseWds) {
    int wd = 1;
    while (in.watches.count(wd)) ++wd;
    return wd;
  }
  // Cyclically, as the kernel's idr does: the next free one after the last given.
  int wd = in.lastWd;
  do {
    wd = wd == INT_MAX ? 1 : wd + 1;
  } while (in.watches.count(wd));
  return wd;
}

int SimKernel::addWatch(int ino, int fd, std::uint32_t mask) {
  enter("addWatch");
  std::lock_guard lock(mutex_);
  reap();
  const auto it = instances_.find(ino);
  if (it == instances_.end()) return fail(EBADF);
  Instance& in = it->second;
  constexpr std::uint32_t kFlags =
      IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_MASK_ADD | IN_MASK_CREATE | IN_ONESHOT;
  if ((mask & IN_MASK_ADD) && (mask & IN_MASK_CREATE)) return fail(EINVAL);
  if (!(mask & (IN_ALL_EVENTS | kFlags))) return fail(EINVAL);
  // The descriptor names the inode itself: IN_DONT_FOLLOW has no link left to leave alone.
  OpenFile* f = file(fd);
  if (!f) return fail(EBADF);
  const Inode& n = inode(f->ino);
  if ((mask & IN_ONLYDIR) && !n.isDir()) return fail(ENOTDIR);
  if (!(mask & IN_ALL_EVENTS)) return fail(EINVAL);
  const std::uint32_t kept = mask & (IN_ALL_EVENTS | IN_EXCL_UNLINK | IN_ONESHOT);
  if (const auto w = in.byInode.find(n.ino); w != in.byInode.end()) {
    if (mask & IN_MASK_CREATE) return fail(EEXIST);
    Watch& watch = in.watches.at(w->second);
    watch.mask = (mask & IN_MASK_ADD) ? watch.mask | kept : kept;
    return w->second;
  }
  if (options_.watchLimit && in.watches.size() >= options_.watchLimit) return fail(ENOSPC);
  const int wd = allocateWd(in);
  in.lastWd = wd;
  in.watches[wd] = {n.ino, kept, ++watchSeq_};
  in.byInode[n.ino] = wd;
  return wd;
}

int SimKernel::rmWatch(int ino, int wd) {
  enter("rmWatch");
  std::lock_guard lock(mutex_);
  reap();
  const auto it = instances_.find(ino);
  if (it == instances_.end()) return fail(EBADF);
  if (!it->second.watches.count(wd)) return fail(EINVAL);
  endWatch(it->second, wd);
  return 0;
}

ssize_t SimKernel::readEvents(int ino, void* buf, std::size_t size) {
  enter("readEvents");
  std::lock_guard lock(mutex_);
  reap();
  const auto it = instances_.find(ino);
  if (it == instances_.end()) return fail(EBADF);
  Instance& in = it->second;
  if (in.queue.empty()) return fail(EAGAIN);
  auto* out = static_cast<char*>(buf);
  std::size_t used = 0, count = 0;
  while (!in.queue.empty() && (!readLimit_ || count < readLimit_)) {
    const Event& e = in.queue.front();
    // The name with its terminating zero, padded to a whole number of event headers.
    const std::size_t len = e.name.empty() ? 0
                                           : (e.name.size() + sizeof(inotify_event)) /
                                                 sizeof(inotify_event) * sizeof(inotify_event);
    if (used + sizeof(inotify_event) + len > size) break;
    inotify_event header{};
    header.wd = e.wd;
    header.mask = e.mask;
    header.cookie = e.cookie;
    header.len = static_cast<std::uint32_t>(len);
    std::memcpy(out + used, &header, sizeof header);
    std::memset(out + used + sizeof header, 0, len);
    std::memcpy(out + used + sizeof header, e.name.c_str(), e.name.size() + 1);
    used += sizeof header + len;
    ++count;
    if (e.mask & IN_Q_OVERFLOW) in.overflowQueued = false;
    in.queue.pop_front();
  }
  if (used == 0) return fail(EINVAL);
  if (in.queue.empty()) {
    std::uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(in.own, &v, sizeof v);
  }
  return static_cast<ssize_t>(used);
}

void SimKernel::setReadLimit(std::size_t events) {
  std::lock_guard lock(mutex_);
  readLimit_ = events;
}

std::size_t SimKernel::queued() const {
  std::lock_guard lock(mutex_);
  const auto it = instances_.find(current_);
  return it == instances_.end() ? 0 : it->second.queue.size();
}

// Onto the queue as the kernel puts it there: full, one IN_Q_OVERFLOW at most and nothing else;
// the same as the last one queued, nothing.
void SimKernel::post(Instance& in, Event e) {
  if (in.queue.size() >= options_.queueLimit) {
    if (in.overflowQueued) return;
    in.overflowQueued = true;
    e = {-1, IN_Q_OVERFLOW, 0, {}};
  } else if (!in.queue.empty()) {
    const Event& last = in.queue.back();
    if (!(last.mask & IN_IGNORED) && last.wd == e.wd && last.mask == e.mask && last.name == e.name)
      return;
  }
  const bool wasEmpty = in.queue.empty();
  in.queue.push_back(std::move(e));
  if (wasEmpty) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(in.own, &one, sizeof one);
  }
}

// `mask` is the event and its IN_ISDIR; the watch's mask decides whether it is queued.
void SimKernel::deliver(Instance& in, int wd, std::uint32_t mask, std::uint32_t cookie,
                        const std::string& name) {
  const auto w = in.watches.find(wd);
  if (w == in.watches.end() || !(w->second.mask & mask & IN_ALL_EVENTS)) return;
  const bool oneShot = w->second.mask & IN_ONESHOT;
  post(in, {wd, mask, cookie, name});
  if (oneShot) endWatch(in, wd);
}

void SimKernel::endWatch(Instance& in, int wd) {
  const auto w = in.watches.find(wd);
  if (w == in.watches.end()) return;
  in.byInode.erase(w->second.ino);
  in.watches.erase(w);
  post(in, {wd, IN_IGNORED, 0, {}});
}

void SimKernel::entryEvent(const Inode& dir, std::uint32_t ev, const std::string& name, bool isDir,
                           std::uint32_t cookie) {
  for (auto& [fd, in] : instances_) {
    const auto w = in.byInode.find(dir.ino);
    if (w != in.byInode.end()) deliver(in, w->second, ev | (isDir ? IN_ISDIR : 0), cookie, name);
  }
}

void SimKernel::selfEvent(const Inode& n, std::uint32_t ev) {
  const bool dirFlag = n.isDir() && ev != IN_MOVE_SELF && ev != IN_DELETE_SELF;
  for (auto& [fd, in] : instances_) {
    const auto w = in.byInode.find(n.ino);
    if (w != in.byInode.end()) deliver(in, w->second, ev | (dirFlag ? IN_ISDIR : 0), 0, {});
  }
}

// An event on an entry: the folder's watch with the name, then the entry's own. A file system
// mounted over the entry is its own root, with no parent to tell.
void SimKernel::bothEvents(const Found& f, std::uint32_t ev) {
  if (f.dir && f.entry == f.node) entryEvent(*f.dir, ev, f.name, f.node->isDir());
  selfEvent(*f.node, ev);
}

// The inode's last link went: its watches end now, or with its last descriptor.
void SimKernel::lastLinkGone(std::uint64_t ino) {
  if (isOpen(ino)) {
    awaitingClose_.insert(ino);
  } else {
    finish(ino);
  }
}

void SimKernel::finish(std::uint64_t ino) {
  awaitingClose_.erase(ino);
  const auto it = inodes_.find(ino);
  if (it == inodes_.end()) return;
  selfEvent(it->second, IN_DELETE_SELF);
  for (auto& [fd, in] : instances_)
    if (const auto w = in.byInode.find(ino); w != in.byInode.end()) endWatch(in, w->second);
  inodes_.erase(it);
}

// ---- The writers' operations ----

int SimKernel::mkdir(const std::string& path, mode_t mode) {
  std::lock_guard lock(mutex_);
  return mkdirLocked(path, mode);
}

int SimKernel::mkdirLocked(const std::string& path, mode_t mode) {
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, 0, f)) return err;
  if (!f.dir || f.entry) return EEXIST;
  Inode& d = newInode(f.dir->fs, S_IFDIR | (mode & 07777));
  addEntry(*f.dir, f.name, d);
  touch(*f.dir);
  entryEvent(*f.dir, IN_CREATE, f.name, true);
  return 0;
}

int SimKernel::mkdirs(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::deque<std::string> components;
  split(path, components);
  std::string at;
  for (const std::string& component : components) {
    at += "/" + component;
    Found f;
    if (const int err = lookup(&root(), at, kFollow, f)) return err;
    if (f.node && !f.node->isDir()) return ENOTDIR;
    if (f.node) continue;
    if (const int err = mkdirLocked(at, 0755)) return err;
  }
  return 0;
}

int SimKernel::create(const std::string& path) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, kFollow, f)) return err;
  if (!f.dir || (f.node && f.node->isDir())) return EISDIR;
  if (!f.node) {
    Inode& n = newInode(f.dir->fs, S_IFREG | 0644);
    addEntry(*f.dir, f.name, n);
    touch(*f.dir);
    f.entry = f.node = &n;
    entryEvent(*f.dir, IN_CREATE, f.name, false);
  }
  bothEvents(f, IN_OPEN);
  bothEvents(f, IN_CLOSE_WRITE);
  return 0;
}

int SimKernel::write(const std::string& path) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, kFollow, f)) return err;
  if (!f.dir || (f.node && f.node->isDir())) return EISDIR;
  if (!f.node) return ENOENT;
  bothEvents(f, IN_OPEN);
  f.node->mtime = f.node->ctime = stamp();
  f.node->size = std::max<std::int64_t>(f.node->size, 1);  // one byte at the start
  bothEvents(f, IN_MODIFY);
  bothEvents(f, IN_CLOSE_WRITE);
  return 0;
}

int SimKernel::chmod(const std::string& path, mode_t mode) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, kFollow, f)) return err;
  if (!f.node) return ENOENT;
  f.node->mode = (f.node->mode & S_IFMT) | (mode & 07777);
  f.node->ctime = stamp();
  bothEvents(f, IN_ATTRIB);
  return 0;
}

int SimKernel::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found a, b;
  if (const int err = lookup(&root(), from, 0, a)) return err;
  if (!a.dir) return EBUSY;
  if (!a.entry) return ENOENT;
  if (const int err = lookup(&root(), to, 0, b)) return err;
  if (!b.dir) return EBUSY;
  if (a.entry != a.node || (b.entry && b.entry != b.node)) return EBUSY;  // a mount point
  if (a.dir->fs != b.dir->fs) return EXDEV;
  if (a.entry == b.entry) return 0;  // the same inode: nothing happens
  Inode& moved = *a.entry;
  Inode* replaced = b.entry;
  if (moved.isDir()) {
    if (replaced && !replaced->isDir()) return ENOTDIR;
    for (const Inode* x = b.dir;; x = &inode(x->parent)) {
      if (x == &moved) return EINVAL;  // into its own subtree
      if (x->ino == fss_[x->fs].root) break;
    }
    if (replaced && !replaced->entries.empty()) return ENOTEMPTY;
  } else if (replaced && replaced->isDir()) {
    return EISDIR;
  }
  const std::uint32_t cookie = ++cookie_;
  Inode& fromDir = *a.dir;
  Inode& toDir = *b.dir;
  removeEntry(fromDir, a.name);
  if (replaced) removeEntry(toDir, b.name);
  addEntry(toDir, b.name, moved);
  touch(fromDir);
  touch(toDir);
  moved.ctime = stamp();
  if (replaced) replaced->ctime = stamp();
  entryEvent(fromDir, IN_MOVED_FROM, a.name, moved.isDir(), cookie);
  entryEvent(toDir, IN_MOVED_TO, b.name, moved.isDir(), cookie);
  if (replaced) selfEvent(*replaced, IN_ATTRIB);
  selfEvent(moved, IN_MOVE_SELF);
  if (replaced && replaced->links == 0) lastLinkGone(replaced->ino);
  return 0;
}

int SimKernel::unlink(const std::string& path) {
  std::lock_guard lock(mutex_);
  return unlinkLocked(path);
}

int SimKernel::unlinkLocked(const std::string& path) {
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, 0, f)) return err;
  if (!f.dir) return EISDIR;
  if (!f.entry) return ENOENT;
  if (f.entry->isDir()) return EISDIR;
  Inode& dir = *f.dir;
  Inode& n = *f.entry;
  const std::uint64_t ino = n.ino;
  removeEntry(dir, f.name);
  touch(dir);
  n.ctime = stamp();
  selfEvent(n, IN_ATTRIB);
  const bool gone = n.links == 0;
  const bool open = isOpen(ino);
  if (gone && !open) finish(ino);
  entryEvent(dir, IN_DELETE, f.name, false);
  if (gone && open) awaitingClose_.insert(ino);
  return 0;
}

int SimKernel::rmdir(const std::string& path) {
  std::lock_guard lock(mutex_);
  return rmdirLocked(path);
}

int SimKernel::rmdirLocked(const std::string& path) {
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, 0, f)) return err;
  if (!f.dir) return f.node == &root() ? EBUSY : EINVAL;
  if (!f.entry) return ENOENT;
  if (!f.entry->isDir()) return ENOTDIR;
  if (f.entry != f.node) return EBUSY;
  if (!f.entry->entries.empty()) return ENOTEMPTY;
  Inode& dir = *f.dir;
  const std::uint64_t ino = f.entry->ino;
  removeEntry(dir, f.name);
  touch(dir);
  const bool open = isOpen(ino);
  if (!open) finish(ino);
  entryEvent(dir, IN_DELETE, f.name, true);
  if (open) awaitingClose_.insert(ino);
  return 0;
}

int SimKernel::removeTree(const std::string& path) {
  std::lock_guard lock(mutex_);
  return removeTreeLocked(path);
}

int SimKernel::removeTreeLocked(const std::string& path) {
  Found f;
  if (const int err = lookup(&root(), path, 0, f)) return err == ENOENT ? 0 : err;
  if (!f.entry) return f.dir ? 0 : EBUSY;
  if (!f.node->isDir()) return unlinkLocked(path);
  std::vector<std::string> names;
  for (const auto& [name, ino] : f.node->entries) names.push_back(name);
  for (const std::string& name : names)
    if (const int err = removeTreeLocked(joined(path, name))) return err;
  return rmdirLocked(path);
}

int SimKernel::link(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found a, b;
  if (const int err = lookup(&root(), from, 0, a)) return err;
  if (!a.dir) return EPERM;
  if (!a.entry) return ENOENT;
  if (a.entry->isDir()) return EPERM;
  if (const int err = lookup(&root(), to, 0, b)) return err;
  if (!b.dir || b.entry) return EEXIST;
  if (a.dir->fs != b.dir->fs) return EXDEV;
  Inode& n = *a.entry;
  addEntry(*b.dir, b.name, n);
  touch(*b.dir);
  n.ctime = stamp();
  selfEvent(n, IN_ATTRIB);
  entryEvent(*b.dir, IN_CREATE, b.name, false);
  return 0;
}

int SimKernel::symlink(const std::string& target, const std::string& path) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, 0, f)) return err;
  if (!f.dir || f.entry) return EEXIST;
  Inode& n = newInode(f.dir->fs, S_IFLNK | 0777);
  n.target = target;
  n.size = static_cast<std::int64_t>(target.size());
  addEntry(*f.dir, f.name, n);
  touch(*f.dir);
  entryEvent(*f.dir, IN_CREATE, f.name, false);
  return 0;
}

int SimKernel::mount(const std::string& path) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, kFollow, f)) return err;
  if (!f.node) return ENOENT;
  if (!f.node->isDir()) return ENOTDIR;
  Fs fs;
  fs.id = nextMountId_++;
  fs.parentId = fss_[f.node->fs].id;
  fs.dev = makedev(0, 60 + static_cast<unsigned>(fss_.size()));
  fs.covered = f.node->ino;
  const std::size_t index = fss_.size();
  fss_.push_back(fs);
  Inode& r = newInode(index, S_IFDIR | 01777);
  r.links = 1;
  r.parent = r.ino;
  fss_[index].root = r.ino;
  mountedOver_[fs.covered] = index;
  signalMounts();
  return 0;
}

int SimKernel::unmount(const std::string& path) {
  std::lock_guard lock(mutex_);
  writerStep();
  Found f;
  if (const int err = lookup(&root(), path, kFollow, f)) return err;
  if (!f.node) return ENOENT;
  const std::size_t index = f.node->fs;
  if (index == 0 || f.node->ino != fss_[index].root) return EINVAL;
  for (const Fs& other : fss_)
    if (other.live && other.covered && inode(other.covered).fs == index) return EBUSY;
  // Every watch on the file system, the newest first.
  struct Ended {
    std::uint64_t seq;
    Instance* in;
    int wd;
  };
  std::vector<Ended> ended;
  for (auto& [fd, in] : instances_)
    for (const auto& [wd, w] : in.watches)
      if (inode(w.ino).fs == index) ended.push_back({w.seq, &in, wd});
  std::sort(ended.begin(), ended.end(),
            [](const Ended& x, const Ended& y) { return x.seq > y.seq; });
  for (const Ended& e : ended) {
    const bool isDir = inode(e.in->watches.at(e.wd).ino).isDir();
    post(*e.in, {e.wd, IN_UNMOUNT | (isDir ? IN_ISDIR : 0u), 0, {}});
    endWatch(*e.in, e.wd);
  }
  mountedOver_.erase(fss_[index].covered);
  fss_[index].live = false;
  signalMounts();
  return 0;
}

// ---- What the tree and the watches are ----

void SimKernel::listUnder(const Inode& d, const std::string& prefix, bool onlyFolders,
                          std::vector<std::string>& out) const {
  for (const auto& [name, ino] : d.entries) {
    const Inode& child = *covering(&inode(ino));
    std::string path = prefix;
    (path += '/') += name;
    if (child.isDir()) {
      out.push_back(onlyFolders ? path : path + "/");
      listUnder(child, path, onlyFolders, out);
    } else if (!onlyFolders) {
      out.push_back(path);
    }
  }
}

std::vector<std::string> SimKernel::folders(const std::string& under) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  Found f;
  auto* self = const_cast<SimKernel*>(this);  // lookup changes nothing
  if (self->lookup(&self->root(), under, kFollow, f) || !f.node || !f.node->isDir()) return out;
  std::string prefix = under;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  out.push_back(prefix);
  listUnder(*f.node, prefix == "/" ? "" : prefix, true, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SimKernel::entries(const std::string& under) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  Found f;
  auto* self = const_cast<SimKernel*>(this);  // lookup changes nothing
  if (self->lookup(&self->root(), under, kFollow, f) || !f.node || !f.node->isDir()) return out;
  std::string prefix = under;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  listUnder(*f.node, prefix, false, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SimKernel::watchedPaths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  const auto it = instances_.find(current_);
  if (it == instances_.end()) return out;
  for (const auto& [wd, w] : it->second.watches) {
    std::string path;
    const auto n = inodes_.find(w.ino);
    if (n == inodes_.end() || !pathOf(n->second, path)) path = "?" + std::to_string(w.ino);
    out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sim
