#include "ParallelWalk.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
// As many as the machine runs at once, up to where more stop paying: every inotify_add_watch takes
// the instance's one lock, and a thread that finds it taken spins in the kernel while its holder
// runs. Past four, each more buys a few percent of the wall time for a fifth or more of the
// processor time (a fifth of the walk's time is spinning with four, nearly two thirds with twelve;
// see bench/README.md).
constexpr unsigned kMostHelpers = 4;

// The helpers a walk may take: kMostHelpers, or as many as WENDREL_WALK_THREADS says (1 walks in
// place), for measuring what each more is worth on a given machine and file system.
unsigned mostHelpers() {
  static const unsigned most = [] {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any walk's threads exist
    const char* text = std::getenv("WENDREL_WALK_THREADS");
    if (!text || !*text) return kMostHelpers;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    return *end || n == 0 ? kMostHelpers : static_cast<unsigned>(std::min(n, 64UL));
  }();
  return most;
}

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

// Lists the folder open as `fd` (watched already) under no lock: its subfolders' names and, where
// the registration reads them, its .gitignore (also where it is not listed: the files in it are
// judged by it when they change).
void ParallelWalk::list(int fd, char* dents, Listing& out) {
  out.names.clear();
  out.ignoreText.clear();
  out.err = 0;
  const Exclusions* ex = reg_->exclusions.get();
  if (ex && ex->gitIgnore()) out.ignoreText = Exclusions::ignoreFileText(k_, fd);
  if (linkCounts_.noSubfolders(k_, fd, LinkCounts::Use::Shared)) return;
  out.err = forEachEntry(k_, fd, dents, [&](const dirent64* de, std::string_view name) {
    if (isFolder(k_, fd, de)) out.names.emplace_back(name);
  });
}

// Queues the subfolders that `listing` found in `dir` but those the registration leaves out; under
// lock_, like the rules that judge them: one thread's folder's .gitignore may be set while another
// judges, and a Dir met twice may move meanwhile (WatchForest::takeOver).
void ParallelWalk::queue(Dir* dir, const std::shared_ptr<Folder>& folder, Listing& listing) {
  Exclusions* ex = reg_->exclusions.get();
  std::string below;  // where its entries are judged, if their place counts
  if (ex && ex->byPlace()) below = pathBelow(dir);
  if (ex && ex->gitIgnore()) ex->setIgnoreFile(below, listing.ignoreText);
  if (listing.err) {
    fail(listing.err);
    return;
  }
  std::size_t queued = 0;
  for (std::string& name : listing.names) {
    if (ex && ex->leftOutBelow(below, name, true)) continue;
    jobs_.push_back({dir, folder, std::move(name)});
    ++queued;
  }
  outstanding_ += queued;
}

// One job: the subfolder opened, watched and listed under no lock, then filed and its subfolders
// queued under the walk's own, taken once. Not through Watching::watchChild, which files what it
// watches at once: here the threads open, watch and list folders side by side, and only the filing
// is done one at a time; and running out of anything always fails the walk (see run), so nothing
// is reported. Called without lock_ in `g`, returns holding it; the folder, which must not be
// closed under the lock, is left in `opened`.
void ParallelWalk::doJob(Job& job, char* dents, Listing& listing, std::unique_lock<std::mutex>& g,
                         std::shared_ptr<Folder>& opened) {
  UniqueFd sub(k_.openAt(job.in->get(), job.name.c_str(), kDirFlags | O_NOFOLLOW));
  const int openErr = errno;
  if (!sub && openErr == EACCES) watching_.unreadable(job.parent, job.in->get());
  job.in.reset();
  if (!sub) {
    g.lock();
    if (outOfResources(openErr)) fail(openErr);
    return;  // gone, replaced by a link, or unreadable
  }
  opened = std::make_shared<Folder>(std::move(sub), held_);
  const int wd = forest_.addWatch(opened->get(), mask_);
  if (wd < 0) {
    const int err = errno;
    g.lock();
    if (outOfResources(err)) fail(err);
    return;
  }
  // Listed before it is filed, so that the filing and the queueing take the lock once; a folder
  // that turns out to be met twice has been listed for nothing.
  try {
    list(opened->get(), dents, listing);
  } catch (const std::bad_alloc&) {
    g.lock();
    forest_.dropUnfiledWatch(wd);  // as below: nothing of a refused registration stays behind
    fail(ENOMEM);
    return;
  }
  g.lock();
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
      forest_.takeOver(job.parent, job.name, opened->get());
    } else {
      fail(err);
    }
    return;
  }
  Dir* dir = nullptr;
  try {
    dir = forest_.adoptChild(job.parent, std::move(made));
  } catch (const std::bad_alloc&) {
    fail(ENOMEM);
    return;
  }
  queue(dir, opened, listing);
}

void ParallelWalk::work(Thread thread) {
  if (thread == Thread::Own) takeOwnFolder();
  std::unique_ptr<char[]> dents(new (std::nothrow) char[kDentsBuffer]);
  Listing listing;  // its names' room kept from one job to the next
  // The last job's folder, closed once the lock is let go: the next job's time, or the end's.
  std::shared_ptr<Folder> last;
  std::unique_lock g(lock_);
  if (!dents) fail(ENOMEM);
  const auto ready = [&] {
    return error_ || outstanding_ == 0 ||
           (!jobs_.empty() && (busy_ == 0 || held_.load(std::memory_order_relaxed) < budget_));
  };
  for (;;) {
    while (!ready()) {
      if (!jobs_.empty()) throttled_ = true;
      // Asleep on the condition, never spinning: a thread without a job costs nothing.
      ++idle_;
      cv_.wait(g);
      --idle_;
    }
    if (error_ || outstanding_ == 0) break;
    Job job = std::move(jobs_.back());
    jobs_.pop_back();
    ++busy_;
    g.unlock();
    last.reset();
    try {
      doJob(job, dents.get(), listing, g, last);
    } catch (const std::bad_alloc&) {
      if (!g.owns_lock()) {
        job.in.reset();
        g.lock();
      }
      fail(ENOMEM);
    }
    --busy_;
    if (--outstanding_ == 0 || throttled_) {
      throttled_ = false;
      cv_.notify_all();
    } else if (idle_ && jobs_.size() > 1) {
      // This thread takes one of the jobs itself; the rest wake as many as are asleep.
      for (std::size_t n = std::min(idle_, jobs_.size() - 1); n; --n) cv_.notify_one();
    }
  }
  jobs_.clear();  // after a failure: the descriptors they hold go
  cv_.notify_all();
  g.unlock();
  last.reset();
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
  const unsigned most = mostHelpers();
  const std::size_t spare = spareDescriptors(kLeftForOthers + kPerHelper * most);
  const std::size_t forWalk = spare > kLeftForOthers ? spare - kLeftForOthers : 0;
  const unsigned helpers = std::min({std::max(std::thread::hardware_concurrency(), 1u), most,
                                     static_cast<unsigned>(forWalk / kPerHelper)});
  // The folder it is in and the one it opens, the rest kept.
  if (helpers < 2 || threading_ == Threading::Stepped)
    return walkInPlace(std::move(topFd_), forWalk > 2 ? forWalk - 2 : 1);
  budget_ = forWalk;
  std::unique_ptr<char[]> dents(new (std::nothrow) char[kDentsBuffer]);
  if (!dents) return ENOMEM;
  std::shared_ptr<Folder> top;
  try {
    top = std::make_shared<Folder>(std::move(topFd_), held_);
    Listing listing;
    list(top->get(), dents.get(), listing);
    std::lock_guard g(lock_);
    queue(top_, top, listing);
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
