// Opening folders beneath a registration's folder without following links.
#include "Folders.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "Registration.h"

namespace changenotify {

thread_local bool tOwnFolder = false;
thread_local bool tFolderMoved = false;

void takeOwnFolder() { tOwnFolder = ::unshare(CLONE_FS) == 0; }

void leaveFolder() {
  if (tFolderMoved && ::chdir("/") == 0) tFolderMoved = false;
}

// Paths longer than the kernel takes at once are walked a component at a time.
UniqueFd openFolder(Kernel& k, const std::string& path) {
  if (path.size() < PATH_MAX) return UniqueFd(k.open(path.c_str(), kDirFlags));
  UniqueFd fd(k.open("/", kDirFlags));
  std::size_t at = 0;
  while (fd && at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) fd.reset(k.openAt(fd.get(), path.substr(at, end - at).c_str(), kDirFlags));
    at = end + 1;
  }
  return fd;
}

// From the descriptor of the registration's own folder, one name at a time, never through a
// symbolic link at any depth. A folder swapped for a link anywhere on the way (even one already
// watched, whose rename is still in the queue) is not entered, so nothing outside the tree is ever
// watched. Only the registration's own folder was reached by following links, as its name says.
UniqueFd openBelow(Kernel& k, const Dir* parent, std::string_view name) {
  std::vector<std::string_view> chain;
  chain.push_back(name);
  const Dir* d = parent;
  for (; d->parent; d = d->parent) chain.push_back(d->name());
  // The registration's folder by its path, as long as that still leads to the folder watched.
  const Registration* r = d->reg;
  const UniqueFd rootFd = openFolder(k, r->openPath());
  if (!rootFd) return {};
  struct stat st;
  if (k.fstat(rootFd.get(), &st) != 0 || st.st_dev != r->rootDev || st.st_ino != r->rootIno) {
    errno = ENOENT;
    return {};
  }
  std::string rel;
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    if (!rel.empty()) rel += '/';
    rel += *c;
  }
  if (rel.size() < PATH_MAX) {
    const int fd = k.openBeneath(rootFd.get(), rel.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) return UniqueFd(fd);
  }
  // Without openat2 (or for paths longer than it takes), the same one step at a time.
  UniqueFd fd(k.dupFd(rootFd.get()));
  for (auto c = chain.rbegin(); fd && c != chain.rend(); ++c)
    fd.reset(k.openAt(fd.get(), std::string(*c).c_str(), kDirFlags | O_NOFOLLOW));
  return fd;
}

bool leadsTo(Kernel& k, const Dir* parent, std::string_view name, int fd) {
  const UniqueFd there = openBelow(k, parent, name);
  struct stat a, b;
  return there && k.fstat(there.get(), &a) == 0 && k.fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

Times folderTimes(Kernel& k, int fd) {
  struct statx sx;
  if (k.statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
              STATX_CTIME | STATX_MTIME | STATX_ATIME | STATX_BTIME, &sx) != 0)
    return {};
  return timesOf(sx);
}

}  // namespace changenotify
