// The nodes of a registration's watch tree: one small allocation per watched folder, with its name
// inline, linked into its parent's list of subfolders. Filing them under their watches and
// parents is the forest's (WatchForest.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace changenotify {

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
  // A subfolder waiting for its events to be handled (see Growth::watchNewFolder).
  bool placeholder : 1 = false;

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

// Owns one node that is in no tree and on no watch: freed with its name when the owner goes.
struct FreeDir {
  void operator()(Dir* d) const;
};
using DirPtr = std::unique_ptr<Dir, FreeDir>;

// A new node, not yet linked anywhere.
DirPtr newDir(Registration* r, Dir* parent, std::string_view name);
// A new sentinel of `r`, waiting for the component `awaited` of its path to appear.
DirPtr newSentinel(Registration* r, std::string_view awaited);
// Gives a node a new name, inline when it fits the room the node was made with, else apart.
void renameDir(Dir* d, std::string_view name);
// Frees a tree without asking the kernel or the indexes anything, for a tree filed nowhere.
void freeTree(Dir* top);

// Visits every node of the tree below `top`, and `top` last, each after its subfolders, without
// recursion, as trees may be deeper than any stack. `visit(d, up)` is given the node and its
// parent (nullptr for `top`), and must take the node out of its parent's list (it is always the
// first there); it may free it.
template <class Visit>
void bottomUp(Dir* top, Visit visit) {
  Dir* d = top;
  for (;;) {
    while (d->firstChild) d = d->firstChild;
    Dir* up = d == top ? nullptr : d->parent;
    visit(d, up);
    if (!up) return;
    d = up;
  }
}

}  // namespace changenotify
