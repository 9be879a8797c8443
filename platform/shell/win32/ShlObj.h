// The system's shell, for shell/ShlObj.h, with the browser's and the notifications' path texts
// through the wide calls.
#pragma once

#include <string>

#include "win/Unknwn.h"
#include "win/Windows.h"

#include <shlobj.h>

#include "shell/win32/DesktopFolder.h"

inline bool GetPathFromIDList(PCIDLIST_ABSOLUTE pidl, std::string& path) {
  // Past MAX_PATH where the system has the call that takes a buffer's length (Windows 7 and
  // later; it gives such paths once long paths are enabled), else the call of MAX_PATH units.
  // 32767 units: the longest path the system has.
  using PathFromIDListEx = BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, PWSTR, DWORD, GPFIDL_FLAGS);
  static const auto pathFromIDListEx = [] {
    const HMODULE shell = GetModuleHandleW(L"shell32.dll");
    // An export's address has no type of its own: it goes through the generic function pointer.
    using AnyFunction = void (*)();
    return shell ? reinterpret_cast<PathFromIDListEx>(reinterpret_cast<AnyFunction>(
                       GetProcAddress(shell, "SHGetPathFromIDListEx")))
                 : nullptr;
  }();
  std::basic_string<WCHAR> wide;
  if (pathFromIDListEx) {
    wide.assign(32768, L'\0');
    if (!pathFromIDListEx(pidl, wide.data(), static_cast<DWORD>(wide.size()), GPFIDL_DEFAULT))
      return false;
  } else {
    wide.assign(MAX_PATH + 1, L'\0');
    if (!SHGetPathFromIDListW(pidl, wide.data())) return false;
  }
  wide.resize(wide.find(L'\0'));
  std::string text;
  if (!WideToString(wide, text)) return false;
  path = std::move(text);
  return true;
}

inline LRESULT SetBrowserSelection(HWND browser, LPCSTR path) {
  const std::basic_string<WCHAR> wide = StringToWide(path ? path : "");
  return SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
}

// A notification's path, through the shell's wide name so that no path is cut, in the class
// library's 8-bit strings ("" when the shell gives no name). A name that the code page cannot spell
// exactly (halves of characters, which Windows allows, or characters outside a local code page)
// keeps the rest, with a stand-in for what it lacks.
inline std::string ItemPathOf(PCIDLIST_ABSOLUTE pidl) {
  std::string path;
  if (!pidl) return path;
  PWSTR name = nullptr;
  if (FAILED(SHGetNameFromIDList(pidl, SIGDN_FILESYSPATH, &name)) || !name) return path;
  WideToString(name, path);
  CoTaskMemFree(name);
  return path;
}
