// Reading the kernel's queue: into the buffer behind what is still to be handled, gathering while
// the service's lock is busy, and the moments each read stamps.
#include "Reader.h"

#include <fcntl.h>

#include <cerrno>

#include "Limits.h"

namespace changenotify {

DWORD Reader::open() {
  ino_.reset(k_.inotifyInit());
  if (ino_) return ERROR_SUCCESS;
  const int err = errno;
  if (err == EMFILE) {
    // The same errno means the process is out of descriptors: tell the two apart.
    const UniqueFd probe(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    if (!probe && errno == EMFILE) return ERROR_TOO_MANY_OPEN_FILES;
    return ERROR_INSTANCE_LIMIT;
  }
  return err == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY;
}

Reader::Read Reader::read(std::unique_lock<std::timed_mutex>& lock,
                          const std::function<bool()>& wantedNow) {
  for (;;) {
    // Room for a whole read behind what is kept, so a new folder's events can be read in while
    // it is set up (see Reconciler::settle).
    if (buf_.spare() < kReadBuffer && buf_.room() < kBacklogLimit)
      buf_.resize(buf_.room() + kReadBuffer);
    const std::int64_t before = k_.coarseNow();
    const ssize_t n = k_.readEvents(ino_.get(), buf_.end(), buf_.spare());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Read::Failed;
    const bool got = n > 0;
    if (got) {
      buf_.added(static_cast<std::size_t>(n));
      readAt_ = k_.fineNow();
    }
    if (!got && buf_.empty()) {
      queueEmptyAt_ = before;  // the queue was empty then: everything read from now on came later
      return Read::Nothing;
    }
    const Read ready = got ? Read::Fresh : Read::Buffered;
    if (lock.try_lock()) return ready;
    // A registration walking a large tree holds the lock: keep the kernel's queue from
    // overflowing meanwhile by gathering its events here, in order, to be handled afterwards.
    if (buf_.spare() < kReadBuffer / 2 && buf_.room() < kBacklogLimit) buf_.resize(buf_.room() * 2);
    const bool gather = buf_.spare() >= kLargestEvent && !wantedNow();
    if (gather && got) continue;  // the kernel may hold more
    // Taken the moment it is free; meanwhile the kernel's queue is looked at again now and then.
    if (!gather) {
      lock.lock();
      return ready;
    }
    if (lock.try_lock_for(kBacklogGlance)) return ready;
  }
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
    const ssize_t n = k_.readEvents(ino_.get(), buf_.end(), buf_.spare());
    if (n > 0) {
      buf_.added(static_cast<std::size_t>(n));
      readAt_ = k_.fineNow();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return true;  // empty (or failing, which the reader meets itself on its next read)
  }
}

void Reader::startOver() {
  buf_.clear();
  // The same number, so whoever polls it need not know; else a new one.
  if (k_.inotifyRenew(ino_.get()) != 0) {
    if (UniqueFd fresh(k_.inotifyInit()); fresh) ino_ = std::move(fresh);
  }
  markEmpty();
}

}  // namespace changenotify
