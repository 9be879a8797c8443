// The class library's COM support and the scope of its units: COM initialised for the main thread
// and the application object created before the program's own units start, both undone after
// they end.
#pragma once

#include "win/Windows.h"

bool IsComInitialized();

// The class library's units. Create one first thing in main, before the program's own unit
// scopes, and let it end after them: it creates `Application` and initialises COM; its end
// destroys what the application still owns and then uninitialises COM.
class TClassLibraryScope {
 public:
  TClassLibraryScope(int& argc, char** argv);
  ~TClassLibraryScope();
  TClassLibraryScope(const TClassLibraryScope&) = delete;
  TClassLibraryScope& operator=(const TClassLibraryScope&) = delete;
};
