// Mounts inside watched trees. inotify watches inodes, not paths: a file system mounted over a
// watched folder hides that folder's inode, and its own changes give no event on any watch; one
// unmounted leaves the folder beneath it unwatched. So the service follows the mount table: the
// kernel marks /proc/self/mountinfo readable with priority (POLLPRI) whenever a mount comes or
// goes, and the pump polls it beside the inotify descriptor, never waking while nothing changes.
// A folder inside a recursive tree at which something was mounted or unmounted is watched afresh as
// it now is, and gets one SHCNE_UPDATEDIR; so is a registration's own folder (recursive or not),
// whose entries give none. A registration's folder that a mount above it takes away is gone like
// one moved away (Registry::checkRoots).
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

#include "Folders.h"
#include "Limits.h"
#include "Mounts.h"

namespace changenotify {

namespace {

// A mount point as mountinfo writes it, with blanks, tabs, newlines and backslashes in octal.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out += static_cast<char>(v);
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

// The mount table now, one entry per mount (its identifier and where it is), sorted; false if it
// cannot be read.
bool Mounts::read(std::vector<Mount>& out) const {
  out.clear();
  if (!fd_) return false;
  std::string text;
  char chunk[16384];
  for (off_t at = 0;;) {
    const ssize_t n = k_.pread(fd_.get(), chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    const std::string_view l(text.data() + line, end - line);
    line = end + 1;
    // "id parent major:minor root mount-point ..."
    std::string_view fields[5];
    std::size_t at = 0, got = 0;
    while (got < 5 && at < l.size()) {
      const std::size_t blank = std::min(l.find(' ', at), l.size());
      fields[got++] = l.substr(at, blank - at);
      at = blank + 1;
    }
    if (got < 5) continue;
    out.push_back({std::strtol(std::string(fields[0]).c_str(), nullptr, 10), unescaped(fields[4])});
  }
  std::sort(out.begin(), out.end());
  return true;
}

void Mounts::start() {
  fd_.reset(k_.openMountTable());
  if (!read(table_)) fd_.reset();
}

void Mounts::close() {
  fd_.reset();
  table_.clear();
}

// Every registration whose own folder a mount came to or left is watched again as it now is; every
// place inside a recursive tree where one did, too.
void Mounts::followLocked() {
  std::vector<Mount> now;
  if (!read(now)) return;
  std::vector<Mount> changed;
  std::set_symmetric_difference(table_.begin(), table_.end(), now.begin(), now.end(),
                                std::back_inserter(changed));
  table_.swap(now);
  if (changed.empty()) return;
  registry_.forEach([&](Registration* r) {
    if (!r->root) {
      // A mount may be what its path waits for, which no watch tells.
      if (r->sentinel) registry_.followPath(r);
      return;
    }
    // Mount points are real paths; the registration's may pass through links.
    std::string real;
    if (!k_.realPath(r->openPath(), real)) return;
    const std::string top = real == "/" ? std::string() : real;
    const bool atRoot = std::any_of(changed.begin(), changed.end(), [&](const Mount& m) {
      return m.path == (top.empty() ? "/" : top);
    });
    if (atRoot) {
      registry_.remount(r);  // with everything below it
      return;
    }
    if (!r->recursive) return;
    std::string last;
    for (const Mount& m : changed) {
      if (m.path == last || m.path.size() <= top.size() + 1 || m.path.compare(0, top.size(), top) ||
          m.path[top.size()] != '/')
        continue;
      last = m.path;
      // Down the tree by the names below the registration's folder.
      Dir* parent = r->root.get();
      std::string_view rest = std::string_view(m.path).substr(top.size() + 1);
      for (std::size_t slash; parent && (slash = rest.find('/')) != std::string_view::npos;) {
        parent = forest_.child(parent, rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
      }
      if (parent && !rest.empty() && !parent->placeholder) rewatchAt(r, parent, rest);
    }
  });
}

bool Mounts::changedAt(const std::string& path) const {
  std::vector<Mount> now;
  if (!read(now)) return false;
  std::vector<Mount> changed;
  std::set_symmetric_difference(table_.begin(), table_.end(), now.begin(), now.end(),
                                std::back_inserter(changed));
  return std::any_of(changed.begin(), changed.end(),
                     [&](const Mount& m) { return m.path == path; });
}

// The folder `name` of `parent` watched afresh, as it is now, unless its watch is on the very
// folder the path leads to already (an unmount handled by its own events, or a mount beside it).
void Mounts::rewatchAt(Registration* r, Dir* parent, std::string_view name) {
  // A folder the registration leaves out is neither watched nor told of, whatever is mounted there.
  if (leftOutFolder(parent, name)) return;
  Dir* old = forest_.child(parent, name);
  UniqueFd fd = openBelow(k_, parent, name);
  if (fd && old && !old->placeholder) {
    const int wd = forest_.addWatch(fd.get(), r->mask | IN_MASK_ADD);
    if (wd >= 0 && wd == old->wd) return;
    if (wd >= 0) forest_.dropUnfiledWatch(wd);
  }
  if (!fd && !old) return;       // neither watched nor to be watched: nothing changed for the tree
  const std::string kept(name);  // the old Dir's name may be what `name` points into
  if (old) forest_.dropTree(old);
  name = kept;
  outbox_.notify(r, SHCNE_UPDATEDIR, {parent, name});
  if (!fd) return;
  // Watched elsewhere in the tree already: shown twice by a bind mount, or renamed with its events
  // still queued, which move it. Either way it stays where it is watched.
  Watching::Child sub = watching_.watchOpened(parent, name, std::move(fd),
                                              {Watching::Met::Leave, Watching::Shortage::Report});
  if (sub.dir) walker_.walkInto(sub.dir, std::move(sub.fd), Walk::Rescan);
}

}  // namespace changenotify
