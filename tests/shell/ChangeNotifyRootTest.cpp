// The end of a watched folder: what the kernel queued before it went is reported, then its own
// removal, once; and once its path no longer leads to it, nothing more is reported under that
// path. Each case runs with the reader held, so that the whole sequence is queued before any of it
// is read, and many times with the reader running, so that reads fall anywhere inside it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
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

constexpr int kTrials = 20;
// Files made and removed in a folder watched beside the tree, between two steps of a sequence,
// while the reader is held: far more than one read takes, so the tree's events come in two reads
// with the rest of the queue behind the first.
constexpr int kFiller = 3000;

std::string Listed(const std::vector<Note>& notes) {
  std::string text;
  for (const Note& n : notes)
    text += "\n  " + std::string(cn::EventName(n.event)) + " " + n.item + " " + n.item2;
  return text;
}

void Unlink(const std::string& path) {
  ASSERT_EQ(::unlink(path.c_str()), 0) << path << ": " << std::system_category().message(errno);
}
void RemoveDir(const std::string& path) {
  ASSERT_EQ(::rmdir(path.c_str()), 0) << path << ": " << std::system_category().message(errno);
}

// How the tree under the watched folder R (holding a, s and s/b) is taken apart, and what that
// must give. `at` marks the step before which the filler goes, so that the read that ends there
// finds R still in the queue and (once the rest is done) gone from its path.
struct Removal {
  const char* name;
  std::vector<std::pair<char, const char*>> steps;  // 'u' unlink, 'd' rmdir, 'R' the root itself
  std::size_t at;
  std::vector<std::pair<LONG, const char*>> expected;  // paths below R; "" is R
  bool rootHeldOpen = false;  // something keeps R open, so the kernel tells its end only later
};

void PrintTo(const Removal& c, std::ostream* os) { *os << c.name; }

const Removal kRemovals[] = {
    {"EntryThenSubfolderThenRoot",
     {{'u', "a"}, {'u', "s/b"}, {'d', "s"}, {'R', ""}},
     1,
     {{SHCNE_DELETE, "a"}, {SHCNE_DELETE, "s/b"}, {SHCNE_RMDIR, "s"}, {SHCNE_RMDIR, ""}}},
    {"SubfolderThenEntryThenRoot",
     {{'u', "s/b"}, {'d', "s"}, {'u', "a"}, {'R', ""}},
     2,
     {{SHCNE_DELETE, "s/b"}, {SHCNE_RMDIR, "s"}, {SHCNE_DELETE, "a"}, {SHCNE_RMDIR, ""}}},
    {"RootHeldOpenWhileEmptied",
     {{'u', "a"}, {'u', "s/b"}, {'d', "s"}, {'R', ""}},
     1,
     {{SHCNE_DELETE, "a"}, {SHCNE_DELETE, "s/b"}, {SHCNE_RMDIR, "s"}, {SHCNE_RMDIR, ""}},
     true},
};

class RootRemoved : public ::testing::TestWithParam<Removal> {
 protected:
  // One trial: builds the tree, watches it, runs the steps (with the filler where `filler` says),
  // and returns what arrived for it.
  std::vector<Note> Trial(bool hold, bool filler) {
    const Removal& c = GetParam();
    TempDir t, busy;
    const std::string root = t / "R";
    MakeDir(root);
    MakeDir(root + "/s");
    Touch(root + "/a");
    Touch(root + "/s/b");
    Fence fence;
    Watcher beside(busy.Path(), false, SHCNE_CREATE);
    Watcher w(root, true);
    EXPECT_NE(w.id(), 0u);
    fence.Pass();
    const int open = c.rootHeldOpen ? ::open(root.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    if (hold) ChangeNotifyHoldReader(true);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (filler && i == c.at) {
        for (int f = 0; f < kFiller; ++f) {
          const std::string name = busy / ("f" + std::to_string(f));
          Touch(name);
          Unlink(name);
        }
      }
      const auto& [op, rel] = c.steps[i];
      const std::string path = op == 'R' ? root : root + "/" + rel;
      if (op == 'u') Unlink(path);
      if (op != 'u') RemoveDir(path);
    }
    if (hold) ChangeNotifyHoldReader(false);
    // Let go, the kernel tells its end: that must not give a second notice of it.
    if (open >= 0) ::close(open);
    fence.Pass();
    return w.rec.notes;
  }

  std::vector<Note> Expected(const std::string& root) const {
    std::vector<Note> out;
    for (const auto& [event, rel] : GetParam().expected)
      out.push_back({event, *rel ? root + "/" + rel : root, ""});
    return out;
  }
};

TEST_P(RootRemoved, EveryEntryIsReportedThenTheRootOnce) {
  // Held, with the filler: deterministic. Then the reader running, without it and with it.
  struct Run {
    bool hold, filler;
    int trials;
  };
  for (const Run run : {Run{true, true, 1}, Run{false, false, kTrials}, Run{false, true, 3}}) {
    int wrong = 0;
    std::string first;
    for (int i = 0; i < run.trials; ++i) {
      const std::vector<Note> notes = Trial(run.hold, run.filler);
      if (notes.empty()) {
        ++wrong;
        continue;
      }
      const std::string& last = notes.back().item;
      if (notes != Expected(last)) {
        if (!wrong) first = Listed(notes);
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << (run.hold ? "held" : "running") << (run.filler ? ", with filler" : "")
                        << ": " << wrong << " of " << run.trials
                        << " trials wrong; the first:" << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, RootRemoved, ::testing::ValuesIn(kRemovals),
                         [](const auto& row) { return std::string(row.param.name); });

// The folder above the watched one renamed away: the watched folder is no longer at its path, and
// what happens in it from then on is not reported under that path, nor anything twice.
struct Away {
  const char* name;
  std::function<void(const std::string& base)> change;  // P/R is watched; P2 is free
};

void PrintTo(const Away& c, std::ostream* os) { *os << c.name; }

const Away kAways[] = {
    {"ParentRenamedThenFileMade",
     [](const std::string& b) {
       Rename(b + "/P", b + "/P2");
       Touch(b + "/P2/R/gone");
     }},
    {"ParentRenamedThenSubfolderMadeAndFilled",
     [](const std::string& b) {
       Rename(b + "/P", b + "/P2");
       MakeDir(b + "/P2/R/d");
       Touch(b + "/P2/R/d/x");
       Unlink(b + "/P2/R/old");
     }},
    {"GrandparentRenamedThenFileMade",
     [](const std::string& b) {
       Rename(b + "/G", b + "/G2");
       Touch(b + "/G2/P/R/gone");
     }},
    {"ParentRenamedAndAnotherMadeInItsPlace",
     [](const std::string& b) {
       Rename(b + "/P", b + "/P2");
       MakeDir(b + "/P");
       Touch(b + "/P2/R/gone");
     }},
};

class RootLeavesItsPath : public ::testing::TestWithParam<Away> {};

TEST_P(RootLeavesItsPath, NothingIsReportedUnderThePathItLeft) {
  const Away& c = GetParam();
  const bool deep = std::string(c.name).rfind("Grand", 0) == 0;
  for (const bool hold : {true, false}) {
    int wrong = 0;
    std::string first;
    const int trials = hold ? 1 : kTrials;
    for (int i = 0; i < trials; ++i) {
      TempDir t;
      const std::string base = deep ? t / "G" : t.Path();
      if (deep) MakeDir(base);
      const std::string root = base + "/P/R";
      MakeDir(base + "/P");
      MakeDir(root);
      Touch(root + "/old");
      Fence fence;
      Watcher w(root, true);
      ASSERT_NE(w.id(), 0u);
      fence.Pass();
      if (hold) ChangeNotifyHoldReader(true);
      c.change(t.Path());
      if (hold) ChangeNotifyHoldReader(false);
      fence.Pass();
      if (w.rec.notes != std::vector<Note>{{SHCNE_RMDIR, root, ""}}) {
        if (!wrong) first = Listed(w.rec.notes);
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << (hold ? "held" : "running") << ": " << wrong << " of " << trials
                        << " trials wrong; the first:" << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Renames, RootLeavesItsPath, ::testing::ValuesIn(kAways),
                         [](const auto& row) { return std::string(row.param.name); });

// What was reported before the folder above went is kept, and the folder found at its path again
// is watched again.
TEST(RootLeavesItsPath, ItsEarlierChangesStayAndItIsFollowedBack) {
  TempDir t;
  const std::string root = t / "P/R";
  MakeDir(t / "P");
  MakeDir(root);
  Fence fence;
  Watcher w(root, false);
  ASSERT_NE(w.id(), 0u);
  Touch(root + "/before");
  fence.Pass();
  Rename(t / "P", t / "P2");
  Touch(t / "P2/R/gone");
  fence.Pass();
  EXPECT_EQ(w.rec.notes,
            (std::vector<Note>{{SHCNE_CREATE, root + "/before", ""}, {SHCNE_RMDIR, root, ""}}))
      << Listed(w.rec.notes);
  w.rec.notes.clear();
  Rename(t / "P2", t / "P");
  ASSERT_TRUE(w.WaitFor({SHCNE_MKDIR, root, ""})) << Listed(w.rec.notes);
  Touch(root + "/after");
  fence.Pass();
  ASSERT_FALSE(w.rec.notes.empty());
  EXPECT_EQ(w.rec.notes.back(), (Note{SHCNE_CREATE, root + "/after", ""})) << Listed(w.rec.notes);
  std::map<std::string, int> seen;
  for (const Note& n : w.rec.notes) EXPECT_EQ(++seen[n.item], 1) << "twice: " << n.item;
}

}  // namespace
