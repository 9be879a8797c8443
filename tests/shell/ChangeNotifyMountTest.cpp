// File systems mounted and unmounted inside a recursive watch: the folder where it happens is
// watched afresh as it now is and gets one SHCNE_UPDATEDIR, and a folder that a bind mount shows
// twice is watched once. Mounting needs root; without it the tests skip and say so.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "shell/ShlObj.h"
#include "shell/linux/ChangeNotify.h"

namespace {

using cn::Fence;
using cn::MakeDir;
using cn::Note;
using cn::TempDir;
using cn::Touch;
using cn::Watcher;

constexpr LONG kCounted = SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR |
                          SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR;

// A mount of its own, undone at the end if the test has not undone it.
class Mount {
 public:
  Mount(const std::string& source, const std::string& at, const char* type, unsigned long flags)
      : at_(at) {
    ok_ = ::mount(source.c_str(), at.c_str(), type, flags, nullptr) == 0;
    if (!ok_)
      why_ = std::string("cannot mount at ") + at + ": " + std::generic_category().message(errno);
  }
  ~Mount() { Undo(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // A plain unmount, as a user's: it fails while anything keeps the file system busy.
  void Undo() {
    if (ok_) {
      ok_ = false;
      ASSERT_EQ(::umount(at_.c_str()), 0) << at_ << ": " << std::generic_category().message(errno);
    }
  }

 private:
  std::string at_, why_;
  bool ok_ = false;
};

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root"

std::string Listed(const std::vector<Note>& notes) {
  std::string text;
  for (const Note& n : notes)
    text += "\n  " + std::to_string(n.event) + " " + n.item + " " + n.item2;
  return text;
}

TEST(ChangeNotifyMount, AFileSystemUnmountedInsideTheTreeLeavesItsFolderWatched) {
  SKIP_UNLESS_ROOT();
  TempDir t;
  const std::string w = t / "w", m = w + "/m";
  MakeDir(w);
  MakeDir(m);
  Mount tmpfs("wendrel-test", m, "tmpfs", 0);
  if (!tmpfs.ok()) GTEST_SKIP() << tmpfs.why();
  Touch(m + "/on-tmpfs");
  Fence fence;
  Watcher watcher(w, true, kCounted);
  ASSERT_NE(watcher.id(), 0u);
  Touch(m + "/seen");  // the mount point is crossed
  fence.Pass();
  ASSERT_TRUE(watcher.rec.Has({SHCNE_CREATE, m + "/seen", ""})) << Listed(watcher.rec.notes);
  watcher.rec.notes.clear();

  tmpfs.Undo();
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, m, ""})) << Listed(watcher.rec.notes);
  Touch(m + "/a");
  MakeDir(m + "/b");
  fence.Pass();
  EXPECT_EQ(watcher.rec.notes, (std::vector<Note>{{SHCNE_UPDATEDIR, m, ""},
                                                  {SHCNE_CREATE, m + "/a", ""},
                                                  {SHCNE_MKDIR, m + "/b", ""}}))
      << Listed(watcher.rec.notes);
}

TEST(ChangeNotifyMount, AFileSystemMountedOverAWatchedFolderIsWatchedInItsPlace) {
  SKIP_UNLESS_ROOT();
  TempDir t;
  const std::string w = t / "w", s = w + "/s";
  MakeDir(w);
  MakeDir(s);
  MakeDir(s + "/deep");
  Fence fence;
  Watcher watcher(w, true, kCounted);
  ASSERT_NE(watcher.id(), 0u);
  fence.Pass();

  Mount tmpfs("wendrel-test", s, "tmpfs", 0);
  if (!tmpfs.ok()) GTEST_SKIP() << tmpfs.why();
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, s, ""})) << Listed(watcher.rec.notes);
  Touch(s + "/x");
  MakeDir(s + "/y");
  Touch(s + "/y/z");
  fence.Pass();
  EXPECT_EQ(watcher.rec.notes, (std::vector<Note>{{SHCNE_UPDATEDIR, s, ""},
                                                  {SHCNE_CREATE, s + "/x", ""},
                                                  {SHCNE_MKDIR, s + "/y", ""},
                                                  {SHCNE_CREATE, s + "/y/z", ""}}))
      << Listed(watcher.rec.notes);
  watcher.rec.notes.clear();

  // Gone again: the folder beneath, and what is below it, are watched as before.
  tmpfs.Undo();
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, s, ""})) << Listed(watcher.rec.notes);
  Touch(s + "/deep/again");
  fence.Pass();
  EXPECT_EQ(watcher.rec.notes,
            (std::vector<Note>{{SHCNE_UPDATEDIR, s, ""}, {SHCNE_CREATE, s + "/deep/again", ""}}))
      << Listed(watcher.rec.notes);
}

TEST(ChangeNotifyMount, AFolderABindMountShowsTwiceIsWatchedOnce) {
  SKIP_UNLESS_ROOT();
  TempDir t;
  const std::string w = t / "w", a = w + "/a", b = w + "/b", c = w + "/c";
  MakeDir(w);
  MakeDir(a);
  MakeDir(b);
  MakeDir(c);
  Mount before(a, c, nullptr, MS_BIND);  // there when the watch starts
  if (!before.ok()) GTEST_SKIP() << before.why();
  Fence fence;
  Watcher watcher(w, true, kCounted);
  ASSERT_NE(watcher.id(), 0u);
  fence.Pass();

  Mount during(a, b, nullptr, MS_BIND);  // and one made while it runs
  ASSERT_TRUE(during.ok()) << during.why();
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, b, ""})) << Listed(watcher.rec.notes);
  watcher.rec.notes.clear();
  Touch(a + "/x");
  fence.Pass();
  ASSERT_EQ(watcher.rec.notes.size(), 1u) << Listed(watcher.rec.notes);
  EXPECT_EQ(watcher.rec.notes[0].event, SHCNE_CREATE);
}

}  // namespace
