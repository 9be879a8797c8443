#include "WendrelFilterPrivate.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "vcl/SysUtils.h"

namespace {

bool IsFolderKind(TWendrelNotifyKind Kind) {
  return Kind == nkFolderCreated || Kind == nkFolderDeleted || Kind == nkFolderRenamed ||
         Kind == nkFolderUpdated;
}

// The folder an item's relative path names it in ("" for the watched folder's own entries), and
// its name.
std::string ParentOf(const std::string& Relative) {
  const std::size_t slash = Relative.rfind('/');
  return slash == std::string::npos ? std::string() : Relative.substr(0, slash);
}
std::string_view NameOf(const std::string& Relative) {
  const std::size_t slash = Relative.rfind('/');
  return slash == std::string::npos ? std::string_view(Relative)
                                    : std::string_view(Relative).substr(slash + 1);
}

// The whole file as it is, or nothing when there is none (or it cannot be read: git, too, then
// goes on without it).
std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same notification as the host is to hear it: the arrival or the end of `Path`.
void Retell(TWendrelNotification& Notification, bool IsFolder, bool Arrived, std::string Path) {
  LONG event = 0;
  if (Arrived) {
    Notification.Kind = IsFolder ? nkFolderCreated : nkItemCreated;
    event = IsFolder ? SHCNE_MKDIR : SHCNE_CREATE;
  } else {
    Notification.Kind = IsFolder ? nkFolderDeleted : nkItemDeleted;
    event = IsFolder ? SHCNE_RMDIR : SHCNE_DELETE;
  }
  // The shell's flags beside the event stay as they came.
  Notification.Event = (Notification.Event & ~SHCNE_DISKEVENTS) | event;
  Notification.Path = std::move(Path);
  Notification.NewPath.clear();
}

}  // namespace

TWendrelFilter::TWendrelFilter(std::string Root, const std::vector<std::string>& Patterns,
                               bool UseGitIgnore)
    : FRoot(std::move(Root)), FUseGitIgnore(UseGitIgnore) {
  // The root's own path ends in its separator only where it is a drive's or the file system's
  // root; the items below it add one.
  while (FRoot.size() > 1 && FRoot.back() == PathDelim) FRoot.pop_back();
  FRules.SetPatterns(Patterns);
  if (FUseGitIgnore)
    FRules.SetExcludeFile(
        ReadText(FRoot + PathDelim + ".git" + PathDelim + "info" + PathDelim + "exclude"));
}

bool TWendrelFilter::RelativePath(const std::string& Path, std::string& Relative) const {
  if (Path.size() < FRoot.size() || Path.compare(0, FRoot.size(), FRoot) != 0) return false;
  std::size_t from = FRoot.size();
  if (Path.size() > from) {
    // "C:\" and "/" end in the separator already; any other root is followed by one.
    if (FRoot.back() != PathDelim) {
      if (Path[from] != PathDelim) return false;
      ++from;
    }
  }
  Relative.assign(Path, from);
  if (PathDelim != '/')
    for (char& c : Relative)
      if (c == PathDelim) c = '/';
  return true;
}

void TWendrelFilter::ReadIgnoreFile(const std::string& Within) {
  std::string path = FRoot;
  if (path.back() != PathDelim) path += PathDelim;
  for (char c : Within) path += c == '/' ? PathDelim : c;
  if (!Within.empty()) path += PathDelim;
  path += TIgnoreRules::IgnoreFileName;
  FRules.SetIgnoreFile(Within, ReadText(path));
  FRead.insert(Within);
}

bool TWendrelFilter::Excluded(const std::string& Relative, bool IsFolder) {
  if (Relative.empty()) return false;
  if (!FUseGitIgnore) return FRules.IsExcluded(Relative, IsFolder);
  // Each folder on the way, its own .gitignore read before its entries are judged, as a walk
  // down the tree would.
  if (!FRead.count(std::string())) ReadIgnoreFile(std::string());
  for (std::size_t slash = Relative.find('/'); slash != std::string::npos;
       slash = Relative.find('/', slash + 1)) {
    const std::string folder = Relative.substr(0, slash);
    if (FRules.IsExcludedEntry(folder, true)) return true;
    if (!FRead.count(folder)) ReadIgnoreFile(folder);
  }
  return FRules.IsExcludedEntry(Relative, IsFolder);
}

void TWendrelFilter::ForgetBelow(const std::string& Within) {
  FRules.RemoveIgnoreFilesBelow(Within);
  if (Within.empty()) {
    FRead.clear();
    return;
  }
  FRead.erase(Within);
  // The subtree: the names that go on with '/' ('0' is the byte after it).
  FRead.erase(FRead.lower_bound(Within + '/'), FRead.lower_bound(Within + '0'));
}

void TWendrelFilter::Track(TWendrelNotifyKind Kind, const std::string* Relative,
                           const std::string* NewRelative) {
  if (!FUseGitIgnore) return;
  if (IsFolderKind(Kind)) {
    // What went, moved, was made over something or must be looked at again is read afresh where
    // it is when next judged.
    if (Relative) ForgetBelow(*Relative);
    if (NewRelative) ForgetBelow(*NewRelative);
    return;
  }
  // A .gitignore made, changed, removed or renamed: its folder's is read again, where that
  // folder counts at all (git reads none inside a folder it leaves out).
  auto reread = [&](const std::string* Item) {
    if (!Item || NameOf(*Item) != TIgnoreRules::IgnoreFileName) return;
    const std::string folder = ParentOf(*Item);
    if (!FRead.count(folder)) return;  // read when it is first needed
    if (!folder.empty() && Excluded(folder, true)) return;
    ReadIgnoreFile(folder);
  };
  reread(Relative);
  reread(NewRelative);
}

bool TWendrelFilter::Pass(TWendrelNotification& Notification) {
  std::string relative, newRelative;
  const TWendrelNotifyKind kind = Notification.Kind;
  const bool inside = RelativePath(Notification.Path, relative);
  const bool renamed = kind == nkItemRenamed || kind == nkFolderRenamed;
  const bool newInside = renamed && RelativePath(Notification.NewPath, newRelative);
  if (!inside && !newInside) return true;

  const bool isFolder = IsFolderKind(kind);
  auto excluded = [&](const std::string& Relative) {
    // A change of attributes does not say whether the item is a folder: left out as either.
    if (kind == nkAttributesChanged) return Excluded(Relative, false) || Excluded(Relative, true);
    return Excluded(Relative, isFolder);
  };
  // Judged by the rules as they were: what the notification changes of them counts from the next.
  bool pass = true;
  if (!renamed) {
    pass = !excluded(relative);
  } else {
    const bool oldOut = inside && excluded(relative);
    const bool newOut = newInside && excluded(newRelative);
    if (!inside) {
      pass = !newOut;
    } else if (!newInside) {
      pass = !oldOut;
    } else if (oldOut && newOut) {
      pass = false;
    } else if (oldOut) {
      Retell(Notification, isFolder, true, Notification.NewPath);
    } else if (newOut) {
      Retell(Notification, isFolder, false, Notification.Path);
    }
  }
  Track(kind, inside ? &relative : nullptr, newInside ? &newRelative : nullptr);
  return pass;
}
