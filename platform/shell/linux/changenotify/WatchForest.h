// The watch forest: every registration's tree of Dirs, the two indexes that find them (by parent
// and name, by kernel watch), and the kernel watches they stand on. Kernel watches are shared: the
// kernel hands out one descriptor per directory, so the Dirs on one watch form a chain, and the
// watch goes when the last of them does. Under the service's lock, like everything of the service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DirIndex.h"
#include "Judge.h"
#include "Kernel.h"
#include "UniqueFd.h"
#include "WatchTree.h"

namespace changenotify {

class WatchForest;

// Owns a whole tree (or a sentinel) that is filed in the forest: when it goes, its Dirs leave the
// indexes, their watches are given up, and they are freed. An owner without a forest frees the
// tree as it is (freeTree).
struct ReleaseTree {
  WatchForest* forest = nullptr;
  void operator()(Dir* top) const;
};
using TreeOwner = std::unique_ptr<Dir, ReleaseTree>;

// Whether a folder that the new Dir's own tree watches already elsewhere may be watched by it
// again, or is refused with EEXIST (see WatchForest::attachWatch).
enum class Twice { Allowed, Refused };
// Whether whoever takes a folder over (WatchForest::takeOver) tells of its move as a rename.
enum class Rename { Untold, Told };

class WatchForest {
 public:
  // `ino`: the inotify instance, the reader's; watches are added to and removed from it.
  WatchForest(Kernel& k, const UniqueFd& ino) : k_(k), ino_(ino) {}
  WatchForest(const WatchForest&) = delete;
  WatchForest& operator=(const WatchForest&) = delete;

  // Takes over a node that is to be the top of a tree.
  TreeOwner own(DirPtr top) { return TreeOwner(top.release(), ReleaseTree{this}); }

  // The watch on the folder open as `fd`, or -1 with errno.
  int addWatch(int fd, std::uint32_t mask);
  // Watches the folder open as `fd` for `d` and files it; 0 or the errno that stopped it.
  int attachWatch(Dir* d, int fd, Twice twice);
  // Files a Dir under the watch the kernel gave it (the part of attachWatch without a system call).
  int indexWatch(Dir* d, int wd, Twice twice);
  // After attachWatch or indexWatch said EEXIST for the folder open as `fd`, found as `name` of
  // `parent`: if the Dir that holds its watch is no longer at its own path (a rename of it still
  // queued), that Dir and its subtree move here, where the folder is now; returns it, or nullptr
  // when the folder is rightly watched elsewhere (a bind mount shows it twice). See
  // WatchForest.cpp.
  // Rename::Told: the caller tells of the move as a rename, from `*from` (the old parent) and
  // `*oldName`, and its first half, when it comes, tells nothing more.
  Dir* takeOver(Dir* parent, std::string_view name, int fd, Rename rename = Rename::Untold,
                Dir** from = nullptr, std::string* oldName = nullptr);
  // Whether the Dir at `name` of `parent` stands on the watch of the folder now at that path.
  bool holds(Dir* parent, std::string_view name);
  // The watch of a folder taken over from `name` of the folder on watch `parentWd` whose rename
  // is still to be handled, or -1; and forgetting it once it is.
  int tookOverFrom(int parentWd, std::string_view name) const;
  // Whether `r`'s tree told that rename already.
  bool toldTakeOver(const Registration* r, int parentWd, std::string_view name) const;
  void forgetTookOver(int parentWd, std::string_view name);
  bool tookOverAny() const { return !tookOver_.empty(); }
  // Whether a folder was taken over from or to `name` of `parent` since the last forgetWalkMoves:
  // a listing that found it at either place is told by its rename (see Reconciler::settle).
  bool movedThisWalk(const Dir* parent, std::string_view name) const;
  void forgetWalkMoves() { walkMoves_.clear(); }
  // Whether anything was taken over since then.
  bool movedAnyThisWalk() const { return !walkMoves_.empty(); }
  void releaseWatch(Dir* d);
  // Gives up a watch that no Dir is filed under (one added for a walk that failed meanwhile).
  void dropUnfiledWatch(int wd);

  // The first Dir on a watch (the others follow through sameWatch), or nullptr.
  Dir** watchHead(int wd) { return watches_.find(wd); }
  bool attachedTo(int wd, const Dir* d);
  Dir* child(const Dir* parent, std::string_view name);

  // Links `d` (watched already, or a placeholder) under `parent`; on a throw, its watch is given
  // up and it is freed.
  Dir* adoptChild(Dir* parent, DirPtr d);
  // Ends the watches of a subtree and frees it, `top` included, taking it out of its parent first.
  void dropTree(Dir* top);
  void dropChild(Dir* parent, std::string_view name);
  void moveChild(Dir* from, std::string_view fromName, Dir* to, std::string_view toName);
  // Moves `moved` (filed, with its subtree) to `toName` of `to`.
  void moveDir(Dir* moved, Dir* to, std::string_view toName);
  // The kernel ended a watch: its Dirs are taken off it and copied to `ended` (the caller decides
  // what becomes of each).
  void endWatch(int wd, std::vector<Dir*>& ended);
  std::string pathOf(const Dir* d, std::string_view name) const;

  // Subfolders that could not be opened when they appeared, with what their opening needs to know.
  struct Waiting {
    Dir* dir;
    std::int64_t queueEmptyAt;
    Arrival how;  // what it is judged as once it can be opened
  };
  // Files a placeholder under `parent` (see Growth::watchNewFolder).
  void addPlaceholder(Dir* parent, DirPtr wait, std::int64_t queueEmptyAt, Arrival how);
  bool hasPlaceholders() const { return !placeholders_.empty(); }
  std::vector<Waiting> takePlaceholders() { return std::exchange(placeholders_, {}); }

  std::size_t watchCount() const { return watches_.size(); }
  // Forgets every Dir without asking the kernel: for a new instance, or when the service stops.
  void clear() {
    tookOver_.clear();
    walkMoves_.clear();
    watches_.clear();
    children_.clear();
    placeholders_.clear();
  }

 private:
  void link(Dir* parent, Dir* d);

  Kernel& k_;
  const UniqueFd& ino_;
  Dir* clash_ = nullptr;  // what the last EEXIST met (see takeOver)
  struct TookOver {
    const Registration* reg;
    int parentWd;
    int wd;
    bool told;
    std::string name;
  };
  // Oldest first, each until its rename's first half is handled; the latest thousand, which a
  // reader far behind many writers needs (see WatchForest::takeOver).
  std::vector<TookOver> tookOver_;
  std::vector<std::pair<const Dir*, std::string>> walkMoves_;  // both ends of each take-over
  DirIndex<ByWatch> watches_;
  DirIndex<ByName> children_;
  std::vector<Waiting> placeholders_;
};

inline bool WatchForest::attachedTo(int wd, const Dir* d) {
  Dir** head = watches_.find(wd);
  for (const Dir* x = head ? *head : nullptr; x; x = x->sameWatch)
    if (x == d) return true;
  return false;
}

inline Dir* WatchForest::child(const Dir* parent, std::string_view name) {
  Dir** slot = children_.find({parent, name});
  return slot ? *slot : nullptr;
}

// The Dirs on one watch, copied, as handling one may end another.
inline void chainOf(Dir** head, std::vector<Dir*>& out) {
  out.clear();
  for (Dir* x = head ? *head : nullptr; x; x = x->sameWatch) out.push_back(x);
}

}  // namespace changenotify
