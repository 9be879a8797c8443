// Watching subfolders, and what is told when the kernel's limits are reached.
#include "Watching.h"

#include <fcntl.h>
#include <sys/inotify.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "Folders.h"
#include "Registration.h"

namespace changenotify {

// Beneath the parent held open, never through a link; or from the registration's folder, one name
// at a time (openBelow).
UniqueFd Watching::open(const Dir* parent, std::string_view name, int parentFd) {
  if (parentFd == kByPath) return openBelow(k_, parent, name);
  // A listing's names are never longer: copied here rather than into a string of their own.
  char entry[NAME_MAX + 1];
  if (name.size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    return {};
  }
  std::memcpy(entry, name.data(), name.size());
  entry[name.size()] = '\0';
  return UniqueFd(k_.openAt(parentFd, entry, kDirFlags | O_NOFOLLOW));
}

// Gone, replaced by a link, or unreadable: its entry still reports (the caller may wait for a
// folder that is not there yet).
Watching::Child Watching::unopened(const Dir* parent, std::string_view name, int parentFd, int err,
                                   Policy policy) {
  if (outOfResources(err)) {
    if (policy.shortage == Shortage::Report) limitReached(parent->reg, parent, name, err);
  } else if (err == EACCES) {
    if (parentFd != kByPath) {
      unreadable(parent, parentFd);
    } else if (const UniqueFd up = parent->parent ? openBelow(k_, parent->parent, parent->name())
                                                  : openFolder(k_, parent->reg->openPath())) {
      unreadable(parent, up.get());
    }
  }
  Child c;
  c.err = err;
  return c;
}

Watching::Child Watching::attach(Dir* parent, std::string_view name, UniqueFd fd, Policy policy) {
  Child c;
  DirPtr fresh = newDir(parent->reg, parent, name);
  if (const int err = forest_.attachWatch(fresh.get(), fd.get(), Twice::Refused)) {
    if (err == EEXIST) met(parent, name, fd.get(), policy.met);
    if (outOfResources(err) && policy.shortage == Shortage::Report)
      limitReached(parent->reg, parent, name, err);
    c.err = err;
  } else {
    c.dir = forest_.adoptChild(parent, std::move(fresh));
  }
  c.fd = std::move(fd);
  return c;
}

void Watching::met(Dir* parent, std::string_view name, int fd, Met met) {
  switch (met) {
    case Met::TakeOver: forest_.takeOver(parent, name, fd); return;
    case Met::TellRename: {
      Dir* from = nullptr;
      std::string oldName;
      if (forest_.takeOver(parent, name, fd, Rename::Told, &from, &oldName)) {
        const Place to{parent, name};
        outbox_.notify(parent->reg, SHCNE_RENAMEFOLDER, {from, oldName}, &to);
      }
      return;
    }
    case Met::Leave: return;
  }
}

// Its parent's watch is told of changes of mode too, so the folder is watched once they let the
// service in (see EventMapper::handle). The kernel's watch is shared, but what a registration did
// not ask for is never reported to it.
void Watching::unreadable(const Dir* parent, int parentFd) {
  const std::uint32_t mask = parent->reg->mask;
  if (mask & IN_ATTRIB) return;
  [[maybe_unused]] const int wd = forest_.addWatch(parentFd, mask | IN_ATTRIB | IN_MASK_ADD);
}

void Watching::limitReached(Registration* r, const Dir* parent, std::string_view name, int err) {
  outbox_.notify(r, SHCNE_UPDATEDIR, {parent, name});
  std::atomic<bool>& warned = err == ENOSPC   ? warnedLimit_
                              : err == ENOMEM ? warnedMemory_
                                              : warnedFiles_;
  if (!warned.exchange(true)) {
    const std::string what = err == ENOSPC ? watchLimitText()
                             : err == ENOMEM
                                 ? std::string("The system is out of memory.")
                                 : std::string("The process has run out of file descriptors (") +
                                       std::system_category().message(err) +
                                       "); raise its limit with ulimit -n.";
    std::fprintf(stderr, "Warning: %s Changes in %s and below are not reported.\n", what.c_str(),
                 parent ? forest_.pathOf(parent, name).c_str() : r->openPath());
  }
}

}  // namespace changenotify
