// Windows suites that run in the system's code page: a folder name in each code page they may run
// in, as the system's 8-bit calls spell it, with its characters.
#pragma once

#include <string>

#include "win/Windows.h"

struct CodePageSample {
  UINT CodePage;
  std::string Bytes;
  std::wstring Wide;
};

// The sample for the code page this process runs in (GetACP), or nullptr where there is none.
inline const CodePageSample* CodePageSampleForThisProcess() {
  static const CodePageSample kSamples[] = {
      {CP_UTF8,
       "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 \xE8\xB7\xAF\xE5\xBE\x84 \xF0\x9F\x93\x81",
       L"\u041F\u0430\u043F\u043A\u0430 \u8DEF\u5F84 \U0001F4C1"},
      {1252, "Jos\xE9 \x80", L"Jos\u00E9 \u20AC"},
      {1251, "\xCF\xE0\xEF\xEA\xE0", L"\u041F\u0430\u043F\u043A\u0430"},
      {932, "\x83\x74\x83\x48\x83\x8B\x83\x5F \x95\xB6\x8F\x91",
       L"\u30D5\u30A9\u30EB\u30C0 \u6587\u66F8"},
  };
  for (const CodePageSample& s : kSamples)
    if (s.CodePage == GetACP()) return &s;
  return nullptr;
}
