// The event mapper on its own, without the kernel: sequences of inotify events made by the test
// are handed to the rename pairing and the mapper, as the pump does, over a real watch forest
// whose watches are numbers the test gives. What the mapper asks of the rest of the service
// (the outbox, following a missing folder, watching a new one, an overflow's rescan) is recorded.
// The cases here are those the kernel gives only now and then: an overflow, a watch descriptor
// given again, a rename's half alone, an overflow between the halves, a watch the kernel ended,
// beside the ordinary ones and a missing folder's sentinel.
#include <sys/inotify.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "shell/ShlObj.h"
#include "shell/linux/changenotify/EventMapper.h"
#include "shell/linux/changenotify/Registration.h"
#include "shell/linux/changenotify/RenamePairs.h"
#include "shell/linux/changenotify/UniqueFd.h"
#include "shell/linux/changenotify/WatchForest.h"

namespace {

using changenotify::Dir;
using changenotify::EventMapper;
using changenotify::newDir;
using changenotify::Place;
using changenotify::Queued;
using changenotify::Registration;
using changenotify::RenamePairs;
using changenotify::Twice;
using changenotify::UniqueFd;
using changenotify::WatchForest;

// Three registrations: W watches /w with its subfolders (/w/sub on watch 2, /w/sub/deep on 3, /w
// itself on 1); S watches /w/sub alone, so it shares watch 2 with W; M's folder /w/missing/x is
// missing, so its sentinel waits on watch 1 for "missing" to appear. New folders get watches from
// 10 on, unless a case gives the number.
class Mapped {
 public:
  explicit Mapped(int firstNewWatch) : nextWatch_(firstNewWatch) {
    w_.path = "/w";
    w_.recursive = true;
    s_.path = "/w/sub";
    m_.path = "/w/missing/x";
    for (Registration* r : {&w_, &s_, &m_}) r->events = 0x7FFFFFFF;  // every event
    w_.root = forest_.own(newDir(&w_, nullptr, {}));
    forest_.indexWatch(w_.root.get(), 1, Twice::Allowed);
    Dir* sub = watch(w_.root.get(), "sub", 2);
    watch(sub, "deep", 3);
    s_.root = forest_.own(newDir(&s_, nullptr, {}));
    forest_.indexWatch(s_.root.get(), 2, Twice::Allowed);
    m_.sentinel = forest_.own(changenotify::newSentinel(&m_, "missing"));
    forest_.indexWatch(m_.sentinel.get(), 1, Twice::Allowed);
  }

  // The mapper's environment.
  WatchForest& forest() { return forest_; }
  void notify(Registration* r, LONG event, Place a, const Place* b = nullptr) {
    if (!(r->events & event)) return;
    std::string note = who(r) + cn::EventName(event) + " " + pathOf(r, a);
    if (b) note += " " + pathOf(r, *b);
    log_.push_back(note);
  }
  // As the registry does: the pairing forgets, and everybody is told to look again.
  void overflow() {
    pairs_.clear();
    for (Registration* r : {&w_, &s_, &m_}) notify(r, SHCNE_UPDATEDIR, {});
  }
  void followPath(Registration* r) { log_.push_back(who(r) + "follows its path"); }
  void rootGone(Registration* r) {
    if (!r->root) return;
    r->root.reset();
    notify(r, SHCNE_RMDIR, {});
    followPath(r);
  }
  void watchNewFolder(Dir* parent, std::string_view name, changenotify::Arrival how) {
    using changenotify::Arrival;
    const int wd = nextWatch_++;
    log_.push_back(who(parent->reg) + "watches " + forest_.pathOf(parent, name) + " on " +
                   std::to_string(wd) + (how == Arrival::Made ? ", made" : ", moved in") +
                   (how == Arrival::Moved ? ", renamed since" : "") +
                   (how == Arrival::LetIn ? ", let in" : ""));
    watch(parent, name, wd);
  }
  // Its registrations leave nothing out, so it is never asked.
  void judgeAgain(Dir* top, changenotify::Reread) {
    log_.push_back(who(top->reg) + "judges " + forest_.pathOf(top, {}) + " again");
  }

  struct Event {
    int wd;
    std::uint32_t mask;
    std::uint32_t cookie;
    const char* name;
  };
  // Hands `events` over as the reader does: a rename's first half with no second in sight waits
  // until its time is up (said in the log), then goes alone.
  std::vector<std::string> Feed(const std::vector<Event>& events) {
    std::vector<char> bytes;
    for (const Event& e : events) {
      const std::size_t nameLen = std::strlen(e.name);
      const std::size_t padded = nameLen ? (nameLen + 16) & ~std::size_t{15} : 0;
      inotify_event head{};
      head.wd = e.wd;
      head.mask = e.mask;
      head.cookie = e.cookie;
      head.len = static_cast<std::uint32_t>(padded);
      const std::size_t at = bytes.size();
      bytes.resize(at + sizeof head + padded, '\0');
      std::memcpy(bytes.data() + at, &head, sizeof head);
      std::memcpy(bytes.data() + at + sizeof head, e.name, nameLen);
    }
    // Aligned as the kernel's buffer is.
    std::vector<inotify_event> buffer(bytes.size() / sizeof(inotify_event) + 1);
    char* data = reinterpret_cast<char*>(buffer.data());
    std::memcpy(data, bytes.data(), bytes.size());
    EventMapper<Mapped> mapper(*this);
    std::uint64_t handled = 0;
    const auto now = changenotify::Clock::now();
    for (std::size_t off = 0; off < bytes.size();) {
      RenamePairs::Result r =
          pairs_.process(data + off, bytes.size() - off, now, Queued::MoreMayCome, mapper);
      if (!r.used) {
        log_.push_back("(waits for the second half)");
        EXPECT_TRUE(r.waits);
        // Waited for from the end of that batch, as the pump does; its time up, handed on alone.
        pairs_.arm(data + off, bytes.size() - off, now);
        r = pairs_.process(data + off, bytes.size() - off, now + changenotify::kPairDeadline,
                           Queued::MoreMayCome, mapper);
      }
      handled += r.handled;
      if (!r.used) break;
      off += r.used;
    }
    EXPECT_EQ(handled, events.size());
    return log_;
  }

 private:
  Dir* watch(Dir* parent, std::string_view name, int wd) {
    changenotify::DirPtr d = newDir(parent->reg, parent, name);
    EXPECT_EQ(forest_.indexWatch(d.get(), wd, Twice::Refused), 0);
    return forest_.adoptChild(parent, std::move(d));
  }
  std::string who(const Registration* r) const {
    return r == &w_ ? "W: " : r == &s_ ? "S: " : "M: ";
  }
  std::string pathOf(const Registration* r, Place p) const {
    return p.dir ? forest_.pathOf(p.dir, p.name) : r->path;
  }

  UniqueFd noInstance_;  // the forest asks no kernel anything
  WatchForest forest_{changenotify::linuxKernel(), noInstance_};
  RenamePairs pairs_;
  Registration w_, s_, m_;  // after the forest: their trees go first
  int nextWatch_;
  std::vector<std::string> log_;
};

constexpr std::uint32_t kDir = IN_ISDIR;

struct Row {
  const char* what;
  std::vector<Mapped::Event> events;
  std::vector<std::string> expected;
  int firstNewWatch = 10;
};

TEST(ChangeNotifyMapper, EventSequencesGiveExactlyTheirNotifications) {
  const Row rows[] = {
      {"a file made", {{1, IN_CREATE, 0, "f"}}, {"W: CREATE /w/f"}},
      {"a file made in a folder both watch",
       {{2, IN_CREATE, 0, "f"}},
       {"W: CREATE /w/sub/f", "S: CREATE /w/sub/f"}},
      {"a folder made, then a file in it",
       {{1, IN_CREATE | kDir, 0, "d"}, {10, IN_CREATE, 0, "f"}},
       {"W: MKDIR /w/d", "W: watches /w/d on 10, made", "W: CREATE /w/d/f"}},
      {"a file deleted", {{1, IN_DELETE, 0, "f"}}, {"W: DELETE /w/f"}},
      {"a file written", {{3, IN_MODIFY, 0, "f"}}, {"W: UPDATEITEM /w/sub/deep/f"}},
      {"the watched folder's own mode changed, and a file's",
       {{1, IN_ATTRIB, 0, ""}, {1, IN_ATTRIB, 0, "f"}},
       {"W: ATTRIBUTES /w", "W: ATTRIBUTES /w/f"}},
      {"a folder deleted: its watch is no longer W's",
       {{1, IN_DELETE | kDir, 0, "sub"}, {2, IN_CREATE, 0, "f"}},
       {"W: RMDIR /w/sub", "S: CREATE /w/sub/f"}},
      {"a file renamed within",
       {{1, IN_MOVED_FROM, 5, "a"}, {1, IN_MOVED_TO, 5, "b"}},
       {"W: RENAMEITEM /w/a /w/b"}},
      {"a folder renamed within: its subtree follows",
       {{1, IN_MOVED_FROM | kDir, 8, "sub"},
        {1, IN_MOVED_TO | kDir, 8, "sub2"},
        {3, IN_CREATE, 0, "f"}},
       {"W: RENAMEFOLDER /w/sub /w/sub2", "W: CREATE /w/sub2/deep/f"}},
      {"a file renamed into the folder S watches",
       {{1, IN_MOVED_FROM, 6, "a"}, {2, IN_MOVED_TO, 6, "a"}},
       {"W: RENAMEITEM /w/a /w/sub/a", "S: CREATE /w/sub/a"}},
      {"an unpaired first half: moved out of everything watched",
       {{1, IN_MOVED_FROM, 7, "a"}},
       {"(waits for the second half)", "W: DELETE /w/a"}},
      {"an unpaired first half of a folder: its tree goes",
       {{2, IN_MOVED_FROM | kDir, 7, "deep"}, {3, IN_CREATE, 0, "f"}},
       {"(waits for the second half)", "W: RMDIR /w/sub/deep", "S: RMDIR /w/sub/deep"}},
      {"an unpaired second half: moved in from outside",
       {{1, IN_MOVED_TO | kDir, 9, "d"}},
       {"W: MKDIR /w/d", "W: watches /w/d on 10, moved in"}},
      {"the queue overflowed (watch -1)",
       {{-1, IN_Q_OVERFLOW, 0, ""}},
       {"W: UPDATEDIR /w", "S: UPDATEDIR /w/sub", "M: UPDATEDIR /w/missing/x"}},
      {"the second half lost to an overflow",
       {{1, IN_MOVED_FROM, 4, "a"}, {-1, IN_Q_OVERFLOW, 0, ""}},
       {"(waits for the second half)", "W: DELETE /w/a", "W: UPDATEDIR /w", "S: UPDATEDIR /w/sub",
        "M: UPDATEDIR /w/missing/x"}},
      // The pairing is forgotten with everything else; the overflow's look again covers the rest.
      {"an overflow between the halves",
       {{1, IN_MOVED_FROM, 4, "a"}, {-1, IN_Q_OVERFLOW, 0, ""}, {1, IN_MOVED_TO, 4, "b"}},
       {"W: RENAMEITEM /w/a /w/b", "W: UPDATEDIR /w", "S: UPDATEDIR /w/sub",
        "M: UPDATEDIR /w/missing/x", "W: CREATE /w/b"}},
      {"a watch the kernel ended (IN_IGNORED) goes quietly, its late events with it",
       {{3, IN_IGNORED, 0, ""}, {3, IN_CREATE, 0, "f"}, {2, IN_CREATE | kDir, 0, "deep"}},
       {"W: MKDIR /w/sub/deep", "W: watches /w/sub/deep on 10, made", "S: MKDIR /w/sub/deep"}},
      {"the watch of W's own folder ended: W follows its path, S keeps the shared watch",
       {{1, IN_IGNORED, 0, ""}, {2, IN_CREATE, 0, "f"}},
       {"W: RMDIR /w", "W: follows its path", "M: follows its path", "S: CREATE /w/sub/f"}},
      {"the awaited name made: M's sentinel follows its path, other names are not its own",
       {{1, IN_CREATE | kDir, 0, "other"}, {1, IN_CREATE, 0, "missing"}},
       {"W: MKDIR /w/other", "W: watches /w/other on 10, made", "W: CREATE /w/missing",
        "M: follows its path"}},
      {"the awaited name moved in",
       {{1, IN_MOVED_TO | kDir, 3, "missing"}},
       {"W: MKDIR /w/missing", "W: watches /w/missing on 10, moved in", "M: follows its path"}},
      {"S's own folder deleted: only S hears of it",
       {{2, IN_DELETE_SELF, 0, ""}},
       {"S: RMDIR /w/sub", "S: follows its path"}},
      {"a watch descriptor given again: its new folder's events are the new folder's",
       {{2, IN_DELETE | kDir, 0, "deep"},
        {3, IN_DELETE_SELF, 0, ""},
        {3, IN_IGNORED, 0, ""},
        {1, IN_CREATE | kDir, 0, "new"},
        {3, IN_CREATE, 0, "f"}},
       {"W: RMDIR /w/sub/deep", "S: RMDIR /w/sub/deep", "W: MKDIR /w/new",
        "W: watches /w/new on 3, made", "W: CREATE /w/new/f"},
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Mapped mapped(row.firstNewWatch);
    EXPECT_EQ(mapped.Feed(row.events), row.expected);
  }
}

}  // namespace
