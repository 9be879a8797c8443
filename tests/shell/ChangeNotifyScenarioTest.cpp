// Short scripts of file operations in a watched folder, each with the exact notifications it must
// give, recursive and not: one per change, none lost, none twice, nothing for what a moved
// folder brought along; and afterwards the kernel watches every folder the registration covers,
// and no other. Those whose answer rests on file times also run on a tmpfs and on ext2 with
// 128-byte inodes (times of whole seconds, no birth times), which need root to mount.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "Mounted.h"
#include "SimKernel.h"
#include "SteppedService.h"
#include "shell/ShlObj.h"
#include "shell/linux/ChangeNotify.h"
#include "shell/linux/changenotify/Service.h"

namespace {

using cn::Fence;
using cn::Note;
using cn::TempDir;
using cn::Watcher;

// Where a script's operations go: the real file system, or a simulated kernel, on which the same
// rows must hold.
class Files {
 public:
  virtual ~Files() = default;
  virtual void mkdir(const std::string& path) = 0;
  virtual void touch(const std::string& path) = 0;
  virtual void append(const std::string& path) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  virtual void unlink(const std::string& path) = 0;
  virtual void rmdir(const std::string& path) = 0;
  virtual void removeAll(const std::string& path) = 0;
  // The watch left alone for a while, as a user leaves it: what such a row tests is the idleness
  // itself, so this is no wait for anything to happen.
  virtual void idle() = 0;
  virtual void waitPastStatusTimes(const std::string& tree) = 0;
};

class RealFiles final : public Files {
 public:
  void mkdir(const std::string& path) override { cn::MakeDir(path); }
  void touch(const std::string& path) override { cn::Touch(path); }
  void append(const std::string& path) override { cn::Append(path); }
  void rename(const std::string& from, const std::string& to) override { cn::Rename(from, to); }
  void unlink(const std::string& path) override { EXPECT_EQ(::unlink(path.c_str()), 0) << path; }
  void rmdir(const std::string& path) override { EXPECT_EQ(::rmdir(path.c_str()), 0) << path; }
  void removeAll(const std::string& path) override { cn::RemoveTree(AT_FDCWD, path.c_str()); }
  void idle() override { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
  void waitPastStatusTimes(const std::string& tree) override { cn::WaitPastStatusTimes(tree); }
};

Files* CurrentFiles(Files* use = nullptr) {
  static RealFiles real;
  static Files* current = &real;
  if (use) current = use;
  return current;
}

// Goes to the real file system again when it goes.
class FilesOf {
 public:
  explicit FilesOf(Files& f) : was_(CurrentFiles()) { CurrentFiles(&f); }
  ~FilesOf() { CurrentFiles(was_); }
  FilesOf(const FilesOf&) = delete;
  FilesOf& operator=(const FilesOf&) = delete;

 private:
  Files* was_;
};

void MakeDir(const std::string& path) { CurrentFiles()->mkdir(path); }
void Touch(const std::string& path) { CurrentFiles()->touch(path); }
void Append(const std::string& path) { CurrentFiles()->append(path); }
void Rename(const std::string& from, const std::string& to) { CurrentFiles()->rename(from, to); }
void Unlink(const std::string& path) { CurrentFiles()->unlink(path); }
void Rmdir(const std::string& path) { CurrentFiles()->rmdir(path); }
void RemoveAll(const std::string& path) { CurrentFiles()->removeAll(path); }
void Idle() { CurrentFiles()->idle(); }
void WaitPastStatusTimes(const std::string& tree) { CurrentFiles()->waitPastStatusTimes(tree); }

constexpr LONG kCounted = SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR |
                          SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR;

// "W" is the watched folder, "O" one outside it; `pause` lets everything so far arrive.
using Script = std::function<void(const std::string& w, const std::string& o,
                                  const std::function<void()>& pause)>;

using Notes = std::vector<Note>;

struct Scenario {
  const char* what;
  Script prepare;  // before registering; its times are left behind before the script runs
  Script script;
  // The notifications it must give watched with subfolders, and without, as Parse() reads them:
  // each as many times as listed, in any order but the order of the changes wherever two are about
  // the same path.
  const char* recursive;
  const char* flat;
  bool held =
      false;     // the script runs with the reader held, so it is all queued before any is read
  int runs = 1;  // races between a new folder's watch and its listing need a few tries
  bool everyFs = false;  // also on a tmpfs and on ext2: its answer rests on file times
  // The one other answer it may give watched with subfolders, where the kernel cannot tell which
  // of two things happened (the row says why), or nullptr.
  const char* recursiveOr = nullptr;
  bool needsBirths = false;  // its answer rests on birth times, which ext2 does not keep
};

constexpr LONG kKinds[] = {SHCNE_CREATE,     SHCNE_DELETE,       SHCNE_MKDIR,    SHCNE_RMDIR,
                           SHCNE_RENAMEITEM, SHCNE_RENAMEFOLDER, SHCNE_UPDATEDIR};

// A row's notes as the failures list them, "KIND path" or "KIND from -> to", parted by "; ". Paths
// are the run's own: "W/..." in the watched folder, "O/..." in the one outside it.
Notes Parse(std::string_view text) {
  Notes notes;
  while (!text.empty()) {
    const std::size_t end = text.find("; ");
    const std::string_view one = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    const std::size_t space = one.find(' ');
    const std::string_view kind = one.substr(0, space), paths = one.substr(space + 1);
    const LONG* event = std::find_if(std::begin(kKinds), std::end(kKinds),
                                     [&](LONG e) { return kind == cn::EventName(e); });
    if (space == std::string_view::npos || event == std::end(kKinds)) {
      ADD_FAILURE() << "a row's note reads \"" << one << "\"";
      continue;
    }
    const std::size_t arrow = paths.find(" -> ");
    notes.push_back(
        {*event, std::string(paths.substr(0, arrow)),
         arrow == std::string_view::npos ? std::string() : std::string(paths.substr(arrow + 4))});
  }
  return notes;
}

void MakeTree(const std::string& top, int folders, int files) {
  MakeDir(top);
  int made = 1;
  for (int i = 0; made < folders; ++i) {
    const std::string mid = top + "/m" + std::to_string(i);
    MakeDir(mid);
    ++made;
    for (int j = 0; j < 40 && made < folders; ++j, ++made) MakeDir(mid + "/s" + std::to_string(j));
  }
  for (int i = 0; i < files; ++i) Touch(top + "/f" + std::to_string(i));
}

// A folder with a file and a subfolder, in a folder of the watched one, to be moved elsewhere in
// it: its watch and its subfolder's are the kernel's before the move.
void PrepareMovedFolder(const std::string& w, const std::string&, const std::function<void()>&) {
  MakeDir(w + "/a");
  MakeDir(w + "/a/X");
  MakeDir(w + "/a/X/s");
  Touch(w + "/a/X/f");
}

// What is made in the moved folder once it has settled at its new place.
void FillMovedFolder(const std::string& x) {
  Touch(x + "/later");
  Touch(x + "/s/later2");
  MakeDir(x + "/s/new");
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {"mkdir a && mv a a2, then after a pause touch a2/c", nullptr,
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/a");
         Rename(w + "/a", w + "/a2");
         pause();
         Touch(w + "/a2/c");
       },
       "MKDIR W/a; RENAMEFOLDER W/a -> W/a2; CREATE W/a2/c", "MKDIR W/a; RENAMEFOLDER W/a -> W/a2",
       false, 10},
      {"mkdir -p A/B/C/D/E && touch A/B/C/D/E/f", nullptr,
       [](auto& w, auto&, auto&) {
         std::string d = w;
         for (const char* part : {"A", "B", "C", "D", "E"}) MakeDir(d += std::string("/") + part);
         Touch(d + "/f");
       },
       "MKDIR W/A; MKDIR W/A/B; MKDIR W/A/B/C; MKDIR W/A/B/C/D; MKDIR W/A/B/C/D/E; "
       "CREATE W/A/B/C/D/E/f",
       "MKDIR W/A", false, 10, true},
      {"mkdir d && touch d/f", nullptr,
       [](auto& w, auto&, auto&) {
         MakeDir(w + "/d");
         Touch(w + "/d/f");
       },
       "MKDIR W/d; CREATE W/d/f", "MKDIR W/d", false, 30, true},
      {"a folder with 5 files moved in from outside",
       [](auto&, auto& o, auto&) { MakeTree(o + "/m", 1, 5); },
       [](auto& w, auto& o, auto&) { Rename(o + "/m", w + "/m"); }, "MKDIR W/m", "MKDIR W/m", false,
       1, true},
      {"a tree of 2,051 folders moved in",
       [](auto&, auto& o, auto&) { MakeTree(o + "/big", 2051, 3); },
       [](auto& w, auto& o, auto&) { Rename(o + "/big", w + "/big"); }, "MKDIR W/big",
       "MKDIR W/big"},
      {"a new folder renamed again and again before it is watched", nullptr,
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/a");
         Touch(w + "/a/f");
         Rename(w + "/a", w + "/b");
         Rename(w + "/b", w + "/c");
         Rename(w + "/c", w + "/d");
         pause();
         Touch(w + "/d/g");
       },
       // The file is met when the folder is listed, after its last rename: to the kernel, as if
       // it had been made there.
       "MKDIR W/a; RENAMEFOLDER W/a -> W/b; RENAMEFOLDER W/b -> W/c; RENAMEFOLDER W/c -> W/d; "
       "CREATE W/d/f; CREATE W/d/g",
       "MKDIR W/a; RENAMEFOLDER W/a -> W/b; RENAMEFOLDER W/b -> W/c; RENAMEFOLDER W/c -> W/d",
       true},
      {"a subtree moved in and then filled",
       [](auto&, auto& o, auto&) {
         MakeDir(o + "/s");
         MakeDir(o + "/s/t");
         MakeDir(o + "/s/t/u");
         Touch(o + "/s/t/old");
       },
       [](auto& w, auto& o, auto& pause) {
         Rename(o + "/s", w + "/s");
         Touch(w + "/s/t/new");
         MakeDir(w + "/s/t/u/n");
         Touch(w + "/s/t/u/n/f");
         pause();
         Touch(w + "/s/later");
       },
       "MKDIR W/s; CREATE W/s/t/new; MKDIR W/s/t/u/n; CREATE W/s/t/u/n/f; CREATE W/s/later",
       "MKDIR W/s"},
      {"a subtree moved in and filled before the service reads of it",
       [](auto&, auto& o, auto&) {
         MakeDir(o + "/s");
         MakeDir(o + "/s/t");
         Touch(o + "/s/t/old");
       },
       [](auto& w, auto& o, auto&) {
         Rename(o + "/s", w + "/s");
         Touch(w + "/s/t/new");
         MakeDir(w + "/s/n");
       },
       "MKDIR W/s; CREATE W/s/t/new; MKDIR W/s/n", "MKDIR W/s", true},
      {"a subtree moved out and then changed",
       [](auto& w, auto&, auto&) {
         MakeDir(w + "/x");
         MakeDir(w + "/x/y");
         Touch(w + "/x/y/f");
       },
       [](auto& w, auto& o, auto&) {
         Rename(w + "/x", o + "/x");
         Touch(o + "/x/new");
         MakeDir(o + "/x/y/z");
         Unlink(o + "/x/y/f");
       },
       "RMDIR W/x", "RMDIR W/x"},
      {"rm -rf of a subtree",
       [](auto& w, auto&, auto&) {
         MakeDir(w + "/r");
         MakeDir(w + "/r/a");
         MakeDir(w + "/r/a/b");
         Touch(w + "/r/f1");
         Touch(w + "/r/a/f2");
         Touch(w + "/r/a/b/f3");
       },
       [](auto& w, auto&, auto&) { RemoveAll(w + "/r"); },
       "DELETE W/r/f1; DELETE W/r/a/f2; DELETE W/r/a/b/f3; RMDIR W/r/a/b; RMDIR W/r/a; "
       "RMDIR W/r",
       "RMDIR W/r"},
      {"the watched folder deleted and made again with files in it",
       [](auto& w, auto&, auto&) { Touch(w + "/f"); },
       [](auto& w, auto&, auto&) {
         Unlink(w + "/f");
         Rmdir(w);
         MakeDir(w);
         Touch(w + "/g");
         Touch(w + "/h");
       },
       "DELETE W/f; RMDIR W; MKDIR W; CREATE W/g; CREATE W/h",
       "DELETE W/f; RMDIR W; MKDIR W; CREATE W/g; CREATE W/h", false, 5},
      {"the watch idle, a tree of 15 files and 1 folder built outside, later moved in", nullptr,
       [](auto& w, auto& o, auto&) {
         Idle();
         MakeTree(o + "/t", 2, 15);
         WaitPastStatusTimes(o);
         Rename(o + "/t", w + "/t");
       },
       "MKDIR W/t", "MKDIR W/t", false, 1, true},
      {"mv OUT/t a over the empty folder a, then after a pause touch a/f",
       [](auto& w, auto& o, auto&) {
         MakeDir(w + "/a");
         MakeDir(o + "/t");
       },
       [](auto& w, auto& o, auto& pause) {
         Rename(o + "/t", w + "/a");
         pause();
         Touch(w + "/a/f");
       },
       "MKDIR W/a; CREATE W/a/f", "MKDIR W/a"},
      {"mkdir new && mv OUT/old new/old (a folder with content, made before the watch)",
       [](auto&, auto& o, auto&) {
         MakeTree(o + "/old", 2, 4);
         Touch(o + "/old/m0/deep");
       },
       [](auto& w, auto& o, auto&) {
         MakeDir(w + "/new");
         Rename(o + "/old", w + "/new/old");
       },
       "MKDIR W/new; MKDIR W/new/old", "MKDIR W/new", false, 10, true},
      {"an old file appended, then moved into a folder just made",
       [](auto&, auto& o, auto&) { Touch(o + "/old"); },
       [](auto& w, auto& o, auto&) {
         Append(o + "/old");
         MakeDir(w + "/new");
         Rename(o + "/old", w + "/new/old");
       },
       "MKDIR W/new; CREATE W/new/old", "MKDIR W/new", false, 10, true},
      {"a tree moved into a tree that was moved in, then filled",
       [](auto&, auto& o, auto&) {
         MakeTree(o + "/t1", 1, 2);
         MakeTree(o + "/t2", 1, 2);
         MakeDir(o + "/t2/s");
         Touch(o + "/t2/s/g");
       },
       [](auto& w, auto& o, auto& pause) {
         Rename(o + "/t1", w + "/t1");
         pause();
         Rename(o + "/t2", w + "/t1/t2");
         MakeDir(w + "/t1/t2/n");
         Touch(w + "/t1/t2/n/f");
         Touch(w + "/t1/t2/g");
       },
       "MKDIR W/t1; MKDIR W/t1/t2; MKDIR W/t1/t2/n; CREATE W/t1/t2/n/f; CREATE W/t1/t2/g",
       "MKDIR W/t1", false, 10, true},
      {"a file renamed from one moved-in tree into another",
       [](auto&, auto& o, auto&) {
         MakeTree(o + "/a", 1, 1);
         MakeDir(o + "/b");
       },
       [](auto& w, auto& o, auto& pause) {
         Rename(o + "/a", w + "/a");
         Rename(o + "/b", w + "/b");
         pause();
         Rename(w + "/a/f0", w + "/b/y");
       },
       "MKDIR W/a; MKDIR W/b; RENAMEITEM W/a/f0 -> W/b/y", "MKDIR W/a; MKDIR W/b", false, 5, true},
      {"the watched folder moved away and another moved to its place",
       [](auto& w, auto& o, auto&) {
         Touch(w + "/f");
         MakeDir(o + "/other");
         Touch(o + "/other/came-along");
       },
       [](auto& w, auto& o, auto& pause) {
         Rename(w, o + "/old");
         Rename(o + "/other", w);
         pause();
         Touch(w + "/new");
       },
       "RMDIR W; MKDIR W; CREATE W/new", "RMDIR W; MKDIR W; CREATE W/new"},
      // What a script does: a tree built and moved in at once, within one tick of the clock that
      // stamps file times. The tree was born in the tick of its move, so what is in it is as old
      // as the move, to the tick, and is taken as having come along with it. Not on ext2 with
      // 128-byte inodes, which keeps no birth times (and whole seconds): there the same tick may
      // as well hold what was made in an old tree after its move, and it is reported.
      {"a tree built outside and moved in at once", nullptr,
       [](auto& w, auto& o, auto&) {
         MakeDir(o + "/T");
         MakeDir(o + "/T/s1");
         Touch(o + "/T/a");
         Touch(o + "/T/s1/b");
         Rename(o + "/T", w + "/T");
       },
       "MKDIR W/T", "MKDIR W/T", false, 10, true, nullptr, true},
      {"a tree built outside and moved in at once, all queued before any is read", nullptr,
       [](auto& w, auto& o, auto&) {
         MakeDir(o + "/T");
         MakeDir(o + "/T/s1");
         Touch(o + "/T/a");
         Touch(o + "/T/s1/b");
         Rename(o + "/T", w + "/T");
       },
       "MKDIR W/T", "MKDIR W/T", true, 5, true, nullptr, true},
      // A folder made, and at once given something from elsewhere in the tree. The kernel pairs the
      // move's two halves only if the new folder's watch came first; else it tells only that the
      // entry left its old folder, and the new folder's listing finds it there. A folder keeps its
      // watch, so the listing knows it for the one that left: a rename either way. A file has no
      // watch, and the kernel cannot tell it from another of its name: reported as gone from the
      // one and made in the other, unless the watch came first. With the reader held the watch
      // always comes too late.
      {"mkdir Y && mv a/X Y/X (X holds a subfolder), then filled", PrepareMovedFolder,
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/Y");
         Rename(w + "/a/X", w + "/Y/X");
         pause();
         FillMovedFolder(w + "/Y/X");
       },
       "MKDIR W/Y; RENAMEFOLDER W/a/X -> W/Y/X; CREATE W/Y/X/later; CREATE W/Y/X/s/later2; "
       "MKDIR W/Y/X/s/new",
       "MKDIR W/Y", false, 10, true},
      {"mkdir Y && mv a/X Y/X (X holds a subfolder), all queued before any is "
       "read, then filled",
       PrepareMovedFolder,
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/Y");
         Rename(w + "/a/X", w + "/Y/X");
         pause();
         FillMovedFolder(w + "/Y/X");
       },
       "MKDIR W/Y; RENAMEFOLDER W/a/X -> W/Y/X; CREATE W/Y/X/later; CREATE W/Y/X/s/later2; "
       "MKDIR W/Y/X/s/new",
       "MKDIR W/Y", true, 5, true},
      {"mkdir Y && mv a/f Y/f, then touch Y/later",
       [](auto& w, auto&, auto&) {
         MakeDir(w + "/a");
         Touch(w + "/a/f");
       },
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/Y");
         Rename(w + "/a/f", w + "/Y/f");
         pause();
         Touch(w + "/Y/later");
       },
       "MKDIR W/Y; RENAMEITEM W/a/f -> W/Y/f; CREATE W/Y/later", "MKDIR W/Y", false, 10, true,
       "MKDIR W/Y; DELETE W/a/f; CREATE W/Y/f; CREATE W/Y/later"},
      {"mkdir Y && mv a/f Y/f, all queued before any is read, then touch Y/later",
       [](auto& w, auto&, auto&) {
         MakeDir(w + "/a");
         Touch(w + "/a/f");
       },
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/Y");
         Rename(w + "/a/f", w + "/Y/f");
         pause();
         Touch(w + "/Y/later");
       },
       "MKDIR W/Y; DELETE W/a/f; CREATE W/Y/f; CREATE W/Y/later", "MKDIR W/Y", true, 5, true},
      {"mkdir -p Y/Z && mv a/X Y/Z/X, then filled", PrepareMovedFolder,
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/Y");
         MakeDir(w + "/Y/Z");
         Rename(w + "/a/X", w + "/Y/Z/X");
         pause();
         FillMovedFolder(w + "/Y/Z/X");
       },
       "MKDIR W/Y; MKDIR W/Y/Z; RENAMEFOLDER W/a/X -> W/Y/Z/X; CREATE W/Y/Z/X/later; "
       "CREATE W/Y/Z/X/s/later2; MKDIR W/Y/Z/X/s/new",
       "MKDIR W/Y", false, 10, true},
      {"mkdir -p Y/Z && mv a/X Y/Z/X, all queued before any is read, then filled",
       PrepareMovedFolder,
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/Y");
         MakeDir(w + "/Y/Z");
         Rename(w + "/a/X", w + "/Y/Z/X");
         pause();
         FillMovedFolder(w + "/Y/Z/X");
       },
       "MKDIR W/Y; MKDIR W/Y/Z; RENAMEFOLDER W/a/X -> W/Y/Z/X; CREATE W/Y/Z/X/later; "
       "CREATE W/Y/Z/X/s/later2; MKDIR W/Y/Z/X/s/new",
       "MKDIR W/Y", true, 5, true},
      {"mv OUT/T T && mv a/X T/X, then filled",
       [](auto& w, auto& o, auto& pause) {
         PrepareMovedFolder(w, o, pause);
         MakeDir(o + "/T");
       },
       [](auto& w, auto& o, auto& pause) {
         Rename(o + "/T", w + "/T");
         Rename(w + "/a/X", w + "/T/X");
         pause();
         FillMovedFolder(w + "/T/X");
       },
       "MKDIR W/T; RENAMEFOLDER W/a/X -> W/T/X; CREATE W/T/X/later; CREATE W/T/X/s/later2; "
       "MKDIR W/T/X/s/new",
       "MKDIR W/T", false, 10, true},
      {"mv OUT/T T && mv a/X T/X, all queued before any is read, then filled",
       [](auto& w, auto& o, auto& pause) {
         PrepareMovedFolder(w, o, pause);
         MakeDir(o + "/T");
       },
       [](auto& w, auto& o, auto& pause) {
         Rename(o + "/T", w + "/T");
         Rename(w + "/a/X", w + "/T/X");
         pause();
         FillMovedFolder(w + "/T/X");
       },
       "MKDIR W/T; RENAMEFOLDER W/a/X -> W/T/X; CREATE W/T/X/later; CREATE W/T/X/s/later2; "
       "MKDIR W/T/X/s/new",
       "MKDIR W/T", true, 5, true},
  };
  return all;
}

// A path of a run told as the row tells it: below the watched folder "W/...", below the one
// outside it "O/...".
std::string Relative(const std::string& path, const std::string& w, const std::string& o) {
  for (const auto& [folder, name] : {std::pair{&w, "W"}, std::pair{&o, "O"}})
    if (path.compare(0, folder->size(), *folder) == 0 &&
        (path.size() == folder->size() || path[folder->size()] == '/'))
      return name + path.substr(folder->size());
  return path;
}

// Folders in a tree, itself included.
int FolderCount(const std::string& top) {
  struct stat st {};
  if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  int n = 1;
  if (DIR* d = ::opendir(top.c_str())) {
    while (dirent* e = ::readdir(d))  // NOLINT(concurrency-mt-unsafe): one stream, one thread
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        n += FolderCount(top + "/" + e->d_name);
    ::closedir(d);
  }
  return n;
}

struct Outcome {
  Notes notes;  // as Relative() tells them
  int watched;  // kernel watches the service holds once the script is over
  int wanted;   // folders it must watch then: the watched folder's (and its tree's) and the fence's
};

// What one run of a scenario gives, in a fresh folder below `base`.
Outcome RunScenario(const Scenario& s, bool recursive, const std::string& base) {
  static int runs = 0;
  const std::string top = base + "/run" + std::to_string(++runs);
  MakeDir(top);
  const std::string w = top + "/w", o = top + "/out";
  MakeDir(w);
  MakeDir(o);
  Fence fence;
  auto pause = [&] { fence.Pass(); };
  if (s.prepare) s.prepare(w, o, pause);
  cn::WaitPastStatusTimes(top);
  Outcome out;
  {
    Watcher watcher(w, recursive, kCounted);
    EXPECT_NE(watcher.id(), 0u);
    fence.Pass();
    watcher.rec.notes.clear();
    if (s.held) {
      ChangeNotifyHoldReader(true);
      s.script(w, o, [&] {
        ChangeNotifyHoldReader(false);
        fence.Pass();
        ChangeNotifyHoldReader(true);
      });
      ChangeNotifyHoldReader(false);
    } else {
      s.script(w, o, pause);
    }
    fence.Pass();
    for (const Note& n : watcher.rec.notes)
      out.notes.push_back({n.event, Relative(n.item, w, o),
                           n.item2.empty() ? std::string() : Relative(n.item2, w, o)});
    // The fence's folder is watched on the same descriptor.
    out.watched = cn::KernelWatchCount(ChangeNotifyInotifyFd());
    out.wanted = 1 + (recursive ? FolderCount(w) : FolderCount(w) > 0);
  }
  RemoveAll(top);
  return out;
}

// The simulated kernel's file system: each operation one call; unless the row holds the reader,
// the reader catches up after each, as a reader that keeps up with a script does.
class SimFiles final : public Files {
 public:
  explicit SimFiles(sim::SimKernel& k) : k_(k) {}
  std::function<void()> afterOp;

  void mkdir(const std::string& path) override { done(k_.mkdir(path), path); }
  void touch(const std::string& path) override { done(k_.create(path), path); }
  void append(const std::string& path) override { done(k_.write(path), path); }
  void rename(const std::string& from, const std::string& to) override {
    done(k_.rename(from, to), from + " -> " + to);
  }
  void unlink(const std::string& path) override { done(k_.unlink(path), path); }
  void rmdir(const std::string& path) override { done(k_.rmdir(path), path); }
  void removeAll(const std::string& path) override { done(k_.removeTree(path), path); }
  void idle() override { k_.advance(1100 * kMs); }
  // Past the tick of every time stamped so far (a second where times are whole seconds).
  void waitPastStatusTimes(const std::string&) override {
    k_.advance(std::max<std::int64_t>(3 * k_.coarseTick(), 2 * granularity));
  }
  std::int64_t granularity = 1;

 private:
  static constexpr std::int64_t kMs = 1000000;
  void done(int err, const std::string& what) {
    EXPECT_EQ(err, 0) << what << ": " << std::system_category().message(err);
    if (afterOp) afterOp();
  }
  sim::SimKernel& k_;
};

// What one run of a scenario gives on the simulated kernel: the same folders, the reader stepped
// on this thread until nothing is left, a rename's lone first half given its time.
Outcome RunOnSimulation(const Scenario& s, bool recursive, bool coarse) {
  sim::SimKernel::Options opts;
  if (coarse) {
    opts.granularity = 1000000000;
    opts.births = false;
  }
  sim::SimKernel k(opts);
  SimFiles files(k);
  files.granularity = opts.granularity;
  const FilesOf use(files);
  const std::string top = "/sim", w = top + "/w", o = top + "/out";
  MakeDir(top);
  MakeDir(w);
  MakeDir(o);
  changenotify::Service svc(k, changenotify::Threading::Stepped);
  cn::Recorder rec;
  HWND hwnd = CreateWindowHandle(&rec, nullptr);
  const auto settle = [&] { cn::SettleStepped(svc, k); };
  if (s.prepare) s.prepare(w, o, settle);
  files.waitPastStatusTimes(top);
  PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(w.c_str());
  const ULONG id = svc.registerFolder(hwnd, kCounted, WM_USER, recursive, pidl);
  ILFree(pidl);
  EXPECT_NE(id, 0u);
  settle();
  rec.notes.clear();
  if (!s.held) files.afterOp = settle;
  s.script(w, o, settle);
  files.afterOp = nullptr;
  settle();
  Outcome out;
  for (const Note& n : rec.notes)
    out.notes.push_back({n.event, Relative(n.item, w, o),
                         n.item2.empty() ? std::string() : Relative(n.item2, w, o)});
  out.watched = static_cast<int>(k.watchedPaths().size());
  const auto folders = k.folders(w);
  out.wanted = recursive ? static_cast<int>(folders.size()) : !folders.empty();
  if (id) svc.deregister(id);
  DestroyWindow(hwnd);
  return out;
}

std::string Listed(const Notes& notes) {
  std::string text;
  for (const Note& n : notes) {
    text += "\n    " + std::string(cn::EventName(n.event)) + " " + n.item;
    if (!n.item2.empty()) text += " -> " + n.item2;
  }
  return text.empty() ? "\n    (none)" : text;
}

bool Before(const Note& a, const Note& b) {
  return std::tie(a.event, a.item, a.item2) < std::tie(b.event, b.item, b.item2);
}

Notes Sorted(Notes notes) {
  std::sort(notes.begin(), notes.end(), Before);
  return notes;
}

// Whether two notes are about one path, so that the order they come in is the order of their
// changes. Across folders it need not be: what a new folder's listing finds may come before or
// after what happens in the folders around it.
bool SamePath(const Note& a, const Note& b) {
  for (const std::string* x : {&a.item, &a.item2})
    for (const std::string* y : {&b.item, &b.item2})
      if (!x->empty() && *x == *y) return true;
  return false;
}

// Empty when `got` holds exactly the notes `want` holds, as many times each, and in their order
// where SamePath(); else what is missing, what came unasked, or which came out of order.
std::string Mismatch(const Notes& want, const Notes& got) {
  const Notes w = Sorted(want), g = Sorted(got);
  Notes missing, unexpected;
  std::set_difference(w.begin(), w.end(), g.begin(), g.end(), std::back_inserter(missing), Before);
  std::set_difference(g.begin(), g.end(), w.begin(), w.end(), std::back_inserter(unexpected),
                      Before);
  if (!missing.empty() || !unexpected.empty())
    return "\n  missing:" + Listed(missing) + "\n  unexpected:" + Listed(unexpected);
  // Where each wanted note came: the n-th of its kind and paths, the n-th such given.
  std::vector<std::size_t> at(want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto earlier =
        std::count(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(i), want[i]);
    auto it = std::find(got.begin(), got.end(), want[i]);
    for (auto n = earlier; n > 0; --n) it = std::find(it + 1, got.end(), want[i]);
    at[i] = static_cast<std::size_t>(it - got.begin());
  }
  std::string order;
  for (std::size_t i = 0; i < want.size(); ++i)
    for (std::size_t j = i + 1; j < want.size(); ++j)
      if (at[j] < at[i] && SamePath(want[i], want[j]))
        order += Listed({want[j]}) + "\n      came before" + Listed({want[i]});
  return order.empty() ? std::string() : "\n  out of the order of the changes:" + order;
}

// Where a scenario runs: the temporary folder, or a file system of its own.
enum class Where { Here, Tmpfs, Ext2 };

const char* Suffix(Where where) {
  return where == Where::Tmpfs ? "_tmpfs" : where == Where::Ext2 ? "_ext2" : "";
}

void PrintTo(Where where, std::ostream* os) {
  *os << (where == Where::Tmpfs ? "tmpfs" : where == Where::Ext2 ? "ext2" : "here");
}

class ChangeNotifyScenario : public ::testing::TestWithParam<std::tuple<std::size_t, bool, Where>> {
 protected:
  static void TearDownTestSuite() { mounted_.clear(); }
  // One file system of each kind for the whole suite; its skip reason if it cannot be had.
  static std::string Base(Where where, std::string& skipped) {
    static cn::TempDir here;
    if (where == Where::Here) return here.Path();
    auto& m = mounted_[where];
    if (!m) m = std::make_unique<cn::Mounted>(where == Where::Tmpfs ? cn::Fs::Tmpfs : cn::Fs::Ext2);
    skipped = m->Skipped();
    return m->Path();
  }

 private:
  static inline std::map<Where, std::unique_ptr<cn::Mounted>> mounted_;
};

TEST_P(ChangeNotifyScenario, GivesExactlyOneNotificationPerChange) {
  const Scenario& s = Scenarios()[std::get<0>(GetParam())];
  const bool recursive = std::get<1>(GetParam());
  const Where where = std::get<2>(GetParam());
  std::string skipped;
  const std::string base = Base(where, skipped);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  if (where == Where::Ext2 && s.needsBirths)
    GTEST_SKIP() << "ext2 with 128-byte inodes keeps no birth times: within the tick of a move, "
                    "what came along cannot be told from what was made, and is reported";
  const Notes want = Parse(recursive ? s.recursive : s.flat);
  const Notes other = recursive && s.recursiveOr ? Parse(s.recursiveOr) : Notes();
  // On ext2 each run waits for the clock's next second: a few runs there.
  const int runs = where == Where::Ext2 ? std::min(s.runs, 3) : s.runs;
  for (int run = 0; run < runs; ++run) {
    const Outcome out = RunScenario(s, recursive, base);
    const std::string how = std::string(s.what) +
                            (recursive ? " (recursive)" : " (not recursive)") + ", run " +
                            std::to_string(run + 1);
    std::string mismatch = Mismatch(want, out.notes);
    if (!mismatch.empty() && !other.empty() && Mismatch(other, out.notes).empty()) mismatch.clear();
    ASSERT_TRUE(mismatch.empty()) << how << ": " << out.notes.size() << " notifications where "
                                  << want.size() << " were wanted" << mismatch
                                  << "\n  all given:" << Listed(out.notes);
    EXPECT_EQ(out.watched, out.wanted)
        << how << ": kernel watches afterwards, against the folders that must be watched then";
  }
}

// The same rows on the simulated kernel, with times as tmpfs and ext4 keep them and, for the rows
// whose answer rests on file times, as ext2 with small inodes keeps them (whole seconds, no
// births): the simulation is held to the kernel by giving the same notifications.
class ChangeNotifyScenarioSimulated
    : public ::testing::TestWithParam<std::tuple<std::size_t, bool, bool>> {};

TEST_P(ChangeNotifyScenarioSimulated, GivesTheSameNotificationsAsTheKernel) {
  const Scenario& s = Scenarios()[std::get<0>(GetParam())];
  const bool recursive = std::get<1>(GetParam());
  const bool coarse = std::get<2>(GetParam());
  if (coarse && s.needsBirths)
    GTEST_SKIP() << "no birth times: within the tick of a move, what came along cannot be told "
                    "from what was made, and is reported";
  const Notes want = Parse(recursive ? s.recursive : s.flat);
  const Notes other = recursive && s.recursiveOr ? Parse(s.recursiveOr) : Notes();
  const Outcome out = RunOnSimulation(s, recursive, coarse);
  std::string mismatch = Mismatch(want, out.notes);
  if (!mismatch.empty() && !other.empty() && Mismatch(other, out.notes).empty()) mismatch.clear();
  EXPECT_TRUE(mismatch.empty()) << s.what << (recursive ? " (recursive)" : " (not recursive)")
                                << ": " << out.notes.size() << " notifications where "
                                << want.size() << " were wanted" << mismatch
                                << "\n  all given:" << Listed(out.notes);
  EXPECT_EQ(out.watched, out.wanted) << s.what << ": watches afterwards, against the folders";
}

std::string NameOf(const ::testing::TestParamInfo<ChangeNotifyScenario::ParamType>& info) {
  return "S" + std::to_string(std::get<0>(info.param)) +
         (std::get<1>(info.param) ? "_recursive" : "_flat") + Suffix(std::get<2>(info.param));
}

std::vector<std::size_t> AllRows() {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < Scenarios().size(); ++i) rows.push_back(i);
  return rows;
}

// The rows whose answer rests on file times.
std::vector<std::size_t> TimedRows() {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < Scenarios().size(); ++i)
    if (Scenarios()[i].everyFs) rows.push_back(i);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ChangeNotifyScenario,
                         ::testing::Combine(::testing::ValuesIn(AllRows()), ::testing::Bool(),
                                            ::testing::Values(Where::Here)),
                         NameOf);
std::string SimulatedName(
    const ::testing::TestParamInfo<ChangeNotifyScenarioSimulated::ParamType>& info) {
  return "S" + std::to_string(std::get<0>(info.param)) +
         (std::get<1>(info.param) ? "_recursive" : "_flat") +
         (std::get<2>(info.param) ? "_seconds" : "");
}

INSTANTIATE_TEST_SUITE_P(Scripts, ChangeNotifyScenarioSimulated,
                         ::testing::Combine(::testing::ValuesIn(AllRows()), ::testing::Bool(),
                                            ::testing::Values(false)),
                         SimulatedName);
INSTANTIATE_TEST_SUITE_P(CoarseTimes, ChangeNotifyScenarioSimulated,
                         ::testing::Combine(::testing::ValuesIn(TimedRows()), ::testing::Bool(),
                                            ::testing::Values(true)),
                         SimulatedName);
INSTANTIATE_TEST_SUITE_P(OtherFileSystems, ChangeNotifyScenario,
                         ::testing::Combine(::testing::ValuesIn(TimedRows()), ::testing::Bool(),
                                            ::testing::Values(Where::Tmpfs, Where::Ext2)),
                         NameOf);

}  // namespace
