// The watch component on the system's own shell: registration with the real
// SHChangeNotifyRegister on the host's real window, and the shell's notifications for the changes
// this process reports with SHChangeNotify. (Under Wine those are all the shell delivers: it does
// not turn the file system's own changes into notifications, and a watch without its subfolders
// hears only of the folder itself.)
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Loop.h"
#include "TestMainForm.h"
#include "WatchFixture.h"
#include "Wendrel.h"
#include "Wine.h"

namespace {

// Tells the shell that `what` happened to `path`, as a program that changed it would.
void Report(LONG what, const std::string& path) {
  SHChangeNotify(what, SHCNF_PATHA | SHCNF_FLUSH, path.c_str(), nullptr);
}

class WendrelSystemShell : public WatchFixture {
 protected:
  void SetUp() override {
    WatchFixture::SetUp();
    std::filesystem::create_directory(dir / "sub");
  }

  TempDir elsewhere;
};

TEST_F(WendrelSystemShell, TheHostIsARealHiddenChildWindowOfTheMainForm) {
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  ASSERT_TRUE(watch->Active());
  const HWND host = FindWindowExA(TestMainForm()->Handle(), nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  bool found = false;
  for (HWND child = host; child;
       child = FindWindowExA(TestMainForm()->Handle(), child, nullptr, nullptr))
    if (!IsWindowVisible(child)) found = true;
  EXPECT_TRUE(found) << "no hidden child window under the main form";
}

// Each row: what is reported, and where, against whether a watch of either scope counts it.
TEST_F(WendrelSystemShell, OneChangePerNotificationInsideTheFolderAndBelowItOnlyWhenRecursive) {
  struct Case {
    const char* what;
    LONG event;
    std::string path;
    int plain, recursive;
  };
  // Windows tells a watch of the folder alone about the entries in it; Wine only about the folder.
  const int entry = RunningUnderWine() ? 0 : 1;
  const Case cases[] = {
      {"the folder itself", SHCNE_UPDATEDIR, dir.Path(), 1, 1},
      {"a file made in the folder", SHCNE_CREATE, dir / "new.txt", entry, 1},
      {"a file's content changed", SHCNE_UPDATEITEM, dir / "new.txt", entry, 1},
      {"a file deleted", SHCNE_DELETE, dir / "new.txt", entry, 1},
      {"a folder made", SHCNE_MKDIR, dir / "made", entry, 1},
      {"a file made in a subfolder", SHCNE_CREATE, dir / "sub" + "\\deep.txt", 0, 1},
      {"a file made elsewhere", SHCNE_CREATE, elsewhere / "other.txt", 0, 0},
  };
  for (bool recursive : {false, true}) {
    watch->SetFolder(dir.Path());
    watch->SetRecurseSubfolders(recursive);
    watch->SetActive(true);
    ASSERT_TRUE(watch->Active());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (recursive ? ", recursive" : ", not recursive"));
      Report(c.event, c.path);
      ExpectChanges(recursive ? c.recursive : c.plain);
    }
    watch->SetActive(false);
  }
}

TEST_F(WendrelSystemShell, SwitchedOffNothingMoreArrivesAndSwitchedOnAgainItDoes) {
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  Report(SHCNE_UPDATEDIR, dir.Path());
  ExpectChanges(1);
  watch->SetActive(false);
  Report(SHCNE_UPDATEDIR, dir.Path());
  ExpectChanges(0);
  watch->SetActive(true);
  Report(SHCNE_UPDATEDIR, dir.Path());
  ExpectChanges(1);
}

TEST_F(WendrelSystemShell, ChangingTheFolderWhileOnMovesTheWatch) {
  watch->SetFolder(dir.Path());
  watch->SetActive(true);
  watch->SetFolder(elsewhere.Path());
  ASSERT_TRUE(watch->Active());
  Report(SHCNE_UPDATEDIR, dir.Path());
  ExpectChanges(0);
  Report(SHCNE_UPDATEDIR, elsewhere.Path());
  ExpectChanges(1);
}

TEST_F(WendrelSystemShell, OnNotifyNamesTheKindThePathsAndTheEventJustBeforeOnChange) {
  std::string order;
  std::vector<TWendrelNotification> seen;
  watch->SetOnNotify(TWendrelNotifyEvent([&](TObject* sender, const TWendrelNotification& n) {
    EXPECT_EQ(sender, watch.get());
    seen.push_back(n);
    order += 'n';
  }));
  watch->SetOnChange(TNotifyEvent([&](TObject*) {
    ++changes;
    order += 'c';
  }));
  watch->SetFolder(dir.Path());
  watch->SetRecurseSubfolders(true);
  watch->SetActive(true);
  const std::string from = dir / "sub" + "\\\xD0\x90.txt", to = dir / "sub" + "\\b.txt";
  const std::basic_string<WCHAR> wideFrom = StringToWide(from), wideTo = StringToWide(to);
  SHChangeNotify(SHCNE_RENAMEITEM, SHCNF_PATHW | SHCNF_FLUSH, wideFrom.c_str(), wideTo.c_str());
  Report(SHCNE_MKDIR, dir / "made");
  ExpectChanges(2);
  EXPECT_EQ(order, "ncnc");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Kind, nkItemRenamed);
  EXPECT_EQ(seen[0].Event & 0x7FFFFFFFL, SHCNE_RENAMEITEM);  // without the shell's interrupt flag
  EXPECT_EQ(seen[0].Path, from);
  EXPECT_EQ(seen[0].NewPath, to);
  EXPECT_EQ(seen[1].Kind, nkFolderCreated);
  EXPECT_EQ(seen[1].Path, dir / "made");
  EXPECT_EQ(seen[1].NewPath, "");
}

TEST_F(WendrelSystemShell, AFolderThatDoesNotExistRaisesTheSystemsReasonAndLeavesTheWatchOff) {
  watch->SetFolder(dir / "missing");
  try {
    watch->SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_TRUE(FAILED(e.ErrorCode()));
    EXPECT_EQ(e.Message(), HResultText(e.ErrorCode()));
  }
  EXPECT_FALSE(watch->Active());
}

}  // namespace
