// The pump: woken only by the kernel's descriptor, the mount table or a stop, except for the few
// milliseconds it gives the second half of a rename and the pauses it takes while changes stream
// in. On a thread of its own, or as turns of the GUI thread's loop, which waits for the same.
#include "Pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "Folders.h"
#include "Limits.h"
#include "win/linux/LoopWatchesPrivate.h"

namespace changenotify {

DWORD Pump::open() {
  if (const DWORD error = reader_.open()) return error;
  wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_) {
    const int err = errno;
    reader_.close();
    return errorForOpen(k_, err, {});
  }
  stopping_ = false;
  return ERROR_SUCCESS;
}

void Pump::launch(Threading threading) {
  // Before any watch, and not on the reader's own thread, which may start running only later.
  reader_.markEmpty();
  if (threading == Threading::Stepped) return;
  if (threading == Threading::Loop) {
    ReadBuffer& buf = reader_.buffer();
    if (!buf && !buf.allocate(kReadBuffer)) {
      std::fprintf(stderr, "Change notifications stopped: no memory for the read buffer\n");
      return;
    }
    streaming_ = false;
    rearm();
    mountsWatch_ = AddLoopWatch({mounts_.fd(), POLLPRI, std::nullopt, [this](short revents) {
                                   turn((revents & (POLLPRI | POLLERR)) != 0);
                                 }});
    return;
  }
  thread_ = std::thread([this] {
    try {
      run();
    } catch (const std::exception& e) {
      // Not to be reached (run handles its own), but no exception may end the process from here.
      std::fprintf(stderr, "Change notifications stopped: %s\n", e.what());
    }
  });
}

void Pump::join() {
  if (queueWatch_ || mountsWatch_) {
    RemoveLoopWatch(queueWatch_);
    RemoveLoopWatch(mountsWatch_);
    queueWatch_ = mountsWatch_ = 0;
    reader_.buffer().release();
    return;
  }
  if (!thread_.joinable()) return;
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  {
    std::lock_guard lock(holdMutex_);
    holdCv_.notify_all();
  }
  thread_.join();
  stopping_ = false;
}

void Pump::close() {
  reader_.close();
  wake_.reset();
  pairs_.reset();
}

void Pump::hold() {
  std::unique_lock lock(holdMutex_);
  holdWanted_ = true;
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  holdCv_.wait(lock, [&] { return parked_; });
}

void Pump::letGo() {
  {
    std::unique_lock lock(holdMutex_);
    holdWanted_ = false;
    holdCv_.notify_all();
  }
  // On the loop, held meant not waiting on the queue: from now on it is waited on again.
  if (queueWatch_) rearm();
}

void Pump::parkIfHeld() {
  if (!holdWanted_) return;
  std::unique_lock lock(holdMutex_);
  parked_ = true;
  holdCv_.notify_all();
  holdCv_.wait(lock, [&] { return !holdWanted_ || stopping_; });
  parked_ = false;
}

void Pump::run() {
  takeOwnFolder();
  ReadBuffer& buf = reader_.buffer();
  if (!buf.allocate(kReadBuffer)) {
    std::fprintf(stderr, "Change notifications stopped: no memory for the read buffer\n");
    return;
  }
  bool streaming = false;
  const int mountsFd = mounts_.fd();

  while (!stopping_) {
    int timeout = -1;
    if (streaming) {
      std::this_thread::sleep_for(kGatherPause);
      timeout = 0;
    } else if (!buf.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(pairs_.deadline() - k_.steadyNow());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd fds[3] = {
        {reader_.instance().get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {mountsFd, POLLPRI, 0}};
    const Clock::time_point waited = k_.steadyNow();
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      restart("poll", errno);
      continue;
    }
    if (stopping_) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
      restart("poll", EBADF);
      continue;
    }
    const bool cameQuickly = k_.steadyNow() - waited < kStreamGap;
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_.get(), &v, sizeof v);
    }
    parkIfHeld();
    if (stopping_) break;

    const std::uint64_t handledBefore = handled_;
    bool read = readAndHandle(Reading::WhileMoreComes);
    // After what was queued before the mount table changed, which belongs to the trees as they
    // were; what a mount hides gives no events meanwhile.
    if (read && (fds[2].revents & (POLLPRI | POLLERR))) {
      followMounts();
      read = readAndHandle(Reading::WhileMoreComes);
    }
    if (!read) {
      streaming = false;
      continue;
    }
    // A pause that found nothing ends the stream; one event alone never starts one.
    const std::uint64_t events = handled_ - handledBefore;
    streaming = streaming ? events > 0 : cameQuickly && events > 1;
  }
  buf.release();
}

// What one round of run is, as a turn of the loop: the loop found the kernel's queue readable, a
// deadline passed (the stream's pause, a rename's first half), or the mount table changed. A turn
// that finds changes coming close together starts the stream's pause, as the thread's sleep does:
// the loop leaves the queue aside for kGatherPause and then reads what gathered meanwhile.
void Pump::turn(bool mountsChanged) {
  if (holdWanted_) {
    rearm();
    return;
  }
  const bool cameQuickly = k_.steadyNow() - idleSince_ < kStreamGap;
  const std::uint64_t handledBefore = handled_;
  // One read a turn: what comes meanwhile has the loop's poll return at once, so a single change
  // costs no read that finds nothing, and the loop dispatches between the reads of a burst.
  bool read = readAndHandle(Reading::Once);
  if (read && mountsChanged) {
    followMounts();
    read = readAndHandle(Reading::Once);
  }
  if (!read) {
    streaming_ = false;
  } else {
    const std::uint64_t events = handled_ - handledBefore;
    streaming_ = streaming_ ? events > 0 : cameQuickly && events > 1;
  }
  rearm();
}

void Pump::rearm() {
  idleSince_ = k_.steadyNow();
  // A reader started over on a descriptor of another number is waited on under that one.
  const int fd = reader_.instance().get();
  if (queueWatch_ && fd != queueFd_) {
    RemoveLoopWatch(queueWatch_);
    queueWatch_ = 0;
  }
  if (!queueWatch_) {
    queueFd_ = fd;
    queueWatch_ = AddLoopWatch({fd, 0, std::nullopt, [this](short revents) {
                                  if ((revents & (POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
                                    restart("poll", EBADF);
                                    rearm();
                                    return;
                                  }
                                  turn(false);
                                }});
  }
  // Renewed in place by a restart: the loop's wait follows the new instance under the old number.
  if (renewed_) RenewLoopWatch(queueWatch_);
  renewed_ = false;
  if (holdWanted_) {
    SetLoopWatch(queueWatch_, 0, std::nullopt);
  } else if (streaming_) {
    SetLoopWatch(queueWatch_, 0, idleSince_ + kGatherPause);
  } else if (!reader_.buffer().empty()) {
    SetLoopWatch(queueWatch_, POLLIN, pairs_.deadline());
  } else {
    SetLoopWatch(queueWatch_, POLLIN, std::nullopt);
  }
}

// One read and its handling, on the caller's thread, where the service is stepped: whether
// anything was read or waits in the buffer.
bool Pump::step() {
  ReadBuffer& buf = reader_.buffer();
  if (!buf && !buf.allocate(kReadBuffer)) return false;
  const std::size_t had = buf.size();
  const std::uint64_t handledBefore = handled_;
  if (!readAndHandle(Reading::Once)) return true;
  return handled_ != handledBefore || buf.size() != had || !buf.empty();
}

// Reads what the kernel holds and handles it, as long as more keeps coming or once. Returns false
// when the reader had to start over (see restart), which loses whatever was read.
bool Pump::readAndHandle(Reading reading) {
  const ReadBuffer& buf = reader_.buffer();
  for (;;) {
    std::unique_lock lock(mutex_, std::defer_lock);
    const Reader::Read read = reader_.read(lock, [this] { return holdWanted_ || stopping_; });
    if (read == Reader::Read::Failed) {
      restart("read", errno);
      return false;
    }
    if (read == Reader::Read::Nothing) return true;
    bool hold = false;
    try {
      handleBuffered(Queued::MoreMayCome);
      // Placeholders whose events have now been handled; what they read in is handled too.
      while (forest_.hasPlaceholders() && !stopping_) {
        pairs_.setNext(0);
        const std::size_t had = buf.size();
        growth_.retryPlaceholders();
        if (buf.size() == had) break;
        handleBuffered(Queued::MoreMayCome);
      }
      if (registry_.awaitingEnds()) handleQueued();
      // Not posted while a folder that appeared waits for events still in the buffer before it can
      // be watched: whoever reads the notifications lists the folders they name, and must find
      // each one watched, else what changes in it meanwhile is lost to them for good. Nothing left
      // to handle, it will not be found by waiting (see Growth::retryPlaceholders).
      hold = forest_.hasPlaceholders() && !buf.empty();
    } catch (const std::exception&) {
      // Out of memory half way through: what was being handled is unknown, so everything is
      // looked at again rather than left half done.
      outbox_.flush();
      lock.unlock();
      restart("handling changes", ENOMEM);
      return false;
    }
    if (!hold) outbox_.flush();
    leaveFolder();
    lock.unlock();
    reader_.shrink();
    pairs_.arm(buf.data(), buf.size(), k_.steadyNow());
    if (read != Reader::Read::Fresh || reading == Reading::Once || holdWanted_ || stopping_)
      return true;
  }
}

// The registrations whose trees the events touch are marked (runs of one watch are looked up once),
// so that only their paths are looked at.
std::size_t Pump::handleBuffered(Queued queued) {
  ReadBuffer& buf = reader_.buffer();
  int last = -1;
  for (std::size_t off = 0; off + sizeof(inotify_event) <= buf.size();) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + off);
    off += sizeof(inotify_event) + ev->len;
    if (ev->wd == last || ev->wd < 0) continue;
    last = ev->wd;
    Dir** head = forest_.watchHead(ev->wd);
    for (Dir* d = head ? *head : nullptr; d; d = d->sameWatch)
      if (!d->sentinel) d->reg->reported = true;
  }
  pairs_.setNext(
      0);  // nothing is being handled: what a walk meanwhile reconciles starts at the front
  registry_.checkRoots();
  const std::size_t used = process(queued);
  buf.consume(used);
  pairs_.setNext(0);
  return used;
}

// Everything the kernel queued is read, so a rename's first half without its second here has none:
// it is handed on alone.
void Pump::handleQueued() {
  const ReadBuffer& buf = reader_.buffer();
  for (int round = 0; round < 64 && !stopping_; ++round) {
    const bool all = reader_.drain(Drain::MayGrow);
    while (!buf.empty() && handleBuffered(Queued::AllRead) > 0) {
    }
    if (all) break;
  }
  registry_.endAwaited();
}

std::size_t Pump::process(Queued queued) {
  const ReadBuffer& buf = reader_.buffer();
  const RenamePairs::Result r =
      pairs_.process(buf.data(), buf.size(), k_.steadyNow(), queued, mapper_);
  handled_ += r.handled;
  return r.used;
}

// Every registration's path is looked at afterwards: one mounted over a folder above it takes its
// folder away.
void Pump::followMounts() {
  std::lock_guard lock(mutex_);
  mounts_.followLocked();
  registry_.checkAllRoots();
  if (registry_.awaitingEnds()) handleQueued();
  outbox_.flush();
  leaveFolder();
}

// Whatever was in the kernel's queue is lost. Every registration is told to look again, and the
// service starts over with a new instance and every tree walked again.
void Pump::restart(const char* what, int err) {
  warnOnce(what, err);
  std::lock_guard lock(mutex_);
  for (;;) {
    try {
      // The trees are forgotten first, so letting them go asks the old instance nothing.
      forest_.clear();
      reconciler_.clear();
      registry_.forgetTrees();
      pairs_.reset();
      reader_.startOver();
      renewed_ = true;
      registry_.rewatchAll();
      break;
    } catch (const std::bad_alloc&) {
      // Nothing can be done but try again a little later: the registrations stay, deaf meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (stopping_) break;
    }
  }
  outbox_.flush();
  leaveFolder();
}

void Pump::warnOnce(const char* what, int err) {
  if (!warned_.exchange(true)) {
    std::fprintf(stderr, "Change notifications: %s failed (%s); starting over.\n", what,
                 std::system_category().message(err).c_str());
  }
}

}  // namespace changenotify
