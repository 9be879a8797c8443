// What an indexer or a sync tool needs of a recursive watch: a consumer that keeps a copy of the
// tree's paths from nothing but the notifications (listing from disk what they tell it to look at)
// ends up with the tree that is on disk, and the service's kernel watches are the tree's folders,
// each once. Several writers change the tree at once, in their own areas and across them, with the
// moves that once left a folder unwatched for good (an old folder moved into one made or moved in
// a moment before); after each round the copy and the watches are compared with the disk.
//
// Short here; WENDREL_CN_MIRROR_OPS (operations per writer per round) and WENDREL_CN_MIRROR_ROUNDS
// make it long, as the soak does. WENDREL_CN_MIRROR_SEED replays a seed: each writer's operations
// follow from the seed alone (its choices read its own model only), the interleaving does not.
// To narrow a failure down: WENDREL_CN_MIRROR_WRITERS=1 makes one writer's operations a script,
// and WENDREL_CN_MIRROR_DUMP prints a failed round's operations and notifications in full.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "Mounted.h"
#include "shell/ShlObj.h"
#include "shell/linux/ChangeNotify.h"

namespace {

using cn::Fence;
using cn::Note;
using cn::Watcher;

constexpr LONG kEvents = SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR |
                         SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR;
constexpr int kOpsPerRound = 300;
constexpr int kRounds = 4;
constexpr int kMaxDepth = 14;            // path components below the watched folder
constexpr std::size_t kMaxOwned = 300;   // a writer's entries, beyond which it removes first
constexpr std::size_t kShown = 25;       // differences listed
constexpr std::size_t kTraced = 6;       // differences whose history is listed
constexpr std::size_t kTraceLines = 24;  // lines of history for each

// Paths relative to the watched folder, and whether each is a folder.
using Tree = std::map<std::string, bool>;

bool Under(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path[folder.size()] == '/' &&
                            path.compare(0, folder.size(), folder) == 0);
}

std::string Join(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

std::string BaseName(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

// Everything strictly below `rel` ("" is the whole tree): one range of the ordered map.
std::pair<Tree::iterator, Tree::iterator> RangeBelow(Tree& tree, const std::string& rel) {
  if (rel.empty()) return {tree.begin(), tree.end()};
  const std::string prefix = rel + "/";
  auto first = tree.lower_bound(prefix);
  auto last = first;
  while (last != tree.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
  return {first, last};
}

// Lists what is below `rel` into `tree`, as it is now. Returns false when `rel` itself cannot be
// opened; folders that go while they are being listed are added to `unlisted`.
bool ListInto(const std::string& root, const std::string& rel, Tree& tree,
              std::set<std::string>* unlisted) {
  DIR* d = ::opendir((rel.empty() ? root : root + "/" + rel).c_str());
  if (!d) return false;
  std::vector<std::string> folders;
  while (dirent* e = ::readdir(d)) {  // NOLINT(concurrency-mt-unsafe): one stream, one thread
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder =
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    const std::string child = Join(rel, e->d_name);
    tree[child] = folder;
    if (folder) folders.push_back(child);
  }
  ::closedir(d);
  for (const std::string& f : folders)
    if (!ListInto(root, f, tree, unlisted) && unlisted) unlisted->insert(f);
  return true;
}

// The consumer: reads each notification as it is dispatched on the loop, as a window would, and
// keeps its copy of the tree from them alone.
class Mirror : public WindowProcedure {
 public:
  explicit Mirror(std::string root) : root_(std::move(root)) {}

  // Its first look, before anything changes.
  void Start() {
    tree_.clear();
    unlisted_.clear();
    List("");
  }
  LRESULT WindowProc(HWND, UINT, WPARAM wParam, LPARAM lParam) override {
    const auto* pidls = reinterpret_cast<const PCIDLIST_ABSOLUTE*>(wParam);
    Note n{static_cast<LONG>(lParam), ILPathOf(pidls[0]),
           pidls[1] ? ILPathOf(pidls[1]) : std::string()};
    Apply(n);
    notes.push_back(std::move(n));
    return 0;
  }

  const Tree& tree() const { return tree_; }
  // Folders the copy knows of that were gone each time it went to list them.
  const std::set<std::string>& unlisted() const { return unlisted_; }

  std::vector<Note> notes;  // this round's, for the record
  long listings = 0;

 private:
  std::optional<std::string> Rel(const std::string& path) const {
    if (path == root_) return std::string();
    if (path.size() > root_.size() && path[root_.size()] == '/' &&
        path.compare(0, root_.size(), root_) == 0)
      return path.substr(root_.size() + 1);
    return std::nullopt;
  }
  void List(const std::string& rel) {
    ++listings;
    for (auto it = unlisted_.begin(); it != unlisted_.end();)
      it = Under(*it, rel) ? unlisted_.erase(it) : std::next(it);
    if (!ListInto(root_, rel, tree_, &unlisted_) && !rel.empty()) unlisted_.insert(rel);
  }
  void EraseBelow(const std::string& rel) {
    const auto [first, last] = RangeBelow(tree_, rel);
    tree_.erase(first, last);
    for (auto it = unlisted_.begin(); it != unlisted_.end();)
      it = Under(*it, rel) && *it != rel ? unlisted_.erase(it) : std::next(it);
  }
  void Erase(const std::string& rel) {
    EraseBelow(rel);
    tree_.erase(rel);
    unlisted_.erase(rel);
  }
  // What arrives is what is there now: whatever the copy held at that place (listed there ahead
  // of this note, while the service may not have been watching it yet) is replaced.
  void Arrive(const std::string& rel, bool folder) {
    EraseBelow(rel);
    tree_[rel] = folder;
    if (folder) List(rel);
  }
  // A rename of what the copy has: it and everything below go along. What it could not list
  // before, because it had already gone on, it lists where it is now.
  void Move(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, bool>> moved{{to, tree_[from]}};
    const auto [first, last] = RangeBelow(tree_, from);
    for (auto it = first; it != last; ++it)
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
    std::vector<std::string> relist;
    for (const std::string& u : unlisted_)
      if (Under(u, from)) relist.push_back(to + u.substr(from.size()));
    Erase(from);
    Erase(to);  // listed there ahead of this note, or an empty folder the rename replaced
    for (auto& [path, folder] : moved) tree_[path] = folder;
    for (const std::string& r : relist) List(r);
  }
  // Whether the folder that holds `rel` is in the copy. The copy lists folders as they are when
  // it gets to them, which may be after later changes that it has still to read of: a note whose
  // place the copy does not hold (its folder was renamed or removed since, as the copy saw when it
  // listed) is history the copy's listing has overtaken already.
  bool Holds(const std::string& rel) const {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return true;
    const auto it = tree_.find(rel.substr(0, slash));
    return it != tree_.end() && it->second;
  }
  void Apply(const Note& n) {
    const std::optional<std::string> a = Rel(n.item);
    switch (n.event) {
      case SHCNE_CREATE:
        if (a && !a->empty() && Holds(*a)) tree_[*a] = false;
        break;
      case SHCNE_MKDIR:
        if (a && !a->empty() && Holds(*a)) Arrive(*a, true);
        break;
      case SHCNE_DELETE:
      case SHCNE_RMDIR:
        if (a && !a->empty()) Erase(*a);
        break;
      case SHCNE_RENAMEITEM:
      case SHCNE_RENAMEFOLDER: {
        const std::optional<std::string> b = Rel(n.item2);
        if (!b || b->empty() || !Holds(*b)) {
          if (a && !a->empty()) Erase(*a);
        } else if (a && tree_.count(*a)) {
          Move(*a, *b);
        } else {
          struct stat st {};
          const bool folder = ::lstat(n.item2.c_str(), &st) == 0 ? S_ISDIR(st.st_mode)
                                                                 : n.event == SHCNE_RENAMEFOLDER;
          Arrive(*b, folder);
        }
        break;
      }
      case SHCNE_UPDATEDIR:
        if (!a) break;
        EraseBelow(*a);
        if (!a->empty()) tree_[*a] = true;
        List(*a);
        break;
      default: break;
    }
  }

  std::string root_;
  Tree tree_;
  std::set<std::string> unlisted_;
};

// One writer: its own folder w<i>, the shared folder and the other writers' folders, where it
// may put things of its own at the top. It touches only what it owns (everything below what it
// made or moved in), so its model of what it owns is exact and its choices follow from its seed.
class Writer {
 public:
  Writer(std::string root, const std::string& outside, int id, int writers, unsigned seed,
         std::atomic<long>* clock)
      : root_(std::move(root)), rng_(seed), clock_(clock), id_(id) {
    mine_ = "w" + std::to_string(id);
    outside_ = outside + "/" + mine_;
    ports_.emplace_back("shared");
    for (int j = 0; j < writers; ++j)
      if (j != id) ports_.push_back("w" + std::to_string(j));
  }

  // Before the watch: the writer's folder, its place outside, and a few old subtrees to move.
  void Prepare() {
    Check(::mkdir(Full(mine_).c_str(), 0755) == 0, "mkdir", mine_);
    Check(::mkdir(outside_.c_str(), 0755) == 0, "mkdir", outside_);
    own_[mine_] = true;
    for (int i = 0; i < 3; ++i) {
      const std::string top = Join(mine_, Name()), sub = Join(top, Name());
      MakeFolder(top);
      MakeFile(Join(top, Name()));
      MakeFolder(sub);
      MakeFile(Join(sub, Name()));
      MakeFolder(Join(sub, Name()));
    }
    log_.clear();
  }

  void Round(int ops) {
    log_.clear();
    for (int i = 0; i < ops && failed_.empty(); ++i) Step();
  }

  // What was moved out goes, once the round's checks have looked for watches left on it.
  void CleanOutside() {
    cn::RemoveTree(AT_FDCWD, outside_.c_str());
    Check(::mkdir(outside_.c_str(), 0755) == 0, "mkdir", outside_);
  }

  const std::string& Failed() const { return failed_; }
  const std::vector<std::pair<long, std::string>>& Log() const { return log_; }
  const std::map<std::string, long>& Counts() const { return counts_; }

 private:
  std::string Full(const std::string& rel) const { return root_ + "/" + rel; }
  std::string Name() { return "i" + std::to_string(id_) + "n" + std::to_string(++names_); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng_)];
  }
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  void Log(const std::string& what) { log_.emplace_back(clock_->fetch_add(1), mine_ + " " + what); }
  void Check(bool ok, const char* what, const std::string& path) {
    if (!ok && failed_.empty())
      failed_ = std::string(what) + " " + path + ": " + std::generic_category().message(errno);
  }

  static int Depth(const std::string& rel) {
    return static_cast<int>(std::count(rel.begin(), rel.end(), '/')) + 1;
  }
  int Height(const std::string& rel) {
    int h = 0;
    const auto [first, last] = RangeBelow(own_, rel);
    for (auto it = first; it != last; ++it) h = std::max(h, Depth(it->first) - Depth(rel));
    return h;
  }
  std::vector<std::string> Folders(bool withMine) const {
    std::vector<std::string> out;
    for (const auto& [rel, folder] : own_)
      if (folder && (withMine || rel != mine_)) out.push_back(rel);
    return out;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& [rel, folder] : own_)
      if (!folder) out.push_back(rel);
    return out;
  }
  // Where something `height` deep may go: a folder of its own or another's area, never inside
  // `avoid` (what is being moved), within the depth the tree allows.
  std::string Target(int height, const std::string& avoid = {}) {
    std::vector<std::string> places = Folders(true);
    places.insert(places.end(), ports_.begin(), ports_.end());
    for (int tries = 0; tries < 8; ++tries) {
      const std::string& t = Pick(places);
      if ((avoid.empty() || !Under(t, avoid)) && Depth(t) + 1 + height <= kMaxDepth) return t;
    }
    return Depth(mine_) + 1 + height <= kMaxDepth ? mine_ : std::string();
  }
  // An old folder to move, with folders of its own below it where there are such.
  std::string Movable() {
    const std::vector<std::string> folders = Folders(false);
    if (folders.empty()) return {};
    for (int tries = 0; tries < 8; ++tries) {
      const std::string& f = Pick(folders);
      if (Height(f) >= 2) return f;
    }
    return Pick(folders);
  }

  void MakeFile(const std::string& rel, bool content = false) {
    const int fd = ::open(Full(rel).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    Check(fd >= 0, "create", rel);
    if (content) Check(::write(fd, "content\n", 8) == 8, "write", rel);
    ::close(fd);
    own_[rel] = false;
  }
  void MakeFolder(const std::string& rel) {
    Check(::mkdir(Full(rel).c_str(), 0755) == 0, "mkdir", rel);
    own_[rel] = true;
  }
  // mkdir -p of `levels` new folders below `in`; returns the deepest.
  std::string MakeChain(const std::string& in, int levels) {
    std::string rel = in;
    for (int i = 0; i < levels; ++i) {
      rel = Join(rel, Name());
      MakeFolder(rel);
    }
    return rel;
  }
  void Move(const std::string& from, const std::string& to) {
    Check(::rename(Full(from).c_str(), Full(to).c_str()) == 0, "rename", from + " -> " + to);
    std::vector<std::pair<std::string, bool>> moved{{to, own_[from]}};
    const auto [first, last] = RangeBelow(own_, from);
    for (auto it = first; it != last; ++it)
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
    own_.erase(first, last);
    own_.erase(from);
    own_.insert(moved.begin(), moved.end());
  }
  void Forget(const std::string& rel) {
    const auto [first, last] = RangeBelow(own_, rel);
    own_.erase(first, last);
    own_.erase(rel);
  }
  // A subtree made outside (files, folders, one to three levels) moved in under `into`.
  std::string MoveIn(const std::string& into) {
    const std::string name = Name(), prepared = outside_ + "/" + name;
    Check(::mkdir(prepared.c_str(), 0755) == 0, "mkdir", prepared);
    std::vector<std::pair<std::string, bool>> made;
    auto fill = [&](const std::string& rel, int levels, auto& self) -> void {
      for (int i = std::uniform_int_distribution<int>(0, 2)(rng_); i > 0; --i) {
        const std::string f = Join(rel, Name());
        ::close(::open((outside_ + "/" + f).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        made.emplace_back(f, false);
      }
      if (levels == 0) return;
      for (int i = std::uniform_int_distribution<int>(1, 2)(rng_); i > 0; --i) {
        const std::string sub = Join(rel, Name());
        Check(::mkdir((outside_ + "/" + sub).c_str(), 0755) == 0, "mkdir", sub);
        made.emplace_back(sub, true);
        self(sub, levels - 1, self);
      }
    };
    fill(name, std::uniform_int_distribution<int>(0, 2)(rng_), fill);
    std::string to = Join(into, name);
    Check(::rename(prepared.c_str(), Full(to).c_str()) == 0, "move in", to);
    own_[to] = true;
    for (const auto& [rel, folder] : made) own_[Join(into, rel)] = folder;
    Log("move in " + to + " (" + std::to_string(made.size()) + " entries below)");
    return to;
  }
  // An old folder moved into `into` (keeping its name), and sometimes written to at once where
  // it went: a folder that lost its watch shows in the copy too.
  void MoveInto(const std::string& folder, const std::string& into) {
    const std::string to = Join(into, BaseName(folder));
    Log("rename " + folder + " -> " + to);
    Move(folder, to);
    if (Chance(50)) {
      std::vector<std::string> below{to};
      for (const auto& [rel, f] : own_)
        if (f && Under(rel, to)) below.push_back(rel);
      const std::string file = Join(Pick(below), Name());
      Log("create " + file);
      MakeFile(file);
    }
  }
  void Count(const char* what) { ++counts_[what]; }

  void Remove() {
    std::vector<std::string> all;
    for (const auto& [rel, folder] : own_)
      if (rel != mine_) all.push_back(rel);
    if (all.empty()) return;
    const std::string rel = Pick(all);
    if (Chance(50)) {
      const std::string to = outside_ + "/" + Name();
      Log("move out " + rel + " -> outside");
      Check(::rename(Full(rel).c_str(), to.c_str()) == 0, "move out", rel);
      if (own_[rel]) ::close(::open((to + "/changed-outside").c_str(), O_CREAT | O_WRONLY, 0644));
      Count("move out");
    } else {
      Log("rm -rf " + rel);
      cn::RemoveTree(AT_FDCWD, Full(rel).c_str());
      Count("rm -rf");
    }
    Forget(rel);
  }

  void Step() {
    if (own_.size() > kMaxOwned && Chance(60)) return Remove();
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (kind < 10) {  // a file made, sometimes with content
      const std::string t = Target(0);
      if (t.empty()) return;
      const std::string rel = Join(t, Name());
      Log("create " + rel);
      MakeFile(rel, Chance(30));
      Count("create");
    } else if (kind < 14) {  // a file written
      const std::vector<std::string> files = Files();
      if (files.empty()) return;
      const std::string& rel = Pick(files);
      const int fd = ::open(Full(rel).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      Check(fd >= 0 && ::write(fd, "more\n", 5) == 5, "write", rel);
      ::close(fd);
      Count("write");
    } else if (kind < 21) {  // a folder made
      const std::string t = Target(0);
      if (t.empty()) return;
      const std::string rel = Join(t, Name());
      Log("mkdir " + rel);
      MakeFolder(rel);
      Count("mkdir");
    } else if (kind < 27) {  // mkdir -p of two to four levels, a file at the bottom
      const int levels = std::uniform_int_distribution<int>(2, 4)(rng_);
      const std::string t = Target(levels);
      if (t.empty()) return;
      const std::string deepest = MakeChain(t, levels);
      Log("mkdir -p " + deepest);
      if (Chance(50)) MakeFile(Join(deepest, Name()));
      Count("mkdir -p");
    } else if (kind < 33) {  // a file renamed where it is or moved anywhere
      const std::vector<std::string> files = Files();
      if (files.empty()) return;
      const std::string from = Pick(files);
      const std::string t = Chance(50) ? from.substr(0, from.rfind('/')) : Target(0);
      if (t.empty()) return;
      const std::string to = Join(t, Name());
      Log("rename " + from + " -> " + to);
      Move(from, to);
      Count("rename file");
    } else if (kind < 40) {  // an old folder renamed where it is or moved anywhere
      const std::string from = Movable();
      if (from.empty()) return;
      if (Chance(40)) {
        const std::string to = Join(from.substr(0, from.rfind('/')), Name());
        Log("rename " + from + " -> " + to);
        Move(from, to);
      } else {
        const std::string t = Target(Height(from), from);
        if (t.empty() || t == from.substr(0, from.rfind('/'))) return;
        MoveInto(from, t);
      }
      Count("rename folder");
    } else if (kind < 46) {  // a prepared subtree moved in
      const std::string t = Target(3);
      if (t.empty()) return;
      MoveIn(t);
      Count("move in");
    } else if (kind < 56) {  // moved out, or rm -rf
      Remove();
    } else {
      Blind(kind % 5);
    }
  }

  // The moves that once cost a folder its watch: an old folder (with content and folders below)
  // renamed at once into a folder that has just appeared, made or moved in, and chains of both.
  void Blind(int pattern) {
    const std::string f = Movable();
    if (f.empty()) return;
    const int h = Height(f);
    switch (pattern) {
      case 0: {  // into a folder just made
        const std::string t = Target(h + 1, f);
        if (t.empty()) return;
        const std::string x = Join(t, Name());
        Log("mkdir " + x);
        MakeFolder(x);
        MoveInto(f, x);
        Count("mkdir X; mv old X/");
        break;
      }
      case 1: {  // into a folder just moved in, or one of its folders
        const std::string t = Target(h + 4, f);
        if (t.empty()) return;
        const std::string m = MoveIn(t);
        std::vector<std::string> in;
        for (const auto& [rel, folder] : own_)
          if (folder && Under(rel, m)) in.push_back(rel);
        MoveInto(f, Chance(60) ? m : Pick(in));
        Count("mv in M; mv old M/");
        break;
      }
      case 2: {  // mkdir -p Y/Z, then into Y/Z
        const int levels = std::uniform_int_distribution<int>(2, 3)(rng_);
        const std::string t = Target(h + levels, f);
        if (t.empty()) return;
        const std::string deepest = MakeChain(t, levels);
        Log("mkdir -p " + deepest);
        MoveInto(f, deepest);
        Count("mkdir -p Y/Z; mv old Y/Z/");
        break;
      }
      case 3: {  // into one moved in, then another old one into a new folder inside it
        const std::string t = Target(h + 4, f);
        if (t.empty()) return;
        const std::string m = MoveIn(t);
        MoveInto(f, m);
        const std::string n = Join(m, Name());
        Log("mkdir " + n);
        MakeFolder(n);
        std::vector<std::string> others;
        for (const std::string& g : Folders(false))
          if (!Under(g, m) && !Under(m, g) && Depth(n) + 1 + Height(g) <= kMaxDepth)
            others.push_back(g);
        if (!others.empty()) MoveInto(Pick(others), n);
        Count("mv in M; mv old M/; mkdir M/N; mv old2 M/N/");
        break;
      }
      default: {  // into a folder just made, which goes at once into another just made
        const std::string t = Target(h + 1, f), t2 = Target(h + 2, f);
        if (t.empty() || t2.empty()) return;
        const std::string x = Join(t, Name());
        Log("mkdir " + x);
        MakeFolder(x);
        MoveInto(f, x);
        const std::string y = Join(t2, Name());
        if (Under(y, x)) return;
        Log("mkdir " + y);
        MakeFolder(y);
        MoveInto(x, y);
        Count("mkdir X; mv old X/; mkdir Y; mv X Y/");
        break;
      }
    }
  }

  std::string root_, outside_, mine_;
  std::vector<std::string> ports_;
  std::mt19937 rng_;
  std::atomic<long>* clock_;
  int id_;
  long names_ = 0;
  Tree own_;
  std::vector<std::pair<long, std::string>> log_;  // this round's, by a clock all writers share
  std::map<std::string, long> counts_;
  std::string failed_;
};

// Watches of an inotify descriptor, as the kernel lists them: (device, inode), in its own encoding.
std::multiset<std::pair<unsigned, unsigned long>> Watched(int fd) {
  std::multiset<std::pair<unsigned, unsigned long>> out;
  std::FILE* f = std::fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "re");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned wd = 0, dev = 0;
    unsigned long ino = 0;
    if (std::sscanf(line, "inotify wd:%x ino:%lx sdev:%x", &wd, &ino, &dev) == 3)
      out.emplace(dev, ino);
  }
  std::fclose(f);
  return out;
}

// Folders below `path` by inode (itself included, as `rel`).
void FolderInodes(const std::string& path, const std::string& rel,
                  std::map<unsigned long, std::string>& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  out[st.st_ino] = rel;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))  // NOLINT(concurrency-mt-unsafe): one stream, one thread
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        FolderInodes(path + "/" + e->d_name, Join(rel, e->d_name), out);
    ::closedir(d);
  }
}

// Whether a line of history names the entry at `rel` or the folder it is in (the writers' names
// are unique, and a move keeps its name).
bool Mentions(const std::string& line, const std::string& rel) {
  std::vector<std::string> names{BaseName(rel)};
  if (const std::size_t slash = rel.rfind('/'); slash != std::string::npos)
    names.push_back(BaseName(rel.substr(0, slash)));
  for (const std::string& name : names) {
    if (name.empty() || name[0] != 'i') continue;  // w<i> and shared say nothing
    for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
      const char before = at ? line[at - 1] : ' ', after = line[at + name.size()];
      if ((before == '/' || before == ' ') && (after == '/' || after == ' ' || after == '\0'))
        return true;
    }
  }
  return false;
}

enum class Where { Here, Tmpfs, Ext2, Ext4, Xfs, Btrfs };

const char* WhereName(Where where) {
  return where == Where::Here ? "here"
                              : cn::FsName(static_cast<cn::Fs>(static_cast<int>(where) - 1));
}

void PrintTo(Where where, std::ostream* os) { *os << WhereName(where); }

int FromEnvironment(const char* name, int otherwise) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
  return v && std::atoi(v) > 0 ? std::atoi(v) : otherwise;
}

class ChangeNotifyMirror : public ::testing::TestWithParam<std::tuple<Where, int>> {
 protected:
  // The history of the paths that differ: the round's notifications and the writers' operations
  // that name them or the folders above them, in the order they happened.
  std::string Trace(const std::vector<std::string>& paths) const {
    std::vector<std::pair<long, std::string>> ops;
    for (const Writer& wr : *writers_) ops.insert(ops.end(), wr.Log().begin(), wr.Log().end());
    std::sort(ops.begin(), ops.end());
    std::string text;
    for (std::size_t i = 0; i < paths.size() && i < kTraced; ++i) {
      std::vector<std::string> lines, notes;
      for (const auto& [at, op] : ops)
        if (Mentions(op, paths[i])) lines.push_back("op #" + std::to_string(at) + " " + op);
      for (const Note& n : mirror_->notes) {
        const std::string line = std::string(cn::EventName(n.event)) + " " + Short(n.item) +
                                 (n.item2.empty() ? "" : " -> " + Short(n.item2));
        if (Mentions(line, paths[i])) notes.push_back("note " + line);
      }
      text += "\n  history of " + paths[i] + " (" + std::to_string(lines.size()) + " ops, " +
              std::to_string(notes.size()) + " notes; the last of each):";
      for (const auto* v : {&lines, &notes})
        for (std::size_t k = v->size() > kTraceLines ? v->size() - kTraceLines : 0; k < v->size();
             ++k)
          text += "\n    " + (*v)[k];
    }
    return text;
  }
  // The whole round: every operation and every notification, in order.
  std::string Dump() const {
    std::vector<std::pair<long, std::string>> ops;
    for (const Writer& wr : *writers_) ops.insert(ops.end(), wr.Log().begin(), wr.Log().end());
    std::sort(ops.begin(), ops.end());
    std::string text = "the round's operations:";
    for (const auto& [at, op] : ops) text += "\n  op #" + std::to_string(at) + " " + op;
    text += "\nthe round's notifications:";
    for (const Note& n : mirror_->notes)
      text += "\n  note " + std::string(cn::EventName(n.event)) + " " + Short(n.item) +
              (n.item2.empty() ? "" : " -> " + Short(n.item2));
    return text;
  }
  std::string Short(const std::string& path) const {
    return path.compare(0, root_.size(), root_) == 0 ? "." + path.substr(root_.size()) : path;
  }

  // The copy against the disk, both ways.
  std::string CompareMirror() const {
    Tree disk;
    ListInto(root_, "", disk, nullptr);
    const Tree& copy = mirror_->tree();
    std::vector<std::string> missing, extra, kind;
    for (const auto& [rel, folder] : disk) {
      auto it = copy.find(rel);
      if (it == copy.end()) {
        missing.push_back(rel + (folder ? "/" : ""));
      } else if (it->second != folder) {
        kind.push_back(rel + (folder ? " is a folder" : " is a file"));
      }
    }
    for (const auto& [rel, folder] : copy)
      if (!disk.count(rel)) extra.push_back(rel + (folder ? "/" : ""));
    if (missing.empty() && extra.empty() && kind.empty()) return {};
    std::string text = std::to_string(disk.size()) + " entries on disk, " +
                       std::to_string(copy.size()) + " in the copy";
    auto list = [&](const char* what, const std::vector<std::string>& v) {
      if (v.empty()) return;
      text += "\n " + std::to_string(v.size()) + " " + what + ":";
      for (std::size_t i = 0; i < v.size() && i < kShown; ++i) text += "\n  " + v[i];
      if (v.size() > kShown) text += "\n  ...";
    };
    list("on disk, missing from the copy", missing);
    list("in the copy, not on disk", extra);
    list("of another kind in the copy", kind);
    std::vector<std::string> unlisted(mirror_->unlisted().begin(), mirror_->unlisted().end());
    list("folders the copy found gone when it went to list them", unlisted);
    // The shallowest differences first: what went wrong above explains what is below.
    std::vector<std::string> all;
    for (const auto* v : {&missing, &extra, &kind}) all.insert(all.end(), v->begin(), v->end());
    for (std::string& p : all) {
      if (!p.empty() && p.back() == '/') p.pop_back();
      if (const std::size_t sp = p.find(' '); sp != std::string::npos) p.resize(sp);
    }
    std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
      const auto da = std::count(a.begin(), a.end(), '/'), db = std::count(b.begin(), b.end(), '/');
      return da != db ? da < db : a < b;
    });
    std::vector<std::string> tops;
    for (const std::string& p : all)
      if (std::none_of(tops.begin(), tops.end(), [&](const std::string& t) { return Under(p, t); }))
        tops.push_back(p);
    return text + Trace(tops);
  }

  // The kernel's watches against the tree's folders, each once; the fence's own left aside.
  std::string CompareWatches() const {
    std::map<unsigned long, std::string> folders;
    FolderInodes(root_, ".", folders);
    std::multiset<std::pair<unsigned, unsigned long>> watched = Watched(ChangeNotifyInotifyFd());
    for (const auto& extra : extras_) watched.erase(extra);
    std::map<unsigned long, int> times;
    for (const auto& [dev, ino] : watched) ++times[ino];
    std::vector<std::string> unwatched, twice, stale;
    for (const auto& [ino, rel] : folders)
      if (!times.count(ino)) unwatched.push_back(rel);
    std::map<unsigned long, std::string> outside;
    FolderInodes(outside_, "outside", outside);
    for (const auto& [ino, n] : times) {
      if (n > 1)
        twice.push_back("inode " + std::to_string(ino) + " " + std::to_string(n) + " times");
      if (folders.count(ino)) continue;
      auto out = outside.find(ino);
      stale.push_back(
          "inode " + std::to_string(ino) +
          (out != outside.end() ? ", now " + out->second : ", no folder of the test's"));
    }
    if (unwatched.empty() && twice.empty() && stale.empty()) return {};
    std::string text = std::to_string(folders.size()) + " folders in the tree, " +
                       std::to_string(watched.size()) + " watches";
    auto list = [&](const char* what, const std::vector<std::string>& v) {
      if (v.empty()) return;
      text += "\n " + std::to_string(v.size()) + " " + what + ":";
      for (std::size_t i = 0; i < v.size() && i < kShown; ++i) text += "\n  " + v[i];
      if (v.size() > kShown) text += "\n  ...";
    };
    list("folders of the tree unwatched", unwatched);
    list("watched more than once", twice);
    list("watched inodes that are no folder of the tree", stale);
    std::sort(unwatched.begin(), unwatched.end());
    std::vector<std::string> tops;
    for (const std::string& p : unwatched)
      if (std::none_of(tops.begin(), tops.end(), [&](const std::string& t) { return Under(p, t); }))
        tops.push_back(p.substr(p.rfind("./", 0) == 0 ? 2 : 0));
    return text + Trace(tops);
  }

  std::string root_, outside_;
  std::vector<Writer>* writers_ = nullptr;
  Mirror* mirror_ = nullptr;
  std::multiset<std::pair<unsigned, unsigned long>> extras_;
};

TEST_P(ChangeNotifyMirror, TheTreeKeptFromTheNotificationsIsTheTreeOnDisk) {
  const Where where = std::get<0>(GetParam());
  // One writer's operations in order make a script to narrow a failure down with.
  const int count = FromEnvironment("WENDREL_CN_MIRROR_WRITERS", std::get<1>(GetParam()));
  const bool dump =
      std::getenv("WENDREL_CN_MIRROR_DUMP") != nullptr;  // NOLINT(concurrency-mt-unsafe)
  const int ops = FromEnvironment("WENDREL_CN_MIRROR_OPS", kOpsPerRound);
  const int rounds = FromEnvironment("WENDREL_CN_MIRROR_ROUNDS", kRounds);
  const unsigned seed = static_cast<unsigned>(
      FromEnvironment("WENDREL_CN_MIRROR_SEED", static_cast<int>(std::random_device{}() >> 1)));
  RecordProperty("seed", static_cast<int>(seed));
  std::printf(
      "%s, %d writers, %d rounds of %d operations each: seed %u "
      "(WENDREL_CN_MIRROR_SEED=%u replays it)\n",
      WhereName(where), count, rounds, ops, seed, seed);
  const std::string replay = std::string(WhereName(where)) + ", " + std::to_string(count) +
                             " writers, seed " + std::to_string(seed);

  cn::TempDir here;
  std::unique_ptr<cn::Mounted> mounted;
  std::string base = here.Path();
  if (where != Where::Here) {
    mounted =
        std::make_unique<cn::Mounted>(static_cast<cn::Fs>(static_cast<int>(where) - 1),
                                      where == Where::Tmpfs || where == Where::Ext2 ? 256 : 0);
    if (!mounted->Skipped().empty()) GTEST_SKIP() << mounted->Skipped();
    base = mounted->Path();
  }
  root_ = base + "/tree";
  outside_ = base + "/outside";
  cn::MakeDir(root_);
  cn::MakeDir(outside_);
  cn::MakeDir(root_ + "/shared");

  std::atomic<long> clock{0};
  std::vector<Writer> writers;
  writers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    writers.emplace_back(root_, outside_, i, count, seed + static_cast<unsigned>(i), &clock);
  writers_ = &writers;
  for (Writer& wr : writers) wr.Prepare();
  for (const Writer& wr : writers) ASSERT_EQ(wr.Failed(), "");

  Fence fence;
  extras_ = Watched(ChangeNotifyInotifyFd());  // the fence's folder, in a file system of its own
  Mirror mirror(root_);
  mirror_ = &mirror;
  HWND hwnd = CreateWindowHandle(&mirror, nullptr);
  const ULONG id = Watcher::Register(hwnd, root_, true, kEvents);
  ASSERT_NE(id, 0u);
  struct End {
    HWND hwnd;
    ULONG id;
    ~End() {
      SHChangeNotifyDeregister(id);
      DestroyWindow(hwnd);
    }
  } end{hwnd, id};
  mirror.Start();
  fence.Pass();
  if (const std::string watches = CompareWatches(); !watches.empty())
    ADD_FAILURE() << "registered, " << replay << ": the watches\n" << watches;

  const std::uint64_t overflowsBefore = ChangeNotifyOverflowCount();
  const auto began = std::chrono::steady_clock::now();
  long notes = 0;
  for (int round = 1; round <= rounds; ++round) {
    mirror.notes.clear();
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    threads.reserve(writers.size());
    for (Writer& wr : writers)
      threads.emplace_back([&wr, &done, ops] {
        wr.Round(ops);
        ++done;
      });
    // The copy keeps up while they write, as a consumer would.
    RunLoopUntil([&] { return done == count; }, 3600 * 1000);
    for (std::thread& th : threads) th.join();
    for (const Writer& wr : writers) ASSERT_EQ(wr.Failed(), "") << replay;
    fence.Pass();
    notes += static_cast<long>(mirror.notes.size());

    const std::string copy = CompareMirror(), watches = CompareWatches();
    if (!copy.empty())
      ADD_FAILURE() << "round " << round << ", " << replay << ": the copy\n" << copy;
    if (!watches.empty())
      ADD_FAILURE() << "round " << round << ", " << replay << ": the watches\n" << watches;
    if (!copy.empty() || !watches.empty()) {
      if (dump) std::printf("%s\n", Dump().c_str());
      break;
    }
    for (Writer& wr : writers) wr.CleanOutside();
  }
  std::map<std::string, long> counts;
  for (const Writer& wr : writers)
    for (const auto& [what, n] : wr.Counts()) counts[what] += n;
  std::string made;
  for (const auto& [what, n] : counts) made += "\n  " + std::to_string(n) + " " + what;
  std::printf("%ld notifications, %ld listings by the copy, %llu overflows, %.1f s; done:%s\n",
              notes, mirror.listings,
              static_cast<unsigned long long>(ChangeNotifyOverflowCount() - overflowsBefore),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
              made.c_str());
}

INSTANTIATE_TEST_SUITE_P(, ChangeNotifyMirror,
                         ::testing::Combine(::testing::Values(Where::Here, Where::Tmpfs,
                                                              Where::Ext2, Where::Ext4, Where::Xfs,
                                                              Where::Btrfs),
                                            ::testing::Values(4, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<Where, int>>& param) {
                           return std::string(WhereName(std::get<0>(param.param))) + "_" +
                                  std::to_string(std::get<1>(param.param)) + "writers";
                         });

}  // namespace
