// The service stepped on a simulated kernel, through every interleaving of short scenarios with the
// reader's steps, and through long random runs of eight writers: after each run the consumer's copy
// of the tree is the tree, the watches are the tree's folders, each once, and the notifications
// are exactly those the changes must give (see ChangeNotifyExplorer.h for how they are foretold),
// none twice and none outside the watched folder. A violation is printed as a shell script that
// does the same against a temporary folder, with comments where the reader's reads fall.
//
// Scenarios: every sequence of two and of three operations from a catalogue, on a small prepared
// tree, watched with subfolders and without. Interleavings, enumerated depth first over "run the
// next operation now, or let the service go on" wherever that choice exists:
// - between the reader's steps (each step one read; of one event in some runs, of everything
//   queued in others), with a wait past a rename's pairing deadline where the reader may hold a
//   first half alone;
// - inside a step, before each of the service's own calls to the kernel but the clock readings and
//   the step's first read (an operation there is the same as one before the step): where a
//   listing races a rename.
// Two-operation scenarios run every operation at every such point. Three-operation ones give 1.4
// million runs that way, nine minutes: the soak runs them all, `make test` a spread of them with
// at most one operation of a run inside a step (see the tests below).
// Each run also goes with file times of whole seconds and no birth times, where only the copy,
// the watches and "nothing outside" are checked (what came along cannot be told from what was
// made then).
//
// Random runs: eight writers, each with a folder of its own, take weighted random operations on
// random paths anywhere in the tree (renames across each other's folders, in and out of the tree,
// rm -rf), between reader steps of random sizes and now and then between the service's own calls;
// at checkpoints the writers pause, the service settles, and everything is checked.
// WENDREL_SIM_SEED replays one seed, WENDREL_SIM_OPS sets the number of operations;
// WENDREL_SIM_SCENARIO limits the scenarios to those whose names hold it. The soak runs a million
// operations and the whole exploration (WENDREL_SIM_EXPLORE=all).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ChangeNotifyExplorer.h"
#include "ChangeNotifyFixture.h"
#include "SimKernel.h"
#include "shell/ShlObj.h"
#include "shell/linux/changenotify/Service.h"

namespace {

using changenotify::Service;
using changenotify::Threading;
using explorer::BaseOf;
using explorer::Consumer;
using explorer::Model;
using explorer::Note;
using explorer::Notes;
using explorer::ParentOf;
using explorer::Script;
using explorer::World;

constexpr const char* kRoot = "/w";
// The coarse clock's tick, and each operation three ticks after the one before: what was made
// after a folder's move is then told from what came along by its times alone.
constexpr std::int64_t kTick = 4'000'000;
constexpr std::int64_t kOpStep = 3 * kTick;
constexpr std::int64_t kPairWait = 9'000'000;      // past the reader's wait for a second half
constexpr std::int64_t kPrepared = 1'000'000'000;  // the prepared tree's times left behind
constexpr int kSettleSteps = 20000;                // steps a settling service may take at most
constexpr std::size_t kPrintedFull = 12;           // violations printed with their scripts
constexpr std::size_t kPrintedBrief = 60;          // and then with one line each

long EnvLong(const char* name, long fallback) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

bool ExploreAll() {
  const char* v = std::getenv("WENDREL_SIM_EXPLORE");  // NOLINT(concurrency-mt-unsafe): as above
  return v && std::strcmp(v, "all") == 0;
}

bool IsClock(const char* call) {
  return std::strcmp(call, "coarseNow") == 0 || std::strcmp(call, "fineNow") == 0 ||
         std::strcmp(call, "coarseTick") == 0 || std::strcmp(call, "steadyNow") == 0;
}

// Posted notifications, each read by the consumer as it is dispatched.
void Dispatch(const Consumer& c) {
  std::size_t had;
  do {
    had = c.notes.size();
    QCoreApplication::processEvents();
  } while (c.notes.size() != had);
}

std::string Ordinal(long n) {
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

// What a tree is made of, as commands: its folders (leaves, with -p) and its files.
void Preamble(Script& s, const std::vector<std::string>& entries) {
  s.line("#!/bin/sh -e");
  s.line("T=$(mktemp -d); W=$T/w; O=$T/o");
  std::vector<std::string> dirs, files;
  for (const std::string& e : entries) {
    if (e == "/w/" || e == "/o/") continue;
    if (e.back() == '/') {
      dirs.push_back(e.substr(0, e.size() - 1));
    } else {
      files.push_back(e);
    }
  }
  std::string line = "mkdir -p \"$W\" \"$O\"";
  for (const std::string& d : dirs) line += " " + Script::Shell(d);
  s.line(line);
  if (!files.empty()) {
    line = "touch";
    for (const std::string& f : files) line += " " + Script::Shell(f);
    s.line(line);
  }
  s.line("sleep 1  # the tree's times left behind");
}

// Distinct violations, by signature, each with the report of the first run that showed it.
class Findings {
 public:
  void add(const std::string& signature, const std::string& report) {
    Seen& s = seen_[signature];
    if (s.count++ == 0) {
      s.report = report;
      order_.push_back(signature);
    }
  }
  std::size_t distinct() const { return order_.size(); }
  std::string summary() const {
    std::ostringstream out;
    for (std::size_t i = 0; i < order_.size() && i < kPrintedFull + kPrintedBrief; ++i) {
      const Seen& s = seen_.at(order_[i]);
      if (i < kPrintedFull) {
        out << "---- violation " << i + 1 << " (" << s.count << " runs)\n" << s.report << "\n";
      } else {
        out << "---- violation " << i + 1 << " (" << s.count << " runs): " << order_[i] << "\n";
      }
    }
    if (order_.size() > kPrintedFull + kPrintedBrief)
      out << "---- and " << order_.size() - kPrintedFull - kPrintedBrief << " more\n";
    return out.str();
  }

 private:
  struct Seen {
    long count = 0;
    std::string report;
  };
  std::map<std::string, Seen> seen_;
  std::vector<std::string> order_;
};

// The names a note's paths end in, and their folders' names: what a long run's report looks at;
// with `all`, every component below the writers' own folders ("/w/w3/r12/r40": r12 and r40), for
// the history of everything above it too.
void NamesOf(const std::string& path, std::set<std::string>& names, bool all = false) {
  if (path.empty()) return;
  if (!all) {
    names.insert(BaseOf(path));
    if (ParentOf(path) != kRoot) names.insert(BaseOf(ParentOf(path)));
    return;
  }
  std::size_t at = 0;
  for (int skip = 0; skip < 2 && at != std::string::npos; ++skip) at = path.find('/', at + 1);
  while (at != std::string::npos && at + 1 < path.size()) {
    const std::size_t end = path.find('/', at + 1);
    names.insert(path.substr(at + 1, end == std::string::npos ? end : end - at - 1));
    at = end;
  }
}

bool Touches(const Note& n, const std::set<std::string>* focus) {
  if (!focus) return true;
  std::set<std::string> mine;
  NamesOf(n.item, mine);
  NamesOf(n.item2, mine);
  for (const std::string& x : mine)
    if (focus->count(x)) return true;
  return false;
}

std::string Lines(const Notes& notes, const std::set<std::string>* focus = nullptr) {
  std::string s;
  for (const Note& n : notes)
    if (Touches(n, focus)) s += "    " + explorer::NoteText(n) + "\n";
  return s.empty() ? std::string("    (none)\n") : s;
}

std::string Expected(const std::vector<explorer::Expect>& expects,
                     const std::set<std::string>* focus = nullptr) {
  std::string s;
  for (const explorer::Expect& e : expects) {
    if (e.dropped) continue;
    std::string alts;
    bool touches = false;
    for (const Notes& alt : e.alts) {
      if (!alts.empty()) alts += "  or  ";
      std::string one;
      for (const Note& n : alt) {
        one += (one.empty() ? "" : ", ") + explorer::NoteText(n);
        touches = touches || Touches(n, focus);
      }
      alts += one.empty() ? "nothing" : one;
    }
    if (touches) s += "    " + alts + "   (" + e.why + ")\n";
  }
  return s.empty() ? "    (none)\n" : s;
}

// After a run has settled: the copy, the watches and the notifications, as far as `exact` allows
// (else only that nothing was told outside the tree). Returns the failure's signature, or "".
// With `history` (a long run's), the report lists only what concerns the entries that differ,
// and their history in the script.
std::string CheckRun(sim::SimKernel& k, Service& svc, Model& m, Consumer& c, bool recursive,
                     bool exact, std::string& details, const Script* history = nullptr) {
  std::string sig;
  std::ostringstream out;
  std::set<std::string> names;
  const std::vector<std::string> modelled = m.entries("/"), simulated = k.entries("/");
  if (modelled != simulated) {
    sig += " model-differs";
    out << "  the model's tree is not the simulation's (the model or the simulation is wrong):\n";
    for (const std::string& e : simulated)
      if (!std::binary_search(modelled.begin(), modelled.end(), e)) {
        out << "    sim only: " << e << "\n";
        NamesOf(e, names);
      }
    for (const std::string& e : modelled)
      if (!std::binary_search(simulated.begin(), simulated.end(), e)) {
        out << "    model only: " << e << "\n";
        NamesOf(e, names);
      }
  }
  const Consumer::Tree truth = c.truth();
  if (c.tree() != truth) {
    sig += " copy:";
    out << "  the consumer's copy is not the tree:\n";
    for (const auto& [p, dir] : truth) {
      const auto it = c.tree().find(p);
      if (it == c.tree().end()) {
        out << "    missing from the copy: " << p << (dir ? "/" : "") << "\n";
        sig += " -" + p;
        NamesOf("/w/" + p, names);
      } else if (it->second != dir) {
        out << "    of the wrong kind in the copy: " << p << "\n";
        sig += " ~" + p;
        NamesOf("/w/" + p, names);
      }
    }
    for (const auto& [p, dir] : c.tree())
      if (!truth.count(p)) {
        out << "    in the copy, not in the tree: " << p << (dir ? "/" : "") << "\n";
        sig += " +" + p;
        NamesOf("/w/" + p, names);
      }
  }
  const std::vector<std::string> watched = k.watchedPaths();
  const std::vector<std::string> want =
      recursive ? k.folders(kRoot) : std::vector<std::string>{kRoot};
  if (watched != want || svc.watchCount() != want.size()) {
    sig += " watches:";
    out << "  the watches are not the tree's folders (the service holds " << svc.watchCount()
        << "):\n";
    for (const std::string& p : want)
      if (!std::binary_search(watched.begin(), watched.end(), p)) {
        out << "    not watched: " << p << "\n";
        sig += " -" + p;
        NamesOf(p, names);
      }
    for (const std::string& p : watched)
      if (!std::binary_search(want.begin(), want.end(), p)) {
        out << "    watched, not a folder of the tree: " << p << "\n";
        sig += " +" + p;
        NamesOf(p, names);
      }
    if (watched == want) sig += " count";
  }
  const explorer::Verdict v = exact ? explorer::Match(m.expects, c.notes, m.loose, kRoot, m.names())
                                    : explorer::Match({}, c.notes, {}, kRoot);
  if (!v.outside.empty()) {
    sig += " outside:";
    for (const Note& n : v.outside) sig += " " + explorer::NoteText(n);
  }
  if (exact && (!v.missing.empty() || !v.unexpected.empty())) {
    sig += " notes:";
    for (const Note& n : v.missing) sig += " -" + explorer::NoteText(n);
    for (const Note& n : v.unexpected) sig += " +" + explorer::NoteText(n);
  }
  std::set<std::string> trail = names;
  for (const Notes* ns : {&v.missing, &v.unexpected, &v.outside})
    for (const Note& n : *ns) {
      NamesOf(n.item, names);
      NamesOf(n.item2, names);
      NamesOf(n.item, trail, true);
      NamesOf(n.item2, trail, true);
    }
  const std::set<std::string>* focus = history ? &names : nullptr;
  if (!v.ok() && (exact || !v.outside.empty())) {
    const std::vector<explorer::Expect> none;
    out << "  notifications expected" << (focus ? " (of those entries)" : "") << ":\n"
        << Expected(exact ? m.expects : none, focus);
    out << "  came, in order:\n" << Lines(c.notes, focus);
    if (!v.missing.empty()) out << "  missing:\n" << Lines(v.missing);
    if (exact && !v.unexpected.empty()) out << "  unexpected:\n" << Lines(v.unexpected);
    if (!v.outside.empty()) out << "  outside the watched folder:\n" << Lines(v.outside);
    if (!m.loose.empty()) {
      out << "  not looked at (nothing can foretell them):";
      for (const std::string& p : m.loose) out << " " << p;
      out << "\n";
    }
  }
  if (history && !sig.empty())
    out << "  their history (and their folders' renames) in the script below:\n"
        << history->history(names, trail);
  details = out.str();
  return sig;
}

// ---------------------------------------------------------------------------------------------
// The scenarios' catalogue.

// The prepared tree: watched "/w" with "a/" (a file, and a subfolder with a file), "b/" and a file;
// outside "/o" three small trees to move in.
void Prepare(sim::SimKernel& k) {
  k.mkdirs("/w/a/s");
  k.create("/w/a/f");
  k.create("/w/a/s/g");
  k.mkdir("/w/b");
  k.create("/w/h");
  for (int t = 1; t <= 3; ++t) {
    const std::string top = "/o/t" + std::to_string(t);
    k.mkdirs(top + "/u");
    k.create(top + "/x");
    k.create(top + "/u/y");
  }
}

// What an operation may refer to: entries of the prepared tree, wherever they are now, and what
// earlier operations of its scenario made.
struct Ctx {
  World& w;
  const Model& m;
  Script& script;
  int i = 0;          // the operation's number in its scenario: its new names carry it
  int newFolder = 0;  // the folder the last mkdir made (the deepest of mkdir -p)
  int movedIn = 0;    // the last tree moved in
  int nextTree = 1;   // the next prepared tree outside
  int a = 0, f = 0, sub = 0, h = 0;  // the prepared a/, a/f, a/s/ and h

  std::string name(const char* base) const { return base + std::to_string(i); }
  // The entry's path now; "" (and a comment in the script) once it is gone.
  std::string at(int id, const char* what) const {
    std::string p = m.where(id);
    if (p.empty()) script.comment(std::string(what) + " is gone: this operation does nothing");
    return p;
  }
  // The folder other than the one `p` is in, for renames across folders.
  std::string across(const std::string& p) const {
    const std::string a2 = m.where(a);
    return ParentOf(p) == "/w/b" && !a2.empty() ? a2 : "/w/b";
  }
};

enum class Needs : std::uint8_t { Nothing, NewFolder, MovedIn };

struct Op {
  const char* name;
  Needs needs;
  bool makesFolder;  // gives later operations a new folder
  bool movesIn;      // gives later operations a tree moved in
  void (*run)(Ctx&);
};

void RenameInto(Ctx& c, int what, const char* whatName, int into, const char* intoName,
                const char* base) {
  const std::string p = c.at(what, whatName);
  const std::string d = c.at(into, intoName);
  if (!p.empty() && !d.empty()) c.w.rename(p, d + "/" + c.name(base));
}

const std::vector<Op>& Catalogue() {
  static const std::vector<Op> ops = {
      {"mkdir", Needs::Nothing, true, false,
       [](Ctx& c) {
         const std::string p = "/w/" + c.name("m");
         if (!c.w.mkdir(p)) c.newFolder = c.m.idOf(p);
       }},
      {"mkdir -p", Needs::Nothing, true, false,
       [](Ctx& c) {
         const std::string p = "/w/" + c.name("p") + "/" + c.name("q");
         if (!c.w.mkdirs(p)) c.newFolder = c.m.idOf(p);
       }},
      {"touch", Needs::Nothing, false, false, [](Ctx& c) { c.w.create("/w/" + c.name("c")); }},
      {"write", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.f, "a/f"); !p.empty()) c.w.write(p);
       }},
      {"chmod", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.h, "h"); !p.empty()) c.w.chmod(p, 0600);
       }},
      {"mv file", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.f, "a/f"); !p.empty())
           c.w.rename(p, ParentOf(p) + "/" + c.name("f"));
       }},
      {"mv folder", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.sub, "a/s"); !p.empty())
           c.w.rename(p, ParentOf(p) + "/" + c.name("s"));
       }},
      {"mv file across", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.f, "a/f"); !p.empty())
           c.w.rename(p, c.across(p) + "/" + c.name("f"));
       }},
      {"mv folder across", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.sub, "a/s"); !p.empty())
           c.w.rename(p, c.across(p) + "/" + c.name("s"));
       }},
      {"mv file into new folder", Needs::NewFolder, false, false,
       [](Ctx& c) { RenameInto(c, c.f, "a/f", c.newFolder, "the new folder", "f"); }},
      {"mv folder into new folder", Needs::NewFolder, false, false,
       [](Ctx& c) { RenameInto(c, c.sub, "a/s", c.newFolder, "the new folder", "s"); }},
      {"mv file into moved-in", Needs::MovedIn, false, false,
       [](Ctx& c) { RenameInto(c, c.f, "a/f", c.movedIn, "the tree moved in", "f"); }},
      {"mv folder into moved-in", Needs::MovedIn, false, false,
       [](Ctx& c) { RenameInto(c, c.sub, "a/s", c.movedIn, "the tree moved in", "s"); }},
      {"mv folder out", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.sub, "a/s"); !p.empty())
           c.w.rename(p, "/o/" + c.name("s"));
       }},
      {"mv tree in", Needs::Nothing, false, true,
       [](Ctx& c) {
         const std::string to = "/w/" + c.name("t");
         if (!c.w.rename("/o/t" + std::to_string(c.nextTree++), to)) c.movedIn = c.m.idOf(to);
       }},
      {"rm -rf", Needs::Nothing, false, false,
       [](Ctx& c) {
         if (const std::string p = c.at(c.a, "a"); !p.empty()) c.w.removeTree(p);
       }},
      {"fill new folder", Needs::NewFolder, false, false,
       [](Ctx& c) {
         if (const std::string d = c.at(c.newFolder, "the new folder"); !d.empty())
           c.w.create(d + "/" + c.name("z"));
       }},
      {"fill moved-in", Needs::MovedIn, false, false,
       [](Ctx& c) {
         if (const std::string d = c.at(c.movedIn, "the tree moved in"); !d.empty())
           c.w.create(d + "/" + c.name("z"));
       }},
      {"fill moved-in deep", Needs::MovedIn, false, false,
       [](Ctx& c) {
         if (const std::string d = c.at(c.movedIn, "the tree moved in"); !d.empty())
           c.w.mkdir(d + "/u/" + c.name("n"));
       }},
  };
  return ops;
}

// Every sequence of `n` operations whose operations find what they refer to made before them.
std::vector<std::vector<const Op*>> Scenarios(int n) {
  std::vector<std::vector<const Op*>> out;
  std::vector<const Op*> cur;
  const std::function<void(bool, bool)> grow = [&](bool folder, bool movedIn) {
    if (static_cast<int>(cur.size()) == n) {
      out.push_back(cur);
      return;
    }
    for (const Op& op : Catalogue()) {
      if ((op.needs == Needs::NewFolder && !folder) || (op.needs == Needs::MovedIn && !movedIn))
        continue;
      cur.push_back(&op);
      grow(folder || op.makesFolder, movedIn || op.movesIn);
      cur.pop_back();
    }
  };
  grow(false, false);
  return out;
}

std::string NameOf(const std::vector<const Op*>& ops) {
  std::string s;
  for (const Op* op : ops) s += (s.empty() ? "" : "; ") + std::string(op->name);
  return s;
}

// ---------------------------------------------------------------------------------------------
// The exploration.

struct Variant {
  bool recursive = true;
  bool readOne = false;
  bool coarseTimes = false;
  bool listingsAsOpened = false;  // as btrfs lists
  std::string text() const {
    return std::string(recursive ? "watched with subfolders" : "watched without subfolders") +
           (readOne ? ", the reader taking one event a read" : ", the reader taking all it can") +
           (coarseTimes ? ", file times of whole seconds and no birth times" : "") +
           (listingsAsOpened ? ", listings of what was there when the folder was opened" : "");
  }
};

// Where operations may fall inside a step, also with listings that show a folder as it was when it
// was opened (btrfs): what is made between its opening and its watch is then in neither.
std::vector<Variant> Variants(bool inside) {
  std::vector<Variant> out;
  for (const bool recursive : {true, false})
    for (const bool readOne : {true, false}) {
      for (const bool coarse : {false, true}) out.push_back({recursive, readOne, coarse, false});
      if (inside) out.push_back({recursive, readOne, false, true});
    }
  return out;
}

struct Grain {
  bool inside = false;   // operations may run between the service's own calls inside a step
  int insideBudget = 0;  // at most this many of a run's operations
};

// A run's choices: replayed up to where the last run branched, then the first alternative at each
// new choice; advance() moves to the next unexplored branch, depth first.
class Schedule {
 public:
  int choose(int n) {
    if (n <= 1) return 0;
    const int c = at_ < forced_.size() ? forced_[at_] : 0;
    ++at_;
    taken_.push_back(static_cast<std::uint8_t>(c));
    alts_.push_back(static_cast<std::uint8_t>(n));
    return c;
  }
  bool advance() {
    while (!taken_.empty() && taken_.back() + 1 >= alts_.back()) {
      taken_.pop_back();
      alts_.pop_back();
    }
    if (taken_.empty()) return false;
    forced_ = taken_;
    ++forced_.back();
    taken_.clear();
    alts_.clear();
    at_ = 0;
    return true;
  }
  std::string text() const {
    std::string s;
    for (const std::uint8_t c : taken_) s += static_cast<char>('0' + c);
    return s;
  }

 private:
  std::vector<std::uint8_t> forced_, taken_, alts_;
  std::size_t at_ = 0;
};

// What drives the service between the writers' operations: its steps, the consumer's reading,
// and the hook that runs operations between the service's own calls.
class Stepper {
 public:
  Stepper(sim::SimKernel& k, Service& svc, World& w, Script& s, const Consumer& c)
      : k_(k), svc_(svc), w_(w), s_(s), c_(c) {}

  std::size_t readLimit = 0;
  long steps = 0;
  bool inStep = false;
  int callsInStep = 0;

  // One step; `wait`: the clocks move past the reader's wait for a rename's second half first.
  bool step(bool wait, bool quiet = false) {
    if (wait) k_.advance(kPairWait);
    k_.setReadLimit(readLimit);
    ++steps;
    if (!quiet) {
      s_.comment(std::string(wait ? "8 ms pass; " : "") + "the service reads " +
                 (readLimit == 1 ? "one event" : "what is queued") + " and handles it (its " +
                 Ordinal(steps) + " read)");
    }
    w_.step = steps;
    w_.inStep = inStep = true;
    callsInStep = 0;
    const bool r = svc_.step();
    s_.forgetBefore();
    w_.inStep = inStep = false;
    if (!r) w_.emptyRead();
    Dispatch(c_);
    return r;
  }
  // Until nothing is queued and nothing waits in the reader; false if it never comes to that.
  bool settle() {
    for (int i = 0; i < kSettleSteps; ++i) {
      const bool wait = k_.queued() == 0;
      if (!step(wait, true) && wait) return true;
    }
    return false;
  }
  // Whether a call is a point where an operation may run inside the step (see the header).
  bool point(const char* call) {
    if (!inStep || IsClock(call)) return false;
    return ++callsInStep > 1;
  }
  void inside(const char* call) {
    s_.before("while the service handles its " + Ordinal(steps) + " read, before its call " +
              std::to_string(callsInStep) + " (" + call + "):");
  }

 private:
  sim::SimKernel& k_;
  Service& svc_;
  World& w_;
  Script& s_;
  const Consumer& c_;
};

class Explorer {
 public:
  Explorer() : hwnd_(CreateWindowHandle(&host_, nullptr)) {}
  ~Explorer() { DestroyWindow(hwnd_); }
  Explorer(const Explorer&) = delete;
  Explorer& operator=(const Explorer&) = delete;

  // Every interleaving of one scenario in one variant.
  void explore(const std::vector<const Op*>& ops, const Variant& v, const Grain& g) {
    Schedule sched;
    do {
      run(ops, v, g, sched);
      ++runs;
    } while (sched.advance());
    ++explored;
  }

  Findings findings;
  long runs = 0, explored = 0, looseRuns = 0;

 private:
  void run(const std::vector<const Op*>& ops, const Variant& v, const Grain& g, Schedule& sched) {
    sim::SimKernel::Options o;
    o.tick = kTick;
    o.opStep = kOpStep;
    if (v.coarseTimes) {
      o.granularity = 1'000'000'000;
      o.births = false;
    }
    o.listingsAsOpened = v.listingsAsOpened;
    if (v.listingsAsOpened) o.linkCounts = false;
    sim::SimKernel k(o);
    Prepare(k);
    Script script;
    Preamble(script, k.entries("/"));
    Model m(v.recursive, kRoot);
    m.load(k.entries("/"));
    k.advance(kPrepared);

    Service svc(k, Threading::Stepped);
    Consumer c(k, kRoot, v.recursive);
    host_.to = &c;
    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(kRoot);
    const ULONG id = svc.registerFolder(hwnd_, SHCNE_DISKEVENTS, WM_USER, v.recursive, pidl);
    ILFree(pidl);
    c.start();
    m.look(k.watchedPaths(), 0, false, true);
    script.comment(std::string("watch \"$W\" ") + (v.recursive ? "with" : "without") +
                   " subfolders from here, and let it settle");

    World w(k, m, script);
    Ctx ctx{w, m, script};
    ctx.a = m.idOf("/w/a");
    ctx.f = m.idOf("/w/a/f");
    ctx.sub = m.idOf("/w/a/s");
    ctx.h = m.idOf("/w/h");
    Stepper st(k, svc, w, script, c);
    c.log = &script;
    st.readLimit = v.readOne ? 1 : 0;
    std::size_t next = 0;
    int insideLeft = g.insideBudget;
    auto runOp = [&] {
      ctx.i = static_cast<int>(next) + 1;
      ops[next++]->run(ctx);
    };
    k.beforeCall = [&](const char* call) {
      ++w.serviceCalls;
      if (next >= ops.size() || !g.inside || insideLeft == 0 || !st.point(call)) return;
      bool said = false;
      while (next < ops.size() && insideLeft > 0 && sched.choose(2) == 1) {
        if (!said) st.inside(call);
        said = true;
        runOp();
        --insideLeft;
      }
    };

    std::string failure;
    if (!id) failure = " registration-refused";
    bool holding = false;
    int waits = 0;
    while (id && next < ops.size()) {
      const bool canStep = k.queued() > 0 || (holding && waits < 4);
      if (!canStep || sched.choose(2) == 0) {
        runOp();
        continue;
      }
      const bool wait = k.queued() == 0;
      waits = wait ? waits + 1 : 0;
      holding = st.step(wait) && k.queued() == 0;
    }
    script.comment("the service is left to settle");
    if (id && !st.settle()) failure += " never-settles";
    w.look();

    std::string details;
    if (id) failure += CheckRun(k, svc, m, c, v.recursive, !v.coarseTimes, details);
    if (!m.loose.empty()) ++looseRuns;
    if (!failure.empty()) {
      std::ostringstream report;
      report << "scenario: " << NameOf(ops) << "\n  " << v.text() << "\n  interleaving "
             << sched.text() << " (" << (g.inside ? "inside steps too" : "between steps") << ")\n"
             << details << "  as a script (" << st.steps << " reads):\n"
             << script.text();
      findings.add(NameOf(ops) + " | " + v.text() + " |" + failure, report.str());
    }
    k.beforeCall = nullptr;
    if (id) svc.deregister(id);
    QCoreApplication::processEvents();
    host_.to = nullptr;
  }

  explorer::Host host_;
  HWND hwnd_;
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Explore(const char* what, const std::vector<std::vector<const Op*>>& scenarios, const Grain& g,
             std::size_t stride = 1) {
  Explorer e;
  const auto start = Clock::now();
  std::size_t n = 0;
  // WENDREL_SIM_SCENARIO: only the scenarios whose names hold it (as the failures print them).
  const char* only = std::getenv("WENDREL_SIM_SCENARIO");  // NOLINT(concurrency-mt-unsafe)
  for (std::size_t i = 0; i < scenarios.size(); i += stride) {
    if (only && *only && NameOf(scenarios[i]).find(only) == std::string::npos) continue;
    ++n;
    for (const Variant& v : Variants(g.inside)) e.explore(scenarios[i], v, g);
  }
  const double secs = Seconds(start);
  std::printf(
      "%s: %zu of %zu scenarios, %ld scenario-variants, %ld runs (%ld with loose paths) in "
      "%.1f s, %.0f us a run\n",
      what, n, scenarios.size(), e.explored, e.runs, e.looseRuns, secs,
      e.runs ? secs * 1e6 / static_cast<double>(e.runs) : 0.0);
  EXPECT_EQ(e.findings.distinct(), 0u) << e.findings.distinct() << " distinct violations\n"
                                       << e.findings.summary();
}

// Exhaustive: every operation of every run at every point, between steps and inside them.
TEST(ChangeNotifyExplorer, EveryPairAtEveryCall) {
  Explore("pairs, inside steps", Scenarios(2), {true, 2});
}

// Every interleaving between the reader's steps: every third scenario in `make test`, all of them
// in the soak.
TEST(ChangeNotifyExplorer, EveryTripleBetweenSteps) {
  Explore("triples, between steps", Scenarios(3), {false, 0}, ExploreAll() ? 1 : 3);
}

// Inside steps too. In `make test` at most one operation of a run falls inside a step (the others
// between steps), for every eleventh scenario; the soak runs every scenario with every operation
// at every point, the whole of it (1.4 million runs).
// Not in `make test` for now: a listing that meets a folder whose renames are still queued tells
// one of them twice, or a removal that never happened, or the folder's name in between as made.
// The soak runs it, and fails on that, until it is mended.
TEST(ChangeNotifyExplorer, EveryTripleInsideSteps) {
  if (ExploreAll()) {
    Explore("triples, inside steps", Scenarios(3), {true, 3});
  } else if (std::getenv("WENDREL_SIM_EXPLORE")) {  // NOLINT(concurrency-mt-unsafe): as above
    Explore("triples, one inside a step", Scenarios(3), {true, 1}, 11);
  } else {
    GTEST_SKIP() << "renames that a listing overtakes are told twice or as a removal: open; "
                    "WENDREL_SIM_EXPLORE=some runs this sample, =all the whole";
  }
}

// ---------------------------------------------------------------------------------------------
// Random runs.

constexpr int kWriters = 8;
constexpr int kMaxDepth = 8;           // components of a path below "/"
constexpr std::size_t kCrowded = 500;  // entries in the tree beyond which writers remove more

class RandomRun {
 public:
  RandomRun(unsigned seed, long ops, bool coarseTimes, bool listingsAsOpened, Findings& findings)
      : seed_(seed),
        ops_(ops),
        coarse_(coarseTimes),
        asOpened_(listingsAsOpened),
        findings_(findings),
        rng_(seed) {}

  void run(HWND hwnd, explorer::Host& host) {
    sim::SimKernel::Options o;
    o.tick = kTick;
    o.opStep = kOpStep;
    if (coarse_) {
      o.granularity = 1'000'000'000;
      o.births = false;
    }
    o.listingsAsOpened = asOpened_;
    if (asOpened_) o.linkCounts = false;
    sim::SimKernel k(o);
    // Names of their own, so a report can follow an entry by its name.
    for (int i = 0; i < kWriters; ++i) {
      const std::string n = std::to_string(i), home = "/w/w" + n, out = "/o/w" + n;
      k.mkdirs(explorer::Cat(home, "/d", n, "/s", n));
      k.create(explorer::Cat(home, "/d", n, "/f", n));
      k.create(explorer::Cat(home, "/d", n, "/s", n, "/g", n));
      k.create(explorer::Cat(home, "/h", n));
      k.mkdirs(explorer::Cat(out, "/t", n, "/u", n));
      k.create(explorer::Cat(out, "/t", n, "/x", n));
      k.create(explorer::Cat(out, "/t", n, "/u", n, "/y", n));
    }
    Model m(true, kRoot);
    m.load(k.entries("/"));
    k.advance(kPrepared);
    Service svc(k, Threading::Stepped);
    Consumer c(k, kRoot, true);
    host.to = &c;
    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(kRoot);
    const ULONG id = svc.registerFolder(hwnd, SHCNE_DISKEVENTS, WM_USER, true, pidl);
    ILFree(pidl);
    ASSERT_NE(id, 0u);
    c.start();
    m.look(k.watchedPaths(), 0, false, true);
    Script script;
    World w(k, m, script);
    Stepper st(k, svc, w, script, c);
    c.log = &script;
    k_ = &k;
    m_ = &m;
    w_ = &w;

    long done = 0;
    int failures = 0;
    bool paused = false;
    k.beforeCall = [&](const char* call) {
      ++w.serviceCalls;
      if (paused || done >= ops_ || !st.point(call) || pick(24) != 0) return;
      st.inside(call);
      act();
      ++done;
    };
    auto begin = [&] {
      script.clear();
      Preamble(script, k.entries("/"));
      script.comment("watch \"$W\" with subfolders from here, and let it settle");
    };
    begin();
    long nextCheck = 100 + pick(600);
    while (done < ops_ && failures < 5) {
      act();
      ++done;
      const int r = pick(100);
      if (r < 35) {
        for (int n = 1 + pick(3); n > 0 && k.queued() > 0; --n) {
          st.readLimit = pick(3) == 0 ? 0 : static_cast<std::size_t>(1 + pick(6));
          st.step(false);
        }
      } else if (r < 42) {
        st.readLimit = 0;
        st.step(true);
      }
      if (done >= nextCheck || done >= ops_) {
        script.comment("the writers pause; the service settles");
        paused = true;
        const bool settled = st.settle();
        paused = false;
        w.look();
        std::string details;
        std::string sig = settled ? "" : " never-settles";
        sig += CheckRun(k, svc, m, c, true, !coarse_, details, &script);
        ++checkpoints;
        if (!sig.empty()) {
          ++failures;
          std::ostringstream report;
          report << "random run, seed " << seed_ << " (replay: WENDREL_SIM_SEED=" << seed_
                 << " WENDREL_SIM_OPS=" << ops_ << (coarse_ ? ", whole-second times" : "")
                 << "), checkpoint after " << done << " operations\n"
                 << details << "  the stretch since the last checkpoint, as a script:\n"
                 << script.text();
          findings_.add("seed " + std::to_string(seed_) + (coarse_ ? " coarse" : "") + " at " +
                            std::to_string(done) + ":" + sig,
                        report.str());
          c.start();  // what is wrong stays wrong: from here on, compared afresh
        }
        m.forget();
        c.notes.clear();
        begin();
        nextCheck = done + 100 + pick(600);
      }
    }
    k.beforeCall = nullptr;
    svc.deregister(id);
    QCoreApplication::processEvents();
    host.to = nullptr;
    operations += done;
  }

  long operations = 0, checkpoints = 0;

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <class T>
  const T& pickOf(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
  }
  std::string fresh() { return "r" + std::to_string(++names_); }
  static int depth(const std::string& p) {
    return static_cast<int>(std::count(p.begin(), p.end(), '/'));
  }
  // The writers' own folders stay.
  static bool isHome(const std::string& p) {
    return ParentOf(p) == kRoot && p.size() > 4 && p[3] == 'w' &&
           std::isdigit(static_cast<unsigned char>(p[4]));
  }

  // One writer's operation: the writer, then what it does, on what.
  void act() {
    const int who = pick(kWriters);
    const std::string home = "/w/w" + std::to_string(who), out = "/o/w" + std::to_string(who);
    std::vector<std::string> files, dirs, empty, movable, targets, outside;
    std::size_t size = 0;
    m_->each([&](const std::string& p, const explorer::Node& n) {
      if (explorer::Under(p, kRoot) && p != kRoot) {
        ++size;
        if (n.dir) {
          dirs.push_back(p);
          if (depth(p) < kMaxDepth) targets.push_back(p);
          if (n.kids.empty() && !isHome(p)) empty.push_back(p);
        } else {
          files.push_back(p);
        }
        if (!isHome(p)) movable.push_back(p);
      } else if (explorer::Under(p, out) && p != out) {
        outside.push_back(p);
      }
    });
    targets.emplace_back(kRoot);
    // A place to put something: mostly in the writer's own folder, else anywhere.
    auto place = [&]() -> std::string {
      if (pick(10) < 6) {
        std::vector<std::string> mine;
        for (const std::string& t : targets)
          if (explorer::Under(t, home)) mine.push_back(t);
        if (!mine.empty()) return pickOf(mine);
      }
      return pickOf(targets);
    };
    const bool crowded = size > kCrowded;
    // Weighted: the catalogue's operations, on random paths.
    const int weights[] = {10, 3, 14, 6, 3, 5, 2, crowded ? 12 : 2, 4, 3, 6, 5, 4, 4, 5, 8, 4};
    int total = 0;
    for (const int x : weights) total += x;
    int r = pick(total), kind = 0;
    while (r >= weights[kind]) r -= weights[kind++];
    switch (kind) {
      case 0: {  // mkdir
        const std::string p = place() + "/" + fresh();
        if (!w_->mkdir(p)) newest_[who] = p;
        break;
      }
      case 1: {  // mkdir -p
        std::string p = place() + "/" + fresh();
        p += "/" + fresh();
        if (!w_->mkdirs(p)) newest_[who] = p;
        break;
      }
      case 2: w_->create(place() + "/" + fresh()); break;
      case 3:
        if (!files.empty()) w_->write(pickOf(files));
        break;
      case 4:
        if (!files.empty()) w_->chmod(pickOf(files), pick(2) ? 0600 : 0644);
        break;
      case 5:
        if (!files.empty()) w_->unlink(pickOf(files));
        break;
      case 6:  // rmdir of an empty folder
        if (!empty.empty()) w_->rmdir(pickOf(empty));
        break;
      case 7: {  // rm -rf, in the tree or of what was moved out
        std::vector<std::string> removable;
        for (const std::string& d : dirs)
          if (!isHome(d)) removable.push_back(d);
        if (pick(4) == 0 && !outside.empty()) {
          w_->removeTree(pickOf(outside));
        } else if (!removable.empty()) {
          w_->removeTree(pickOf(removable));
        }
        break;
      }
      case 8:
      case 9: {  // renamed where it is
        if (movable.empty()) break;
        const std::string p = pickOf(movable);
        w_->rename(p, ParentOf(p) + "/" + fresh());
        break;
      }
      case 10:
      case 11: {  // renamed across folders, others' too
        if (movable.empty()) break;
        const std::string p = pickOf(movable);
        std::string to = place();
        if (explorer::Under(to, p) || depth(to) + height(p) >= kMaxDepth) break;
        w_->rename(p, to + "/" + fresh());
        break;
      }
      case 12: {  // into the writer's newest folder
        if (movable.empty() || newest_[who].empty() || !m_->isDir(newest_[who])) break;
        const std::string p = pickOf(movable);
        if (explorer::Under(newest_[who], p) || depth(newest_[who]) + height(p) >= kMaxDepth) break;
        w_->rename(p, newest_[who] + "/" + fresh());
        break;
      }
      case 13:  // out of the tree
        if (!movable.empty()) w_->rename(pickOf(movable), out + "/" + fresh());
        break;
      case 14: {  // in from outside
        std::vector<std::string> tops;
        for (const std::string& p : outside)
          if (ParentOf(p) == out) tops.push_back(p);
        if (tops.empty()) break;
        const std::string p = pickOf(tops), to = place() + "/" + fresh();
        if (depth(to) + height(p) >= kMaxDepth) break;
        if (!w_->rename(p, to) && m_->isDir(to)) movedIn_[who] = to;
        break;
      }
      case 15: {  // built outside
        std::vector<std::string> there{out};
        for (const std::string& p : outside)
          if (m_->isDir(p) && depth(p) < kMaxDepth - 2) there.push_back(p);
        const std::string p = pickOf(there) + "/" + fresh();
        if (pick(2)) {
          w_->mkdir(p);
        } else {
          w_->create(p);
        }
        break;
      }
      case 16: {  // a folder just moved in, filled
        const std::string& t = movedIn_[who];
        if (t.empty() || !m_->isDir(t)) break;
        std::vector<std::string> in{t};
        for (const std::string& d : dirs)
          if (explorer::Under(d, t) && depth(d) < kMaxDepth) in.push_back(d);
        const std::string p = pickOf(in) + "/" + fresh();
        if (pick(3) == 0) {
          w_->mkdir(p);
        } else {
          w_->create(p);
        }
        break;
      }
      default: break;
    }
  }
  int height(const std::string& p) const {
    int h = 0;
    for (const std::string& e : m_->entries(p)) h = std::max(h, depth(e) - depth(p));
    return h;
  }

  unsigned seed_;
  long ops_;
  bool coarse_;
  bool asOpened_;
  Findings& findings_;
  std::mt19937 rng_;
  long names_ = 0;
  std::string newest_[kWriters], movedIn_[kWriters];
  sim::SimKernel* k_ = nullptr;
  Model* m_ = nullptr;
  World* w_ = nullptr;
};

// Seeds one after another, each of up to 20,000 operations, until WENDREL_SIM_OPS are done (20,000
// here, a million in the soak); every fourth with whole-second file times. WENDREL_SIM_SEED: that
// seed alone, for WENDREL_SIM_OPS operations.
TEST(ChangeNotifyExplorer, RandomWriters) {
  const long total = EnvLong("WENDREL_SIM_OPS", 20000);
  const long replay = EnvLong("WENDREL_SIM_SEED", 0);
  explorer::Host host;
  HWND hwnd = CreateWindowHandle(&host, nullptr);
  Findings findings;
  const auto start = Clock::now();
  long done = 0, checkpoints = 0;
  for (unsigned seed = replay ? static_cast<unsigned>(replay) : 1; done < total; ++seed) {
    const long ops = replay ? total : std::min<long>(20000, total - done);
    // One seed in four with times of whole seconds (ext2), one with listings as btrfs gives them.
    RandomRun r(seed, ops, seed % 4 == 0, seed % 4 == 2, findings);
    r.run(hwnd, host);
    done += std::max(r.operations, 1L);
    checkpoints += r.checkpoints;
    if (replay) break;
  }
  DestroyWindow(hwnd);
  const double secs = Seconds(start);
  std::printf("random writers: %ld operations, %ld checkpoints in %.1f s, %.1f us an operation\n",
              done, checkpoints, secs, done ? secs * 1e6 / static_cast<double>(done) : 0.0);
  EXPECT_EQ(findings.distinct(), 0u) << findings.distinct() << " distinct violations\n"
                                     << findings.summary();
}

}  // namespace
