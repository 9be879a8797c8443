// The walks in place: opening folders beneath their parents' descriptors without following links,
// listing them, and watching whole trees.
#include "Walker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "Exclusions.h"
#include "Folders.h"
#include "Limits.h"
#include "Registration.h"

namespace changenotify {

// Lists a folder once. Collects its subfolders when the walk goes down the tree, and, when it grows
// the tree, what it found for Reconciler::settle to decide on; of neither what the registration
// leaves out, judged once the folder's own .gitignore is read. Returns 0 or the resource that ran
// out.
int Walker::listFolder(Dir* dir, int fd, Walk mode, std::vector<std::string>& subdirs,
                       const Judge& j) {
  Registration* r = dir->reg;
  const bool growing = mode == Walk::Grow;
  if (!growing && !r->recursive) return 0;
  Exclusions* ex = r->exclusions.get();
  std::string below;  // where its entries are judged, if their place counts
  if (ex) {
    if (ex->byPlace()) below = pathBelow(dir);
    // Also where it is not listed: the files in it are judged by it when they change.
    ex->readIgnoreFile(k_, below, fd);
  }
  // Most folders of a large tree have no subfolders; where the link count says so, the listing
  // can go. Asked after the watch is in place, so a subfolder made since is an event of its own.
  if (!growing && linkCounts_.noSubfolders(k_, fd, LinkCounts::Use::Learn)) return 0;
  if (!dents_) dents_ = std::make_unique_for_overwrite<char[]>(kDentsBuffer);
  return forEachEntry(k_, fd, dents_.get(), [&](const dirent64* de, std::string_view name) {
    bool isDir;
    bool old = false;
    struct statx sx;
    if (growing && !j.allNew &&
        k_.statx(fd, de->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                 STATX_TYPE | STATX_CTIME | STATX_MTIME | STATX_BTIME, &sx) == 0) {
      isDir = S_ISDIR(sx.stx_mode);
      old = !cameSince(timesOf(sx), j, reconciler_.ambiguousCount());
    } else if (growing && !j.allNew) {
      isDir = de->d_type == DT_DIR;
    } else {
      isDir = isFolder(k_, fd, de);
    }
    if (ex && (growing || isDir) && ex->leftOutBelow(below, name, isDir)) return;
    if (growing)
      reconciler_.noteListed(dir, name, isDir,
                             old ? Reconciler::Came::Along : Reconciler::Came::Since);
    if (isDir && r->recursive) subdirs.emplace_back(name);
  });
}

// Depth first, relative to open folders, never through a symbolic link; `fd` is closed by the
// walk. Each watch is added before its folder is listed, so nothing made meanwhile slips through.
// Returns 0, or the resource that ran out (ENOSPC, EMFILE, ENFILE, ENOMEM) while a registration is
// set up: that refuses it. Growing or walking again, a folder that could not be watched gets
// SHCNE_UPDATEDIR and the walk goes on.
int Walker::walkInto(Dir* top, UniqueFd fd, Walk mode, const Judge& judge, std::size_t kept) {
  struct Frame {
    Dir* dir;
    UniqueFd fd;  // closed while deeper than the folders kept; found again through ".."
    Judge judge;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
  };
  forest_.forgetWalkMoves();  // what the last walk met concerns its own listings only
  std::vector<Frame> stack;
  // Out of resources while growing: the folder that could not be had is reported, the rest goes on.
  auto failed = [&](int err, const Dir* parent, std::string_view name) {
    if (mode == Walk::Setup) return err;
    watching_.limitReached(parent->reg, parent, name, err);
    return 0;
  };
  // A folder met again, watched elsewhere in the tree already: moved here with its subtree, which
  // is watched, unless it is rightly there (see WatchForest::takeOver). Growing, it is told as what
  // it is: a rename inside the tree. Nothing is told while setting up or walking again after a
  // loss.
  using Met = Watching::Met;
  using Shortage = Watching::Shortage;
  const Watching::Policy policy =
      mode == Walk::Grow     ? Watching::Policy{Met::TellRename, Shortage::Report}
      : mode == Walk::Rescan ? Watching::Policy{Met::TakeOver, Shortage::Report}
                             : Watching::Policy{Met::TakeOver, Shortage::Fail};
  // Out of descriptors: every enclosing folder but the deepest is closed (found again through
  // ".."), and from then on none is kept. Whether any was, so that trying again may succeed.
  auto shed = [&] {
    bool closed = false;
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
      Frame& up = stack[i];
      struct stat st;
      if (up.fd && k_.fstat(up.fd.get(), &st) == 0) {
        up.dev = st.st_dev;
        up.ino = st.st_ino;
        up.fd.reset();
        closed = true;
      }
    }
    kept = 1;
    return closed;
  };
  try {
    const int topFd = fd.get();
    stack.push_back({top, std::move(fd), judge, 0, 0, {}, 0});
    if (const int err = listFolder(top, topFd, mode, stack.back().subdirs, judge)) {
      if (failed(err, top, {})) return err;
    }
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.subdirs.size()) {
        const UniqueFd done = std::move(f.fd);
        stack.pop_back();
        if (!stack.empty() && !stack.back().fd && done) {
          // Back up through "..", making sure it is still the folder we came down from.
          Frame& up = stack.back();
          UniqueFd fdUp(k_.openAt(done.get(), "..", kDirFlags));
          int err = errno;
          if (!fdUp && outOfDescriptors(err) && shed()) {
            fdUp.reset(k_.openAt(done.get(), "..", kDirFlags));
            err = errno;
          }
          struct stat st;
          if (fdUp && k_.fstat(fdUp.get(), &st) == 0 && st.st_dev == up.dev &&
              st.st_ino == up.ino) {
            up.fd = std::move(fdUp);
          } else if (!fdUp && outOfResources(err)) {
            if (failed(err, up.dir, {})) return err;
          }
          // Otherwise moved meanwhile: the rest of it is left to its own events.
        }
        continue;
      }
      const std::string& name = f.subdirs[f.next++];
      if (!f.fd) continue;
      // Out of descriptors, the same name again with fewer open.
      Watching::Child sub = watching_.watchChild(f.dir, name, f.fd.get(), policy, shed);
      if (!sub.dir) {
        if (policy.shortage == Shortage::Fail && outOfResources(sub.err)) return sub.err;
        continue;  // gone, replaced by a link, or unreadable: its entry still reports
      }
      Dir* node = sub.dir;
      if (mode == Walk::Grow) reconciler_.noteNewWatch(node);
      const Judge subJudged =
          mode == Walk::Grow ? subJudge(f.judge, folderTimes(k_, sub.fd.get())) : Judge{};
      if (stack.size() >= kept) {
        struct stat st;
        if (k_.fstat(f.fd.get(), &st) == 0) {
          f.dev = st.st_dev;
          f.ino = st.st_ino;
          f.fd.reset();
        }
      }
      const int subFd = sub.fd.get();
      stack.push_back({node, std::move(sub.fd), subJudged, 0, 0, {}, 0});
      if (const int err = listFolder(node, subFd, mode, stack.back().subdirs, subJudged)) {
        if (failed(err, node, {})) return err;
      }
    }
  } catch (const std::bad_alloc&) {
    stack.clear();
    if (mode == Walk::Setup) return ENOMEM;
    watching_.limitReached(top->reg, top, {}, ENOMEM);
  }
  return 0;
}

}  // namespace changenotify
