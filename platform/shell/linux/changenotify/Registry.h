// The registry: the registrations, each with its tree; setting one up and removing it, following a
// registration's folder while it is missing, and watching trees again after a loss.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kernel.h"
#include "Outbox.h"
#include "Reader.h"
#include "Reconciler.h"
#include "Registration.h"
#include "Threading.h"
#include "UniqueFd.h"
#include "Walker.h"
#include "WatchForest.h"
#include "Watching.h"
#include "shell/ShlObj.h"

namespace changenotify {

// What the registry asks of whoever follows the mount table (Mounts.h), which acts on the
// registrations in turn: a registration's folder that seems gone may be a mount's doing.
class MountChanges {
 public:
  // Whether a mount came to or left `path` (a real path) since the table was last followed.
  virtual bool changedAt(const std::string& path) const = 0;
  // Reads the table again and follows what changed, under the service's lock.
  virtual void followLocked() = 0;

 protected:
  ~MountChanges() = default;
};

class Registry {
 public:
  // What setting up the first registration asks of the level above: the service started (the
  // reader and the mount table), or the error code that refuses it.
  using Start = std::function<DWORD()>;

  Registry(Kernel& k, std::timed_mutex& mutex, Threading threading, Reader& reader,
           WatchForest& forest, Outbox& outbox, Watching& watching, Walker& walker,
           Reconciler& reconciler, MountChanges& mounts, Start start)
      : k_(k),
        mutex_(mutex),
        threading_(threading),
        reader_(reader),
        forest_(forest),
        outbox_(outbox),
        watching_(watching),
        walker_(walker),
        reconciler_(reconciler),
        mounts_(mounts),
        start_(std::move(start)) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers a folder (takes the service's lock), leaving out what `exclusions` say (none when
  // null); its identifier, or 0 with the error in `error`.
  ULONG add(HWND hwnd, LONG events, UINT msg, bool recursive, PCIDLIST_ABSOLUTE pidl,
            std::unique_ptr<Exclusions> exclusions, DWORD& error);
  // Removes one (takes the service's lock); false if there is none. `idle`: none is left.
  bool remove(ULONG id, bool& idle);
  bool empty() const { return regs_.empty(); }

  // The rest under the service's lock.
  void overflow();
  // Before events are handled: whether the paths of the registrations they touch still lead to
  // their folders (see Registry.cpp). checkAllRoots looks at every registration's.
  void checkRoots();
  void checkAllRoots();
  // Folders seen off their paths whose end is told by nothing queued: once everything queued has
  // been handled (Pump::handleQueued), they are gone if their paths still do not lead to them.
  bool awaitingEnds() const { return !awaiting_.empty(); }
  void endAwaited();
  void rootGone(Registration* r);
  // A file system mounted on or unmounted from the registration's own path: its folder is watched
  // again as it now is, with one SHCNE_UPDATEDIR for it.
  void remount(Registration* r);
  void followPath(Registration* r);
  // After the reader started over: every registration told to look again, and watched again.
  void forgetTrees();
  void rewatchAll();

  template <class Visit>
  void forEach(Visit visit) {
    for (auto& [id, r] : regs_) visit(r.get());
  }
  std::uint64_t overflows() const { return overflows_.load(); }

 private:
  enum class Path { Leads, Missing, Elsewhere, OtherFileSystem };
  void rewatch(Registration* r);
  void noteRoot(Registration* r, int fd);
  Path lookAt(const Registration* r) const;
  bool parentStays(const Registration* r) const;
  bool mountedAt(const Registration* r) const;
  bool endQueued(const Registration* r) const;
  // Watches the registration's folder, open as `fd`, as the top of a tree of its own (`top`), and
  // notes which folder that is; 0, or the errno that stopped it.
  int watchTop(Registration* r, int fd, Watching::Shortage shortage, TreeOwner& top);
  void dropSentinel(Registration* r);
  void rescan(Registration* r);

  Kernel& k_;
  std::timed_mutex& mutex_;
  const Threading threading_;
  Reader& reader_;  // what its reads brought, drained to the end where a path is looked at
  WatchForest& forest_;
  Outbox& outbox_;
  Watching& watching_;
  Walker& walker_;
  Reconciler& reconciler_;
  MountChanges& mounts_;
  const Start start_;
  std::unordered_map<ULONG, std::unique_ptr<Registration>> regs_;
  ULONG lastId_ = 0;
  std::vector<Registration*> awaiting_;  // see awaitingEnds
  std::atomic<std::uint64_t> overflows_{0};
};

}  // namespace changenotify
