// Watching a subfolder: opened beneath its parent without following a link, watched once in its
// tree, and filed under its parent, for its caller to walk; and what is told when that cannot be
// done. Every place that watches a folder it found (a new folder, a walk's next one, one a mount
// changed) does it here, each with its own policy for a folder watched already and for running
// out; only ParallelWalk, whose threads file what they watched under a lock of their own, does it
// its own way.
#pragma once

#include <atomic>
#include <string_view>

#include "Kernel.h"
#include "Limits.h"
#include "Outbox.h"
#include "Registration.h"
#include "UniqueFd.h"
#include "WatchForest.h"
#include "WatchTree.h"

namespace changenotify {

class Watching {
 public:
  Watching(Kernel& k, WatchForest& forest, Outbox& outbox)
      : k_(k), forest_(forest), outbox_(outbox) {}
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  // A subfolder that its own tree watches elsewhere already (EEXIST, see WatchForest::attachWatch).
  enum class Met {
    TakeOver,    // moved here with its subtree, unless rightly there (WatchForest::takeOver)
    TellRename,  // the same, and told as what it is: a rename inside the tree
    Leave,       // stays where it was found first
  };
  // Out of watches, descriptors or kernel memory (outOfResources).
  enum class Shortage {
    Report,  // the folder gets SHCNE_UPDATEDIR, with a warning once (limitReached)
    Fail,    // nothing is told: the caller fails (a registration being set up is refused)
  };
  struct Policy {
    Met met;
    Shortage shortage;
  };

  struct Child {
    Dir* dir = nullptr;  // watched and filed under its parent, or nullptr
    UniqueFd fd;         // the folder, for the walk through it, whenever it could be opened
    int err = 0;         // why it is not watched: what opening or watching it said
  };

  // Opens the subfolder `name` of `parent` with `parentFd` held open by the caller (a walk), or
  // without (kByPath) beneath the registration's folder by the path the Dirs give (openBelow), and
  // watches it (watchOpened). Nothing is done for one filed under `parent` already (watched or
  // waited for), nor for one its registration leaves out (not even opened: nothing of it is ever
  // watched or told). One that cannot be read has its parent watched for changes of mode
  // (unreadable).
  // Out of descriptors, `shed` may close some of the caller's (saying whether it did), and the
  // folder is opened again.
  static constexpr int kByPath = -1;
  struct KeepAll {
    bool operator()() const { return false; }
  };
  template <class Shed = KeepAll>
  Child watchChild(Dir* parent, std::string_view name, int parentFd, Policy policy,
                   Shed shed = {}) {
    if (forest_.child(parent, name) || leftOutFolder(parent, name)) return {};
    for (;;) {
      UniqueFd fd = open(parent, name, parentFd);
      if (fd) return attach(parent, name, std::move(fd), policy);
      const int err = errno;
      if (!outOfDescriptors(err) || !shed()) return unopened(parent, name, parentFd, err, policy);
    }
  }
  // The subfolder `name` of `parent`, open as `fd`: watched unless the tree watches it already or
  // its registration leaves it out, and filed under `parent`.
  Child watchOpened(Dir* parent, std::string_view name, UniqueFd fd, Policy policy) {
    if (leftOutFolder(parent, name)) return {};
    return attach(parent, name, std::move(fd), policy);
  }

  // A subfolder of `parent` (open as `parentFd`) could not be read.
  void unreadable(const Dir* parent, int parentFd);
  // Watches or descriptors ran out (`err`) for the entry `name` of `parent` (its own folder, with
  // no name; the registration's, with no parent): SHCNE_UPDATEDIR for it, and a warning once.
  void limitReached(Registration* r, const Dir* parent, std::string_view name, int err);

 private:
  UniqueFd open(const Dir* parent, std::string_view name, int parentFd);
  Child attach(Dir* parent, std::string_view name, UniqueFd fd, Policy policy);
  Child unopened(const Dir* parent, std::string_view name, int parentFd, int err, Policy policy);
  void met(Dir* parent, std::string_view name, int fd, Met met);

  Kernel& k_;
  WatchForest& forest_;
  Outbox& outbox_;
  std::atomic<bool> warnedLimit_{false};
  std::atomic<bool> warnedMemory_{false};
  std::atomic<bool> warnedFiles_{false};
};

}  // namespace changenotify
