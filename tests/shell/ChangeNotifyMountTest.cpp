// File systems mounted and unmounted inside a recursive watch, or on the watched folder itself: the
// folder where it happens is watched afresh as it now is and gets one SHCNE_UPDATEDIR, and a folder
// that a bind mount shows twice is watched once. Mounting needs root; without it the tests skip and
// say so.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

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

// A file system mounted on the watched folder itself, and unmounted again: each time the folder is
// watched as it now is (with what is below it, for a recursive registration), one SHCNE_UPDATEDIR
// says so, and what it then holds gives nothing of its own.
struct OverRoot {
  const char* name;
  bool recursive;
  bool bind;  // a folder with entries of its own bound there, else an empty tmpfs
};

void PrintTo(const OverRoot& c, std::ostream* os) { *os << c.name; }

const OverRoot kOverRoot[] = {
    {"TmpfsRecursive", true, false},
    {"TmpfsFlat", false, false},
    {"BoundFolderRecursive", true, true},
    {"BoundFolderFlat", false, true},
};

class ChangeNotifyMountOverRoot : public ::testing::TestWithParam<OverRoot> {};

TEST_P(ChangeNotifyMountOverRoot, TheFolderIsWatchedAgainAsItNowIs) {
  SKIP_UNLESS_ROOT();
  const OverRoot& c = GetParam();
  TempDir t;
  const std::string r = t / "R", source = t / "source";
  MakeDir(r);
  Touch(r + "/beneath");
  MakeDir(source);
  MakeDir(source + "/d");
  Touch(source + "/e");
  Touch(source + "/d/f");
  Fence fence;
  Watcher watcher(r, c.recursive, kCounted);
  ASSERT_NE(watcher.id(), 0u);
  fence.Pass();

  Mount over(c.bind ? source : std::string("wendrel-test"), r, c.bind ? nullptr : "tmpfs",
             c.bind ? MS_BIND : 0);
  if (!over.ok()) GTEST_SKIP() << over.why();
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, r, ""})) << Listed(watcher.rec.notes);
  Touch(r + "/m");
  MakeDir(r + "/sub");
  Touch(r + "/sub/x");
  if (c.bind) Touch(r + "/d/g");  // in a subfolder the mount brought
  fence.Pass();
  std::vector<Note> expected{
      {SHCNE_UPDATEDIR, r, ""}, {SHCNE_CREATE, r + "/m", ""}, {SHCNE_MKDIR, r + "/sub", ""}};
  if (c.recursive) expected.push_back({SHCNE_CREATE, r + "/sub/x", ""});
  if (c.bind && c.recursive) expected.push_back({SHCNE_CREATE, r + "/d/g", ""});
  EXPECT_EQ(watcher.rec.notes, expected) << Listed(watcher.rec.notes);
  watcher.rec.notes.clear();

  over.Undo();
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, r, ""})) << Listed(watcher.rec.notes);
  Touch(r + "/n");
  fence.Pass();
  EXPECT_EQ(watcher.rec.notes,
            (std::vector<Note>{{SHCNE_UPDATEDIR, r, ""}, {SHCNE_CREATE, r + "/n", ""}}))
      << Listed(watcher.rec.notes);
}

// With the reader held, what was queued before the mount came or went is still reported, before
// the notice, and nothing twice, whichever the reader meets first: the events (a tmpfs unmounted
// ends the watches on it) or the mount table (a bind mount undone ends none).
TEST_P(ChangeNotifyMountOverRoot, WhatCameBeforeTheMountIsReportedFirst) {
  SKIP_UNLESS_ROOT();
  const OverRoot& c = GetParam();
  TempDir t;
  const std::string r = t / "R", source = t / "source";
  MakeDir(r);
  MakeDir(source);
  Fence fence;
  Watcher watcher(r, c.recursive, kCounted);
  ASSERT_NE(watcher.id(), 0u);
  fence.Pass();

  ChangeNotifyHoldReader(true);
  Touch(r + "/before-mount");
  Mount over(c.bind ? source : std::string("wendrel-test"), r, c.bind ? nullptr : "tmpfs",
             c.bind ? MS_BIND : 0);
  ChangeNotifyHoldReader(false);
  if (!over.ok()) GTEST_SKIP() << over.why();
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, r, ""})) << Listed(watcher.rec.notes);
  fence.Pass();
  EXPECT_EQ(watcher.rec.notes,
            (std::vector<Note>{{SHCNE_CREATE, r + "/before-mount", ""}, {SHCNE_UPDATEDIR, r, ""}}))
      << Listed(watcher.rec.notes);
  watcher.rec.notes.clear();

  ChangeNotifyHoldReader(true);
  Touch(r + "/before-unmount");
  over.Undo();
  ChangeNotifyHoldReader(false);
  ASSERT_TRUE(watcher.WaitFor({SHCNE_UPDATEDIR, r, ""})) << Listed(watcher.rec.notes);
  Touch(r + "/after");
  fence.Pass();
  EXPECT_EQ(watcher.rec.notes, (std::vector<Note>{{SHCNE_CREATE, r + "/before-unmount", ""},
                                                  {SHCNE_UPDATEDIR, r, ""},
                                                  {SHCNE_CREATE, r + "/after", ""}}))
      << Listed(watcher.rec.notes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChangeNotifyMountOverRoot, ::testing::ValuesIn(kOverRoot),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
