// Which kernel limit a failed call met, and the texts that say how to raise it.
#pragma once

#include <cerrno>
#include <string>

#include "shell/ShlObj.h"

namespace changenotify {

// The limit on watches (fs.inotify.max_user_watches) and on instances
// (fs.inotify.max_user_instances), whichever of the system's and the user namespace's counts.
std::string watchLimitText();
std::string instanceLimitText();

// The error code for a folder that could not be opened or watched (errno `err`); `path` tells a
// file from a missing folder.
DWORD errorForOpen(int err, const std::string& path);

// Whether a failed system call ran out of something (descriptors, kernel memory, watches) rather
// than found the folder gone, replaced or unreadable. Those are never taken for "gone".
inline bool outOfResources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOSPC;
}

}  // namespace changenotify
