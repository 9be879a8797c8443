#include "Exclusions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <iterator>
#include <vector>

#include "Folders.h"
#include "UniqueFd.h"

namespace changenotify {

namespace {

// Larger than any ignore file written by hand; a larger one is read this far (as a file cut short).
constexpr std::size_t kMostRead = std::size_t{1} << 20;

// Whether a pattern line can match differently for the same name in another place: a '/' before
// its end anchors it to the folder it is given for.
bool anchored(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return false;
  if (line[0] == '!') line.remove_prefix(1);
  if (!line.empty() && line.back() == '/') line.remove_suffix(1);
  return line.find('/') != std::string_view::npos;
}

// The whole of the regular file `name` in the folder open as `dirFd`, never through a link; empty
// when there is none. Non-blocking, so that a pipe of that name stops nothing.
std::string readFile(Kernel& k, int dirFd, const char* name) {
  const UniqueFd fd(
      k.openAt(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (!fd || k.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buf[4096];
  while (text.size() < kMostRead) {
    const ssize_t n = k.pread(fd.get(), buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

Exclusions::Exclusions(std::string_view patterns, bool gitIgnore) : gitIgnore_(gitIgnore) {
  const std::vector<std::string> lines = TIgnoreRules::SplitLines(patterns);
  rules_.SetPatterns(lines);
  byPlace_ = gitIgnore;
  for (const std::string& line : lines) byPlace_ = byPlace_ || anchored(line);
}

std::string pathBelow(const Dir* dir) {
  std::size_t size = 0;
  for (const Dir* d = dir; d && d->parent; d = d->parent) size += d->nameLen + 1;
  std::string path(size ? size - 1 : 0, '/');
  std::size_t end = path.size();
  for (const Dir* d = dir; d && d->parent; d = d->parent) {
    const std::string_view name = d->name();
    end -= name.size();
    path.replace(end, name.size(), name);
    if (end) --end;  // the '/' before it stays
  }
  return path;
}

bool Exclusions::leftOutBelow(std::string_view folder, std::string_view name, bool isDir) const {
  // Names alone decide: the entry is judged as if in the registration's own folder, which gives
  // the same verdict without making its path.
  if (folder.empty() || !byPlace_) return rules_.IsExcludedEntry(name, isDir);
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append(1, '/').append(name);
  return rules_.IsExcludedEntry(path, isDir);
}

bool Exclusions::leftOut(const Dir* dir, std::string_view name, bool isDir) const {
  if (!byPlace_ || !dir->parent) return rules_.IsExcludedEntry(name, isDir);
  return leftOutBelow(pathBelow(dir), name, isDir);
}

std::string Exclusions::ignoreFileText(Kernel& k, int fd) { return readFile(k, fd, ".gitignore"); }

void Exclusions::setIgnoreFile(std::string_view folder, const std::string& text) {
  const auto it = read_.find(folder);
  if (text.empty() && it == read_.end()) return;  // none before, none now
  rules_.SetIgnoreFile(folder, text);
  if (text.empty()) {
    read_.erase(it);
  } else if (it == read_.end()) {
    read_.emplace(folder);
  }
}

void Exclusions::readExcludeFile(Kernel& k, int fd) {
  if (!gitIgnore_) return;
  const UniqueFd git(k.openAt(fd, ".git", kDirFlags | O_NOFOLLOW));
  const UniqueFd info(git ? k.openAt(git.get(), "info", kDirFlags | O_NOFOLLOW) : -1);
  rules_.SetExcludeFile(info ? readFile(k, info.get(), "exclude") : std::string());
}

void Exclusions::forgetBelow(std::string_view folder) {
  if (!gitIgnore_) return;
  // Only where something was read: most folders that go held no .gitignore, and forgetting costs
  // the rules a rebuild.
  auto from = read_.lower_bound(folder);
  auto below = [&](const std::string& f) {
    return folder.empty() ||
           (f.size() >= folder.size() && f.compare(0, folder.size(), folder) == 0 &&
            (f.size() == folder.size() || f[folder.size()] == '/'));
  };
  // The folder itself sorts first; its subtree follows, though "a-b" may sort between "a" and
  // "a/b": every name that starts with the folder's is looked at.
  auto to = from;
  bool any = false;
  while (to != read_.end() && to->compare(0, folder.size(), folder) == 0) {
    any = any || below(*to);
    ++to;
  }
  if (!any) return;
  rules_.RemoveIgnoreFilesBelow(folder);
  for (auto it = from; it != to;) it = below(*it) ? read_.erase(it) : std::next(it);
}

}  // namespace changenotify
