// What a registration is to the service, and how a notification names a place in its tree.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Exclusions.h"
#include "WatchForest.h"
#include "shell/ShlObj.h"

namespace changenotify {

// What every watch asks of the kernel, whatever the registration's events: enough to follow the
// tree's shape and the folder itself. IN_MODIFY and IN_ATTRIB only where someone wants them, as
// they are by far the most frequent.
constexpr std::uint32_t kShapeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

struct Registration {
  ULONG id = 0;
  HWND hwnd = nullptr;
  UINT msg = 0;
  LONG events = 0;
  bool recursive = false;
  std::uint32_t mask = kShapeMask;
  std::string path;     // without a trailing slash: "" for the file system's root
  std::string records;  // the root's identifier list without its ending record
  TreeOwner root;       // with everything below it
  TreeOwner sentinel;
  // What it leaves out; none when null.
  std::unique_ptr<Exclusions> exclusions;
  // The folder that root watches, to tell whether the path still leads to it. Not kept open: an
  // open folder's removal is told only once the last descriptor on it goes.
  dev_t rootDev = 0;
  ino_t rootIno = 0;
  // The folder its path's parent led to then, to tell the folder's own end (removed, renamed) from
  // a folder above it renamed or replaced (see Registry::checkRoots).
  dev_t parentDev = 0;
  ino_t parentIno = 0;
  // Events on its tree were read, or something was posted, since the path was last looked at.
  bool reported = false;

  // The path to open: the root's is "/". A pointer into `path`, so that looking at it (checkRoots,
  // before the events of every read that touch the tree are handled) allocates nothing.
  const char* openPath() const { return path.empty() ? "/" : path.c_str(); }
};

// Whether the subfolder `name` of the watched folder `parent` is left out of its registration.
inline bool leftOutFolder(const Dir* parent, std::string_view name) {
  const Exclusions* ex = parent->reg->exclusions.get();
  return ex && ex->leftOut(parent, name, true);
}

// A place in a registration's tree: the entry `name` of folder `dir`, the folder itself when the
// name is empty, or the registration's own folder when there is no Dir (it may be gone).
struct Place {
  const Dir* dir = nullptr;
  std::string_view name;
};

}  // namespace changenotify
