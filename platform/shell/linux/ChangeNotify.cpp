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
// events move or drop, and is watched under the name it has once they are handled (see
// watchNewFolder).
//
// Confinement: every subfolder is opened beneath the registration's folder, one name at a time and
// never through a symbolic link (openBelow, walkInto, walkParallel); only the registration's own
// folder is reached by following links. Exactness: what a new folder's first listing finds is
// reconciled with the events its new watches queued and with what came along with it (settle).
//
// A recursive registration may hold hundreds of thousands of Dirs, so a Dir is one small allocation
// with its name inline, linked into its parent's list of subfolders; the service finds Dirs through
// two flat indexes (by parent and name, by watch), never through containers of their own.
//
// This file keeps the registrations, the mapping of events to notifications, following a missing
// folder, rescans and the outbox; the parts it stands on are in changenotify/ (see Engine.h).
#include "shell/linux/ChangeNotify.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "changenotify/Engine.h"
#include "changenotify/Limits.h"
#include "shell/ShlObj.h"

namespace changenotify {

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

// Watches a registration's folder again from scratch, quietly: its registration has been told to
// look again already.
void Service::rewatch(Registration* r) {
  const int fd = openFolder(r->path.empty() ? "/" : r->path);
  if (fd < 0) {
    followPath(r);
    return;
  }
  Dir* root = watchRoot(r, fd);
  if (!root) return;
  if (!r->recursive) {
    ::close(fd);
    return;
  }
  walkInto(root, fd, Walk::Rescan);
}

// A folder above a registration's own that is renamed or moved takes the folder away from its path
// without any event for it: the path no longer leads to the folder that is watched. It is then
// gone like a folder moved away, and its path is followed, so nothing is reported under a path
// that no longer holds it. Looked at only where something was reported, since nothing can have
// been reported under a stale path elsewhere, and after those reports are on their way.
void Service::checkRoots() {
  for (auto& [id, r] : regs_) {
    if (!r->reported) continue;
    r->reported = false;
    if (!r->root || !r->rootIno) continue;
    struct stat st;
    const bool same = ::stat(r->path.empty() ? "/" : r->path.c_str(), &st) == 0 &&
                      st.st_dev == r->rootDev && st.st_ino == r->rootIno;
    if (!same) rootGone(r.get());
  }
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
  chainOf(head, watchChain_);
  const std::uint32_t mask = ev->mask;
  const bool isDir = mask & IN_ISDIR;
  const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();

  for (std::size_t i = 0; i < watchChain_.size(); ++i) {
    Dir* d = watchChain_[i];
    if (i > 0 && !attachedTo(ev->wd, d)) continue;  // ended by what an earlier one did
    Registration* r = d->reg;
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // A subfolder's own end is told by its parent's entry; only the top matters here. A file
      // system unmounted from a subfolder is followed through the mount table (Mounts.cpp).
      if (d->sentinel) {
        followPath(r);
      } else if (d == r->root.get()) {
        rootGone(r);
      }
      continue;
    }
    if (d->sentinel) {
      // Anything at the awaited name may lead to the folder again: a link to one counts.
      if ((mask & (IN_CREATE | IN_MOVED_TO)) && name == d->name()) followPath(r);
      continue;
    }
    if (name.empty()) {
      // The folder itself: for a subfolder its parent's watch reports the same change.
      if (d == r->root.get() && (mask & IN_ATTRIB)) emit(r, SHCNE_ATTRIBUTES, {});
      continue;
    }
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      emit(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, name});
      if (isDir && r->recursive) watchNewFolder(d, name, floor_, (mask & IN_CREATE) != 0);
    } else if (mask & IN_DELETE) {
      emit(r, isDir ? SHCNE_RMDIR : SHCNE_DELETE, {d, name});
      if (isDir) dropChild(d, name);
    } else if (mask & IN_MODIFY) {
      emit(r, SHCNE_UPDATEITEM, {d, name});
    } else if (mask & IN_ATTRIB) {
      emit(r, SHCNE_ATTRIBUTES, {d, name});
      // A subfolder that could not be read may have been let in (see unreadable).
      if (isDir && r->recursive && !child(d, name))
        watchNewFolder(d, name, floor_, false, true, true);
    }
  }
}

// A rename seen from every registration: inside its scope at both ends it is one rename; with only
// the old name inside, it left; with only the new name inside, it arrived.
void Service::handleMove(const inotify_event* from, const inotify_event* to) {
  chainOf(watches_.Find(from->wd), watchChain_);
  toWatchChain_.clear();
  if (to) chainOf(watches_.Find(to->wd), toWatchChain_);
  const bool isDir = from->mask & IN_ISDIR;
  const std::string_view oldName(from->name);
  const std::string_view newName = to ? std::string_view(to->name) : std::string_view();
  auto partner = [&](const Registration* r) -> Dir* {
    for (Dir* d : toWatchChain_)
      if (d->reg == r && !d->sentinel && attachedTo(to->wd, d)) return d;
    return nullptr;
  };

  for (Dir* d : watchChain_) {
    if (d->sentinel || !attachedTo(from->wd, d)) continue;
    Registration* r = d->reg;
    if (Dir* d2 = partner(r)) {
      const Place newItem{d2, newName};
      emit(r, isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, {d, oldName}, &newItem);
      if (!isDir || !r->recursive) continue;
      // A folder with no watch yet (it could not be opened when it appeared) is watched at its
      // new place.
      if (child(d, oldName)) {
        moveChild(d, oldName, d2, newName);
      } else {
        dropChild(d2, newName);  // an empty folder the rename replaced
        // Its status time marks this rename, not its arrival in the tree: not direct.
        watchNewFolder(d2, newName, floor_, false, false);
      }
    } else {
      emit(r, isDir ? SHCNE_RMDIR : SHCNE_DELETE, {d, oldName});
      if (isDir) dropChild(d, oldName);
    }
  }
  for (Dir* d : toWatchChain_) {
    if (!attachedTo(to->wd, d)) continue;
    Registration* r = d->reg;
    if (d->sentinel) {
      if (newName == d->name()) followPath(r);
      continue;
    }
    bool renamed = false;
    for (Dir* a : watchChain_)
      if (a->reg == r && !a->sentinel) renamed = true;
    if (renamed) continue;
    emit(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, newName});
    if (isDir && r->recursive) watchNewFolder(d, newName, floor_, false);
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

void Service::limitReached(Registration* r, const Dir* parent, std::string_view name, int err) {
  emit(r, SHCNE_UPDATEDIR, {parent, name});
  std::atomic<bool>& warned = err == ENOSPC   ? warnedLimit_
                              : err == ENOMEM ? warnedMemory_
                                              : warnedFiles_;
  if (!warned.exchange(true)) {
    const std::string what = err == ENOSPC ? watchLimitText()
                             : err == ENOMEM
                                 ? std::string("The system is out of memory.")
                                 : std::string("The process has run out of file descriptors (") +
                                       std::system_category().message(err) +
                                       "); raise its limit with ulimit -n.";
    std::fprintf(stderr, "Warning: %s Changes in %s and below are not reported.\n", what.c_str(),
                 parent ? pathOf(parent, name).c_str() : (r->path.empty() ? "/" : r->path.c_str()));
  }
}

// Watches the registration's folder, open as `fd` (closed if that fails), as its root.
Dir* Service::watchRoot(Registration* r, int fd) {
  Dir* root = newDir(r, nullptr, {});
  if (const int err = attachWatch(root, fd)) {
    ::close(fd);
    freeDir(root);
    if (outOfResources(err)) limitReached(r, nullptr, {}, err);
    return nullptr;
  }
  r->root.reset(root);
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
  destroyTree(r->root.release());
  emit(r, SHCNE_RMDIR, {});
  followPath(r);
}

void Service::dropSentinel(Registration* r) {
  if (!r->sentinel) return;
  releaseWatch(r->sentinel.get());
  r->sentinel.reset();
}

// Follows a registration's path while its folder is missing: watches the folder as soon as it is
// there again, or else the nearest ancestor that exists, for the next component to appear.
void Service::followPath(Registration* r) {
  dropSentinel(r);
  const std::string rootPath = r->path.empty() ? "/" : r->path;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (const int fd = openFolder(rootPath); fd >= 0) {
      Dir* root = watchRoot(r, fd);
      if (!root) return;
      emit(r, SHCNE_MKDIR, {});
      fresh_.push_back(root);
      // Made or moved back, nobody knows which: judged as moved.
      walkInto(root, fd, Walk::Grow, topJudge(fd, false, false, floor_));
      settle();
      return;
    }
    std::string ancestor = r->path, want;
    UniqueFd fd;
    while (!fd && !ancestor.empty()) {
      const std::size_t slash = ancestor.rfind('/');
      want = ancestor.substr(slash + 1);
      ancestor.resize(slash);
      fd.reset(openFolder(ancestor.empty() ? "/" : ancestor));
    }
    if (!fd) return;
    Dir* sentinel = newDir(r, nullptr, want, true);
    if (attachWatch(sentinel, fd.get()) != 0) {
      freeDir(sentinel);
      return;
    }
    // The next component may have come before the watch did.
    struct stat st;
    const bool appeared = ::fstatat(fd.get(), want.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    r->sentinel.reset(sentinel);
    if (!appeared) return;
    dropSentinel(r);
  }
}

void Service::rescan(Registration* r) {
  if (!r->root) {
    followPath(r);
    return;
  }
  UniqueFd fd(openFolder(r->path.empty() ? "/" : r->path));
  Dir* fresh = newDir(r, nullptr, {});
  if (!fd || attachWatch(fresh, fd.get()) != 0) {
    freeDir(fresh);
    rootGone(r);
    return;
  }
  noteRoot(r, fd.get());
  // The new tree takes its references before the old one lets go, so watches that are still
  // right are never removed and added again.
  walkInto(fresh, fd.release(), Walk::Rescan);
  destroyTree(r->root.release());
  r->root.reset(fresh);
}

// ----------------------------------------------------------------------------------------------
// Notifications: each holds the two pointers and the identifier lists they point to, carved from a
// block that many notifications share (see Batch), which the last of them to be dispatched on the
// GUI thread gives back.

std::size_t Service::itemSize(const Registration* r, Place item) {
  std::size_t size = sizeof(USHORT) + r->records.size();
  for (const Dir* d = item.dir; d && d->parent; d = d->parent) size += sizeof(USHORT) + d->nameLen;
  if (!item.name.empty()) size += sizeof(USHORT) + item.name.size();
  return size;
}

// Writes from the end backwards, so the path is never built as a string.
void Service::writeItem(const Registration* r, Place item, char* at, std::size_t size) {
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
void Service::emit(Registration* r, LONG event, Place a, const Place* b) {
  if (!(r->events & event)) return;
  r->reported = true;
  const std::size_t head = 2 * sizeof(PCIDLIST_ABSOLUTE);
  const std::size_t sizeA = itemSize(r, a);
  const std::size_t sizeB = b ? itemSize(r, *b) : 0;
  char* block = batch_.Carve(head + sizeA + sizeB);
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
                                  Batch::Release))
        Batch::Release(reinterpret_cast<WPARAM>(block), 0);
      return;
    }
  }
  outbox_.push_back({r->hwnd, r->msg, reinterpret_cast<WPARAM>(block), event, Batch::Release});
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
      if (!ino_) error = start();
      if (!error) {
        const std::string rootPath = r->path.empty() ? "/" : r->path;
        UniqueFd fd(openFolder(rootPath));
        const int openError = errno;
        r->root.reset(newDir(r.get(), nullptr, {}));
        if (!fd) {
          error = errorForOpen(openError, rootPath);
        } else if (const int err = attachWatch(r->root.get(), fd.get())) {
          error = errorForOpen(err, rootPath);
        } else if (noteRoot(r.get(), fd.get()); recursive) {
          if (const int walkErr = walkSetup(r->root.get(), fd.release()))
            error = walkErr == ENOSPC ? ERROR_WATCH_LIMIT : errorForOpen(walkErr, rootPath);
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
      destroyTree(r->root.release());  // nothing of a refused registration stays behind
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
    if (r->root) destroyTree(r->root.release());
    dropSentinel(r);
    regs_.erase(it);
    idle = regs_.empty();
  }
  // The last registration gone: no thread and no descriptor stay behind.
  if (idle) stop();
  return TRUE;
}

}  // namespace changenotify

using changenotify::registerTexts;
using changenotify::service;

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
