// Setting up a large tree: a few threads open, watch and list folders side by side (the system
// calls are nearly all of the cost, and the kernel serves them in parallel), while the tree's
// bookkeeping is done one at a time under a lock of the walk's own. Each folder is still watched
// before it is listed, and opened beneath its parent's descriptor without following a link. A
// parent's descriptor stays open until its last subfolder is opened; jobs are taken newest first,
// so the walk goes deep before wide and few descriptors are open at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FolderListing.h"
#include "UniqueFd.h"
#include "WatchTree.h"

namespace changenotify {

class Service;
struct Registration;

class ParallelWalk {
 public:
  // The tree below `top` (watched already, open as `fd`), on the caller's behalf: it waits,
  // holding the service's lock.
  ParallelWalk(Service& s, Dir* top, UniqueFd fd);
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // 0, or the resource that ran out, which refuses the registration (the caller frees the partial
  // tree).
  int run();

 private:
  using Folder = UniqueFd;  // shared by the jobs of its subfolders, closed after the last
  struct Job {
    Dir* parent;
    std::shared_ptr<Folder> in;
    std::string name;
  };

  void fail(int err);  // under lock_
  void listInto(Dir* dir, std::shared_ptr<Folder> folder, char* dents);
  void doJob(Job& job, char* dents);
  void work(bool own);

  Service& s_;
  Dir* top_;
  UniqueFd topFd_;
  Registration* reg_;
  std::uint32_t mask_;
  LinkCounts linkCounts_;  // as they are on the top's file system; read only, by every thread

  std::mutex lock_;  // what follows, the tree and the indexes
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  std::size_t outstanding_ = 0;  // jobs queued or being done
  int error_ = 0;
};

}  // namespace changenotify
