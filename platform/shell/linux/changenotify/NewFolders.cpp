// New folders in a recursive tree: watched at once with everything in them, and what their first
// listing found reconciled with what their new watches queued, so each change is told exactly once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Engine.h"
#include "Limits.h"

namespace changenotify {

namespace {

std::int64_t nsOf(const statx_timestamp& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

// A folder's own times, read right after its watch was added. The kernel does not say how fine a
// file system's times are; one that keeps whole seconds (ext2 with small inodes, for one) shows no
// fraction in any of them, and is then compared in seconds.
bool folderTimes(int fd, struct statx& sx, std::int64_t& gran, bool& births) {
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
              STATX_CTIME | STATX_MTIME | STATX_ATIME | STATX_BTIME, &sx) != 0)
    return false;
  const bool fraction = sx.stx_ctime.tv_nsec || sx.stx_mtime.tv_nsec || sx.stx_atime.tv_nsec ||
                        ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_nsec);
  gran = fraction ? 1 : 1000000000LL;
  births = (sx.stx_mask & STATX_BTIME) && nsOf(sx.stx_btime) > 0;
  return true;
}

}  // namespace

// How a folder that appeared by an event is judged (see settle). One that was made (IN_CREATE) is
// young: whatever is in it came since. One that was moved in is judged by the move itself: a
// rename sets the moved folder's status-change time and nothing else, so while its contents have
// not changed since (its modification time is older), that time is the move's. It must not be
// later than the reader's read of the move, else something else changed it since (a chmod): the
// move is then only known to lie between the last read that found the queue empty (`floor`) and
// that read, or that time, whichever is earlier; so too when the folder was filled after the move,
// or renamed again since it appeared (not `direct`: it waited as a placeholder, or its name no
// longer leads to it).
Judge Service::topJudge(int fd, bool made, bool direct, std::int64_t floor) const {
  Judge j;
  j.lo = floor;
  j.hi = std::max(floor, readAt_ + coarseTick());
  j.born = floor;
  struct statx sx;
  if (!folderTimes(fd, sx, j.gran, j.births)) {
    j.births = false;
    return j;
  }
  const std::int64_t g = j.gran, c = nsOf(sx.stx_ctime), m = nsOf(sx.stx_mtime);
  if (made) {
    j.young = true;
    if (j.births) j.born = nsOf(sx.stx_btime);
    return j;
  }
  if (direct && m / g < c / g && c / g <= j.hi / g) {
    j.lo = j.hi = c;
  } else {
    j.hi = std::max(j.lo, std::min(j.hi, c));
  }
  return j;
}

// A subfolder found in a folder that appeared, judged from its own times read right after its
// watch was added. Youth passes only to a folder that was made since: born after its young parent
// was, or after the move its parent came with. Any other may have been moved in meanwhile with
// contents of its own; what it holds is judged against the same move, or, when it carries a
// rename's mark of its own (status changed after its contents), against a window that reaches up
// to that rename too, as nothing tells whether it was renamed inside the tree or moved into it.
Judge Service::subJudge(const Judge& parent, int fd) {
  Judge j = parent;
  j.young = false;
  struct statx sx;
  std::int64_t gran = parent.gran;
  bool births = parent.births;
  if (!folderTimes(fd, sx, gran, births)) return j;
  j.gran = std::max(gran, parent.gran);
  j.births = births && parent.births;
  const std::int64_t g = j.gran, c = nsOf(sx.stx_ctime), m = nsOf(sx.stx_mtime);
  const std::int64_t b = j.births ? nsOf(sx.stx_btime) : 0;
  if (parent.young) {
    if (j.births && b / g > parent.born / g) {
      j.young = true;
      j.born = b;
      return j;
    }
    // Moved into the young folder, so after that was born: compared with that birth and the
    // folder's own last change.
    if (j.births) j.lo = std::max(j.lo, parent.born);
    j.hi = std::max(j.lo, c);
    return j;
  }
  if (j.births && b / g > parent.hi / g) {
    j.young = true;
    j.born = b;
    return j;
  }
  if (m / g < c / g && c / g > j.hi / g) j.hi = c;
  return j;
}

// Whether the entry `name` of `parent` is still the folder open as `fd`.
bool Service::stillAt(const Dir* parent, std::string_view name, int fd) const {
  const UniqueFd again(openBelow(parent, name));
  struct stat a, b;
  return again && ::fstat(again.get(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Whether an entry found in a folder that came along with a move was made or moved in since
// (report it) or came along (do not), by its own times against the window of the move:
// - status changed before the window: came along untouched.
// - born after it: made since. Born before it, contents changed since the window opened: came
//   along and was written since (or else was moved in and then written before any watch could
//   be on it, which nothing tells apart: the one guess that reports nothing, and it is counted).
// - born before, contents older, status changed after the window: a rename moved it in (a rename
//   changes nothing but the status time).
// - anything else (born within the window, status changed within it, or no birth time to tell made
//   from written): reported.
// Every answer that rests on a guess is counted in ambiguous_; a made entry is never lost, on a
// file system of any granularity.
bool Service::cameSince(const struct statx& sx, const Judge& j) {
  const std::int64_t g = j.gran;
  const std::int64_t L = j.lo / g, H = j.hi / g;
  const std::int64_t c = nsOf(sx.stx_ctime) / g, m = nsOf(sx.stx_mtime) / g;
  const bool births = j.births && (sx.stx_mask & STATX_BTIME) && nsOf(sx.stx_btime) > 0;
  const std::int64_t b = births ? nsOf(sx.stx_btime) / g : 0;
  if (c < L) return false;
  if (births && b > H) return true;
  if (births && b < L && m >= L) {
    ++ambiguous_;  // or an old folder moved in and filled before it could be watched
    return false;
  }
  if (births && b < L && m < L && c > H) return true;
  if (!births && m < L && c > H) return true;
  ++ambiguous_;
  return true;
}

// What a folder's first listing found, and what the kernel queued for its new watches, reconciled
// so that each change gives exactly one notification:
//
// - "Already reported by the new watch": the kernel queues a folder's events inside the system call
//   that changes it, under the folder's lock, and a listing takes that lock too. So an entry the
//   listing saw that was made after the watch is in the queue already by the time the listing is
//   done. The queue is read up to now (drain) and each name is looked up among the events for the
//   new watches still to be handled: one whose first event there makes it (IN_CREATE,
//   IN_MOVED_TO) is left to that event; the listing reports nothing for it.
// - "Made since the folder appeared" against "came along with it": every entry made in or moved
//   into a folder gets a status-change time of that moment, and moving a folder changes no time of
//   what it holds. Each folder that appeared is judged by how it appeared (topJudge, subJudge,
//   cameSince): everything in a folder that was made counts; in one that was moved, what changed
//   after the move counts and what is older came along. What the times cannot decide is reported
//   once rather than lost, and ambiguous_ counts it.
// - A name whose first queued event removes it existed when the watch came, yet the listing may
//   have missed it: it is reported, as one made since (if it came along, this is one too many, and
//   counted as ambiguous).
//
// What inotify cannot show at all, whatever the service does: changes inside a folder before any
// watch can exist on it (between its arrival and the moment its watch is added). A file made and
// removed there gives nothing; a file renamed there appears as one create of its last name; a file
// renamed into such a folder from a watched one appears as a delete and a create, the rename's
// first half having no second. Only the listing sees what is left of them.
void Service::settle() {
  if (found_.empty() && fresh_.empty()) return;
  const bool complete = drain();
  enum Kind : std::uint8_t { kMade, kRemoved };
  std::unordered_map<std::string, std::pair<Kind, bool>> first;  // "wd/name" -> (kind, isDir)
  std::unordered_map<int, const Dir*> fresh;
  for (const Dir* d : fresh_) fresh.emplace(d->wd, d);
  auto keyOf = [](int wd, std::string_view name) {
    std::string key = std::to_string(wd);
    (key += '/') += name;
    return key;
  };
  for (std::size_t off = scanFrom_; off + sizeof(inotify_event) <= buf_.size();) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf_.data() + off);
    off += sizeof(inotify_event) + ev->len;
    if (off > buf_.size()) break;
    if (!ev->len || !fresh.count(ev->wd)) continue;
    const std::uint32_t m = ev->mask;
    if (!(m & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) continue;
    first.emplace(
        keyOf(ev->wd, ev->name),
        std::pair{(m & (IN_CREATE | IN_MOVED_TO)) ? kMade : kRemoved, (m & IN_ISDIR) != 0});
  }
  std::unordered_set<std::string> listed;
  for (const Found& f : found_) {
    const std::string_view name(foundNames_.data() + f.nameAt, f.nameLen);
    const std::string key = keyOf(f.dir->wd, name);
    auto it = first.find(key);
    if (it != first.end()) {
      listed.insert(key);
      if (it->second.first == kMade) continue;  // its own event reports it
    }
    if (f.old) continue;
    if (!complete) ++ambiguous_;
    emit(f.dir->reg, f.isDir ? SHCNE_MKDIR : SHCNE_CREATE, {f.dir, name});
  }
  for (const auto& [key, what] : first) {
    if (what.first != kRemoved || listed.count(key)) continue;
    const std::size_t slash = key.find('/');
    const int wd = std::atoi(key.c_str());
    const std::string_view name = std::string_view(key).substr(slash + 1);
    // Its folder's listing may have found nothing at all: the folder is known by its watch.
    const auto it = fresh.find(wd);
    if (it == fresh.end()) continue;
    ++ambiguous_;
    emit(it->second->reg, what.second ? SHCNE_MKDIR : SHCNE_CREATE, {it->second, name});
  }
  found_.clear();
  foundNames_.clear();
  fresh_.clear();
}

// A subfolder appeared in a recursive registration's tree: watch it and everything in it at once,
// opened beneath the registration's folder by the path it has now. If that path does not lead to a
// folder (renamed or removed again, or an ancestor renamed, with the events still to be handled),
// a placeholder keeps its place: the events move or drop it, and it is tried again once they are
// handled, under the name it has by then.
// `letIn`: a subfolder that could not be read changed its permissions; watched if they now let
// the service in, its content judged like a folder that was moved in at that moment (the change
// of mode marks it, as a rename would).
void Service::watchNewFolder(Dir* parent, std::string_view name, std::int64_t floor, bool made,
                             bool direct, bool letIn) {
  if (child(parent, name)) return;  // watched (or waited for) already
  UniqueFd fd(openBelow(parent, name));
  if (!fd && letIn) return;
  if (!fd) {
    const int err = errno;
    if (outOfResources(err)) {
      limitReached(parent->reg, parent, name, err);
    } else if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
      Dir* wait = newDir(parent->reg, parent, name);
      wait->placeholder = true;
      adoptChild(parent, wait);
      try {
        placeholders_.push_back({wait, floor, made});
      } catch (const std::bad_alloc&) {
        destroyTree(wait);
        throw;
      }
    }
    if (err == EACCES) {
      const UniqueFd up(parent->parent
                            ? openBelow(parent->parent, parent->name())
                            : openFolder(parent->reg->path.empty() ? "/" : parent->reg->path));
      if (up) unreadable(parent, up.get());
    }
    return;  // unreadable: its entry is still reported
  }
  Dir* node = newDir(parent->reg, parent, name);
  if (const int err = attachWatch(node, fd.get(), true)) {
    freeDir(node);
    if (err == EEXIST && !letIn)
      ++ambiguous_;  // watched elsewhere in the tree: a rename still queued
    if (outOfResources(err)) limitReached(parent->reg, parent, name, err);
    return;
  }
  adoptChild(parent, node);
  fresh_.push_back(node);
  // Opened under the name its event gave, unless it waited as a placeholder (renamed since).
  Judge j = topJudge(fd.get(), made, direct, floor);
  if (!made && direct && j.lo == j.hi && !stillAt(parent, name, fd.get())) {
    // Renamed again since it was opened: the status time read may be that rename's (whose event
    // the kernel queues only once the rename is done, so the queue cannot tell yet).
    j = topJudge(fd.get(), made, false, floor);
  }
  walkInto(node, fd.release(), Walk::Grow, j);
  settle();
}

// A subfolder of `parent` (open as `parentFd`) could not be read: its parent's watch is told of
// changes of mode too, so the folder is watched once they let the service in (see handle). The
// kernel's watch is shared, but what a registration did not ask for is never reported to it.
void Service::unreadable(const Dir* parent, int parentFd) {
  const std::uint32_t mask = parent->reg->mask;
  if (mask & IN_ATTRIB) return;
  [[maybe_unused]] const int wd = addWatch(parentFd, mask | IN_ATTRIB | IN_MASK_ADD);
}

// Placeholders whose events have been handled: watched now under the names they have.
void Service::retryPlaceholders() {
  if (placeholders_.empty()) return;
  std::vector<Waiting> waiting;
  waiting.swap(placeholders_);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    Dir* wait = waiting[i].dir;
    Dir* parent = wait->parent;
    const std::string name(wait->name());
    // Out of the list first, so destroying it does not look for it there.
    wait->placeholder = false;
    destroyTree(wait);
    watchNewFolder(parent, name, waiting[i].floor, waiting[i].made, false);
  }
}

}  // namespace changenotify
