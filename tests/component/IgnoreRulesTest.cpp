// The patterns that leave folders and files out of a watch, held to git itself: each tree of the
// table (its folders, files, .gitignore files, exclude file and the watch's own patterns) is built
// as a real repository, and every verdict is compared with what `git check-ignore --no-index`
// says of the same path. The watch's own patterns go to git as its core.excludesFile, the layer
// under all the others, as they are here. Most trees are drawn at random from a fixed seed, from a
// grammar of what the syntax has; the hand-written ones are what users write.
#include "ignore/IgnoreRules.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// One tree and its rules. A path that ends in '/' is a folder; the folders above every path are
// made too, and judged as well.
struct Tree {
  std::string what;
  std::vector<std::string> patterns;               // the watch's own
  std::string exclude;                             // .git/info/exclude
  std::map<std::string, std::string> ignoreFiles;  // folder ("" the top) -> its .gitignore
  std::vector<std::string> paths;
  // For the hand-written trees: which of `paths` are left out (the others are kept).
  std::set<std::string> expectedOut;
};

bool IsFolderPath(const std::string& p) { return !p.empty() && p.back() == '/'; }
std::string Bare(const std::string& p) { return IsFolderPath(p) ? p.substr(0, p.size() - 1) : p; }

TIgnoreRules RulesOf(const Tree& t) {
  TIgnoreRules rules;
  rules.SetPatterns(t.patterns);
  rules.SetExcludeFile(t.exclude);
  for (const auto& [folder, text] : t.ignoreFiles) rules.SetIgnoreFile(folder, text);
  return rules;
}

// Every path the tree has, folders with their '/', each once: the listed ones, the folders above
// them and the .gitignore files.
std::vector<std::string> AllPaths(const Tree& t) {
  std::set<std::string> seen;
  std::vector<std::string> all;
  const auto add = [&](const std::string& p) {
    if (seen.insert(p).second) all.push_back(p);
  };
  const auto addWithFolders = [&](const std::string& p) {
    for (std::size_t s = p.find('/'); s != std::string::npos && s + 1 < p.size();
         s = p.find('/', s + 1))
      add(p.substr(0, s + 1));
    add(p);
  };
  for (const std::string& p : t.paths) addWithFolders(p);
  for (const auto& [folder, text] : t.ignoreFiles) {
    if (!folder.empty()) addWithFolders(folder + "/");
    addWithFolders((folder.empty() ? "" : folder + "/") +
                   std::string(TIgnoreRules::IgnoreFileName));
  }
  return all;
}

// Text as C would write it, so that spaces, tabs and other bytes show.
std::string Quoted(std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Describe(const Tree& t) {
  std::ostringstream o;
  o << "tree \"" << t.what << "\"\n";
  for (const std::string& p : t.patterns) o << "  pattern: " << Quoted(p) << "\n";
  if (!t.exclude.empty()) o << "  info/exclude: " << Quoted(t.exclude) << "\n";
  for (const auto& [folder, text] : t.ignoreFiles)
    o << "  " << (folder.empty() ? "" : folder + "/") << ".gitignore: " << Quoted(text) << "\n";
  return o.str();
}

// ---------------------------------------------------------------------------------------------
// The rows users meet, with the verdicts they expect (git agrees with each: see below)

// A tree from rows "x path" (left out) and "- path" (kept).
Tree Hand(std::string what, std::vector<std::string> patterns, std::string exclude,
          std::map<std::string, std::string> ignoreFiles, const std::vector<std::string>& rows) {
  Tree t{std::move(what), std::move(patterns), std::move(exclude), std::move(ignoreFiles), {}, {}};
  for (const std::string& row : rows) {
    const std::string path = row.substr(2);
    t.paths.push_back(path);
    if (row[0] == 'x') t.expectedOut.insert(path);
  }
  return t;
}

std::vector<Tree> HandTrees() {
  return {
      Hand("node_modules at any depth, as folder or file", {"node_modules"}, "", {},
           {"x node_modules/", "x node_modules/left-pad/index.js", "x web/node_modules/",
            "x web/app/node_modules", "- web/node_modules.txt", "- web/node_modules2/",
            "- web/app/src/main.js"}),
      Hand("build/ and .git/: folders only", {"build/", ".git/"}, "", {},
           {"x build/", "x build/out.o", "x src/build/", "- lib/build", "- src/build.c",
            "x sub/.git/", "x sub/.git/HEAD", "- sub/.gitmodules"}),
      Hand("*.log with !important.log", {}, "", {{"", "*.log\n!important.log\n"}},
           {"x a.log", "- important.log", "- logs/", "x logs/b.log", "- logs/important.log",
            "x old.log/", "x old.log/important.log", "- a.log.txt"}),
      Hand("a leading / anchors at the watched folder", {"/todo", "/build/"}, "", {},
           {"x todo", "- src/todo", "x build/", "- src/build/", "- todo.txt"}),
      Hand("a/**/b: no folder, one or several between", {"a/**/b"}, "", {},
           {"x a/b", "x a/x/b", "x a/x/y/b", "- b", "- x/a/b", "- a/bb", "- a/x/bb"}),
      Hand("leading **/ and trailing /**", {"**/foo", "**/bar/baz", "abc/**"}, "", {},
           {"x foo", "x a/foo", "x a/b/foo/", "x bar/baz", "x a/bar/baz", "- a/bar", "- abc/",
            "x abc/x", "x abc/y/z/", "- xabc/x"}),
      Hand("/** takes everything, and ! takes back what is just below", {"abc/**", "!abc/keep/"},
           "", {}, {"- abc/", "- abc/keep/", "x abc/keep/x", "x abc/other", "x abc/other2/y"}),
      Hand("a nested .gitignore overrides its parent below it", {}, "",
           {{"", "*.tmp\n"}, {"sub", "!keep.tmp\n"}},
           {"x a.tmp", "x keep.tmp", "x sub/x.tmp", "- sub/keep.tmp", "- sub/deep/keep.tmp",
            "x other/keep.tmp"}),
      Hand("a nested .gitignore anchors at its own folder", {}, "", {{"sub", "/only\ndoc/out/\n"}},
           {"- only", "x sub/only", "- sub/x/only", "x sub/doc/out/", "- sub/x/doc/out/"}),
      Hand("no ! takes a path back from under a folder that is left out", {}, "",
           {{"", "build/\n!build/keep\n!build/keep/\n"}, {"build", "!*\n"}},
           {"x build/", "x build/keep", "x build/keep2/", "x build/keep2/keep"}),
      Hand("everything but one folder at the top", {}, "", {{"", "/*\n!/src/\n"}},
           {"x README", "x docs/", "x docs/a.md", "- src/", "- src/a.c", "- src/docs/"}),
      Hand("files everywhere, folders kept", {"*", "!*/"}, "", {},
           {"x a.txt", "- d/", "x d/a.txt", "- d/e/", "x d/e/f"}),
      Hand("the watch's patterns are the outermost layer", {"*.o", "secret/", "/cache"}, "!cache\n",
           {{"", "!keep.o\n"}, {"lib", "!secret/\n"}},
           {"x a.o", "- keep.o", "x sub/keep2.o", "- sub/keep.o", "x secret/", "- lib/secret/",
            "- lib/secret/x", "- cache", "x x/secret/y"}),
      Hand("the exclude file is over the watch's patterns, under every .gitignore",
           {"*.bak", "!x.bak"}, "!a.bak\n*.bak\n", {{"d", "!*.bak\n"}},
           {"x a.bak", "x x.bak", "- d/a.bak", "x e/x.bak"}),
      Hand("trailing spaces go unless escaped; tabs stay", {"foo  ", "bar\\ ", "baz\t"}, "", {},
           {"x foo", "- foo ", "x bar ", "- bar", "x baz\t", "- baz"}),
      Hand("comments, blank lines and escapes",
           {"#comment", "", "   ", "\\#hash", "\\!bang", "\\*", "q\\?"}, "", {},
           {"- #comment", "x #hash", "x !bang", "x *", "- a", "x q?", "- qx"}),
      Hand("a / in the middle anchors too", {"doc/frotz", "/doc/frob/"}, "", {},
           {"x doc/frotz", "- a/doc/frotz", "x doc/frob/", "- a/doc/frob/"}),
      Hand("a trailing / takes folders only, anchored or not", {"out/bin/", "obj/"}, "", {},
           {"x out/bin/", "- out/bin2/", "- a/out/bin/", "- c/out/bin", "x a/obj/", "- b/obj"}),
      Hand("? * and brackets", {"?.c", "[ab]x", "[!a-c]y", "[[:digit:]]z", "w[]]"}, "", {},
           {"x a.c", "- ab.c", "x ax", "x bx", "- cx", "x dy", "- ay", "- by", "x 5z", "- az",
            "x w]", "- w"}),
      Hand("* and ? do not cross a /; ** does", {"/a*b", "/c?d", "/e/**/f*"}, "", {},
           {"x axxb", "- a/b/", "- a/b/c", "x cxd", "- c/d/", "x e/f1", "x e/x/y/f2", "- ef"}),
      Hand("git matches a \"**\" just after a path pattern's plain lead as at a /", {"/foo**/bar"},
           "", {}, {"x foo/bar", "x foobar", "x foox/y/bar", "- fo/bar", "- foo/barx"}),
      Hand("\"**\" elsewhere is a plain *", {"x**y", "/p/x**y", "/r/s*t**u"}, "", {},
           {"x xay", "x xy", "- xa/y", "x p/xay", "- p/xa/y", "x r/sttu", "- r/st/u"}),
      Hand("bracket expressions' corners",
           {"/c/[a-a-b]", "/d/[![:nope:]]", "/e/[[:]a]", "/f/x[!a]y", "/g/[]]", "/h/[\\]]"}, "", {},
           {"x c/a", "x c/-", "x c/b", "- c/c", "- d/a", "x e/[a]", "x e/:a]", "- e/a", "x f/xby",
            "- f/x/", "- f/x/y", "x g/]", "x h/]", "- h/\\"}),
      Hand("a \\ at the end matches nothing; \"**\\/\" needs a folder between",
           {"x\\", "/a/**\\/b"}, "", {}, {"- x\\", "- x", "- a/b", "x a/x/b", "x a/x/y/b"}),
      Hand("the deepest .gitignore decides", {}, "", {{"a", "x\n!y\n"}, {"a/b", "!x\ny\n"}},
           {"x a/x", "- a/y", "- a/b/x", "x a/b/y", "- a/b/c/x", "x a/b/c/y"}),
      Hand("a .gitignore written with CRLF and a byte order mark", {}, "",
           {{"", "\xEF\xBB\xBF*.tmp\r\nbuild/\r\n!keep.tmp\r"}},
           {"x a.tmp", "- keep.tmp", "x build/"}),
  };
}

TEST(IgnoreRules, TheRowsUsersMeetAreJudgedAsTheyExpect) {
  for (const Tree& t : HandTrees()) {
    const TIgnoreRules rules = RulesOf(t);
    for (const std::string& p : t.paths)
      EXPECT_EQ(rules.IsExcluded(Bare(p), IsFolderPath(p)), t.expectedOut.count(p) > 0)
          << Describe(t) << "path: " << Quoted(p);
  }
}

// ---------------------------------------------------------------------------------------------
// Random trees from a fixed seed

// The draws, the same on every platform: the engine's numbers are fixed by the standard, and
// they are reduced here rather than by a distribution, whose results are the library's own.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  std::size_t Below(std::size_t n) { return engine_() % n; }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }

 private:
  std::mt19937 engine_;
};

// Names in the trees: plain, dotted, with spaces, upper case, and the syntax's own characters.
const std::vector<std::string> kNames = {
    "a",  "b", "ab",  "ba", "a.b", "b.a",  ".a", "A",  "B",  "1",  "x y", "a ",  "*",
    "a*", "?", "[a]", "!a", "#a",  "a\\b", "-",  "a]", "aa", "bb", "a-b", "a\\",
};

// Pieces of a pattern's segments (between its slashes).
const std::vector<std::string> kChars = {"a", "b", ".", "A", "1", " ", "-", "]", "!", "#"};
const std::vector<std::string> kWild = {"*", "?", "**", "***"};
const std::vector<std::string> kClasses = {
    "[ab]",        "[!a]",        "[^b]",          "[a-b]",       "[]a]",        "[!]]",
    "[[:alpha:]]", "[[:upper:]]", "[[:digit:]]",   "[[:punct:]]", "[[:space:]]", "[a-]",
    "[-a]",        "[\\]]",       "[*]",           "[?]",         "[[]",         "[[:nope:]]",
    "[a",          "[z-a]",       "[[:alpha:]-b]", "[!-]",        "[\\a-b]",     "[a-\\b]",
    "[[:]a]",      "[[:alpha:]",  "[.]",           "[ ]",         "[a-a-b]",     "[![:nope:]]",
    "[!/]",        "[/]"};
const std::vector<std::string> kEscapes = {"\\*", "\\?", "\\[",  "\\ ", "\\a",
                                           "\\!", "\\#", "\\\\", "\\]", "\\-"};
// Whole lines with something of their own.
const std::vector<std::string> kOddLines = {
    "",     "#a",   "# b",  "   ", "\\#a", "\\!a", "!",     "/",   "!/",  "*",    "**",
    "/**",  "**/",  "!**/", "\\",  "a\\",  "a\\ ", "a  ",   "!a ", "/*",  "!/*/", "*/",
    "**/a", "a/**", "/a/",  "//a", "a//",  "**/*", "*/**/", "!*",  "\\ ", " a",   "a\\\\ "};

std::string Escaped(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string PatternSegment(Draw& d) {
  if (d.Chance(35)) {
    const std::string& name = d.Pick(kNames);
    return d.Chance(50) ? Escaped(name) : name;
  }
  if (d.Chance(12)) return "**";
  std::string segment;
  for (std::size_t n = 1 + d.Below(3); n > 0; --n) {
    const std::size_t kind = d.Below(10);
    if (kind < 4)
      segment += d.Pick(kChars);
    else if (kind < 7)
      segment += d.Pick(kWild);
    else if (kind < 9)
      segment += d.Pick(kClasses);
    else
      segment += d.Pick(kEscapes);
  }
  return segment;
}

std::string PatternLine(Draw& d) {
  if (d.Chance(8)) return d.Pick(kOddLines);
  std::string line;
  if (d.Chance(25)) line += '!';
  if (d.Chance(20)) line += '/';
  const std::size_t segments = d.Chance(60) ? 1 : d.Chance(75) ? 2 : 3;
  for (std::size_t i = 0; i < segments; ++i) line += (i ? "/" : "") + PatternSegment(d);
  if (d.Chance(25)) line += '/';
  if (d.Chance(5)) line += "  ";
  if (d.Chance(3)) line += "\\ ";
  return line;
}

// A file's text: now and then with CRLF, a byte order mark, no newline at the end.
std::string FileText(Draw& d, std::size_t lines) {
  const bool crlf = d.Chance(10);
  std::string text = d.Chance(5) ? "\xEF\xBB\xBF" : "";
  for (std::size_t i = 0; i < lines; ++i) text += PatternLine(d) + (crlf ? "\r\n" : "\n");
  if (d.Chance(10)) text.erase(text.find_last_not_of("\r\n") + 1);
  return text;
}

Tree RandomTree(Draw& d, int number) {
  Tree t;
  t.what = "random #" + std::to_string(number);
  std::vector<std::string> folders{""};  // with their '/', "" the top
  std::set<std::string> taken;
  for (std::size_t n = 8 + d.Below(25); n > 0; --n) {
    const std::string parent = d.Pick(folders);
    if (std::count(parent.begin(), parent.end(), '/') >= 4) continue;
    const std::string path = parent + d.Pick(kNames);
    if (taken.count(path) || taken.count(path + "/")) continue;
    const bool folder = d.Chance(45);
    taken.insert(folder ? path + "/" : path);
    t.paths.push_back(folder ? path + "/" : path);
    if (folder) folders.push_back(path + "/");
  }
  if (d.Chance(50))
    for (std::size_t n = 1 + d.Below(3); n > 0; --n) t.patterns.push_back(PatternLine(d));
  if (d.Chance(35)) t.exclude = FileText(d, 1 + d.Below(3));
  if (d.Chance(75)) t.ignoreFiles[""] = FileText(d, 1 + d.Below(5));
  for (std::size_t n = d.Below(4); n > 0 && folders.size() > 1; --n) {
    const std::string folder = folders[1 + d.Below(folders.size() - 1)];
    t.ignoreFiles[folder.substr(0, folder.size() - 1)] = FileText(d, 1 + d.Below(4));
  }
  return t;
}

constexpr std::uint32_t kSeed = 20240229;
constexpr int kRandomTrees = 300;

std::vector<Tree> RandomTrees() {
  Draw d(kSeed);
  std::vector<Tree> trees;
  trees.reserve(kRandomTrees);
  for (int i = 0; i < kRandomTrees; ++i) trees.push_back(RandomTree(d, i));
  return trees;
}

// Each named class of a bracket expression, and its negation, on every byte that can be a name
// by itself: a folder each, its .gitignore holding the one pattern.
Tree ClassTree() {
  Tree t;
  t.what = "named classes on every byte";
  for (const char* name : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print",
                           "punct", "space", "upper", "xdigit"}) {
    for (const bool negated : {false, true}) {
      const std::string folder = std::string(negated ? "not-" : "") + name;
      t.ignoreFiles[folder] = std::string("[") + (negated ? "!" : "") + "[:" + name + ":]]\n";
      for (int c = 1; c < 256; ++c) {
        if (c == '/' || c == '.') continue;
        t.paths.push_back(folder + "/" + std::string(1, static_cast<char>(c)));
      }
      t.paths.push_back(folder + "/aa");
    }
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// git's verdicts

struct GitVerdict {
  bool excluded = false;
  std::string source;  // "file:line:pattern" of the pattern that decided, empty for none
};

// The command's path, looked up on PATH, or nothing.
std::optional<std::string> FindGit() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the suite's own
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string git = (dir.empty() ? "." : dir) + "/git";
    if (::access(git.c_str(), X_OK) == 0) return git;
  }
  return std::nullopt;
}

// git run with nothing of the machine's or the user's configuration (no global excludes file, no
// case folding), a batch of processes at a time: the machine is shared, and each run is short.
class Git {
 public:
  Git(std::string program, const std::string& home) : program_(std::move(program)) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the suite's own
    const char* path = std::getenv("PATH");
    env_ = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home,
            "GIT_CONFIG_NOSYSTEM=1",
            "GIT_CONFIG_GLOBAL=/dev/null",
            "LC_ALL=C"};
  }

  // git's verdicts on `paths[i]` in `trees[i]`, each tree built as a repository of its own in
  // `dir`; an empty map for a tree git could not judge (the failure is reported).
  std::vector<std::map<std::string, GitVerdict>> Judge(
      const std::vector<Tree>& trees, const std::vector<std::vector<std::string>>& paths,
      const TempFolder& dir) {
    std::vector<std::map<std::string, GitVerdict>> verdicts(trees.size());
    constexpr std::size_t kBatch = 32;
    for (std::size_t first = 0; first < trees.size(); first += kBatch) {
      const std::size_t last = std::min(first + kBatch, trees.size());
      const auto repo = [&](std::size_t i) { return dir / ("t" + std::to_string(i)); };
      const auto scratch = [&](std::size_t i) { return dir / ("q" + std::to_string(i)); };
      std::vector<pid_t> inits;
      for (std::size_t i = first; i < last; ++i)
        inits.push_back(Start({"-c", "init.defaultBranch=main", "init", "-q", repo(i)}, "/dev/null",
                              scratch(i) + ".out"));
      std::vector<pid_t> checks;
      for (std::size_t i = first; i < last; ++i) {
        if (Finish(inits[i - first]) != 0) {
          ADD_FAILURE() << "git init " << repo(i) << " failed";
          checks.push_back(-1);
          continue;
        }
        const std::string excludes = Build(trees[i], paths[i], repo(i), scratch(i));
        checks.push_back(Start(
            {"-C", repo(i), "-c", "core.excludesFile=" + excludes, "-c", "core.ignorecase=false",
             "check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"},
            scratch(i) + ".in", scratch(i) + ".out"));
      }
      for (std::size_t i = first; i < last; ++i) {
        if (checks[i - first] < 0) continue;
        // 0: some are ignored, 1: none is.
        const int status = Finish(checks[i - first]);
        if (status != 0 && status != 1)
          ADD_FAILURE() << "git check-ignore failed with " << status << " on\n"
                        << Describe(trees[i]);
        else
          verdicts[i] = Parse(scratch(i) + ".out");
      }
    }
    return verdicts;
  }

 private:
  // Starts git with `args`, its standard input from `in` and output to `out`; -1 if it could not.
  pid_t Start(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
    std::vector<char*> argv{program_.data()};
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
  }

  // Its exit status.
  static int Finish(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Makes the tree's folders, files, .gitignore files and exclude file in `repo`, and git's input
  // (the paths) in `scratch`.in; the name of the file of the watch's own patterns.
  static std::string Build(const Tree& t, const std::vector<std::string>& paths,
                           const std::string& repo, const std::string& scratch) {
    for (const std::string& p : paths) {
      const std::string full = repo + "/" + Bare(p);
      fs::create_directories(fs::path(full).parent_path());
      if (IsFolderPath(p))
        fs::create_directories(full);
      else if (!fs::exists(full))
        std::ofstream(full, std::ios::binary) << "";
    }
    const auto write = [](const std::string& file, const std::string& text) {
      std::ofstream(file, std::ios::binary) << text;
    };
    for (const auto& [folder, text] : t.ignoreFiles)
      write(repo + "/" + (folder.empty() ? "" : folder + "/") + ".gitignore", text);
    write(repo + "/.git/info/exclude", t.exclude);
    std::string lines;
    for (const std::string& p : t.patterns) lines += p + "\n";
    write(scratch + ".excludes", lines);
    std::string query;
    for (const std::string& p : paths) query += Bare(p) + '\0';
    write(scratch + ".in", query);
    return scratch + ".excludes";
  }

  // What check-ignore -v -n -z wrote: records of four fields, each ended by a NUL (source, line,
  // pattern, path), the first three empty where no pattern matched.
  static std::map<std::string, GitVerdict> Parse(const std::string& out) {
    std::ifstream file(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
      fields.push_back(text.substr(at, end - at));
    std::map<std::string, GitVerdict> verdicts;
    for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
      const std::string& pattern = fields[i + 2];
      verdicts[fields[i + 3]] = {
          !pattern.empty() && pattern[0] != '!',
          pattern.empty() ? std::string() : fields[i] + ":" + fields[i + 1] + ":" + pattern};
    }
    return verdicts;
  }

  std::string program_;
  std::vector<std::string> env_;
};

// All trees against git: the verdict of IsExcluded on every path, and of IsExcludedEntry on every
// path whose folder git does not leave out (what a walk asks). The rows compared are counted.
TEST(IgnoreRules, EveryVerdictIsGits) {
  const auto program = FindGit();
  if (!program) GTEST_SKIP() << "git is not installed (package git): the table is judged by it";
  TempFolder dir("wendrel-ignore");
  Git git(*program, dir.Path());

  std::vector<Tree> trees = HandTrees();
  trees.push_back(ClassTree());
  for (Tree& t : RandomTrees()) trees.push_back(std::move(t));

  std::vector<std::vector<std::string>> paths;
  paths.reserve(trees.size());
  for (const Tree& t : trees) paths.push_back(AllPaths(t));
  const auto judged = git.Judge(trees, paths, dir);

  std::size_t rows = 0, mismatches = 0;
  constexpr std::size_t kShown = 40;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const Tree& t = trees[i];
    const auto& verdicts = judged[i];
    if (verdicts.empty()) continue;
    const TIgnoreRules rules = RulesOf(t);
    for (const std::string& p : paths[i]) {
      const std::string path = Bare(p);
      const auto it = verdicts.find(path);
      if (it == verdicts.end()) {
        ADD_FAILURE() << Describe(t) << "git gave no verdict on " << p;
        continue;
      }
      ++rows;
      const GitVerdict& g = it->second;
      const bool ours = rules.IsExcluded(path, IsFolderPath(p));
      std::optional<bool> entry;
      const std::size_t slash = path.rfind('/');
      const auto parent =
          slash == std::string::npos ? verdicts.end() : verdicts.find(path.substr(0, slash));
      if (slash == std::string::npos || (parent != verdicts.end() && !parent->second.excluded))
        entry = rules.IsExcludedEntry(path, IsFolderPath(p));
      if (ours == g.excluded && entry.value_or(g.excluded) == g.excluded) continue;
      if (++mismatches <= kShown)
        ADD_FAILURE() << Describe(t) << "path " << Quoted(p) << ": git "
                      << (g.excluded ? "leaves it out" : "keeps it") << " ("
                      << (g.source.empty() ? "no pattern" : Quoted(g.source))
                      << "), IsExcluded says " << ours
                      << (entry ? ", IsExcludedEntry says " + std::to_string(*entry) : "");
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << rows << " rows";
  std::cout << "[ rows     ] " << rows << " paths in " << trees.size()
            << " trees judged as git does\n";
}

// Rules edited into shape (files replaced, a subtree's files forgotten, copies) judge as rules
// built afresh. Every folder of each random tree first gets a .gitignore that leaves everything
// out; then, top-level folder by top-level folder in a random order, the subtree's files are
// forgotten and its real ones set, so that a file left behind (a folder "a" whose subtree's files
// are looked for among "a b" and "a.b") shows in the verdicts.
TEST(IgnoreRules, EditedRulesJudgeAsRulesBuiltAfresh) {
  Draw d(kSeed + 1);
  for (const Tree& t : RandomTrees()) {
    const TIgnoreRules fresh = RulesOf(t);
    TIgnoreRules edited;
    edited.SetPatterns({"*", "!x"});
    edited.SetExcludeFile("*\n");
    std::vector<std::string> tops;
    for (const std::string& p : AllPaths(t)) {
      if (!IsFolderPath(p)) continue;
      edited.SetIgnoreFile(Bare(p), "*\n");
      if (std::count(p.begin(), p.end(), '/') == 1) tops.push_back(Bare(p));
    }
    edited.SetIgnoreFile("", "*\n");
    std::shuffle(tops.begin(), tops.end(), std::mt19937(static_cast<std::uint32_t>(d.Below(1000))));
    for (const std::string& top : tops) {
      edited.RemoveIgnoreFilesBelow(top);
      for (const auto& [folder, text] : t.ignoreFiles)
        if (folder == top || folder.starts_with(top + "/")) edited.SetIgnoreFile(folder, text);
    }
    edited.SetPatterns(t.patterns);
    edited.SetExcludeFile(t.exclude);
    edited.SetIgnoreFile("", t.ignoreFiles.count("") ? t.ignoreFiles.at("") : "");
    TIgnoreRules copied(edited);
    TIgnoreRules assigned;
    assigned = copied;
    const TIgnoreRules moved(std::move(copied));
    for (const std::string& p : AllPaths(t)) {
      const bool expected = fresh.IsExcluded(Bare(p), IsFolderPath(p));
      EXPECT_EQ(edited.IsExcluded(Bare(p), IsFolderPath(p)), expected) << Describe(t) << p;
      EXPECT_EQ(assigned.IsExcluded(Bare(p), IsFolderPath(p)), expected) << Describe(t) << p;
      EXPECT_EQ(moved.IsExcluded(Bare(p), IsFolderPath(p)), expected) << Describe(t) << p;
    }
  }
}

// Forgetting a folder's files forgets its subtree's, and no sibling's whose name goes on past the
// folder's: "a b", "a.b", "a-b" sort between "a" and "a/".
TEST(IgnoreRules, ForgettingASubtreeLeavesItsSiblings) {
  const std::vector<std::string> folders = {"a", "a/b", "a/b/c", "a b", "a.b", "a-b", "ab", "b"};
  TIgnoreRules rules;
  for (const std::string& f : folders) rules.SetIgnoreFile(f, "x\n");
  rules.RemoveIgnoreFilesBelow("a");
  for (const std::string& f : folders)
    EXPECT_EQ(rules.IsExcluded(f + "/x", false), f != "a" && !f.starts_with("a/")) << f;
}

}  // namespace
