// What the soak suites share: a main form built the way a program builds one, the process's
// descriptor and watch counts, and the length of the run. Temporary folders are the test support
// library's.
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
