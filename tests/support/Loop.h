// Waiting in tests without sleeping blind: run the loop until a condition holds or time runs out.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#if defined(_WIN32)
#include "win/Windows.h"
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

// Runs the loop for a while, for checks that nothing more arrives.
inline void RunLoopFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) RunLoopOnce();
}
