// What the soak suites share: a main form built the way a program builds one, temporary folders,
// the process's descriptor and watch counts, and the length of the run.
#pragma once

#include <string>

#include "vcl/Forms.h"

class TSoakMainForm : public TForm {
  VCL_DECLARE_CLASS
 public:
  explicit TSoakMainForm(TComponent* AOwner) : TForm(AOwner) {}
};

// The application's main form, created on first use through Application->CreateForm.
TSoakMainForm* SoakMainForm();

// A fresh folder under the system's temporary folder (its real path, so that paths reported by
// the shell compare equal as text), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Open descriptors of this process, and inotify watches held through all of them.
struct KernelResources {
  int Descriptors = 0;
  int InotifyWatches = 0;
  bool operator==(const KernelResources&) const = default;
};
KernelResources CurrentKernelResources();
std::string ToString(const KernelResources& r);

// Switch-on/switch-off cycles of this run: WENDREL_SOAK_CYCLES, else `quick`.
int SoakCycles(int quick);
