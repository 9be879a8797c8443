// Following the mount table, for mounts on and inside watched trees (see Mounts.cpp). The registry
// asks it through MountChanges (Registry.h), as what it follows acts on the registrations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Kernel.h"
#include "Outbox.h"
#include "Registration.h"
#include "Registry.h"
#include "UniqueFd.h"
#include "Walker.h"
#include "WatchForest.h"
#include "WatchTree.h"
#include "Watching.h"

namespace changenotify {

class Mounts final : public MountChanges {
 public:
  // `registry` is only kept here: it may not be built yet.
  Mounts(Kernel& k, WatchForest& forest, Outbox& outbox, Watching& watching, Walker& walker,
         Registry& registry)
      : k_(k),
        forest_(forest),
        outbox_(outbox),
        watching_(watching),
        walker_(walker),
        registry_(registry) {}
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;

  // Reads the table and opens what the pump polls for its changes; under the service's lock.
  void start();
  void close();
  // The descriptor the pump polls (POLLPRI), or -1.
  int fd() const { return fd_.get(); }
  // Reads the table again and follows what changed, under the service's lock (when a
  // registration's path is found not to lead to its folder, a mount may be why).
  void followLocked() override;
  // Whether a mount came to or left `path` (a real path) since the table was last followed.
  bool changedAt(const std::string& path) const override;

 private:
  struct Mount {
    long id;
    std::string path;
    auto operator<=>(const Mount&) const = default;
  };
  bool read(std::vector<Mount>& out) const;
  void rewatchAt(Registration* r, Dir* parent, std::string_view name);

  Kernel& k_;
  WatchForest& forest_;
  Outbox& outbox_;
  Watching& watching_;
  Walker& walker_;
  Registry& registry_;
  UniqueFd fd_;
  std::vector<Mount> table_;  // as last read; the reader's alone
};

}  // namespace changenotify
