// The nodes of a registration's watch tree: one small allocation per watched folder, with its name
// inline, linked into its parent's list of subfolders.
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
  bool placeholder : 1 =
      false;  // a subfolder waiting for its events to be handled (see watchNewFolder)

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

// A new node, not yet linked anywhere; a sentinel's name is the component it waits for.
Dir* newDir(Registration* r, Dir* parent, std::string_view name, bool sentinel = false);
// Gives a node a new name, inline when it fits the room the node was made with, else apart.
void renameDir(Dir* d, std::string_view name);
void freeDir(Dir* d);
// Frees a tree without asking the kernel or the indexes anything: for when the whole service goes.
void freeTree(Dir* top);

// Owns a whole tree (or a sentinel): what it holds when it goes is freed with freeTree. A tree
// still filed in the indexes or on kernel watches is given up with release() and ended by the
// service's destroyTree instead.
struct FreeTree {
  void operator()(Dir* top) const { freeTree(top); }
};
using TreeOwner = std::unique_ptr<Dir, FreeTree>;

}  // namespace changenotify
