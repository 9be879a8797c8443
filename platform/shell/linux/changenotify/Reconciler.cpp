// The first listings of folders that appeared, reconciled with what their new watches queued.
#include "Reconciler.h"

#include <sys/inotify.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace changenotify {

// What a folder's first listing found, and what the kernel queued for its new watches, reconciled
// so that each change gives exactly one notification:
//
// - "Already reported by the new watch": the kernel queues a folder's events inside the system call
//   that changes it, under the folder's lock, and a listing takes that lock too. So an entry the
//   listing saw that was made after the watch is in the queue already by the time the listing is
//   done. The queue is read up to now (Reader::drain) and each name is looked up among the events
//   for the new watches still to be handled: one whose first event there makes it (IN_CREATE,
//   IN_MOVED_TO) is left to that event; the listing reports nothing for it.
// - "Made since the folder appeared" against "came along with it": every entry made in or moved
//   into a folder gets a status-change time of that moment, and moving a folder changes no time of
//   what it holds. Each folder that appeared is judged by how it appeared (topJudge, subJudge,
//   cameSince, in Judge.cpp): everything in a folder that was made counts; in one that was moved,
//   what changed after the move counts and what is older came along. What the times cannot decide
//   is reported once rather than lost, and ambiguous_ counts it.
// - A name whose first queued event removes it existed when the watch came, yet the listing may
//   have missed it: it is reported, as one made since (if it came along, this is one too many, and
//   counted as ambiguous).
//
// What inotify cannot show at all, whatever the service does: changes inside a folder before any
// watch can exist on it (between its arrival and the moment its watch is added). A file made and
// removed there gives nothing; a file renamed there appears as one create of its last name; a file
// renamed into such a folder from a watched one appears as a delete and a create, the rename's
// first half having no second. Only the listing sees what is left of them.
void Reconciler::settle() {
  if (listed_.empty() && newWatches_.empty()) {
    forest_.forgetWalkMoves();
    return;
  }
  const bool complete = reader_.drain(Drain::InPlace);
  const ReadBuffer& buf = reader_.buffer();
  enum Kind : std::uint8_t { kMade, kRemoved };
  // By watch and name; the names point into the buffer, which stays as it is meanwhile.
  struct Entry {
    int wd;
    std::string_view name;
    bool operator==(const Entry&) const = default;
  };
  struct EntryHash {
    std::size_t operator()(const Entry& e) const {
      return std::hash<std::string_view>()(e.name) * 31 + static_cast<std::size_t>(e.wd);
    }
  };
  std::unordered_map<Entry, std::pair<Kind, bool>, EntryHash> first;  // (kind, isDir)
  std::unordered_map<int, const Dir*> fresh;
  for (const Dir* d : newWatches_) fresh.emplace(d->wd, d);
  for (std::size_t off = pairs_.next(); off + sizeof(inotify_event) <= buf.size();) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf.data() + off);
    off += sizeof(inotify_event) + ev->len;
    if (off > buf.size()) break;
    if (!ev->len || !fresh.count(ev->wd)) continue;
    const std::uint32_t m = ev->mask;
    if (!(m & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) continue;
    first.emplace(
        Entry{ev->wd, std::string_view(ev->name)},
        std::pair{(m & (IN_CREATE | IN_MOVED_TO)) ? kMade : kRemoved, (m & IN_ISDIR) != 0});
  }
  std::unordered_set<Entry, EntryHash> listed;
  for (const Listed& f : listed_) {
    const std::string_view name(listedNames_.data() + f.nameAt, f.nameLen);
    const Entry key{f.dir->wd, name};
    auto it = first.find(key);
    if (it != first.end()) listed.insert(key);  // listed, whatever is told of it
    // Met at either end of a rename that this walk told (see WatchForest::takeOver): at the new
    // place that rename tells it, and at the old one it has overtaken this listing.
    if (f.isDir && forest_.movedThisWalk(f.dir, name)) continue;
    if (it != first.end() && it->second.first == kMade) continue;  // its own event reports it
    if (f.cameAlong) continue;
    if (!complete) ++ambiguous_;
    outbox_.notify(f.dir->reg, f.isDir ? SHCNE_MKDIR : SHCNE_CREATE, {f.dir, name});
  }
  for (const auto& [key, what] : first) {
    if (what.first != kRemoved || listed.count(key)) continue;
    // Its folder's listing may have found nothing at all: the folder is known by its watch.
    const auto it = fresh.find(key.wd);
    if (it == fresh.end()) continue;
    // Nothing of what its registration leaves out is told (the listings left it out already).
    if (const Exclusions* ex = it->second->reg->exclusions.get();
        ex && ex->leftOut(it->second, key.name, what.second))
      continue;
    ++ambiguous_;
    outbox_.notify(it->second->reg, what.second ? SHCNE_MKDIR : SHCNE_CREATE,
                   {it->second, key.name});
  }
  forest_.forgetWalkMoves();
  clear();
}

}  // namespace changenotify
