// Linux's stand-ins of the shell, for shell/ShlObj.h: item identifier lists that hold paths, the
// desktop folder, change notifications on inotify and the folder browser.
#pragma once

#include <cstddef>
#include <string>

#include "win/Unknwn.h"
#include "win/Windows.h"

// The longest path this platform handles, with room for nothing else: buffers that receive a path
// hold MAX_PATH characters plus the terminating zero.
constexpr int MAX_PATH = 4096;

// ---------------------------------------------------------------------------------------------
// Item identifier lists: a chain of SHITEMID records, each a 16-bit byte count (itself included)
// followed by that many bytes less two, ended by a record whose count is 0. Here each record holds
// one component of an absolute path, as raw bytes: any name the file system allows round-trips.
#pragma pack(push, 1)
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
#pragma pack(pop)
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;

// The shell's memory allocator: whoever receives memory from the shell releases it here.
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* p);
void ILFree(PIDLIST_ABSOLUTE pidl);  // CoTaskMemFree, named for what it frees

UINT ILGetSize(PCIDLIST_ABSOLUTE pidl);  // bytes, the ending record included
PIDLIST_ABSOLUTE ILClone(PCIDLIST_ABSOLUTE pidl);
// An identifier list for an absolute path, without checking that it exists (nullptr for a path that
// is not absolute or has a component longer than a record can hold).
PIDLIST_ABSOLUTE ILCreateFromPathA(LPCSTR path);
// The path an identifier list stands for, of any length ("/" for the empty list, "" for none).
std::string ILPathOf(PCIDLIST_ABSOLUTE pidl);

// What an item's name is wanted for; only the file-system path is known here.
enum SIGDN : int {
  SIGDN_NORMALDISPLAY = 0,
  SIGDN_FILESYSPATH = static_cast<int>(0x80058000u),
};
using PWSTR = WCHAR*;
// The item's name as UTF-16 of any length, in memory the caller frees with CoTaskMemFree. The
// path's bytes go through Utf8ToUtf16, so a name that is not UTF-8 comes back exactly through
// Utf16ToUtf8. E_INVALIDARG for a null list or another kind of name.
HRESULT SHGetNameFromIDList(PCIDLIST_ABSOLUTE pidl, SIGDN sigdnName, PWSTR* ppszName);

// ---------------------------------------------------------------------------------------------
// The desktop folder.
struct IBindCtx;  // never used here: callers pass nullptr

struct IShellFolder : IUnknown {
  // Parses a display name (an absolute path; "~" and "~/..." stand for the user's home) into an
  // identifier list that the caller owns. pchEaten, when given, receives how many characters
  // were taken; pdwAttributes, when given, is an in/out mask of SFGAO_ attributes.
  virtual HRESULT ParseDisplayName(HWND hwnd, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                                   PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) = 0;

 protected:
  ~IShellFolder() = default;
};

constexpr ULONG SFGAO_FOLDER = 0x20000000;
constexpr ULONG SFGAO_FILESYSTEM = 0x40000000;

// One new reference to the desktop folder. Makes sure the shell is known as "shell32.dll" in the
// module table (see RegisterShellModule), as binding the library at load time would.
HRESULT SHGetDesktopFolder(IShellFolder** ppshf);

// Registers the shell in the module table as "shell32.dll", with the exports SHGetDesktopFolder,
// SHChangeNotifyRegister, SHChangeNotifyDeregister, SHBrowseForFolderA and SHGetPathFromIDListA;
// leaves a module already registered under that name (a test's own) as it is.
void RegisterShellModule();

// ---------------------------------------------------------------------------------------------
// Change notifications.
constexpr int SHCNRF_InterruptLevel = 0x0001;
constexpr int SHCNRF_ShellLevel = 0x0002;
constexpr int SHCNRF_RecursiveInterrupt = 0x1000;
constexpr int SHCNRF_NewDelivery = 0x8000;

constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
constexpr LONG SHCNE_CREATE = 0x00000002;
constexpr LONG SHCNE_DELETE = 0x00000004;
constexpr LONG SHCNE_MKDIR = 0x00000008;
constexpr LONG SHCNE_RMDIR = 0x00000010;
constexpr LONG SHCNE_ATTRIBUTES = 0x00000800;
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;
constexpr LONG SHCNE_DISKEVENTS = 0x0002381F;

struct SHChangeNotifyEntry {
  PCIDLIST_ABSOLUTE pidl;
  BOOL fRecursive;
};

// Posts `wMsg` to `hwnd` once per change, WParam = the address of two PCIDLIST_ABSOLUTE (the item,
// and for a rename its new name, else nullptr), kept alive until the message has been dispatched;
// LParam = the SHCNE_ event. Returns the registration's identifier, or 0 with the thread's last
// error saying why it was refused.
ULONG WINAPI SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                                    const SHChangeNotifyEntry* pshcne);
BOOL WINAPI SHChangeNotifyDeregister(ULONG ulID);

// This shell's own (see PFN_SHChangeNotifyRegisterExcluding in shell/ShlObj.h): the same
// registration, leaving out what the patterns (one a line, gitignore syntax) and, with
// SHCNRX_GITIGNORE in dwFlags, the .gitignore files of the watched tree name. Nothing left out is
// watched or reported. Any other flag is refused with ERROR_INVALID_PARAMETER.
ULONG WINAPI SHChangeNotifyRegisterExcluding(HWND hwnd, int fSources, LONG fEvents, UINT wMsg,
                                             int cEntries, const SHChangeNotifyEntry* pshcne,
                                             LPCSTR pszPatterns, DWORD dwFlags);

// ---------------------------------------------------------------------------------------------
// The folder browser.
using BFFCALLBACK = int(CALLBACK*)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

struct BROWSEINFOA {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPSTR pszDisplayName;
  LPCSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;  // 0x0466

// Modal; the chosen folder's identifier list (the caller owns it), or nullptr when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* lpbi);
// Writes the path and its terminating zero into a buffer of MAX_PATH + 1 characters; FALSE, with
// the buffer left empty, when the list is null or its path does not fit.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE pidl, LPSTR pszPath);

// ---------------------------------------------------------------------------------------------
// The browser's and the notifications' path texts in the stand-ins' own 8-bit calls, which cut
// nothing.
inline bool GetPathFromIDList(PCIDLIST_ABSOLUTE pidl, std::string& path) {
  char text[MAX_PATH + 1];
  if (!SHGetPathFromIDListA(pidl, text)) return false;
  path = text;
  return true;
}

inline LRESULT SetBrowserSelection(HWND browser, LPCSTR path) {
  return SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(path));
}

// A notification's path in the class library's 8-bit strings, of any length ("" for no list). The
// list holds the path's own bytes, which are what SHGetNameFromIDList's name gives back through
// WideToString, so they are taken as they are, without that trip through UTF-16.
inline std::string ItemPathOf(PCIDLIST_ABSOLUTE pidl) { return ILPathOf(pidl); }
