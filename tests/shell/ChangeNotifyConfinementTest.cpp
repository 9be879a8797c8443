// A recursive watch stays inside its tree: a folder swapped for a symbolic link while it is being
// set up is never entered, whatever the link points at.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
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
using cn::Rename;
using cn::TempDir;
using cn::Touch;
using cn::Watcher;

// The inode numbers the kernel says an inotify descriptor watches.
std::set<unsigned long> WatchedInodes(int fd) {
  std::set<unsigned long> inodes;
  std::FILE* f = std::fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "re");
  if (!f) return inodes;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long ino = 0;
    if (std::strncmp(line, "inotify wd:", 11) == 0)
      if (const char* at = std::strstr(line, " ino:"); at && std::sscanf(at + 5, "%lx", &ino) == 1)
        inodes.insert(ino);
  }
  std::fclose(f);
  return inodes;
}

// The folders of a tree, by inode, never following a link.
void FolderInodes(const std::string& path, std::set<unsigned long>& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  out.insert(st.st_ino);
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))  // NOLINT(concurrency-mt-unsafe): one stream, one thread
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        FolderInodes(path + "/" + e->d_name, out);
    ::closedir(d);
  }
}

// Nothing reported below `prefix` but `allowed` (a change made there while the name still led to a
// folder of the tree).
void ExpectNothingUnder(const std::vector<Note>& notes, const std::string& prefix,
                        const std::string& allowed) {
  for (const Note& n : notes) {
    EXPECT_TRUE(n.item.rfind(prefix, 0) != 0 || n.item == allowed) << n.item;
    EXPECT_TRUE(n.item2.rfind(prefix, 0) != 0 || n.item2 == allowed) << n.item2;
  }
}

struct Swap {
  const char* what;
  bool toOwnFolder;  // the link points at a folder of the test's own outside the tree, else at /
  int how;           // 0: the folder renamed within the tree, 1: moved out, 2: removed
};

// Short, as the test's name holds `what` already.
void PrintTo(const Swap& s, std::ostream* os) {
  static const char* const kHow[] = {"renamed", "moved out", "removed"};
  *os << kHow[s.how] << (s.toOwnFolder ? ", to ours" : ", to /");
}

class ChangeNotifyLinkSwap : public ::testing::TestWithParam<Swap> {};

// Made, then swapped for a link, all while the reader is held: by the time the service gets to the
// folder, its name leads outside. Either the swapped folder is new, or it is watched already and a
// folder made in it is new (the service then reaches the new folder through the swapped name).
TEST_P(ChangeNotifyLinkSwap, AFolderSwappedForALinkIsNeverEntered) {
  const Swap& c = GetParam();
  for (const bool watchedAlready : {false, true}) {
    SCOPED_TRACE(watchedAlready ? "the swapped folder watched already" : "the swapped folder new");
    TempDir t, outside;
    const std::string root = t / "root";
    MakeDir(root);
    MakeDir(outside / "etc");
    MakeDir(outside / "etc/deeper");
    if (watchedAlready) MakeDir(root + "/a");
    Fence fence;
    Watcher w(root, true);
    ASSERT_NE(w.id(), 0u);
    fence.Pass();
    w.rec.notes.clear();

    ChangeNotifyHoldReader(true);
    if (!watchedAlready) MakeDir(root + "/a");
    MakeDir(root + "/a/etc");
    MakeDir(root + "/a/etc/sub");
    if (c.how == 0) Rename(root + "/a", root + "/a-old");
    if (c.how == 1) Rename(root + "/a", outside / "a-gone");
    if (c.how == 2) cn::RemoveTree(AT_FDCWD, (root + "/a").c_str());
    const std::string target = c.toOwnFolder ? outside.Path() : "/";
    ASSERT_EQ(::symlink(target.c_str(), (root + "/a").c_str()), 0);
    ChangeNotifyHoldReader(false);
    fence.Pass();

    // Where the folder was watched already, the folder made in it was made there: reported so.
    ExpectNothingUnder(w.rec.notes, root + "/a/", watchedAlready ? root + "/a/etc" : "");
    std::set<unsigned long> inside, outsideInodes;
    FolderInodes(t.Path(), inside);
    FolderInodes(outside.Path(), outsideInodes);
    FolderInodes("/etc", outsideInodes);
    for (unsigned long ino : WatchedInodes(ChangeNotifyInotifyFd()))
      EXPECT_FALSE(outsideInodes.count(ino) && !inside.count(ino))
          << "a watch outside: inode " << ino;
    // Only the fence's folder, the root, and what stayed of the new folder inside.
    EXPECT_EQ(ChangeNotifyWatchCount(), 1u + 1u + (c.how == 0 ? 3u : 0u));

    // A change where the link leads is not reported; one in the folder renamed within is.
    w.rec.notes.clear();
    if (c.toOwnFolder) Touch(outside / "etc/x");
    if (c.how == 0) Touch(root + "/a-old/etc/sub/y");
    fence.Pass();
    std::vector<Note> expectedNotes;
    if (c.how == 0) expectedNotes.push_back({SHCNE_CREATE, root + "/a-old/etc/sub/y", ""});
    EXPECT_EQ(w.rec.notes, expectedNotes);
  }
}

INSTANTIATE_TEST_SUITE_P(Swaps, ChangeNotifyLinkSwap,
                         ::testing::Values(Swap{"renamed, link to /", false, 0},
                                           Swap{"renamed, link to our own folder", true, 0},
                                           Swap{"moved out, link to /", false, 1},
                                           Swap{"moved out, link to our own folder", true, 1},
                                           Swap{"removed, link to /", false, 2},
                                           Swap{"removed, link to our own folder", true, 2}),
                         [](const auto& row) {
                           std::string name = row.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The same without holding the reader: the swap races the service's set-up of the new folder,
// which may be watched before the swap or never, but nothing outside is ever watched or reported.
TEST(ChangeNotifyConfinement, ASwapRacingTheSetUpNeverLeadsOutside) {
  TempDir t, outside;
  const std::string root = t / "root";
  MakeDir(root);
  MakeDir(outside / "etc");
  MakeDir(outside / "etc/deeper");
  Fence fence;
  Watcher w(root, true);
  ASSERT_NE(w.id(), 0u);
  std::set<unsigned long> outsideInodes;
  FolderInodes(outside.Path(), outsideInodes);
  for (int round = 0; round < 60; ++round) {
    const std::string a = root + "/a" + std::to_string(round);
    MakeDir(a);
    MakeDir(a + "/etc");
    Rename(a, root + "/old" + std::to_string(round));
    ASSERT_EQ(::symlink(outside.Path().c_str(), a.c_str()), 0);
  }
  fence.Pass();
  for (unsigned long ino : WatchedInodes(ChangeNotifyInotifyFd()))
    EXPECT_FALSE(outsideInodes.count(ino)) << "a watch on a folder outside the tree";
  w.rec.notes.clear();
  Touch(outside / "etc/x");
  Touch(outside / "etc/deeper/y");
  Touch(root + "/old59/etc/z");
  fence.Pass();
  EXPECT_EQ(w.rec.notes, (std::vector<Note>{{SHCNE_CREATE, root + "/old59/etc/z", ""}}));
}

// The registration's own folder is reached through links, as its name says; replaced by a link to
// another folder, it is followed there like a folder made again.
TEST(ChangeNotifyConfinement, TheWatchedFolderReplacedByALinkIsFollowed) {
  for (const bool recursive : {false, true}) {
    TempDir t;
    const std::string w = t / "W", other = t / "other";
    MakeDir(w);
    MakeDir(other);
    MakeDir(other + "/sub");
    cn::WaitPastStatusTimes(t.Path());  // so what the link leads to is plainly older than the swap
    Fence fence;
    Watcher watcher(w, recursive);
    ASSERT_NE(watcher.id(), 0u);
    fence.Pass();
    Rename(w, t / "old");
    ASSERT_EQ(::symlink(other.c_str(), (t / "tmp").c_str()), 0);
    Rename(t / "tmp", w);  // mv -T tmp W
    fence.Pass();
    ASSERT_FALSE(watcher.rec.notes.empty());
    EXPECT_EQ(watcher.rec.notes.back(), (Note{SHCNE_MKDIR, w, ""})) << recursive;
    watcher.rec.notes.clear();
    Touch(other + "/through-the-link");
    Touch(t / "old/not-any-more");
    fence.Pass();
    std::vector<Note> expected = {{SHCNE_CREATE, w + "/through-the-link", ""}};
    EXPECT_EQ(watcher.rec.notes, expected) << recursive;
    if (recursive) {
      watcher.rec.notes.clear();
      Touch(other + "/sub/deep");
      fence.Pass();
      EXPECT_EQ(watcher.rec.notes, (std::vector<Note>{{SHCNE_CREATE, w + "/sub/deep", ""}}));
    }
  }
}

// A folder above the watched one renamed takes the folder away from its path: it is reported gone,
// nothing more is reported under the old path, and the path is followed.
TEST(ChangeNotifyConfinement, AnAncestorRenamedTakesTheFolderAwayFromItsPath) {
  for (const bool recursive : {false, true}) {
    TempDir t;
    const std::string w = t / "p/W";
    MakeDir(t / "p");
    MakeDir(w);
    MakeDir(w + "/sub");
    Fence fence;
    Watcher watcher(w, recursive);
    ASSERT_NE(watcher.id(), 0u);
    Rename(t / "p", t / "q");
    Touch(t / "q/W/sub/after");
    Touch(t / "q/W/after");
    fence.Pass();
    // Changes made after the rename may come in the same read as the first that shows it, and
    // those are not reported at all; nothing is reported under the old path after the removal.
    const auto& notes = watcher.rec.notes;
    ASSERT_FALSE(notes.empty()) << recursive;
    EXPECT_EQ(notes.back(), (Note{SHCNE_RMDIR, w, ""})) << recursive;
    watcher.rec.notes.clear();
    Touch(t / "q/W/later");
    MakeDir(t / "p");
    MakeDir(w);
    Touch(w + "/again");
    fence.Pass();
    EXPECT_EQ(watcher.rec.notes.front(), (Note{SHCNE_MKDIR, w, ""})) << recursive;
    EXPECT_EQ(watcher.rec.notes.size(), 2u) << recursive;
  }
}

}  // namespace
