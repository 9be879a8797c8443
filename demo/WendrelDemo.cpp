// The demonstration program: one window with a watch component on it, running until the window is
// closed.
#include <cstdio>
#include <exception>

#include "Wendrel.h"
#include "WendrelMain.h"
#include "vcl/ComObj.h"
#include "vcl/Forms.h"

namespace {

// What ends the program early (a unit's start-up, building the window) is reported: on the
// terminal, and once there is a GUI to show it in, in a message box too.
int ReportFatal(const std::exception& e, bool guiUp) {
  std::fprintf(stderr, "WendrelDemo: %s\n", e.what());
  if (guiUp && Application) Application->ShowException(e);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool guiUp = false;
  try {
    TClassLibraryScope ClassLibrary(argc, argv);
    try {
      WendrelUnit WendrelStartup;
      Application->Initialize();
      guiUp = true;
      Application->SetTitle("Norlith Wendrel Demo");
      Application->CreateForm(frmWendrelMain);
      Application->Run();
    } catch (const std::exception& e) {
      return ReportFatal(e, guiUp);
    }
  } catch (const std::exception& e) {
    return ReportFatal(e, false);
  }
  return 0;
}
