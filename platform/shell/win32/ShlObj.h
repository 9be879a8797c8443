// The system's shell, for shell/ShlObj.h, with the browser's path texts through the wide calls.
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
