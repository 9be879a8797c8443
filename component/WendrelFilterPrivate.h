// What a watch leaves out, judged by the component itself where the shell cannot leave it out:
// the system's shell watches the whole tree whatever it is told, so every notification it gives
// is held against the rules here before the host hears of it. Linux's shell takes the rules with
// the registration and never watches what they leave out; the component then needs none of this.
//
// A notification is judged by its path relative to the watched folder. A rename that crosses the
// rules' border is told as what the host sees of it: out of a place left out, the item arrived;
// into one, it went. With the .gitignore files honoured they are read as they are needed, the
// first time a folder is judged, and read again when a notification says one changed (what that
// change now leaves out or takes back is judged from then on; nothing is told of it by itself).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Wendrel.h"
#include "ignore/IgnoreRules.h"

class TWendrelFilter {
 public:
  // Root: the watched folder as the shell names the items below it. Patterns: the watch's own,
  // one a line. With UseGitIgnore, Root's .git/info/exclude is read now and the .gitignore files
  // as they are needed.
  TWendrelFilter(std::string Root, const std::vector<std::string>& Patterns, bool UseGitIgnore);

  // False when the notification is left out; otherwise true, the notification told as the host
  // is to hear it (a rename across the border becomes the arrival or the end it is).
  bool Pass(TWendrelNotification& Notification);

  // The path below Root, '/'-separated, of an item the shell named; false for one outside it.
  bool RelativePath(const std::string& Path, std::string& Relative) const;

 private:
  bool Excluded(const std::string& Relative, bool IsFolder);
  void ReadIgnoreFile(const std::string& Within);
  // What a notification says of the .gitignore files and the folders they were read in.
  void Track(TWendrelNotifyKind Kind, const std::string* Relative, const std::string* NewRelative);
  void ForgetBelow(const std::string& Within);

  std::string FRoot;
  bool FUseGitIgnore;
  TIgnoreRules FRules;
  std::set<std::string> FRead;  // folders whose .gitignore has been read, ordered for ForgetBelow
};
