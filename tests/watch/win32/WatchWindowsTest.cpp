// wendrel-watch on the system's own shell. In process: its form, read from its stored layout, and
// the records for the notifications this process reports with SHChangeNotify (under Wine those
// are all the shell delivers), formats and --settle among them. As a program: what needs no
// notification at all (usage, a refused folder, several folders, the ready line, --timeout).
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Loop.h"
#include "WatchForm.h"
#include "WatchProcess.h"
#include "Wendrel.h"
#include "Wine.h"

namespace {

// The process id keeps runs side by side apart. Within one run the same leaf gives the same
// folder, since create_directories accepts one that exists.
std::string TempFolderPath(const std::string& leaf) {
  char base[MAX_PATH + 1];
  GetTempPathA(sizeof base, base);
  std::string path = std::string(base) + leaf + "-" + std::to_string(GetCurrentProcessId());
  std::filesystem::create_directories(std::filesystem::u8path(path));
  return path;
}

// The command run to its end, its standard output and error in files of their own.
struct Ran {
  DWORD exitCode = 0;
  std::string out, err;
};

// Reads until ReadFile gives zero bytes, the end of the file. A file that cannot be opened reads
// as empty text.
std::string ReadAll(const std::string& path) {
  std::string text;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
  CloseHandle(h);
  return text;
}

// `ready`: a handle the program inherits, whose value goes into `arguments` where it says {H}.
Ran RunWatch(std::string arguments, const std::string& scratch, HANDLE ready = nullptr) {
  if (const std::size_t at = arguments.find("{H}"); at != std::string::npos)
    arguments.replace(at, 3, std::to_string(reinterpret_cast<INT_PTR>(ready)));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::string outPath = scratch + "\\out.txt", errPath = scratch + "\\err.txt";
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::string command = std::string("\"") + WENDREL_WATCH + "\" " + arguments;
  Ran ran;
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                     &pi)) {
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &ran.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << command;
  }
  CloseHandle(out);
  CloseHandle(err);
  ran.out = ReadAll(outPath);
  ran.err = ReadAll(errPath);
  return ran;
}

class WatchWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = std::make_unique<WendrelUnit>();
    if (!frmWendrelWatch) Application->CreateForm(frmWendrelWatch);
    ASSERT_EQ(Application->MainForm(), frmWendrelWatch);
    EXPECT_FALSE(frmWendrelWatch->Showing());
  }
  void TearDown() override {
    frmWendrelWatch->cmpWendrel->SetActive(false);
    EXPECT_TRUE(RunLoopUntilIdle());  // what the watch had queued for the form goes by
    unit.reset();
  }

  // The form set up as the command sets it up, its records gathered here.
  void Start(const std::vector<std::string>& args) {
    TWatchOptions options;
    std::string error;
    ASSERT_TRUE(ParseWatchOptions(args, options, error)) << error;
    ASSERT_EQ(options.Folders.size(), 1u);
    output.clear();
    frmWendrelWatch->Configure(
        options,
        [this](const std::string& bytes, std::string&) {
          output += bytes;
          return wwWritten;
        },
        [this](int code, const std::string&) { exitCode = code; });
    frmWendrelWatch->cmpWendrel->SetFolder(options.Folders[0]);
    frmWendrelWatch->cmpWendrel->SetRecurseSubfolders(options.Recursive);
    frmWendrelWatch->cmpWendrel->SetActive(true);
  }
  // The output once `text` has come `times` times.
  std::string Await(const std::string& text, int times = 1) {
    auto count = [&] {
      int n = 0;
      for (std::size_t at = output.find(text); at != std::string::npos;
           at = output.find(text, at + text.size()))
        ++n;
      return n;
    };
    EXPECT_TRUE(RunLoopUntil([&] { return count() >= times; }, 20000))
        << "waiting for " << text << " in " << output;
    return output;
  }

  std::unique_ptr<WendrelUnit> unit;
  std::string output;
  // -1 means the form has not reported an end yet.
  int exitCode = -1;
  const std::string dir = TempFolderPath("wendrel-watch-test");
};

// SHCNF_FLUSH holds the call until the notification is delivered. The second path is null unless
// the caller gives one, as for a rename.
void Report(LONG event, const std::string& path, const std::string& newPath = std::string()) {
  const std::basic_string<WCHAR> a = StringToWide(path), b = StringToWide(newPath);
  SHChangeNotify(event, SHCNF_PATHW | SHCNF_FLUSH, a.c_str(),
                 newPath.empty() ? nullptr : b.c_str());
}

TEST_F(WatchWindows, EachOfTheShellsEventsBecomesItsRecordWithItsPaths) {
  // The last case lies two folders below dir, hence -r. The test creates none of the paths below
  // dir: the reports alone drive it.
  Start({"-r", dir});
  // Past the system's old limit of 260 characters, and not ASCII: nothing is cut or garbled.
  const std::string deep =
      dir + "\\" + std::string(120, 'd') + "\\" + std::string(120, 'e') + "\\\xC3\xA9t\xC3\xA9.txt";
  struct Case {
    LONG event;
    std::string path, newPath, record;
  };
  const std::vector<Case> cases = {
      {SHCNE_CREATE, dir + "\\a.txt", "", "created\t" + dir + "\\a.txt\n"},
      {SHCNE_UPDATEITEM, dir + "\\a.txt", "", "updated\t" + dir + "\\a.txt\n"},
      {SHCNE_ATTRIBUTES, dir + "\\a.txt", "", "attributes\t" + dir + "\\a.txt\n"},
      {SHCNE_RENAMEITEM, dir + "\\a.txt", dir + "\\b.txt",
       "renamed\t" + dir + "\\a.txt\t" + dir + "\\b.txt\n"},
      {SHCNE_DELETE, dir + "\\b.txt", "", "deleted\t" + dir + "\\b.txt\n"},
      {SHCNE_MKDIR, dir + "\\d", "", "folder-created\t" + dir + "\\d\n"},
      {SHCNE_RENAMEFOLDER, dir + "\\d", dir + "\\e",
       "folder-renamed\t" + dir + "\\d\t" + dir + "\\e\n"},
      {SHCNE_RMDIR, dir + "\\e", "", "folder-deleted\t" + dir + "\\e\n"},
      {SHCNE_UPDATEDIR, dir, "", "folder-updated\t" + dir + "\n"},
      {SHCNE_CREATE, deep, "", "created\t" + deep + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    output.clear();
    Report(c.event, c.path, c.newPath);
    // A record ends with a newline and output was emptied before the report, so the first newline
    // completes the record.
    const std::string got = Await("\n");
    // Wine's shell has no name for an item past the old limit of 260 characters (Windows has the
    // whole path): then the record names none, and never a path cut short.
    if (RunningUnderWine() && c.path == deep && got == "created\t\n") continue;
    EXPECT_EQ(got, c.record);
  }
}

TEST_F(WatchWindows, JsonAndCountAsOnLinux) {
  // UPDATEDIR is not in the list and must leave no record. MKDIR and the first CREATE fill the
  // count of 2, so the last CREATE is one too many.
  Start({"--json", "--count", "2", "--events", "folder-created,created", dir});
  Report(SHCNE_UPDATEDIR, dir);
  Report(SHCNE_MKDIR, dir);
  Report(SHCNE_CREATE, dir);
  Report(SHCNE_CREATE, dir);
  // This text appears only where one record ends and the next begins, so the first record alone is
  // not enough.
  const std::string got = Await("}\n{");
  RunLoopUntil([&] { return exitCode >= 0; });
  EXPECT_EQ(exitCode, 0);
  std::string escaped;
  for (char c : dir) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // Position 0 shows that nothing was written before this record. The time varies, so the
  // comparison stops at its opening quote.
  EXPECT_EQ(got.find("{\"kind\":\"folder-created\",\"path\":\"" + escaped + "\",\"time\":\""), 0u)
      << got;
  EXPECT_NE(got.find("\n{\"kind\":\"created\",\"path\":\"" + escaped + "\""), std::string::npos)
      << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2);
}

TEST_F(WatchWindows, FormatsAsOnLinux) {
  Start({"-r", "--format", R"(%k|%p|%n|%%|%0|\t|\n|\\)", "--count", "2", dir});
  Report(SHCNE_CREATE, dir + "\\a");
  Report(SHCNE_RENAMEITEM, dir + "\\a", dir + "\\b");
  using namespace std::string_literals;
  EXPECT_EQ(Await("|\\\n", 2), "created|" + dir + "\\a||%|\0|\t|\n|\\\n"s + "renamed|" + dir +
                                   "\\a|" + dir + "\\b|%|\0|\t|\n|\\\n"s);
}

TEST_F(WatchWindows, SettleHoldsUpdatesUntilTheirPathIsQuietAndKeepsEachPathsOrder) {
  Start({"-r", "--settle", "300", dir});
  const std::string a = dir + "\\a.c", c = dir + "\\c.tmp", d = dir + "\\d.c", e = dir + "\\e.c";
  Report(SHCNE_UPDATEITEM, a);
  Report(SHCNE_UPDATEITEM, a);
  Report(SHCNE_ATTRIBUTES, a);
  Report(SHCNE_UPDATEITEM, a);
  Report(SHCNE_RENAMEITEM, c, d);
  Report(SHCNE_UPDATEITEM, e);
  Report(SHCNE_DELETE, e);
  // Held itself, the fence's record comes after everything held before it.
  Report(SHCNE_UPDATEITEM, dir + "\\fence");
  EXPECT_EQ(Await("fence\n"), "renamed\t" + c + "\t" + d + "\nupdated\t" + e + "\ndeleted\t" + e +
                                  "\nupdated\t" + a + "\nattributes\t" + a + "\nupdated\t" + d +
                                  "\nupdated\t" + dir + "\\fence\n");
}

TEST_F(WatchWindows, TimeFormatsAsOnLinux) {
  struct Case {
    const char* tz;
    const char* format;
    std::string text;
  };
  const std::int64_t jan3 = 1609677296LL * 1000000 + 654321;  // 2021-01-03T12:34:56.654321Z
  const std::vector<Case> cases = {
      {"UTC0", "", "2021-01-03T12:34:56.654321Z"},
      {"UTC0", "%G-W%V-%u %j %s %c", "2020-W53-7 003 1609677296 Sun Jan  3 12:34:56 2021"},
      {"XST-3", "%F %H:%M %z", "2021-01-03 15:34 +0300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.format);
    _putenv_s("TZ", c.tz);
    _tzset();
    EXPECT_EQ(FormatWatchTime(c.format, jan3), c.text);
  }
  _putenv_s("TZ", "");
  _tzset();
}

TEST_F(WatchWindows, OptionsThatAddUpAndOnesGivenTwice) {
  TWatchOptions options;
  std::string error;
  ASSERT_TRUE(ParseWatchOptions({"--events", "created", "--events", "deleted,", "renamed",
                                 "--timeout", "0", "--count=2", "--count", "2", dir},
                                options, error))
      << error;
  EXPECT_EQ(options.Kinds, (1u << nkItemCreated) | (1u << nkItemDeleted) | (1u << nkItemRenamed));
  EXPECT_TRUE(options.Timeout.IsZero());
  ASSERT_TRUE(ParseWatchOptions({"--timeout", "10000000000", dir}, options, error)) << error;
  EXPECT_EQ(options.Timeout.Seconds, 10000000000LL);
  EXPECT_FALSE(ParseWatchOptions({"--settle", "100", "--settle", "200", dir}, options, error));
  EXPECT_EQ(error, "--settle given twice, as '100' and as '200'");
}

TEST_F(WatchWindows, TheProgramsUsageRefusalAndTimeout) {
  Ran usage = RunWatch("--bogus", dir);
  EXPECT_EQ(usage.exitCode, 2u);
  EXPECT_NE(usage.err.find("unknown option '--bogus'"), std::string::npos) << usage.err;
  EXPECT_EQ(usage.out, "");

  const std::string missing = dir + "\\missing";
  std::string reason;
  frmWendrelWatch->cmpWendrel->SetFolder(missing);
  try {
    frmWendrelWatch->cmpWendrel->SetActive(true);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  ASSERT_FALSE(reason.empty());
  Ran refused = RunWatch("\"" + missing + "\"", dir);
  EXPECT_EQ(refused.exitCode, 1u);
  EXPECT_EQ(refused.err, "wendrel-watch: " + missing + ": " + reason + "\n");

  Ran timeout = RunWatch("--timeout 0.3 \"" + dir + "\"", dir);
  EXPECT_EQ(timeout.exitCode, 0u) << timeout.err;
  EXPECT_EQ(timeout.out, "");
  EXPECT_EQ(timeout.err, "Watching 1 folder.\n");
}

TEST_F(WatchWindows, TheProgramsFoldersAndReadyLine) {
  const std::string second = TempFolderPath("wendrel-watch-second");
  const std::string list = dir + "\\folders.txt";
  {
    std::ofstream file(std::filesystem::u8path(list), std::ios::binary);
    file << dir << "\r\n\r\n" << second << "\r\n";
  }
  struct Row {
    std::string args;
    DWORD exitCode;
    std::string err;
  };
  const std::string usage = "\nTry 'wendrel-watch --help' for more information.\n";
  const std::vector<Row> rows = {
      {"--timeout 0.3 \"" + dir + "\" \"" + second + "\"", 0, "Watching 2 folders.\n"},
      {"--timeout 0.3 --from-file \"" + list + "\"", 0, "Watching 2 folders.\n"},
      {"-q --timeout 0.3 \"" + dir + "\"", 0, ""},
      {"\"" + dir + "\" \"" + dir + "\\missing\"", 1, "wendrel-watch: " + dir + "\\missing: "},
      {"--count 1 --count 3 \"" + dir + "\"", 2,
       "wendrel-watch: --count given twice, as '1' and as '3'" + usage},
      {"--format %x \"" + dir + "\"", 2,
       "wendrel-watch: unknown conversion '%x' in --format (known: %k %p %n %t %% %0 \\t \\n "
       "\\\\)" +
           usage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    Ran ran = RunWatch(row.args, dir);
    EXPECT_EQ(ran.exitCode, row.exitCode) << ran.err;
    EXPECT_EQ(ran.err.substr(0, row.err.size()), row.err);
    // A refused folder's reason is the system's own text, whatever it is.
    if (row.exitCode != 1) {
      EXPECT_EQ(ran.err.size(), row.err.size()) << ran.err;
    }
    EXPECT_EQ(ran.out, "");
  }
  // --ready-fd: a newline on the handle it was given, and nothing on standard error.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::string readyPath = dir + "\\ready.txt";
  HANDLE ready = CreateFileA(readyPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(ready, INVALID_HANDLE_VALUE);
  Ran told = RunWatch("--ready-fd {H} --timeout 0.3 \"" + dir + "\"", dir, ready);
  CloseHandle(ready);
  EXPECT_EQ(told.exitCode, 0u) << told.err;
  EXPECT_EQ(told.err, "");
  EXPECT_EQ(ReadAll(readyPath), "\n");
}

// Help in Windows' terms: its own way of asking, its console's keys, and the README beside the
// program where Linux has a manual page.
TEST(WatchWindowsHelp, HelpSpeaksOfWindows) {
  const std::string scratch = TempFolderPath("wendrel-watch-help");
  Ran help = RunWatch("--help", scratch);
  Ran asked = RunWatch("/?", scratch);
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_EQ(asked.exitCode, 0u);
  EXPECT_EQ(asked.out, help.out);
  EXPECT_EQ(help.out, WatchUsage());
  for (const char* said : {"Ctrl+C", "Ctrl+Break", "README.txt", "/?", "UTF-8"})
    EXPECT_NE(help.out.find(said), std::string::npos) << said;
  for (const char* unsaid : {"SIGINT", "SIGTERM", "wendrel-watch(1)", "~/", "file\ndescriptor"})
    EXPECT_EQ(help.out.find(unsaid), std::string::npos) << unsaid;
  // Past the options' end it is a folder's name like any other, and not one that exists.
  Ran named = RunWatch("-- /?", scratch);
  EXPECT_EQ(named.exitCode, 1u) << named.err;
  // No line wider than a console of 80 columns.
  std::size_t start = 0;
  for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << help.out.substr(start, end - start);
}

// The folders the command is given, made absolute as the system makes them (a folder named in any
// of these spellings is one folder to it), from a current folder of the test's own.
TEST(WatchWindowsPaths, FoldersAreMadeAbsoluteByTheSystemsRules) {
  const std::string base = TempFolderPath("wendrel-watch-paths");
  WCHAR saved[MAX_PATH + 1];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(StringToWide(base).c_str()));
  const std::string drive = base.substr(0, 2);
  const std::string parent = base.substr(0, base.rfind('\\'));
  struct Row {
    std::string given, expected;
  };
  const std::vector<Row> rows = {
      {"C:\\Temp\\watch", "C:\\Temp\\watch"},
      {"C:/Temp/watch", "C:\\Temp\\watch"},
      {"c:\\Temp\\watch", "c:\\Temp\\watch"},
      {"C:\\Temp\\watch\\", "C:\\Temp\\watch"},
      {"C:\\Temp\\watch\\..\\other\\.\\x", "C:\\Temp\\other\\x"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"watch", base + "\\watch"},
      {"watch/inner", base + "\\watch\\inner"},
      {".", base},
      {".\\", base},
      {"..", parent},
      {"..\\sibling", parent + "\\sibling"},
      {"\\Temp\\watch", drive + "\\Temp\\watch"},
      // Blanks and dots at the end of a name are dropped by every call that opens it.
      {"C:\\Temp\\watch ", "C:\\Temp\\watch"},
      {"C:\\Temp\\watch.", "C:\\Temp\\watch"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share"},
      {"\\\\server\\share\\watch\\..\\other", "\\\\server\\share\\other"},
      {"//server/share/watch", "\\\\server\\share\\watch"},
      // The system's literal names, which no rule touches.
      {"\\\\?\\C:\\Temp\\watch", "\\\\?\\C:\\Temp\\watch"},
      {"\\\\?\\C:\\Temp\\watch\\..\\x", "\\\\?\\C:\\Temp\\watch\\..\\x"},
      {"\\\\?\\UNC\\server\\share\\watch", "\\\\?\\UNC\\server\\share\\watch"},
      {"\\\\?\\C:\\Temp\\watch ", "\\\\?\\C:\\Temp\\watch "},
  };
  for (const Row& row : rows) EXPECT_EQ(AbsoluteWatchFolder(row.given), row.expected) << row.given;
  EXPECT_TRUE(SetCurrentDirectoryW(saved));
}

// What names no folder is refused before the shell is asked, with Linux's words: an empty name
// (which the shell takes for the desktop) and a file (on which the shell's watch would report
// nothing); a folder is taken as ever. In the component, which the program and the command share,
// and by the command.
TEST_F(WatchWindows, AFileOrNothingIsRefusedAsOnLinux) {
  const std::string file = dir + "\\a.txt";
  { std::ofstream(std::filesystem::u8path(file)) << "text"; }
  struct Row {
    std::string folder;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"",
       "No folder is given: the name is empty. Type the path of a folder, for example "
       "C:\\Users\\ann\\Pictures."},
      {file,
       "The path leads to a file where a folder is needed. Give the path of a folder; each "
       "name on the way to it must be a folder too."},
      {dir + "/a.txt",
       "The path leads to a file where a folder is needed. Give the path of a "
       "folder; each name on the way to it must be a folder too."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    frmWendrelWatch->cmpWendrel->SetFolder(row.folder);
    std::string reason;
    try {
      frmWendrelWatch->cmpWendrel->SetActive(true);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    EXPECT_EQ(reason, row.reason);
    EXPECT_FALSE(frmWendrelWatch->cmpWendrel->Active());
  }
  frmWendrelWatch->cmpWendrel->SetFolder(dir);
  EXPECT_NO_THROW(frmWendrelWatch->cmpWendrel->SetActive(true));
  EXPECT_TRUE(frmWendrelWatch->cmpWendrel->Active());
  frmWendrelWatch->cmpWendrel->SetActive(false);

  Ran refused = RunWatch("\"" + file + "\"", dir);
  EXPECT_EQ(refused.exitCode, 1u);
  EXPECT_EQ(refused.err, "wendrel-watch: " + file + ": " + rows[1].reason + "\n");
  Ran empty = RunWatch("\"\"", dir);
  EXPECT_EQ(empty.exitCode, 2u);
  EXPECT_NE(empty.err.find("a folder's name is empty"), std::string::npos) << empty.err;
}

// A reader of the records that has gone away ends the command as a finished one: each code the
// system has for it, and a real pipe whose reading end is closed.
TEST(WatchWindowsOutput, AReaderThatWentAwayIsAClosedOutput) {
  for (DWORD gone :
       std::initializer_list<DWORD>{ERROR_NO_DATA, ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED})
    EXPECT_TRUE(WatchReaderGone(gone)) << gone;
  for (DWORD other :
       std::initializer_list<DWORD>{ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_INVALID_HANDLE})
    EXPECT_FALSE(WatchReaderGone(other)) << other;

  // Each write end with its reader gone: an anonymous pipe whose reading end is closed (the
  // system says ERROR_NO_DATA), and a named one that its server has let go (under Wine also what a
  // pipe of the host's gives once its reader has ended: ERROR_PIPE_NOT_CONNECTED).
  const std::string name =
      "\\\\.\\pipe\\wendrel-watch-test-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(server, nullptr);
  DisconnectNamedPipe(server);
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  CloseHandle(read);
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  for (HANDLE out : {write, client}) {
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, out));
    std::string error;
    const TWatchWriteResult result = WriteStandardOutput("created\tC:\\x\n", error);
    const DWORD code = GetLastError();
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    EXPECT_EQ(result, wwClosed) << error << " (" << code << ")";
    EXPECT_EQ(error, "");
  }
  CloseHandle(write);
  CloseHandle(client);
  CloseHandle(server);
}

}  // namespace
