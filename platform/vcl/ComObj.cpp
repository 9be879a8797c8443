// The scope of the class library's units: COM for the thread that starts it, and the application
// object.
#include "vcl/ComObj.h"

#include "vcl/BackEndPrivate.h"
#include "vcl/Forms.h"

// `Application` itself is defined with TApplication, in Forms.cpp; this scope sets and clears it.

namespace {

// Initialisations of COM nest per thread, as the platform counts them.
thread_local int comInitCount = 0;

int* scopeArgc = nullptr;
char** scopeArgv = nullptr;

}  // namespace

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

TClassLibraryScope::TClassLibraryScope(int& argc, char** argv) {
  vcl_backend::ComInitialize();
  ++comInitCount;
  // An inner scope shares the application of the outer one.
  if (!Application) {
    scopeArgc = &argc;
    scopeArgv = argv;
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
  }
}

TClassLibraryScope::~TClassLibraryScope() {
  if (FOwnsApplication) {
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
