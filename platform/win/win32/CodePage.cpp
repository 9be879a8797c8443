// Windows: the class library's strings in the system's code page, which is UTF-8 where the
// program's manifest can make it so and the local code page of the system's language settings
// elsewhere.
#include <algorithm>

#include "win/TextPrivate.h"
#include "win/Windows.h"

namespace {

bool SystemCodePageIsUtf8() { return GetACP() == CP_UTF8; }

}  // namespace

std::basic_string<WCHAR> StringToWide(std::string_view text) {
  if (SystemCodePageIsUtf8()) {
    const std::u16string units = Utf8ToUtf16(std::string(text));
    return std::basic_string<WCHAR>(units.begin(), units.end());
  }
  std::basic_string<WCHAR> out;
  out.reserve(text.size());
  // Piece by piece between the NULs, each NUL as the stand-in UTF-8 gives it.
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    if (end > start) {
      const int length = static_cast<int>(end - start);
      const int n = MultiByteToWideChar(CP_ACP, 0, text.data() + start, length, nullptr, 0);
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(n));
      MultiByteToWideChar(CP_ACP, 0, text.data() + start, length, out.data() + at, n);
    }
    if (end == text.size()) break;
    out += static_cast<WCHAR>(win_text::kEscapeBase);
    start = end + 1;
  }
  return out;
}

bool WideToString(std::basic_string_view<WCHAR> text, std::string& out) {
  if (SystemCodePageIsUtf8())
    return win_text::Utf16ToUtf8OrShown(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()), out);
  out.clear();
  out.reserve(text.size());
  bool exact = true;
  for (std::size_t start = 0;;) {
    const std::size_t end =
        std::min(text.find(static_cast<WCHAR>(win_text::kEscapeBase), start), text.size());
    if (end > start) {
      const int length = static_cast<int>(end - start);
      // Without the system's best fit, which would write "L" for U+0141 and so name another file.
      BOOL defaulted = FALSE;
      const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data() + start, length,
                                        nullptr, 0, nullptr, &defaulted);
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data() + start, length,
                          out.data() + at, n, nullptr, &defaulted);
      if (defaulted) exact = false;
    }
    if (end == text.size()) break;
    out += '\0';
    start = end + 1;
  }
  return exact;
}
