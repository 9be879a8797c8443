// The event mapper: turns each inotify event (or the two halves of a rename) into the
// notifications of every registration whose tree it touches, and keeps the trees in step with what
// the events say. It reaches the rest of the service only through `Env`, so a test can drive it
// with events of its own making:
//   WatchForest& forest();                       the Dirs, by watch and by parent and name
//   void notify(Registration*, LONG, Place, const Place* = nullptr);   the outbox
//   void overflow();                             the kernel lost events: everyone looks again
//   void followPath(Registration*);              a missing folder's path may lead to it again
//   void rootGone(Registration*);                a registration's own folder went
//   void watchNewFolder(Dir* parent, std::string_view name, Arrival how);
//                                                a subfolder appeared (see Growth)
//   void judgeAgain(Dir* top, Reread how);      what the registration leaves out below `top` may
//                                                have changed (see Growth)
// A registration that leaves things out (Exclusions.h) is told nothing of what it leaves out: a
// rename out of a place left out is an arrival, one into it an end; and a .gitignore that changes
// has its folder judged again.
// The pump (Pump.h) is its Env, a final class, so every call is a direct one.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "Judge.h"
#include "Registration.h"
#include "WatchForest.h"
#include "shell/ShlObj.h"

namespace changenotify {

template <class Env>
class EventMapper {
 public:
  explicit EventMapper(Env& env) : env_(env) {}

  void handle(const inotify_event* ev);
  // A rename seen from every registration: inside its scope at both ends it is one rename; with
  // only the old name inside, it left; with only the new name inside, it arrived. `to` is
  // nullptr when the second half never came.
  void handleMove(const inotify_event* from, const inotify_event* to);
  // The .gitignore files read in the subfolder `name` of `d` and below it go with it.
  static void forgetRules(Registration* r, const Dir* d, std::string_view name) {
    Exclusions* ex = r->exclusions.get();
    if (!ex || !ex->holdsIgnoreFiles()) return;
    std::string path = pathBelow(d);
    if (!path.empty()) path += '/';
    path += name;
    ex->forgetBelow(path);
  }
  // Whether the file `name` is a .gitignore that its registration reads.
  static bool rulesIn(const Registration* r, std::string_view name, bool isDir) {
    return !isDir && r->exclusions && r->exclusions->gitIgnore() && Exclusions::isIgnoreFile(name);
  }
  void renamedFor(Registration* r, Dir* d, std::string_view oldName, Dir* d2,
                  std::string_view newName, bool isDir);
  // The watch of the folder that a rename's first half moves, if it has one (or had, before a
  // listing met it at its new place: see WatchForest::takeOver); else -1.
  int movedWatch(const inotify_event* from) {
    WatchForest& forest = env_.forest();
    const std::string_view name(from->name);
    Dir** head = forest.watchHead(from->wd);
    for (Dir* d = head ? *head : nullptr; d; d = d->sameWatch) {
      if (d->sentinel) continue;
      if (const Dir* c = forest.child(d, name); c && c->wd >= 0) return c->wd;
    }
    return forest.tookOverFrom(from->wd, name);
  }

 private:
  void watchEnded(int wd);

  Env& env_;
  // Scratch, so an event costs no allocation: the Dirs on an event's watch, on the watch of a
  // rename's second half (IN_MOVED_TO), and on a watch the kernel ended.
  std::vector<Dir*> chain_, toChain_, ended_;
};

template <class Env>
void EventMapper<Env>::handle(const inotify_event* ev) {
  // The overflow record names no watch (wd -1): it concerns everybody.
  if (ev->mask & IN_Q_OVERFLOW) {
    env_.overflow();
    return;
  }
  WatchForest& forest = env_.forest();
  Dir** head = forest.watchHead(ev->wd);
  if (!head) return;  // a watch given up already; its last events still come
  if (ev->mask & IN_IGNORED) {
    watchEnded(ev->wd);
    return;
  }
  chainOf(head, chain_);
  const std::uint32_t mask = ev->mask;
  const bool isDir = mask & IN_ISDIR;
  const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();

  for (std::size_t i = 0; i < chain_.size(); ++i) {
    Dir* d = chain_[i];
    if (i > 0 && !forest.attachedTo(ev->wd, d)) continue;  // ended by what an earlier one did
    Registration* r = d->reg;
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // A subfolder's own end is told by its parent's entry; only the top matters here. A file
      // system unmounted from a subfolder is followed through the mount table (Mounts.cpp).
      if (d->sentinel) {
        env_.followPath(r);
      } else if (d == r->root.get()) {
        env_.rootGone(r);
      }
      continue;
    }
    if (d->sentinel) {
      // Anything at the awaited name may lead to the folder again: a link to one counts.
      if ((mask & (IN_CREATE | IN_MOVED_TO)) && name == d->name()) env_.followPath(r);
      continue;
    }
    if (name.empty()) {
      // The folder itself: for a subfolder its parent's watch reports the same change.
      if (d == r->root.get() && (mask & IN_ATTRIB)) env_.notify(r, SHCNE_ATTRIBUTES, {});
      continue;
    }
    // Read again once its change is told (whether or not it is left out itself: git reads it).
    const bool rules =
        rulesIn(r, name, isDir) && (mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MODIFY));
    if (r->exclusions && r->exclusions->leftOut(d, name, isDir)) {
      // Nothing of it is told, and a folder left out was never watched.
      if (rules) env_.judgeAgain(d, Reread::Own);
      continue;
    }
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      // A folder that a listing found at its new place before this event was handled, and told
      // as renamed there: told already, and watched where it is (see WatchForest::takeOver).
      if (isDir && r->recursive && forest.tookOverAny() && !forest.child(d, name) &&
          forest.toldTakeOver(r, ev->wd, name))
        continue;
      env_.notify(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, name});
      if (isDir && r->recursive) {
        // Moved onto an empty folder, which it replaced: the kernel tells that one's end on its
        // own watch alone, later. Unless a listing met the new one there first, the old goes now.
        if ((mask & IN_MOVED_TO) && !forest.holds(d, name)) forest.dropChild(d, name);
        env_.watchNewFolder(d, name, (mask & IN_CREATE) ? Arrival::Made : Arrival::MovedIn);
      }
    } else if (mask & IN_DELETE) {
      env_.notify(r, isDir ? SHCNE_RMDIR : SHCNE_DELETE, {d, name});
      if (isDir) {
        forgetRules(r, d, name);
        forest.dropChild(d, name);
      }
    } else if (mask & IN_MODIFY) {
      env_.notify(r, SHCNE_UPDATEITEM, {d, name});
    } else if (mask & IN_ATTRIB) {
      env_.notify(r, SHCNE_ATTRIBUTES, {d, name});
      // A subfolder that could not be read may have been let in (see Watching::unreadable).
      if (isDir && r->recursive && !forest.child(d, name))
        env_.watchNewFolder(d, name, Arrival::LetIn);
    }
    if (rules) env_.judgeAgain(d, Reread::Own);
  }
}

template <class Env>
void EventMapper<Env>::handleMove(const inotify_event* from, const inotify_event* to) {
  WatchForest& forest = env_.forest();
  chainOf(forest.watchHead(from->wd), chain_);
  toChain_.clear();
  if (to) chainOf(forest.watchHead(to->wd), toChain_);
  const bool isDir = from->mask & IN_ISDIR;
  const std::string_view oldName(from->name);
  const std::string_view newName = to ? std::string_view(to->name) : std::string_view();
  auto partner = [&](const Registration* r) -> Dir* {
    for (Dir* d : toChain_)
      if (d->reg == r && !d->sentinel && forest.attachedTo(to->wd, d)) return d;
    return nullptr;
  };

  for (Dir* d : chain_) {
    if (d->sentinel || !forest.attachedTo(from->wd, d)) continue;
    Registration* r = d->reg;
    // Told already, as a rename, when a listing met the folder at its new place. What waits at
    // the old name is a stale placeholder for it.
    if (isDir && forest.toldTakeOver(r, from->wd, oldName)) {
      if (Dir* stale = forest.child(d, oldName); stale && stale->placeholder)
        forest.dropTree(stale);
      continue;
    }
    Dir* d2 = partner(r);
    renamedFor(r, d, oldName, d2, newName, isDir);
    // A .gitignore renamed away or onto: read again where it was and where it is.
    if (rulesIn(r, oldName, isDir)) env_.judgeAgain(d, Reread::Own);
    if (d2 && rulesIn(r, newName, isDir) && !(d2 == d && rulesIn(r, oldName, isDir)))
      env_.judgeAgain(d2, Reread::Own);
  }
  if (isDir) forest.forgetTookOver(from->wd, oldName);
  for (Dir* d : toChain_) {
    if (!forest.attachedTo(to->wd, d)) continue;
    Registration* r = d->reg;
    if (d->sentinel) {
      if (newName == d->name()) env_.followPath(r);
      continue;
    }
    bool renamed = false;
    for (Dir* a : chain_)
      if (a->reg == r && !a->sentinel) renamed = true;
    if (renamed) continue;
    const bool rules = rulesIn(r, newName, isDir);
    if (!r->exclusions || !r->exclusions->leftOut(d, newName, isDir)) {
      env_.notify(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d, newName});
      if (isDir && r->recursive) {
        // Onto an empty folder, which it replaced (see handle).
        if (!forest.holds(d, newName)) forest.dropChild(d, newName);
        env_.watchNewFolder(d, newName, Arrival::MovedIn);
      }
    }
    if (rules) env_.judgeAgain(d, Reread::Own);
  }
}

// The entry `oldName` of `d`, renamed to `newName` of `d2` (nullptr: out of the registration's
// tree), as its registration sees it.
template <class Env>
void EventMapper<Env>::renamedFor(Registration* r, Dir* d, std::string_view oldName, Dir* d2,
                                  std::string_view newName, bool isDir) {
  WatchForest& forest = env_.forest();
  const Exclusions* ex = r->exclusions.get();
  const bool oldOut = ex && ex->leftOut(d, oldName, isDir);
  const bool newOut = d2 && ex && ex->leftOut(d2, newName, isDir);
  if (oldOut) {
    // Out of a place left out (never watched), into one that is not: it arrived, with what it
    // holds, as from outside the tree.
    if (!d2 || newOut) return;
    env_.notify(r, isDir ? SHCNE_MKDIR : SHCNE_CREATE, {d2, newName});
    if (isDir && r->recursive) {
      // Onto an empty folder, which it replaced (see handle).
      if (!forest.holds(d2, newName)) forest.dropChild(d2, newName);
      env_.watchNewFolder(d2, newName, Arrival::MovedIn);
    }
    return;
  }
  if (!d2 || newOut) {
    // Out of the tree, or into a place left out: gone, with its watches.
    env_.notify(r, isDir ? SHCNE_RMDIR : SHCNE_DELETE, {d, oldName});
    if (isDir) {
      forgetRules(r, d, oldName);
      forest.dropChild(d, oldName);
    }
    return;
  }
  const Place newItem{d2, newName};
  env_.notify(r, isDir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, {d, oldName}, &newItem);
  if (!isDir || !r->recursive) return;
  // A folder with no watch yet (it could not be opened when it appeared) is watched at its new
  // place.
  if (forest.child(d, oldName)) {
    forgetRules(r, d, oldName);
    forest.moveChild(d, oldName, d2, newName);
    // What is left out below it may depend on where it is: judged again there, with the
    // .gitignore files it took along read where they now count.
    if (Dir* moved = forest.child(d2, newName); moved && ex && ex->byPlace())
      env_.judgeAgain(moved, Reread::All);
  } else if (!forest.holds(d2, newName)) {
    // Unless a listing of its new parent met it there first and took its watch over (see
    // WatchForest::takeOver), what is at the new name is an empty folder the rename replaced.
    forest.dropChild(d2, newName);
    // Its status time marks this rename, not its arrival in the tree: not direct.
    env_.watchNewFolder(d2, newName, Arrival::Moved);
  }
}

// The kernel ended a watch: its folder is gone (or unmounted) and every Dir on it goes too.
template <class Env>
void EventMapper<Env>::watchEnded(int wd) {
  WatchForest& forest = env_.forest();
  forest.endWatch(wd, ended_);
  for (Dir* d : ended_) {
    Registration* r = d->reg;
    if (d->sentinel) {
      if (r->sentinel.get() == d) env_.followPath(r);
    } else if (r->root.get() == d) {
      env_.rootGone(r);
    } else if (d->parent) {
      // Its end came without the parent's entry telling (the parent's event was lost or is not
      // watched any more): drop it quietly.
      forest.dropTree(d);
    }
  }
}

}  // namespace changenotify
