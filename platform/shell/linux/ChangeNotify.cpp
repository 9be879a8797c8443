// The change-notification service on inotify: one instance for the process, one thread that drains
// the kernel's queue and turns what it reads into posted messages.
//
// The shape of what is watched: each registration owns a tree of Dir nodes, its root and (when
// recursive) every subfolder, with the paths as that registration named them. Kernel watches are
// shared: the kernel hands out one descriptor per directory, so the Dirs on one watch form a chain,
// and the watch goes when the last of them does. While a registration's folder is missing, a
// sentinel Dir watches the nearest ancestor that exists, waiting for the next component of the path
// to appear. A subfolder that could not be opened when it appeared (renamed or removed again, an
// ancestor renamed, with those events still queued) keeps its place as a placeholder Dir, which the
// events move or drop, and is watched under the name it has once they are handled (see
// Growth::watchNewFolder).
//
// Confinement: every subfolder is opened beneath the registration's folder, one name at a time and
// never through a symbolic link (openBelow, Watching, ParallelWalk); only the registration's own
// folder is reached by following links. Exactness: what a new folder's first listing finds is
// reconciled with the events its new watches queued and with what came along with it
// (Reconciler::settle).
//
// A recursive registration may hold hundreds of thousands of Dirs, so a Dir is one small allocation
// with its name inline, linked into its parent's list of subfolders; the service finds Dirs through
// two flat indexes (by parent and name, by watch), never through containers of their own.
//
// This file holds the shell's entry points; the service's parts are in changenotify/ (see
// Service.h).
#include "shell/linux/ChangeNotify.h"

#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "changenotify/Limits.h"
#include "changenotify/Service.h"
#include "shell/ShlObj.h"

namespace changenotify {

void registerTexts() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterErrorText(ERROR_WATCH_LIMIT, watchLimitText);
    RegisterErrorText(ERROR_INSTANCE_LIMIT, instanceLimitText);
  });
}

}  // namespace changenotify

using changenotify::registerTexts;
using changenotify::service;

namespace {

ULONG Register(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
               const SHChangeNotifyEntry* pshcne, LPCSTR pszPatterns, DWORD dwFlags) {
  registerTexts();
  if (!hwnd || cEntries != 1 || !pshcne || !pshcne->pidl || (dwFlags & ~SHCNRX_GITIGNORE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const bool recursive = pshcne->fRecursive != 0 && (fSources & SHCNRF_RecursiveInterrupt);
  // Nothing to leave out: as a plain registration, which judges nothing.
  const bool gitIgnore = dwFlags & SHCNRX_GITIGNORE;
  std::unique_ptr<changenotify::Exclusions> exclusions;
  try {
    const std::string_view patterns = pszPatterns ? pszPatterns : "";
    if (gitIgnore || !TIgnoreRules::SplitLines(patterns).empty())
      exclusions = std::make_unique<changenotify::Exclusions>(patterns, gitIgnore);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return service().registerFolder(hwnd, fEvents, wMsg, recursive, pshcne->pidl,
                                  std::move(exclusions));
}

}  // namespace

ULONG SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                             const SHChangeNotifyEntry* pshcne) {
  return Register(hwnd, fSources, fEvents, wMsg, cEntries, pshcne, nullptr, 0);
}

ULONG SHChangeNotifyRegisterExcluding(HWND hwnd, int fSources, LONG fEvents, UINT wMsg,
                                      int cEntries, const SHChangeNotifyEntry* pshcne,
                                      LPCSTR pszPatterns, DWORD dwFlags) {
  return Register(hwnd, fSources, fEvents, wMsg, cEntries, pshcne, pszPatterns, dwFlags);
}

BOOL SHChangeNotifyDeregister(ULONG ulID) { return service().deregister(ulID); }

void ChangeNotifyHoldReader(bool hold) {
  if (hold) {
    service().hold();
  } else {
    service().letGo();
  }
}
std::size_t ChangeNotifyWatchCount() { return service().watchCount(); }
std::uint64_t ChangeNotifyOverflowCount() { return service().overflows(); }
std::uint64_t ChangeNotifyAmbiguousCount() { return service().ambiguous(); }
int ChangeNotifyInotifyFd() { return service().inotifyFd(); }
