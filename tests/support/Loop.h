// Waiting in tests without sleeping blind: run the loop until a condition holds or time runs out.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#if defined(_WIN32)
#include "win/Windows.h"
#elif defined(WENDREL_VCL_HEADLESS)
#include "vcl/Forms.h"
#else
#include <QCoreApplication>
#endif

// One turn of the GUI thread's loop: whatever is queued is dispatched.
inline void RunLoopOnce() {
#if defined(_WIN32)
  // Wide, as the application's own loop.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
#elif defined(WENDREL_VCL_HEADLESS)
  // The headless back end's loop, one turn that waits for nothing.
  Application->ProcessMessages();
#else
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
#endif
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

inline bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    RunLoopOnce();
  }
  return true;
}

// Waits for a condition that another thread makes true, without running this thread's loop (a
// test that must see what is queued before it is dispatched, or a thread of the test's own).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

#if defined(_WIN32)
// Runs the loop until nothing is queued for the GUI thread: whatever an action queued (the paints
// and sizes of a window shown or resized, what a click or a key posted) has been handled. To show
// that a change on disk reaches nothing, use a fence (ComponentFence.h): the shell's own thread
// may not have queued its report yet.
inline bool RunLoopUntilIdle(int timeoutMs = 5000) {
  return RunLoopUntil([] { return HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0; }, timeoutMs);
}
#endif

// Runs the loop for a given while, whatever comes. Not a wait for anything: where a test needs
// the loop to run for a random or fixed while as such (a soak's random steps), it says why.
inline void RunLoopFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) RunLoopOnce();
}
