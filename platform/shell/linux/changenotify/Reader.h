// The kernel reader: the inotify instance and the buffer its queue is drained into, and the two
// moments that bound what the buffer holds (queueEmptyAt, readAt). While the service's lock is
// busy, what the kernel queues meanwhile is gathered here. What is done with the events is the
// pump's (Pump.h), which reads through this on its thread.
#pragma once

#include <sys/inotify.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Kernel.h"
#include "ReadBuffer.h"
#include "UniqueFd.h"
#include "shell/ShlObj.h"

namespace changenotify {

// Where a drain reads to: the free part of the buffer as it is, while events being handled point
// into it; or grown as far as the backlog may (kBacklogLimit), when none does.
enum class Drain { InPlace, MayGrow };

// Tens of kilobytes: a burst is drained in few reads without holding much memory.
constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;
// While a long walk holds the lock, the reader keeps the kernel's queue empty by gathering events
// in memory, up to this much; past it the kernel's queue takes the rest, as it would anyway.
constexpr std::size_t kBacklogLimit = std::size_t{64} * 1024 * 1024;
constexpr auto kBacklogGlance = std::chrono::milliseconds(2);
// Room for the largest event, without which a read fails rather than returning less.
constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;

class Reader {
 public:
  explicit Reader(Kernel& k) : k_(k) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The instance, under the service's lock; an error code if it cannot be had.
  DWORD open();
  // Gives it up, under the service's lock, once nobody reads any more.
  void close() { ino_.reset(); }
  // Starts over with a new instance under the same number, everything read forgotten.
  void startOver();
  // Nothing is watched yet, so nothing is queued: from now on, whatever is read came later.
  void markEmpty() { queueEmptyAt_ = k_.coarseNow(); }

  const UniqueFd& instance() const { return ino_; }
  // The events read and not yet handled; allocated by whoever reads (and given back by it).
  ReadBuffer& buffer() { return buf_; }
  const ReadBuffer& buffer() const { return buf_; }

  // What a read came to: nothing at all (the kernel's queue and the buffer empty); events to
  // handle, the service's lock then held, the last read having brought some (Fresh) or not
  // (Buffered); or a failure, with errno.
  enum class Read { Nothing, Fresh, Buffered, Failed };
  // Reads what the kernel holds, then takes `lock` (the service's, not held). While it is busy,
  // what the kernel queues is gathered in the buffer, unless `wantedNow` says the lock is to be
  // waited for outright.
  Read read(std::unique_lock<std::timed_mutex>& lock, const std::function<bool()>& wantedNow);
  // Reads whatever the kernel holds behind what is still to be handled (see Reader.cpp).
  bool drain(Drain room);
  // The pile handled: back to the usual room.
  void shrink() {
    if (buf_.room() > kReadBuffer * 2 && buf_.size() <= kReadBuffer / 2)
      buf_.resize(kReadBuffer * 2);
  }

  // A moment before anything still in the buffer happened, and one after (see below).
  std::int64_t queueEmptyAt() const { return queueEmptyAt_; }
  std::int64_t readAt() const { return readAt_; }

 private:
  Kernel& k_;
  UniqueFd ino_;    // the inotify instance
  ReadBuffer buf_;  // events read and not yet handled
  // A moment (the kernel's coarse clock) before anything still in the buffer happened: taken
  // before the last read that found the kernel's queue empty with nothing left in the buffer.
  std::int64_t queueEmptyAt_ = 0;
  // A moment after anything in the buffer happened: taken after the last read that brought
  // events, from the fine clock, as a file's time may be ahead of the coarse one (see fineNow).
  std::int64_t readAt_ = 0;
};

}  // namespace changenotify
