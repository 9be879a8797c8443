// The folder browser: the checks and the answer here, the dialog itself from the toolkit's back
// end (FolderDialogPrivate.h).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "shell/ShlObj.h"
#include "shell/linux/FolderDialogPrivate.h"

namespace {

std::atomic<FolderDialogFunction> folderDialog{nullptr};

}  // namespace

void SetFolderDialog(FolderDialogFunction show) { folderDialog = show; }

PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* lpbi) {
  if (!lpbi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const FolderDialogFunction show = folderDialog;
  std::string path;
  switch (show ? show(*lpbi, path) : FolderDialogOutcome::NoLoop) {
    case FolderDialogOutcome::Chosen: break;
    case FolderDialogOutcome::Cancelled: return nullptr;
    case FolderDialogOutcome::NoLoop: SetLastError(ERROR_INVALID_FUNCTION); return nullptr;
    case FolderDialogOutcome::BadRoot: SetLastError(ERROR_INVALID_NAME); return nullptr;
  }
  if (path.empty()) return nullptr;

  PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(path.c_str());
  if (pidl && lpbi->pszDisplayName) {
    // The folder's own name, in a buffer the caller sized for a path.
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty()) name = path;
    const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH);
    std::memcpy(lpbi->pszDisplayName, name.data(), n);
    lpbi->pszDisplayName[n] = '\0';
  }
  lpbi->iImage = 0;
  return pidl;
}

BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE pidl, LPSTR pszPath) {
  if (!pszPath) return FALSE;
  pszPath[0] = '\0';
  if (!pidl) return FALSE;
  const std::string path = ILPathOf(pidl);
  // A zero byte inside would cut the path short without anyone noticing.
  if (path.size() > static_cast<std::size_t>(MAX_PATH) || path.find('\0') != std::string::npos)
    return FALSE;
  std::memcpy(pszPath, path.c_str(), path.size() + 1);
  return TRUE;
}
