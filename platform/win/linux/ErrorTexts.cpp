// Linux: the calling thread's last error, and the texts for error and result codes: this
// platform's own, worded for its file system, and those that a service registers.
#include <cstdio>
#include <map>
#include <mutex>

#include "win/Windows.h"

namespace {

// Each thread starts at ERROR_SUCCESS and sees just the codes set on it. Reading the code does not
// reset it.
thread_local DWORD lastError = ERROR_SUCCESS;

std::mutex errorTextMutex;
// Built on first use, so a service may register its text during static initialisation, whatever
// the order in which sources are initialised. The reference is to be used under errorTextMutex.
std::map<DWORD, std::function<std::string()>>& customErrorTexts() {
  static std::map<DWORD, std::function<std::string()>> texts;
  return texts;
}

// The literals have static storage, so the pointer stays valid for as long as the program runs.
// Null stands for a code that has no text here.
const char* builtinErrorText(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    // The texts for what keeps a name from naming a folder say what would be right, in the terms
    // of this file system.
    case ERROR_FILE_NOT_FOUND:
      return "No file or folder of that name exists. Check its spelling (upper and lower case "
             "differ) or create it first.";
    case ERROR_TRAILING_BLANK:
      return "No file or folder of that name exists, and the name ends in a blank. It is read as "
             "typed, so blanks after it are part of the name: remove them, or check its spelling "
             "(upper and lower case differ) or create it first.";
    case ERROR_PATH_NOT_FOUND:
      return "A folder in the path does not exist. Check the spelling of each name in it (upper "
             "and lower case differ) or create the missing folders first.";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "The system cannot open the file: too many files are open.";
    // Listing a folder takes r, while reaching anything below it takes x on it and on each folder
    // above, so a refusal can come from a parent.
    case ERROR_ACCESS_DENIED:
      return "Access is denied: this account may not open the folder or a folder on its path. "
             "Choose another folder, or ask its owner for read and search permission (r and x).";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case ERROR_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BUFFER_OVERFLOW: return "The file name is too long.";
    case ERROR_INVALID_NAME:
      return "The name must be an absolute path, starting with / or with ~ for your home folder "
             "(for example /home/ann/Photos or ~/Photos). It is read as typed, so blanks before "
             "it, $HOME and file:// addresses do not work.";
    case ERROR_EMPTY_NAME:
      return "No folder is given: the name is empty. Type the path of a folder, for example "
             "/home/ann/Photos or ~/Photos.";
    case ERROR_NO_SUCH_USER:
      return "The name starts with ~ and an account's name, but no account of that name exists. "
             "Check the name after ~, or start with ~/ for your own home folder (for example "
             "~/Photos).";
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    case ERROR_BAD_PATHNAME:
      return "The name holds a NUL character (a zero byte), which no file or folder name can "
             "contain. Type the folder's path again without it.";
    // Linux counts these limits in bytes, not characters: a name of 128 two-byte UTF-8 letters is
    // 256 bytes and already too long. PATH_MAX is 4096 including the final NUL, which leaves 4095.
    case ERROR_FILENAME_EXCED_RANGE:
      return "The path is too long: each name in it may have at most 255 bytes, and the whole "
             "path at most 4095. Choose a folder with a shorter path.";
    case ERROR_DIRECTORY:
      return "The path leads to a file where a folder is needed. Give the path of a folder; each "
             "name on the way to it must be a folder too.";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "The path cannot be followed: its symbolic links lead round in a loop, or through "
             "too many links. Give the folder's own path, or mend the link.";
    case ERROR_INVALID_WINDOW_HANDLE: return "Invalid window handle.";
    case ERROR_NO_SYSTEM_RESOURCES:
      return "Insufficient system resources exist to complete the requested service.";
    case ERROR_WATCH_LIMIT: return "The system's limit on watched folders has been reached.";
    case ERROR_INSTANCE_LIMIT:
      return "The system's limit on change-notification instances has been reached.";
    default: return nullptr;
  }
}

// Takes an unsigned value because %X expects one; a failing HRESULT is negative, and the cast at
// the call keeps its bit pattern.
std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

// Looks for a registered text first, then a built-in one, and finally names the number, so 99999
// with neither gives "System error 99999."
std::string ErrorText(DWORD code) {
  {
    // The function is copied under the lock and called after it is released, so a registered text
    // may itself call ErrorText or RegisterErrorText without deadlocking. The copy also survives a
    // replacement made meanwhile by another thread.
    std::function<std::string()> custom;
    {
      std::lock_guard lock(errorTextMutex);
      auto it = customErrorTexts().find(code);
      if (it != customErrorTexts().end()) custom = it->second;
    }
    if (custom) return custom();
  }
  if (const char* text = builtinErrorText(code)) return text;
  return "System error " + std::to_string(code) + ".";
}

std::string HResultText(HRESULT hr) {
  // A failure that wraps a system error code is unpacked and gets that code's text, registered
  // ones included: 0x80070005 has facility 7 and code 5, so it reads as access denied. Success
  // codes go on to the switch.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32 && FAILED(hr)) return ErrorText(HRESULT_CODE(hr));
  switch (hr) {
    case S_OK: return "The operation completed successfully.";
    case S_FALSE: return "The operation completed, with nothing to do.";
    case E_NOTIMPL: return "Not implemented.";
    case E_NOINTERFACE: return "No such interface supported.";
    case E_POINTER: return "Invalid pointer.";
    case E_FAIL: return "Unspecified error.";
    case E_UNEXPECTED: return "Catastrophic failure.";
    default: return "Error " + hex32(static_cast<std::uint32_t>(hr)) + ".";
  }
}

// The callback is run anew for each request, so its text can reflect the state at that moment. It
// may be called on whichever thread asks, and what it captures must live as long as it stays
// registered. Registering an empty function uncovers the built-in text again.
void RegisterErrorText(DWORD code, std::function<std::string()> text) {
  std::lock_guard lock(errorTextMutex);
  customErrorTexts()[code] = std::move(text);
}
