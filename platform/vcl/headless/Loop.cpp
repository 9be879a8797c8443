// The loop where nothing is drawn: one poll of the posted messages' descriptor and of the
// platform's watches (a service's kernel queue, say), with the earliest of their deadlines as its
// timeout. What a watch posts while it runs is dispatched in the same turn, so a change the kernel
// reports reaches its window in one wake-up of the GUI thread.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "vcl/headless/HeadlessSupport.h"
#include "vcl/headless/LoopPrivate.h"
#include "win/linux/LoopWatchesPrivate.h"
#include "win/linux/PostedMessageLoopPrivate.h"

// Makes the linker take this unit, and so its installation below, into every program that links
// the headless back end, whether or not it names anything here (see CMakeLists.txt).
extern "C" const int wendrel_headless_loop = 0;

namespace {

// A bounded slice of posted messages per turn, so that the watches are served during a long
// burst of them.
constexpr std::chrono::milliseconds kSlice{8};

std::atomic<bool> started{false};
bool leftOver = false;  // the last turn left posted messages for the next one

std::mutex nextTurnMutex;
std::vector<std::function<void()>> nextTurn;  // under nextTurnMutex

void WriteWakeUp() {
  const int fd = PostedMessageWakeFd();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

class HeadlessPostedMessageLoop final : public PostedMessageLoop {
 public:
  bool Exists() const override { return started.load(std::memory_order_acquire); }
  void Wake() override { WriteWakeUp(); }
};

HeadlessPostedMessageLoop headlessLoop;
// Before main, so that the platform's services find a loop that takes their descriptors.
const bool installed = [] {
  SetPostedMessageLoop(&headlessLoop);
  SetLoopTakesWatches(true);
  return true;
}();

bool RunNextTurnWork() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(nextTurnMutex);
    work.swap(nextTurn);
  }
  for (const std::function<void()>& fn : work) fn();
  return !work.empty();
}

bool NextTurnWaiting() {
  std::lock_guard lock(nextTurnMutex);
  return !nextTurn.empty();
}

}  // namespace

void StartHeadlessLoop() {
  if (started.exchange(true)) return;
  SetPostedMessageLoopListening(true);
}

void WakeHeadlessLoop() { WriteWakeUp(); }

void RunOnNextTurn(std::function<void()> work) {
  {
    std::lock_guard lock(nextTurnMutex);
    nextTurn.push_back(std::move(work));
  }
  WriteWakeUp();
}

void RunHeadlessLoopTurn(bool wait) {
  RunNextTurnWork();
  thread_local std::vector<pollfd> fds;
  thread_local std::vector<LoopWatchId> ids;
  fds.clear();
  ids.clear();
  fds.push_back({PostedMessageWakeFd(), POLLIN, 0});
  ids.push_back(0);
  const std::optional<LoopWatchClock::time_point> deadline = GatherLoopWatches(fds, ids);
  timespec timeout{0, 0};
  const timespec* wait_for = &timeout;
  if (wait && !leftOver && !NextTurnWaiting()) {
    if (!deadline) {
      wait_for = nullptr;
    } else {
      const auto left = std::max(*deadline - LoopWatchClock::now(), LoopWatchClock::duration{0});
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
  }
  const int ready = ::ppoll(fds.data(), fds.size(), wait_for, nullptr);
  bool woken = false;
  if (ready > 0) {
    woken = (fds[0].revents & POLLIN) != 0;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) {
        RunLoopWatch(ids[i], fds[i].revents);
        woken = true;
      }
  }
  if (deadline) {
    const auto now = LoopWatchClock::now();
    if (*deadline <= now) {
      RunExpiredLoopWatches(now);
      woken = true;
    }
  }
  // Taken before draining: a message posted from here on writes again.
  if (woken) TakePostedMessageWakeUps();
  leftOver = DispatchPostedMessagesFor(kSlice);
}
