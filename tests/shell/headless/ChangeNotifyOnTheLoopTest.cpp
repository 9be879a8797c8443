// The change-notification service where the class library draws nothing: the GUI thread's loop
// waits on the kernel's queue itself, so the service has no thread of its own, and whatever the
// service waits for (a rename's second half, the pause in a stream of changes) is the loop's poll
// timeout. Real inotify on temporary folders.
#include <dirent.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "shell/ShlObj.h"

namespace {

using cn::MakeDir;
using cn::Note;
using cn::Rename;
using cn::TempDir;
using cn::Touch;
using cn::Watcher;

// The process's threads, as the kernel lists them.
int Threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST(ChangeNotifyOnTheLoop, AChangeReachesTheWindowWithNoThreadOfTheServices) {
  TempDir t;
  const std::string w = t / "w";
  MakeDir(w);
  const int before = Threads();
  Watcher watcher(w, true);
  ASSERT_NE(watcher.id(), 0u);
  Touch(w + "/a");
  MakeDir(w + "/d");
  Touch(w + "/d/b");
  EXPECT_TRUE(watcher.WaitFor({SHCNE_CREATE, w + "/a", ""}));
  EXPECT_TRUE(watcher.WaitFor({SHCNE_CREATE, w + "/d/b", ""}));
  EXPECT_EQ(Threads(), before);
}

TEST(ChangeNotifyOnTheLoop,
     ARenameOutOfTheTreeIsToldOnceItsSecondHalfIsGivenUpWithNothingElseComing) {
  TempDir t;
  const std::string w = t / "w", out = t / "out";
  MakeDir(w);
  MakeDir(out);
  Touch(w + "/a");
  Watcher watcher(w, false);
  ASSERT_NE(watcher.id(), 0u);
  Rename(w + "/a", out + "/a");
  // Nothing more happens: only the loop's own timeout can end the wait for the second half.
  EXPECT_TRUE(watcher.WaitFor({SHCNE_DELETE, w + "/a", ""}));
  EXPECT_EQ(watcher.rec.notes.size(), 1u);
}

TEST(ChangeNotifyOnTheLoop, AStreamOfChangesArrivesWhole) {
  TempDir t;
  const std::string w = t / "w";
  MakeDir(w);
  Watcher watcher(w, false, SHCNE_CREATE);
  ASSERT_NE(watcher.id(), 0u);
  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) Touch(w + "/f" + std::to_string(i));
  EXPECT_TRUE(RunLoopUntil([&] { return watcher.rec.Count(SHCNE_CREATE) == kFiles; }, 30000))
      << watcher.rec.Count(SHCNE_CREATE) << " of " << kFiles;
  EXPECT_EQ(watcher.rec.Count(SHCNE_UPDATEDIR), 0);
}

}  // namespace
