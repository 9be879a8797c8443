// Following the mount table, for mounts on and inside watched trees (see Mounts.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "UniqueFd.h"
#include "WatchTree.h"

namespace changenotify {

class Service;
struct Registration;

class Mounts {
 public:
  explicit Mounts(Service& s) : s_(s) {}

  // Reads the table and opens what the reader polls for its changes; under the service's lock.
  void start();
  void close();
  // The descriptor the reader polls (POLLPRI), or -1.
  int fd() const { return fd_.get(); }
  // Reads the table again and follows what changed, under the service's lock (when a
  // registration's path is found not to lead to its folder, a mount may be why).
  void followLocked();
  // Whether a mount came to or left `path` (a real path) since the table was last followed.
  bool changedAt(const std::string& path) const;

 private:
  struct Mount {
    long id;
    std::string path;
    auto operator<=>(const Mount&) const = default;
  };
  bool read(std::vector<Mount>& out) const;
  void rewatchAt(Registration* r, Dir* parent, std::string_view name);

  Service& s_;
  UniqueFd fd_;
  std::vector<Mount> table_;  // as last read; the reader's alone
};

}  // namespace changenotify
