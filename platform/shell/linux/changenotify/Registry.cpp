// Registrations: setting them up and removing them, their roots, following a missing folder, and
// rescans.
#include "Registry.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Folders.h"
#include "Limits.h"
#include "ParallelWalk.h"

namespace changenotify {

namespace {

// The folder a path (without a trailing slash, not the file system's root) names its entry in.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

ULONG Registry::add(HWND hwnd, LONG events, UINT msg, bool recursive, PCIDLIST_ABSOLUTE pidl,
                    std::unique_ptr<Exclusions> exclusions, DWORD& error) {
  std::unique_ptr<Registration> r;
  error = ERROR_SUCCESS;
  try {
    r = std::make_unique<Registration>();
    r->path = ILPathOf(pidl);
    r->records.assign(reinterpret_cast<const char*>(pidl), ILGetSize(pidl) - sizeof(USHORT));
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  r->hwnd = hwnd;
  r->msg = msg;
  r->events = events;
  r->recursive = recursive;
  if (events & SHCNE_UPDATEITEM) r->mask |= IN_MODIFY;
  if (events & SHCNE_ATTRIBUTES) r->mask |= IN_ATTRIB;
  // A .gitignore that is written to is read again, whether or not its writes are told.
  if (exclusions && exclusions->gitIgnore()) r->mask |= IN_MODIFY;
  r->exclusions = std::move(exclusions);
  if (r->path == "/") r->path.clear();

  ULONG id = 0;
  std::unique_ptr<Registration>* slot = nullptr;  // its place among the registrations
  std::lock_guard lock(mutex_);
  try {
    if (!reader_.instance()) error = start_();
    if (!error) {
      const std::string rootPath = r->openPath();
      UniqueFd fd = openFolder(k_, rootPath);
      const int openError = errno;
      if (!fd) {
        error = errorForOpen(k_, openError, rootPath);
      } else if (const int err = watchTop(r.get(), fd.get(), Watching::Shortage::Fail, r->root)) {
        error = errorForOpen(k_, err, rootPath);
      } else {
        if (r->exclusions) {
          r->exclusions->readExcludeFile(k_, fd.get());
          // Its own folder's .gitignore, where no walk reads it.
          if (!recursive) r->exclusions->readIgnoreFile(k_, {}, fd.get());
        }
        // On threads of the walk's own, whose working folders may move (see WatchForest::addWatch);
        // the caller waits, holding the lock. Walked in place when no thread can be had.
        if (recursive) {
          if (const int walkErr = ParallelWalk(k_, forest_, watching_, walker_, threading_,
                                               r->root.get(), std::move(fd))
                                      .run())
            error = walkErr == ENOSPC ? ERROR_WATCH_LIMIT : errorForOpen(k_, walkErr, rootPath);
        }
      }
      if (!error) {
        id = ++lastId_;
        slot = &regs_.try_emplace(id).first->second;
      }
    }
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::system_error&) {
    error = ERROR_NO_SYSTEM_RESOURCES;  // no thread for the reader
  }
  if (error) {
    r->root.reset();  // nothing of a refused registration stays behind
    return 0;
  }
  r->id = id;
  *slot = std::move(r);
  return id;
}

bool Registry::remove(ULONG id, bool& idle) {
  std::lock_guard lock(mutex_);
  auto it = regs_.find(id);
  if (it == regs_.end()) return false;
  Registration* r = it->second.get();
  // What the reader holds back (see Pump::readAndHandle) goes before the registration does:
  // nothing may reach its window once it is gone.
  outbox_.flush();
  std::erase(awaiting_, r);
  r->root.reset();
  dropSentinel(r);
  regs_.erase(it);
  idle = regs_.empty();
  return true;
}

// Watches a registration's folder again from scratch, quietly: its registration has been told to
// look again already.
void Registry::rewatch(Registration* r) {
  UniqueFd fd = openFolder(k_, r->openPath());
  if (!fd) {
    followPath(r);
    return;
  }
  if (watchTop(r, fd.get(), Watching::Shortage::Report, r->root) || !r->recursive) return;
  walker_.walkInto(r->root.get(), std::move(fd), Walk::Rescan);
}

// A folder above a registration's own that is renamed or replaced takes the folder away from its
// path without any event for it: the path no longer leads to the folder that is watched. From then
// on nothing may be reported under that path. So before the events of a read are handled, the
// path of every registration whose tree they touch is looked at (after the read: everything read
// happened before the look). When it no longer leads to the folder:
// - The folder's own end may be queued (removed, renamed, its file system unmounted): the
//   kernel's queue is read to its end, and if so, that event tells it, in order, after everything
//   queued before it.
// - Else, if the path's parent is still the folder it was, and the path leads nowhere or to
//   another file system, or a mount came to it: the folder was removed while something still
//   held it (the kernel tells its end only once it is let go) or is being removed right now, or a
//   file system was mounted on it. Whatever is queued happened before (nothing can be made in a
//   removed folder, and a mount hides the folder beneath): it is handled first, then the folder is
//   gone or watched again as it now is (endAwaited).
// - Else a folder above it was renamed or replaced, or the last component of the path was (a
//   link): nothing queued can tell which of its events came before that, and none may be
//   reported under a path that no longer holds it. The folder is gone now, before them.
void Registry::checkRoots() {
  std::vector<Registration*> off;
  for (auto& [id, r] : regs_) {
    if (!r->reported) continue;
    r->reported = false;
    if (!r->root || !r->rootIno) continue;
    if (lookAt(r.get()) != Path::Leads) off.push_back(r.get());
  }
  if (off.empty()) return;
  const bool complete = reader_.drain(Drain::MayGrow);
  for (Registration* r : off) {
    if (!r->root) continue;
    const Path path = lookAt(r);
    if (path == Path::Leads || (complete && endQueued(r))) continue;
    if ((path == Path::Missing || path == Path::OtherFileSystem || mountedAt(r)) &&
        parentStays(r)) {
      if (std::find(awaiting_.begin(), awaiting_.end(), r) == awaiting_.end())
        awaiting_.push_back(r);
    } else {
      rootGone(r);
    }
  }
}

void Registry::checkAllRoots() {
  for (auto& [id, r] : regs_) r->reported = true;
  checkRoots();
}

void Registry::endAwaited() {
  for (Registration* r : std::exchange(awaiting_, {}))
    if (r->root && lookAt(r) != Path::Leads) rootGone(r);
}

Registry::Path Registry::lookAt(const Registration* r) const {
  struct stat st;
  if (k_.stat(r->openPath(), &st) != 0) return Path::Missing;
  if (st.st_dev != r->rootDev) return Path::OtherFileSystem;
  return st.st_ino == r->rootIno ? Path::Leads : Path::Elsewhere;
}

// A bind mount of a folder of the same file system shows another folder of the same device.
bool Registry::mountedAt(const Registration* r) const {
  std::string real;
  return k_.realPath(r->openPath(), real) && mounts_.changedAt(real);
}

bool Registry::parentStays(const Registration* r) const {
  struct stat st;
  return r->parentIno && k_.stat(parentOf(r->path).c_str(), &st) == 0 &&
         st.st_dev == r->parentDev && st.st_ino == r->parentIno;
}

// Whether the end of the folder's own watch is among the events read and not yet handled.
bool Registry::endQueued(const Registration* r) const {
  const int wd = r->root->wd;
  if (wd < 0) return false;
  const ReadBuffer& buf = reader_.buffer();
  for (std::size_t off = 0; off + sizeof(inotify_event) <= buf.size();) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + off);
    off += sizeof(inotify_event) + ev->len;
    if (ev->wd == wd && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)))
      return true;
  }
  return false;
}

// Whatever the kernel could not queue is lost: every registration is told to look again, and the
// trees are walked again so subfolders made meanwhile are watched from now on.
void Registry::overflow() {
  overflows_.fetch_add(1);
  for (auto& [id, r] : regs_) {
    outbox_.notify(r.get(), SHCNE_UPDATEDIR, {});
    rescan(r.get());
  }
}

// Every registration's own folder is watched here, whether it is set up, watched again from
// scratch, found again, or rescanned; only running out is taken differently (see the callers).
int Registry::watchTop(Registration* r, int fd, Watching::Shortage shortage, TreeOwner& top) {
  DirPtr fresh = newDir(r, nullptr, {});
  if (const int err = forest_.attachWatch(fresh.get(), fd, Twice::Allowed)) {
    if (outOfResources(err) && shortage == Watching::Shortage::Report)
      watching_.limitReached(r, nullptr, {}, err);
    return err;
  }
  top = forest_.own(std::move(fresh));
  noteRoot(r, fd);
  return 0;
}

void Registry::noteRoot(Registration* r, int fd) {
  struct stat st;
  const bool known = k_.fstat(fd, &st) == 0;
  r->rootDev = known ? st.st_dev : 0;
  r->rootIno = known ? st.st_ino : 0;
  // By the path, as that is what a rename above it changes (the folder's ".." may be elsewhere,
  // through a link).
  const bool parentKnown = !r->path.empty() && k_.stat(parentOf(r->path).c_str(), &st) == 0;
  r->parentDev = parentKnown ? st.st_dev : 0;
  r->parentIno = parentKnown ? st.st_ino : 0;
}

void Registry::rootGone(Registration* r) {
  if (!r->root) return;
  // A file system unmounted from its path (or mounted on it) ends its watch too: then it is
  // watched again as it now is (Mounts), not gone.
  const Dir* was = r->root.get();
  mounts_.followLocked();
  if (r->root.get() != was) return;
  r->root.reset();
  outbox_.notify(r, SHCNE_RMDIR, {});
  followPath(r);
}

void Registry::dropSentinel(Registration* r) { r->sentinel.reset(); }

// Follows a registration's path while its folder is missing: watches the folder as soon as it is
// there again, or else the nearest ancestor that exists, for the next component to appear.
void Registry::followPath(Registration* r) {
  dropSentinel(r);
  const std::string rootPath = r->openPath();
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (UniqueFd fd = openFolder(k_, rootPath)) {
      if (watchTop(r, fd.get(), Watching::Shortage::Report, r->root)) return;
      Dir* root = r->root.get();
      outbox_.notify(r, SHCNE_MKDIR, {});
      reconciler_.noteNewWatch(root);
      // Made or moved back, nobody knows which: judged as moved.
      const Judge j = topJudge(folderTimes(k_, fd.get()), Arrival::Moved, reader_.queueEmptyAt(),
                               reader_.readAt(), k_.coarseTick());
      walker_.walkInto(root, std::move(fd), Walk::Grow, j);
      reconciler_.settle();
      return;
    }
    std::string ancestor = r->path, want;
    UniqueFd fd;
    while (!fd && !ancestor.empty()) {
      const std::size_t slash = ancestor.rfind('/');
      want = ancestor.substr(slash + 1);
      ancestor.resize(slash);
      fd = openFolder(k_, ancestor.empty() ? "/" : ancestor);
    }
    if (!fd) return;
    DirPtr sentinel = newSentinel(r, want);
    if (forest_.attachWatch(sentinel.get(), fd.get(), Twice::Allowed) != 0) return;
    // The next component may have come before the watch did.
    struct stat st;
    const bool appeared = k_.fstatAt(fd.get(), want.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    r->sentinel = forest_.own(std::move(sentinel));
    if (!appeared) return;
    dropSentinel(r);
  }
}

void Registry::rescan(Registration* r) {
  if (!r->root) {
    followPath(r);
    return;
  }
  UniqueFd fd = openFolder(k_, r->openPath());
  // The new tree takes its references before the old one lets go, so watches that are still
  // right are never removed and added again. Not watched, for whatever reason, it is gone.
  TreeOwner tree;
  if (!fd || watchTop(r, fd.get(), Watching::Shortage::Fail, tree)) {
    rootGone(r);
    return;
  }
  walker_.walkInto(tree.get(), std::move(fd), Walk::Rescan);
  r->root = std::move(tree);
}

void Registry::remount(Registration* r) {
  if (!r->root) return;
  UniqueFd fd = openFolder(k_, r->openPath());
  struct stat st;
  if (fd && k_.fstat(fd.get(), &st) == 0 && st.st_dev == r->rootDev && st.st_ino == r->rootIno)
    return;  // the folder watched is the one there: a mount beside it, or one undone already
  outbox_.notify(r, SHCNE_UPDATEDIR, {});
  rescan(r);
}

void Registry::forgetTrees() {
  awaiting_.clear();
  for (auto& [id, r] : regs_) {
    r->root.reset();
    r->sentinel.reset();
  }
}

void Registry::rewatchAll() {
  for (auto& [id, r] : regs_) {
    outbox_.notify(r.get(), SHCNE_UPDATEDIR, {});
    rewatch(r.get());
  }
}

}  // namespace changenotify
