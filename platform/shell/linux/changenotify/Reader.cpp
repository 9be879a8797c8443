// The reader: the thread that drains the kernel's queue, pairs the two halves of renames, tells a
// stream of changes from single ones, and can be held for tests; and how the service starts, stops
// and starts over.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "Engine.h"
#include "Limits.h"

namespace changenotify {

// ----------------------------------------------------------------------------------------------
// Starting and stopping

DWORD Service::start() {
  ino_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!ino_) {
    const int err = errno;
    if (err == EMFILE) {
      // The same errno means the process is out of descriptors: tell the two apart.
      const UniqueFd probe(::fcntl(0, F_DUPFD_CLOEXEC, 0));
      if (!probe && errno == EMFILE) return ERROR_TOO_MANY_OPEN_FILES;
      return ERROR_INSTANCE_LIMIT;
    }
    return err == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY;
  }
  wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_) {
    const int err = errno;
    ino_.reset();
    return errorForOpen(err, {});
  }
  stopping_ = false;
  startMounts();
  // Before any watch, and not on the reader's own thread, which may start running only later.
  floor_ = coarseNow();
  reader_ = std::thread([this] {
    try {
      run();
    } catch (const std::exception& e) {
      // Not to be reached (run handles its own), but no exception may end the process from here.
      std::fprintf(stderr, "Change notifications stopped: %s\n", e.what());
    }
  });
  return ERROR_SUCCESS;
}

void Service::stop() {
  if (reader_.joinable()) {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    {
      std::lock_guard lock(holdMutex_);
      holdCv_.notify_all();
    }
    reader_.join();
    stopping_ = false;
  }
  std::lock_guard lock(mutex_);
  ino_.reset();
  wake_.reset();
  mountsFd_.reset();
  mounts_.clear();
  watches_.clear();
  children_.clear();
  pairedCookies_.clear();
  placeholders_.clear();
}

void Service::Hold(bool hold) {
  std::unique_lock lock(holdMutex_);
  holdWanted_ = hold;
  if (!hold) {
    holdCv_.notify_all();
    return;
  }
  if (!reader_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  holdCv_.wait(lock, [&] { return parked_; });
}

void Service::parkIfHeld() {
  if (!holdWanted_) return;
  std::unique_lock lock(holdMutex_);
  parked_ = true;
  holdCv_.notify_all();
  holdCv_.wait(lock, [&] { return !holdWanted_ || stopping_; });
  parked_ = false;
}

// ----------------------------------------------------------------------------------------------
// The reader: woken only by the kernel's descriptor or by a stop, except for the few milliseconds
// it gives the second half of a rename and the pauses it takes while changes stream in.

void Service::run() {
  takeOwnFolder();
  if (!buf_.Allocate(kReadBuffer)) {
    std::fprintf(stderr, "Change notifications stopped: no memory for the read buffer\n");
    return;
  }
  PairWindow pair;
  bool streaming = false;

  while (!stopping_) {
    int timeout = -1;
    if (streaming) {
      std::this_thread::sleep_for(kGatherPause);
      timeout = 0;
    } else if (!buf_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(pair.deadline - Clock::now());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd fds[3] = {
        {ino_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {mountsFd_.get(), POLLPRI, 0}};
    const Clock::time_point waited = Clock::now();
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      restart("poll", errno);
      continue;
    }
    if (stopping_) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
      restart("poll", EBADF);
      continue;
    }
    const bool soon = Clock::now() - waited < kStreamGap;
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_.get(), &v, sizeof v);
    }
    parkIfHeld();
    if (stopping_) break;
    if (fds[2].revents & (POLLPRI | POLLERR)) followMounts();

    const std::uint64_t handledBefore = handled_;
    if (!readAndHandle(pair)) {
      pair = {};
      streaming = false;
      continue;
    }
    // A pause that found nothing ends the stream; one event alone never starts one.
    const std::uint64_t events = handled_ - handledBefore;
    streaming = streaming ? events > 0 : soon && events > 1;
  }
  buf_.Release();
}

// Reads what the kernel holds and handles it, as long as more keeps coming. Returns false when the
// reader had to start over (see restart), which loses whatever was read.
bool Service::readAndHandle(PairWindow& pair) {
  for (;;) {
    // Room for a whole read behind what is kept, so a new folder's events can be read in while
    // it is set up (see settle).
    if (buf_.spare() < kReadBuffer && buf_.room() < kBacklogLimit)
      buf_.Resize(buf_.room() + kReadBuffer);
    const std::int64_t before = coarseNow();
    const ssize_t n = ::read(ino_.get(), buf_.end(), buf_.spare());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      restart("read", errno);
      return false;
    }
    const bool got = n > 0;
    if (got) {
      buf_.Added(static_cast<std::size_t>(n));
      readAt_ = coarseNow();
    }
    if (!got && buf_.empty()) {
      floor_ = before;  // the queue was empty then: everything read from now on came later
      return true;
    }
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      // A registration walking a large tree holds the lock: keep the kernel's queue from
      // overflowing meanwhile by gathering its events here, in order, to be handled afterwards.
      if (buf_.spare() < kReadBuffer / 2 && buf_.room() < kBacklogLimit)
        buf_.Resize(buf_.room() * 2);
      const bool gather = buf_.spare() >= kLargestEvent && !holdWanted_ && !stopping_;
      if (gather && got) continue;  // the kernel may hold more
      // Taken the moment it is free; meanwhile the kernel's queue is looked at again now and then.
      if (!gather) {
        lock.lock();
      } else if (!lock.try_lock_for(kBacklogGlance)) {
        continue;
      }
    }
    try {
      const bool expired = !buf_.empty() && pair.cookie && Clock::now() >= pair.deadline;
      std::size_t used = process(expired);
      buf_.Consume(used);
      // Placeholders whose events have now been handled; what they read in is handled too.
      while (!placeholders_.empty() && !stopping_) {
        scanFrom_ = 0;
        const std::size_t had = buf_.size();
        retryPlaceholders();
        if (buf_.size() == had) break;
        buf_.Consume(process(false));
      }
      checkRoots();
    } catch (const std::exception&) {
      // Out of memory half way through: what was being handled is unknown, so everything is
      // looked at again rather than left half done.
      flush();
      lock.unlock();
      restart("handling changes", ENOMEM);
      return false;
    }
    flush();
    leaveFolder();
    lock.unlock();
    if (buf_.room() > kReadBuffer * 2 && buf_.size() <= kReadBuffer / 2)
      buf_.Resize(kReadBuffer * 2);  // the pile is gone: back to the usual room
    if (!buf_.empty()) {
      const auto* first = reinterpret_cast<const inotify_event*>(buf_.data());
      if (first->cookie != pair.cookie) {
        pair.cookie = first->cookie;
        pair.deadline = Clock::now() + kPairDeadline;
      }
    } else {
      pair.cookie = 0;
    }
    if (!got || holdWanted_ || stopping_) return true;
  }
}

// The reader could not go on with the kernel's queue (a failed poll or read, or no memory while
// handling it): whatever was in it is lost. Every registration is told to look again, and the
// service starts over with a new instance and every tree walked again.
void Service::restart(const char* what, int err) {
  if (!warnedReader_.exchange(true)) {
    std::fprintf(stderr, "Change notifications: %s failed (%s); starting over.\n", what,
                 std::system_category().message(err).c_str());
  }
  std::lock_guard lock(mutex_);
  for (;;) {
    try {
      restartLocked();
      break;
    } catch (const std::bad_alloc&) {
      // Nothing can be done but try again a little later: the registrations stay, deaf meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (stopping_) break;
    }
  }
  flush();
  leaveFolder();
}

void Service::restartLocked() {
  buf_.Clear();
  pairedCookies_.clear();
  placeholders_.clear();
  found_.clear();
  foundNames_.clear();
  fresh_.clear();
  for (auto& [id, r] : regs_) {
    r->root.reset();
    r->sentinel.reset();
  }
  watches_.clear();
  children_.clear();
  if (UniqueFd fresh(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)); fresh) {
    // The same number, so whoever polls it need not know.
    if (::dup3(fresh.get(), ino_.get(), O_CLOEXEC) < 0) ino_ = std::move(fresh);
  }
  floor_ = coarseNow();
  for (auto& [id, r] : regs_) {
    emit(r.get(), SHCNE_UPDATEDIR, {});
    rewatch(r.get());
  }
}

// Handles the events held in buf_ in order under one lock, posting as it goes; returns the bytes
// used. Stops early at a rename's first half (IN_MOVED_FROM) whose second half (IN_MOVED_TO with
// the same cookie) may still be on its way, so nothing after it overtakes it, unless `forceFirst`
// says its time is up.
std::size_t Service::process(bool forceFirst) {
  std::size_t off = 0;
  const char* const events = buf_.data();
  const std::size_t have = buf_.size();
  while (off + sizeof(inotify_event) <= have) {
    const auto* ev = reinterpret_cast<const inotify_event*>(events + off);
    const std::size_t len = sizeof(inotify_event) + ev->len;
    if (off + len > have) break;
    scanFrom_ = off + len;
    if ((ev->mask & IN_MOVED_FROM) && ev->wd >= 0) {
      const inotify_event* to = nullptr;
      std::size_t scan = off + len, seen = 0;
      while (seen < kPairLookahead && scan + sizeof(inotify_event) <= have) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + scan);
        if ((e->mask & IN_MOVED_TO) && e->cookie == ev->cookie) {
          to = e;
          break;
        }
        scan += sizeof(inotify_event) + e->len;
        ++seen;
      }
      if (!to && seen < kPairLookahead && !(forceFirst && off == 0)) return off;
      if (to) pairedCookies_.push_back(ev->cookie);
      handleMove(ev, to);
    } else if (ev->mask & IN_MOVED_TO) {
      bool paired = false;
      for (std::size_t i = 0; i < pairedCookies_.size(); ++i) {
        if (pairedCookies_[i] == ev->cookie) {
          pairedCookies_[i] = pairedCookies_.back();
          pairedCookies_.pop_back();
          paired = true;
          break;
        }
      }
      if (!paired) handle(ev);  // moved in from outside everything watched
    } else {
      handle(ev);
    }
    off += len;
    ++handled_;
  }
  return off;
}

// Reads whatever the kernel holds into the free part of the reader's buffer, behind what is still
// to be handled, without moving or growing the buffer (events being handled point into it).
// Returns false when the buffer filled up, so the kernel may still hold more.
bool Service::drain() {
  if (!buf_) return false;
  while (buf_.spare() >= kLargestEvent) {
    const ssize_t n = ::read(ino_.get(), buf_.end(), buf_.spare());
    if (n > 0) {
      buf_.Added(static_cast<std::size_t>(n));
      readAt_ = coarseNow();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return true;  // empty (or failing, which the reader meets itself on its next read)
  }
  return false;
}

}  // namespace changenotify
