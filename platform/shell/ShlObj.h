// The shell's services: item identifier lists and the desktop folder that parses names into them,
// change notifications, and the folder browser. On Windows they are the system's own
// (<shlobj.h>), in win32/; on Linux our stand-ins, in linux/. What both have is declared here.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "win/Unknwn.h"
#include "win/Windows.h"

#if defined(_WIN32)
#include "shell/win32/ShlObj.h"
#else
#include "shell/linux/ShlObj.h"
#endif

// The change-notification entry points as looked up by name: the system's standard calling
// convention, as the shell exports them.
using PFN_SHChangeNotifyRegister = ULONG(WINAPI*)(HWND, int, LONG, UINT, int,
                                                  const SHChangeNotifyEntry*);
using PFN_SHChangeNotifyDeregister = BOOL(WINAPI*)(ULONG);

// What only Linux's shell exports (the system's has no such thing): SHChangeNotifyRegister with
// what the registration leaves out, so that no folder left out is ever watched. pszPatterns: the
// patterns in git's ignore syntax, one a line (nullptr: none); dwFlags: SHCNRX_GITIGNORE to honour
// the .gitignore files of the watched tree and its .git/info/exclude as well. Looked up by name;
// where it is missing, whoever registers leaves things out itself.
constexpr DWORD SHCNRX_GITIGNORE = 0x0001;
using PFN_SHChangeNotifyRegisterExcluding = ULONG(WINAPI*)(HWND, int, LONG, UINT, int,
                                                           const SHChangeNotifyEntry*, LPCSTR,
                                                           DWORD);

// An identifier list that the shell handed over: freed with the shell's allocator when it goes.
struct ItemIdListDeleter {
  void operator()(ITEMIDLIST* pidl) const { CoTaskMemFree(pidl); }
};
using ItemIdListPtr = std::unique_ptr<ITEMIDLIST, ItemIdListDeleter>;

// The folder browser's path texts, whole and in the class library's strings. On Windows through
// the wide calls: SHGetPathFromIDListA writes at most MAX_PATH bytes and cuts, without failing, a
// path that needs more in a code page of several bytes a character (two folders of 100 Cyrillic
// letters below C:\ are 204 UTF-16 units and 404 bytes of UTF-8), and BFFM_SETSELECTIONA would
// take the text through the system's conversion, which knows nothing of this program's lossless
// forms. On Linux the stand-ins' own 8-bit calls, which cut nothing.

// The file-system path of an identifier list; false, with `path` as it was, when the list has
// none, or one that the class library's strings cannot hold (a name in a script the local code
// page lacks).
inline bool GetPathFromIDList(PCIDLIST_ABSOLUTE pidl, std::string& path);

// Asks the browser's window (from its callback) to select the folder named by `path`; the
// browser's answer.
inline LRESULT SetBrowserSelection(HWND browser, LPCSTR path);
