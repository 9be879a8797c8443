// Linux: the window table. Handles are numbers, issued in order and never reused, for the window
// procedures that receive their messages.
#include <cstdint>
#include <mutex>

#include "win/Windows.h"
#include "win/linux/WindowTablePrivate.h"

using win_windows::windowMutex;
using win_windows::windows;

namespace {

// Starting above zero keeps the first handles, 0x10000 and then 0x10001, distinct from the null
// HWND.
std::uintptr_t nextHandle = 0x10000;  // under windowMutex

}  // namespace

HWND CreateWindowHandle(WindowProcedure* proc, HWND parent) {
  std::lock_guard lock(windowMutex);
  const std::uintptr_t h = nextHandle++;
  windows()[h] = {proc, parent};
  return reinterpret_cast<HWND>(h);
}

// Drops the table entry only; the procedure object is not deleted. Messages still queued for the
// handle then find no procedure, and just their cleanup runs.
BOOL DestroyWindow(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  if (windows().erase(reinterpret_cast<std::uintptr_t>(hwnd)) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  return windows().count(reinterpret_cast<std::uintptr_t>(hwnd)) ? TRUE : FALSE;
}

// An unknown handle and a window without a parent both give nullptr, with no error set.
HWND GetParent(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  auto it = windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows().end() ? nullptr : it->second.parent;
}

WindowProcedure* GetWindowProcedure(HWND hwnd) { return win_windows::procFor(hwnd); }

// Runs the procedure directly on the calling thread. procFor has released windowMutex by then, so
// the procedure may itself create or destroy windows without deadlock.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowProcedure* proc = win_windows::procFor(hwnd);
  if (!proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return proc->WindowProc(hwnd, msg, wParam, lParam);
}
