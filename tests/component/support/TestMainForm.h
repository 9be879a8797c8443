// What the component's suites share: a main form built the way a program builds one, and
// temporary folders.
#pragma once

#include <string>

#include "vcl/Forms.h"

class TTestMainForm : public TForm {
  VCL_DECLARE_CLASS
 public:
  explicit TTestMainForm(TComponent* AOwner) : TForm(AOwner) {}
};

// The application's main form, created on first use through Application->CreateForm.
TTestMainForm* TestMainForm();

// A fresh folder under the system's temporary folder, removed with everything in it. Names are
// UTF-8 and joined with the platform's separator.
class TempDir {
 public:
  explicit TempDir(const std::string& leaf = "");
  ~TempDir();
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const;

 private:
  std::string FRoot;  // the folder made, which a leaf is inside
  std::string FPath;
};
