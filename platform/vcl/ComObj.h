// The class library's COM support and the scope of its units: COM initialised for the main thread
// and the application object created before the program's own units start, both undone after
// they end.
#pragma once

#include "win/Windows.h"

// True on a thread inside a TClassLibraryScope that it started on: COM is initialised per thread.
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

 private:
  bool FOwnsApplication = false;
};

// The program's arguments as the scope received them, to say how to start it again. Without a
// scope: the program's name alone.
int& ClassLibraryArgc();
char** ClassLibraryArgv();

// What the GUI toolkit that Application->Initialize brings up is given of them: the program's name
// alone (the toolkit keeps the reference to the count). The command line is the program's own:
// options the toolkit would take of it (-reverse, -platform, -style, ...) reach the program as
// they were typed and change nothing. The toolkit still takes its display from DISPLAY and its
// platform from QT_QPA_PLATFORM.
int& ToolkitArgc();
char** ToolkitArgv();
