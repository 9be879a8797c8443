// The explorer's machinery: the service stepped on a simulated kernel (SimKernel.h), a model of
// the tree that knows what each change must tell, a consumer that keeps a copy of the tree from
// the notifications alone, and the record of a run as a shell script that does the same on a real
// kernel. ChangeNotifyExplorerTest.cpp drives it.
//
// What the model expects of a change follows from what the kernel queues for it: a change in a
// folder the simulation watches at that moment is an event, told exactly once, in the terms of
// what it did (a rename with both ends watched is a rename, one with only its old end watched a
// removal, with only its new end a creation). A change in a folder of the tree that is not watched
// yet (it appeared a moment ago) is no event at all: what is left of it is found when the service
// lists the folder, right after it added the folder's watch. So the model notes, entry by entry,
// what the listing must tell of it (Told), and looks at the simulation's watches before every
// change to see which folders have been listed since; an entry made while its folder was blind is
// told as made then, one that came along with a folder moved in from outside is not told at all.
//
// Where only file times could tell, and they cannot (a folder moved in whose move's mark, its
// status time, changed again before the service judged it: what is in it is then placed only
// after the last moment the reader found the kernel's queue empty; an entry moved into such a
// folder and written since; an entry that came along and was renamed or changed), or where the
// kernel's events leave two readings (a watched folder renamed into one not watched yet is either
// renamed there or gone and made there, as the service's listing of its new parent meets it or
// not), the model allows each reading, and no more. A note may name a folder by a name the folder
// had at another moment of the run: the service tells what it read under the name it had for the
// folder then; that the notes make sense in their order is what the consumer's copy checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "ChangeNotifyFixture.h"
#include "SimKernel.h"
#include "shell/ShlObj.h"

namespace explorer {

using cn::Note;
using Notes = std::vector<Note>;

inline bool Under(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path[folder.size()] == '/' &&
                            path.substr(0, folder.size()) == folder);
}

inline std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

inline std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The parts one after another: a path from its components.
template <class... Parts>
std::string Cat(const Parts&... parts) {
  std::string s;
  ((s += parts), ...);
  return s;
}

inline std::string NoteText(const Note& n) {
  std::string s = cn::EventName(n.event);
  s += ' ';
  s += n.item;
  if (!n.item2.empty()) s += " -> " + n.item2;
  return s;
}

struct NoteLess {
  bool operator()(const Note& a, const Note& b) const {
    return std::tie(a.item, a.item2, a.event) < std::tie(b.item, b.item2, b.event);
  }
};

// ---------------------------------------------------------------------------------------------
// The model.

// What the consumer is to be told of an entry where it is now.
enum class Told : std::uint8_t {
  Yes,    // told (or found by a listing of what was told): nothing more to tell of it
  Along,  // came along inside a folder moved in from outside: never to be told
  New,    // made or put here while its folder was blind: its folder's listing tells it made
  Vague,  // the same, where only times could tell and may tell either way: told or not
};

struct Node {
  int id = 0;  // never used again in a run, so a writer can hold on to an entry by it
  bool dir = false;
  std::string name;
  Node* parent = nullptr;
  std::map<std::string, std::unique_ptr<Node>> kids;
  Told told = Told::Yes;
  bool watched = false;  // by the simulation, when the model last looked
  long listedIn = -1;    // the reader's step in which its watch came, while that step runs
  int unsure = -1;       // the expectation that gives two readings of how it got here
  std::string unsureAt;  // the path those readings give it, which its folder's listing tells
  int left = -1;         // a watched folder moved out: the expectation of its leaving
  // Times, as the model's count of changes: its birth and its last change of status.
  long born = 0, changed = 0, modified = 0;
  bool movedHere = false;  // came to its folder by a rename
  int listedAs = -1;       // the expectation its folder's listing gave it
  bool madeHere = false;   // made in the tree since the watch began
  // A folder moved in from outside: when, the last time before that the reader found the kernel's
  // queue empty, whether its own status time was changed again before the service judged it (the
  // move's time is then lost to the service), and, moved into a blind folder, the earliest time
  // the service's judgement can place its move at.
  long arrivedAt = -1, emptyBefore = 0, inheritedLo = -1;
  bool timeLost = false;
  int arrival = 0;  // what came along: the id of the folder it came with
};

// What a run must tell: exactly one of the alternatives (an empty one: possibly nothing).
struct Expect {
  std::vector<Notes> alts;
  const char* why = "";
  bool dropped = false;  // a later change made its readings unknowable (see Model::loose)
  // For each note of each alternative, the folders its two paths are in (their ids in the model):
  // the service may name a folder by a name it had before or after the change, as long as what it
  // tells in all makes sense in its order, which the consumer's copy checks.
  std::vector<std::vector<std::pair<int, int>>> folders;
};

// The names each folder has had, by its id: the names a note about its entries may give it.
using NameHistory = std::map<int, std::vector<std::string>>;

class Model {
 public:
  Model(bool recursive, std::string root) : recursive_(recursive), rootPath_(std::move(root)) {
    top_.dir = true;
  }

  // The tree as the simulation lists it before the watch: every entry told.
  void load(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
      const bool dir = !e.empty() && e.back() == '/';
      const std::string path = dir ? e.substr(0, e.size() - 1) : e;
      Node* parent = find(ParentOf(path));
      if (!parent) continue;
      Node* n = add(parent, BaseOf(path), dir);
      n->told = Told::Yes;
    }
    root_ = find(rootPath_);
  }

  Node* find(std::string_view path) const {
    const Node* n = &top_;
    std::size_t at = 1;
    while (n && at < path.size()) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      const auto it = n->kids.find(std::string(path.substr(at, end - at)));
      n = it == n->kids.end() ? nullptr : it->second.get();
      at = end + 1;
    }
    return const_cast<Node*>(n);  // the tree is the model's own, to change through any path
  }
  std::string pathOf(const Node* n) const {
    if (n == &top_) return "/";
    std::string p;
    for (; n && n != &top_; n = n->parent) p.insert(0, "/" + n->name);
    return p;
  }
  bool inTree(const Node* n) const {
    for (; n; n = n->parent)
      if (n == root_) return true;
    return false;
  }
  bool exists(const std::string& path) const { return find(path) != nullptr; }
  // Where the entry of that id is now, or "" once it is gone.
  std::string where(int id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? std::string() : pathOf(it->second);
  }
  int idOf(const std::string& path) const {
    const Node* n = find(path);
    return n ? n->id : 0;
  }
  // A checkpoint: everything expected so far has been compared; what two readings were waited for
  // is settled by now, one way or the other.
  void forget() {
    expects.clear();
    loose.clear();
    for (auto& [id, n] : byId_) n->unsure = n->left = -1;
  }
  bool isDir(const std::string& path) const {
    const Node* n = find(path);
    return n && n->dir;
  }

  // Every entry below `under`, as SimKernel::entries lists them.
  std::vector<std::string> entries(const std::string& under) const {
    std::vector<std::string> out;
    const Node* n = find(under);
    if (n) collect(n, under == "/" ? "" : under, out);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every folder at and below `under`.
  std::vector<std::string> folders(const std::string& under) const {
    std::vector<std::string> out;
    if (const Node* n = find(under); n && n->dir) {
      out.push_back(under);
      for (const std::string& e : entries(under))
        if (e.back() == '/') out.push_back(e.substr(0, e.size() - 1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The model's own entries, for writers choosing what to change.
  void each(const std::function<void(const std::string&, const Node&)>& f) const {
    eachBelow(&top_, "", f);
  }

  // Looks at the simulation's watches before a change. A folder of the tree watched now that was
  // not when last looked at has been listed by the service since (or is being listed, while the
  // step that added its watch runs): what it holds that was not told is told by that listing.
  // `quiet`: the registration's own walk, which tells nothing.
  // The reader found the kernel's queue empty (and had nothing left): from here on the service
  // places anything it reads later after this moment (Reader::queueEmptyAt).
  void emptyRead() { lastEmpty_ = seq_; }

  void look(const std::vector<std::string>& watched, long step, bool inStep, bool quiet = false) {
    step_ = step;
    inStep_ = inStep;
    lookBelow(&top_, "", watched, quiet);
  }

  // The writers' changes, each made in the simulation just before.
  void mkdir(const std::string& p) { made(p, true); }
  void create(const std::string& p) { made(p, false); }
  // `queued`: whether the kernel queued its parent's event, which it does not when the last event
  // queued is the same one (a second write with nothing between: the kernel merges them).
  void write(const std::string& p, bool queued) {
    Node* x = find(p);
    if (!x) return;
    x->changed = x->modified = ++seq_;
    // Written while its folder's listing, which was to tell it moved in, may still look at it: to
    // its times now, as if it came along and was written since.
    Node* P = x->parent;
    if (x->listedAs >= 0 && beingListed(P) && x->movedHere && !P->madeHere &&
        x->modified >= loOf(arrivalOf(P))) {
      Expect& e = expects[static_cast<std::size_t>(x->listedAs)];
      e.alts.emplace_back();
      e.why = "moved in, and written while its folder was listed";
      placeFolders(e);
      x->listedAs = -1;
    }
    if (seen(x->parent) && queued)
      require({SHCNE_UPDATEITEM, p, ""}, "written in a watched folder");
  }
  void chmod(const std::string& p, bool queued) {
    Node* x = find(p);
    if (!x || x == root_) return;
    statusChanged(x, false);
    Node* P = x->parent;
    if (seen(P)) {
      touchAlong(x, P);
      if (queued) require({SHCNE_ATTRIBUTES, p, ""}, "mode changed in a watched folder");
    } else if (recursive_ && inTree(P) && x->told == Told::Along) {
      x->told = Told::Vague;  // its status time is after the move now: it may pass as moved in
    }
  }
  void unlink(const std::string& p) { removed(find(p)); }
  void rmdir(const std::string& p) { removed(find(p)); }
  void removeTree(const std::string& p) {
    Node* x = find(p);
    if (!x) return;
    removeBelow(x);
  }
  void rename(const std::string& from, const std::string& to);

  const NameHistory& names() const { return history_; }

  std::vector<Expect> expects;
  // Paths whose notes nothing can foretell (a chain of renames through folders not watched yet,
  // each with two readings): notes naming them are neither expected nor unexpected.
  std::set<std::string> loose;

 private:
  static LONG madeKind(const Node* n) { return n->dir ? SHCNE_MKDIR : SHCNE_CREATE; }
  static LONG goneKind(const Node* n) { return n->dir ? SHCNE_RMDIR : SHCNE_DELETE; }

  // Whether the kernel queues a change of `folder`'s entries for this registration now.
  bool seen(const Node* folder) const {
    if (!folder || !inTree(folder)) return false;
    return recursive_ ? folder->watched : folder == root_;
  }
  // `folder`'s status time changes (an entry made, removed or renamed in it, or its mode): a folder
  // moved in loses the mark of its move if this comes before the service judged it.
  void statusChanged(Node* folder, bool entries = true) {
    folder->changed = ++seq_;
    if (entries) folder->modified = folder->changed;
    loseTime(folder);
  }
  // A folder moved in loses the mark of its move before the service judged it by that mark: what
  // came along in it is judged against a wider window, also in its folders being listed now.
  void loseTime(Node* a) {
    if (a->arrivedAt < 0 || a->timeLost || (a->watched && !beingListed(a))) return;
    a->timeLost = true;
    rejudge(a);
  }
  void rejudge(Node* d) {
    if (!d->dir) return;
    if (beingListed(d)) {
      const std::string at = pathOf(d);
      for (auto& [name, k] : d->kids)
        if (k->told == Told::Along && mayPassAsNew(k.get()))
          optional({madeKind(k.get()), Cat(at, "/", name), ""},
                   "came along, changed where the move's time is not known");
    }
    for (auto& [name, k] : d->kids) rejudge(k.get());
  }
  // The earliest moment the service's judgement of folder `a` (moved in, or made) can place what
  // came in with it at: what came along and changed since may be taken as made since.
  long loOf(const Node* a) const {
    if (!a) return 0;
    if (a->inheritedLo >= 0) return a->inheritedLo;
    if (a->arrivedAt >= 0) return a->timeLost ? a->emptyBefore : a->arrivedAt;
    return a->madeHere ? a->born : 0;
  }
  // The folder moved in whose move judges what is in `d`: itself, or the one it came along with.
  const Node* arrivalOf(const Node* d) const {
    if (d->arrivedAt >= 0 || d->inheritedLo >= 0) return d;
    const auto it = byId_.find(d->arrival);
    return it == byId_.end() ? nullptr : it->second;
  }
  // Whether `k`, which came along, may be told as made since by its folder's listing.
  bool mayPassAsNew(const Node* k) const {
    const auto it = byId_.find(k->arrival);
    return it == byId_.end() || k->changed >= loOf(it->second);
  }
  // Whether `folder`'s first listing may still be under way.
  bool beingListed(const Node* folder) const {
    return recursive_ && inStep_ && folder->listedIn == step_;
  }

  Node* add(Node* parent, const std::string& name, bool dir) {
    auto n = std::make_unique<Node>();
    n->id = ++lastId_;
    byId_[n->id] = n.get();
    n->dir = dir;
    n->name = name;
    n->parent = parent;
    Node* raw = n.get();
    parent->kids[name] = std::move(n);
    if (dir) history_[raw->id].push_back(pathOf(raw));
    return raw;
  }
  void recordNames(const Node* x, const std::string& at) {
    if (!x->dir) return;
    history_[x->id].push_back(at);
    for (const auto& [name, k] : x->kids) recordNames(k.get(), Cat(at, "/", name));
  }
  void collect(const Node* n, const std::string& at, std::vector<std::string>& out) const {
    for (const auto& [name, k] : n->kids) {
      const std::string p = Cat(at, "/", name);
      out.push_back(k->dir ? p + "/" : p);
      if (k->dir) collect(k.get(), p, out);
    }
  }
  void eachBelow(const Node* n, const std::string& at,
                 const std::function<void(const std::string&, const Node&)>& f) const {
    for (const auto& [name, k] : n->kids) {
      const std::string p = Cat(at, "/", name);
      f(p, *k);
      if (k->dir) eachBelow(k.get(), p, f);
    }
  }

  // Whether the folder at `path` is, or is inside, one whose arrival has two readings still open:
  // where it is watched from depends on the reading, and so does what its changes tell.
  bool underUnsure(const std::string& path) const {
    for (const Node* n = find(path); n; n = n->parent)
      if (n->unsure >= 0) return true;
    return false;
  }
  int push(std::vector<Notes> alts, const char* why) {
    bool unsure = false;
    for (const Notes& alt : alts)
      for (const Note& n : alt)
        unsure = unsure || (recursive_ && (underUnsure(ParentOf(n.item)) ||
                                           (!n.item2.empty() && underUnsure(ParentOf(n.item2)))));
    if (unsure) {
      for (const Notes& alt : alts)
        for (const Note& n : alt) {
          loose.insert(n.item);
          if (!n.item2.empty()) loose.insert(n.item2);
        }
      return -1;
    }
    Expect e{std::move(alts), why, false, {}};
    placeFolders(e);
    expects.push_back(std::move(e));
    return static_cast<int>(expects.size()) - 1;
  }
  void placeFolders(Expect& e) const {
    e.folders.clear();
    for (const Notes& alt : e.alts) {
      std::vector<std::pair<int, int>> f;
      for (const Note& n : alt)
        f.emplace_back(idOf(ParentOf(n.item)), n.item2.empty() ? 0 : idOf(ParentOf(n.item2)));
      e.folders.push_back(std::move(f));
    }
  }
  void require(Note n, const char* why) { push({{std::move(n)}}, why); }
  void optional(Note n, const char* why) { push({{std::move(n)}, {}}, why); }

  // `w` sorted, as SimKernel::watchedPaths gives it.
  void lookBelow(Node* n, const std::string& at, const std::vector<std::string>& w, bool quiet) {
    for (auto& [name, k] : n->kids) {
      if (!k->dir) continue;
      const std::string p = Cat(at, "/", name);
      const bool now = std::binary_search(w.begin(), w.end(), p);
      if (now && !k->watched && recursive_ && !quiet && inTree(k.get()) && k.get() != root_)
        listed(k.get(), p);
      k->watched = now;
      lookBelow(k.get(), p, w, quiet);
    }
  }
  // The service's listing of a folder whose watch just came: what it must find and tell.
  void listed(Node* d, const std::string& at) {
    d->listedIn = inStep_ ? step_ : -1;
    for (auto& [name, k] : d->kids) {
      const Note n{madeKind(k.get()), Cat(at, "/", name), ""};
      if (k->unsure >= 0) {
        // Settled by this listing, one way or the other, under the name it has now.
        Expect& e = expects[static_cast<std::size_t>(k->unsure)];
        for (Notes& alt : e.alts)
          for (Note& a : alt) {
            if (a.item == k->unsureAt) a.item = n.item;
            if (a.item2 == k->unsureAt) a.item2 = n.item;
          }
        placeFolders(e);
        k->unsure = -1;
      }
      if (k->told == Told::New && k->movedHere && !d->madeHere &&
          k->modified >= loOf(arrivalOf(d))) {
        // Put here from elsewhere, and written at a moment its folder's move cannot be told from:
        // to its times, as if it came along and was written since.
        optional(n, "moved in, and written where the folder's move's time is not known");
        k->told = Told::Yes;
      } else if (k->told == Told::New) {
        k->listedAs =
            push({{n}}, "made while its folder was not watched yet: its folder's listing tells it");
        k->told = Told::Yes;
      } else if (k->told == Told::Along && mayPassAsNew(k.get())) {
        // Came along, but changed at a moment its folder's move cannot be told from.
        optional(n, "came along, changed where the move's time is not known");
      } else if (k->told == Told::Vague) {
        optional(n, "moved while its folder was not watched yet: only its times tell");
        k->told = Told::Yes;
      }
    }
  }
  // An entry that came along is left out by its folder's listing, unless it changes while that
  // listing is under way: gone, it is one the listing may have missed, and its removal's event
  // then tells it made first (see Growth::settle); its mode changed, it looks moved in.
  void touchAlong(const Node* x, const Node* P) {
    if (x->told == Told::Along && beingListed(P))
      optional({madeKind(x), pathOf(x), ""}, "came along, and changed while its folder was listed");
  }
  // A change of an entry that was told one of two ways, before anyone could know which: from now
  // on, what is told of it at either place cannot be foretold.
  void unsettle(Node* x, const std::string& also) {
    if (x->unsure < 0) return;
    Expect& e = expects[static_cast<std::size_t>(x->unsure)];
    e.dropped = true;
    for (const Notes& alt : e.alts)
      for (const Note& n : alt) {
        loose.insert(n.item);
        if (!n.item2.empty()) loose.insert(n.item2);
      }
    loose.insert(pathOf(x));
    if (!also.empty()) loose.insert(also);
    x->unsure = -1;
  }

  void made(const std::string& p, bool dir) {
    Node* P = find(ParentOf(p));
    if (!P) return;
    Node* x = add(P, BaseOf(p), dir);
    x->born = x->changed = x->modified = ++seq_;
    statusChanged(P);
    if (!inTree(P)) return;
    x->madeHere = true;
    if (seen(P)) {
      require({madeKind(x), p, ""}, "made in a watched folder");
    } else {
      x->told = Told::New;
    }
  }
  void removed(Node* x) {
    if (!x) return;
    Node* P = x->parent;
    const std::string p = pathOf(x);
    unsettle(x, "");
    if (seen(P)) {
      touchAlong(x, P);
      require({goneKind(x), p, ""}, "removed from a watched folder");
    } else if (recursive_ && inTree(P) && x->told == Told::Yes) {
      loose.insert(p);  // told, in a folder that lost its watch: nothing tells of it now
    }
    statusChanged(P);
    byId_.erase(x->id);
    P->kids.erase(x->name);
  }
  void removeBelow(Node* x) {
    std::vector<Node*> kids;
    for (auto& [name, k] : x->kids) kids.push_back(k.get());
    for (Node* k : kids) removeBelow(k);
    removed(x);
  }
  void lost(Node* x) {
    loseTime(x);
    for (auto& [name, k] : x->kids)
      if (k->dir) lost(k.get());
  }
  // What was made in folders not watched yet, listed or not before they left the tree with `x`:
  // the service may have opened them in time, and then tells them where it had them.
  void leaveBlind(const Node* x, const std::string& at) {
    for (const auto& [name, k] : x->kids) {
      const std::string p = Cat(at, "/", name);
      if (k->told == Told::New || k->told == Told::Vague)
        optional({madeKind(k.get()), p, ""}, "made in a folder not watched yet that then left");
      if (k->dir) leaveBlind(k.get(), p);
    }
  }
  static void along(Node* x, int with) {
    for (auto& [name, k] : x->kids) {
      k->told = Told::Along;
      k->unsure = -1;
      k->arrival = with;
      along(k.get(), with);
    }
  }
  // What was made in a blind folder that is now moved while still blind may pass as having come
  // along with it.
  static void blur(Node* x) {
    for (auto& [name, k] : x->kids) {
      if (k->told == Told::New) k->told = Told::Vague;
      blur(k.get());
    }
  }

  bool recursive_;
  std::string rootPath_;
  int lastId_ = 0;
  std::map<int, Node*> byId_;
  NameHistory history_;
  Node top_;
  Node* root_ = nullptr;
  long step_ = -1;
  bool inStep_ = false;
  long seq_ = 1, lastEmpty_ = 1;  // the prepared tree is older than the watch's start
};

inline void Model::rename(const std::string& from, const std::string& to) {
  Node* x = find(from);
  Node* Q = find(ParentOf(to));
  if (!x || !Q) return;
  Node* P = x->parent;
  const bool fin = inTree(P), tin = inTree(Q);
  const bool pw = seen(P), qw = seen(Q);
  const bool xw = recursive_ && x->dir && x->watched;
  const LONG renamed = x->dir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM;
  const Note gone{goneKind(x), from, ""}, arrived{madeKind(x), to, ""};
  if (x->unsure >= 0) unsettle(x, to);
  if (fin && tin) {
    if (pw && qw) {
      touchAlong(x, P);
      require({renamed, from, to}, "renamed between watched folders");
      if (x->told != Told::Along) x->told = Told::Yes;
    } else if (pw) {
      touchAlong(x, P);
      if (xw) {
        // Its watch goes with it: the listing of its new folder meets it (a rename), unless the
        // rename's first half is handled first (gone, and then found made).
        x->unsure = push({{{renamed, from, to}}, {gone, arrived}},
                         "a watched folder renamed into one not watched yet");
        x->unsureAt = to;
        x->told = Told::Yes;
      } else {
        require(gone, "renamed from a watched folder into one not watched yet");
        x->told = Told::New;
        if (x->dir) blur(x);
      }
    } else if (qw) {
      if (recursive_ && (x->told == Told::Yes || xw)) {
        loose.insert(from);
        loose.insert(to);
      } else {
        require(arrived, "renamed from a folder not watched yet into a watched one");
      }
      x->told = Told::Yes;
      if (x->dir) blur(x);
    } else if (recursive_) {
      // Between folders not watched yet: no event at all.
      if (x->told == Told::Yes || xw) {
        loose.insert(from);
        loose.insert(to);
      } else if (x->told == Told::Along) {
        x->told = Told::Vague;
      }
      if (x->dir) blur(x);
    }
  } else if (fin) {
    if (recursive_) leaveBlind(x, from);
    if (pw) {
      touchAlong(x, P);
      const int left = push({{gone}}, "moved out of the tree");
      if (xw) x->left = left;
    } else if (recursive_ && x->told == Told::Yes) {
      loose.insert(from);
    }
  } else if (tin) {
    if (x->left >= 0 && xw) {
      // Back in with the watch it left with (the service had not let it go yet): gone and made
      // again, or, where the service meets it with that watch before it handles its leaving, the
      // one rename from where it was to where it is.
      Expect& e = expects[static_cast<std::size_t>(x->left)];
      const Note out = e.alts[0][0];
      e.alts = {{out, arrived}, {{renamed, out.item, to}}};
      e.why = "a watched folder moved out and back in while still watched";
      placeFolders(e);
      x->unsure = x->left;
      x->unsureAt = to;
      x->told = Told::Yes;
    } else if (qw) {
      require(arrived, "moved in from outside");
      x->told = Told::Yes;
    } else {
      x->told = Told::New;
    }
    x->left = -1;
    along(x, x->id);
  }
  statusChanged(P);
  statusChanged(Q);
  if (!fin && tin) {
    // Its move is the mark the service judges what came along by: when it happened (its status
    // time), or, moved into a folder not watched yet, no earlier than that folder's own mark.
    x->changed = x->arrivedAt = ++seq_;
    x->emptyBefore = lastEmpty_;
    x->timeLost = false;
    const bool marked = Q->arrivedAt >= 0 || Q->inheritedLo >= 0 || Q->madeHere;
    x->inheritedLo = qw ? -1 : (marked ? loOf(Q) : 0);
  } else {
    // Renamed again before it was judged, or a folder above it was: the service finds it under
    // another name than its move's event gave, and its move's mark is gone.
    statusChanged(x, false);
    if (recursive_) lost(x);
  }
  x->movedHere = true;
  auto node = std::move(P->kids[x->name]);
  P->kids.erase(x->name);
  x->name = BaseOf(to);
  x->parent = Q;
  Q->kids[x->name] = std::move(node);
  recordNames(x, to);
}

// ---------------------------------------------------------------------------------------------
// A run's record, as a shell script: the writers' commands against $W (the watched folder) and $O
// (one outside it), with comments where the reader's reads fall.
class Script {
 public:
  static std::string Shell(const std::string& path) {
    std::string out = "\"";
    if (Under(path, "/w")) {
      out += "$W" + path.substr(2);
    } else if (Under(path, "/o")) {
      out += "$O" + path.substr(2);
    } else {
      out += path;
    }
    return out + "\"";
  }
  void line(std::string s) { lines_.push_back(std::move(s)); }
  // A comment that goes in only once a command follows it (where an operation may come).
  void before(std::string s) { pending_ = "# " + std::move(s); }
  void forgetBefore() { pending_.clear(); }
  void command(const std::string& cmd, const std::string& a, const std::string& b, int err) {
    if (!pending_.empty()) line(std::move(pending_));
    pending_.clear();
    std::string s = cmd + " " + Shell(a);
    if (!b.empty()) s += " " + Shell(b);
    if (err) s += "  # fails here: " + std::system_category().message(err);
    line(std::move(s));
  }
  void comment(const std::string& s) { line("# " + s); }
  std::string text(std::size_t maxLines = 400) const {
    std::ostringstream out;
    const std::size_t from = lines_.size() > maxLines ? lines_.size() - maxLines : 0;
    if (from) out << "# ... " << from << " lines before these\n";
    for (std::size_t i = from; i < lines_.size(); ++i) out << lines_[i] << "\n";
    return out.str();
  }
  // The lines that name any of `names` (as a path's component), and the renames of any of
  // `folders` (their folders above), each with the comment before it (where the reader's reads
  // fall), numbered: what happened to some entries in a long script.
  std::string history(const std::set<std::string>& names, const std::set<std::string>& folders,
                      std::size_t maxLines = 80) const {
    auto ends = [](const std::string& l, const std::string& n) {
      for (std::size_t at = l.find("/" + n + "\""); at != std::string::npos;
           at = l.find("/" + n + "\"", at + 1))
        return true;
      return false;
    };
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const std::string& l = lines_[i];
      if (i < 4 && (l.rfind("mkdir -p ", 0) == 0 || l.rfind("touch ", 0) == 0)) continue;
      bool hit = false;
      for (const std::string& n : names)
        hit = hit || ends(l, n) || l.find("/" + n + "/") != std::string::npos;
      const bool rename = l.rfind("mv ", 0) == 0 || l.rfind("# told RENAME", 0) == 0;
      for (const std::string& n : folders) hit = hit || (rename && ends(l, n));
      if (!hit) continue;
      if (i > 0 && lines_[i - 1].rfind("# ", 0) == 0 && lines_[i - 1].rfind("# told", 0) != 0 &&
          (picked.empty() || picked.back() != i - 1))
        picked.push_back(i - 1);
      picked.push_back(i);
    }
    std::ostringstream out;
    const std::size_t from = picked.size() > maxLines ? picked.size() - maxLines : 0;
    if (from) out << "    ... " << from << " lines before these\n";
    for (std::size_t j = from; j < picked.size(); ++j)
      out << "    " << picked[j] + 1 << ": " << lines_[picked[j]] << "\n";
    return out.str();
  }
  std::size_t size() const { return lines_.size(); }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
  std::string pending_;
};

// ---------------------------------------------------------------------------------------------
// The consumer: keeps a copy of the tree (paths relative to the watched folder, and whether each
// is a folder) from the notifications alone, listing from the simulation what they tell it to look
// at, at the moment it reads them, as a window would.
class Consumer {
 public:
  using Tree = std::map<std::string, bool>;

  Consumer(sim::SimKernel& k, std::string root, bool recursive)
      : k_(k), root_(std::move(root)), recursive_(recursive) {}

  void start() {
    tree_.clear();
    unlisted_.clear();
    list("");
  }
  void read(const Note& n) {
    if (log) {
      std::string t = std::string("told ") + cn::EventName(n.event) + " " + Script::Shell(n.item);
      if (!n.item2.empty()) t += " " + Script::Shell(n.item2);
      log->comment(t);
    }
    notes.push_back(n);
    apply(n);
  }
  Script* log = nullptr;  // where what it is told is noted, as it reads it
  const Tree& tree() const { return tree_; }

  // What the simulation holds now, in the same terms.
  Tree truth() const {
    Tree t;
    for (const std::string& e : k_.entries(root_)) add(t, e);
    return t;
  }

  Notes notes;

 private:
  std::optional<std::string> rel(const std::string& path) const {
    if (path == root_) return std::string();
    if (Under(path, root_)) return path.substr(root_.size() + 1);
    return std::nullopt;
  }
  std::string abs(const std::string& r) const { return r.empty() ? root_ : root_ + "/" + r; }
  void add(Tree& t, const std::string& e) const {
    const bool dir = e.back() == '/';
    const std::optional<std::string> r = rel(dir ? e.substr(0, e.size() - 1) : e);
    if (!r || r->empty()) return;
    if (!recursive_ && r->find('/') != std::string::npos) return;
    t[*r] = dir;
  }
  bool isFolder(const std::string& path) const {
    const std::vector<std::string> f = k_.folders(path);
    return !f.empty() && f.front() == path;
  }
  static std::pair<Tree::iterator, Tree::iterator> rangeBelow(Tree& t, const std::string& r) {
    if (r.empty()) return {t.begin(), t.end()};
    const std::string prefix = r + "/";
    auto first = t.lower_bound(prefix);
    auto last = first;
    while (last != t.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
    return {first, last};
  }
  void list(const std::string& r) {
    for (auto it = unlisted_.begin(); it != unlisted_.end();)
      it = Under(*it, r) ? unlisted_.erase(it) : std::next(it);
    if (!recursive_ && !r.empty()) return;
    if (!isFolder(abs(r))) {
      if (!r.empty()) unlisted_.insert(r);
      return;
    }
    for (const std::string& e : k_.entries(abs(r))) add(tree_, e);
  }
  void eraseBelow(const std::string& r) {
    const auto [first, last] = rangeBelow(tree_, r);
    tree_.erase(first, last);
    for (auto it = unlisted_.begin(); it != unlisted_.end();)
      it = Under(*it, r) && *it != r ? unlisted_.erase(it) : std::next(it);
  }
  void erase(const std::string& r) {
    eraseBelow(r);
    tree_.erase(r);
    unlisted_.erase(r);
  }
  void arrive(const std::string& r, bool folder) {
    eraseBelow(r);
    tree_[r] = folder;
    if (folder) list(r);
  }
  void move(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, bool>> moved{{to, tree_[from]}};
    const auto [first, last] = rangeBelow(tree_, from);
    for (auto it = first; it != last; ++it)
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
    std::vector<std::string> relist;
    for (const std::string& u : unlisted_)
      if (Under(u, from)) relist.push_back(to + u.substr(from.size()));
    erase(from);
    erase(to);
    for (auto& [path, folder] : moved) tree_[path] = folder;
    for (const std::string& r : relist) list(r);
  }
  // A note whose folder the copy does not hold is history its own listings overtook.
  bool holds(const std::string& r) const {
    if (!recursive_) return r.find('/') == std::string::npos;
    const std::size_t slash = r.rfind('/');
    if (slash == std::string::npos) return true;
    const auto it = tree_.find(r.substr(0, slash));
    return it != tree_.end() && it->second;
  }
  void apply(const Note& n) {
    const std::optional<std::string> a = rel(n.item);
    switch (n.event) {
      case SHCNE_CREATE:
        if (a && !a->empty() && holds(*a)) tree_[*a] = false;
        break;
      case SHCNE_MKDIR:
        if (a && !a->empty() && holds(*a)) arrive(*a, true);
        break;
      case SHCNE_DELETE:
      case SHCNE_RMDIR:
        if (a && !a->empty()) erase(*a);
        break;
      case SHCNE_RENAMEITEM:
      case SHCNE_RENAMEFOLDER: {
        const std::optional<std::string> b = rel(n.item2);
        if (!b || b->empty() || !holds(*b)) {
          if (a && !a->empty()) erase(*a);
        } else if (a && tree_.count(*a)) {
          move(*a, *b);
        } else {
          arrive(*b, isFolder(n.item2) || n.event == SHCNE_RENAMEFOLDER);
        }
        break;
      }
      case SHCNE_UPDATEDIR:
        if (!a) break;
        eraseBelow(*a);
        if (!a->empty()) tree_[*a] = true;
        list(*a);
        break;
      default: break;
    }
  }

  sim::SimKernel& k_;
  std::string root_;
  bool recursive_;
  Tree tree_;
  std::set<std::string> unlisted_;
};

// The window the notifications are posted to: hands each to the run's consumer.
class Host : public WindowProcedure {
 public:
  Consumer* to = nullptr;
  LRESULT WindowProc(HWND, UINT, WPARAM wParam, LPARAM lParam) override {
    const auto* pidls = reinterpret_cast<const PCIDLIST_ABSOLUTE*>(wParam);
    const Note n{static_cast<LONG>(lParam), ILPathOf(pidls[0]),
                 pidls[1] ? ILPathOf(pidls[1]) : std::string()};
    if (to) to->read(n);
    return 0;
  }
};

// ---------------------------------------------------------------------------------------------
// Comparing what came with what was expected.

struct Verdict {
  Notes missing, unexpected, outside;
  bool ok() const { return missing.empty() && unexpected.empty() && outside.empty(); }
};

inline bool Mentions(const Note& n, const std::set<std::string>& paths) {
  return paths.count(n.item) || (!n.item2.empty() && paths.count(n.item2));
}

// Every note outside `root` is wrong; notes naming loose paths are not looked at; the rest must be
// exactly one alternative of every expectation, each note as often as expected. A note matches
// the expected one exactly, or else by kind and names with its folders named as they were named
// at some other moment of the run (see Expect::folders).
inline Verdict Match(const std::vector<Expect>& expects, const Notes& actual,
                     const std::set<std::string>& loose, const std::string& root,
                     const NameHistory& names = {}) {
  Verdict v;
  std::vector<Note> pool;
  for (const Note& n : actual) {
    if (!Under(n.item, root) || (!n.item2.empty() && !Under(n.item2, root))) {
      v.outside.push_back(n);
      continue;
    }
    if (!Mentions(n, loose)) pool.push_back(n);
  }
  std::vector<bool> used(pool.size(), false);
  auto samePlace = [&](const std::string& want, int folder, const std::string& got) {
    if (want == got) return true;
    if (want.empty() || got.empty() || BaseOf(want) != BaseOf(got)) return false;
    const auto it = names.find(folder);
    if (it == names.end()) return false;
    const std::string at = ParentOf(got);
    return std::find(it->second.begin(), it->second.end(), at) != it->second.end();
  };
  // The first note not taken in `taken` that is `want` (exactly, or else by its folders' other
  // names).
  auto find = [&](const std::vector<bool>& taken, const Note& want, std::pair<int, int> f,
                  bool exact) -> std::size_t {
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (taken[i] || pool[i].event != want.event) continue;
      if (exact ? pool[i] == want
                : samePlace(want.item, f.first, pool[i].item) &&
                      samePlace(want.item2, f.second, pool[i].item2))
        return i;
    }
    return pool.size();
  };
  // One alternative's notes, exact matches first: which of them came, in `taken`.
  auto attempt = [&](const Expect& e, std::size_t a, std::vector<bool>& taken) {
    std::vector<bool> matched(e.alts[a].size(), false);
    for (const bool exact : {true, false})
      for (std::size_t j = 0; j < matched.size(); ++j) {
        if (matched[j]) continue;
        const std::size_t i = find(taken, e.alts[a][j], e.folders[a][j], exact);
        if (i < pool.size()) {
          taken[i] = true;
          matched[j] = true;
        }
      }
    return matched;
  };
  std::vector<const Expect*> single, choices;
  for (const Expect& e : expects) {
    if (e.dropped) continue;
    bool isLoose = false;
    for (const Notes& alt : e.alts)
      for (const Note& n : alt) isLoose = isLoose || Mentions(n, loose);
    if (isLoose) continue;
    (e.alts.size() == 1 ? single : choices).push_back(&e);
  }
  // Exact matches first for all, so that a note told by another name takes only what is left.
  std::vector<std::pair<const Note*, std::pair<int, int>>> left;
  for (const Expect* e : single)
    for (std::size_t j = 0; j < e->alts[0].size(); ++j) {
      const std::size_t i = find(used, e->alts[0][j], e->folders[0][j], true);
      if (i < pool.size()) {
        used[i] = true;
      } else {
        left.emplace_back(&e->alts[0][j], e->folders[0][j]);
      }
    }
  for (const auto& [n, f] : left) {
    const std::size_t i = find(used, *n, f, false);
    if (i < pool.size()) {
      used[i] = true;
    } else {
      v.missing.push_back(*n);
    }
  }
  // The alternatives: the first whose notes all came, non-empty ones first; else the one with the
  // most of its notes there, what it lacks missing.
  for (const Expect* e : choices) {
    std::vector<std::size_t> order;
    for (std::size_t a = 0; a < e->alts.size(); ++a)
      if (!e->alts[a].empty()) order.push_back(a);
    for (std::size_t a = 0; a < e->alts.size(); ++a)
      if (e->alts[a].empty()) order.push_back(a);
    std::size_t best = order.front(), bestHits = 0;
    std::vector<bool> bestTaken = used, bestMatched;
    bool chosen = false;
    for (const std::size_t a : order) {
      std::vector<bool> taken = used;
      const std::vector<bool> matched = attempt(*e, a, taken);
      const auto hits = static_cast<std::size_t>(std::count(matched.begin(), matched.end(), true));
      const bool all = hits == matched.size();
      if (all || !chosen || hits > bestHits) {
        chosen = true;
        best = a;
        bestHits = hits;
        bestTaken = std::move(taken);
        bestMatched = matched;
      }
      if (all) break;
    }
    used = std::move(bestTaken);
    for (std::size_t j = 0; j < bestMatched.size(); ++j)
      if (!bestMatched[j]) v.missing.push_back(e->alts[best][j]);
  }
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (!used[i]) v.unexpected.push_back(pool[i]);
  std::sort(v.missing.begin(), v.missing.end(), NoteLess());
  std::sort(v.unexpected.begin(), v.unexpected.end(), NoteLess());
  return v;
}

// The writers' operations, on the simulation and the model together, recorded in the script.
// Each looks at the simulation's watches first (Model::look).
class World {
 public:
  World(sim::SimKernel& k, Model& m, Script& s) : k_(k), m_(m), s_(s) {}

  // The reader's step now running, if any (see Model::look).
  long step = 0;
  bool inStep = false;

  int mkdir(const std::string& p) {
    return did([&] { return k_.mkdir(p); }, "mkdir", p, {}, [&] { m_.mkdir(p); });
  }
  int mkdirs(const std::string& p) {
    look();
    std::vector<std::string> missing;
    for (std::string at = p; !m_.exists(at); at = ParentOf(at)) missing.push_back(at);
    const int err = k_.mkdirs(p);
    s_.command("mkdir -p", p, {}, err);
    if (!err)
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) m_.mkdir(*it);
    return err;
  }
  int create(const std::string& p) {
    return did([&] { return k_.create(p); }, "touch", p, {}, [&] { m_.create(p); });
  }
  int write(const std::string& p) {
    look();
    const std::size_t before = k_.queued();
    const int err = k_.write(p);
    s_.command("echo x >>", p, {}, err);
    if (!err) m_.write(p, k_.queued() > before);
    return err;
  }
  int chmod(const std::string& p, mode_t mode) {
    char m[8];
    std::snprintf(m, sizeof m, "%o", static_cast<unsigned>(mode));
    std::size_t before = 0;
    return did(
        [&] {
          before = k_.queued();
          return k_.chmod(p, mode);
        },
        std::string("chmod ") + m, p, {}, [&] { m_.chmod(p, k_.queued() > before); });
  }
  int rename(const std::string& from, const std::string& to) {
    return did([&] { return k_.rename(from, to); }, "mv -T", from, to,
               [&] { m_.rename(from, to); });
  }
  int unlink(const std::string& p) {
    return did([&] { return k_.unlink(p); }, "rm", p, {}, [&] { m_.unlink(p); });
  }
  int rmdir(const std::string& p) {
    return did([&] { return k_.rmdir(p); }, "rmdir", p, {}, [&] { m_.rmdir(p); });
  }
  int removeTree(const std::string& p) {
    return did([&] { return k_.removeTree(p); }, "rm -rf", p, {}, [&] { m_.removeTree(p); });
  }
  // Only when the service made a call since the last look: nothing else adds or ends a watch, and
  // the model's folders keep theirs through the writers' renames as the kernel's do.
  void look() {
    if (serviceCalls == looked_) return;
    looked_ = serviceCalls;
    m_.look(k_.watchedPaths(), step, inStep);
  }
  // A step of the reader that found the kernel's queue empty and nothing left (see
  // Model::emptyRead).
  void emptyRead() { m_.emptyRead(); }
  // Counted by whoever watches the service's calls (SimKernel::beforeCall).
  long serviceCalls = 0;

  const Model& model() const { return m_; }

 private:
  // The model looks at the watches before the simulation changes anything.
  template <class Op, class Apply>
  int did(const Op& op, const std::string& cmd, const std::string& a, const std::string& b,
          const Apply& apply) {
    look();
    const int err = op();
    s_.command(cmd, a, b, err);
    if (!err) apply();
    return err;
  }

  sim::SimKernel& k_;
  Model& m_;
  Script& s_;
  long looked_ = -1;
};

}  // namespace explorer
