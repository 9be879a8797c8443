// Several writers at once in one recursive tree, each doing random operations of the kinds the
// scenarios take one at a time. Each writer keeps its own model of the notifications its changes
// must give, by kind and by path (both paths of a rename); after each phase what arrived is
// compared with the models note by note: nothing may be missing, nothing extra. Short here;
// WENDREL_CN_STRESS_OPS (operations per writer) makes it long, as the soak does.
//
// A few changes made where no watch can exist yet (inside a folder that has just appeared, before
// the service has read of it) show differently, as inotify shows nothing of them: they may arrive
// in the one other form named in kCases, and the test counts how often each did.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "shell/ShlObj.h"
#include "shell/linux/ChangeNotify.h"

namespace {

using cn::Fence;
using cn::Note;
using cn::TempDir;
using cn::Watcher;

constexpr LONG kCounted = SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR |
                          SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR;
constexpr int kWriters = 4;
constexpr int kOpsPerPhase = 150;
constexpr int kMovesInPerPhase = 8;

// The other form a change may take, and why.
enum Case {
  kMadeAndRemoved,   // a file made and removed in a folder not yet watched: nothing at all
  kRenamedInside,    // a file renamed inside a folder not yet watched: one create of its last name
  kRenamedInto,      // a file renamed into a folder not yet watched: a delete and a create
  kFilledOldFolder,  // an old folder moved into a moved-in folder not yet watched, then filled:
                     // the service takes it as having come along (and counts the guess)
  kCases
};
const char* const kCaseNames[kCases] = {
    "made and removed before its folder was watched", "renamed inside a folder not yet watched",
    "renamed into a folder not yet watched", "an old folder moved into a new one and filled"};

// One notification the model expects: of this kind, for the first of `paths` it arrives under.
// Paths of entries listed rather than seen as events are those they have when the service lists
// them: every path such an entry had during the phase is accepted.
struct Expect {
  LONG kind;
  std::vector<std::string> paths;
  std::string path2;  // a rename's new path
  bool open = false;  // may be listed later, under a later path
};

// What one change must give, or else (where `other` is a case) what it may give instead.
struct Change {
  std::vector<Expect> must;
  std::vector<Expect> instead;
  int other = -1;
};

using Received = std::map<std::tuple<LONG, std::string, std::string>, int>;

bool Take(Received& got, const std::vector<Expect>& want) {
  Received trial = got;
  for (const Expect& e : want) {
    bool found = false;
    for (const std::string& p : e.paths) {
      auto it = trial.find({e.kind, p, e.path2});
      if (it != trial.end() && it->second > 0) {
        --it->second;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  got.swap(trial);
  return true;
}

std::string Describe(const Expect& e) {
  char kind[16];
  std::snprintf(kind, sizeof kind, "0x%lx ", static_cast<unsigned long>(e.kind));
  std::string text = kind + e.paths.back();
  if (!e.path2.empty()) text += " -> " + e.path2;
  return text;
}

// One writer's part of the tree, as it knows it. Things made or moved in during the current phase
// are fresh: the service may not have got to them yet. Only the changes the model knows how to
// predict are made inside them (see kCases); removals and moves out take settled folders only.
class Writer {
 public:
  Writer(std::string w, std::string o, int id, unsigned seed)
      : w_(std::move(w)), o_(std::move(o)), rng_(seed) {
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

  // The phase is over and its notifications compared: what was fresh is watched now.
  void Settle() {
    fresh_.clear();
    nested_.clear();
    changes_.clear();
    renames_.clear();
  }
  const std::deque<Change>& Changes() const { return changes_; }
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
  std::vector<std::string> FreshFolders() const {
    std::vector<std::string> out;
    for (const auto& [rel, isDir] : entries_)
      if (isDir && IsFresh(rel)) out.push_back(rel);
    return out;
  }
  std::vector<std::string> Below(const std::string& rel) const {
    std::vector<std::string> out;
    for (auto it = entries_.lower_bound(rel + "/");
         it != entries_.end() && it->first.rfind(rel + "/", 0) == 0; ++it)
      out.push_back(it->first);
    return out;
  }

  // What the model expects of one change; entries inside fresh folders may be listed later.
  Expect Note(LONG kind, const std::string& rel, const std::string& rel2 = {}) {
    Expect e{kind, {Full(rel)}, rel2.empty() ? std::string() : Full(rel2), false};
    const std::string parent = rel.substr(0, rel.rfind('/'));
    e.open = e.path2.empty() && IsFresh(parent);
    if (!e.open) return e;
    // Listed before the service has read of renames of the folders above it, it is told under
    // the names they had: a history as true as the other order.
    std::string earlier = rel;
    for (auto r = renames_.rbegin(); r != renames_.rend(); ++r)
      if (earlier.rfind(r->second + "/", 0) == 0) {
        earlier = r->first + earlier.substr(r->second.size());
        e.paths.insert(e.paths.begin(), Full(earlier));
      }
    return e;
  }
  Change& Add(std::vector<Expect> must, std::vector<Expect> instead = {}, int other = -1) {
    changes_.push_back({std::move(must), std::move(instead), other});
    return changes_.back();
  }
  // A file made in `folder`: an old folder that was moved into a fresh one gets written.
  void Written(const std::string& folder) {
    for (auto& [path, change] : nested_)
      if (path == folder && change->other < 0) change->other = kFilledOldFolder;
  }

  void Move(const std::string& from, const std::string& to) {
    renames_.emplace_back(from, to);
    std::map<std::string, bool> moved;
    moved[to] = entries_[from];
    for (const std::string& b : Below(from)) moved[to + b.substr(from.size())] = entries_[b];
    for (const std::string& b : Below(from)) entries_.erase(b);
    entries_.erase(from);
    entries_.insert(moved.begin(), moved.end());
    auto moves = [&](const std::string& p) { return p == from || p.rfind(from + "/", 0) == 0; };
    for (std::string& f : fresh_)
      if (moves(f)) f.replace(0, from.size(), to);
    for (auto& [path, change] : nested_)
      if (moves(path)) path.replace(0, from.size(), to);
    // Entries not yet listed may be listed under their new paths.
    const std::string fullFrom = Full(from), fullTo = Full(to);
    for (Change& c : changes_)
      for (std::vector<Expect>* list : {&c.must, &c.instead})
        for (Expect& e : *list) {
          const std::string& last = e.paths.back();
          if (e.open && (last == fullFrom || last.rfind(fullFrom + "/", 0) == 0))
            e.paths.push_back(fullTo + last.substr(fullFrom.size()));
        }
  }
  void Check(bool ok, const char* what, const std::string& path) {
    if (!ok && failed_.empty())
      failed_ = std::string(what) + " " + path + ": " + std::generic_category().message(errno);
  }
  void MakeFile(const std::string& rel) {
    const int fd = ::open(Full(rel).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    Check(fd >= 0, "create", rel);
    ::close(fd);
    entries_[rel] = false;
  }
  void MakeFolder(const std::string& rel) {
    Check(::mkdir(Full(rel).c_str(), 0755) == 0, "mkdir", rel);
    entries_[rel] = true;
  }
  // A prepared tree moved in under `into`; returns its new name.
  std::string MoveIn(const std::string& into) {
    const int i = unusedIn_.back();
    unusedIn_.pop_back();
    ++movesIn_;
    std::string to = into + "/" + NewName();
    const std::string from = o_ + "/" + mine_ + "/in" + std::to_string(i);
    Check(::rename(from.c_str(), Full(to).c_str()) == 0, "move in", to);
    for (const char* part : {"", "/a", "/a/b"}) entries_[to + part] = true;
    entries_[to + "/f"] = false;
    entries_[to + "/a/b/g"] = false;
    return to;
  }

  void Step() {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng_);
    const std::vector<std::string> settled = Folders(true);
    if (kind < 18) {  // a file made anywhere
      const std::string folder = Pick(Folders(false)), rel = folder + "/" + NewName();
      Add({Note(SHCNE_CREATE, rel)});
      MakeFile(rel);
      Written(folder);
    } else if (kind < 27) {  // a folder made anywhere
      const std::string folder = Pick(Folders(false)), rel = folder + "/" + NewName();
      Add({Note(SHCNE_MKDIR, rel)});
      MakeFolder(rel);
      Written(folder);
      if (!IsFresh(rel)) fresh_.push_back(rel);
    } else if (kind < 33) {  // mkdir -p a/b/c && touch a/b/c/f
      const std::string folder = Pick(Folders(false)), top = folder + "/" + NewName();
      std::vector<Expect> notes;
      notes.push_back(Note(SHCNE_MKDIR, top));
      MakeFolder(top);
      Written(folder);
      if (!IsFresh(top)) fresh_.push_back(top);
      std::string rel = top;
      for (int level = 1; level < 3; ++level) {
        rel += "/" + NewName();
        notes.push_back(Note(SHCNE_MKDIR, rel));
        MakeFolder(rel);
      }
      notes.push_back(Note(SHCNE_CREATE, rel + "/f"));
      MakeFile(rel + "/f");
      Add(std::move(notes));
    } else if (kind < 39) {  // a fresh folder renamed, within its settled folder or into another
      std::vector<std::string> tops;
      for (const std::string& f : fresh_) {
        const std::string parent = f.substr(0, f.rfind('/'));
        if (!IsFresh(parent) && entries_.count(f)) tops.push_back(f);
      }
      if (tops.empty()) return;
      const std::string from = Pick(tops), to = Pick(settled) + "/" + NewName();
      if (to.rfind(from + "/", 0) == 0) return;
      Add({Note(SHCNE_RENAMEFOLDER, from, to)});
      Check(::rename(Full(from).c_str(), Full(to).c_str()) == 0, "rename", from);
      Move(from, to);
    } else if (kind < 46) {  // a settled file renamed across subfolders
      std::vector<std::string> files;
      for (const auto& [rel, isDir] : entries_)
        if (!isDir && !IsFresh(rel.substr(0, rel.rfind('/')))) files.push_back(rel);
      if (files.empty()) return;
      const std::string from = Pick(files), to = Pick(settled) + "/" + NewName();
      Add({Note(SHCNE_RENAMEITEM, from, to)});
      Check(::rename(Full(from).c_str(), Full(to).c_str()) == 0, "rename", from);
      Move(from, to);
    } else if (kind < 51) {  // a settled file renamed into a folder that has just appeared
      std::vector<std::string> files;
      for (const auto& [rel, isDir] : entries_)
        if (!isDir && !IsFresh(rel.substr(0, rel.rfind('/')))) files.push_back(rel);
      const std::vector<std::string> into = FreshFolders();
      if (files.empty() || into.empty()) return;
      const std::string from = Pick(files), folder = Pick(into), to = folder + "/" + NewName();
      Expect rename = Note(SHCNE_RENAMEITEM, from, to);
      Add({rename}, {Note(SHCNE_DELETE, from), Note(SHCNE_CREATE, to)}, kRenamedInto);
      Check(::rename(Full(from).c_str(), Full(to).c_str()) == 0, "rename", from);
      Move(from, to);
      Written(folder);
    } else if (kind < 56) {  // a settled folder renamed, whatever is fresh below it
      std::vector<std::string> folders;
      for (const std::string& f : settled)
        if (f != mine_) folders.push_back(f);
      if (folders.empty()) return;
      const std::string from = Pick(folders), to = Pick(settled) + "/" + NewName();
      if (to.rfind(from + "/", 0) == 0) return;
      Add({Note(SHCNE_RENAMEFOLDER, from, to)});
      Check(::rename(Full(from).c_str(), Full(to).c_str()) == 0, "rename", from);
      Move(from, to);
    } else if (kind < 63) {  // a prepared tree moved in, into a settled folder or a fresh one
      if (unusedIn_.empty() || movesIn_ >= kMovesInPerPhase) return;
      const std::string into = Pick(Folders(false));
      const bool intoFresh = IsFresh(into);
      const std::string peek = into + "/n" + std::to_string(names_ + 1);
      Change& c = Add({Note(SHCNE_MKDIR, peek)});
      const std::string to = MoveIn(into);
      Written(into);
      if (intoFresh) {
        nested_.push_back({to, &c});
      } else {
        fresh_.push_back(to);
      }
    } else if (kind < 70) {  // a prepared tree moved in and filled at once
      if (unusedIn_.empty() || movesIn_ >= kMovesInPerPhase || settled.empty()) return;
      const std::string into = Pick(settled);
      const std::string to = into + "/n" + std::to_string(names_ + 1);
      Add({Note(SHCNE_MKDIR, to)});
      MoveIn(into);
      fresh_.push_back(to);
      const std::string file = to + "/" + NewName(), sub = to + "/" + NewName();
      const std::string deep = to + "/a/b/" + NewName(), deeper = sub + "/" + NewName();
      Add({Note(SHCNE_CREATE, file), Note(SHCNE_MKDIR, sub), Note(SHCNE_CREATE, deep),
           Note(SHCNE_CREATE, deeper)});
      MakeFile(file);
      MakeFolder(sub);
      MakeFile(deep);
      MakeFile(deeper);
    } else if (kind < 77) {  // a settled subtree moved out, then changed where it went
      std::vector<std::string> folders;
      for (const std::string& f : settled)
        if (f != mine_ && !HasFreshBelow(f)) folders.push_back(f);
      if (folders.empty()) return;
      const std::string from = Pick(folders);
      const std::string to = o_ + "/" + mine_ + "/gone" + NewName();
      Add({Note(SHCNE_RMDIR, from)});
      Check(::rename(Full(from).c_str(), to.c_str()) == 0, "move out", from);
      ::close(::open((to + "/changed-outside").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      for (const std::string& b : Below(from)) entries_.erase(b);
      entries_.erase(from);
    } else if (kind < 84) {  // rm -rf of a settled subtree: one notification for each thing in it
      std::vector<std::string> folders;
      for (const std::string& f : settled)
        if (f != mine_ && !HasFreshBelow(f)) folders.push_back(f);
      if (folders.empty()) return;
      const std::string from = Pick(folders);
      std::vector<Expect> notes;
      for (const std::string& b : Below(from))
        notes.push_back(Note(entries_[b] ? SHCNE_RMDIR : SHCNE_DELETE, b));
      notes.push_back(Note(SHCNE_RMDIR, from));
      Add(std::move(notes));
      cn::RemoveTree(AT_FDCWD, Full(from).c_str());
      for (const std::string& b : Below(from)) entries_.erase(b);
      entries_.erase(from);
    } else if (kind < 92) {  // a file made and removed again in a folder that has just appeared
      const std::vector<std::string> into = FreshFolders();
      if (into.empty()) return;
      const std::string folder = Pick(into), rel = folder + "/" + NewName();
      Written(folder);
      Expect made = Note(SHCNE_CREATE, rel), gone = Note(SHCNE_DELETE, rel);
      gone.open = false;
      Add({made, gone}, {}, kMadeAndRemoved);
      MakeFile(rel);
      Check(::unlink(Full(rel).c_str()) == 0, "unlink", rel);
      entries_.erase(rel);
    } else {  // a file made and renamed in a folder that has just appeared
      const std::vector<std::string> into = FreshFolders();
      if (into.empty()) return;
      const std::string folder = Pick(into);
      const std::string rel = folder + "/" + NewName(), rel2 = folder + "/" + NewName();
      Written(folder);
      Add({Note(SHCNE_CREATE, rel), Note(SHCNE_RENAMEITEM, rel, rel2)}, {Note(SHCNE_CREATE, rel2)},
          kRenamedInside);
      MakeFile(rel);
      Check(::rename(Full(rel).c_str(), Full(rel2).c_str()) == 0, "rename", rel);
      Move(rel, rel2);
    }
  }

  std::string w_, o_, mine_;
  std::mt19937 rng_;
  std::map<std::string, bool> entries_;  // relative to the watched folder: is a folder
  std::vector<std::string> fresh_;
  // Old folders moved into fresh ones, and the change that expects them.
  std::vector<std::pair<std::string, Change*>> nested_;
  std::deque<Change> changes_;                                // this phase's, in the order made
  std::vector<std::pair<std::string, std::string>> renames_;  // this phase's, in order
  std::vector<int> unusedIn_;
  int movesIn_ = 0;
  long names_ = 0;
  std::string failed_;
};

TEST(ChangeNotifyStress, SeveralWritersGetExactlyTheirModelsNotifications) {
  int opsPerWriter = 3 * kOpsPerPhase;
  if (const char* env = std::getenv("WENDREL_CN_STRESS_OPS"))
    opsPerWriter = std::max(kOpsPerPhase, std::atoi(env));
  const int phases = opsPerWriter / kOpsPerPhase;
  const unsigned seed = std::random_device{}();
  RecordProperty("seed", static_cast<int>(seed));

  TempDir t;
  const std::string w = t / "w", o = t / "out";
  cn::MakeDir(w);
  cn::MakeDir(o);
  std::vector<Writer> writers;
  writers.reserve(kWriters);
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

  long expected = 0, received = 0;
  int other[kCases] = {};
  for (int phase = 0; phase < phases; ++phase) {
    std::vector<std::thread> threads;
    threads.reserve(writers.size());
    for (Writer& wr : writers) threads.emplace_back([&wr] { wr.Phase(kOpsPerPhase); });
    for (std::thread& th : threads) th.join();
    for (Writer& wr : writers) ASSERT_EQ(wr.Failed(), "") << "seed " << seed;
    fence.Pass();

    Received got;
    for (const Note& n : watcher.rec.notes) ++got[{n.event, n.item, n.item2}];
    received += static_cast<long>(watcher.rec.notes.size());
    if (std::getenv("WENDREL_CN_STRESS_DUMP"))
      for (const Note& n : watcher.rec.notes)
        std::printf("got 0x%lx %s -> %s\n", static_cast<unsigned long>(n.event), n.item.c_str(),
                    n.item2.c_str());
    watcher.rec.notes.clear();
    std::string lost;
    // Every change that has one form only first, so the others' choices cannot take its notes.
    for (int pass = 0; pass < 2; ++pass)
      for (const Writer& wr : writers)
        for (const Change& c : wr.Changes()) {
          if ((c.other >= 0) != (pass == 1)) continue;
          expected += static_cast<long>(c.must.size());
          if (Take(got, c.must)) continue;
          if (c.other >= 0 && Take(got, c.instead)) {
            ++other[c.other];
            continue;
          }
          for (const Expect& e : c.must) lost += "\n  " + Describe(e);
        }
    std::string invented;
    for (const auto& [key, count] : got)
      for (int i = 0; i < count; ++i)
        invented += "\n  " + Describe({std::get<0>(key), {std::get<1>(key)}, std::get<2>(key)});
    if (const char* dump = std::getenv("WENDREL_CN_STRESS_DUMP");
        dump && (!lost.empty() || !invented.empty()))
      for (const Writer& wr : writers)
        for (const Change& c : wr.Changes())
          for (const Expect& e : c.must) {
            std::string all;
            for (const std::string& p : e.paths) all += " " + p;
            std::printf("change (case %d): 0x%lx%s -> %s\n", c.other,
                        static_cast<unsigned long>(e.kind), all.c_str(), e.path2.c_str());
          }
    EXPECT_EQ(lost, "") << "phase " << phase + 1 << ", seed " << seed << ": lost";
    EXPECT_EQ(invented, "") << "phase " << phase + 1 << ", seed " << seed << ": invented";
    if (!lost.empty() || !invented.empty()) break;
    for (Writer& wr : writers) wr.Settle();
  }
  EXPECT_EQ(ChangeNotifyOverflowCount(), overflowsBefore);
  const std::uint64_t ambiguous = ChangeNotifyAmbiguousCount() - ambiguousBefore;
  RecordProperty("ambiguous", static_cast<int>(ambiguous));
  std::string others;
  for (int i = 0; i < kCases; ++i) {
    RecordProperty("case" + std::to_string(i), other[i]);
    others += "; " + std::string(kCaseNames[i]) + ": " + std::to_string(other[i]);
  }
  std::printf(
      "%d writers, %d phases: %ld notifications expected, %ld received; counted as guesses "
      "by the service: %llu%s\n",
      kWriters, phases, expected, received, static_cast<unsigned long long>(ambiguous),
      others.c_str());
}

}  // namespace
