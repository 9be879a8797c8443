// How a folder that appeared is judged, entry by entry, and what its subfolders inherit (see
// Growth::settle): whether what is in it was made since it appeared or came along with it.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace changenotify {

// `allNew`: everything in it was made since (it was made itself, after its parent appeared); or
// else it came along with a move that happened between lo and hi, so an entry whose status changed
// before lo came along and one changed after hi was made or moved in since. Times in nanoseconds
// (the kernel's coarse real-time clock, as file times are), compared in units of `gran`, the file
// system's own granularity.
struct Judge {
  bool allNew = false;
  bool births = false;    // the file system keeps birth times
  std::int64_t lo = 0;    // no later than the move (or, allNew, than the folder's birth)
  std::int64_t hi = 0;    // no earlier than the move
  std::int64_t born = 0;  // an allNew folder's birth, or lo where birth times are not kept
  std::int64_t gran = 1;
  bool atMove = false;  // lo == hi is the tick of the move itself (see cameSince)
};

// A folder that appeared by an event, open as `fd`: `made` by IN_CREATE, `direct`ly under the name
// its event gave. The move lies after `queueEmptyAt` (the last read that found the kernel's queue
// empty) and before `readAt` (the read that brought its event).
Judge topJudge(int fd, bool made, bool direct, std::int64_t queueEmptyAt, std::int64_t readAt);
// A subfolder found in a folder judged `parent`, open as `fd`.
Judge subJudge(const Judge& parent, int fd);
// Whether an entry (its times `sx`) of a folder judged `j` was made or moved in since (report it)
// or came along; an answer that rests on a guess is counted in `ambiguous`.
bool cameSince(const struct statx& sx, const Judge& j, std::atomic<std::uint64_t>& ambiguous);

// The clock file times are stamped from, and its step.
inline std::int64_t coarseNow() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The clock some file times are stamped from: a file system that keeps fine times may stamp a
// change from it (the kernel does, once the file's times have been looked at since its last
// change), which puts the time up to a tick ahead of the coarse clock, or further while the
// processors idle and the coarse clock is not moved on. Nothing that has happened is later.
inline std::int64_t fineNow() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline std::int64_t coarseTick() {
  static const std::int64_t tick = [] {
    timespec ts;
    return ::clock_getres(CLOCK_REALTIME_COARSE, &ts) == 0 ? ts.tv_sec * 1000000000LL + ts.tv_nsec
                                                           : 10000000LL;
  }();
  return tick;
}

}  // namespace changenotify
