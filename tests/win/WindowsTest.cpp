#include "win/Windows.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Loop.h"

namespace {

// The stand-ins' own window and module model; Windows has the real one.
#if !defined(_WIN32)
struct Recorder : WindowProcedure {
  std::vector<std::pair<UINT, WPARAM>> got;
  LRESULT WindowProc(HWND, UINT msg, WPARAM w, LPARAM) override {
    got.emplace_back(msg, w);
    return static_cast<LRESULT>(w) * 2;
  }
};

std::atomic<int> cleaned{0};
void countCleanup(WPARAM, LPARAM) { ++cleaned; }

TEST(Windows, SendCallsTheProcedureAtOnceAndUnknownHandlesGetNothing) {
  Recorder r;
  HWND h = CreateWindowHandle(&r, nullptr);
  EXPECT_EQ(SendMessageA(h, WM_USER, 21, 0), 42);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessageA(h, WM_USER, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(r.got.size(), 1u);
}

TEST(Windows, PostedMessagesArriveInOrderFromAnyThreadThroughTheLoop) {
  Recorder r;
  HWND h = CreateWindowHandle(&r, nullptr);
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        PostMessageA(h, WM_USER, static_cast<WPARAM>(t * kEach + i), 0);
    });
  for (auto& w : writers) w.join();
  ASSERT_TRUE(RunLoopUntil([&] { return r.got.size() == kThreads * kEach; }));
  // Each thread's own messages keep their order.
  std::vector<WPARAM> last(kThreads, 0);
  std::vector<bool> seen(kThreads, false);
  for (auto [msg, w] : r.got) {
    const auto t = static_cast<std::size_t>(w / kEach);
    if (seen[t]) {
      EXPECT_GT(w, last[t]);
    }
    seen[t] = true;
    last[t] = w;
  }
  DestroyWindow(h);
}

TEST(Windows, AMessageForADestroyedWindowIsDroppedAndStillCleanedUp) {
  Recorder r;
  HWND h = CreateWindowHandle(&r, nullptr);
  cleaned = 0;
  PostMessageWithCleanup(h, WM_USER, 1, 0, countCleanup);
  DestroyWindow(h);
  DispatchPostedMessages();
  EXPECT_TRUE(r.got.empty());
  EXPECT_EQ(cleaned.load(), 1);
  EXPECT_FALSE(PostMessageA(nullptr, WM_USER, 0, 0));
}

// A batch lands as if posted one by one: in order, behind what was posted before it, and what is
// dropped (a window destroyed before dispatch, or none at all) is still cleaned up exactly once.
TEST(Windows, ABatchOfPostedMessagesKeepsItsOrderAndCleansUpWhatIsDropped) {
  Recorder kept, gone;
  HWND h = CreateWindowHandle(&kept, nullptr);
  HWND doomed = CreateWindowHandle(&gone, nullptr);
  cleaned = 0;
  PostMessageA(h, WM_USER, 0, 0);
  std::vector<PostedMessageEntry> batch;
  for (WPARAM i = 1; i <= 2000; ++i)
    batch.push_back({i % 3 == 0 ? doomed : h, WM_USER, i, 0, countCleanup});
  batch.push_back({nullptr, WM_USER, 9999, 0, countCleanup});
  EXPECT_EQ(PostMessagesWithCleanup(batch.data(), batch.size()), 2000u);
  EXPECT_EQ(cleaned.load(), 1);  // the one without a window, at once
  EXPECT_EQ(PostMessagesWithCleanup(batch.data(), 0), 0u);
  PostMessageA(h, WM_USER, 2001, 0);
  DestroyWindow(doomed);
  ASSERT_TRUE(RunLoopUntil([&] { return kept.got.size() == 1 + 2000 - 666 + 1; }));
  EXPECT_TRUE(gone.got.empty());
  EXPECT_EQ(cleaned.load(), 2001);
  std::vector<WPARAM> order, want;
  for (auto [msg, w] : kept.got) order.push_back(w);
  for (WPARAM i = 0; i <= 2001; ++i)
    if (i == 0 || i == 2001 || i % 3 != 0) want.push_back(i);
  EXPECT_EQ(order, want);
  DestroyWindow(h);
}

TEST(Windows, AnExceptionDuringDispatchGoesToTheHandlerAndTheRestStillArrive) {
  struct Thrower : WindowProcedure {
    int calls = 0;
    LRESULT WindowProc(HWND, UINT, WPARAM w, LPARAM) override {
      ++calls;
      if (w == 1) throw std::runtime_error("boom");
      return 0;
    }
  } t;
  std::string caught;
  SetPostedMessageExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      caught = ex.what();
    }
  });
  HWND h = CreateWindowHandle(&t, nullptr);
  PostMessageA(h, WM_USER, 1, 0);
  PostMessageA(h, WM_USER, 2, 0);
  DispatchPostedMessages();
  EXPECT_EQ(t.calls, 2);
  EXPECT_EQ(caught, "boom");
  SetPostedMessageExceptionHandler(nullptr);
  DestroyWindow(h);
}

void exportA() {}

TEST(Windows, ModulesAreLookedUpByNameAndCountTheirReferences) {
  RegisterModule("Test.DLL", {{"A", &exportA}});
  HMODULE m = LoadLibraryA("test.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ModuleReferenceCount("TEST.dll"), 1);
  EXPECT_EQ(GetProcAddress(m, "A"), &exportA);
  EXPECT_EQ(GetProcAddress(m, "B"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(ModuleReferenceCount("test.dll"), 0);
  EXPECT_FALSE(FreeLibrary(m));
  UnregisterModule("test.dll");
  EXPECT_EQ(LoadLibraryA("test.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

#endif  // the stand-ins

// The system's texts, the same on both platforms.
TEST(Windows, ErrorTextsAreSpecificAndServicesCanSupplyTheirOwn) {
#if defined(_WIN32)
  // The system's own wording (Wine words some differently), whole and without its line break.
  for (DWORD code : {ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND}) {
    const std::string text = ErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(HResultText(HRESULT_FROM_WIN32(code)), text);
  }
  EXPECT_NE(ErrorText(ERROR_PATH_NOT_FOUND), ErrorText(ERROR_ACCESS_DENIED));
  EXPECT_NE(HResultText(static_cast<HRESULT>(0xA0CDEF01u)).find("0xA0CDEF01"), std::string::npos);
#else
  EXPECT_EQ(HResultText(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)),
            "A folder in the path does not exist. Check the spelling of each name in it (upper "
            "and lower case differ) or create the missing folders first.");
  EXPECT_EQ(HResultText(E_ACCESSDENIED).rfind("Access is denied", 0), 0u);
#endif
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_NE(ErrorText(99999).find("99999"), std::string::npos);
#if !defined(_WIN32)
  int limit = 7;
  RegisterErrorText(0x20000100, [&] { return "limit " + std::to_string(limit); });
  limit = 9;
  EXPECT_EQ(ErrorText(0x20000100), "limit 9");
#endif
}

TEST(Windows, TextConvertsBetweenUtf8AndUtf16LosslesslyForEveryByteString) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  for (const Case& c : {Case{"", u""}, Case{"/tmp/a", u"/tmp/a"}, Case{"Папка", u"Папка"},
                        Case{"\xF0\x9F\x93\x81", u"\U0001F4C1"},  // outside the BMP: a pair
                        Case{"\xEF\xBF\xBD", u"\uFFFD"},          // U+FFFD is a character too
                        Case{"a\xFF"
                             "b",
                             u"a\xDCFF"
                             "b"},                                    // not UTF-8 at all
                        Case{"\x80", u"\xDC80"},                      // a lone continuation byte
                        Case{"\xC0\xAF", u"\xDCC0\xDCAF"},            // an overlong '/'
                        Case{"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},  // another
                        Case{"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate
                        Case{"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
                        Case{"\xD0", u"\xDCD0"},                                // cut short
                        Case{"\xD0"
                             "A",
                             u"\xDCD0"
                             "A"},  // cut short by a character
                        Case{std::string("a\0b", 3),
                             u"a\xDC00"
                             "b"}}) {  // a NUL cannot end it
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    std::string back = "junk";
    EXPECT_TRUE(Utf16ToUtf8(c.utf16, back));
    EXPECT_EQ(back, c.utf8);
  }
  // Every byte, alone and after a lead byte, comes back as it went.
  for (int b = 0; b < 256; ++b)
    for (const std::string& s : {std::string(1, char(b)), "\xE2\x82" + std::string(1, char(b))}) {
      std::string back;
      ASSERT_TRUE(Utf16ToUtf8(Utf8ToUtf16(s), back)) << b;
      EXPECT_EQ(back, s) << b;
    }
  std::string out;
  for (char32_t code : {U'a', U'\u00E9', U'\u0416', U'\u20AC', U'\U0001F4C1'})
    AppendUtf8(out, code);
  EXPECT_EQ(out, "a\u00E9\u0416\u20AC\U0001F4C1");
}

// UTF-16 that Utf8ToUtf16 never gives has no 8-bit form, so no two UTF-16 names meet in one
// byte string.
TEST(Windows, Utf16ThatStandsForNoByteStringIsRefused) {
  for (const std::u16string& s :
       {std::u16string(u"\xD800"),
        std::u16string(u"a\xDBFF"
                       "b"),
        std::u16string(u"\xDC41"),  // 'A' travels as itself
        std::u16string(u"\xDC7F"), std::u16string(u"\xDD00"), std::u16string(u"\xDFFF"),
        std::u16string(u"\xDCC3\xDCA9"),                 // spells U+00E9
        std::u16string(u"\xDCE2\xDC82\xDCAC"),           // spells U+20AC
        std::u16string(u"\xDCF0\xDC9F\xDC93\xDC81")}) {  // spells a pair
    std::string out;
    EXPECT_FALSE(Utf16ToUtf8(s, out)) << ::testing::PrintToString(s);
  }
  // Stand-ins next to characters stay stand-ins.
  std::string out;
  EXPECT_TRUE(
      Utf16ToUtf8(u"\xDCC3"
                  "A\xDCA9\u00E9",
                  out));
  EXPECT_EQ(out,
            "\xC3"
            "A\xA9\xC3\xA9");
}

}  // namespace
