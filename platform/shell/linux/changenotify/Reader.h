// The kernel reader: the inotify instance and the thread that drains its queue into a buffer,
// pairs the two halves of renames, tells a stream of changes from single ones, and can be held for
// tests. What the events mean is the event mapper's; the reader hands them over under the
// service's lock.
#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Kernel.h"
#include "ReadBuffer.h"
#include "RenamePairs.h"
#include "Threading.h"
#include "UniqueFd.h"
#include "shell/ShlObj.h"

namespace changenotify {

class Service;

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
// Waking the reader is paid for by the writer, inside its system call: while changes come faster
// than this apart, the reader stops waiting on the kernel and looks again after a short pause, so
// a burst is read dozens or hundreds of events at a time and its writers seldom wake anybody.
// Single changes, further apart, are read the moment they come.
constexpr auto kStreamGap = std::chrono::microseconds(100);
constexpr auto kGatherPause = std::chrono::microseconds(200);

class Reader {
 public:
  explicit Reader(Service& s) : s_(s) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The instance and the wake-up, under the service's lock; an error code if they cannot be had.
  DWORD open();
  // Starts the thread (after open), unless the service is stepped.
  void launch(Threading threading);
  // One read and its handling where the service is stepped (see Service::step).
  bool step();
  // Ends the thread, if any; not under the service's lock.
  void join();
  // Gives up the instance and the wake-up, under the service's lock, once the thread is gone.
  void close();
  // Holds the reader (see ChangeNotifyHoldReader), or lets it go on.
  void hold();
  void letGo();

  const UniqueFd& instance() const { return ino_; }
  bool stopping() const { return stopping_; }

  // Under the service's lock: the events read so far and not handled, handed to the mapper (see
  // RenamePairs::process); returns the bytes used.
  std::size_t process(Queued queued);
  // Reads whatever the kernel holds behind what is still to be handled (see Reader.cpp).
  bool drain(Drain room);
  // Reads and handles everything the kernel has queued, then ends the folders that waited for it
  // (Registry::endAwaited); under the service's lock, with no event being handled.
  void handleQueued();
  ReadBuffer& buffer() { return buf_; }
  // The offset in buffer() of the event after the one being handled.
  std::size_t nextEvent() const { return pairs_.next(); }
  // A moment before anything still in the buffer happened, and one after (see Reader.cpp).
  std::int64_t queueEmptyAt() const { return queueEmptyAt_; }
  std::int64_t readAt() const { return readAt_; }
  // Whatever the kernel queued was lost: no second half of a rename ahead belongs to anything.
  void forgetPairs() { pairs_.clear(); }
  // Starts over with a new instance under the same number, everything read forgotten.
  void startOver();
  // Says once that the reader could not go on.
  void warnOnce(const char* what, int err);

 private:
  // Whether the reader reads as long as more keeps coming, or once (a step).
  enum class Reading { WhileMoreComes, Once };

  void run();
  bool readAndHandle(Reading reading);
  // Handles what is in the buffer (see process), after the paths of the registrations its events
  // touch have been looked at (Registry::checkRoots); returns the bytes used.
  std::size_t handleBuffered(Queued queued);
  void parkIfHeld();

  Service& s_;
  UniqueFd ino_;   // the inotify instance
  UniqueFd wake_;  // an eventfd that wakes the reader for a stop or a hold
  std::thread thread_;
  ReadBuffer buf_;  // events read and not yet handled
  RenamePairs pairs_;
  std::uint64_t handled_ = 0;  // events handled so far, to tell a stream
  // A moment (the kernel's coarse clock) before anything still in the buffer happened: taken
  // before the last read that found the kernel's queue empty with nothing left in the buffer.
  std::int64_t queueEmptyAt_ = 0;
  // A moment after anything in the buffer happened: taken after the last read that brought
  // events, from the fine clock, as a file's time may be ahead of the coarse one (see fineNow).
  std::int64_t readAt_ = 0;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdWanted_{false};
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  bool parked_ = false;
  std::atomic<bool> warned_{false};
};

}  // namespace changenotify
