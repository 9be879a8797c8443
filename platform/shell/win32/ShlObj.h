// The system's shell, for shell/ShlObj.h, with the browser's and the notifications' path texts
// through the wide calls.
#pragma once

#include <string>

#include "win/Unknwn.h"
#include "win/Windows.h"

#include <shlobj.h>

inline bool GetPathFromIDList(PCIDLIST_ABSOLUTE pidl, std::string& path) {
  WCHAR wide[MAX_PATH + 1];
  std::string text;
  if (!SHGetPathFromIDListW(pidl, wide) || !WideToString(wide, text)) return false;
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
