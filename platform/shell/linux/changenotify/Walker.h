// The walker: watches whole trees, depth first with a bounded number of open folders, when a
// folder appears in a recursive tree (growing it), when a tree is walked again (a rescan, a
// mount), or a registration is set up in place. A large registration is set up on threads of its
// own instead (ParallelWalk.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "FolderListing.h"
#include "Judge.h"
#include "Kernel.h"
#include "Reconciler.h"
#include "UniqueFd.h"
#include "WatchForest.h"
#include "WatchTree.h"
#include "Watching.h"

namespace changenotify {

// A walk keeps the descriptors of this many enclosing folders open at most; deeper ones are found
// again through "..", so trees of any depth cost a bounded number of descriptors. Out of
// descriptors, a walk gives up all but the folder it is in, and goes on with that one alone.
constexpr std::size_t kKeptFolders = 32;

enum class Walk {
  Setup,   // registering: running out of anything refuses the registration, nothing is reported
  Rescan,  // after an overflow or a restart: nothing is reported
  Grow,    // a folder appeared: what was made in it since is reported (see Reconciler::settle)
};

class Walker {
 public:
  Walker(Kernel& k, WatchForest& forest, Watching& watching, Reconciler& reconciler)
      : k_(k), forest_(forest), watching_(watching), reconciler_(reconciler) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Watches the subfolders of `top` (watched already, open as `fd`), keeping up to `kept`
  // enclosing folders open; see Walker.cpp.
  int walkInto(Dir* top, UniqueFd fd, Walk mode, const Judge& judge = {},
               std::size_t kept = kKeptFolders);
  LinkCounts& linkCounts() { return linkCounts_; }

 private:
  int listFolder(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs, const Judge& j);

  Kernel& k_;
  WatchForest& forest_;
  Watching& watching_;
  Reconciler& reconciler_;
  std::unique_ptr<char[]> dents_;  // touched only as far as listings fill it
  LinkCounts linkCounts_;
};

}  // namespace changenotify
