// New folders in a recursive tree: watched at once with everything in them, and what their first
// listing found reconciled with what their new watches queued, so each change is told exactly once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Engine.h"
#include "Limits.h"

namespace changenotify {


// A folder born at or after `floor` holds nothing older: whatever is in it was made or moved in
// since, so its entries need not be looked at one by one. Only the birth time tells that; where a
// file system keeps none, every entry is looked at.
bool Service::bornSince(int fd, std::int64_t floor) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BTIME, &sx) != 0) return false;
  if (!(sx.stx_mask & STATX_BTIME)) return false;
  return sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec >= floor + coarseTick();
}

// Whether an entry found in a folder that came along with a move was made or moved in since the
// folder appeared (see settle): born since (made), or its status changed since while its contents
// did not (moved here: a rename changes the status time of what it moves and nothing else). An entry
// born before whose contents changed since came along, and was only changed; where the file system
// keeps no birth time, that cannot be told from one made since, and it is reported.
bool Service::cameSince(const struct statx& sx) {
  auto ns = [](const statx_timestamp& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
  const std::int64_t floor = growFloor_, tick = coarseTick();
  const bool born = sx.stx_mask & STATX_BTIME;
  const std::int64_t b = ns(sx.stx_btime), c = ns(sx.stx_ctime), m = ns(sx.stx_mtime);
  bool since = false, sure = true;
  if (born && b >= floor) {
    since = true;
    sure = b >= floor + tick;
  } else if (c >= floor && m < floor) {
    since = true;
    sure = c >= floor + tick;
  } else if (!born && c >= floor) {
    since = true;
    sure = false;
  }
  if (since && !sure) ++ambiguous_;
  return since;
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
//   what it holds. growFloor_ is a moment before the folder appeared (the reader last found the
//   kernel's queue empty before it read of it): an entry whose status changed since is reported as
//   made, one older came along and is not. Where the two are within one tick of the kernel's
//   coarse clock, or the entry's status changed since for another reason (written, its mode
//   changed), it is reported once rather than lost; ambiguous_ counts those.
// - A name whose first queued event removes it existed when the watch came, yet the listing may
//   have missed it: it is reported, as one made since (if it came along, this is one too many, and
//   counted as ambiguous).
void Service::settle() {
  if (found_.empty() && fresh_.empty()) return;
  const bool complete = drain();
  enum Kind : std::uint8_t { kMade, kRemoved };
  std::unordered_map<std::string, std::pair<Kind, bool>> first;  // "wd/name" -> (kind, isDir)
  std::unordered_set<int> fresh(fresh_.begin(), fresh_.end());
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
    first.emplace(keyOf(ev->wd, ev->name),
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
    for (const Found& f : found_) {
      if (f.dir->wd != wd) continue;
      ++ambiguous_;
      emit(f.dir->reg, what.second ? SHCNE_MKDIR : SHCNE_CREATE, {f.dir, name});
      break;
    }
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
void Service::watchNewFolder(Dir* parent, std::string_view name, std::int64_t floor) {
  if (child(parent, name)) return;  // watched (or waited for) already
  UniqueFd fd(openBelow(parent, name));
  if (!fd) {
    const int err = errno;
    if (outOfResources(err)) {
      limitReached(parent->reg, parent, name, err);
    } else if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
      Dir* wait = newDir(parent->reg, parent, name);
      wait->placeholder = true;
      adoptChild(parent, wait);
      try {
        placeholders_.push_back({wait, floor});
      } catch (const std::bad_alloc&) {
        destroyTree(wait);
        throw;
      }
    }
    return;  // EACCES and the like: unreadable, its entry is still reported
  }
  Dir* node = newDir(parent->reg, parent, name);
  if (const int err = attachWatch(node, fd.get(), true)) {
    freeDir(node);
    if (outOfResources(err)) limitReached(parent->reg, parent, name, err);
    return;
  }
  adoptChild(parent, node);
  fresh_.push_back(node->wd);
  growFloor_ = floor;
  const bool young = bornSince(fd.get(), floor);
  walkInto(node, fd.release(), Walk::Grow, young);
  settle();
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
    watchNewFolder(parent, name, waiting[i].floor);
  }
}

}  // namespace changenotify
