// How the forest files Dirs under their watches and parents, moves them with a rename and ends
// them.
#include "WatchForest.h"

#include <sys/inotify.h>

#include <cstdio>
#include <new>
#include <utility>

#include "Folders.h"
#include "Registration.h"

namespace changenotify {

void ReleaseTree::operator()(Dir* top) const {
  if (forest) {
    forest->dropTree(top);
  } else {
    freeTree(top);
  }
}

int WatchForest::addWatch(int fd, std::uint32_t mask) { return k_.addWatch(ino_.get(), fd, mask); }

// Twice::Refused: a folder that this registration's tree watches already elsewhere (its rename
// still in the queue, a new folder under a name an old one had, or one that a bind mount shows
// twice) is not watched twice; EEXIST. Another tree of the same registration (the old one, while a
// rescan builds the new) does not count.
int WatchForest::attachWatch(Dir* d, int fd, Twice twice) {
  // A sentinel waits on an ancestor that may be busy: it asks for no more than the tree's shape.
  const std::uint32_t mask = d->sentinel ? kShapeMask : d->reg->mask;
  const int wd = addWatch(fd, mask | IN_MASK_ADD);
  if (wd < 0) return errno;
  return indexWatch(d, wd, twice);
}

int WatchForest::indexWatch(Dir* d, int wd, Twice twice) {
  const bool once = twice == Twice::Refused;
  d->sameWatch = nullptr;
  if (Dir** head = watches_.find(wd)) {
    Dir* last = *head;
    auto topOf = [](const Dir* x) {
      while (x->parent) x = x->parent;
      return x;
    };
    const Dir* top = once ? topOf(d) : nullptr;
    for (;;) {
      if (once && last->reg == d->reg && !last->sentinel && topOf(last) == top) {
        clash_ = last;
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
      watches_.insert(d);
    } catch (const std::bad_alloc&) {
      d->wd = -1;
      k_.rmWatch(ino_.get(), wd);
      return ENOMEM;
    }
  }
  return 0;
}

void WatchForest::releaseWatch(Dir* d) {
  if (d->wd < 0) return;
  if (Dir** head = watches_.find(d->wd)) {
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
      watches_.erase(head);
      // Fails harmlessly when the kernel has ended the watch itself (its folder went).
      k_.rmWatch(ino_.get(), d->wd);
    }
  }
  d->wd = -1;
  d->sameWatch = nullptr;
}

void WatchForest::dropUnfiledWatch(int wd) {
  if (!watches_.find(wd)) k_.rmWatch(ino_.get(), wd);
}

void WatchForest::link(Dir* parent, Dir* d) {
  d->parent = parent;
  children_.insert(d);  // first: it may throw, and then nothing has changed
  d->prev = nullptr;
  d->next = parent->firstChild;
  if (d->next) d->next->prev = d;
  parent->firstChild = d;
}

Dir* WatchForest::adoptChild(Dir* parent, DirPtr d) {
  try {
    link(parent, d.get());
  } catch (const std::bad_alloc&) {
    releaseWatch(d.get());
    throw;
  }
  return d.release();
}

void WatchForest::dropTree(Dir* top) {
  auto unlink = [this](Dir* d) {
    if (!d->parent) return;
    if (Dir** slot = children_.find({d->parent, d->name()})) children_.erase(slot);
    (d->prev ? d->prev->next : d->parent->firstChild) = d->next;
    if (d->next) d->next->prev = d->prev;
  };
  unlink(top);
  bottomUp(top, [&](Dir* d, Dir* up) {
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
    releaseWatch(d);
    FreeDir{}(d);
  });
}

void WatchForest::dropChild(Dir* parent, std::string_view name) {
  if (Dir* d = child(parent, name)) dropTree(d);
}

void WatchForest::moveChild(Dir* from, std::string_view fromName, Dir* to,
                            std::string_view toName) {
  if (Dir* moved = child(from, fromName)) moveDir(moved, to, toName);
}

void WatchForest::moveDir(Dir* moved, Dir* to, std::string_view toName) {
  Dir* from = moved->parent;
  if (Dir** slot = children_.find({from, moved->name()})) children_.erase(slot);
  (moved->prev ? moved->prev->next : from->firstChild) = moved->next;
  if (moved->next) moved->next->prev = moved->prev;
  moved->parent = nullptr;
  dropChild(to, toName);  // an empty folder the rename replaced
  renameDir(moved, toName);
  link(to, moved);
}

// One watch per folder, at the folder's current path: how the service keeps it true while any
// number of writers change the tree.
// - A Dir stands for a folder at a path (its parent's Dir and its name); the kernel's watch is on
//   the folder itself, one per inode, whatever path leads to it. Every event that moves a folder
//   moves its Dir with its subtree (EventMapper's handleMove); every event that ends one drops it.
// - A folder that appears is opened by the path its Dir chain gives, and watched before it is
//   listed, so what is made in it meanwhile is an event of its own. If the path does not lead to
//   it yet (a rename above it still queued), a placeholder keeps its place until the events ahead
//   are handled; meanwhile nothing is posted (Pump), as whoever reads the notifications lists
//   the folders they name and must find each watched.
// - Here: a folder met again while a walk lists a new folder is one whose Dir is elsewhere in the
//   tree. When that Dir's path no longer leads to it, the folder was renamed (or moved out of a
//   folder and into one that appeared meanwhile) and the events of that rename are still queued,
//   or will never come for the new end (its new parent was not watched yet when it moved). Either
//   way the folder is where the walk found it: its Dir moves there with its subtree, which keeps
//   its watches, and the walk tells the rename; what the rename's events say later finds nothing
//   at the old name to take away and tells nothing again (handleMove: a first half alone drops
//   only what is still at its old name, and a pair whose new end holds the folder already leaves
//   it), and its first half waits for no second once the folder's own move is queued behind it
//   (RenamePairs). When the old path still leads to it, a bind mount shows it twice: the place
//   where it was found first keeps it.
Dir* WatchForest::takeOver(Dir* parent, std::string_view name, int fd, Rename rename, Dir** from,
                           std::string* oldName) {
  Dir* old = std::exchange(clash_, nullptr);
  if (!old || !old->parent || old->placeholder) return nullptr;
  for (const Dir* x = parent; x; x = x->parent)
    if (x == old) return nullptr;  // not into itself: only a bind mount shows that
  if (leadsTo(k_, old->parent, old->name(), fd) || child(parent, name)) return nullptr;
  // Its rename's first half can then tell at once that no second half is coming (RenamePairs).
  constexpr std::size_t kTookOverKept = 1024;
  if (old->parent->wd >= 0) {
    if (tookOver_.size() >= kTookOverKept) tookOver_.erase(tookOver_.begin());
    tookOver_.push_back(
        {old->reg, old->parent->wd, old->wd, rename == Rename::Told, std::string(old->name())});
  }
  walkMoves_.emplace_back(old->parent, old->name());
  walkMoves_.emplace_back(parent, name);
  if (from) *from = old->parent;
  if (oldName) *oldName = old->name();
  moveDir(old, parent, name);
  return old;
}

bool WatchForest::movedThisWalk(const Dir* parent, std::string_view name) const {
  for (const auto& [p, n] : walkMoves_)
    if (p == parent && n == name) return true;
  return false;
}

bool WatchForest::toldTakeOver(const Registration* r, int parentWd, std::string_view name) const {
  for (const TookOver& t : tookOver_)
    if (t.reg == r && t.told && t.parentWd == parentWd && t.name == name) return true;
  return false;
}

int WatchForest::tookOverFrom(int parentWd, std::string_view name) const {
  for (auto t = tookOver_.rbegin(); t != tookOver_.rend(); ++t)
    if (t->parentWd == parentWd && t->name == name) return t->wd;
  return -1;
}

void WatchForest::forgetTookOver(int parentWd, std::string_view name) {
  std::erase_if(tookOver_,
                [&](const TookOver& t) { return t.parentWd == parentWd && t.name == name; });
}

bool WatchForest::holds(Dir* parent, std::string_view name) {
  Dir* d = child(parent, name);
  if (!d || d->placeholder || d->wd < 0) return false;
  const UniqueFd fd = openBelow(k_, parent, name);
  if (!fd) return false;
  const int wd = addWatch(fd.get(), d->reg->mask | IN_MASK_ADD);
  if (wd == d->wd) return true;
  if (wd >= 0) dropUnfiledWatch(wd);
  return false;
}

void WatchForest::endWatch(int wd, std::vector<Dir*>& ended) {
  Dir** head = watches_.find(wd);
  ended.clear();
  if (!head) return;
  chainOf(head, ended);
  watches_.erase(head);
  for (Dir* d : ended) {
    d->wd = -1;
    d->sameWatch = nullptr;
  }
}

void WatchForest::addPlaceholder(Dir* parent, DirPtr wait, std::int64_t queueEmptyAt, Arrival how) {
  wait->placeholder = true;
  Dir* node = adoptChild(parent, std::move(wait));
  try {
    placeholders_.push_back({node, queueEmptyAt, how});
  } catch (const std::bad_alloc&) {
    dropTree(node);
    throw;
  }
}

std::string WatchForest::pathOf(const Dir* d, std::string_view name) const {
  std::vector<const Dir*> chain;
  for (; d && d->parent; d = d->parent) chain.push_back(d);
  std::string path = d ? d->reg->path : std::string();
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) (path += '/') += (*c)->name();
  if (!name.empty()) (path += '/') += name;
  return path.empty() ? "/" : path;
}

}  // namespace changenotify
