// The loop where nothing is drawn: one wait on the posted messages' descriptor and on the
// platform's watches (a service's kernel queue, say), through their epoll instance, with the
// earliest of their deadlines as its timeout. What a watch posts while it runs is dispatched in the
// same turn, so a change the kernel reports reaches its window in one wake-up of the GUI thread.
#include <poll.h>
#include <sys/epoll.h>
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

// Whether this thread is the loop's, in a turn: what it posts is dispatched before the turn ends.
thread_local bool inTurn = false;

// The loop always waits on the queue's descriptor, but a message posted by the loop's own turn (a
// service's watch that read the kernel's queue) needs no wake-up: the turn dispatches it before it
// waits again, so a change costs no write and no read of the descriptor.
class HeadlessPostedMessageLoop final : public PostedMessageLoop {
 public:
  bool Exists() const override { return started.load(std::memory_order_acquire); }
  void Wake() override {
    if (!inTurn) WriteWakeUp();
  }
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
  // The queue's descriptor, tagged 0 among the watches (whose ids start at 1).
  const int epoll = LoopWatchEpoll();
  if (epoll < 0 || PostedMessageWakeFd() < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = 0;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, PostedMessageWakeFd(), &ev);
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
  // Not for a turn inside a turn (a window procedure's own loop): its caller dispatches too, but
  // only once the procedure returns.
  const bool outer = !inTurn;
  struct TurnScope {
    bool Outer;
    ~TurnScope() {
      if (Outer) inTurn = false;
    }
  } scope{outer};
  RunNextTurnWork();
  const std::optional<LoopWatchClock::time_point> deadline = NextLoopWatchDeadline();
  timespec timeout{0, 0};
  const timespec* waitFor = &timeout;
  if (wait && !leftOver && !NextTurnWaiting()) {
    if (!deadline) {
      waitFor = nullptr;
    } else {
      const auto left = std::max(*deadline - LoopWatchClock::now(), LoopWatchClock::duration{0});
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
  }
  epoll_event events[16];
  const int epoll = LoopWatchEpoll();
  const int ready = epoll >= 0 ? ::epoll_pwait2(epoll, events, 16, waitFor, nullptr) : 0;
  inTurn = outer;
  for (int i = 0; i < ready; ++i) {
    const std::uint32_t tag = events[i].data.u32;
    if (tag == 0) {
      // Taken before draining: a message posted from another thread from here on writes again.
      TakePostedMessageWakeUps();
    } else {
      RunLoopWatch(static_cast<LoopWatchId>(tag), static_cast<short>(events[i].events & 0xFFFF));
    }
  }
  if (deadline) {
    const auto now = LoopWatchClock::now();
    if (*deadline <= now) RunExpiredLoopWatches(now);
  }
  leftOver = DispatchPostedMessagesFor(kSlice);
}
