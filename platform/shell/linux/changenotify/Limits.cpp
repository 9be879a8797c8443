/*
 * Turns a kernel limit that was met into something a caller can show or act on. The two text
 * functions pass their names and /proc paths to one helper, which reads the limits afresh on each
 * call, so the numbers are those in force when the text is built. The descriptor count asks the
 * system directly, while the error mapping goes through the Kernel it is given. Nothing is kept
 * between calls.
 */
#include "Limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace changenotify {

namespace {

// Gives -1 when the file cannot be opened or does not start with a number, so callers take any
// negative value as unknown.
long readLimit(const char* path) {
  long value = -1;
  if (std::FILE* f = std::fopen(path, "re")) {
    if (std::fscanf(f, "%ld", &value) != 1) value = -1;
    std::fclose(f);
  }
  return value;
}

// Which limit was met and how to raise it. A user namespace may set a lower limit of its own,
// which then is the one that counts.
std::string limitText(const char* what, const char* sysName, const char* sysPath,
                      const char* nsName, const char* nsPath) {
  const long sys = readLimit(sysPath);
  const long ns = readLimit(nsPath);
  char text[512];
  // The namespace is named only when its limit is strictly lower or the system's is unreadable;
  // equal limits give the system's text. With 1000 against 65536 the text suggests 2000; a limit
  // of 50 suggests 128, the least ever proposed.
  if (ns >= 0 && (sys < 0 || ns < sys)) {
    std::snprintf(text, sizeof text,
                  "This user namespace's limit of %ld %s (%s) has been reached; raise it with "
                  "sysctl %s=%ld in that namespace (the system's own limit, %s, is %ld).",
                  ns, what, nsName, nsName, std::max(ns * 2, 128L), sysName, sys);
  } else if (sys >= 0) {
    std::snprintf(
        text, sizeof text,
        "The system's limit of %ld %s (%s) has been reached; raise it with sysctl %s=%ld.", sys,
        what, sysName, sysName, std::max(sys * 2, 128L));
  } else {
    std::snprintf(text, sizeof text,
                  "The system's limit on %s (%s) has been reached; raise it with sysctl %s=N.",
                  what, sysName, sysName);
  }
  return text;
}

}  // namespace

std::string watchLimitText() {
  return limitText("watched folders", "fs.inotify.max_user_watches",
                   "/proc/sys/fs/inotify/max_user_watches", "user.max_inotify_watches",
                   "/proc/sys/user/max_inotify_watches");
}

std::string instanceLimitText() {
  return limitText("change-notification instances", "fs.inotify.max_user_instances",
                   "/proc/sys/fs/inotify/max_user_instances", "user.max_inotify_instances",
                   "/proc/sys/user/max_inotify_instances");
}

std::size_t spareDescriptors(std::size_t atMost) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return atMost;
  const auto limit = static_cast<std::size_t>(lim.rlim_cur);
  std::size_t open = 3;
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing for want of a descriptor is itself the answer: none is spare. Other failures keep the
  // assumed three.
  if (dir < 0 && outOfDescriptors(errno)) return 0;
  if (dir >= 0) {
    // Only numbers below the limit take a place: one inherited above it (a shell's) takes none.
    // The count's own descriptor is left out.
    open = 0;
    alignas(dirent64) char buf[4096];
    for (ssize_t n; (n = ::getdents64(dir, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* de = reinterpret_cast<const dirent64*>(buf + at);
        at += de->d_reclen;
        char* end = nullptr;
        const unsigned long fd = std::strtoul(de->d_name, &end, 10);
        // The entries "." and ".." yield no digits, so `end` stays at the name's start and they
        // are not counted.
        if (end != de->d_name && *end == '\0' && fd < limit && fd != static_cast<unsigned>(dir))
          ++open;
      }
    }
    ::close(dir);
  }
  // Compared before subtracting, as the unsigned difference would wrap when the limit was lowered
  // below what is open.
  return limit > open ? std::min(limit - open, atMost) : 0;
}

DWORD errorForOpen(Kernel& k, int err, const std::string& path) {
  switch (err) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: {
      // ENOTDIR also comes when a folder higher up the path is really a file; stat then fails too,
      // and the path counts as not found.
      struct stat st;
      return k.stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? ERROR_DIRECTORY
                                                                    : ERROR_PATH_NOT_FOUND;
    }
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    // inotify_add_watch reports a used-up watch limit as ENOSPC, so here it does not mean a full
    // disk.
    case ENOSPC: return ERROR_WATCH_LIMIT;
    default: return ERROR_ACCESS_DENIED;
  }
}

}  // namespace changenotify
