// The class library's strings and the system's wide characters on Windows, in the code page the
// program runs in: UTF-8 with the program's manifest (win_CodePageTest), the system's local one
// without it (win_LocalCodePageTest, as on Windows before 10 version 1903). Either way the
// conversions must agree with what the system's own 8-bit calls take and give.
#include <string>

#include <gtest/gtest.h>

#include "CodePageSamples.h"
#include "shell/ShlObj.h"
#include "win/Windows.h"

// Each program's tests under a name of their own.
#if WENDREL_TEST_UTF8_CODE_PAGE
#define CODE_PAGE_SUITE Utf8CodePage
#else
#define CODE_PAGE_SUITE LocalCodePage
#endif

namespace {

TEST(CODE_PAGE_SUITE, IsWhatTheManifestAsksFor) {
#if WENDREL_TEST_UTF8_CODE_PAGE
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
#else
  EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
#endif
}

// A folder made through the system's 8-bit call has the wide name the conversion gives, and the
// wide name found comes back as the same bytes.
TEST(CODE_PAGE_SUITE, TextConvertsBothWaysAsTheSystemsOwnCallsSpellIt) {
  const CodePageSample* sample = CodePageSampleForThisProcess();
  if (!sample) GTEST_SKIP() << "no sample text for code page " << GetACP();
  EXPECT_EQ(StringToWide(sample->Bytes), sample->Wide);
  std::string back;
  EXPECT_TRUE(WideToString(sample->Wide, back));
  EXPECT_EQ(back, sample->Bytes);

  SCOPED_TRACE("code page " + std::to_string(GetACP()));
  // On drive C: itself: the profile's folders have other names in another language.
  const std::string folder =
      "C:\\wendrel-cp-" + std::to_string(GetCurrentProcessId()) + "-" + sample->Bytes;
  const std::wstring wideFolder = StringToWide(folder);
  if (!CreateDirectoryA(folder.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    // Wine names files in the host's locale, and without it installed has no name for this one.
    if (!CreateDirectoryW(wideFolder.c_str(), nullptr))
      GTEST_SKIP() << "the file system cannot hold this name here";
    RemoveDirectoryW(wideFolder.c_str());
    FAIL() << "the system's 8-bit call refused the name it gave: " << error;
  }
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(wideFolder.c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "the wide name is not the folder's";
  FindClose(find);
  const std::wstring name = found.cFileName;
  EXPECT_EQ(name.substr(name.size() - sample->Wide.size()), sample->Wide);
  ASSERT_TRUE(WideToString(wideFolder, back));
  EXPECT_EQ(back, folder);
  EXPECT_NE(GetFileAttributesA(back.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(RemoveDirectoryW(wideFolder.c_str()));
}

// What the code page cannot hold is refused, and shown with a stand-in that names no file: never
// the system's best fit ("L" for U+0141 in 1252), which may be another folder's name.
TEST(CODE_PAGE_SUITE, ACharacterTheCodePageLacksIsRefusedAndNeverALookAlike) {
  struct Case {
    std::wstring Wide;
    std::string Shown;
  };
  const bool utf8 = GetACP() == CP_UTF8;
  const Case cases[] = {
      utf8 ? Case{L"a\xD800"
                  L"b",
                  "a\xEF\xBF\xBD"
                  "b"}
           : Case{L"\u0141odz", "?odz"},
      utf8 ? Case{L"\xDBFF", "\xEF\xBF\xBD"} : Case{L"C:\\\u0E01", "C:\\?"},  // Thai
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(WideToString(c.Wide, out));
    EXPECT_EQ(out, c.Shown);
  }
  if (GetACP() == 1252) {
    std::string system(8, '\0');
    system.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_ACP, 0, L"\u0141", 1, system.data(), 8, nullptr, nullptr)));
    EXPECT_EQ(system, "L") << "the system's best fit, which the conversion avoids";
  }
}

// A NUL inside a string would end the wide text early and so name a shorter path: it becomes
// U+DC00 (which no name holds) and back, in every code page.
TEST(CODE_PAGE_SUITE, ANulNeverEndsTheWideTextEarly) {
  const std::string bytes("C:\\a\0b", 6);
  const std::wstring wide = StringToWide(bytes);
  EXPECT_EQ(wide, std::wstring(L"C:\\a\xDC00"
                               L"b"));
  std::string back;
  EXPECT_TRUE(WideToString(wide, back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(StringToWide(""), L"");
  EXPECT_TRUE(WideToString(L"", back));
  EXPECT_EQ(back, "");
}

// The browser's path for a folder: whole where the code page holds its name, even past MAX_PATH
// bytes (2 folders of 100 Cyrillic letters are 400 bytes of UTF-8, or of code page 932), and
// refused, the field keeping what it had, where it does not: never cut, never with stand-ins.
TEST(CODE_PAGE_SUITE, AFoldersPathComesWholeOrNotAtAll) {
  // The shell parses names with COM, as in the program.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  const bool utf8 = GetACP() == CP_UTF8;
  const std::wstring top = L"C:\\wendrel-cp-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring cyrillic(100, L'\u0416');
  for (const std::wstring& folder :
       {top + L"-" + cyrillic + L"\\" + cyrillic, top + L"-\u0E01\u0E02"}) {
    const std::wstring outer = folder.substr(0, folder.find(L'\\', 3));
    if (!CreateDirectoryW(outer.c_str(), nullptr) ||
        (outer != folder && !CreateDirectoryW(folder.c_str(), nullptr))) {
      const DWORD error = GetLastError();
      RemoveDirectoryW(outer.c_str());
      GTEST_SKIP() << "the file system cannot hold this name here: " << error;
    }
    // What the system's own conversion makes of the name: the bytes expected, or none.
    BOOL lacking = FALSE;
    std::string expected(folder.size() * 4, '\0');
    expected.resize(static_cast<std::size_t>(WideCharToMultiByte(
        utf8 ? CP_UTF8 : CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, folder.data(),
        static_cast<int>(folder.size()), expected.data(), static_cast<int>(expected.size()),
        nullptr, utf8 ? nullptr : &lacking)));
    PIDLIST_ABSOLUTE pidl = ILCreateFromPathW(folder.c_str());
    std::string path = "as it was";
    const bool got = pidl && GetPathFromIDList(pidl, path);
    ILFree(pidl);
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(outer.c_str());
    EXPECT_NE(pidl, nullptr);
    EXPECT_EQ(got, !lacking);
    EXPECT_EQ(path, lacking ? "as it was" : expected);
  }
  CoUninitialize();
}

}  // namespace
