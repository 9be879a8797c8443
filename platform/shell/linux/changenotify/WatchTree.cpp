// The watch tree: its nodes and names, and how the service files them under their watches and
// parents, moves them with a rename and ends them.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "Engine.h"

namespace changenotify {

constexpr std::size_t kLeastRoom = sizeof(char*);  // the inline room can always hold the pointer

Dir* newDir(Registration* r, Dir* parent, std::string_view name, bool sentinel) {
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

void renameDir(Dir* d, std::string_view name) {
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

// ----------------------------------------------------------------------------------------------
// Watches and the tree

// Through the descriptor, so the watch is on the very folder that was opened (no symbolic link
// swapped in meanwhile) and paths of any length work. Naming it as /proc/self/fd/N costs a lookup
// through /proc that outweighs the rest of a folder's set-up; a thread with a working folder of its
// own moves there and names it ".". Moving needs search permission, which the /proc name does not.
int Service::addWatch(int fd, std::uint32_t mask) {
  if (tOwnFolder && ::fchdir(fd) == 0) {
    tFolderMoved = true;
    return ::inotify_add_watch(ino_.get(), ".", mask);
  }
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::inotify_add_watch(ino_.get(), proc, mask);
}

// `once`: a folder that this registration's tree watches already elsewhere (its rename still in
// the queue, a new folder under a name an old one had, or one that a bind mount shows twice) is
// not watched twice; EEXIST. Another tree of the same registration (the old one, while a rescan
// builds the new) does not count.
int Service::attachWatch(Dir* d, int fd, bool once) {
  // A sentinel waits on an ancestor that may be busy: it asks for no more than the tree's shape.
  const std::uint32_t mask = d->sentinel ? kShapeMask : d->reg->mask;
  const int wd = addWatch(fd, mask | IN_MASK_ADD);
  if (wd < 0) return errno;
  return indexWatch(d, wd, once);
}

// Files a Dir under the watch the kernel gave it (the part of attachWatch that touches no system
// call).
int Service::indexWatch(Dir* d, int wd, bool once) {
  d->sameWatch = nullptr;
  if (Dir** head = watches_.Find(wd)) {
    Dir* last = *head;
    auto topOf = [](const Dir* x) {
      while (x->parent) x = x->parent;
      return x;
    };
    const Dir* top = once ? topOf(d) : nullptr;
    for (;;) {
      if (once && last->reg == d->reg && !last->sentinel && topOf(last) == top) return EEXIST;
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
      ::inotify_rm_watch(ino_.get(), wd);
      return ENOMEM;
    }
  }
  return 0;
}

void Service::releaseWatch(Dir* d) {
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
      ::inotify_rm_watch(ino_.get(), d->wd);
    }
  }
  d->wd = -1;
  d->sameWatch = nullptr;
}

void Service::adoptChild(Dir* parent, Dir* d) {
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
    releaseWatch(d);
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
  renameDir(moved, toName);
  adoptChild(to, moved);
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
      if (r->sentinel.get() == d) followPath(r);
    } else if (r->root.get() == d) {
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

}  // namespace changenotify
