// Text conversions between UTF-8 and UTF-16, the same on every platform; the class library's
// strings in the system's code page are each platform's (CodePage.cpp in linux/ and win32/).
#include "win/TextPrivate.h"
#include "win/Windows.h"

using win_text::kEscapeBase;
using win_text::kEscapeLast;

#include <algorithm>

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    char32_t cp = kEscapeBase + c;
    std::size_t len = 1;
    if (c != 0 && c < 0x80) {
      cp = c;
    } else if (c >= 0x80) {
      const std::size_t need = (c & 0xE0) == 0xC0   ? 2
                               : (c & 0xF0) == 0xE0 ? 3
                               : (c & 0xF8) == 0xF0 ? 4
                                                    : 0;
      if (need && i + need <= n) {
        char32_t v = c & (0x7F >> need);
        bool ok = true;
        for (std::size_t k = 1; k < need && ok; ++k) {
          ok = (p[i + k] & 0xC0) == 0x80;
          v = (v << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8: each of
        // their bytes is carried on its own.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= kMin[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

bool Utf16ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      const char32_t low = i + 1 < text.size() ? text[i + 1] : 0;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // Bytes below 0x80 other than NUL always travel as themselves.
      if (c > kEscapeLast || (c > kEscapeBase && c < kEscapeBase + 0x80)) return false;
      out += static_cast<char>(c - kEscapeBase);
      escaped = true;
      continue;
    }
    AppendUtf8(out, c);
  }
  // Stand-ins next to each other may spell a character (U+DCC3 U+DCA9 is "\xC3\xA9", that is
  // U+00E9); that name's one form is the character itself.
  return !escaped || Utf8ToUtf16(out) == text;
}

bool win_text::Utf16ToUtf8OrShown(std::u16string_view text, std::string& out) {
  if (Utf16ToUtf8(text, out)) return true;
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const char32_t next = i + 1 < text.size() ? text[i + 1] : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else if (c >= kEscapeBase && c <= kEscapeLast &&
               !(c > kEscapeBase && c < kEscapeBase + 0x80)) {
      out += static_cast<char>(c - kEscapeBase);
    } else {
      AppendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
  }
  return false;
}
