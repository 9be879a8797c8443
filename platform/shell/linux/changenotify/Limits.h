// Which kernel limit a failed call met, and the texts that say how to raise it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

#include "Kernel.h"
#include "shell/ShlObj.h"

namespace changenotify {

// The limit on watches (fs.inotify.max_user_watches) and on instances
// (fs.inotify.max_user_instances), whichever of the system's and the user namespace's counts.
std::string watchLimitText();
std::string instanceLimitText();

// The error code for a folder that could not be opened or watched (errno `err`); `path` tells a
// file from a missing folder.
DWORD errorForOpen(Kernel& k, int err, const std::string& path);

// How many more descriptors the process may open now: its soft limit (RLIMIT_NOFILE) less those
// open, counted once in /proc/self/fd, and never more than `atMost`. Without /proc to count in, the
// limit alone (less the standard three), which the walks' backing off on EMFILE then corrects.
std::size_t spareDescriptors(std::size_t atMost);

// Whether a failed call ran out of descriptors, the process's or the system's: a walk then holds
// fewer and tries again.
inline bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Whether a failed system call ran out of something (descriptors, kernel memory, watches) rather
// than found the folder gone, replaced or unreadable. Those are never taken for "gone".
inline bool outOfResources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOSPC;
}

}  // namespace changenotify
