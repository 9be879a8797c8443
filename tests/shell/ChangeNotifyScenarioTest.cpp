// Short scripts of file operations in a watched folder, each with the exact number of notifications
// it must give, recursive and not: one per change, none lost, none twice, nothing for what a moved
// folder brought along. Those whose answer rests on file times also run on a tmpfs and on ext2 with
// 128-byte inodes (times of whole seconds, no birth times), which need root to mount.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "Mounted.h"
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

constexpr LONG kCounted = SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR |
                          SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR;

// "W" is the watched folder, "O" one outside it; `pause` lets everything so far arrive.
using Script = std::function<void(const std::string& w, const std::string& o,
                                  const std::function<void()>& pause)>;

struct Scenario {
  const char* what;
  Script prepare;  // before registering; its times are left behind before the script runs
  Script script;
  int recursive;  // notifications it must give, watched with subfolders
  int flat;       // and without
  bool held =
      false;     // the script runs with the reader held, so it is all queued before any is read
  int runs = 1;  // races between a new folder's watch and its listing need a few tries
  bool everyFs = false;  // also on a tmpfs and on ext2: its answer rests on file times
};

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

void RemoveAll(const std::string& path) { cn::RemoveTree(AT_FDCWD, path.c_str()); }

// The watch left alone for a while, as a user leaves it: what such a row tests is the idleness
// itself, so this is no wait for anything to happen.
void Idle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {"mkdir a && mv a a2, then after a pause touch a2/c", nullptr,
       [](auto& w, auto&, auto& pause) {
         MakeDir(w + "/a");
         Rename(w + "/a", w + "/a2");
         pause();
         Touch(w + "/a2/c");
       },
       3, 2, false, 10},
      {"mkdir -p A/B/C/D/E && touch A/B/C/D/E/f", nullptr,
       [](auto& w, auto&, auto&) {
         std::string d = w;
         for (const char* part : {"A", "B", "C", "D", "E"}) MakeDir(d += std::string("/") + part);
         Touch(d + "/f");
       },
       6, 1, false, 10, true},
      {"mkdir d && touch d/f", nullptr,
       [](auto& w, auto&, auto&) {
         MakeDir(w + "/d");
         Touch(w + "/d/f");
       },
       2, 1, false, 30, true},
      {"a folder with 5 files moved in from outside",
       [](auto&, auto& o, auto&) { MakeTree(o + "/m", 1, 5); },
       [](auto& w, auto& o, auto&) { Rename(o + "/m", w + "/m"); }, 1, 1, false, 1, true},
      {"a tree of 2,051 folders moved in",
       [](auto&, auto& o, auto&) { MakeTree(o + "/big", 2051, 3); },
       [](auto& w, auto& o, auto&) { Rename(o + "/big", w + "/big"); }, 1, 1},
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
       6, 4, true},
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
       5, 1},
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
       3, 1, true},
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
         ::unlink((o + "/x/y/f").c_str());
       },
       1, 1},
      {"rm -rf of a subtree",
       [](auto& w, auto&, auto&) {
         MakeDir(w + "/r");
         MakeDir(w + "/r/a");
         MakeDir(w + "/r/a/b");
         Touch(w + "/r/f1");
         Touch(w + "/r/a/f2");
         Touch(w + "/r/a/b/f3");
       },
       [](auto& w, auto&, auto&) { RemoveAll(w + "/r"); }, 6, 1},
      {"the watched folder deleted and made again with files in it",
       [](auto& w, auto&, auto&) { Touch(w + "/f"); },
       [](auto& w, auto&, auto&) {
         ::unlink((w + "/f").c_str());
         ASSERT_EQ(::rmdir(w.c_str()), 0);
         MakeDir(w);
         Touch(w + "/g");
         Touch(w + "/h");
       },
       5, 5, false, 5},
      {"the watch idle, a tree of 15 files and 1 folder built outside, later moved in", nullptr,
       [](auto& w, auto& o, auto&) {
         Idle();
         MakeTree(o + "/t", 2, 15);
         cn::WaitPastStatusTimes(o);
         Rename(o + "/t", w + "/t");
       },
       1, 1, false, 1, true},
      {"mkdir new && mv OUT/old new/old (a folder with content, made before the watch)",
       [](auto&, auto& o, auto&) {
         MakeTree(o + "/old", 2, 4);
         Touch(o + "/old/m0/deep");
       },
       [](auto& w, auto& o, auto&) {
         MakeDir(w + "/new");
         Rename(o + "/old", w + "/new/old");
       },
       2, 1, false, 10, true},
      {"an old file appended, then moved into a folder just made",
       [](auto&, auto& o, auto&) { Touch(o + "/old"); },
       [](auto& w, auto& o, auto&) {
         cn::Append(o + "/old");
         MakeDir(w + "/new");
         Rename(o + "/old", w + "/new/old");
       },
       2, 1, false, 10, true},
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
       5, 1, false, 10, true},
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
       3, 2, false, 5, true},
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
       3, 3},
  };
  return all;
}

// What one run of a scenario gives, in a fresh folder below `base`.
std::vector<Note> RunScenario(const Scenario& s, bool recursive, const std::string& base) {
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
  std::vector<Note> notes;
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
    notes = watcher.rec.notes;
  }
  RemoveAll(top);
  return notes;
}

std::string Listed(const std::vector<Note>& notes) {
  std::string text;
  for (const Note& n : notes) {
    char event[16];
    std::snprintf(event, sizeof event, "0x%lx ", static_cast<unsigned long>(n.event));
    text += "\n  " + std::string(event) + n.item;
    if (!n.item2.empty()) text += " -> " + n.item2;
  }
  return text;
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
  const int expected = recursive ? s.recursive : s.flat;
  // On ext2 each run waits for the clock's next second: a few runs there.
  const int runs = where == Where::Ext2 ? std::min(s.runs, 3) : s.runs;
  for (int run = 0; run < runs; ++run) {
    const std::vector<Note> notes = RunScenario(s, recursive, base);
    ASSERT_EQ(static_cast<int>(notes.size()), expected)
        << s.what << (recursive ? " (recursive)" : " (not recursive)") << ", run " << run + 1 << ":"
        << Listed(notes);
  }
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
INSTANTIATE_TEST_SUITE_P(OtherFileSystems, ChangeNotifyScenario,
                         ::testing::Combine(::testing::ValuesIn(TimedRows()), ::testing::Bool(),
                                            ::testing::Values(Where::Tmpfs, Where::Ext2)),
                         NameOf);

}  // namespace
