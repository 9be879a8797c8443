// The judging of folders that appeared, by their own times and their entries'.
#include "Judge.h"

#include <fcntl.h>

#include <algorithm>

namespace changenotify {

namespace {

std::int64_t nsOf(const statx_timestamp& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

}  // namespace

// The kernel does not say how fine a file system's times are; one that keeps whole seconds (ext2
// with small inodes, for one) shows no fraction in any of them, and is then compared in seconds.
Times timesOf(const struct statx& sx) {
  Times t;
  t.known = true;
  t.changed = nsOf(sx.stx_ctime);
  t.modified = nsOf(sx.stx_mtime);
  const bool births = (sx.stx_mask & STATX_BTIME) && nsOf(sx.stx_btime) > 0;
  t.born = births ? nsOf(sx.stx_btime) : 0;
  const bool fraction = sx.stx_ctime.tv_nsec || sx.stx_mtime.tv_nsec || sx.stx_atime.tv_nsec ||
                        (births && sx.stx_btime.tv_nsec);
  t.gran = fraction ? 1 : 1000000000LL;
  return t;
}

// One that was made (IN_CREATE) is allNew: whatever is in it came since. One that was moved in is
// judged by the move itself: a rename sets the moved folder's status-change time and nothing else,
// so while its contents have not changed since (its modification time is older), that time is the
// move's. It must not be later than the reader's read of the move, else something else changed it
// since (a chmod): the move is then only known to lie between the last read that found the queue
// empty (`queueEmptyAt`) and that read, or that time, whichever is earlier; so too when the folder
// was filled after the move, or renamed again since it appeared (not `direct`: it waited as a
// placeholder, or its name no longer leads to it).
Judge topJudge(const Times& t, Arrival how, std::int64_t queueEmptyAt, std::int64_t readAt,
               std::int64_t tick) {
  Judge j;
  j.lo = queueEmptyAt;
  j.hi = std::max(queueEmptyAt, readAt + tick);
  j.born = queueEmptyAt;
  if (!t.known) return j;
  j.gran = t.gran;
  j.births = t.born > 0;
  const std::int64_t g = j.gran, c = t.changed, m = t.modified;
  if (how == Arrival::Made) {
    j.allNew = true;
    if (j.births) j.born = t.born;
    return j;
  }
  const bool direct = how != Arrival::Moved;
  // A folder born within a tick of its status change was built and moved within that tick, as a
  // script that builds a tree and moves it in at once does: its status time is then taken as the
  // move's even where its contents changed in the same tick (m == c), and what shares the tick
  // came along (see cameSince). A birth time comes from the coarse clock, a tick behind at most,
  // while a status change may be stamped from the fine one (the kernel does so for a file whose
  // times were looked at since its last change): two ticks apart at most, for one moment. A
  // folder born earlier and changed in the tick of its status may have been filled since: the
  // window below.
  tick = std::max(g, tick);
  const bool bornAtMove = j.births && c - t.born <= 2 * tick;
  if (direct && (m / g < c / g || (m / g == c / g && bornAtMove)) && c / g <= j.hi / g) {
    j.lo = j.hi = c;
    // A change of mode is not a move: what shares its tick was put there since, as far as anyone
    // can tell.
    j.atMove = bornAtMove && how != Arrival::LetIn;
  } else {
    j.hi = std::max(j.lo, std::min(j.hi, c));
  }
  return j;
}

// Judged from its own times read right after its watch was added. Being allNew passes only to a
// folder that was made since: born after its allNew parent was, or after the move its parent came
// with. Any other may have been moved in meanwhile with contents of its own; what it holds is
// judged against the same move, or, when it carries a rename's mark of its own (status changed
// after its contents), against a window that reaches up to that rename too, as nothing tells
// whether it was renamed inside the tree or moved into it.
Judge subJudge(const Judge& parent, const Times& t) {
  Judge j = parent;
  j.allNew = false;
  if (!t.known) return j;
  j.gran = std::max(t.gran, parent.gran);
  j.births = t.born > 0 && parent.births;
  const std::int64_t g = j.gran, c = t.changed, m = t.modified;
  const std::int64_t b = j.births ? t.born : 0;
  if (parent.allNew) {
    if (j.births && b / g > parent.born / g) {
      j.allNew = true;
      j.born = b;
      return j;
    }
    // Moved into the allNew folder, so after that was born: compared with that birth and the
    // folder's own last change.
    if (j.births) j.lo = std::max(j.lo, parent.born);
    j.hi = std::max(j.lo, c);
    j.atMove = false;
    return j;
  }
  if (j.births && b / g > parent.hi / g) {
    j.allNew = true;
    j.born = b;
    return j;
  }
  if (m / g < c / g && c / g > j.hi / g) {
    j.hi = c;
    j.atMove = false;
  }
  return j;
}

// By the entry's own times against the window of the move:
// - status changed before the window: came along untouched.
// - born after it: made since. Born before it, contents changed since the window opened: came
//   along and was written since (or else was moved in and then written before any watch could
//   be on it, which nothing tells apart: the one guess that reports nothing, and it is counted).
// - born before, contents older, status changed after the window: a rename moved it in (a rename
//   changes nothing but the status time).
// - anything else (born within the window, status changed within it, or no birth time to tell made
//   from written): reported, but where the window is the move's own tick and nothing of the entry
//   is later (below).
// A made entry is lost only where it was made within the tick of its folder's move, after it.
bool cameSince(const Times& t, const Judge& j, std::atomic<std::uint64_t>& ambiguous) {
  const std::int64_t g = j.gran;
  const std::int64_t L = j.lo / g, H = j.hi / g;
  const std::int64_t c = t.changed / g, m = t.modified / g;
  const bool births = j.births && t.born > 0;
  const std::int64_t b = births ? t.born / g : 0;
  if (c < L) return false;
  if (births && b > H) return true;
  if (births && b < L && m >= L) {
    ++ambiguous;  // or an old folder moved in and filled before it could be watched
    return false;
  }
  if (births && b < L && m < L && c > H) return true;
  if (!births && m < L && c > H) return true;
  ++ambiguous;
  // Nothing of it is later than the move, which is known to the tick (atMove): it shares that
  // tick, and may as well have been there when the folder moved. Taken as having come along:
  // reporting it would tell of a change nobody made whenever a tree is built and moved within
  // one tick, the usual case, where the other reading only misses what was made within that
  // tick after the move and before the folder could be watched.
  if (j.atMove && c <= H && m <= H) return false;
  return true;
}

}  // namespace changenotify
