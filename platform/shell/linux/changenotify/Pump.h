// The pump: the thread that waits on the kernel's queue (or the caller's steps, where the service
// is stepped) and hands each batch the reader brought on, under the service's lock: it marks the
// registrations the events touch and has their paths looked at, pairs the halves of renames and
// hands the events to the event mapper, tries placeholders again, ends the folders that waited for
// the end of the queue, and posts what was made, unless a placeholder needs it held back. It
// tells a stream of changes from single ones, follows the mount table, can be held for tests, and
// starts everything over when the kernel's queue cannot be trusted any more.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "EventMapper.h"
#include "Growth.h"
#include "Kernel.h"
#include "Mounts.h"
#include "Outbox.h"
#include "Reader.h"
#include "Reconciler.h"
#include "Registration.h"
#include "Registry.h"
#include "RenamePairs.h"
#include "Threading.h"
#include "UniqueFd.h"
#include "WatchForest.h"
#include "shell/ShlObj.h"

namespace changenotify {

// Waking the reader is paid for by the writer, inside its system call: while changes come faster
// than this apart, the reader stops waiting on the kernel and looks again after a short pause, so
// a burst is read dozens or hundreds of events at a time and its writers seldom wake anybody.
// Single changes, further apart, are read the moment they come.
constexpr auto kStreamGap = std::chrono::microseconds(100);
constexpr auto kGatherPause = std::chrono::microseconds(200);

class Pump final {
 public:
  Pump(Kernel& k, std::timed_mutex& mutex, Reader& reader, RenamePairs& pairs, WatchForest& forest,
       Outbox& outbox, Reconciler& reconciler, Growth& growth, Registry& registry, Mounts& mounts)
      : k_(k),
        mutex_(mutex),
        reader_(reader),
        pairs_(pairs),
        forest_(forest),
        outbox_(outbox),
        reconciler_(reconciler),
        growth_(growth),
        registry_(registry),
        mounts_(mounts) {}
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // The reader's instance and the wake-up, under the service's lock; an error code if they cannot
  // be had.
  DWORD open();
  // Starts the thread (after open), or has the GUI thread's loop wait on the kernel's queue
  // instead, unless the service is stepped.
  void launch(Threading threading);
  // One read and its handling where the service is stepped (see Service::step).
  bool step();
  // Ends the thread, or the loop's waiting, if any; not under the service's lock.
  void join();
  // Gives up the instance and the wake-up, under the service's lock, once the thread is gone.
  void close();
  // Holds the reader (see ChangeNotifyHoldReader), or lets it go on.
  void hold();
  void letGo();

 private:
  // The event mapper's environment (see EventMapper.h): what its events ask of the other parts.
  friend class EventMapper<Pump>;
  WatchForest& forest() { return forest_; }
  void notify(Registration* r, LONG event, Place a, const Place* b = nullptr) {
    outbox_.notify(r, event, a, b);
  }
  // Whatever the kernel queued was lost: no second half of a rename ahead belongs to anything.
  void overflow() {
    pairs_.clear();
    registry_.overflow();
  }
  void followPath(Registration* r) { registry_.followPath(r); }
  void rootGone(Registration* r) { registry_.rootGone(r); }
  void watchNewFolder(Dir* parent, std::string_view name, Arrival how) {
    growth_.watchNewFolder(parent, name, reader_.queueEmptyAt(), how);
  }
  void judgeAgain(Dir* top, Reread how) { growth_.judgeAgain(top, how); }

  // Whether the pump reads as long as more keeps coming, or once (a step).
  enum class Reading { WhileMoreComes, Once };

  void run();
  // On the loop: one turn of what run does, for what the loop found (see Pump.cpp).
  void turn(bool mountsChanged);
  // What the loop waits for next: the kernel's queue, a pause while changes stream in, or the
  // deadline of a rename's first half.
  void rearm();
  bool readAndHandle(Reading reading);
  // Handles what is in the buffer (see process), after the paths of the registrations its events
  // touch have been looked at (Registry::checkRoots); returns the bytes used.
  std::size_t handleBuffered(Queued queued);
  // The events read so far and not handled, handed to the mapper (see RenamePairs::process);
  // returns the bytes used.
  std::size_t process(Queued queued);
  // Reads and handles everything the kernel has queued, then ends the folders that waited for it
  // (Registry::endAwaited); with no event being handled.
  void handleQueued();
  // The poll said the mount table changed; takes the service's lock.
  void followMounts();
  // The reader could not go on with the kernel's queue (see Pump.cpp); not under the lock.
  void restart(const char* what, int err);
  // Says once that the reader could not go on.
  void warnOnce(const char* what, int err);
  void parkIfHeld();

  Kernel& k_;
  std::timed_mutex& mutex_;
  Reader& reader_;
  RenamePairs& pairs_;
  WatchForest& forest_;
  Outbox& outbox_;
  Reconciler& reconciler_;
  Growth& growth_;
  Registry& registry_;
  Mounts& mounts_;
  EventMapper<Pump> mapper_{*this};

  UniqueFd wake_;  // an eventfd that wakes the reader for a stop or a hold
  std::thread thread_;
  std::uint64_t handled_ = 0;  // events handled so far, to tell a stream
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdWanted_{false};
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  bool parked_ = false;
  std::atomic<bool> warned_{false};
  // On the loop: its watches of the kernel's queue and the mount table (0: none), whether the
  // stream's pause is on, and when the loop last went back to waiting.
  int queueWatch_ = 0;
  int queueFd_ = -1;
  int mountsWatch_ = 0;
  bool streaming_ = false;
  bool renewed_ = false;  // the reader started over since the loop's watch was set
  Clock::time_point idleSince_{};
};

}  // namespace changenotify
