// The window table, shared by the window services' units: the posted-message queue looks up each
// message's window procedure here, inline, as a message costs little more than the look-up. Not
// for use outside the window services.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "win/Windows.h"

namespace win_windows {

struct WindowEntry {
  WindowProcedure* proc;
  HWND parent;
};

inline std::mutex windowMutex;  // guards the table
inline std::unordered_map<std::uintptr_t, WindowEntry>& windows() {
  static std::unordered_map<std::uintptr_t, WindowEntry> table;
  return table;
}

// GetWindowProcedure, inline for the units here.
inline WindowProcedure* procFor(HWND hwnd) {
  std::lock_guard lock(windowMutex);
  auto it = windows().find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows().end() ? nullptr : it->second.proc;
}

}  // namespace win_windows
