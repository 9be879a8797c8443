// The reader's pairing of renames: the two halves of one (IN_MOVED_FROM, then IN_MOVED_TO with the
// same cookie) are handed on together, and a second half whose first was handed on with it is not
// handed on again. Header only, so the event mapper's test drives it as the reader does.
#pragma once

#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace changenotify {

constexpr std::size_t kPairLookahead = 64;  // events searched for the second half

class RenamePairs {
 public:
  // Hands the events in [events, events + have) in order to `mapper` (its handle and handleMove;
  // movedWatch names the watch of the folder a first half moves, or -1);
  // returns the bytes used. Stops early at a rename's first half whose second half may still be
  // on its way, so nothing after it overtakes it, unless `forceFirst` says its time is up. Sets
  // `next` to the offset of the event after the one being handled (see Growth::settle) and counts
  // the events handled in `handled`.
  template <class Mapper>
  std::size_t process(const char* events, std::size_t have, bool forceFirst, Mapper& mapper,
                      std::size_t& next, std::uint64_t& handled) {
    std::size_t off = 0;
    while (off + sizeof(inotify_event) <= have) {
      const auto* ev = reinterpret_cast<const inotify_event*>(events + off);
      const std::size_t len = sizeof(inotify_event) + ev->len;
      if (off + len > have) break;
      next = off + len;
      if ((ev->mask & IN_MOVED_FROM) && ev->wd >= 0) {
        // A folder's own watch hears of its move (IN_MOVE_SELF) after the kernel has queued both
        // halves: its second half is looked for up to there, however many other writers' events
        // came between, and behind it none can come any more, so nothing is waited for. A file
        // has no watch of its own: its second half is looked for among the next few events.
        const int moved = (ev->mask & IN_ISDIR) ? mapper.movedWatch(ev) : -1;
        const inotify_event* to = nullptr;
        bool alone = false;
        std::size_t scan = off + len, seen = 0;
        while ((moved >= 0 || seen < kPairLookahead) && scan + sizeof(inotify_event) <= have) {
          const auto* e = reinterpret_cast<const inotify_event*>(events + scan);
          if ((e->mask & IN_MOVED_TO) && e->cookie == ev->cookie) {
            to = e;
            break;
          }
          if (moved >= 0 && e->wd == moved && (e->mask & IN_MOVE_SELF)) {
            alone = true;
            break;
          }
          scan += sizeof(inotify_event) + e->len;
          ++seen;
        }
        const bool farEnough = moved < 0 && seen >= kPairLookahead;
        if (!to && !alone && !farEnough && !(forceFirst && off == 0)) return off;
        if (to) cookies_.push_back(ev->cookie);
        mapper.handleMove(ev, to);
      } else if ((ev->mask & IN_MOVED_TO) && takeCookie(ev->cookie)) {
        // Its first half handed it on already.
      } else {
        mapper.handle(ev);  // a second half unpaired: moved in from outside everything watched
      }
      off += len;
      ++handled;
    }
    return off;
  }

  // Whatever was lost (an overflow, a new instance): no second half ahead belongs to anything.
  void clear() { cookies_.clear(); }

 private:
  bool takeCookie(std::uint32_t cookie) {
    for (std::size_t i = 0; i < cookies_.size(); ++i) {
      if (cookies_[i] == cookie) {
        cookies_[i] = cookies_.back();
        cookies_.pop_back();
        return true;
      }
    }
    return false;
  }

  std::vector<std::uint32_t> cookies_;  // renames whose second half is still ahead
};

}  // namespace changenotify
