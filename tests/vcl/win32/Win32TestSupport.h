// What the Win32 suites share: the loop run until a condition holds, and window geometry read
// back from the system.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "ConformanceSupport.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "win/Windows.h"

// Runs the application's loop (dialog keys included) until `done` holds or time runs out.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Application->ProcessMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

// Where the system has a window, in its parent's client area.
inline Rect WindowRectInParent(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}
inline Rect ClientRectOf(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}
inline std::string ClassNameOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}
inline std::string TextOf(HWND hwnd) {
  char text[512] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  return text;
}
