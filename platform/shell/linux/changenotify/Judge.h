// How a folder that appeared is judged, entry by entry, and what its subfolders inherit (see
// Reconciler::settle): whether what is in it was made since it appeared or came along with it.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>

namespace changenotify {

// How a folder came to be where an event found it.
enum class Arrival {
  Made,     // IN_CREATE: everything in it was made since
  MovedIn,  // IN_MOVED_TO, found under the name its event gave
  Moved,    // moved, but renamed again (or waited) since: its own times may be a later rename's
  LetIn,    // could not be read, and a change of mode now lets the service in
};

// A file's times, in nanoseconds of the kernel's coarse real-time clock (which stamps them), and
// the granularity of its file system.
struct Times {
  bool known = false;         // could be read
  std::int64_t changed = 0;   // status change (ctime)
  std::int64_t modified = 0;  // contents (mtime)
  std::int64_t born = 0;      // birth, or 0 where the file system keeps none
  std::int64_t gran = 1;      // whole seconds where no time shows a fraction
};
Times timesOf(const struct statx& sx);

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
  bool operator==(const Judge&) const = default;
};

// A folder that appeared by an event, its own times `t` read right after its watch was added. The
// move lies after `queueEmptyAt` (the last read that found the kernel's queue empty) and before
// `readAt` (the read that brought its event) plus `tick`, the coarse clock's step.
Judge topJudge(const Times& t, Arrival how, std::int64_t queueEmptyAt, std::int64_t readAt,
               std::int64_t tick);
// A subfolder, its times `t`, found in a folder judged `parent`.
Judge subJudge(const Judge& parent, const Times& t);
// Whether an entry (its times `t`) of a folder judged `j` was made or moved in since (report it)
// or came along; an answer that rests on a guess is counted in `ambiguous`.
bool cameSince(const Times& t, const Judge& j, std::atomic<std::uint64_t>& ambiguous);

}  // namespace changenotify
