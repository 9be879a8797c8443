// The pairing of renames: the two halves of one (IN_MOVED_FROM, then IN_MOVED_TO with the
// same cookie) are handed on together, and a second half whose first was handed on with it is not
// handed on again. Header only, so the event mapper's test drives it as the pump does.
#pragma once

#include <sys/inotify.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kernel.h"

namespace changenotify {

constexpr std::size_t kPairLookahead = 64;  // events searched for the second half
// The two halves of a rename are queued within one system call; if the second is not there yet,
// it is not worth waiting long for: a file moved out of the tree never gets one.
constexpr auto kPairDeadline = std::chrono::milliseconds(8);

// Whether the events handed over are everything the kernel had, so that no second half of a
// rename is on its way behind them.
enum class Queued { MoreMayCome, AllRead };

class RenamePairs {
 public:
  struct Result {
    std::size_t used = 0;       // bytes of the events handed on
    std::uint64_t handled = 0;  // events handed on
    bool waits = false;         // stopped at a first half whose second may still come
  };

  // Hands the events in [events, events + have) in order to `mapper` (its handle and handleMove;
  // movedWatch names the watch of the folder a first half moves, or -1). Stops early at a rename's
  // first half whose second half may still be on its way, so nothing after it overtakes it, until
  // kPairDeadline after `now` first found it at the front, or unless everything the kernel had is
  // here (Queued::AllRead). While it runs, next() is the offset of the event after the one being
  // handled (see Reconciler::settle).
  template <class Mapper>
  Result process(const char* events, std::size_t have, Clock::time_point now, Queued queued,
                 Mapper& mapper) {
    Result result;
    const bool expired =
        queued == Queued::AllRead ||
        (have >= sizeof(inotify_event) && waiting_ &&
         reinterpret_cast<const inotify_event*>(events)->cookie == waiting_ && now >= deadline_);
    std::size_t off = 0;
    while (off + sizeof(inotify_event) <= have) {
      const auto* ev = reinterpret_cast<const inotify_event*>(events + off);
      const std::size_t len = sizeof(inotify_event) + ev->len;
      if (off + len > have) break;
      next_ = off + len;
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
        if (!to && !alone && !farEnough && !(expired && off == 0)) {
          // Waited for from the moment it is first found.
          if (waiting_ != ev->cookie) {
            waiting_ = ev->cookie;
            deadline_ = now + kPairDeadline;
          }
          result.used = off;
          result.waits = true;
          return result;
        }
        if (to) cookies_.push_back(ev->cookie);
        mapper.handleMove(ev, to);
      } else if ((ev->mask & IN_MOVED_TO) && takeCookie(ev->cookie)) {
        // Its first half handed it on already.
      } else {
        mapper.handle(ev);  // a second half unpaired: moved in from outside everything watched
      }
      off += len;
      ++result.handled;
    }
    waiting_ = 0;
    result.used = off;
    return result;
  }

  std::size_t next() const { return next_; }
  void setNext(std::size_t next) { next_ = next; }
  // Until when the first half at the front is waited for, if one is.
  bool waiting() const { return waiting_ != 0; }
  Clock::time_point deadline() const { return deadline_; }

  // Whatever was lost (an overflow, a new instance): no second half ahead belongs to anything.
  void clear() { cookies_.clear(); }
  // Everything read is gone too.
  void reset() {
    cookies_.clear();
    waiting_ = 0;
    next_ = 0;
  }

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
  std::uint32_t waiting_ = 0;           // the cookie of the first half waited for at the front
  Clock::time_point deadline_{};
  std::size_t next_ = 0;
};

}  // namespace changenotify
