#include "TestMainForm.h"

#include <cstdlib>
#include <filesystem>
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

TempDir::TempDir(const std::string& leaf) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/wendrel-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
  if (!leaf.empty()) {
    FPath += "/" + leaf;
    std::filesystem::create_directory(FPath);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::path p(FPath);
  // Remove the mkdtemp folder itself, also when a leaf was made inside it.
  while (p.has_parent_path() && p.parent_path() != std::filesystem::temp_directory_path())
    p = p.parent_path();
  std::filesystem::remove_all(p, ec);
}
