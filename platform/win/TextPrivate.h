// What the text conversions share between the platforms' code pages (Text.cpp, linux/ and
// win32/CodePage.cpp); not for use outside the window services.
#pragma once

#include <string>
#include <string_view>

namespace win_text {

// The lone surrogate that carries a byte that cannot travel as a character.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeLast = 0xDCFF;

// Utf16ToUtf8 where it can; else each unit that stands for no byte as U+FFFD, what the text shows.
bool Utf16ToUtf8OrShown(std::u16string_view text, std::string& out);

}  // namespace win_text
