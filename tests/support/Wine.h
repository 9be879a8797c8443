// Whether the suite runs under Wine rather than on Windows itself: for the few places where the
// two shells differ in what they deliver, so a test states each one's behaviour instead of
// pretending they are the same.
#pragma once

#include "win/Windows.h"

inline bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
