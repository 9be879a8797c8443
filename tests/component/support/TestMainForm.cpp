/*
 * Builds the main form the suites share and the temporary folders they work in. The form is
 * created once per process and kept, so later tests find the same parent window. A TempDir makes
 * its root first and then an optional leaf inside it; its destructor removes the root, and the
 * leaf with it.
 */
#include "TestMainForm.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

const TClassInfo& TTestMainForm::StaticClass() {
  static const TClassInfo info =
      MakeClassInfo("TTestMainForm", TForm::StaticClass(), &ConstructComponent<TTestMainForm>);
  return info;
}

TTestMainForm* TestMainForm() {
  static TTestMainForm* form = nullptr;
  if (!form) Application->CreateForm(form);
  return form;
}

namespace {

std::filesystem::path FromUtf8(const std::string& s) { return std::u8string(s.begin(), s.end()); }
std::string ToUtf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

TempDir::TempDir(const std::string& leaf) {
  // A new folder of a random name under the system's temporary folder (a C: path on Windows).
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; FRoot.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("no temporary folder could be made");
    char name[32];
    std::snprintf(name, sizeof name, "wendrel-%08x", static_cast<unsigned>(random()));
    std::error_code ec;
    // create_directory returns false for a name already taken, so an existing folder is not
    // adopted and another name is tried.
    if (std::filesystem::create_directory(base / name, ec)) FRoot = ToUtf8(base / name);
  }
  FPath = FRoot;
  if (!leaf.empty()) {
    FPath = ToUtf8(FromUtf8(FRoot) / FromUtf8(leaf));
    std::filesystem::create_directory(FromUtf8(FPath));
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FromUtf8(FRoot), ec);
}

std::string TempDir::operator/(const std::string& name) const {
  return ToUtf8(FromUtf8(FPath) / FromUtf8(name));
}
