// What a registration leaves out: the patterns it was given (gitignore syntax) and, where it asked,
// the .gitignore files of its tree with its folder's .git/info/exclude, judged as git judges them
// (TIgnoreRules) by the path below the registration's folder that the Dirs give. A folder left out
// is never watched, and nothing that is left out, or inside a folder that is, is ever told.
//
// Who judges: a walk judges each entry of a folder it lists, once that folder's .gitignore is read
// (Walker, ParallelWalk); Watching refuses to watch a folder left out, whoever asks; the event
// mapper tells nothing of an entry left out, and a rename across the border as what it is to the
// tree (an arrival, an end). Under the service's lock, like the trees, but for ParallelWalk, which
// judges under its own while the service's is held.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "Kernel.h"
#include "WatchTree.h"
#include "ignore/IgnoreRules.h"

namespace changenotify {

class Exclusions {
 public:
  // `patterns`: one a line. `gitIgnore`: the tree's .gitignore files count too.
  Exclusions(std::string_view patterns, bool gitIgnore);
  Exclusions(const Exclusions&) = delete;
  Exclusions& operator=(const Exclusions&) = delete;

  bool gitIgnore() const { return gitIgnore_; }
  // Whether what a folder's entries are judged by can depend on where the folder is: the tree's
  // .gitignore files, or a pattern with a '/' before its end (anchored). Otherwise a folder moved
  // keeps its verdicts below it, names alone deciding.
  bool byPlace() const { return byPlace_; }

  // Whether the entry `name` of the watched folder `dir` is left out (`dir` itself is not).
  bool leftOut(const Dir* dir, std::string_view name, bool isDir) const;
  // The same for an entry whose folder's path below the registration's is `folder` ("" for the
  // registration's own folder).
  bool leftOutBelow(std::string_view folder, std::string_view name, bool isDir) const;

  // Reads the folder's .gitignore (the folder open as `fd`, its path below the registration's
  // `folder`), before its entries are judged: through the kernel, never through a link, a regular
  // file alone. With the .gitignore files not honoured, does nothing. In two steps for a walk on
  // threads, which reads under no lock and sets under its own: the text, then the rules.
  void readIgnoreFile(Kernel& k, std::string_view folder, int fd) {
    if (gitIgnore_) setIgnoreFile(folder, ignoreFileText(k, fd));
  }
  static std::string ignoreFileText(Kernel& k, int fd);
  void setIgnoreFile(std::string_view folder, const std::string& text);
  // The registration's .git/info/exclude, below its folder open as `fd`.
  void readExcludeFile(Kernel& k, int fd);
  // The .gitignore files read in `folder` and below it go (the folder went or moved: what is
  // there now is read where it is walked).
  void forgetBelow(std::string_view folder);
  // Whether any .gitignore with something in it was read, so that forgetting can be asked at all.
  bool holdsIgnoreFiles() const { return !read_.empty(); }

  static bool isIgnoreFile(std::string_view name) { return name == TIgnoreRules::IgnoreFileName; }

 private:
  TIgnoreRules rules_;
  bool gitIgnore_;
  bool byPlace_ = false;
  std::set<std::string, std::less<>> read_;  // folders whose .gitignore holds something
};

// What a folder judged again reads of the .gitignore files below it (see Growth::judgeAgain): its
// own alone, which changed, or every one, the folder having moved with them to where they now
// count.
enum class Reread { Own, All };

// The path of the watched folder `dir` below its registration's folder, '/'-separated ("" for the
// registration's own).
std::string pathBelow(const Dir* dir);

}  // namespace changenotify
