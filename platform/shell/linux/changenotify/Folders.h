// Opening folders: the registration's own by its path, every other beneath it without following a
// link; and the thread's working folder, which the forest moves to name a folder cheaply.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>

#include "Judge.h"
#include "Kernel.h"
#include "UniqueFd.h"
#include "WatchTree.h"

namespace changenotify {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Whether this thread has a working folder (working directory) of its own, so it may move it (see
// WatchForest::addWatch), and whether it has.
extern thread_local bool tOwnFolder;
extern thread_local bool tFolderMoved;
void takeOwnFolder();
// A working folder keeps its file system busy: go back to the root, so none stays unmountable.
void leaveFolder();

// Opens the registration's own folder, following symbolic links as the name given does.
UniqueFd openFolder(Kernel& k, const std::string& path);
// Opens the entry `name` of the watched folder `parent`, confined to the registration's tree.
UniqueFd openBelow(Kernel& k, const Dir* parent, std::string_view name);
// Whether the entry `name` of `parent` is the folder open as `fd`.
bool leadsTo(Kernel& k, const Dir* parent, std::string_view name, int fd);
// The times of the folder open as `fd`, read as they are (not synced from a remote server).
Times folderTimes(Kernel& k, int fd);

}  // namespace changenotify
