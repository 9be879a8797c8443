// Setting up a large tree: a few threads open, watch and list folders side by side (the system
// calls are nearly all of the cost, and the kernel serves them in parallel), while the tree's
// bookkeeping is done one at a time under a lock of the walk's own. Each folder is still watched
// before it is listed, and opened beneath its parent's descriptor without following a link. A
// parent's descriptor stays open until its last subfolder is opened; jobs are taken newest first,
// so the walk goes deep before wide and few descriptors are open at once.
//
// Descriptors are the process's to share: the walk counts those it has left when it starts, and
// takes fewer threads, and lets them hold fewer, when few are left; with a handful, the tree is
// walked in place (Walker.h), finding enclosing folders again through "..". Running out all the
// same (another thread of the process took them meanwhile, a tree deeper than foreseen), the walk
// starts over in place instead of refusing: only a walk that cannot open one folder at a time
// refuses the registration.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FolderListing.h"
#include "Kernel.h"
#include "Registration.h"
#include "Threading.h"
#include "UniqueFd.h"
#include "Walker.h"
#include "WatchForest.h"
#include "WatchTree.h"
#include "Watching.h"

namespace changenotify {

class ParallelWalk {
 public:
  // The tree below `top` (watched already, open as `fd`), on the caller's behalf: it waits,
  // holding the service's lock. Where the service is stepped, in place on the caller's thread.
  ParallelWalk(Kernel& k, WatchForest& forest, Watching& watching, Walker& walker,
               Threading threading, Dir* top, UniqueFd fd);
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // 0, or the resource that ran out, which refuses the registration (the caller frees the partial
  // tree).
  int run();

 private:
  // Shared by the jobs of its subfolders, closed after the last; counted in held_ while open.
  struct Folder {
    Folder(UniqueFd f, std::atomic<std::size_t>& count) : fd(std::move(f)), held(count) {
      held.fetch_add(1, std::memory_order_relaxed);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { held.fetch_sub(1, std::memory_order_relaxed); }
    int get() const { return fd.get(); }
    UniqueFd fd;
    std::atomic<std::size_t>& held;
  };
  struct Job {
    Dir* parent;
    std::shared_ptr<Folder> in;
    std::string name;
  };

  // Which thread works: one of the walk's own, whose working folder may move (see
  // WatchForest::addWatch), or the caller's, whose must not.
  enum class Thread { Own, Callers };

  // What a job found in its folder under no lock, for the filing under lock_.
  struct Listing {
    std::vector<std::string> names;  // its subfolders
    std::string ignoreText;          // its .gitignore, where the registration reads them
    int err = 0;                     // the resource that ran out while it was listed
  };

  void fail(int err);  // under lock_
  void list(int fd, char* dents, Listing& out);
  void queue(Dir* dir, const std::shared_ptr<Folder>& folder, Listing& listing);  // under lock_
  void doJob(Job& job, char* dents, Listing& listing, std::unique_lock<std::mutex>& g,
             std::shared_ptr<Folder>& opened);
  void work(Thread thread);
  // The whole tree below the top on one thread, keeping up to `kept` enclosing folders open.
  int walkInPlace(UniqueFd fd, std::size_t kept);

  Kernel& k_;
  WatchForest& forest_;  // shared by the threads: its indexes under lock_, its watches not
  Watching& watching_;
  Walker& walker_;
  const Threading threading_;
  Dir* top_;
  UniqueFd topFd_;
  Registration* reg_;
  std::uint32_t mask_;
  LinkCounts linkCounts_;  // as they are on the top's file system; read only, by every thread

  std::mutex lock_;  // what follows, the tree and the indexes
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  std::size_t outstanding_ = 0;  // jobs queued or being done
  std::size_t busy_ = 0;         // jobs being done
  std::size_t idle_ = 0;         // threads asleep for want of a job
  int error_ = 0;
  // Descriptors the walk holds (folders open), and how many it may before a thread waits for
  // another to close some. The one thread at work always goes on, so the walk never stalls.
  std::atomic<std::size_t> held_{0};
  std::size_t budget_ = 0;
  bool throttled_ = false;  // a thread waits for descriptors: the end of each job wakes it
};

}  // namespace changenotify
