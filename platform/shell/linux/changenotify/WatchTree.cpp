// The watch tree's nodes and their names.
#include "WatchTree.h"

#include <algorithm>
#include <new>

namespace changenotify {

namespace {

constexpr std::size_t kLeastRoom = sizeof(char*);  // the inline room can always hold the pointer

void freeName(Dir* d) {
  if (d->nameApart) ::operator delete(const_cast<char*>(d->apart()));
  d->nameApart = false;
}

// Writes `name` into a node whose own name is free or freed: inline when it fits the node's room,
// else in an allocation of its own (taken before the old name goes, so a throw changes nothing).
void storeName(Dir* d, std::string_view name) {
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

}  // namespace

void FreeDir::operator()(Dir* d) const {
  freeName(d);
  d->~Dir();
  ::operator delete(d);
}

DirPtr newDir(Registration* r, Dir* parent, std::string_view name) {
  // glibc hands out blocks of 16n + 8 usable bytes: take whatever room that leaves for the name.
  const std::size_t want = std::max(name.size(), kLeastRoom);
  std::size_t room = ((sizeof(Dir) + want + 8 + 15) & ~std::size_t{15}) - 8 - sizeof(Dir);
  room = std::min<std::size_t>(room, 255);
  DirPtr d(new (::operator new(sizeof(Dir) + room)) Dir);
  d->reg = r;
  d->parent = parent;
  d->room = static_cast<std::uint8_t>(room);
  storeName(d.get(), name);
  return d;
}

DirPtr newSentinel(Registration* r, std::string_view awaited) {
  DirPtr d = newDir(r, nullptr, awaited);
  d->sentinel = true;
  return d;
}

void renameDir(Dir* d, std::string_view name) { storeName(d, name); }

void freeTree(Dir* top) {
  if (!top) return;
  bottomUp(top, [](Dir* d, Dir* up) {
    if (up) up->firstChild = d->next;
    FreeDir{}(d);
  });
}

}  // namespace changenotify
