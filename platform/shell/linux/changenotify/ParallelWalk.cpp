#include "ParallelWalk.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "Exclusions.h"
#include "Folders.h"
#include "Limits.h"
#include "Registration.h"

namespace changenotify {

namespace {

// Descriptors left to the rest of the process while a walk runs (the reader, the toolkit's own).
constexpr std::size_t kLeftForOthers = 4;
// What one helper is given room for: the folder it opens, the one it lists, and the enclosing
// folders whose subfolders wait. Fewer left than two helpers need, and the walk is in place.
constexpr std::size_t kPerHelper = 8;
// As many as the machine runs at once, up to where the instance's own lock, which every
// inotify_add_watch takes, leaves nothing more to gain (measured: see the README's benchmarks).
constexpr unsigned kMostHelpers = 12;

}  // namespace

ParallelWalk::ParallelWalk(Kernel& k, WatchForest& forest, Watching& watching, Walker& walker,
                           Threading threading, Dir* top, UniqueFd fd)
    : k_(k),
      forest_(forest),
      watching_(watching),
      walker_(walker),
      threading_(threading),
      top_(top),
      topFd_(std::move(fd)),
      reg_(top->reg),
      mask_(top->reg->mask | IN_MASK_ADD) {
  LinkCounts& shared = walker.linkCounts();
  shared.learnAbout(k, topFd_.get());
  linkCounts_ = shared;
}

void ParallelWalk::fail(int err) {
  if (!error_) error_ = err;
  cv_.notify_all();
}

// Lists `folder` (watched already) and queues its subfolders but those the registration leaves out;
// under no lock but for the queueing. The rules are read and asked under the walk's lock too: one
// thread's folder's .gitignore may be set while another judges.
void ParallelWalk::listInto(Dir* dir, std::shared_ptr<Folder> folder, char* dents) {
  Exclusions* ex = reg_->exclusions.get();
  std::string below;  // where its entries are judged, if their place counts
  if (ex && ex->byPlace()) {
    std::lock_guard g(lock_);  // a Dir met twice may move meanwhile (WatchForest::takeOver)
    below = pathBelow(dir);
  }
  if (ex && ex->gitIgnore()) {
    // Also where it is not listed: the files in it are judged by it when they change.
    const std::string text = Exclusions::ignoreFileText(k_, folder->get());
    std::lock_guard g(lock_);
    ex->setIgnoreFile(below, text);
  }
  if (linkCounts_.noSubfolders(k_, folder->get(), LinkCounts::Use::Shared)) return;
  std::vector<std::string> names;
  const int err =
      forEachEntry(k_, folder->get(), dents, [&](const dirent64* de, std::string_view name) {
        if (isFolder(k_, folder->get(), de)) names.emplace_back(name);
      });
  if (err) {
    std::lock_guard g(lock_);
    fail(err);
    return;
  }
  if (names.empty()) return;
  std::lock_guard g(lock_);
  std::size_t queued = 0;
  for (std::string& name : names) {
    if (ex && ex->leftOutBelow(below, name, true)) continue;
    jobs_.push_back({dir, folder, std::move(name)});
    ++queued;
  }
  outstanding_ += queued;
  cv_.notify_all();
}

// One job: the subfolder opened, watched, filed, and listed. Not through Watching::watchChild,
// which files what it watches at once: here the threads open and watch folders side by side, under
// no lock, and only the filing is done one at a time under the walk's own; and running out of
// anything always fails the walk (see run), so nothing is reported.
void ParallelWalk::doJob(Job& job, char* dents) {
  UniqueFd sub(k_.openAt(job.in->get(), job.name.c_str(), kDirFlags | O_NOFOLLOW));
  const int openErr = errno;
  if (!sub && openErr == EACCES) watching_.unreadable(job.parent, job.in->get());
  job.in.reset();
  if (!sub) {
    if (outOfResources(openErr)) {
      std::lock_guard g(lock_);
      fail(openErr);
    }
    return;  // gone, replaced by a link, or unreadable
  }
  auto folder = std::make_shared<Folder>(std::move(sub), held_);
  const int wd = forest_.addWatch(folder->get(), mask_);
  if (wd < 0) {
    const int err = errno;
    if (outOfResources(err)) {
      std::lock_guard g(lock_);
      fail(err);
    }
    return;
  }
  {
    std::lock_guard g(lock_);
    // A watch given up (the walk failed meanwhile) goes at once, unless another folder's
    // registration holds it too: nothing of a refused registration stays behind.
    if (error_) {
      forest_.dropUnfiledWatch(wd);
      return;
    }
    DirPtr made;
    try {
      made = newDir(reg_, job.parent, job.name);
    } catch (const std::bad_alloc&) {
      forest_.dropUnfiledWatch(wd);
      fail(ENOMEM);
      return;
    }
    if (const int err = forest_.indexWatch(made.get(), wd, Twice::Refused)) {
      // Else met twice: moved here while the walk ran (and then watched already, with its
      // subtree), or shown twice by a bind mount, and watched once (see WatchForest::takeOver).
      if (err == EEXIST) {
        forest_.takeOver(job.parent, job.name, folder->get());
      } else {
        fail(err);
      }
      return;
    }
    try {
      job.parent = forest_.adoptChild(job.parent, std::move(made));
    } catch (const std::bad_alloc&) {
      fail(ENOMEM);
      return;
    }
    // job.parent is now what the listing below files its subfolders under.
  }
  listInto(job.parent, std::move(folder), dents);
}

void ParallelWalk::work(Thread thread) {
  if (thread == Thread::Own) takeOwnFolder();
  std::unique_ptr<char[]> dents(new (std::nothrow) char[kDentsBuffer]);
  std::unique_lock g(lock_);
  if (!dents) fail(ENOMEM);
  const auto ready = [&] {
    return error_ || outstanding_ == 0 ||
           (!jobs_.empty() && (busy_ == 0 || held_.load(std::memory_order_relaxed) < budget_));
  };
  for (;;) {
    while (!ready()) {
      if (!jobs_.empty()) throttled_ = true;
      cv_.wait(g);
    }
    if (error_ || outstanding_ == 0) break;
    Job job = std::move(jobs_.back());
    jobs_.pop_back();
    ++busy_;
    g.unlock();
    try {
      doJob(job, dents.get());
    } catch (const std::bad_alloc&) {
      job.in.reset();
      g.lock();
      fail(ENOMEM);
      g.unlock();
    }
    g.lock();
    --busy_;
    if (--outstanding_ == 0 || throttled_) {
      throttled_ = false;
      cv_.notify_all();
    }
  }
  jobs_.clear();  // after a failure: the descriptors they hold go
  cv_.notify_all();
  g.unlock();
  if (thread == Thread::Own) leaveFolder();
}

int ParallelWalk::walkInPlace(UniqueFd fd, std::size_t kept) {
  int err = 0;
  const auto walk = [&](Thread thread) {
    if (thread == Thread::Own) takeOwnFolder();
    err = walker_.walkInto(top_, std::move(fd), Walk::Setup, {}, std::max<std::size_t>(kept, 1));
    if (thread == Thread::Own) leaveFolder();
  };
  try {
    // On a thread of its own all the same, whose working folder may move (see addWatch); but
    // where the service is stepped, on the caller's, so every call falls where the steps put it.
    if (threading_ == Threading::Stepped) {
      walk(Thread::Callers);
      return err;
    }
    std::thread(walk, Thread::Own).join();
  } catch (const std::system_error&) {
    const bool own = tOwnFolder;
    tOwnFolder = false;
    walk(Thread::Callers);
    tOwnFolder = own;
  }
  return err;
}

int ParallelWalk::run() {
  const std::size_t spare = spareDescriptors(kLeftForOthers + kPerHelper * kMostHelpers);
  const std::size_t forWalk = spare > kLeftForOthers ? spare - kLeftForOthers : 0;
  const unsigned helpers = std::min({std::max(std::thread::hardware_concurrency(), 1u),
                                     kMostHelpers, static_cast<unsigned>(forWalk / kPerHelper)});
  // The folder it is in and the one it opens, the rest kept.
  if (helpers < 2 || threading_ == Threading::Stepped)
    return walkInPlace(std::move(topFd_), forWalk > 2 ? forWalk - 2 : 1);
  budget_ = forWalk;
  std::unique_ptr<char[]> dents(new (std::nothrow) char[kDentsBuffer]);
  if (!dents) return ENOMEM;
  std::shared_ptr<Folder> top;
  try {
    top = std::make_shared<Folder>(std::move(topFd_), held_);
    listInto(top_, top, dents.get());
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  if (error_ || jobs_.empty()) return error_;
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(&ParallelWalk::work, this, Thread::Own);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) {
    // No thread to be had: walked here, where the working folder must not move.
    const bool own = tOwnFolder;
    tOwnFolder = false;
    work(Thread::Callers);
    tOwnFolder = own;
  }
  for (std::thread& t : threads) t.join();
  if (!outOfDescriptors(error_)) return error_;
  // Out of descriptors after all: what was watched goes, and the tree is walked again in place,
  // with as many kept as there are now.
  while (top_->firstChild) forest_.dropTree(top_->firstChild);
  error_ = 0;
  UniqueFd fd = std::move(top->fd);
  top.reset();
  if (k_.rewindFolder(fd.get()) != 0) return errno;  // listed to its end already
  const std::size_t now = spareDescriptors(kKeptFolders + kLeftForOthers);
  return walkInPlace(std::move(fd), now > kLeftForOthers + 2 ? now - kLeftForOthers - 2 : 1);
}

}  // namespace changenotify
