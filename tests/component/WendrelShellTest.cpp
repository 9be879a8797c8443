// The watch component through the real shell and its change-notification service, on temporary
// folders: what a host program sees.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Loop.h"
#include "TempFolder.h"
#include "TestMainForm.h"
#include "WatchFixture.h"
#include "Wendrel.h"

namespace {

using testsupport::Append;
using testsupport::Touch;

using WendrelShell = WatchFixture;

TEST_F(WendrelShell, OneChangePerNotificationForEachKindOfChange) {
  for (bool recurse : {false, true}) {
    SCOPED_TRACE(recurse ? "recursive" : "not recursive");
    // Each scope gets a folder of its own, so files and late reports from the first round cannot
    // be counted in the second.
    const std::string folder = dir / (recurse ? "r" : "n");
    std::filesystem::create_directory(folder);
    watch->SetFolder(folder);
    watch->SetRecurseSubfolders(recurse);
    watch->SetActive(true);
    const std::string f = folder + "/file.txt";
    struct Step {
      const char* what;
      std::function<void()> act;
    };
    // The order matters, as each step works on the file the one before it left: rename turns
    // file.txt into file.txt.old, and delete removes that name. One change is expected after every
    // step, so the count is per check and not a running total.
    for (const Step& s :
         {Step{"create", [&] { Touch(f); }}, Step{"write", [&] { Append(f, "hello"); }},
          Step{"rename", [&] { std::filesystem::rename(f, f + ".old"); }},
          Step{"delete", [&] { std::filesystem::remove(f + ".old"); }}}) {
      SCOPED_TRACE(s.what);
      s.act();
      ExpectChanges(1);
    }
    watch->SetActive(false);
  }
}

TEST_F(WendrelShell, SubfolderChangesCountOnlyWhenRecursive) {
  std::filesystem::create_directory(dir / "sub");
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  Touch(dir / "sub/inner");
  // Settles the first file before recursion is turned on, so it cannot be mistaken for the change
  // expected below.
  ExpectChanges(0);
  // Set while the watch is on, so it restarts by itself; no switching off and on is needed.
  watch->SetRecurseSubfolders(true);
  Touch(dir / "sub/inner2");
  ExpectChanges(1);
}

TEST_F(WendrelShell, AFolderWithCyrillicLettersIsWatchedEndToEnd) {
  const std::string folder = dir / "Папка с данными";
  std::filesystem::create_directory(folder);
  watch->SetFolder(folder);
  watch->SetActive(true);
  Touch(folder + "/файл");
  ExpectChanges(1);
}

// Folder names are bytes and need not be UTF-8. Each is watched as exactly the folder it names:
// a change in any of its look-alikes reports nothing, one in it reports once.
TEST_F(WendrelShell, EveryFolderNameIsWatchedAsExactlyThatFolder) {
  struct Case {
    const char* what;
    std::string leaf;
  };
  // Several of these would become the same name if bad bytes were replaced on the way: "bad\xFF"
  // and "bad\xFE" would both turn into "bad" followed by U+FFFD, which is a folder here as well.
  // Some literals are split because a hex escape swallows any hex digits that follow, and 'b', 'a'
  // and 'd' are such digits.
  const Case cases[] = {
      {"plain, what the others look like", "bad"},
      {"not UTF-8 at the end", "bad\xFF"},
      {"another byte there", "bad\xFE"},
      {"at the start",
       "\xFF"
       "bad"},
      {"in the middle",
       "ba\xFE"
       "d"},
      {"a lone continuation byte", "\x80"},
      {"an overlong '/'", "\xC0\xAF"},
      {"an overlong '..'", "\xC0\xAE\xC0\xAE"},
      {"an encoded surrogate", "bad\xED\xA0\x80"},
      {"cut short", "bad\xE2\x82"},
      {"U+FFFD itself", "bad\xEF\xBF\xBD"},
      {"U+FFFD twice", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // All folders exist before the first watch starts, so a name mistaken for another would find a
  // real folder and be caught by the changes made there.
  for (const Case& c : cases)
    ASSERT_TRUE(std::filesystem::create_directory(dir / c.leaf)) << c.what;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    watch->SetFolder(dir / c.leaf);
    watch->SetActive(true);
    // Makes the file names new in each round, so every touch creates a file. In round 3 the other
    // eleven folders each get an "f3" first, which must report nothing, and only then does the
    // watched one.
    ++round;
    for (const Case& other : cases)
      if (&other != &c) Touch(dir / other.leaf + "/f" + std::to_string(round));
    ExpectChanges(0);
    Touch(dir / c.leaf + "/f" + std::to_string(round));
    ExpectChanges(1);
    watch->SetActive(false);
  }
}

// A NUL cannot be part of a folder name; cutting the name there would watch another folder.
TEST_F(WendrelShell, AFolderNameHoldingANulIsRefusedNotCut) {
  // Has to exist: a name cut at the NUL would then parse, and the mistake would show as a running
  // watch. The lengths are passed explicitly below because a string built from the bare literal
  // would stop at the NUL.
  std::filesystem::create_directory(dir / "bad");
  for (const std::string& leaf :
       {std::string("bad\0", 4), std::string("bad\0x", 5), std::string("bad\0/x", 6)}) {
    watch->SetFolder(dir / leaf);
    try {
      watch->SetActive(true);
      ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.ErrorCode(), HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
      EXPECT_NE(e.Message().find("NUL character"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(watch->Active());
    // The lengths 4, 5 and 6 give each round a file name of its own.
    Touch(dir / "bad/f" + std::to_string(leaf.size()));
    ExpectChanges(0);
  }
}

TEST_F(WendrelShell, ChangingTheFolderWhileOnMovesTheWatch) {
  std::filesystem::create_directory(dir / "one");
  std::filesystem::create_directory(dir / "two");
  watch->SetFolder(dir / "one");
  watch->SetActive(true);
  watch->SetFolder(dir / "two");
  EXPECT_TRUE(watch->Active());
  Touch(dir / "one/x");
  // Checked before the new folder is touched, so a leftover watch on the old one cannot hide
  // behind the expected change.
  ExpectChanges(0);
  Touch(dir / "two/x");
  ExpectChanges(1);
}

TEST_F(WendrelShell, ANotificationAlreadyQueuedWhenSwitchedOffStillArrives) {
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  Touch(dir / "queued");
  // Wait until the service has posted the message, without letting the loop dispatch it.
  ASSERT_TRUE(WaitUntil([] { return PostedMessageCount() > 0; }));
  // Ends the registration but does not withdraw messages already posted to the host window, so the
  // queued one is still delivered. Only later changes go unheard.
  watch->SetActive(false);
  ExpectChanges(1);
  Touch(dir / "after");
  ExpectChanges(0);
}

TEST_F(WendrelShell, AFolderThatIsAFileRaisesAClearError) {
  Touch(dir / "plain");
  watch->SetFolder(dir / "plain");
  try {
    watch->SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    // Pins down only that there is some text, not which error the shell gives for a file.
    EXPECT_FALSE(e.Message().empty());
  }
  EXPECT_FALSE(watch->Active());
}

TEST_F(WendrelShell, WithoutAHandlerANotificationDoesNothing) {
  watch->SetOnChange(TNotifyEvent());
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  Touch(dir / "nobody-listens");
  // The queue may also be empty because the service has not posted yet, so the count is checked
  // only after the fence has passed too.
  RunLoopUntil([] { return PostedMessageCount() == 0; });
  ASSERT_TRUE(fence->Pass());
  EXPECT_EQ(changes, 0);
}

TEST(MonitorHost, IgnoresMessagesWithoutAnOwnerAndRejectsAStrangeOwner) {
  WendrelUnit unit;
  TMonitorHost orphan(nullptr);
  // A window handle needs a parent, even for a host that has no owner.
  orphan.SetParent(TestMainForm());
  EXPECT_NO_THROW(SendMessageA(orphan.Handle(), WM_USER, 0, 0));

  TComponent stranger(nullptr);
  // Not deleted here because its owner, the stranger, frees it.
  auto* host = new TMonitorHost(&stranger);
  host->SetParent(TestMainForm());
  // SendMessageA runs the handler before returning, so the failed cast of the owner surfaces in
  // this call.
  EXPECT_THROW(SendMessageA(host->Handle(), WM_USER, 0, 0), EInvalidCast);
}

TEST(MonitorHost, EachMessageIsOneChangeWhateverItCarries) {
  // Overrides the virtual method a message ends up in, so calls are counted without an OnChange
  // handler.
  struct Counting : TWendrel {
    using TWendrel::TWendrel;
    int calls = 0;
    void Change() override { ++calls; }
  };
  WendrelUnit unit;
  TestMainForm();
  Counting watch(nullptr);
  TempDir dir;
  watch.SetFolder(dir.Path());
  watch.SetActive(true);
  // The host is the watch's only owned component.
  auto* host = As<TMonitorHost>(watch.Components(0));
  // Runs from an empty message to one with all bits set. None of these values can be used as
  // pointers, so the host must count the message without following what it carries.
  for (auto [w, l] : {std::pair<WPARAM, LPARAM>{0, 0}, {1, SHCNE_CREATE}, {~WPARAM{0}, -1}})
    SendMessageA(host->Handle(), WM_USER, w, l);
  EXPECT_EQ(watch.calls, 3);
}

}  // namespace
