// The scope of the class library's units: COM for the thread that starts it, and the application
// object.
#include "vcl/ComObj.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "vcl/BackEndPrivate.h"
#include "vcl/ControlsPrivate.h"
#include "vcl/Forms.h"

// `Application` itself is defined with TApplication, in Forms.cpp; this scope sets and clears it.

namespace {

// Initialisations of COM nest per thread, as the platform counts them.
thread_local int comInitCount = 0;

int* scopeArgc = nullptr;
char** scopeArgv = nullptr;
std::string programName = "wendrel";

std::terminate_handler previousTerminate = nullptr;

// An exception that leaves main ends the program the way the run time ends it after a failed
// start: reported like any other, then exit status 1, instead of the C++ run time's abort.
[[noreturn]] void ReportEscapedException() {
  if (const std::exception_ptr e = std::current_exception()) {
    ReportFatalException(e);
    std::_Exit(1);
  }
  // Ended for another reason (a noexcept broken, say): nothing to report but the end itself.
  if (previousTerminate) previousTerminate();
  std::abort();
}

}  // namespace

std::string ClassLibraryProgramName() { return programName; }

bool IsComInitialized() { return comInitCount > 0; }

int& ClassLibraryArgc() {
  static int fallbackArgc = 1;
  return scopeArgc ? *scopeArgc : fallbackArgc;
}

char** ClassLibraryArgv() {
  static char programName[] = "wendrel";
  static char* fallbackArgv[] = {programName, nullptr};
  return scopeArgc ? scopeArgv : fallbackArgv;
}

int& ToolkitArgc() {
  static int toolkitArgc = 1;
  return toolkitArgc;
}

char** ToolkitArgv() {
  static char fallbackName[] = "wendrel";
  static char* toolkitArgv[] = {fallbackName, nullptr};
  char* name = ClassLibraryArgc() > 0 ? ClassLibraryArgv()[0] : nullptr;
  toolkitArgv[0] = name && *name ? name : fallbackName;
  return toolkitArgv;
}

TClassLibraryScope::TClassLibraryScope(int& argc, char** argv) {
  vcl_backend::ComInitialize();
  ++comInitCount;
  // An inner scope shares the application of the outer one.
  if (!Application) {
    scopeArgc = &argc;
    scopeArgv = argv;
    if (argc > 0 && argv && argv[0] && *argv[0]) {
      programName = argv[0];
      programName.erase(0, programName.find_last_of("/\\") + 1);
    }
    try {
      Application = new TApplication(nullptr);
    } catch (...) {
      scopeArgc = nullptr;
      scopeArgv = nullptr;
      --comInitCount;
      vcl_backend::ComUninitialize();
      throw;
    }
    FOwnsApplication = true;
    previousTerminate = std::set_terminate(&ReportEscapedException);
  }
}

TClassLibraryScope::~TClassLibraryScope() {
  if (FOwnsApplication) {
    std::set_terminate(previousTerminate);
    // The forms it still owns go with it, while COM is still there for their teardown.
    TApplication* application = Application;
    delete application;
    Application = nullptr;
    scopeArgc = nullptr;
    scopeArgv = nullptr;
  }
  --comInitCount;
  vcl_backend::ComUninitialize();
}
