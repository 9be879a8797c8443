// Which folders and files a watch leaves out: patterns in git's ignore syntax, given to the watch
// and found in the .gitignore files of the watched tree, judged exactly as git judges them.
//
// Shared by the component (which drops what is left out before its host hears of it) and the
// Linux change-notification service (which never places a watch under a folder that is left
// out), so it stands on the standard library alone and builds on every platform the component
// does.
//
// Paths are relative to the watched folder, '/'-separated, with no leading, trailing or doubled
// '/' and no "." or ".." in them; "" is the watched folder itself, which is never left out. Names
// are bytes and are compared as bytes (as git does with core.ignorecase off). A folder is a real
// one: a symbolic link is not, even to a folder, so "build/" does not take a link named build.
//
// The queries change nothing: any number of threads may ask at once while nobody sets.
//
// The layers, the later overriding the earlier, as git orders them:
//   1. the watch's own patterns (SetPatterns), anchored at the watched folder;
//   2. the repository's exclude file (SetExcludeFile: .git/info/exclude), anchored there too;
//   3. each folder's .gitignore (SetIgnoreFile), applying below that folder, a deeper one over the
//      ones above it.
// Within a layer the last pattern that matches decides, a `!` pattern taking a path back in. A
// folder that is left out takes everything below it along: git never looks inside it, so no
// pattern, no `!` and no .gitignore below it counts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIgnoreRules {
 public:
  TIgnoreRules();
  ~TIgnoreRules();
  TIgnoreRules(const TIgnoreRules& Other);
  TIgnoreRules& operator=(const TIgnoreRules& Other);
  // A moved-from one may only be assigned to or destroyed.
  TIgnoreRules(TIgnoreRules&& Other) noexcept;
  TIgnoreRules& operator=(TIgnoreRules&& Other) noexcept;

  // The name of the per-folder ignore file.
  static constexpr std::string_view IgnoreFileName = ".gitignore";

  // The lines of an ignore file's text, split as git splits one: at each '\n', a '\r' before it
  // dropped, a UTF-8 byte order mark at the start skipped. For a file of patterns that is read
  // like an ignore file (a command's --exclude-from).
  static std::vector<std::string> SplitLines(std::string_view Text);

  // The watch's own patterns, one a line in gitignore syntax (blank lines and comments allowed),
  // anchored at the watched folder: "build/" leaves out every folder named build, "/build" only
  // the one in the watched folder. The outermost layer: the exclude file and every .gitignore can
  // take back what they leave out. Replaces the patterns set before.
  void SetPatterns(const std::vector<std::string>& Lines);

  // The text of the repository's .git/info/exclude, anchored at the watched folder: over the
  // watch's patterns, under every .gitignore. Empty text: none.
  void SetExcludeFile(std::string_view Text);

  // The text of the .gitignore in Folder ("" for the watched folder's own): its patterns apply to
  // what lies below Folder, anchored there, over those of the folders above it. Replaces what
  // Folder had before; empty text removes it. Whoever walks the tree reads a folder's .gitignore
  // before judging the folder's entries, and reads none in a folder that is left out (it would
  // change nothing).
  void SetIgnoreFile(std::string_view Folder, std::string_view Text);
  // Forgets the .gitignore files of Folder and of every folder below it: a folder that went away
  // or moved (what moved is read again at its new place).
  void RemoveIgnoreFilesBelow(std::string_view Folder);

  // No pattern in any layer: nothing is left out, and a walk need not ask.
  bool IsEmpty() const;

  // Whether Path is left out, by a pattern or by a folder above it that is.
  bool IsExcluded(std::string_view Path, bool IsFolder) const;

  // Whether Path is left out by itself, its parent folder being known not to be: what a walk asks
  // of each entry of a folder it has entered, and what it need not ask again of the folders
  // above. The plain names and paths of a layer (node_modules, .git/, /build) are one hash lookup
  // however many there are; a pattern with wildcards is looked at only where the text has its
  // plain start, end and length.
  bool IsExcludedEntry(std::string_view Path, bool IsFolder) const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};
