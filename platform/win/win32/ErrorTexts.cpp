// Windows: the system's own error texts behind the helpers that <windows.h> lacks. Linux's
// stand-ins of the same are in linux/ErrorTexts.cpp.
#include "win/Windows.h"

#include <cstdio>

namespace {

// What keeps a name from naming a folder, in the words Linux's texts use, so that both programs
// say the same: the system's own ("The directory name is invalid.") says nothing of a file.
const char* ownText(DWORD code) {
  switch (code) {
    case ERROR_EMPTY_NAME:
      return "No folder is given: the name is empty. Type the path of a folder, for example "
             "C:\\Users\\ann\\Pictures.";
    case ERROR_DIRECTORY:
      return "The path leads to a file where a folder is needed. Give the path of a folder; each "
             "name on the way to it must be a folder too.";
    default: return nullptr;
  }
}

// The system's message for a code, without the line break it ends with; empty when it has none.
std::string systemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message(text ? text : "", n);
  if (text) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

}  // namespace

std::string ErrorText(DWORD code) {
  if (const char* own = ownText(code)) return own;
  std::string text = systemMessage(code);
  return text.empty() ? "System error " + std::to_string(code) + "." : text;
}

std::string HResultText(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
    if (const char* own = ownText(HRESULT_CODE(hr))) return own;
  std::string text = systemMessage(static_cast<DWORD>(hr));
  if (!text.empty()) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "Error 0x%08lX.", static_cast<unsigned long>(hr));
  return buf;
}
