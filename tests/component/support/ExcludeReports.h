// What a watch that leaves things out lets its host hear of the shell's reports: one script of
// reports for either platform's way of giving them (the shell's own on Windows, a shell that
// posts what it is given on Linux), on a tree that holds the ignore files below. Each step says
// what the host hears with the watch's patterns alone and with the tree's .gitignore files (and
// .git/info/exclude) honoured too.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Wendrel.h"

namespace excludereports {

// The watch's own patterns.
inline std::vector<std::string> Patterns() {
  return {"node_modules/", "*.log", "!keep.log", "/build/", "docs/**/draft"};
}

// The tree's ignore files, below the watched folder. node_modules' own is never read: git does not
// look inside a folder it leaves out.
inline std::vector<std::pair<std::string, std::string>> IgnoreFiles() {
  return {{".gitignore", "generated/\n!special.log\n"},
          {"src/.gitignore", "*.o\n"},
          {".git/info/exclude", "secret/\n"},
          {"node_modules/.gitignore", "!*\n"}};
}

// What a step does to the tree before it is reported.
enum TAct { actNone, actWrite, actRemove, actRename };

struct TStep {
  const char* What;
  LONG Event;
  const char* Path;     // below the watched folder, '/' between names; "" for the folder itself
  const char* NewPath;  // for a rename; else nullptr
  // What the host hears, in the words of Heard(): with ExcludePatterns alone, and with
  // UseGitIgnore too. "" when it hears nothing.
  const char* Plain;
  const char* GitIgnore;
  TAct Act = actNone;  // done to the tree first: Path written with Text, removed, renamed
  const char* Text = nullptr;
};

inline std::vector<TStep> Steps() {
  return {
      {"a file", SHCNE_CREATE, "a.txt", nullptr, "CREATE a.txt", "CREATE a.txt"},
      {"a name a pattern leaves out", SHCNE_CREATE, "x.log", nullptr, "", ""},
      {"a name a later pattern takes back", SHCNE_CREATE, "keep.log", nullptr, "CREATE keep.log",
       "CREATE keep.log"},
      {"a folder left out", SHCNE_MKDIR, "node_modules", nullptr, "", ""},
      {"deep inside it", SHCNE_CREATE, "node_modules/pkg/lib/index.js", nullptr, "", ""},
      {"a folder of that name deeper down", SHCNE_MKDIR, "src/node_modules", nullptr, "", ""},
      {"a folder left out by an anchored pattern", SHCNE_MKDIR, "build", nullptr, "", ""},
      {"what is inside it", SHCNE_UPDATEITEM, "build/out.bin", nullptr, "", ""},
      {"a folder of the anchored name deeper down", SHCNE_MKDIR, "src/build", nullptr,
       "MKDIR src/build", "MKDIR src/build"},
      {"** across folders", SHCNE_UPDATEITEM, "docs/a/b/draft", nullptr, "", ""},
      {"** across no folder", SHCNE_UPDATEITEM, "docs/draft", nullptr, "", ""},
      {"a folder that a pattern without '/' names", SHCNE_MKDIR, "old.log", nullptr, "", ""},
      {"a folder moved out of a place left out", SHCNE_RENAMEFOLDER, "node_modules/x", "lib/x",
       "MKDIR lib/x", "MKDIR lib/x"},
      {"a folder moved into a place left out", SHCNE_RENAMEFOLDER, "lib/y", "node_modules/y",
       "RMDIR lib/y", "RMDIR lib/y"},
      {"a file renamed to a name left out", SHCNE_RENAMEITEM, "a.txt", "a.log", "DELETE a.txt",
       "DELETE a.txt"},
      {"and back", SHCNE_RENAMEITEM, "a.log", "a.txt", "CREATE a.txt", "CREATE a.txt"},
      {"renamed within what is left out", SHCNE_RENAMEITEM, "x.log", "y.log", "", ""},
      {"renamed where nothing is left out", SHCNE_RENAMEITEM, "a.txt", "b.txt",
       "RENAMEITEM a.txt -> b.txt", "RENAMEITEM a.txt -> b.txt"},
      {"the attributes of a folder left out", SHCNE_ATTRIBUTES, "node_modules", nullptr, "", ""},
      {"the watched folder itself", SHCNE_UPDATEDIR, "", nullptr, "UPDATEDIR .", "UPDATEDIR ."},
      {"a folder the top .gitignore leaves out", SHCNE_MKDIR, "generated", nullptr,
       "MKDIR generated", ""},
      {"inside it", SHCNE_CREATE, "generated/x.c", nullptr, "CREATE generated/x.c", ""},
      {"a .gitignore takes back what a pattern leaves out", SHCNE_CREATE, "special.log", nullptr,
       "", "CREATE special.log"},
      {"what a deeper .gitignore leaves out", SHCNE_CREATE, "src/main.o", nullptr,
       "CREATE src/main.o", ""},
      {"the same name above that .gitignore", SHCNE_CREATE, "main.o", nullptr, "CREATE main.o",
       "CREATE main.o"},
      {"a folder that .git/info/exclude leaves out", SHCNE_MKDIR, "secret", nullptr, "MKDIR secret",
       ""},
      {"below a .gitignore inside a folder left out", SHCNE_CREATE, "node_modules/a", nullptr, "",
       ""},
      {"a .gitignore removed", SHCNE_DELETE, "src/.gitignore", nullptr, "DELETE src/.gitignore",
       "DELETE src/.gitignore", actRemove},
      {"what it left out is heard from then on", SHCNE_CREATE, "src/main.o", nullptr,
       "CREATE src/main.o", "CREATE src/main.o"},
      {"a .gitignore made", SHCNE_CREATE, "src/.gitignore", nullptr, "CREATE src/.gitignore",
       "CREATE src/.gitignore", actWrite, "*.tmp\n"},
      {"what it leaves out is not heard from then on", SHCNE_CREATE, "src/x.tmp", nullptr,
       "CREATE src/x.tmp", ""},
      {"a .gitignore changed", SHCNE_UPDATEITEM, "src/.gitignore", nullptr,
       "UPDATEITEM src/.gitignore", "UPDATEITEM src/.gitignore", actWrite, "*.tmp\n/gen/\n"},
      {"what it leaves out now", SHCNE_MKDIR, "src/gen", nullptr, "MKDIR src/gen", ""},
      {"a folder renamed with its .gitignore", SHCNE_RENAMEFOLDER, "src", "lib2",
       "RENAMEFOLDER src -> lib2", "RENAMEFOLDER src -> lib2", actRename, "lib2"},
      {"the .gitignore counts where the folder is now", SHCNE_CREATE, "lib2/y.tmp", nullptr,
       "CREATE lib2/y.tmp", ""},
      {"and no longer where it was", SHCNE_CREATE, "src/y.tmp", nullptr, "CREATE src/y.tmp",
       "CREATE src/y.tmp"},
  };
}

// A notification as the steps say it: the event's name and the paths below `Root` ("." for Root
// itself), `Separator` being the platform's.
inline std::string Heard(const TWendrelNotification& N, const std::string& Root, char Separator) {
  static const char* const names[] = {"CREATE",     "DELETE",       "RENAMEITEM",
                                      "UPDATEITEM", "ATTRIBUTES",   "MKDIR",
                                      "RMDIR",      "RENAMEFOLDER", "UPDATEDIR"};
  auto below = [&](const std::string& Path) {
    if (Path == Root) return std::string(".");
    std::string rel = Path.compare(0, Root.size() + 1, Root + Separator) == 0
                          ? Path.substr(Root.size() + 1)
                          : "?" + Path;
    for (char& c : rel)
      if (c == Separator) c = '/';
    return rel;
  };
  std::string out = names[N.Kind];
  out += ' ' + below(N.Path);
  if (N.Kind == nkItemRenamed || N.Kind == nkFolderRenamed) out += " -> " + below(N.NewPath);
  return out;
}

// The path of `Relative` below `Root`, with the platform's separator.
inline std::string Native(const std::string& Root, const std::string& Relative, char Separator) {
  if (Relative.empty()) return Root;
  std::string out = Root + Separator;
  for (char c : Relative) out += c == '/' ? Separator : c;
  return out;
}

// Lays the ignore files out below `Root`.
inline void WriteIgnoreFiles(const std::string& Root, char Separator) {
  for (const auto& [relative, text] : IgnoreFiles()) {
    const std::string path = Native(Root, relative, Separator);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
}

// Does what the step does to the tree below `Root`.
inline void Act(const TStep& Step, const std::string& Root, char Separator) {
  const std::string path = Native(Root, Step.Path, Separator);
  switch (Step.Act) {
    case actNone: break;
    case actWrite: std::ofstream(path, std::ios::binary) << Step.Text; break;
    case actRemove: std::filesystem::remove(path); break;
    case actRename: std::filesystem::rename(path, Native(Root, Step.Text, Separator)); break;
  }
}

}  // namespace excludereports
