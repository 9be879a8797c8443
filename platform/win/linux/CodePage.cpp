// Linux: the class library's strings are UTF-8, and their UTF-16 form the lossless one.
#include "win/TextPrivate.h"
#include "win/Windows.h"

std::basic_string<WCHAR> StringToWide(std::string_view text) {
  return Utf8ToUtf16(std::string(text));
}

bool WideToString(std::basic_string_view<WCHAR> text, std::string& out) {
  return win_text::Utf16ToUtf8OrShown(text, out);
}
