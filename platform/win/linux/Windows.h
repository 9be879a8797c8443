// Linux's stand-ins of the kernel and window services, for win/Windows.h: the types, result and
// error codes, window handles and their messages, and modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// Calling conventions: only 32-bit Windows has more than one.
#define WINAPI
#define CALLBACK

// ---------------------------------------------------------------------------------------------
// Plain types. What the system calls a 32-bit integer stays 32 bits; handles and message values
// are pointer-sized.
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPSTR = char*;
using LPCSTR = const char*;
// A UTF-16 unit, as on Windows.
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_USER = 0x0400;

// ---------------------------------------------------------------------------------------------
// Result codes.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr DWORD FACILITY_WIN32 = 7;
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return static_cast<HRESULT>(code) <= 0
             ? static_cast<HRESULT>(code)
             : static_cast<HRESULT>((code & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }

// Error codes, with the meaning this platform gives them.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NO_SUCH_USER = 1317;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
// This platform's own: the per-user limits of the kernel's file-change notification service.
// Their texts are worked out when asked for, so they can give the limit's current value. They
// stay within 16 bits, so they survive the trip through HRESULT_FROM_WIN32 into an EOleSysError.
constexpr DWORD ERROR_WATCH_LIMIT = 0xF001;     // inotify watches (fs.inotify.max_user_watches)
constexpr DWORD ERROR_INSTANCE_LIMIT = 0xF002;  // inotify instances (fs.inotify.max_user_instances)
// And what keeps a typed name from naming a folder where the system's codes say too little.
constexpr DWORD ERROR_EMPTY_NAME = 0xF003;      // nothing typed at all
constexpr DWORD ERROR_TRAILING_BLANK = 0xF004;  // not found, and the name ends in a blank

// The calling thread's last error, as the system's calls leave it.
DWORD GetLastError();
void SetLastError(DWORD code);

// Lets a service give the text for a code of its own, worked out each time it is asked for
// (for example one that quotes a limit's current value).
void RegisterErrorText(DWORD code, std::function<std::string()> text);

// ---------------------------------------------------------------------------------------------
// Windows. A handle is issued when a windowed object first needs one and withdrawn when that window
// is destroyed; handles are never reused, so a stale handle simply names no window.

// What receives a window's messages.
class WindowProcedure {
 public:
  virtual LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~WindowProcedure() = default;
};

// Issues a new handle whose messages go to `proc`. `parent` may be nullptr (a top-level window).
HWND CreateWindowHandle(WindowProcedure* proc, HWND parent);
// Withdraws the handle: from now on messages for it, sent or queued, are dropped.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
// What receives the window's messages; nullptr for a handle that names no window. The toolkit's
// back end finds its own windows' appearance through it.
WindowProcedure* GetWindowProcedure(HWND hwnd);

// Calls the window's procedure at once, on the calling thread. 0 for a handle that names no window
// (the last error is then ERROR_INVALID_WINDOW_HANDLE). Exceptions from the procedure reach the
// caller.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues the message for the GUI thread's loop; callable from any thread. A message whose window
// has gone by the time it is dispatched is dropped. FALSE when `hwnd` is null.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The same, and `cleanup(wParam, lParam)` runs on the GUI thread once the message has been
// dispatched or dropped, so whoever posted it can keep what the values point to alive until then.
using PostedMessageCleanup = void (*)(WPARAM wParam, LPARAM lParam);
BOOL PostMessageWithCleanup(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                            PostedMessageCleanup cleanup);

// One message of a batch for PostMessagesWithCleanup; `cleanup` may be nullptr.
struct PostedMessageEntry {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  PostedMessageCleanup cleanup;
};
// Queues `count` messages as if posted one after another by PostMessageWithCleanup, but taking the
// queue once and waking the loop at most once: for a service that posts thousands at a time. An
// entry with a null window is not queued and its cleanup runs at once, on the calling thread.
// Returns how many were queued.
std::size_t PostMessagesWithCleanup(const PostedMessageEntry* messages, std::size_t count);

// Dispatches every message queued so far; returns how many were dispatched. The GUI thread's loop
// does this by itself; this is for code on the GUI thread that waits without running the loop.
int DispatchPostedMessages();
// How many posted messages wait for dispatch.
std::size_t PostedMessageCount();
// Waits until the descriptor `fd` takes a write without blocking (or has failed, which the write
// then reports). Where the GUI thread's loop serves the platform's services (a change-notification
// service's kernel queue), a GUI thread held up by a slow reader would keep them waiting: they are
// served meanwhile, and what they post waits for the loop. For code on the GUI thread.
void WaitUntilWritable(int fd);

// Where an exception thrown by a window procedure during the dispatch of a posted message goes
// (the application object's exception report). Without one it is written to standard error.
// Either way the loop goes on.
void SetPostedMessageExceptionHandler(std::function<void(std::exception_ptr)> handler);

// ---------------------------------------------------------------------------------------------
// Modules: in-process libraries with named exports.
struct ModuleExport {
  std::string Name;
  FARPROC Address;
};
// Registers (or replaces) the module `name` (compared without regard to case).
void RegisterModule(const std::string& name, std::vector<ModuleExport> exports);
void UnregisterModule(const std::string& name);
bool IsModuleRegistered(const std::string& name);
// How many references LoadLibraryA has handed out for the module and FreeLibrary not yet taken
// back.
int ModuleReferenceCount(const std::string& name);

HMODULE LoadLibraryA(LPCSTR name);  // nullptr and ERROR_MOD_NOT_FOUND when there is none
FARPROC GetProcAddress(HMODULE module, LPCSTR name);  // nullptr and ERROR_PROC_NOT_FOUND
BOOL FreeLibrary(HMODULE module);
