// Descriptors that the GUI thread's loop waits on beside the posted messages' own: where nothing is
// drawn (the class library's headless back end) the loop is a poll of its own, and a service that
// would otherwise keep a thread to wait on the kernel has the loop wait for it, so what it reads
// is handled on the GUI thread in the same wake-up. The Qt back end's loop takes none, and such a
// service keeps its thread there. Not for use above the platform.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <poll.h>

using LoopWatchClock = std::chrono::steady_clock;
using LoopWatchId = int;

// Has the loop run `ready` on the GUI thread when the descriptor has any of `events`, with what
// it has (revents), or once `deadline` has passed, with 0. Events 0 leaves the descriptor aside
// until set again (a pause, or a service held). From the GUI thread, or any thread with the loop
// not yet running.
struct LoopWatch {
  int Fd = -1;
  short Events = 0;
  std::optional<LoopWatchClock::time_point> Deadline;
  std::function<void(short revents)> Ready;
};

// Whether the loop waits on watches: set by the back end at its static initialisation.
bool LoopTakesWatches();
void SetLoopTakesWatches(bool takes);

// A watch for the loop from now on, until removed; the id is never 0.
LoopWatchId AddLoopWatch(LoopWatch watch);
// What the loop waits for on it from now on.
void SetLoopWatch(LoopWatchId id, short events, std::optional<LoopWatchClock::time_point> deadline);
// Never runs again, also when the loop is in the middle of a round that found it ready.
void RemoveLoopWatch(LoopWatchId id);
// Its descriptor now names another file under the same number (an instance renewed in place):
// the loop waits on that one from now on.
void RenewLoopWatch(LoopWatchId id);

// For the loop: an epoll instance (made on the first call, -1 when none could be) that holds every
// watch's descriptor that is waited for now, tagged with the watch's id; tag 0 is the loop's own.
int LoopWatchEpoll();
// The earliest deadline of all watches.
std::optional<LoopWatchClock::time_point> NextLoopWatchDeadline();

// For a wait of another's (WaitUntilWritable): appends each watch's descriptor that is waited for
// now to `fds` (and its id to `ids`), and gives the earliest deadline of all.
std::optional<LoopWatchClock::time_point> GatherLoopWatches(std::vector<pollfd>& fds,
                                                            std::vector<LoopWatchId>& ids);
// Runs the watch `id` for what the poll found; nothing for one removed meanwhile.
void RunLoopWatch(LoopWatchId id, short revents);
// Runs every watch whose deadline has passed by `now`, with 0, its deadline cleared.
void RunExpiredLoopWatches(LoopWatchClock::time_point now);
