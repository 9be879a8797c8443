// Kernel and window services: the handful of types, window handles, messages, modules and error
// texts that the class library, the shell and the system's own code are written against. On
// Windows they are the system's own (<windows.h>), with the few helpers that it lacks, in win32/;
// on Linux our stand-ins, in linux/. What both have is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include "win/win32/Windows.h"
#else
#include "win/linux/Windows.h"
#endif

// The platform's text for an error code or result code: clear and specific, without a trailing
// line break. Unknown codes get a text that still names the code.
std::string ErrorText(DWORD code);
std::string HResultText(HRESULT hr);

// ---------------------------------------------------------------------------------------------
// Text: strings are 8-bit in the system's code page; some interfaces take UTF-16. On Linux that
// code page is UTF-8. On Windows it is what GetACP says: UTF-8 where the program's manifest can
// make it so (Windows 10 version 1903 and later), the local code page of the system's language
// settings elsewhere (1252 in Western Europe, 1251 for Cyrillic, 932 in Japan, ...).

// Appends one code point (not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t code);
// Lossless for every byte string, since names on this file system are bytes and need not be UTF-8:
// each byte that is not part of well-formed UTF-8 becomes the lone surrogate U+DC00 + the byte
// (U+DC80-U+DCFF), and so does a NUL (U+DC00), which would otherwise end the UTF-16 text early
// and so name a shorter one. Well-formed UTF-8 never yields a lone surrogate, so no name that is
// text can be mistaken for one that is not; U+FFFD is an ordinary character like any other.
std::u16string Utf8ToUtf16(const std::string& text);
// The inverse: the 8-bit text whose UTF-16 form Utf8ToUtf16 gives as `text`. False, with `out`
// unspecified, when there is none: an unpaired surrogate that stands for no byte (U+D800-U+DBFF,
// U+DC01-U+DC7F, U+DD00-U+DFFF), or stand-ins whose bytes spell well-formed UTF-8 (those
// characters have their own form), so each byte string has exactly one UTF-16 form.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);

// The class library's strings as the system's wide characters, for the calls that take them (a
// WCHAR is a UTF-16 unit on both platforms), and back. In UTF-8 these are Utf8ToUtf16 and
// Utf16ToUtf8, lossless; in a local code page the system's own conversion, where a NUL still
// becomes U+DC00 (and back), so that it never ends a name early.
std::basic_string<WCHAR> StringToWide(std::string_view text);
// False when the text has no exact form in the code page; `out` then holds it with a stand-in for
// each character that has none: U+FFFD in UTF-8, the code page's default character ("?", which no
// file name holds) in a local one, never a look-alike such as "L" for "\u0141" (which could name
// another file).
bool WideToString(std::basic_string_view<WCHAR> text, std::string& out);
