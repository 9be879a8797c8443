// What a registration leaves out, on the real kernel: the watched inodes, as the kernel lists them
// for the service's instance, are exactly the folders that are not left out, at the start, after a
// random mix of folders made, moved in and out and renamed into and out of places left out, after
// the .gitignore files change, after an overflow and a mount; and no notification names a path
// that is left out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "Mounted.h"
#include "SimKernel.h"
#include "SteppedService.h"
#include "ignore/IgnoreRules.h"
#include "shell/linux/changenotify/Service.h"

namespace {

using cn::MakeDir;
using cn::Note;
using cn::Rename;
using cn::Touch;

constexpr std::size_t kShown = 12;

// `folder`/`name`, built in place.
std::string Join(const std::string& folder, const std::string& name) {
  std::string path = folder;
  path.append(1, '/').append(name);
  return path;
}

// The words, with a blank between each two.
std::string Words(std::initializer_list<std::string> words) {
  std::string text;
  for (const std::string& w : words) (text.empty() ? text : text.append(1, ' ')).append(w);
  return text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder by its file system and inode.
using Key = std::pair<dev_t, ino_t>;

// The folders the kernel watches for an inotify descriptor, each as often as it is watched.
std::multiset<Key> Watched(int fd) {
  std::multiset<Key> out;
  std::FILE* f = std::fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "re");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned wd = 0, sdev = 0;
    unsigned long ino = 0;
    // The device in the kernel's own encoding: 12 bits of major above 20 of minor.
    if (std::sscanf(line, "inotify wd:%x ino:%lx sdev:%x", &wd, &ino, &sdev) == 3)
      out.emplace(makedev(sdev >> 20, sdev & 0xFFFFF), ino);
  }
  std::fclose(f);
  return out;
}

// The folders of the tree that are not left out, by inode, as git would walk it: each folder's
// .gitignore read before its entries are judged, none read inside a folder left out.
class Oracle {
 public:
  Oracle(const std::string& root, const std::vector<std::string>& patterns, bool gitIgnore)
      : root_(root), gitIgnore_(gitIgnore) {
    rules_.SetPatterns(patterns);
    if (gitIgnore) rules_.SetExcludeFile(ReadText(root + "/.git/info/exclude"));
  }
  std::map<Key, std::string> Folders() {
    std::map<Key, std::string> out;
    struct stat st {};
    if (::stat(root_.c_str(), &st) == 0) out[{st.st_dev, st.st_ino}] = ".";
    Walk("", out);
    return out;
  }
  const TIgnoreRules& Rules() const { return rules_; }

 private:
  void Walk(const std::string& rel, std::map<Key, std::string>& out) {
    const std::string path = rel.empty() ? root_ : root_ + "/" + rel;
    if (gitIgnore_) rules_.SetIgnoreFile(rel, ReadText(path + "/.gitignore"));
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))  // NOLINT(concurrency-mt-unsafe): one stream, one thread
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& name : names) {
      const std::string sub = rel.empty() ? name : Join(rel, name);
      struct stat st {};
      if (::lstat(Join(root_, sub).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (rules_.IsExcludedEntry(sub, true)) continue;
      out[{st.st_dev, st.st_ino}] = sub;
      Walk(sub, out);
    }
  }

  std::string root_;
  bool gitIgnore_;
  TIgnoreRules rules_;
};

class ChangeNotifyExclude : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(root_);
    MakeDir(outside_);
    extras_ = Watched(ChangeNotifyInotifyFd());  // the fence's folder
    hwnd_ = CreateWindowHandle(&rec_, nullptr);
  }
  void TearDown() override {
    if (id_) SHChangeNotifyDeregister(id_);
    DestroyWindow(hwnd_);
  }

  void Watch(const std::vector<std::string>& patterns, bool gitIgnore) {
    patterns_ = patterns;
    gitIgnore_ = gitIgnore;
    std::string text;
    for (const std::string& p : patterns) text += p + "\n";
    SHChangeNotifyEntry entry{ILCreateFromPathA(root_.c_str()), -1};
    id_ = SHChangeNotifyRegisterExcluding(
        hwnd_, SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_RecursiveInterrupt,
        SHCNE_DISKEVENTS, WM_USER, 1, &entry, text.c_str(), gitIgnore ? SHCNRX_GITIGNORE : 0);
    ILFree(const_cast<PIDLIST_ABSOLUTE>(entry.pidl));
    ASSERT_NE(id_, 0u);
  }

  // The kernel's watches against the folders not left out, each once; "" when they agree.
  std::string CompareWatches() {
    Oracle oracle(root_, patterns_, gitIgnore_);
    const std::map<Key, std::string> folders = oracle.Folders();
    std::multiset<Key> watched = Watched(ChangeNotifyInotifyFd());
    for (const Key& extra : extras_)
      if (const auto it = watched.find(extra); it != watched.end()) watched.erase(it);
    std::vector<std::string> unwatched, twice, extra;
    for (const auto& [key, rel] : folders)
      if (!watched.count(key)) unwatched.push_back(rel);
    std::map<Key, std::string> all;
    Oracle everything(root_, {}, false);
    all = everything.Folders();
    for (const Key& key : std::set<Key>(watched.begin(), watched.end())) {
      const std::string inode = "inode " + std::to_string(key.second);
      if (watched.count(key) > 1) twice.push_back(inode);
      if (folders.count(key)) continue;
      const auto in = all.find(key);
      extra.push_back(in != all.end() ? in->second + " (left out)"
                                      : inode + ", no folder of the tree");
    }
    if (unwatched.empty() && twice.empty() && extra.empty()) return {};
    std::string text = std::to_string(folders.size()) + " folders not left out, " +
                       std::to_string(watched.size()) + " watches";
    auto list = [&](const char* what, const std::vector<std::string>& v) {
      if (v.empty()) return;
      text += "\n " + std::to_string(v.size()) + " " + what + ":";
      for (std::size_t i = 0; i < v.size() && i < kShown; ++i) text += "\n  " + v[i];
      if (v.size() > kShown) text += "\n  ...";
    };
    list("folders not left out and unwatched", unwatched);
    list("watched more than once", twice);
    list("watched and not to be", extra);
    return text;
  }

  // The notifications so far that name a path the patterns leave out; "" when none does.
  std::string NamingLeftOut(const TIgnoreRules& rules) const {
    std::string text;
    auto leftOut = [&](const std::string& path, LONG event) {
      if (path.compare(0, root_.size() + 1, root_ + "/") != 0) return false;
      const std::string rel = path.substr(root_.size() + 1);
      const bool folder = event == SHCNE_MKDIR || event == SHCNE_RMDIR ||
                          event == SHCNE_RENAMEFOLDER || event == SHCNE_UPDATEDIR;
      // A change of attributes names a file or a folder: left out only if it is either way.
      if (event == SHCNE_ATTRIBUTES)
        return rules.IsExcluded(rel, true) && rules.IsExcluded(rel, false);
      return rules.IsExcluded(rel, folder);
    };
    for (const Note& n : rec_.notes)
      if (leftOut(n.item, n.event) || (!n.item2.empty() && leftOut(n.item2, n.event)))
        text += std::string("\n  ") + cn::EventName(n.event) + " " + n.item +
                (n.item2.empty() ? "" : " -> " + n.item2);
    return text;
  }

  // The notifications so far, sorted (what a new folder's listing tells may come before it).
  std::vector<std::string> Notes() const {
    std::vector<std::string> out;
    for (const Note& n : rec_.notes) {
      auto rel = [&](const std::string& p) {
        return p.compare(0, root_.size(), root_) == 0 ? "." + p.substr(root_.size()) : p;
      };
      out.push_back(std::string(cn::EventName(n.event)) + " " + rel(n.item) +
                    (n.item2.empty() ? "" : " -> " + rel(n.item2)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  cn::Fence fence_;
  cn::TempDir dir_;
  std::string root_ = dir_ / "w";
  std::string outside_ = dir_ / "o";
  std::multiset<Key> extras_;
  cn::Recorder rec_;
  HWND hwnd_ = nullptr;
  ULONG id_ = 0;
  std::vector<std::string> patterns_;
  bool gitIgnore_ = false;
};

const std::vector<std::string> kPatterns = {"node_modules/", "/build/", "*.cache/", "!keep.cache/",
                                            "**/tmp/gen/"};

void MakeTree(const std::string& root, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    std::string path = root;
    std::size_t from = 0;
    for (;;) {
      const std::size_t slash = f.find('/', from);
      path = root + "/" + f.substr(0, slash);
      ::mkdir(path.c_str(), 0755);
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
  }
}

TEST_F(ChangeNotifyExclude, AtTheStartTheFoldersLeftOutAtEveryDepthAreNotWatched) {
  MakeTree(root_, {"node_modules/a/b/c", "src/node_modules/x", "src/lib/deep/node_modules",
                   "build/out", "src/build/out", "x.cache/y", "src/keep.cache/z", "src/tmp/gen/g",
                   "a/b/tmp/gen", "a/b/tmp/other", "tmp/gen"});
  for (const char* f : {"node_modules/a/b/c/f", "src/a.cache", "build/out/f"})
    Touch(root_ + "/" + f);
  Watch(kPatterns, false);
  fence_.Pass();
  EXPECT_EQ(CompareWatches(), "");
  // Every folder of it: src, its lib/deep, build (theirs), keep.cache, tmp, and a's.
  EXPECT_EQ(Oracle(root_, kPatterns, false).Folders().size(), 14u);
}

TEST_F(ChangeNotifyExclude, AtTheStartTheGitIgnoreFilesOfTheTreeAndTheExcludeFileCount) {
  MakeTree(root_, {".git/info", "out/x", "src/gen/deep", "src/keep/gen", "src/lib/gen",
                   "vendor/pkg/gen", "docs/secret/s", "node_modules/n/gen"});
  WriteText(root_ + "/.gitignore", "out/\nnode_modules/\n");
  WriteText(root_ + "/src/.gitignore", "gen/\n!lib/gen/\n");
  WriteText(root_ + "/.git/info/exclude", "secret/\n");
  // Inside a folder left out: never read, so nothing it takes back comes back.
  WriteText(root_ + "/node_modules/.gitignore", "!*\n");
  Watch({"vendor/"}, true);
  fence_.Pass();
  EXPECT_EQ(CompareWatches(), "");
  const auto folders = Oracle(root_, {"vendor/"}, true).Folders();
  std::set<std::string> names;
  for (const auto& [key, rel] : folders) names.insert(rel);
  EXPECT_EQ(names, (std::set<std::string>{".", ".git", ".git/info", "src", "src/keep", "src/lib",
                                          "src/lib/gen", "docs"}));
}

TEST_F(ChangeNotifyExclude, AFolderMovedOutOfAPlaceLeftOutArrivesAndOneMovedIntoItGoes) {
  MakeTree(root_, {"node_modules/pkg/lib", "src"});
  MakeTree(outside_, {"t/node_modules/inner", "t/keep"});
  Watch(kPatterns, false);
  fence_.Pass();
  Rename(root_ + "/node_modules/pkg", root_ + "/src/pkg");
  fence_.Pass();
  EXPECT_EQ(Notes(), std::vector<std::string>{"MKDIR ./src/pkg"});
  EXPECT_EQ(CompareWatches(), "");
  rec_.notes.clear();
  Touch(root_ + "/src/pkg/lib/new");
  Rename(root_ + "/src/pkg", root_ + "/src/node_modules");
  Touch(root_ + "/src/node_modules/lib/unseen");
  // Older than the move, so that what it holds is told from what is made in it afterwards.
  cn::WaitPastStatusTimes(outside_ + "/t");
  Rename(outside_ + "/t", root_ + "/t");
  fence_.Pass();
  Touch(root_ + "/t/node_modules/inner/unseen");
  Touch(root_ + "/t/keep/seen");
  fence_.Pass();
  EXPECT_EQ(Notes(), (std::vector<std::string>{"CREATE ./src/pkg/lib/new", "CREATE ./t/keep/seen",
                                               "MKDIR ./t", "RMDIR ./src/pkg"}));
  EXPECT_EQ(CompareWatches(), "");
}

// Seeded; WENDREL_CN_EXCLUDE_SEED replays a run's choices.
TEST_F(ChangeNotifyExclude, AfterARandomMixTheWatchedFoldersAreThoseNotLeftOut) {
  const char* fromEnv = std::getenv("WENDREL_CN_EXCLUDE_SEED");  // NOLINT(concurrency-mt-unsafe)
  const unsigned seed =
      fromEnv ? static_cast<unsigned>(std::strtoul(fromEnv, nullptr, 10)) : std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("WENDREL_CN_EXCLUDE_SEED=" + std::to_string(seed));
  const std::vector<std::string> names = {"a",       "b",          "c",   "node_modules", "build",
                                          "x.cache", "keep.cache", "tmp", "gen"};
  MakeTree(root_, {"a/b", "tmp/gen", "node_modules/a"});
  Watch(kPatterns, false);
  fence_.Pass();
  ASSERT_EQ(CompareWatches(), "");
  int count = 0;
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  // Every folder of the tree, left out or not.
  auto folders = [&](const std::string& top) {
    std::vector<std::string> out{top};
    for (const auto& [key, rel] : Oracle(top, {}, false).Folders())
      if (rel != ".") out.push_back(Join(top, rel));
    return out;
  };
  // A name from the list, with a number where it names nothing special, so most are new.
  auto name = [&] {
    const std::string& n = names[pick(names.size())];
    return n.size() == 1 ? n + std::to_string(++count) : n;
  };
  // The round's operations and what they gave, to tell a failure by.
  std::vector<std::string> ops;
  auto did = [&](const std::string& what, int rc) {
    auto rel = [&](std::string text) {
      for (std::size_t at; (at = text.find(root_)) != std::string::npos;)
        text.replace(at, root_.size(), ".");
      return text;
    };
    ops.push_back(rel(what) + (rc == 0 ? "" : " (refused)"));
  };
  auto history = [&] {
    std::string text = "\nthe round's operations:";
    for (const std::string& op : ops) text += "\n  " + op;
    text += "\nits notifications:";
    for (const std::string& note : Notes()) text += "\n  " + note;
    return text;
  };
  // Where something was made or moved to this round: nothing is made there again before the
  // round's end, as a folder renamed away and its name made again before the service handled the
  // first is a race of its own (the service may watch the second under the first one's name).
  std::set<std::string> madeAt;
  auto fresh = [&](const std::string& path) { return madeAt.insert(path).second; };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ops.clear();
    madeAt.clear();
    for (int op = 0; op < 25; ++op) {
      const std::vector<std::string> inside = folders(root_);
      const std::string& at = inside[pick(inside.size())];
      switch (pick(6)) {
        case 0: {
          const std::string made = Join(at, name());
          if (fresh(made)) did(Words({"mkdir", made}), ::mkdir(made.c_str(), 0755));
          break;
        }
        case 1: {
          const std::string file = Join(at, "f" + std::to_string(++count));
          Touch(file);
          did(Words({"touch", file}), 0);
          break;
        }
        case 2: {  // renamed, maybe into or out of a place left out
          if (at == root_) break;
          const std::string to = Join(inside[pick(inside.size())], name());
          if (to.compare(0, at.size() + 1, Join(at, "")) == 0) break;  // not into itself
          if (fresh(to)) did(Words({"mv", at, to}), ::rename(at.c_str(), to.c_str()));
          break;
        }
        case 3: {  // a tree made outside, moved in
          const std::string t = Join(outside_, "t" + std::to_string(++count));
          const std::string inner = name(), deeper = name(), beside = name();
          MakeTree(t, {Join(inner, deeper), beside});
          const std::string to = Join(at, name());
          if (fresh(to))
            did(Words({"mv", "(" + Join(inner, deeper), beside + ")", to}),
                ::rename(t.c_str(), to.c_str()));
          break;
        }
        case 4: {  // moved out
          if (at == root_) break;
          const std::string gone = Join(outside_, "gone" + std::to_string(++count));
          did(Words({"mv", at, "out"}), ::rename(at.c_str(), gone.c_str()));
          break;
        }
        case 5:
          if (at == root_) break;
          testsupport::RemoveTree(at);
          did(Words({"rm -r", at}), 0);
          break;
      }
    }
    fence_.Pass();
    ASSERT_EQ(CompareWatches(), "") << history();
    Oracle oracle(root_, kPatterns, false);
    EXPECT_EQ(NamingLeftOut(oracle.Rules()), "") << history();
    rec_.notes.clear();
  }
}

TEST_F(ChangeNotifyExclude, AGitIgnoreChangedWhileWatchingTakesFoldersOutAndBack) {
  MakeTree(root_, {"src/gen/x", "src/lib/gen", "docs/out/y", "a.cache"});
  WriteText(root_ + "/.gitignore", "out/\n*.cache/\n");
  Watch({}, true);
  fence_.Pass();
  ASSERT_EQ(CompareWatches(), "");
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> notes;
  };
  const std::vector<Step> steps = {
      {"a .gitignore made below",
       [&] { WriteText(root_ + "/src/.gitignore", "gen/\n"); },
       {"CREATE ./src/.gitignore", "UPDATEITEM ./src/.gitignore"}},
      {"what it left out is not heard of",
       [&] {
         Touch(root_ + "/src/gen/x/f");
         Touch(root_ + "/src/lib/gen/f");
         Touch(root_ + "/src/f");
       },
       {"CREATE ./src/f"}},
      {"the top one removed",
       [&] { ::unlink((root_ + "/.gitignore").c_str()); },
       {"DELETE ./.gitignore"}},
      {"what it took back is heard of",
       [&] { Touch(root_ + "/docs/out/y/f"); },
       {"CREATE ./docs/out/y/f"}},
      {"one renamed away",
       [&] { Rename(root_ + "/src/.gitignore", root_ + "/src/ignored"); },
       {"RENAMEITEM ./src/.gitignore -> ./src/ignored"}},
      {"and back, its folder's taken out again",
       [&] { Rename(root_ + "/src/ignored", root_ + "/src/.gitignore"); },
       {"RENAMEITEM ./src/ignored -> ./src/.gitignore"}},
      {"one saved over as editors save, taking back what it left out",
       [&] {
         WriteText(root_ + "/src/.gitignore.new", "gen/\n!lib/gen/\n");
         Rename(root_ + "/src/.gitignore.new", root_ + "/src/.gitignore");
       },
       {"CREATE ./src/.gitignore.new", "RENAMEITEM ./src/.gitignore.new -> ./src/.gitignore",
        "UPDATEITEM ./src/.gitignore.new"}},
      {"and one made above it again",
       [&] { WriteText(root_ + "/.gitignore", "*.cache/\nlib/\n"); },
       {"CREATE ./.gitignore", "UPDATEITEM ./.gitignore"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    rec_.notes.clear();
    step.act();
    fence_.Pass();
    std::vector<std::string> want = step.notes;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Notes(), want);
    EXPECT_EQ(CompareWatches(), "");
  }
}

TEST_F(ChangeNotifyExclude, AfterAnOverflowTheTreeIsWatchedAgainWithoutWhatIsLeftOut) {
  MakeTree(root_, {"src", "node_modules"});
  Watch(kPatterns, false);
  fence_.Pass();
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  ChangeNotifyHoldReader(true);
  for (int i = 0; i < limit + 10; ++i) Touch(root_ + "/src/f" + std::to_string(i));
  // Made while the queue was full: found by the rescan alone.
  MakeTree(root_, {"src/new/node_modules/x", "src/new/keep", "build/y"});
  ChangeNotifyHoldReader(false);
  // The queue takes the fence's own change only once the overflow has been read.
  ASSERT_TRUE(RunLoopUntil([&] { return rec_.Has({SHCNE_UPDATEDIR, root_, ""}); }, cn::kWaitMs));
  fence_.Pass();
  EXPECT_EQ(CompareWatches(), "");
}

TEST_F(ChangeNotifyExclude, AFileSystemMountedOnAFolderLeftOutIsNotWatched) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  MakeTree(root_, {"node_modules", "src/lib"});
  Watch(kPatterns, false);
  fence_.Pass();
  struct Unmount {
    std::vector<std::string> at;
    ~Unmount() {
      for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } unmount;
  for (const std::string& at : {root_ + "/node_modules", root_ + "/src"}) {
    ASSERT_EQ(::mount("wendrel-test", at.c_str(), "tmpfs", 0, "size=4m"), 0) << at;
    unmount.at.push_back(at);
  }
  // On the file system mounted on src: its own folders, one left out.
  MakeTree(root_, {"src/node_modules/n", "src/kept"});
  fence_.Pass();
  EXPECT_EQ(CompareWatches(), "");
  EXPECT_EQ(NamingLeftOut(Oracle(root_, kPatterns, false).Rules()), "");
}

// The same mix on the simulated kernel, its whole rounds or parts of them queued before the
// service reads any of it: the watched paths are the folders not left out. Seeded as above.
TEST(ChangeNotifyExcludeSimulated, AfterARandomMixTheWatchedFoldersAreThoseNotLeftOut) {
  const char* fromEnv = std::getenv("WENDREL_CN_EXCLUDE_SEED");  // NOLINT(concurrency-mt-unsafe)
  const unsigned seed =
      fromEnv ? static_cast<unsigned>(std::strtoul(fromEnv, nullptr, 10)) : std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("WENDREL_CN_EXCLUDE_SEED=" + std::to_string(seed));
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  sim::SimKernel k;
  const std::string w = "/sim/w", o = "/sim/o";
  for (const std::string& f : {w + "/a/b", w + "/tmp/gen", w + "/node_modules/a", o})
    ASSERT_EQ(k.mkdirs(f), 0);
  changenotify::Service svc(k, changenotify::Threading::Stepped);
  cn::Recorder rec;
  HWND hwnd = CreateWindowHandle(&rec, nullptr);
  const auto settle = [&] { cn::SettleStepped(svc, k); };
  std::string text;
  for (const std::string& p : kPatterns) text += p + "\n";
  PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(w.c_str());
  const ULONG id = svc.registerFolder(hwnd, SHCNE_DISKEVENTS, WM_USER, true, pidl,
                                      std::make_unique<changenotify::Exclusions>(text, false));
  ILFree(pidl);
  ASSERT_NE(id, 0u);
  TIgnoreRules rules;
  rules.SetPatterns(kPatterns);
  auto kept = [&] {
    std::vector<std::string> out;
    for (const std::string& f : k.folders(w))
      if (f == w || !rules.IsExcluded(f.substr(w.size() + 1), true)) out.push_back(f);
    return out;
  };
  const std::vector<std::string> names = {"a",       "b",          "c",   "node_modules", "build",
                                          "x.cache", "keep.cache", "tmp", "gen"};
  int count = 0;
  auto name = [&] {
    const std::string& n = names[pick(names.size())];
    return n.size() == 1 ? n + std::to_string(++count) : n;
  };
  settle();
  ASSERT_EQ(k.watchedPaths(), kept());
  // Every operation, what was read after it, and the notifications so far, to tell a failure by.
  std::vector<std::string> log;
  std::size_t notesLogged = 0;
  auto did = [&](const std::string& what, int rc) {
    log.push_back(what + (rc == 0 ? "" : " (refused)"));
    for (; notesLogged < rec.notes.size(); ++notesLogged) {
      const Note& n = rec.notes[notesLogged];
      log.push_back(Words({"  note", cn::EventName(n.event), n.item, n.item2}));
    }
  };
  auto history = [&] {
    std::string lines = "\nthe operations and notifications:";
    for (const std::string& line : log) lines += "\n  " + line;
    return lines;
  };
  std::set<std::string> madeAt;  // as above: nothing made twice at one place between reads
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    madeAt.clear();
    for (int op = 0; op < 20; ++op) {
      const std::vector<std::string> inside = k.folders(w);
      const std::string& at = inside[pick(inside.size())];
      switch (pick(5)) {
        case 0:
          if (const std::string made = Join(at, name()); madeAt.insert(made).second)
            did(Words({"mkdir", made}), k.mkdir(made));
          break;
        case 1: {
          const std::string file = Join(at, "f" + std::to_string(++count));
          did(Words({"touch", file}), k.create(file));
          break;
        }
        case 2: {
          const std::string to = Join(inside[pick(inside.size())], name());
          if (at != w && to.compare(0, at.size() + 1, Join(at, "")) != 0 &&
              madeAt.insert(to).second)
            did(Words({"mv", at, to}), k.rename(at, to));
          break;
        }
        case 3: {
          const std::string t = Join(o, "t" + std::to_string(++count));
          const std::string inner = name(), deeper = name();
          k.mkdirs(Join(Join(t, inner), deeper));
          if (const std::string to = Join(at, name()); madeAt.insert(to).second)
            did(Words({"mv", "(" + Join(inner, deeper) + ")", to}), k.rename(t, to));
          break;
        }
        case 4:
          if (at != w) did(Words({"rm -r", at}), k.removeTree(at));
          break;
      }
      // Now and then the service reads what came so far; otherwise more piles up first.
      if (pick(4) == 0) {
        settle();
        madeAt.clear();
        did("(read)", 0);
      }
    }
    settle();
    did("(read)", 0);
    ASSERT_EQ(k.watchedPaths(), kept()) << history();
  }
  for (const Note& n : rec.notes)
    for (const std::string& path : {n.item, n.item2})
      if (path.compare(0, w.size() + 1, Join(w, "")) == 0) {
        const std::string rel = path.substr(w.size() + 1);
        const bool folder = n.event == SHCNE_MKDIR || n.event == SHCNE_RMDIR ||
                            n.event == SHCNE_RENAMEFOLDER || n.event == SHCNE_UPDATEDIR;
        EXPECT_FALSE(n.event != SHCNE_ATTRIBUTES && rules.IsExcluded(rel, folder))
            << cn::EventName(n.event) << " " << path << history();
      }
  svc.deregister(id);
  DestroyWindow(hwnd);
}

}  // namespace
