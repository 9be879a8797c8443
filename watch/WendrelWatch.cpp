// wendrel-watch: prints one record per change in its folders (see WatchCommand.h and the manual
// page). The component on a form that is never shown, one for each folder, their notifications as
// records on standard output, until --count, --timeout, a signal or a closed output ends it.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "WatchCommand.h"
#include "WatchForm.h"
#include "WatchProcess.h"
#include "Wendrel.h"
#include "vcl/ComObj.h"
#include "vcl/Forms.h"

namespace {

// What the start holds open beyond what the process has at main: on Linux the class library's
// headless loop keeps an epoll instance, and records go to a pipe through a description of their
// own (WatchProcess.cpp). With fewer, the start would fail on something that says nothing of
// descriptors.
constexpr unsigned kStartDescriptors = 2;

// Whether `Inner` lies in `Outer`, by their names alone.
bool Inside(const std::string& Inner, const std::string& Outer) {
  if (Inner.size() <= Outer.size() || Inner.compare(0, Outer.size(), Outer) != 0) return false;
  const char next = Inner[Outer.size()];
  const char last = Outer.back();
#if defined(_WIN32)
  return next == '\\' || next == '/' || last == '\\' || last == '/';
#else
  return next == '/' || last == '/';
#endif
}

// The folders the components watch: each named once, and, with subfolders, none inside another
// one given, whose component reports its changes already (once: two would print each twice).
std::vector<std::string> FoldersToWatch(const std::vector<std::string>& Named, bool Recursive) {
  std::vector<std::string> folders;
  for (const std::string& folder : Named)
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  if (!Recursive) return folders;
  std::vector<std::string> outermost;
  for (const std::string& folder : folders)
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const std::string& outer) { return Inside(folder, outer); }))
      outermost.push_back(folder);
  return outermost;
}

int Watch(char* ProgramName, const TWatchOptions& Options,
          const std::vector<std::string>& ExcludePatterns) {
  std::vector<std::string> named;
  for (const std::string& folder : Options.Folders) {
    const std::string full = AbsoluteWatchFolder(folder);
    if (std::find(named.begin(), named.end(), full) == named.end()) named.push_back(full);
  }
  const std::vector<std::string> folders = FoldersToWatch(named, Options.Recursive);
  // The toolkit gets nothing of the command line: the command's options are its own.
  int toolkitArgc = 1;
  char* toolkitArgv[] = {ProgramName, nullptr};
  int exitCode = 0;
  TClassLibraryScope ClassLibrary(toolkitArgc, toolkitArgv);
  WendrelUnit WendrelStartup;
  Application->InitializeWithoutDisplay();
  Application->SetTitle("wendrel-watch");
  Application->SetShowMainForm(false);
  Application->OnException = [](TObject*, const std::exception& e) {
    if (frmWendrelWatch)
      frmWendrelWatch->Finish(1, e.what());
    else
      WriteStandardError(std::string("wendrel-watch: ") + e.what() + "\n");
  };
  Application->CreateForm(frmWendrelWatch);
  frmWendrelWatch->Configure(
      Options, &WriteStandardOutput,
      [&exitCode](int Code, const std::string& Message) {
        exitCode = Code;
        if (!Message.empty()) WriteStandardError("wendrel-watch: " + Message + "\n");
      },
      &WatchMessagesWaiting);
  // The form's own component for the first folder, one more of its kind for each other.
  std::vector<TWendrel*> watches{frmWendrelWatch->cmpWendrel};
  while (watches.size() < folders.size()) {
    auto* watch = new TWendrel(frmWendrelWatch);
    watch->SetOnNotify(frmWendrelWatch->cmpWendrel->OnNotify());
    watches.push_back(watch);
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    TWendrel* watch = watches[i];
    watch->SetFolder(folders[i]);
    watch->SetRecurseSubfolders(Options.Recursive);
    TStrings patterns;
    for (const std::string& pattern : ExcludePatterns) patterns.Add(pattern);
    watch->SetExcludePatterns(&patterns);
    watch->SetUseGitIgnore(Options.GitIgnore);
    try {
      watch->SetActive(true);
    } catch (const std::exception& e) {
      // None is left watching half of what was asked.
      for (TWendrel* started : watches) started->SetActive(false);
      // The same text as the program's message box, after the folder it is about.
      WriteStandardError("wendrel-watch: " + folders[i] + ": " + e.what() + "\n");
      const auto* refused = dynamic_cast<const EOleSysError*>(&e);
      if (refused && refused->ErrorCode() == HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)) {
        if (const std::string hint = DescriptorLimitHint(); !hint.empty())
          WriteStandardError("wendrel-watch: " + hint + "\n");
      }
      return 1;
    }
  }
  if (Options.ReadyFd >= 0)
    SignalReady(Options.ReadyFd);
  else if (!Options.Quiet)
    WriteStandardError(WatchReadyLine(named.size()));
  const HWND window = frmWendrelWatch->Handle();
  TWatchStopper stopper(Options.Timeout, [window] { PostMessageA(window, WM_WATCHSTOP, 0, 0); });
  Application->Run();
  frmWendrelWatch = nullptr;  // Run has destroyed the forms
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareWatchProcess();
  const std::vector<std::string> args(argv + 1, argv + argc);
  TWatchOptions options;
  std::string error;
  auto usageError = [](const std::string& Error) {
    WriteStandardError("wendrel-watch: " + Error +
                       "\nTry 'wendrel-watch --help' for more information.\n");
    return 2;
  };
  if (!ParseWatchOptions(args, options, error)) return usageError(error);
  if (options.Help || options.Version) {
    std::string ignored;
    WriteStandardOutput(options.Help ? WatchUsage() : WatchVersion(), ignored);
    return 0;
  }
  if (!options.FromFile.empty()) {
    std::string bytes;
    const std::string name = options.FromFile == "-" ? "standard input" : options.FromFile;
    if (!ReadWholeFile(options.FromFile, bytes, error)) {
      WriteStandardError("wendrel-watch: " + name + ": " + error + "\n");
      return 1;
    }
    const std::vector<std::string> listed = SplitFolderList(bytes, options.NulEnded);
    if (listed.empty() && options.Folders.empty())
      return usageError("no folder given: " + name + " names none");
    options.Folders.insert(options.Folders.end(), listed.begin(), listed.end());
  }
  std::vector<std::string> excludePatterns;
  if (!WatchExcludePatterns(options.Excludes, &ReadWholeFile, excludePatterns, error)) {
    WriteStandardError("wendrel-watch: " + error + "\n");
    return 1;
  }
  if (options.ReadyFd >= 0 && !ReadyFdUsable(options.ReadyFd, error)) {
    WriteStandardError("wendrel-watch: --ready-fd " + std::to_string(options.ReadyFd) + ": " +
                       error + "\n");
    return 1;
  }
  // Before the class library starts, which would fail for want of them with no word of the cause.
  if (const std::string shortage = DescriptorShortage(kStartDescriptors); !shortage.empty()) {
    WriteStandardError("wendrel-watch: " + shortage + "\n");
    return 1;
  }
  try {
    return Watch(argv[0], options, excludePatterns);
  } catch (const std::exception& e) {
    WriteStandardError(std::string("wendrel-watch: ") + e.what() + "\n");
    return 1;
  }
}
