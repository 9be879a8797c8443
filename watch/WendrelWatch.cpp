// wendrel-watch: prints one record per change in a folder (see WatchCommand.h and the manual
// page). The component on a form that is never shown, its notifications as records on standard
// output, until --count, --timeout, a signal or a closed output ends it.
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "WatchCommand.h"
#include "WatchForm.h"
#include "WatchProcess.h"
#include "Wendrel.h"
#include "vcl/ComObj.h"
#include "vcl/Forms.h"

namespace {

// What the toolkit's start holds open at once beyond what the process has at main, measured: the
// platform plugins' folder stays open while each plugin in it is opened to read what it is (and
// the fonts' caches are then read one at a time). With fewer, it aborts with a message about
// platform plugins that says nothing of descriptors.
constexpr unsigned kToolkitStartDescriptors = 2;

// The folder as the component takes it: an absolute path ("~" it knows itself). A command is
// given folders relative to where it runs, as any other.
std::string AbsoluteFolder(const std::string& Folder) {
  if (Folder[0] == '~') return Folder;
  const std::filesystem::path path(Folder);
  if (path.is_absolute()) return Folder;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return Folder;
  full = full.lexically_normal();
  std::string text = full.string();
  // "." leaves a separator at the end, which names the same folder.
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\') && full.has_relative_path())
    text.pop_back();
  return text;
}

int Watch(char* ProgramName, const TWatchOptions& Options) {
  const std::string folder = AbsoluteFolder(Options.Folder);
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
  TWendrel* watch = frmWendrelWatch->cmpWendrel;
  watch->SetFolder(folder);
  watch->SetRecurseSubfolders(Options.Recursive);
  try {
    watch->SetActive(true);
  } catch (const std::exception& e) {
    // The same text as the program's message box, after the folder it is about.
    WriteStandardError("wendrel-watch: " + folder + ": " + e.what() + "\n");
    const auto* refused = dynamic_cast<const EOleSysError*>(&e);
    if (refused && refused->ErrorCode() == HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)) {
      if (const std::string hint = DescriptorLimitHint(); !hint.empty())
        WriteStandardError("wendrel-watch: " + hint + "\n");
    }
    return 1;
  }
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
  if (!ParseWatchOptions(args, options, error)) {
    WriteStandardError("wendrel-watch: " + error +
                       "\nTry 'wendrel-watch --help' for more information.\n");
    return 2;
  }
  if (options.Help || options.Version) {
    std::string ignored;
    WriteStandardOutput(options.Help ? WatchUsage() : WatchVersion(), ignored);
    return 0;
  }
  // Before the toolkit starts, which would abort for want of them with no word of the cause.
  if (const std::string shortage = DescriptorShortage(kToolkitStartDescriptors);
      !shortage.empty()) {
    WriteStandardError("wendrel-watch: " + shortage + "\n");
    return 1;
  }
  try {
    return Watch(argv[0], options);
  } catch (const std::exception& e) {
    WriteStandardError(std::string("wendrel-watch: ") + e.what() + "\n");
    return 1;
  }
}
