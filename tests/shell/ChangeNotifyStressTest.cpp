// Several writers at once in one recursive tree, each doing random operations of the kinds the
// scenarios take one at a time, every one of which gives exactly one notification: the total
// received equals the total made, exactly, phase after phase. Short here; WENDREL_CN_STRESS_OPS
// (operations per writer) makes it long, as the soak does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "shell/ChangeNotify.h"
#include "shell/ShlObj.h"

namespace {

using cn::Fence;
using cn::TempDir;
using cn::Watcher;

constexpr LONG kCounted = SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR | SHCNE_RENAMEITEM |
                          SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR;
constexpr int kWriters = 4;
constexpr int kOpsPerPhase = 150;
constexpr int kMovesInPerPhase = 4;

bool Ok(int rc) { return rc == 0; }

// One writer's part of the tree, as it knows it. Things made or moved in during the current phase
// are fresh: the service may not have got to them yet, so nothing is removed from or renamed inside
// them before the next phase (such a change inside an unwatched folder is seen by nobody). Renames
// of fresh folders themselves, and of settled folders above fresh ones, are fair game.
class Writer {
 public:
  Writer(std::string w, std::string o, int id, unsigned seed) : w_(std::move(w)), o_(std::move(o)), rng_(seed) {
    mine_ = "w" + std::to_string(id);
    entries_[mine_] = true;
  }

  // Before registering: the writer's own folder and the subtrees it will move in later.
  void Prepare(int phases) {
    ::mkdir((w_ + "/" + mine_).c_str(), 0755);
    ::mkdir((o_ + "/" + mine_).c_str(), 0755);
    for (int i = 0; i < phases * kMovesInPerPhase; ++i) {
      const std::string top = o_ + "/" + mine_ + "/in" + std::to_string(i);
      ::mkdir(top.c_str(), 0755);
      ::mkdir((top + "/a").c_str(), 0755);
      ::mkdir((top + "/a/b").c_str(), 0755);
      ::close(::open((top + "/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      ::close(::open((top + "/a/b/g").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      unusedIn_.push_back(i);
    }
  }

  void Phase(int ops) {
    movesIn_ = 0;
    for (int i = 0; i < ops; ++i) Step();
  }

  void Settle() { fresh_.clear(); }
  long Made() const { return made_; }
  std::string Failed() const { return failed_; }

 private:
  std::string Full(const std::string& rel) const { return w_ + "/" + rel; }
  std::string NewName() { return "n" + std::to_string(++names_); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng_)];
  }

  bool IsFresh(const std::string& rel) const {
    for (const std::string& f : fresh_)
      if (rel == f || rel.rfind(f + "/", 0) == 0) return true;
    return false;
  }
  bool HasFreshBelow(const std::string& rel) const {
    for (const std::string& f : fresh_)
      if (f == rel || f.rfind(rel + "/", 0) == 0) return true;
    return false;
  }
  std::vector<std::string> Folders(bool settledOnly) const {
    std::vector<std::string> out;
    for (const auto& [rel, isDir] : entries_)
      if (isDir && (!settledOnly || !IsFresh(rel))) out.push_back(rel);
    return out;
  }
  std::vector<std::string> Below(const std::string& rel) const {
    std::vector<std::string> out;
    for (auto it = entries_.lower_bound(rel + "/"); it != entries_.end() && it->first.rfind(rel + "/", 0) == 0; ++it)
      out.push_back(it->first);
    return out;
  }
  void Move(const std::string& from, const std::string& to) {
    std::map<std::string, bool> moved;
    moved[to] = entries_[from];
    for (const std::string& b : Below(from)) moved[to + b.substr(from.size())] = entries_[b];
    for (const std::string& b : Below(from)) entries_.erase(b);
    entries_.erase(from);
    entries_.insert(moved.begin(), moved.end());
    for (std::string& f : fresh_)
      if (f == from || f.rfind(from + "/", 0) == 0) f = to + f.substr(from.size());
  }
  void Check(bool ok, const char* what, const std::string& path) {
    if (!ok && failed_.empty()) failed_ = std::string(what) + " " + path + ": " + std::strerror(errno);
  }

  void Step() {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng_);
    const std::vector<std::string> settled = Folders(true);
    if (kind < 25) {  // a file made anywhere
      const std::string rel = Pick(Folders(false)) + "/" + NewName();
      const int fd = ::open(Full(rel).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      Check(fd >= 0, "create", rel);
      ::close(fd);
      entries_[rel] = false;
      made_ += 1;
    } else if (kind < 37) {  // a folder made anywhere
      const std::string rel = Pick(Folders(false)) + "/" + NewName();
      Check(Ok(::mkdir(Full(rel).c_str(), 0755)), "mkdir", rel);
      entries_[rel] = true;
      fresh_.push_back(rel);
      made_ += 1;
    } else if (kind < 45) {  // mkdir -p a/b/c && touch a/b/c/f
      const std::string top = Pick(Folders(false)) + "/" + NewName();
      std::string rel = top;
      for (int level = 0; level < 3; ++level) {
        if (level) rel += "/" + NewName();
        Check(Ok(::mkdir(Full(rel).c_str(), 0755)), "mkdir", rel);
        entries_[rel] = true;
      }
      const std::string file = rel + "/f";
      ::close(::open(Full(file).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      entries_[file] = false;
      fresh_.push_back(top);
      made_ += 4;
    } else if (kind < 55) {  // a fresh folder renamed, within its settled folder or into another
      std::vector<std::string> tops;
      for (const std::string& f : fresh_) {
        const std::string parent = f.substr(0, f.rfind('/'));
        if (!IsFresh(parent) && entries_.count(f)) tops.push_back(f);
      }
      if (tops.empty()) return;
      const std::string from = Pick(tops);
      const std::string to = Pick(settled) + "/" + NewName();
      if (to.rfind(from + "/", 0) == 0) return;
      Check(Ok(::rename(Full(from).c_str(), Full(to).c_str())), "rename", from);
      Move(from, to);
      made_ += 1;
    } else if (kind < 63) {  // a settled file renamed
      std::vector<std::string> files;
      for (const auto& [rel, isDir] : entries_)
        if (!isDir && !IsFresh(rel.substr(0, rel.rfind('/')))) files.push_back(rel);
      if (files.empty()) return;
      const std::string from = Pick(files), to = Pick(settled) + "/" + NewName();
      Check(Ok(::rename(Full(from).c_str(), Full(to).c_str())), "rename", from);
      Move(from, to);
      made_ += 1;
    } else if (kind < 70) {  // a settled folder renamed, whatever is fresh below it
      std::vector<std::string> folders;
      for (const std::string& f : settled)
        if (f != mine_) folders.push_back(f);
      if (folders.empty()) return;
      const std::string from = Pick(folders);
      const std::string to = Pick(settled) + "/" + NewName();
      if (to.rfind(from + "/", 0) == 0) return;
      Check(Ok(::rename(Full(from).c_str(), Full(to).c_str())), "rename", from);
      Move(from, to);
      made_ += 1;
    } else if (kind < 80) {  // a subtree moved in from outside (and, as it goes on, filled)
      if (unusedIn_.empty() || movesIn_ >= kMovesInPerPhase) return;
      const int i = unusedIn_.back();
      unusedIn_.pop_back();
      ++movesIn_;
      const std::string to = Pick(settled) + "/" + NewName();
      const std::string from = o_ + "/" + mine_ + "/in" + std::to_string(i);
      Check(Ok(::rename(from.c_str(), Full(to).c_str())), "move in", to);
      for (const char* part : {"", "/a", "/a/b"}) entries_[to + part] = true;
      entries_[to + "/f"] = false;
      entries_[to + "/a/b/g"] = false;
      fresh_.push_back(to);
      made_ += 1;
    } else if (kind < 90) {  // a settled subtree moved out, then changed where it went
      std::vector<std::string> folders;
      for (const std::string& f : settled)
        if (f != mine_ && !HasFreshBelow(f)) folders.push_back(f);
      if (folders.empty()) return;
      const std::string from = Pick(folders);
      const std::string to = o_ + "/" + mine_ + "/gone" + NewName();
      Check(Ok(::rename(Full(from).c_str(), to.c_str())), "move out", from);
      ::close(::open((to + "/changed-outside").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      for (const std::string& b : Below(from)) entries_.erase(b);
      entries_.erase(from);
      made_ += 1;
    } else {  // rm -rf of a settled subtree: one notification for each thing in it
      std::vector<std::string> folders;
      for (const std::string& f : settled)
        if (f != mine_ && !HasFreshBelow(f)) folders.push_back(f);
      if (folders.empty()) return;
      const std::string from = Pick(folders);
      const std::vector<std::string> below = Below(from);
      cn::RemoveTree(AT_FDCWD, Full(from).c_str());
      for (const std::string& b : below) entries_.erase(b);
      entries_.erase(from);
      made_ += 1 + static_cast<long>(below.size());
    }
  }

  std::string w_, o_, mine_;
  std::mt19937 rng_;
  std::map<std::string, bool> entries_;  // relative to the watched folder: is a folder
  std::vector<std::string> fresh_;
  std::vector<int> unusedIn_;
  int movesIn_ = 0;
  long names_ = 0;
  long made_ = 0;
  std::string failed_;
};

TEST(ChangeNotifyStress, SeveralWritersGetExactlyOneNotificationPerChange) {
  int opsPerWriter = 3 * kOpsPerPhase;
  if (const char* env = std::getenv("WENDREL_CN_STRESS_OPS")) opsPerWriter = std::max(kOpsPerPhase, std::atoi(env));
  const int phases = opsPerWriter / kOpsPerPhase;
  const unsigned seed = std::random_device{}();
  RecordProperty("seed", static_cast<int>(seed));

  TempDir t;
  const std::string w = t / "w", o = t / "out";
  cn::MakeDir(w);
  cn::MakeDir(o);
  std::vector<Writer> writers;
  for (int i = 0; i < kWriters; ++i) writers.emplace_back(w, o, i, seed + static_cast<unsigned>(i));
  for (Writer& wr : writers) wr.Prepare(phases);
  cn::WaitPastStatusTimes(t.Path());
  Fence fence;
  Watcher watcher(w, true, kCounted);
  ASSERT_NE(watcher.id(), 0u);
  fence.Pass();
  watcher.rec.notes.clear();
  const std::uint64_t ambiguousBefore = ChangeNotifyAmbiguousCount();
  const std::uint64_t overflowsBefore = ChangeNotifyOverflowCount();

  long made = 0;
  for (int phase = 0; phase < phases; ++phase) {
    std::vector<std::thread> threads;
    for (Writer& wr : writers) threads.emplace_back([&wr] { wr.Phase(kOpsPerPhase); });
    for (std::thread& th : threads) th.join();
    made = 0;
    for (Writer& wr : writers) {
      ASSERT_EQ(wr.Failed(), "") << "seed " << seed;
      made += wr.Made();
    }
    fence.Pass();
    ASSERT_EQ(static_cast<long>(watcher.rec.notes.size()), made)
        << "phase " << phase + 1 << " of " << phases << ", seed " << seed << ", undecidable "
        << ChangeNotifyAmbiguousCount() - ambiguousBefore << ", updatedir " << watcher.rec.Count(SHCNE_UPDATEDIR);
    for (Writer& wr : writers) wr.Settle();
  }
  EXPECT_EQ(watcher.rec.Count(SHCNE_UPDATEDIR), 0);
  EXPECT_EQ(ChangeNotifyOverflowCount(), overflowsBefore);
  const std::uint64_t ambiguous = ChangeNotifyAmbiguousCount() - ambiguousBefore;
  RecordProperty("undecidable", static_cast<int>(ambiguous));
  std::printf("%ld changes by %d writers in %d phases: %zu notifications; %llu reported although "
              "undecidable\n",
              made, kWriters, phases, watcher.rec.notes.size(), static_cast<unsigned long long>(ambiguous));
}

}  // namespace
