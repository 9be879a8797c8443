// What every suite needs of the file system: a temporary folder that goes with everything in it,
// and the small writes the suites make inside one.
#pragma once

#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (else /tmp), named by its real path so that paths the system
// reports compare equal as text. It is removed with everything in it, whatever the permissions
// a test left on what is inside.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "wendrel");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Removes `name` below the open folder `parentFd` (or AT_FDCWD), a tree of any depth, following
// no symbolic link and restoring the permissions it needs to get in.
void RemoveTree(int parentFd, const char* name);
void RemoveTree(const std::string& path);

// Creates the file if it is missing (its times are left alone if it exists). A failure fails the
// calling test.
void Touch(const std::string& path);

// Appends `text` to an existing file in one write. A failure fails the calling test.
void Append(const std::string& path, const std::string& text = "x");

}  // namespace testsupport
