// New folders in a recursive tree: watched at once with everything in them.
#include "Growth.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "FolderListing.h"
#include "Folders.h"
#include "Registration.h"

namespace changenotify {

// A subfolder appeared in a recursive registration's tree: watch it and everything in it at once,
// opened beneath the registration's folder by the path it has now. If that path does not lead to a
// folder (renamed or removed again, or an ancestor renamed, with the events still to be handled),
// a placeholder keeps its place: the events move or drop it, and it is tried again once they are
// handled, under the name it has by then.
// Arrival::LetIn: a subfolder that could not be read changed its permissions; watched if they now
// let the service in, its content judged like a folder that was moved in at that moment (the
// change of mode marks it, as a rename would).
void Growth::watchNewFolder(Dir* parent, std::string_view name, std::int64_t queueEmptyAt,
                            Arrival how) {
  // Watched elsewhere in the tree: moved here with its subtree unless it is rightly there.
  constexpr Watching::Policy kPolicy{Watching::Met::TakeOver, Watching::Shortage::Report};
  Watching::Child top;
  if (how == Arrival::LetIn) {
    if (forest_.child(parent, name)) return;  // watched (or waited for) already
    // Not let in yet, or gone (which its own event tells): its parent watches its mode already.
    UniqueFd fd = openBelow(k_, parent, name);
    if (!fd) return;
    top = watching_.watchOpened(parent, name, std::move(fd), kPolicy);
  } else {
    top = watching_.watchChild(parent, name, Watching::kByPath, kPolicy);
    if (!top.fd && (top.err == ENOENT || top.err == ENOTDIR || top.err == ELOOP)) {
      // Renamed since, if it is ever found: judged as moved, unless it was made.
      forest_.addPlaceholder(parent, newDir(parent->reg, parent, name), queueEmptyAt,
                             how == Arrival::Made ? Arrival::Made : Arrival::Moved);
    }
  }
  const Exclusions* ex = parent->reg->exclusions.get();
  if (!top.dir) {
    // Watched elsewhere in the tree and moved here with its subtree (WatchForest::takeOver): what
    // is left out below it is judged where it is now.
    if (top.err == EEXIST && ex && ex->byPlace())
      if (Dir* moved = forest_.child(parent, name); moved && !moved->placeholder)
        judgeAgain(moved, Reread::All);
    return;  // else unreadable, or out of something: its entry is still reported
  }
  Dir* node = top.dir;
  UniqueFd fd = std::move(top.fd);
  reconciler_.noteNewWatch(node);
  // Opened under the name its event gave, unless it waited as a placeholder (renamed since).
  const std::int64_t readAt = reader_.readAt();
  const Times times = folderTimes(k_, fd.get());
  Judge j = topJudge(times, how, queueEmptyAt, readAt, k_.coarseTick());
  if ((how == Arrival::MovedIn || how == Arrival::LetIn) && j.lo == j.hi &&
      !leadsTo(k_, parent, name, fd.get())) {
    // Renamed again since it was opened: the status time read may be that rename's (whose event
    // the kernel queues only once the rename is done, so the queue cannot tell yet).
    j = topJudge(times, Arrival::Moved, queueEmptyAt, readAt, k_.coarseTick());
  }
  walker_.walkInto(node, std::move(fd), Walk::Grow, j);
  // A folder the walk met watched elsewhere moved here with its subtree: judged again with the
  // rest where it is now (seldom: only a rename still queued makes that).
  const bool moved = forest_.movedAnyThisWalk();
  reconciler_.settle();
  if (moved && ex && ex->byPlace()) judgeAgain(node, Reread::All);
}

// A .gitignore in `top` was made, changed, renamed or removed (Reread::Own), or `top` moved to
// where other rules may hold for what it holds (Reread::All). Folders below it that are left out
// now lose their watches, and folders taken back are watched with everything in them: both
// quietly, as the folders themselves did not change (what the taken back ones hold came along).
// Each folder of the subtree is listed once, depth first from `top`.
void Growth::judgeAgain(Dir* top, Reread how) {
  Registration* r = top->reg;
  Exclusions* ex = r->exclusions.get();
  if (!ex || top->sentinel || top->placeholder) return;
  constexpr Watching::Policy kPolicy{Watching::Met::TakeOver, Watching::Shortage::Report};
  std::unique_ptr<char[]> dents;
  std::vector<Dir*> todo{top};
  std::vector<std::string> found;
  while (!todo.empty()) {
    Dir* d = todo.back();
    todo.pop_back();
    // Gone already, with its events still queued: what it holds is judged all the same, as those
    // events are told by the Dirs that are left.
    UniqueFd fd = d->parent ? openBelow(k_, d->parent, d->name()) : openFolder(k_, r->openPath());
    const std::string below = ex->byPlace() ? pathBelow(d) : std::string();
    if (fd && (d == top || how == Reread::All)) ex->readIgnoreFile(k_, below, fd.get());
    if (!r->recursive) continue;
    for (Dir* c = d->firstChild; c;) {
      Dir* next = c->next;
      if (!c->placeholder && ex->leftOutBelow(below, c->name(), true)) {
        if (ex->holdsIgnoreFiles())
          ex->forgetBelow(below.empty() ? std::string(c->name())
                                        : below + "/" + std::string(c->name()));
        forest_.dropTree(c);
      } else if (!c->placeholder) {
        todo.push_back(c);
      }
      c = next;
    }
    if (!fd) continue;
    if (!dents) dents = std::make_unique_for_overwrite<char[]>(kDentsBuffer);
    found.clear();
    forEachEntry(k_, fd.get(), dents.get(), [&](const dirent64* de, std::string_view name) {
      if (forest_.child(d, name) || !isFolder(k_, fd.get(), de)) return;
      if (!ex->leftOutBelow(below, name, true)) found.emplace_back(name);
    });
    for (const std::string& name : found) {
      Watching::Child c = watching_.watchChild(d, name, fd.get(), kPolicy);
      if (c.dir) walker_.walkInto(c.dir, std::move(c.fd), Walk::Rescan);
    }
  }
}

void Growth::retryPlaceholders() {
  if (!forest_.hasPlaceholders()) return;
  const std::vector<WatchForest::Waiting> waiting = forest_.takePlaceholders();
  for (const WatchForest::Waiting& w : waiting) {
    Dir* parent = w.dir->parent;
    const std::string name(w.dir->name());
    // Out of the list first, so dropping it does not look for it there.
    w.dir->placeholder = false;
    forest_.dropTree(w.dir);
    watchNewFolder(parent, name, w.queueEmptyAt, w.how);
  }
}

}  // namespace changenotify
