// How a folder that appeared is judged, and each of its entries against it, from times alone: the
// cases where the times decide, the ones where they cannot (counted as guesses), and coarse file
// systems compared in whole seconds.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/linux/changenotify/Judge.h"

namespace {

using changenotify::Arrival;
using changenotify::cameSince;
using changenotify::Judge;
using changenotify::subJudge;
using changenotify::Times;
using changenotify::topJudge;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kTick = 4 * kMs;
constexpr std::int64_t kSecond = 1000000000;

// Times in milliseconds, born 0 where the file system keeps no birth times.
Times At(std::int64_t changed, std::int64_t modified, std::int64_t born, std::int64_t gran = 1) {
  return {true, changed * kMs, modified * kMs, born * kMs, gran};
}

struct TopRow {
  const char* what;
  Times times;
  Arrival how;
  std::int64_t queueEmptyAt, readAt;  // ms
  Judge expected;                     // in ms where a time
};

Judge InMs(Judge j) {
  j.lo *= kMs;
  j.hi *= kMs;
  j.born *= kMs;
  return j;
}

TEST(ChangeNotifyJudge, TellsWhenAFolderArrivedFromItsOwnTimes) {
  const std::vector<TopRow> rows = {
      {"made: everything in it is new, born when its birth time says", At(105, 105, 104),
       Arrival::Made, 100, 110, InMs({true, true, 100, 114, 104, 1, false})},
      {"made, no birth times: born no later than the queue was last empty", At(105, 105, 0),
       Arrival::Made, 100, 110, InMs({true, false, 100, 114, 100, 1, false})},
      {"moved in, old contents: the move is its status change", At(106, 50, 40), Arrival::MovedIn,
       100, 110, InMs({false, true, 106, 106, 100, 1, false})},
      {"built and moved in within a tick: the move's own tick", At(106, 106, 105), Arrival::MovedIn,
       100, 110, InMs({false, true, 106, 106, 100, 1, true})},
      {"filled in the tick of its status change, born long before: only a window", At(106, 106, 40),
       Arrival::MovedIn, 100, 110, InMs({false, true, 100, 106, 100, 1, false})},
      {"status changed after the read (a chmod since): the window up to the read", At(130, 50, 40),
       Arrival::MovedIn, 100, 110, InMs({false, true, 100, 114, 100, 1, false})},
      {"renamed again since: its status time may be the later rename's", At(106, 50, 40),
       Arrival::Moved, 100, 110, InMs({false, true, 100, 106, 100, 1, false})},
      {"let in by a change of mode: what shares its tick is not taken as come along",
       At(106, 106, 105), Arrival::LetIn, 100, 110, InMs({false, true, 106, 106, 100, 1, false})},
      {"times unreadable: the whole window", Times{}, Arrival::MovedIn, 100, 110,
       InMs({false, false, 100, 114, 100, 1, false})},
  };
  for (const TopRow& row : rows) {
    EXPECT_EQ(topJudge(row.times, row.how, row.queueEmptyAt * kMs, row.readAt * kMs, kTick),
              row.expected)
        << row.what;
  }
  // Whole seconds: compared in seconds, a status change in the second of the read counts.
  const Judge j = topJudge({true, 100 * kSecond, 50 * kSecond, 0, kSecond}, Arrival::MovedIn,
                           100 * kSecond + 300 * kMs, 100 * kSecond + 700 * kMs, kTick);
  EXPECT_EQ(j.gran, kSecond);
  EXPECT_EQ(j.lo, 100 * kSecond);
  EXPECT_EQ(j.hi, 100 * kSecond);
}

struct EntryRow {
  const char* what;
  Times entry;
  bool cameSince;
  bool guess;  // counted as ambiguous
};

TEST(ChangeNotifyJudge, TellsEachEntryMadeSinceFromOneThatCameAlong) {
  // A folder moved in between 100 and 110 ms, with birth times; and one whose move is known to
  // its tick (106), as a tree built and moved in at once.
  const Judge window{false, true, 100 * kMs, 110 * kMs, 100 * kMs, 1, false};
  const std::vector<EntryRow> rows = {
      {"untouched since before the move", At(90, 80, 70), false, false},
      {"born after the move", At(120, 120, 120), true, false},
      {"born before, written since: or moved in and written before any watch", At(120, 120, 50),
       false, true},
      {"born and written before, renamed in since", At(120, 60, 50), true, false},
      {"born within the window", At(105, 105, 105), true, true},
  };
  for (const EntryRow& row : rows) {
    std::atomic<std::uint64_t> ambiguous{0};
    EXPECT_EQ(cameSince(row.entry, window, ambiguous), row.cameSince) << row.what;
    EXPECT_EQ(ambiguous.load(), row.guess ? 1U : 0U) << row.what;
  }
  const Judge noBirths{false, false, 100 * kMs, 110 * kMs, 100 * kMs, 1, false};
  std::atomic<std::uint64_t> ambiguous{0};
  EXPECT_TRUE(cameSince(At(120, 60, 0), noBirths, ambiguous)) << "renamed in, no birth times";
  EXPECT_TRUE(cameSince(At(120, 120, 0), noBirths, ambiguous)) << "made or written: reported";
  EXPECT_EQ(ambiguous.load(), 1U);

  const Judge atMove{false, true, 106 * kMs, 106 * kMs, 100 * kMs, 1, true};
  ambiguous = 0;
  EXPECT_FALSE(cameSince(At(106, 106, 105), atMove, ambiguous)) << "shares the move's tick";
  EXPECT_TRUE(cameSince(At(107, 107, 107), atMove, ambiguous)) << "born after the move's tick";
  // Coarse times: within the same second as the window, nothing is later.
  const Judge seconds{false, false, 100 * kSecond, 100 * kSecond, 100 * kSecond, kSecond, true};
  EXPECT_FALSE(cameSince({true, 100 * kSecond + 5, 99 * kSecond, 0, kSecond}, seconds, ambiguous));
}

TEST(ChangeNotifyJudge, PassesWhatASubfolderInheritsDown) {
  const Judge made{true, true, 100 * kMs, 114 * kMs, 104 * kMs, 1, false};
  Judge sub = subJudge(made, At(108, 108, 107));
  EXPECT_TRUE(sub.allNew) << "born after its new parent: made there";
  EXPECT_EQ(sub.born, 107 * kMs);
  sub = subJudge(made, At(109, 60, 50));
  EXPECT_FALSE(sub.allNew) << "older than its new parent: moved into it";
  EXPECT_EQ(sub.lo, 104 * kMs);
  EXPECT_EQ(sub.hi, 109 * kMs);

  const Judge moved{false, true, 106 * kMs, 106 * kMs, 100 * kMs, 1, true};
  EXPECT_TRUE(subJudge(moved, At(120, 120, 118)).allNew) << "born after the move";
  sub = subJudge(moved, At(130, 60, 50));
  EXPECT_FALSE(sub.allNew);
  EXPECT_EQ(sub.hi, 130 * kMs) << "renamed since: the window reaches up to that rename";
  EXPECT_FALSE(sub.atMove);
  sub = subJudge(moved, At(100, 90, 80));
  EXPECT_EQ(sub, moved) << "came along untouched: judged by the same move";
}

}  // namespace
