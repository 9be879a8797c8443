// The change-notification service through its real entry points, on real temporary folders.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "shell/ShlObj.h"
#include "shell/linux/ChangeNotify.h"

namespace {

using cn::Append;
using cn::Fence;
using cn::MakeDir;
using cn::Note;
using cn::Recorder;
using cn::Rename;
using cn::TempDir;
using cn::Touch;
using cn::Watcher;

// What arrives for one change, with `fence` proving nothing more is on its way.
std::vector<Note> NotesAfter(Watcher& w, Fence& fence, const std::function<void()>& change) {
  // Clearing comes first so that notes left from an earlier step are not counted with this change.
  // Passing the fence comes before the read, since the notes are complete only then. The return
  // value is a copy, so the recorder still holds the same notes afterwards. Only this watcher is
  // cleared: a test that compares a second watcher must clear that one itself.
  w.rec.notes.clear();
  change();
  fence.Pass();
  return w.rec.notes;
}

// ---------------------------------------------------------------------------------------------
// Each kind of change and what it is reported as.

struct MappingCase {
  const char* what;
  // May be null. Runs before the registration, so what it makes must give no notification at all.
  std::function<void(const std::string& w, const std::string& out)> prepare;
  // Runs once the folder is watched; what it does must give the expected notes, in that order and
  // with nothing besides.
  std::function<void(const std::string& w, const std::string& out)> change;
  std::vector<Note> expected;  // "W" and "O" stand for the watched and the outside folder
};

std::string Expand(const std::string& s, const std::string& w, const std::string& out) {
  if (s.rfind('W', 0) == 0) return w + s.substr(1);
  if (s.rfind('O', 0) == 0) return out + s.substr(1);
  return s;
}

// Named in listings by the kinds it expects; the case's own name is the test's.
void PrintTo(const MappingCase& c, std::ostream* os) {
  for (std::size_t i = 0; i < c.expected.size(); ++i)
    *os << (i ? " " : "") << cn::EventName(c.expected[i].event);
}

class ChangeNotifyMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ChangeNotifyMapping, OneChangeGivesExactlyItsNotification) {
  const MappingCase& c = GetParam();
  TempDir t;
  const std::string w = t / "w", out = t / "out";
  MakeDir(w);
  MakeDir(out);
  if (c.prepare) c.prepare(w, out);
  Fence fence;
  Watcher watcher(w, false);
  ASSERT_NE(watcher.id(), 0u);
  std::vector<Note> expected;
  for (const Note& n : c.expected)
    expected.push_back({n.event, Expand(n.item, w, out), Expand(n.item2, w, out)});
  EXPECT_EQ(NotesAfter(watcher, fence, [&] { c.change(w, out); }), expected) << c.what;
  EXPECT_EQ(watcher.rec.lastMsg, WM_USER);
}

// These two serve as the preparation in some rows and as the change itself in others, so they take
// both folders though they use only the first.
const auto touchA = [](const std::string& w, const std::string&) { Touch(w + "/a"); };
const auto mkdirD = [](const std::string& w, const std::string&) { MakeDir(w + "/d"); };

INSTANTIATE_TEST_SUITE_P(
    Events, ChangeNotifyMapping,
    ::testing::Values(MappingCase{"file created", nullptr, touchA, {{SHCNE_CREATE, "W/a", ""}}},
                      MappingCase{"folder created", nullptr, mkdirD, {{SHCNE_MKDIR, "W/d", ""}}},
                      MappingCase{"file deleted",
                                  touchA,
                                  [](auto& w, auto&) { ::unlink((w + "/a").c_str()); },
                                  {{SHCNE_DELETE, "W/a", ""}}},
                      MappingCase{"folder deleted",
                                  mkdirD,
                                  [](auto& w, auto&) { ::rmdir((w + "/d").c_str()); },
                                  {{SHCNE_RMDIR, "W/d", ""}}},
                      MappingCase{"content written",
                                  touchA,
                                  [](auto& w, auto&) { Append(w + "/a", "some text"); },
                                  {{SHCNE_UPDATEITEM, "W/a", ""}}},
                      MappingCase{"mode changed",
                                  touchA,
                                  [](auto& w, auto&) { ::chmod((w + "/a").c_str(), 0600); },
                                  {{SHCNE_ATTRIBUTES, "W/a", ""}}},
                      MappingCase{"times changed",
                                  touchA,
                                  [](auto& w, auto&) {
                                    ::utimensat(AT_FDCWD, (w + "/a").c_str(), nullptr, 0);
                                  },
                                  {{SHCNE_ATTRIBUTES, "W/a", ""}}},
                      MappingCase{"a folder's mode changed",
                                  mkdirD,
                                  [](auto& w, auto&) { ::chmod((w + "/d").c_str(), 0700); },
                                  {{SHCNE_ATTRIBUTES, "W/d", ""}}},
                      MappingCase{"the watched folder's own mode changed",
                                  nullptr,
                                  [](auto& w, auto&) { ::chmod(w.c_str(), 0700); },
                                  {{SHCNE_ATTRIBUTES, "W", ""}}},
                      MappingCase{"file renamed",
                                  touchA,
                                  [](auto& w, auto&) { Rename(w + "/a", w + "/b"); },
                                  {{SHCNE_RENAMEITEM, "W/a", "W/b"}}},
                      MappingCase{"file renamed over another",
                                  [](auto& w, auto&) {
                                    Touch(w + "/a");
                                    Touch(w + "/b");
                                  },
                                  [](auto& w, auto&) { Rename(w + "/a", w + "/b"); },
                                  {{SHCNE_RENAMEITEM, "W/a", "W/b"}}},
                      MappingCase{"folder renamed",
                                  mkdirD,
                                  [](auto& w, auto&) { Rename(w + "/d", w + "/e"); },
                                  {{SHCNE_RENAMEFOLDER, "W/d", "W/e"}}},
                      MappingCase{"file moved out",
                                  touchA,
                                  [](auto& w, auto& o) { Rename(w + "/a", o + "/a"); },
                                  {{SHCNE_DELETE, "W/a", ""}}},
                      MappingCase{"folder moved out",
                                  mkdirD,
                                  [](auto& w, auto& o) { Rename(w + "/d", o + "/d"); },
                                  {{SHCNE_RMDIR, "W/d", ""}}},
                      MappingCase{"file moved in",
                                  [](auto&, auto& o) { Touch(o + "/a"); },
                                  [](auto& w, auto& o) { Rename(o + "/a", w + "/a"); },
                                  {{SHCNE_CREATE, "W/a", ""}}},
                      MappingCase{"folder moved in",
                                  [](auto&, auto& o) { MakeDir(o + "/d"); },
                                  [](auto& w, auto& o) { Rename(o + "/d", w + "/d"); },
                                  {{SHCNE_MKDIR, "W/d", ""}}},
                      MappingCase{"a symbolic link made",
                                  nullptr,
                                  [](auto& w, auto& o) {
                                    ASSERT_EQ(::symlink(o.c_str(), (w + "/l").c_str()), 0);
                                  },
                                  {{SHCNE_CREATE, "W/l", ""}}},
                      MappingCase{"moved out, then the name made again",
                                  touchA,
                                  [](auto& w, auto& o) {
                                    Rename(w + "/a", o + "/a");
                                    Touch(w + "/a");
                                  },
                                  {{SHCNE_DELETE, "W/a", ""}, {SHCNE_CREATE, "W/a", ""}}}),
    [](const auto& row) {
      std::string n = row.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Six changes of different kinds are made, but the mask lets two kinds through. As the rename is
// not told, the listener sees f created and then g deleted, a name it has never heard of:
// filtering drops notes and does not rewrite the ones that remain.
TEST(ChangeNotify, OnlyTheEventsAskedForArrive) {
  TempDir t;
  Fence fence;
  Watcher w(t.Path(), false, SHCNE_CREATE | SHCNE_DELETE);
  ASSERT_NE(w.id(), 0u);
  const std::string f = t / "f";
  EXPECT_EQ(NotesAfter(w, fence,
                       [&] {
                         Touch(f);
                         Append(f, "x");
                         ::chmod(f.c_str(), 0600);
                         Rename(f, t / "g");
                         MakeDir(t / "d");
                         ::unlink((t / "g").c_str());
                       }),
            (std::vector<Note>{{SHCNE_CREATE, f, ""}, {SHCNE_DELETE, t / "g", ""}}));
}

// ---------------------------------------------------------------------------------------------
// Scope

TEST(ChangeNotify, WithoutRecursionOnlyTheFolderAndItsEntriesCount) {
  TempDir t;
  MakeDir(t / "sub");
  MakeDir(t / "sub/deep");
  Fence fence;
  // Both watchers look at the same folder and differ in recursion alone, so one set of changes
  // shows what recursion adds.
  Watcher flat(t.Path(), false);
  Watcher tree(t.Path(), true);
  ASSERT_NE(flat.id(), 0u);
  ASSERT_NE(tree.id(), 0u);
  // NotesAfter clears only the watcher it is given, here the flat one.
  tree.rec.notes.clear();
  NotesAfter(flat, fence, [&] {
    Touch(t / "top");
    Touch(t / "sub/x");
    Touch(t / "sub/deep/y");
    MakeDir(t / "sub/deep/new");
  });
  // The entry sub belongs to the folder, but sub/x is an entry of sub, so the flat registration
  // hears of neither it nor anything deeper.
  EXPECT_EQ(flat.rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "top", ""}}));
  EXPECT_EQ(tree.rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "top", ""},
                                               {SHCNE_CREATE, t / "sub/x", ""},
                                               {SHCNE_CREATE, t / "sub/deep/y", ""},
                                               {SHCNE_MKDIR, t / "sub/deep/new", ""}}));
}

TEST(ChangeNotify, RecursionNeedsTheSourceFlagAsWellAsTheEntry) {
  TempDir t;
  MakeDir(t / "sub");
  Fence fence;
  Recorder rec;
  HWND h = CreateWindowHandle(&rec, nullptr);
  PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(t.Path().c_str());
  SHChangeNotifyEntry entry{pidl, TRUE};
  const ULONG id =
      SHChangeNotifyRegister(h, SHCNRF_ShellLevel, SHCNE_DISKEVENTS, WM_USER, 1, &entry);
  ILFree(pidl);
  ASSERT_NE(id, 0u);
  Touch(t / "sub/x");
  Touch(t / "y");
  fence.Pass();
  EXPECT_EQ(rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "y", ""}}));
  EXPECT_TRUE(SHChangeNotifyDeregister(id));
  DestroyWindow(h);
}

// A folder made and filled at once: whatever lands in it before its watch is in place is found
// when it is listed, so nothing is lost (a duplicate may be).
TEST(ChangeNotify, ADeepChainMadeAndFilledAtOnceLosesNothing) {
  TempDir t;
  Fence fence;
  Watcher w(t.Path(), true);
  ASSERT_NE(w.id(), 0u);
  std::vector<Note> expected;
  for (int round = 0; round < 5; ++round) {
    // Each round has its own chain, r0/l0/l1/l2/l3/l4/l5 for the first, with a file f at each
    // level and one more file, late, at the bottom.
    std::string dir = t / ("r" + std::to_string(round));
    for (int level = 0; level < 6; ++level) {
      dir += "/l" + std::to_string(level);
      // Makes the parent when it is missing. At level 0 that is the round's top folder, r0 for
      // instance, which nothing else makes; at deeper levels the parent is there from the step
      // before, so EEXIST is accepted.
      ASSERT_EQ(::mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0755) == 0 || errno == EEXIST, true);
      MakeDir(dir);
      Touch(dir + "/f");
      expected.push_back({SHCNE_MKDIR, dir, ""});
      expected.push_back({SHCNE_CREATE, dir + "/f", ""});
    }
    Touch(dir + "/late");
    expected.push_back({SHCNE_CREATE, dir + "/late", ""});
  }
  fence.Pass();
  // Looks each note up and does not compare whole lists, because duplicates are allowed here and
  // the top folders r0 to r4 are told as well without being listed in expected.
  for (const Note& n : expected) EXPECT_TRUE(w.rec.Has(n)) << n.item;
  // And every folder of the chains is watched from now on.
  w.rec.notes.clear();
  // The deepest folder of the last round is the one the service had the least time to reach.
  Touch(t / "r4/l0/l1/l2/l3/l4/l5/after");
  fence.Pass();
  EXPECT_TRUE(w.rec.Has({SHCNE_CREATE, t / "r4/l0/l1/l2/l3/l4/l5/after", ""}));
}

TEST(ChangeNotify, RenamesInsideOutOfAndIntoARecursiveTree) {
  TempDir t, outside;
  MakeDir(t / "a");
  MakeDir(t / "b");
  MakeDir(t / "a/inner");
  Touch(t / "a/f");
  MakeDir(outside / "m");
  MakeDir(outside / "m/n");
  Touch(outside / "m/n/file");
  Fence fence;
  Watcher w(t.Path(), true);
  ASSERT_NE(w.id(), 0u);
  const std::size_t watchesAtStart = ChangeNotifyWatchCount();

  // Within the tree, across folders: one notification with both names.
  EXPECT_EQ(NotesAfter(w, fence, [&] { Rename(t / "a/f", t / "b/f2"); }),
            (std::vector<Note>{{SHCNE_RENAMEITEM, t / "a/f", t / "b/f2"}}));

  // A renamed folder keeps being watched under its new name, subfolders included.
  EXPECT_EQ(NotesAfter(w, fence, [&] { Rename(t / "a", t / "b/a2"); }),
            (std::vector<Note>{{SHCNE_RENAMEFOLDER, t / "a", t / "b/a2"}}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(t / "b/a2/inner/x"); }),
            (std::vector<Note>{{SHCNE_CREATE, t / "b/a2/inner/x", ""}}));
  EXPECT_EQ(ChangeNotifyWatchCount(), watchesAtStart);

  // Moved out: reported as gone, and no longer watched.
  EXPECT_EQ(NotesAfter(w, fence, [&] { Rename(t / "b/a2", outside / "a2"); }),
            (std::vector<Note>{{SHCNE_RMDIR, t / "b/a2", ""}}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(outside / "a2/inner/y"); }), std::vector<Note>{});
  EXPECT_EQ(ChangeNotifyWatchCount(), watchesAtStart - 2);

  // Moved in: the move is the one notification (what it holds merely came along), and it is
  // watched at once.
  cn::WaitPastStatusTimes(outside.Path());
  fence.Pass();
  EXPECT_EQ(NotesAfter(w, fence, [&] { Rename(outside / "m", t / "m"); }),
            (std::vector<Note>{{SHCNE_MKDIR, t / "m", ""}}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(t / "m/n/new"); }),
            (std::vector<Note>{{SHCNE_CREATE, t / "m/n/new", ""}}));
  EXPECT_EQ(cn::KernelWatchCount(ChangeNotifyInotifyFd()),
            static_cast<int>(ChangeNotifyWatchCount()));
}

// Many subfolders of one folder, some removed, some renamed to names far longer or shorter than
// before, in the registration's first walk and afterwards: each that is left is still watched
// under its present name, and those gone are not.
TEST(ChangeNotify, SubfoldersComingGoingAndRenamedKeepTheirPaths) {
  TempDir t;
  constexpr int kFolders = 300;
  auto name = [](int i) { return "s" + std::to_string(i); };
  for (int i = 0; i < kFolders / 2; ++i) MakeDir(t / name(i));
  Fence fence;
  Watcher w(t.Path(), true);
  ASSERT_NE(w.id(), 0u);
  for (int i = kFolders / 2; i < kFolders; ++i) MakeDir(t / name(i));
  fence.Pass();
  const std::size_t watchesAtStart = ChangeNotifyWatchCount();

  std::vector<std::string> present;
  for (int i = 0; i < kFolders; ++i) {
    if (i % 3 == 0) {
      ASSERT_EQ(::rmdir((t / name(i)).c_str()), 0);
    } else if (i % 3 == 1) {
      const std::string longName = name(i) + std::string(250 - name(i).size(), 'x');
      Rename(t / name(i), t / longName);
      if (i % 2) {
        Rename(t / longName, t / ("r" + std::to_string(i)));
        present.push_back(t / ("r" + std::to_string(i)));
      } else {
        present.push_back(t / longName);
      }
    } else {
      present.push_back(t / name(i));
    }
  }
  fence.Pass();
  EXPECT_EQ(ChangeNotifyWatchCount(), watchesAtStart - kFolders / 3);
  EXPECT_EQ(cn::KernelWatchCount(ChangeNotifyInotifyFd()),
            static_cast<int>(ChangeNotifyWatchCount()));

  std::vector<Note> expected;
  expected.reserve(present.size());
  for (const std::string& dir : present) expected.push_back({SHCNE_CREATE, dir + "/f", ""});
  EXPECT_EQ(NotesAfter(w, fence,
                       [&] {
                         for (const std::string& dir : present) Touch(dir + "/f");
                       }),
            expected);
  w.Stop();
  EXPECT_EQ(ChangeNotifyWatchCount(), 1u);  // the fence's
}

TEST(ChangeNotify, SymbolicLinksInsideATreeAreNotFollowed) {
  TempDir t, outside;
  MakeDir(outside / "d");
  ASSERT_EQ(::symlink(outside.Path().c_str(), (t / "link").c_str()), 0);
  Fence fence;
  Watcher w(t.Path(), true);
  ASSERT_NE(w.id(), 0u);
  // Following the link would have added the outside folder and its subfolder d, making four.
  EXPECT_EQ(ChangeNotifyWatchCount(), 2u);  // the fence's folder and this one
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(outside / "d/x"); }), std::vector<Note>{});
}

// ---------------------------------------------------------------------------------------------
// The watched folder itself

TEST(ChangeNotify, TheWatchedFolderDeletedAndMadeAgainIsFollowed) {
  TempDir t;
  const std::string root = t / "p/root";
  MakeDir(t / "p");
  MakeDir(root);
  Touch(root + "/f");
  Fence fence;
  Watcher w(root, false);
  ASSERT_NE(w.id(), 0u);

  EXPECT_EQ(NotesAfter(w, fence,
                       [&] {
                         ::unlink((root + "/f").c_str());
                         ::rmdir(root.c_str());
                       }),
            (std::vector<Note>{{SHCNE_DELETE, root + "/f", ""}, {SHCNE_RMDIR, root, ""}}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { MakeDir(root); }),
            (std::vector<Note>{{SHCNE_MKDIR, root, ""}}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(root + "/g"); }),
            (std::vector<Note>{{SHCNE_CREATE, root + "/g", ""}}));

  // Its parent gone as well: the path is followed from the nearest folder that is left.
  EXPECT_EQ(NotesAfter(w, fence,
                       [&] {
                         ::unlink((root + "/g").c_str());
                         ::rmdir(root.c_str());
                         ::rmdir((t / "p").c_str());
                       }),
            (std::vector<Note>{{SHCNE_DELETE, root + "/g", ""}, {SHCNE_RMDIR, root, ""}}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { MakeDir(t / "p"); }), std::vector<Note>{});
  EXPECT_EQ(NotesAfter(w, fence, [&] { MakeDir(root); }),
            (std::vector<Note>{{SHCNE_MKDIR, root, ""}}));

  // Moved away: gone from its path; what happens to it elsewhere is not reported; moved back, it is
  // watched again.
  EXPECT_EQ(NotesAfter(w, fence, [&] { Rename(root, t / "elsewhere"); }),
            (std::vector<Note>{{SHCNE_RMDIR, root, ""}}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(t / "elsewhere/h"); }), std::vector<Note>{});
  const std::vector<Note> back = NotesAfter(w, fence, [&] { Rename(t / "elsewhere", root); });
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.front(), (Note{SHCNE_MKDIR, root, ""}));
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(root + "/i"); }),
            (std::vector<Note>{{SHCNE_CREATE, root + "/i", ""}}));
  EXPECT_EQ(ChangeNotifyWatchCount(), 2u);  // the fence's and the folder's: no sentinel left over
  EXPECT_TRUE(SHChangeNotifyDeregister(w.id()));
  w.Stop();
}

TEST(ChangeNotify, ARecursiveFolderMadeAgainIsWatchedWithWhatWasPutInIt) {
  TempDir t;
  const std::string root = t / "root";
  MakeDir(root);
  Fence fence;
  Watcher w(root, true);
  ASSERT_NE(w.id(), 0u);
  ASSERT_EQ(::rmdir(root.c_str()), 0);
  // Waits until the removal has been told before the folder is made again, so that the two are not
  // taken in together.
  ASSERT_TRUE(w.WaitFor({SHCNE_RMDIR, root, ""}));
  const std::vector<Note> notes = NotesAfter(w, fence, [&] {
    MakeDir(root);
    MakeDir(root + "/a");
    Touch(root + "/a/f");
  });
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), (Note{SHCNE_MKDIR, root, ""}));
  // Any count above zero will do: a file made while its folder is not yet watched may be told
  // twice.
  EXPECT_TRUE(std::count(notes.begin(), notes.end(), Note{SHCNE_CREATE, root + "/a/f", ""}));
  // By now the subfolder has its own watch, so the comparison can be exact again.
  EXPECT_EQ(NotesAfter(w, fence, [&] { Touch(root + "/a/g"); }),
            (std::vector<Note>{{SHCNE_CREATE, root + "/a/g", ""}}));
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(ChangeNotify, NamesOfAnyBytesComeThroughUnchanged) {
  TempDir t;
  Fence fence;
  Watcher w(t.Path(), true);
  ASSERT_NE(w.id(), 0u);
  const std::vector<std::string> names = {
      "\xff\xfe not utf-8 \xe9", "line\nbreak", std::string(255, 'n'),
      " leading space",          "-dash",       "tab\there"};
  for (const std::string& name : names) {
    const std::string f = t / name, g = t / (name.substr(0, 200) + "~");
    EXPECT_EQ(NotesAfter(w, fence,
                         [&] {
                           Touch(f);
                           Rename(f, g);
                           ::unlink(g.c_str());
                         }),
              (std::vector<Note>{
                  {SHCNE_CREATE, f, ""}, {SHCNE_RENAMEITEM, f, g}, {SHCNE_DELETE, g, ""}}));
  }
  // A subfolder with such a name is watched like any other.
  const std::string d = t / names[0];
  EXPECT_EQ(NotesAfter(w, fence,
                       [&] {
                         MakeDir(d);
                         fence.Pass();
                         Touch(d + "/" + names[1]);
                       }),
            (std::vector<Note>{{SHCNE_MKDIR, d, ""}, {SHCNE_CREATE, d + "/" + names[1], ""}}));
}

// Deeper than the longest path the kernel takes at once: watched all the same.
TEST(ChangeNotify, TreesDeeperThanTheLongestPathAreWatched) {
  TempDir t;
  const std::string part(200, 'd');
  auto makeChain = [&](const std::string& top, int levels) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels; ++i) {
      ::mkdirat(fd, part.c_str(), 0755);
      const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    return fd;  // the deepest folder
  };
  std::string deep = t.Path();
  for (int i = 0; i < 24; ++i) deep += "/" + part;
  ASSERT_GT(deep.size(), static_cast<std::size_t>(MAX_PATH));

  const int bottom = makeChain(t.Path(), 24);
  ASSERT_GE(bottom, 0);
  Fence fence;
  Watcher w(t.Path(), true);
  ASSERT_NE(w.id(), 0u);
  EXPECT_EQ(ChangeNotifyWatchCount(), 1u + 25u);
  EXPECT_EQ(
      NotesAfter(w, fence,
                 [&] { ::close(::openat(bottom, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); }),
      (std::vector<Note>{{SHCNE_CREATE, deep + "/f", ""}}));

  // Grown past that depth after registering: the new folders are watched too.
  const int below = ::openat(bottom, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(below, 0);
  ::mkdirat(below, "g", 0755);
  const int g = ::openat(below, "g", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(below);
  const int gBottom = makeChain("/proc/self/fd/" + std::to_string(g), 3);
  ::close(::openat(gBottom, "late", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  fence.Pass();
  const std::string gDeep = deep + "/g/" + part + "/" + part + "/" + part;
  EXPECT_TRUE(w.rec.Has({SHCNE_CREATE, gDeep + "/late", ""}));
  EXPECT_EQ(NotesAfter(
                w, fence,
                [&] { ::close(::openat(gBottom, "later", O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); }),
            (std::vector<Note>{{SHCNE_CREATE, gDeep + "/later", ""}}));
  ::close(gBottom);
  ::close(g);
  ::close(bottom);
}

// ---------------------------------------------------------------------------------------------
// Several registrations

TEST(ChangeNotify, OverlappingRegistrationsShareOneKernelWatchPerFolder) {
  TempDir t;
  MakeDir(t / "sub");
  Fence fence;
  // Read after the fence is set up, since the descriptor is -1 while nothing is registered.
  const int fd = ChangeNotifyInotifyFd();
  Watcher tree(t.Path(), true);
  Watcher sub(t / "sub", false);
  Watcher flat(t.Path(), false, SHCNE_CREATE);
  ASSERT_NE(tree.id(), 0u);
  ASSERT_NE(sub.id(), 0u);
  ASSERT_NE(flat.id(), 0u);
  EXPECT_EQ(ChangeNotifyWatchCount(), 3u);  // the fence's, the folder and its subfolder
  EXPECT_EQ(cn::KernelWatchCount(fd), 3);

  Touch(t / "sub/x");
  Append(t / "sub/x", "text");
  Touch(t / "y");
  fence.Pass();
  // Although two registrations cover each folder, each one gets a change once. The tree hears of
  // everything; sub hears only of its own file, including the write; flat asked for creates alone
  // and does not look below the top, so it gets y only.
  EXPECT_EQ(tree.rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "sub/x", ""},
                                               {SHCNE_UPDATEITEM, t / "sub/x", ""},
                                               {SHCNE_CREATE, t / "y", ""}}));
  EXPECT_EQ(sub.rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "sub/x", ""},
                                              {SHCNE_UPDATEITEM, t / "sub/x", ""}}));
  EXPECT_EQ(flat.rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "y", ""}}));

  // The top folder is still needed by flat and the subfolder by sub, so ending the tree may drop
  // neither watch. Ending sub further down frees the subfolder's watch and leaves two.
  tree.Stop();
  EXPECT_EQ(ChangeNotifyWatchCount(), 3u);  // both folders are still wanted
  sub.rec.notes.clear();
  Touch(t / "sub/z");
  fence.Pass();
  EXPECT_EQ(sub.rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "sub/z", ""}}));
  sub.Stop();
  EXPECT_EQ(ChangeNotifyWatchCount(), 2u);
  EXPECT_EQ(cn::KernelWatchCount(fd), 2);
}

// Thousands of changes as fast as one thread makes them, then a folder of thousands of files moved
// in: the reader gathers them in batches, and still every change arrives once, in the order made,
// and the moved folder's files all come before what happens after it.
TEST(ChangeNotify, ABurstArrivesWholeAndInOrder) {
  TempDir t, outside;
  Fence fence;
  Watcher w(t.Path(), true);
  ASSERT_NE(w.id(), 0u);
  constexpr int kFiles = 6000, kRenamed = 3000, kMovedIn = 5000;
  std::vector<Note> expected;
  for (int i = 0; i < kFiles; ++i) {
    Touch(t / ("f" + std::to_string(i)));
    expected.push_back({SHCNE_CREATE, t / ("f" + std::to_string(i)), ""});
  }
  for (int i = 0; i < kRenamed; ++i) {
    const std::string from = t / ("f" + std::to_string(i)), to = t / ("g" + std::to_string(i));
    Rename(from, to);
    expected.push_back({SHCNE_RENAMEITEM, from, to});
  }
  fence.Pass();
  EXPECT_EQ(w.rec.notes, expected);

  // A folder moved in, then filled at once: every entry is made after it arrived, so each is one
  // notification, whether the folder's new watch or its listing is first to see it. (What a
  // folder brings along when it moves in is the move's one notification, and is not counted here.)
  // The folder is older than the move: one made and moved within a tick or two counts as a tree
  // built and moved at once, and what shares the move's tick as having come along with it.
  w.rec.notes.clear();
  MakeDir(outside / "full");
  cn::WaitPastStatusTimes(outside / "full");
  Rename(outside / "full", t / "full");
  for (int i = 0; i < kMovedIn; ++i) Touch(t / ("full/m" + std::to_string(i)));
  Touch(t / "after");
  fence.Pass();
  ASSERT_EQ(w.rec.notes.size(), 1u + kMovedIn + 1u);
  EXPECT_EQ(w.rec.notes.front(), (Note{SHCNE_MKDIR, t / "full", ""}));
  EXPECT_EQ(w.rec.notes.back(), (Note{SHCNE_CREATE, t / "after", ""}));
  std::vector<std::string> got, want;
  for (std::size_t i = 1; i + 1 < w.rec.notes.size(); ++i) {
    EXPECT_EQ(w.rec.notes[i].event, SHCNE_CREATE);
    got.push_back(w.rec.notes[i].item);
  }
  for (int i = 0; i < kMovedIn; ++i) want.push_back(t / ("full/m" + std::to_string(i)));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(ChangeNotify, MessagesPostedBeforeDeregisteringAreStillDelivered) {
  TempDir t;
  Watcher w(t.Path(), false);
  ASSERT_NE(w.id(), 0u);
  Touch(t / "f");
  // Without running the loop, so the message waits in the queue.
  ASSERT_TRUE(WaitUntil([] { return PostedMessageCount() > 0; }, cn::kWaitMs));
  w.Stop();
  ASSERT_TRUE(w.WaitFor({SHCNE_CREATE, t / "f", ""}));
}

// ---------------------------------------------------------------------------------------------
// Refusals and identifiers

TEST(ChangeNotify, BadArgumentsAndUnwatchableFoldersAreRefusedWithAReason) {
  TempDir t;
  Touch(t / "file");
  Recorder rec;
  HWND h = CreateWindowHandle(&rec, nullptr);
  // A handle that was once valid, to tell a destroyed window from no window at all: the two are
  // refused with different errors.
  HWND gone = CreateWindowHandle(&rec, nullptr);
  DestroyWindow(gone);
  PIDLIST_ABSOLUTE folder = ILCreateFromPathA(t.Path().c_str());
  PIDLIST_ABSOLUTE missing = ILCreateFromPathA((t / "missing").c_str());
  PIDLIST_ABSOLUTE file = ILCreateFromPathA((t / "file").c_str());
  // The file stands where a folder should be in the middle of this path, so the path counts as not
  // found. The file itself does exist and is refused as not being a folder.
  PIDLIST_ABSOLUTE belowFile = ILCreateFromPathA((t / "file/x").c_str());
  const SHChangeNotifyEntry good{folder, FALSE};
  const SHChangeNotifyEntry nullPidl{nullptr, FALSE};
  const SHChangeNotifyEntry missingEntry{missing, FALSE};
  const SHChangeNotifyEntry fileEntry{file, TRUE};
  const SHChangeNotifyEntry belowFileEntry{belowFile, FALSE};
  const SHChangeNotifyEntry two[2] = {good, good};
  struct Case {
    const char* what;
    HWND hwnd;
    int count;
    const SHChangeNotifyEntry* entries;
    DWORD error;
  } cases[] = {
      {"no window", nullptr, 1, &good, ERROR_INVALID_PARAMETER},
      {"a window that is gone", gone, 1, &good, ERROR_INVALID_WINDOW_HANDLE},
      {"no entries", h, 0, &good, ERROR_INVALID_PARAMETER},
      {"two entries", h, 2, two, ERROR_INVALID_PARAMETER},
      {"no entry array", h, 1, nullptr, ERROR_INVALID_PARAMETER},
      {"no identifier list", h, 1, &nullPidl, ERROR_INVALID_PARAMETER},
      {"a folder that does not exist", h, 1, &missingEntry, ERROR_PATH_NOT_FOUND},
      {"a file", h, 1, &fileEntry, ERROR_DIRECTORY},
      {"below a file", h, 1, &belowFileEntry, ERROR_PATH_NOT_FOUND},
  };
  // Counted after the windows and identifier lists are made, so that only the refused calls can
  // change it.
  const int fds = cn::OpenFdCount();
  for (const Case& c : cases) {
    // Several rows expect the same error, so without the reset a call that set none could pass on
    // the value left by the row before.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SHChangeNotifyRegister(c.hwnd, SHCNRF_ShellLevel | SHCNRF_RecursiveInterrupt,
                                     SHCNE_DISKEVENTS, WM_USER, c.count, c.entries),
              0u)
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Holds only while nothing else is registered, which is why this test uses neither a Watcher nor
  // a Fence.
  EXPECT_EQ(ChangeNotifyInotifyFd(), -1) << "a refusal leaves nothing behind";
  EXPECT_EQ(cn::OpenFdCount(), fds);
  // The entries above hold these pointers and do not own them, so the lists are freed only after
  // the last call has used them.
  for (PIDLIST_ABSOLUTE p : {folder, missing, file, belowFile}) ILFree(p);
  DestroyWindow(h);
}

TEST(ChangeNotify, IdentifiersAreNewEachTimeAndUnknownOnesAreRefused) {
  TempDir t;
  Recorder rec;
  HWND h = CreateWindowHandle(&rec, nullptr);
  // Zero is what a failed registration returns, so it must never count as an identifier.
  EXPECT_FALSE(SHChangeNotifyDeregister(0));
  EXPECT_FALSE(SHChangeNotifyDeregister(0xDEADBEEF));
  std::vector<ULONG> ids;
  for (int i = 0; i < 5; ++i) {
    const ULONG id = Watcher::Register(h, t.Path(), i % 2, SHCNE_DISKEVENTS);
    ASSERT_NE(id, 0u);
    // Each earlier identifier is already free when the next is given out, and still must not come
    // back: a caller that kept an old one could otherwise end a registration that is not its own.
    for (ULONG old : ids) EXPECT_NE(id, old);
    ids.push_back(id);
    EXPECT_TRUE(SHChangeNotifyDeregister(id));
    EXPECT_FALSE(SHChangeNotifyDeregister(id));
  }
  DestroyWindow(h);
}

// Any number of cycles leaves the process's watches and descriptors where they were.
TEST(ChangeNotify, RegisterDeregisterCyclesLeakNothing) {
  TempDir t, anchorDir;
  for (const char* d : {"a", "a/b", "a/b/c", "d", "e"}) MakeDir(t / d);
  Recorder rec;
  HWND h = CreateWindowHandle(&rec, nullptr);
  // The counts below mean something only if no registration is left over from before.
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  const int fds = cn::OpenFdCount();

  // Each round ends the only registration there is, so the service starts and stops completely 50
  // times. The second loop, with the anchor in place, tests a service that keeps running.
  for (int i = 0; i < 50; ++i) {
    const ULONG id = Watcher::Register(h, t.Path(), true, SHCNE_DISKEVENTS);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(SHChangeNotifyDeregister(id));
  }
  EXPECT_EQ(ChangeNotifyInotifyFd(), -1);
  EXPECT_EQ(cn::OpenFdCount(), fds);

  // With the service kept running by another registration, the kernel's own count is checked.
  const ULONG anchor = Watcher::Register(h, anchorDir.Path(), false, SHCNE_DISKEVENTS);
  ASSERT_NE(anchor, 0u);
  const int fd = ChangeNotifyInotifyFd();
  const int fdsRunning = cn::OpenFdCount();
  ASSERT_EQ(cn::KernelWatchCount(fd), 1);
  for (int i = 0; i < 200; ++i) {
    const ULONG a = Watcher::Register(h, t.Path(), true, SHCNE_DISKEVENTS);
    const ULONG b = Watcher::Register(h, t / "a", i % 2, SHCNE_DISKEVENTS);
    // The refusal comes while two registrations hold watches in the same tree, so cleaning up
    // after it must not take any of theirs.
    const ULONG refused = Watcher::Register(h, t / "missing", true, SHCNE_DISKEVENTS);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_EQ(refused, 0u);
    if (i == 0) {
      // One for the anchor and six for the tree: the top, a, a/b, a/b/c, d and e. The second
      // registration, on a, adds none, as its folders are already watched.
      EXPECT_EQ(cn::KernelWatchCount(fd), 7);
    }
    // The order changes from round to round, so the shared folders are given up sometimes by the
    // wide registration first and sometimes by the narrow one.
    ASSERT_TRUE(SHChangeNotifyDeregister(i % 2 ? a : b));
    ASSERT_TRUE(SHChangeNotifyDeregister(i % 2 ? b : a));
  }
  EXPECT_EQ(cn::KernelWatchCount(fd), 1);
  EXPECT_EQ(ChangeNotifyWatchCount(), 1u);
  EXPECT_EQ(cn::OpenFdCount(), fdsRunning);
  EXPECT_TRUE(SHChangeNotifyDeregister(anchor));
  // Ending the anchor stops the service, so the count must return to the one taken before anything
  // was registered.
  EXPECT_EQ(cn::OpenFdCount(), fds);
  // Delivers whatever is still posted while the window and its recorder exist.
  DispatchPostedMessages();
  DestroyWindow(h);
}

}  // namespace
