// The reader: woken only by the kernel's descriptor or by a stop, except for the few milliseconds
// it gives the second half of a rename and the pauses it takes while changes stream in.
#include "Reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "Folders.h"
#include "Judge.h"
#include "Limits.h"
#include "Service.h"

namespace changenotify {

DWORD Reader::open() {
  ino_.reset(s_.kernel().inotifyInit());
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
    return errorForOpen(s_.kernel(), err, {});
  }
  stopping_ = false;
  return ERROR_SUCCESS;
}

void Reader::launch(Threading threading) {
  // Before any watch, and not on the reader's own thread, which may start running only later.
  queueEmptyAt_ = s_.kernel().coarseNow();
  if (threading == Threading::Stepped) return;
  thread_ = std::thread([this] {
    try {
      run();
    } catch (const std::exception& e) {
      // Not to be reached (run handles its own), but no exception may end the process from here.
      std::fprintf(stderr, "Change notifications stopped: %s\n", e.what());
    }
  });
}

void Reader::join() {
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

void Reader::close() {
  ino_.reset();
  wake_.reset();
  pairs_.reset();
}

void Reader::hold() {
  std::unique_lock lock(holdMutex_);
  holdWanted_ = true;
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  holdCv_.wait(lock, [&] { return parked_; });
}

void Reader::letGo() {
  std::unique_lock lock(holdMutex_);
  holdWanted_ = false;
  holdCv_.notify_all();
}

void Reader::parkIfHeld() {
  if (!holdWanted_) return;
  std::unique_lock lock(holdMutex_);
  parked_ = true;
  holdCv_.notify_all();
  holdCv_.wait(lock, [&] { return !holdWanted_ || stopping_; });
  parked_ = false;
}

void Reader::run() {
  takeOwnFolder();
  if (!buf_.allocate(kReadBuffer)) {
    std::fprintf(stderr, "Change notifications stopped: no memory for the read buffer\n");
    return;
  }
  bool streaming = false;
  const int mountsFd = s_.mounts().fd();

  while (!stopping_) {
    int timeout = -1;
    if (streaming) {
      std::this_thread::sleep_for(kGatherPause);
      timeout = 0;
    } else if (!buf_.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(pairs_.deadline() - s_.kernel().steadyNow());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd fds[3] = {{ino_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {mountsFd, POLLPRI, 0}};
    const Clock::time_point waited = s_.kernel().steadyNow();
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      s_.restart("poll", errno);
      continue;
    }
    if (stopping_) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
      s_.restart("poll", EBADF);
      continue;
    }
    const bool cameQuickly = s_.kernel().steadyNow() - waited < kStreamGap;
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
      s_.mounts().follow();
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
  buf_.release();
}

// One read and its handling, on the caller's thread, where the service is stepped: whether
// anything was read or waits in the buffer.
bool Reader::step() {
  if (!buf_ && !buf_.allocate(kReadBuffer)) return false;
  const std::size_t had = buf_.size();
  const std::uint64_t handledBefore = handled_;
  if (!readAndHandle(Reading::Once)) return true;
  return handled_ != handledBefore || buf_.size() != had || !buf_.empty();
}

// Reads what the kernel holds and handles it, as long as more keeps coming or once. Returns false
// when the reader had to start over (see Service::restart), which loses whatever was read.
bool Reader::readAndHandle(Reading reading) {
  Kernel& k = s_.kernel();
  for (;;) {
    // Room for a whole read behind what is kept, so a new folder's events can be read in while
    // it is set up (see Reconciler::settle).
    if (buf_.spare() < kReadBuffer && buf_.room() < kBacklogLimit)
      buf_.resize(buf_.room() + kReadBuffer);
    const std::int64_t before = k.coarseNow();
    const ssize_t n = k.readEvents(ino_.get(), buf_.end(), buf_.spare());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      s_.restart("read", errno);
      return false;
    }
    const bool got = n > 0;
    if (got) {
      buf_.added(static_cast<std::size_t>(n));
      readAt_ = k.fineNow();
    }
    if (!got && buf_.empty()) {
      queueEmptyAt_ = before;  // the queue was empty then: everything read from now on came later
      return true;
    }
    std::unique_lock lock(s_.mutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
      // A registration walking a large tree holds the lock: keep the kernel's queue from
      // overflowing meanwhile by gathering its events here, in order, to be handled afterwards.
      if (buf_.spare() < kReadBuffer / 2 && buf_.room() < kBacklogLimit)
        buf_.resize(buf_.room() * 2);
      const bool gather = buf_.spare() >= kLargestEvent && !holdWanted_ && !stopping_;
      if (gather && got) continue;  // the kernel may hold more
      // Taken the moment it is free; meanwhile the kernel's queue is looked at again now and then.
      if (!gather) {
        lock.lock();
      } else if (!lock.try_lock_for(kBacklogGlance)) {
        continue;
      }
    }
    Outbox& outbox = s_.outbox();
    bool hold = false;
    try {
      handleBuffered(Queued::MoreMayCome);
      // Placeholders whose events have now been handled; what they read in is handled too.
      while (s_.forest().hasPlaceholders() && !stopping_) {
        pairs_.setNext(0);
        const std::size_t had = buf_.size();
        s_.growth().retryPlaceholders();
        if (buf_.size() == had) break;
        handleBuffered(Queued::MoreMayCome);
      }
      if (s_.registry().awaitingEnds()) handleQueued();
      // Not posted while a folder that appeared waits for events still in the buffer before it can
      // be watched: whoever reads the notifications lists the folders they name, and must find
      // each one watched, else what changes in it meanwhile is lost to them for good. Nothing left
      // to handle, it will not be found by waiting (see Growth::retryPlaceholders).
      hold = s_.forest().hasPlaceholders() && !buf_.empty();
    } catch (const std::exception&) {
      // Out of memory half way through: what was being handled is unknown, so everything is
      // looked at again rather than left half done.
      outbox.flush();
      lock.unlock();
      s_.restart("handling changes", ENOMEM);
      return false;
    }
    if (!hold) outbox.flush();
    leaveFolder();
    lock.unlock();
    if (buf_.room() > kReadBuffer * 2 && buf_.size() <= kReadBuffer / 2)
      buf_.resize(kReadBuffer * 2);  // the pile is gone: back to the usual room
    if (!got || reading == Reading::Once || holdWanted_ || stopping_) return true;
  }
}

// The registrations whose trees the events touch are marked (runs of one watch are looked up once),
// so that only their paths are looked at.
std::size_t Reader::handleBuffered(Queued queued) {
  WatchForest& forest = s_.forest();
  int last = -1;
  for (std::size_t off = 0; off + sizeof(inotify_event) <= buf_.size();) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf_.data() + off);
    off += sizeof(inotify_event) + ev->len;
    if (ev->wd == last || ev->wd < 0) continue;
    last = ev->wd;
    Dir** head = forest.watchHead(ev->wd);
    for (Dir* d = head ? *head : nullptr; d; d = d->sameWatch)
      if (!d->sentinel) d->reg->reported = true;
  }
  pairs_.setNext(
      0);  // nothing is being handled: what a walk meanwhile reconciles starts at the front
  s_.registry().checkRoots();
  const std::size_t used = process(queued);
  buf_.consume(used);
  pairs_.setNext(0);
  return used;
}

// Everything the kernel queued is read, so a rename's first half without its second here has none:
// it is handed on alone.
void Reader::handleQueued() {
  for (int round = 0; round < 64 && !stopping_; ++round) {
    const bool all = drain(Drain::MayGrow);
    while (!buf_.empty() && handleBuffered(Queued::AllRead) > 0) {
    }
    if (all) break;
  }
  s_.registry().endAwaited();
}

std::size_t Reader::process(Queued queued) {
  const RenamePairs::Result r =
      pairs_.process(buf_.data(), buf_.size(), s_.kernel().steadyNow(), queued, s_.mapper());
  handled_ += r.handled;
  return r.used;
}

// Into the free part of the buffer, without moving or growing it while events being handled point
// into it (Drain::InPlace); else as far as the backlog may. Returns false when the buffer filled
// up, so the kernel may still hold more.
bool Reader::drain(Drain room) {
  if (!buf_) return false;
  for (;;) {
    if (room == Drain::MayGrow && buf_.spare() < kReadBuffer && buf_.room() < kBacklogLimit)
      buf_.resize(buf_.room() + kReadBuffer);
    if (buf_.spare() < kLargestEvent) return false;
    const ssize_t n = s_.kernel().readEvents(ino_.get(), buf_.end(), buf_.spare());
    if (n > 0) {
      buf_.added(static_cast<std::size_t>(n));
      readAt_ = s_.kernel().fineNow();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return true;  // empty (or failing, which the reader meets itself on its next read)
  }
}

void Reader::startOver() {
  buf_.clear();
  pairs_.reset();
  Kernel& k = s_.kernel();
  // The same number, so whoever polls it need not know; else a new one.
  if (k.inotifyRenew(ino_.get()) != 0) {
    if (UniqueFd fresh(k.inotifyInit()); fresh) ino_ = std::move(fresh);
  }
  queueEmptyAt_ = k.coarseNow();
}

void Reader::warnOnce(const char* what, int err) {
  if (!warned_.exchange(true)) {
    std::fprintf(stderr, "Change notifications: %s failed (%s); starting over.\n", what,
                 std::system_category().message(err).c_str());
  }
}

}  // namespace changenotify
