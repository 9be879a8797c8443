/*
 * Gives a test a folder of its own and takes the whole tree away again when the object dies.
 * Removal goes down by open folder descriptors, naming an entry relative to its parent, and both
 * the destructor and the string overload start it at AT_FDCWD. The file helpers use gtest's fatal
 * assertions, which return from the helper but do not stop the test that called it.
 */
#include "TempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

TempFolder::TempFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp writes over the X's in place, so the pattern has to be a writable string. An empty
  // TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::generic_category().message(errno));
  char real[PATH_MAX];
  path_ = ::realpath(pattern.c_str(), real) ? real : pattern;
}

TempFolder::~TempFolder() { RemoveTree(AT_FDCWD, path_.c_str()); }

void RemoveTree(int parentFd, const char* name) {
  struct stat st;
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parentFd, name, 0);
    return;
  }
  // Has to come before the open, which needs read permission; whether it worked shows there.
  [[maybe_unused]] const int made = ::fchmodat(parentFd, name, 0700, 0);
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      // All names are read before the first removal, as readdir need not be consistent while
      // entries disappear.
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name);
      for (const auto& n : names) RemoveTree(::dirfd(d), n.c_str());
      ::closedir(d);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

void RemoveTree(const std::string& path) { RemoveTree(AT_FDCWD, path.c_str()); }

void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::generic_category().message(errno);
  ::close(fd);
}

void Append(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path << ": " << std::generic_category().message(errno);
  const ssize_t wrote = ::write(fd, text.data(), text.size());
  ::close(fd);
  ASSERT_EQ(wrote, static_cast<ssize_t>(text.size()))
      << path << ": " << std::generic_category().message(errno);
}

}  // namespace testsupport
