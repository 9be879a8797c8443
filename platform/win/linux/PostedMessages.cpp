// Linux: the posted-message queue, one for the GUI thread, which the toolkit's back end wakes
// and drains (see PostedMessageLoopPrivate.h).
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "win/Windows.h"
#include "win/linux/PostedMessageLoopPrivate.h"
#include "win/linux/WindowTablePrivate.h"

namespace {

// One queue for the GUI thread. The loop is woken once when the queue stops
// being empty, not once per message, so a burst costs one wake-up and a lock per message, or per
// batch where the poster gathers them. The wake-up is a write to an eventfd that the toolkit's
// loop polls: no event is allocated and no queue of the toolkit's is taken on the way.

using PostedMessage = PostedMessageEntry;

std::mutex queueMutex;
std::vector<PostedMessage> queue;  // posted, not yet taken by the GUI thread
bool wakePending = false;
// The GUI thread's: messages taken from the queue in one go, dispatched from `takenAt` on. Taking
// swaps the two vectors, so neither side allocates once both have grown to a burst's size.
std::vector<PostedMessage> taken;
std::size_t takenAt = 0;

// Messages still queued when the process ends are dropped, but what they carry is released.
struct QueueReleaser {
  ~QueueReleaser() {
    std::lock_guard lock(queueMutex);
    for (std::size_t i = takenAt; i < taken.size(); ++i)
      if (taken[i].cleanup) taken[i].cleanup(taken[i].wParam, taken[i].lParam);
    for (const PostedMessage& m : queue)
      if (m.cleanup) m.cleanup(m.wParam, m.lParam);
    queue.clear();
    taken.clear();
  }
} queueReleaser;

std::mutex handlerMutex;
std::function<void(std::exception_ptr)> exceptionHandler;

void reportException(const std::exception_ptr& e) {
  std::function<void(std::exception_ptr)> handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = exceptionHandler;
  }
  if (handler) {
    handler(e);
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "Unhandled exception while dispatching a message: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception while dispatching a message\n");
  }
}

void dispatchOne(const PostedMessage& m) {
  if (WindowProcedure* proc = win_windows::procFor(m.hwnd)) {
    try {
      proc->WindowProc(m.hwnd, m.msg, m.wParam, m.lParam);
    } catch (...) {
      reportException(std::current_exception());
    }
  }
  if (m.cleanup) m.cleanup(m.wParam, m.lParam);
}

// Dispatches queued messages until the queue is empty or `budget` has passed; true when messages
// are left over. On the GUI thread only; a window procedure may run a loop of its own inside,
// which goes on with the same messages in the same order.
bool drain(std::chrono::steady_clock::duration budget, int* dispatched) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned n = 1;; ++n) {
    if (takenAt == taken.size()) {
      taken.clear();
      takenAt = 0;
      std::lock_guard lock(queueMutex);
      if (queue.empty()) {
        wakePending = false;
        return false;
      }
      std::swap(queue, taken);
    }
    const PostedMessage m = taken[takenAt++];
    dispatchOne(m);
    if (dispatched) ++*dispatched;
    // The clock only now and then: a message costs less than reading it.
    if (n % 64 == 0 && std::chrono::steady_clock::now() - start > budget) {
      if (takenAt < taken.size()) return true;
      std::lock_guard lock(queueMutex);
      if (queue.empty()) {
        wakePending = false;
        return false;
      }
      return true;
    }
  }
}

// Made with the process, like the loop's own descriptors, so that it is there before any watch
// and counts among what a program holds from its start.
const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

std::atomic<PostedMessageLoop*> loop{nullptr};
std::mutex loopMutex;
bool listening = false;  // under loopMutex: the loop watches wakeFd, and a write to it wakes it

void wakeLoop() {
  PostedMessageLoop* const gui = loop.load(std::memory_order_acquire);
  // Nobody runs a loop yet: DispatchPostedMessages will find the messages.
  if (!gui || !gui->Exists()) return;
  // Under the lock, so the loop cannot stop listening meanwhile.
  std::lock_guard lock(loopMutex);
  if (listening) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    return;
  }
  gui->Wake();
}

std::size_t postBatch(const PostedMessageEntry* messages, std::size_t count) {
  std::size_t queued = 0;
  bool wake = false;
  {
    std::lock_guard lock(queueMutex);
    for (std::size_t i = 0; i < count; ++i) {
      const PostedMessageEntry& m = messages[i];
      if (!m.hwnd) continue;
      queue.push_back(m);
      ++queued;
    }
    if (queued && !wakePending) {
      wakePending = true;
      wake = true;
    }
  }
  // Outside the lock: a cleanup may post again.
  for (std::size_t i = 0; i < count; ++i) {
    const PostedMessageEntry& m = messages[i];
    if (!m.hwnd && m.cleanup) m.cleanup(m.wParam, m.lParam);
  }
  if (wake) wakeLoop();
  return queued;
}

BOOL post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostedMessageCleanup cleanup) {
  if (!hwnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const PostedMessageEntry one{hwnd, msg, wParam, lParam, cleanup};
  postBatch(&one, 1);
  return TRUE;
}

}  // namespace

void SetPostedMessageLoop(PostedMessageLoop* installed) {
  loop.store(installed, std::memory_order_release);
}

int PostedMessageWakeFd() { return wakeFd; }

void TakePostedMessageWakeUps() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
}

void SetPostedMessageLoopListening(bool on) {
  {
    std::lock_guard lock(loopMutex);
    listening = on;
  }
  if (on) return;
  std::lock_guard lock(queueMutex);
  wakePending = false;
}

bool DispatchPostedMessagesFor(std::chrono::steady_clock::duration budget) {
  return drain(budget, nullptr);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return post(hwnd, msg, wParam, lParam, nullptr);
}

BOOL PostMessageWithCleanup(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                            PostedMessageCleanup cleanup) {
  return post(hwnd, msg, wParam, lParam, cleanup);
}

std::size_t PostMessagesWithCleanup(const PostedMessageEntry* messages, std::size_t count) {
  return messages ? postBatch(messages, count) : 0;
}

int DispatchPostedMessages() {
  int n = 0;
  drain(std::chrono::steady_clock::duration::max(), &n);
  return n;
}

std::size_t PostedMessageCount() {
  std::lock_guard lock(queueMutex);
  return queue.size() + (taken.size() - takenAt);
}

void SetPostedMessageExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lock(handlerMutex);
  exceptionHandler = std::move(handler);
}
