// Windows: the system's own error texts and text conversions behind the helpers that <windows.h>
// lacks. Linux's stand-ins of the same are in Windows.cpp.
#include "win/Windows.h"

#include <cstdio>

namespace {

// The system's message for a code, without the line break it ends with; empty when it has none.
std::string systemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message(text ? text : "", n);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

}  // namespace

std::string ErrorText(DWORD code) {
  std::string text = systemMessage(code);
  return text.empty() ? "System error " + std::to_string(code) + "." : text;
}

std::string HResultText(HRESULT hr) {
  std::string text = systemMessage(static_cast<DWORD>(hr));
  if (!text.empty()) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "Error 0x%08lX.", static_cast<unsigned long>(hr));
  return buf;
}

void AppendUtf8(std::string& out, char32_t code) {
  WCHAR units[2];
  int count = 1;
  if (code >= 0x10000) {
    code -= 0x10000;
    units[0] = static_cast<WCHAR>(0xD800 + (code >> 10));
    units[1] = static_cast<WCHAR>(0xDC00 + (code & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<WCHAR>(code);
  }
  char bytes[4];
  const int n = WideCharToMultiByte(CP_UTF8, 0, units, count, bytes, sizeof bytes, nullptr, nullptr);
  out.append(bytes, n > 0 ? n : 0);
}

std::basic_string<WCHAR> Utf8ToUtf16(const std::string& text) {
  // Without MB_ERR_INVALID_CHARS every byte that is not UTF-8 becomes U+FFFD.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::basic_string<WCHAR> out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}
