#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ShlObj.h"

namespace {

// The user's home: $HOME as a shell would take it, else the account's entry.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// The home folder of the account named `user`, as a shell reads ~user; empty when the account has
// no absolute home, and false when there is no such account.
bool accountHome(const std::string& user, std::string& home) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  home = found->pw_dir && found->pw_dir[0] == '/' ? found->pw_dir : "";
  return true;
}

// Repeated and trailing slashes, "." and ".." resolved on the text alone, the way the user reads
// the name; ".." at the root stays there.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

HRESULT fromErrno(int error, bool last) {
  switch (error) {
    case ENOENT: return HRESULT_FROM_WIN32(last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    case EACCES:
    case EPERM: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case ELOOP: return HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME);
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

// Finds out what keeps `path` from being reached: the whole path is looked up first, and only
// when that fails is it walked a component at a time, so the answer names the component at fault
// (a parent that is missing or not a folder reads differently from a missing last item).
HRESULT lookUp(const std::vector<std::string_view>& parts, std::string& path, bool& isFolder) {
  path = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) path += '/';
    path += parts[i];
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    isFolder = S_ISDIR(st.st_mode);
    return S_OK;
  }
  const int whole = errno;
  // Only a missing item or a non-folder depends on which component is at fault; a path too long
  // or not searchable is reported as the kernel saw it, before any part of it was looked at.
  if (whole != ENOENT && whole != ENOTDIR) return fromErrno(whole, true);
  std::string prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix += '/';
    prefix += parts[i];
    const bool last = i + 1 == parts.size();
    if (stat(prefix.c_str(), &st) != 0) return fromErrno(errno, last);
    if (!last && !S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
  }
  // The item came into being between the two looks; report the first answer rather than guess.
  return fromErrno(whole, true);
}

class DesktopFolder final : public IShellFolder {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR pszDisplayName, ULONG* pchEaten,
                           PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) override {
    if (!ppidl) return E_POINTER;
    *ppidl = nullptr;
    if (!pszDisplayName) return E_INVALIDARG;

    // UTF-16 that stands for no byte string names no file at all, and guessing a replacement
    // would name some other file.
    const std::u16string_view text(pszDisplayName);
    std::string name;
    if (!Utf16ToUtf8(text, name)) return E_INVALIDARG;
    // A NUL carried over from the caller's 8-bit name: no file name holds one, and dropping what
    // follows it would watch some other folder.
    if (name.find('\0') != std::string::npos) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
    const auto units = static_cast<ULONG>(text.size());
    if (name.empty()) return HRESULT_FROM_WIN32(ERROR_EMPTY_NAME);
    // ~ and ~/ start in the user's own home, ~ann and ~ann/ in that account's, as in a shell.
    if (name[0] == '~') {
      const std::size_t end = std::min(name.find('/'), name.size());
      std::string home;
      if (end == 1) {
        home = homeFolder();
      } else if (!accountHome(name.substr(1, end - 1), home)) {
        return HRESULT_FROM_WIN32(ERROR_NO_SUCH_USER);
      }
      if (home.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      name.replace(0, end, home);
    }
    // Relative names would depend on the process's current folder, which the user cannot see.
    if (name[0] != '/') return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

    std::string path;
    bool isFolder = false;
    if (const HRESULT hr = lookUp(components(name), path, isFolder); FAILED(hr)) {
      // A blank typed after the name is the likelier fault than a missing folder.
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
          (name.back() == ' ' || name.back() == '\t'))
        return HRESULT_FROM_WIN32(ERROR_TRAILING_BLANK);
      return hr;
    }

    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(path.c_str());
    if (!pidl) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    *ppidl = pidl;
    if (pchEaten) *pchEaten = units;
    if (pdwAttributes) *pdwAttributes &= SFGAO_FILESYSTEM | (isFolder ? SFGAO_FOLDER : 0);
    return S_OK;
  }

 private:
  ~DesktopFolder() = default;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT SHGetDesktopFolder(IShellFolder** ppshf) {
  if (!ppshf) return E_POINTER;
  RegisterShellModule();
  // A fresh object per caller: it holds no state, and a reference never given back shows up as
  // a leak instead of hiding in a shared count.
  *ppshf = new DesktopFolder;
  return S_OK;
}

void RegisterShellModule() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (IsModuleRegistered("shell32.dll")) return;
  RegisterModule(
      "shell32.dll",
      {
          {"SHGetDesktopFolder", reinterpret_cast<FARPROC>(&SHGetDesktopFolder)},
          {"SHChangeNotifyRegister", reinterpret_cast<FARPROC>(&SHChangeNotifyRegister)},
          {"SHChangeNotifyDeregister", reinterpret_cast<FARPROC>(&SHChangeNotifyDeregister)},
          {"SHChangeNotifyRegisterExcluding",
           reinterpret_cast<FARPROC>(&SHChangeNotifyRegisterExcluding)},
          {"SHBrowseForFolderA", reinterpret_cast<FARPROC>(&SHBrowseForFolderA)},
          {"SHGetPathFromIDListA", reinterpret_cast<FARPROC>(&SHGetPathFromIDListA)},
      });
}
