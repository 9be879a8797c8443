// wendrel-watch as scripts run it: the built command in a process of its own, without a display,
// its standard output a pipe, on temporary folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "WatchCommand.h"
#include "win/Windows.h"

extern char** environ;

namespace {

using testsupport::Append;
using testsupport::TempFolder;
using testsupport::Touch;

// How the command is started beyond its arguments.
struct Launch {
  rlim_t fileLimit = 0;          // only the standard three descriptors open, and this limit on them
  std::string input;             // its standard input, when not empty
  bool readyPipe = false;        // descriptor 3 the writing end of a pipe read by ReadyText
  std::vector<std::string> env;  // more of its environment: "TZ=UTC"
};
Launch WithFileLimit(rlim_t limit) {
  Launch l;
  l.fileLimit = limit;
  return l;
}
Launch WithInput(std::string input) {
  Launch l;
  l.input = std::move(input);
  return l;
}
Launch WithReadyPipe() {
  Launch l;
  l.readyPipe = true;
  return l;
}
Launch WithEnv(std::string var) {
  Launch l;
  l.env.push_back(std::move(var));
  return l;
}

// The command running, its standard output and error read through pipes.
class WatchProcess {
 public:
  explicit WatchProcess(const std::vector<std::string>& args, const Launch& launch = {}) {
    int out[2], err[2], in[2] = {-1, -1}, ready[2] = {-1, -1};
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    if (!launch.input.empty()) {
      EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
      // Small enough for the pipe to hold it all before anyone reads.
      EXPECT_EQ(::write(in[1], launch.input.data(), launch.input.size()),
                static_cast<ssize_t>(launch.input.size()));
      ::close(in[1]);
    }
    if (launch.readyPipe) {
      EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    }
    // Made before the fork: the child of a process with threads may only call what is safe in a
    // signal handler until it runs the command.
    std::vector<char*> argv{const_cast<char*>(WENDREL_WATCH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The command runs with no display of any kind.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view var = *e;
      if (!var.starts_with("DISPLAY=") && !var.starts_with("WAYLAND_DISPLAY=") &&
          !var.starts_with("QT_QPA_PLATFORM="))
        env.push_back(*e);
    }
    for (const std::string& var : launch.env) env.push_back(const_cast<char*>(var.c_str()));
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      if (in[0] >= 0) ::dup2(in[0], STDIN_FILENO);
      if (ready[1] >= 0) ::dup2(ready[1], 3);
      if (launch.fileLimit) {
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        const rlimit limit{launch.fileLimit, launch.fileLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(WENDREL_WATCH, argv.data(), env.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (in[0] >= 0) ::close(in[0]);
    if (ready[1] >= 0) ::close(ready[1]);
    out_ = out[0];
    err_ = err[0];
    ready_ = ready[0];
  }
  ~WatchProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    CloseOutput();
    if (err_ >= 0) ::close(err_);
    if (ready_ >= 0) ::close(ready_);
  }

  // Reads standard output until `done` holds for what has come, or the time runs out.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 20000) {
    return Drain(out_, output, done, timeoutMs);
  }
  bool ReadUntilContains(const std::string& text, int timeoutMs = 20000) {
    return ReadUntil([&](const std::string& o) { return o.find(text) != std::string::npos; },
                     timeoutMs);
  }
  // Until the command says that it watches: its line on standard error, or, with
  // Launch::readyPipe, the newline on descriptor 3, after which the descriptor is closed.
  bool WaitUntilReady() {
    if (ready_ >= 0) {
      Drain(
          ready_, readyText, [](const std::string& r) { return !r.empty(); }, 20000);
      pollfd p{ready_, POLLIN, 0};
      char more;
      const bool closed = ::poll(&p, 1, 5000) == 1 && ::read(ready_, &more, 1) == 0;
      ::close(ready_);
      ready_ = -1;
      return closed && readyText == "\n";
    }
    return Drain(
        err_, errors, [](const std::string& e) { return e.find('\n') != std::string::npos; },
        20000);
  }
  // Until the command has started watching: files `probe`1, 2, ... are made until one is
  // reported. What came up to that record's end is then dropped from `output`.
  void WaitUntilWatching(const std::string& probe) {
    for (int i = 1; i < 400; ++i) {
      Touch(probe + std::to_string(i));
      if (ReadUntilContains(probe, 50)) {
        ReadUntil([](const std::string& o) { return o.back() == '\n' || o.back() == '\0'; }, 5000);
        output.erase(0, output.find_first_of(std::string("\n\0", 2), output.find(probe)) + 1);
        return;
      }
    }
    ADD_FAILURE() << "the command never reported " << probe;
  }

  // The exit status, after reading everything that is left; a command that goes on for longer
  // than it may is killed and fails the test.
  int Wait() {
    if (!exited_) {
      ReadUntil([](const std::string&) { return false; }, 30000);
      // Its output closed, it ends a moment later.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int status = 0;
      pid_t done = 0;
      while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (done == 0) {
        ADD_FAILURE() << "the command did not end";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }
  // Standard error, all of it once the command has ended.
  std::string Errors() {
    Drain(
        err_, errors, [](const std::string&) { return false; }, exited_ ? 20000 : 0);
    return errors;
  }
  void CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  pid_t Pid() const { return pid_; }

  std::string output, errors, readyText;

 private:
  // Reads `fd` into `into` until `done`, the end of the stream (false unless `done` then holds) or
  // the time runs out.
  static bool Drain(int fd, std::string& into, const std::function<bool(const std::string&)>& done,
                    int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(into)) {
      if (fd < 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() < 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        if (left.count() == 0) return false;
        continue;
      }
      char buf[65536];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return done(into);
      into.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, ready_ = -1;
  // Set once the child has been reaped; from then on pid_ must not be signalled or waited for.
  bool exited_ = false;
  int status_ = -1;
};

// The records before the fence's own, with the watched folder's path left out.
std::vector<std::string> LinesBefore(const std::string& output, const std::string& fence,
                                     const std::string& root) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only lines ended by a newline count, so a fence record that has arrived in part is left out as
  // well.
  for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = output.substr(start, nl - start);
    if (line.find(fence) != std::string::npos) break;
    // Repeated because a rename carries two paths: with root /t/w, "renamed, /t/w/a, /t/w/b"
    // becomes "renamed, a, b".
    for (std::size_t at; (at = line.find(root + "/")) != std::string::npos;)
      line.erase(at, root.size() + 1);
    lines.push_back(line);
  }
  return lines;
}

TEST(WatchCommand, EachScenarioPrintsExactlyItsLinesRecursiveAndNot) {
  struct Scenario {
    const char* what;
    std::function<void(const std::string& w)> prepare;  // before the command starts, or nullptr
    std::function<void(const std::string& w)> act;
    std::vector<std::string> flat, recursive;
  };
  namespace fs = std::filesystem;
  const std::vector<Scenario> scenarios = {
      {"> a; echo x >> a; chmod 600 a; mv a b; rm b",
       nullptr,
       [](auto& w) {
         Touch(w + "/a");
         Append(w + "/a");
         ::chmod((w + "/a").c_str(), 0600);
         fs::rename(w + "/a", w + "/b");
         fs::remove(w + "/b");
       },
       {"created\ta", "updated\ta", "attributes\ta", "renamed\ta\tb", "deleted\tb"},
       {"created\ta", "updated\ta", "attributes\ta", "renamed\ta\tb", "deleted\tb"}},
      {"mkdir d; mv d e; rmdir e",
       nullptr,
       [](auto& w) {
         fs::create_directory(w + "/d");
         fs::rename(w + "/d", w + "/e");
         fs::remove(w + "/e");
       },
       {"folder-created\td", "folder-renamed\td\te", "folder-deleted\te"},
       {"folder-created\td", "folder-renamed\td\te", "folder-deleted\te"}},
      {"in a subfolder: > s/x; mv s/x s/y; rm s/y",
       [](auto& w) { fs::create_directory(w + "/s"); },
       [](auto& w) {
         Touch(w + "/s/x");
         fs::rename(w + "/s/x", w + "/s/y");
         fs::remove(w + "/s/y");
       },
       {},
       {"created\ts/x", "renamed\ts/x\ts/y", "deleted\ts/y"}},
      {"a name with a blank and a tab",
       nullptr,
       [](auto& w) { std::ofstream(w + "/my file\t2"); },
       {"created\tmy file\t2"},
       {"created\tmy file\t2"}},
      {"moved out of and into the folder",
       [](auto& w) { std::ofstream(w + "/../outside"); },
       [](auto& w) {
         Touch(w + "/leaving");
         fs::rename(w + "/leaving", w + "/../left");
         fs::rename(w + "/../outside", w + "/arrived");
       },
       {"created\tleaving", "deleted\tleaving", "created\tarrived"},
       {"created\tleaving", "deleted\tleaving", "created\tarrived"}},
  };
  int n = 0;
  for (const Scenario& s : scenarios) {
    for (bool recursive : {false, true}) {
      SCOPED_TRACE(std::string(s.what) + (recursive ? ", -r" : ", flat"));
      TempFolder top;
      const std::string w = top / "w";
      fs::create_directory(w);
      if (s.prepare) s.prepare(w);
      std::vector<std::string> args;
      if (recursive) args.push_back("-r");
      args.push_back(w);
      WatchProcess watch(args);
      watch.WaitUntilWatching(w + "/probe");
      watch.output.clear();
      s.act(w);
      const std::string fence = w + "/fence" + std::to_string(++n);
      std::ofstream(fence).put('x');
      ASSERT_TRUE(watch.ReadUntilContains(fence)) << watch.output;
      EXPECT_EQ(LinesBefore(watch.output, fence, w), recursive ? s.recursive : s.flat)
          << watch.output;
    }
  }
}

TEST(WatchCommand, ExitStatusesAndWhatTheySay) {
  TempFolder top;
  // Usage errors: 2, with a line that says what is wrong.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--bogus", top.Path()},
                                               {"--count", "0", top.Path()},
                                               {"--count"},
                                               {"--timeout", "-1", top.Path()},
                                               {"--events", "made", top.Path()},
                                               {"-x", top.Path()}}) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    WatchProcess watch(args);
    EXPECT_EQ(watch.Wait(), 2);
    EXPECT_NE(watch.Errors().find("Try 'wendrel-watch --help'"), std::string::npos);
    EXPECT_EQ(watch.output, "");
  }
  {
    WatchProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.output.rfind("Usage: wendrel-watch", 0), 0u);
  }
  // A refused folder: 1, with the folder as the command watched it (made absolute) and the
  // platform's own text for the reason, as the program's message box has it.
  struct Refused {
    std::string given, watched;
    DWORD error;
  };
  const std::string here = std::filesystem::current_path().string();
  for (const Refused& r :
       {Refused{top / "missing", top / "missing", ERROR_FILE_NOT_FOUND},
        Refused{"relative/missing", here + "/relative/missing", ERROR_PATH_NOT_FOUND}}) {
    WatchProcess watch({r.given});
    EXPECT_EQ(watch.Wait(), 1);
    EXPECT_EQ(watch.Errors(), "wendrel-watch: " + r.watched + ": " +
                                  HResultText(HRESULT_FROM_WIN32(r.error)) + "\n");
  }
  // Too few descriptors for the toolkit to start (it would abort, blaming its platform plugins),
  // or, once it has, for the folder to be watched: 1, with the limit and how to raise it.
  struct Scarce {
    rlim_t limit;
    std::string says;
  };
  for (const Scarce& s :
       {Scarce{4, "wendrel-watch: too few file descriptors are available to start"},
        Scarce{5, "wendrel-watch: too few file descriptors are available to start"},
        Scarce{6, "wendrel-watch: " + top.Path() + ": " +
                      HResultText(HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)) + "\n"}}) {
    SCOPED_TRACE(s.limit);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' run time holds descriptors of its own: with one to spare, the toolkit starts
    // or not by its count, not the command's.
    if (s.limit == 6) continue;
#endif
    WatchProcess watch({"--timeout", "5", top.Path()}, WithFileLimit(s.limit));
    EXPECT_EQ(watch.Wait(), 1);
    const std::string errors = watch.Errors();
    EXPECT_EQ(errors.rfind(s.says, 0), 0u) << errors;
    EXPECT_NE(errors.find("the limit is " + std::to_string(s.limit) + " (ulimit -n)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("plugin"), std::string::npos) << errors;
    EXPECT_EQ(watch.output, "");
  }
  // --timeout: 0 once the time is up, with nothing happening.
  {
    WatchProcess watch({"--timeout", "0.3", top.Path()});
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.output, "");
  }
  // --count: 0 after exactly that many records, however many more changes come.
  {
    WatchProcess watch({"--count", "3", "--events", "created", top.Path()});
    watch.WaitUntilWatching(top / "probe");
    for (int i = 0; i < 10; ++i) std::ofstream(top / ("c" + std::to_string(i)));
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.output, "created\t" + top / "c0\ncreated\t" + top / "c1\n");
  }
  // SIGTERM and SIGINT: 0, with what was printed before kept.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    WatchProcess watch({top.Path()});
    watch.WaitUntilWatching(top / "probe");
    ::kill(watch.Pid(), sig);
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.Errors(), "Watching 1 folder.\n");
  }
  // Its reader gone: 0, also while nothing changes.
  {
    WatchProcess watch({top.Path()});
    watch.WaitUntilWatching(top / "probe");
    watch.CloseOutput();
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.Errors(), "Watching 1 folder.\n");
  }
}

TEST(WatchCommand, AReaderThatIsSlowLosesNothing) {
  TempFolder top;
  WatchProcess watch({"--events", "created", top.Path()});
  watch.WaitUntilWatching(top / "probe");
  // Far more than a pipe holds, all made while nobody reads.
  constexpr int kFiles = 30000;
  // Each record is over ten bytes, so these come to more than 300,000, against the 65,536 a Linux
  // pipe holds by default.
  for (int i = 0; i < kFiles; ++i) std::ofstream(top / ("f" + std::to_string(i)));
  // The newline belongs to the text waited for, so the last line is complete when the lines are
  // counted.
  const std::string last = "created\t" + top / ("f" + std::to_string(kFiles - 1)) + "\n";
  ASSERT_TRUE(watch.ReadUntilContains(last, 60000));
  std::size_t lines = 0;
  for (char c : watch.output) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<std::size_t>(kFiles));
  EXPECT_EQ(watch.output.find("folder-updated"), std::string::npos);
}

// The names back from a JSON string as the manual page tells: \udcXX is the byte XX.
std::string DecodeJsonString(const std::string& json, std::size_t& at) {
  // On entry at is on the opening quote; on return it is just past the closing one.
  std::string out;
  EXPECT_EQ(json[at], '"');
  for (++at; at < json.size() && json[at] != '"'; ++at) {
    if (json[at] != '\\') {
      out += json[at];
      continue;
    }
    const char e = json[++at];
    if (e == 'n')
      out += '\n';
    else if (e == 't')
      out += '\t';
    else if (e == 'r')
      out += '\r';
    else if (e == 'u') {
      const unsigned u = static_cast<unsigned>(std::stoul(json.substr(at + 1, 4), nullptr, 16));
      // Leaves at on the last hex digit; the loop's own step moves past it.
      at += 4;
      if (u >= 0xDC80 && u <= 0xDCFF)
        out += static_cast<char>(u - 0xDC00);
      else if (u < 0x80)
        out += static_cast<char>(u);
      else
        ADD_FAILURE() << "unexpected escape " << u;
    } else {
      out += e;
    }
  }
  ++at;
  return out;
}

std::string JsonField(const std::string& line, const std::string& key) {
  // The opening quote is part of the search, so "path" is not found inside "new_path".
  std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "<none>";
  // Skips the key, its two quotes and the colon, 4 + 3 = 7 for "path", to land on the value's
  // opening quote.
  at += key.size() + 3;
  return DecodeJsonString(line, at);
}

TEST(WatchCommand, NamesThatAreNotUtf8RoundTripThroughJsonAndNul) {
  const std::vector<std::string> names = {"caf\xE9",   "\xFF\xFE",           "line\nbreak",
                                          "tab\there", "quote\"back\\slash", "\xC3\xA9t\xC3\xA9",
                                          "\x7F\x01"};
  for (bool json : {true, false}) {
    SCOPED_TRACE(json ? "--json" : "-0");
    TempFolder top;
    WatchProcess watch({json ? "--json" : "-0", "--events", "created,renamed", top.Path()});
    watch.WaitUntilWatching(top / "probe");
    watch.output.clear();
    for (const std::string& n : names) std::ofstream(top / n);
    std::filesystem::rename(top / names[1], top / (names[1] + "\x80"));
    const std::string fence = top / "fence";
    std::ofstream(fence).put('x');
    // With -0 the terminating NUL is part of the text looked for; adding it as a char keeps it in
    // the string.
    ASSERT_TRUE(watch.ReadUntilContains(json ? "\"" + fence + "\"" : fence + '\0'));
    const char end = json ? '\n' : '\0';
    std::vector<std::string> records;
    std::size_t start = 0;
    for (std::size_t e; (e = watch.output.find(end, start)) != std::string::npos; start = e + 1)
      records.push_back(watch.output.substr(start, e - start));
    // Seven creations, the rename and the fence make nine. A name with a newline in it must not
    // split its record in either format.
    ASSERT_EQ(records.size(), names.size() + 2) << watch.output;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (json) {
        EXPECT_EQ(JsonField(records[i], "kind"), "created");
        EXPECT_EQ(JsonField(records[i], "path"), top / names[i]);
        EXPECT_EQ(records[i].find("new_path"), std::string::npos);
        EXPECT_NE(records[i].find("\"time\":\"20"), std::string::npos) << records[i];
        // Plain ASCII text: what is not is escaped or well-formed UTF-8.
      } else {
        EXPECT_EQ(records[i], "created\t" + top / names[i]);
      }
    }
    // The rename was made after all the creations, so its record follows theirs and comes just
    // before the fence's.
    const std::string& renamed = records[names.size()];
    if (json) {
      EXPECT_EQ(JsonField(renamed, "kind"), "renamed");
      EXPECT_EQ(JsonField(renamed, "path"), top / names[1]);
      EXPECT_EQ(JsonField(renamed, "new_path"), top / (names[1] + "\x80"));
    } else {
      EXPECT_EQ(renamed, "renamed\t" + top / names[1] + "\t" + top / (names[1] + "\x80"));
    }
  }
}

// A string of the placeholders' values: {T} the run's top folder, {W1} and {W2} two folders in it
// (each with a subfolder s), {F} a file beside them.
std::string Expand(std::string text, const std::string& top) {
  const std::pair<std::string, std::string> names[] = {
      {"{W1}", top + "/w1"}, {"{W2}", top + "/w2"}, {"{F}", top + "/folders"}, {"{T}", top}};
  for (const auto& [from, to] : names)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  return text;
}

// The times of a record as the pattern shows them: {ISO} for ISO 8601 in UTC with microseconds,
// {DATE} for a date and time as "%Y-%m-%d %H:%M:%S" shows them.
std::string MaskTimes(const std::string& text) {
  static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  return std::regex_replace(std::regex_replace(text, iso, "{ISO}"), date, "{DATE}");
}

TEST(WatchCommand, EachCommandLineGivesExactlyItsRecordsAndStatus) {
  namespace fs = std::filesystem;
  using namespace std::string_literals;
  const std::string usage = "\nTry 'wendrel-watch --help' for more information.\n";
  struct Row {
    std::vector<std::string> args;
    Launch launch;
    std::string file;                                   // written to {F} before the start
    std::function<void(const std::string& t)> changes;  // made once the command is ready
    std::string out, err;
    int status;
  };
  auto makeAB = [](const std::string& t) {
    Touch(t + "/w1/a");
    Touch(t + "/w2/b");
  };
  auto makeWriteRemove = [](const std::string& t) {
    Touch(t + "/w1/a");
    Append(t + "/w1/a");
    fs::remove(t + "/w1/a");
  };
  const std::string createdAB = "created\t{W1}/a\ncreated\t{W2}/b\n";
  const std::vector<Row> rows = {
      // Several folders, named or read from a file or from standard input.
      {{"--count", "2", "{W1}", "{W2}"}, {}, "", makeAB, createdAB, "Watching 2 folders.\n", 0},
      {{"--count", "2", "--from-file", "{F}"},
       {},
       "{W1}\n\n{W2}\n",
       makeAB,
       createdAB,
       "Watching 2 folders.\n",
       0},
      {{"--count", "2", "{W1}", "--from-file", "-"},
       WithInput("{W2}\n"),
       "",
       makeAB,
       createdAB,
       "Watching 2 folders.\n",
       0},
      {{"-0", "--count", "2", "--from-file=-"},
       WithInput("{W1}\0{W2}\0"s),
       "",
       makeAB,
       "created\t{W1}/a\0created\t{W2}/b\0"s,
       "Watching 2 folders.\n",
       0},
      // Named twice, or inside another with -r: its changes come once.
      {{"-r", "--count", "2", "{W1}", "{W1}/s", "{W1}/"},
       {},
       "",
       [](auto& t) {
         Touch(t + "/w1/s/c");
         Touch(t + "/w1/d");
       },
       "created\t{W1}/s/c\ncreated\t{W1}/d\n",
       "Watching 2 folders.\n",
       0},
      {{"{W1}", "{T}/missing", "{W2}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: {T}/missing: " + HResultText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) +
           "\n",
       1},
      {{"--from-file", "{T}/none"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: {T}/none: No such file or directory\n",
       1},
      {{"--from-file", "{F}"},
       {},
       "\n",
       nullptr,
       "",
       "wendrel-watch: no folder given: {F} names none" + usage,
       2},
      // Options that add up, and one value given twice.
      {{"--events", "created", "--events", "deleted", "--count", "2", "{W1}"},
       {},
       "",
       makeWriteRemove,
       "created\t{W1}/a\ndeleted\t{W1}/a\n",
       "Watching 1 folder.\n",
       0},
      {{"--events", "created,  deleted", "--count=2", "--count", "2", "{W1}"},
       {},
       "",
       makeWriteRemove,
       "created\t{W1}/a\ndeleted\t{W1}/a\n",
       "Watching 1 folder.\n",
       0},
      {{"--events", "created,", "deleted", "--count", "2", "{W1}"},
       {},
       "",
       makeWriteRemove,
       "created\t{W1}/a\ndeleted\t{W1}/a\n",
       "Watching 1 folder.\n",
       0},
      {{"--count", "1", "--count", "3", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: --count given twice, as '1' and as '3'" + usage,
       2},
      {{"--events", "created,,deleted", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: an empty name in --events 'created,,deleted' (known: created, deleted, "
       "renamed, "
       "updated, attributes, folder-created, folder-deleted, folder-renamed, folder-updated)" +
           usage,
       2},
      // Formats.
      {{"--format", R"(%k|%p|%n|%%|%0|\t|\n|\\)", "--count", "2", "{W1}"},
       {},
       "",
       [](auto& t) {
         Touch(t + "/w1/a");
         fs::rename(t + "/w1/a", t + "/w1/b");
       },
       "created|{W1}/a||%|\0|\t|\n|\\\nrenamed|{W1}/a|{W1}/b|%|\0|\t|\n|\\\n"s,
       "Watching 1 folder.\n",
       0},
      {{"-0", "--format", "%k %t", "--count", "1", "{W1}"},
       {},
       "",
       [](auto& t) { Touch(t + "/w1/a"); },
       "created {ISO}\0"s,
       "Watching 1 folder.\n",
       0},
      {{"--format", "%t|%k", "--time-format", "%Y-%m-%d %H:%M:%S %z %Z %%", "--count", "1", "{W1}"},
       WithEnv("TZ=XST-3"),
       "",
       [](auto& t) { Touch(t + "/w1/a"); },
       "{DATE} +0300 XST %|created\n",
       "Watching 1 folder.\n",
       0},
      {{"--format", "%k %x", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: unknown conversion '%x' in --format (known: %k %p %n %t %% %0 \\t \\n "
       "\\\\)" +
           usage,
       2},
      {{"--format", "%t", "--time-format", "%Q", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: unknown conversion '%Q' in --time-format" + usage,
       2},
      {{"--json", "--format", "%p", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: --json and --format cannot be used together" + usage,
       2},
      // Ready: said on standard error, or not, or told through a descriptor of its own.
      {{"-q", "--timeout", "0.2", "{W1}"}, {}, "", nullptr, "", "", 0},
      {{"--ready-fd", "3", "--count", "1", "{W1}"},
       WithReadyPipe(),
       "",
       [](auto& t) { Touch(t + "/w1/a"); },
       "created\t{W1}/a\n",
       "",
       0},
      {{"--ready-fd", "999999", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: --ready-fd 999999: Bad file descriptor\n",
       1},
      // What is left out: patterns given, read from a file or standard input, in their order
      // (a later one wins), and the .gitignore files of the tree, read again when they change.
      {{"-r", "--exclude", "s/", "--exclude", "*.tmp", "--count", "1", "{W1}"},
       {},
       "",
       [](auto& t) {
         Touch(t + "/w1/s/x");
         Touch(t + "/w1/a.tmp");
         Touch(t + "/w1/b");
       },
       "created\t{W1}/b\n",
       "Watching 1 folder.\n",
       0},
      {{"-r", "--exclude-from", "{F}", "--exclude", "!keep.tmp", "--count", "2", "{W1}"},
       {},
       "# what editors leave\r\n*.tmp\n",
       [](auto& t) {
         Touch(t + "/w1/a.tmp");
         Touch(t + "/w1/keep.tmp");
         Touch(t + "/w1/b");
       },
       "created\t{W1}/keep.tmp\ncreated\t{W1}/b\n",
       "Watching 1 folder.\n",
       0},
      {{"-r", "--exclude", "!keep.tmp", "--exclude-from=-", "--count", "1", "{W1}"},
       WithInput("*.tmp\n"),
       "",
       [](auto& t) {
         Touch(t + "/w1/keep.tmp");
         Touch(t + "/w1/b");
       },
       "created\t{W1}/b\n",
       "Watching 1 folder.\n",
       0},
      {{"-r", "--gitignore", "--events", "created", "--count", "2", "{W1}"},
       {},
       "",
       [](auto& t) {
         std::ofstream(t + "/w1/.gitignore") << "*.o\n";
         Touch(t + "/w1/a.o");
         Touch(t + "/w1/s/b.o");
         Touch(t + "/w1/c");
       },
       "created\t{W1}/.gitignore\ncreated\t{W1}/c\n",
       "Watching 1 folder.\n",
       0},
      {{"--exclude-from", "{T}/none", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: {T}/none: No such file or directory\n",
       1},
      {{"--exclude-from", "-", "--from-file", "-", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: standard input can be read for one of --from-file and --exclude-from "
       "only" +
           usage,
       2},
      // Timeouts: 0 is none, and any the clock counts is taken.
      {{"--timeout", "0", "--count", "1", "{W1}"},
       {},
       "",
       [](auto& t) { Touch(t + "/w1/a"); },
       "created\t{W1}/a\n",
       "Watching 1 folder.\n",
       0},
      {{"--timeout", "10000000000", "--count", "1", "{W1}"},
       {},
       "",
       [](auto& t) { Touch(t + "/w1/a"); },
       "created\t{W1}/a\n",
       "Watching 1 folder.\n",
       0},
      {{"--timeout", "9223372036854775808", "{W1}"},
       {},
       "",
       nullptr,
       "",
       "wendrel-watch: --timeout takes at most 9223372036854775807 seconds, not "
       "'9223372036854775808'" +
           usage,
       2},
  };
  for (const Row& row : rows) {
    TempFolder top;
    std::vector<std::string> args;
    std::string line;
    for (const std::string& a : row.args) {
      args.push_back(Expand(a, top.Path()));
      line += " " + a;
    }
    SCOPED_TRACE("wendrel-watch" + line);
    for (const char* w : {"w1", "w2"}) fs::create_directories(top / w + "/s");
    if (!row.file.empty()) std::ofstream(top / "folders") << Expand(row.file, top.Path());
    Launch launch = row.launch;
    launch.input = Expand(launch.input, top.Path());
    WatchProcess watch(args, launch);
    if (row.changes) {
      ASSERT_TRUE(watch.WaitUntilReady()) << watch.errors << watch.readyText;
      row.changes(top.Path());
    }
    EXPECT_EQ(watch.Wait(), row.status);
    EXPECT_EQ(MaskTimes(watch.output), Expand(row.out, top.Path()));
    EXPECT_EQ(watch.Errors(), Expand(row.err, top.Path()));
  }
}

TEST(WatchCommand, TimeFormatsGiveWhatTheirConversionsSay) {
  struct Case {
    const char* tz;
    std::int64_t micros;
    const char* format;
    std::string text;
  };
  // 2021-01-03 is a Sunday in the last ISO week of 2020; 2024-12-30 a Monday in the first of 2025.
  const std::int64_t jan3 = 1609677296LL * 1000000 + 654321;  // 2021-01-03T12:34:56.654321Z
  const std::int64_t dec30 = 1735516800LL * 1000000;          // 2024-12-30T00:00:00Z
  const std::vector<Case> cases = {
      {"UTC0", jan3, "", "2021-01-03T12:34:56.654321Z"},
      {"XST-3", jan3, "", "2021-01-03T12:34:56.654321Z"},
      {"UTC0", -1, "", "1969-12-31T23:59:59.999999Z"},
      {"UTC0", jan3, "%Y-%m-%d %H:%M:%S %j %s", "2021-01-03 12:34:56 003 1609677296"},
      {"UTC0", jan3, "%G-W%V-%u %g %U %W %w", "2020-W53-7 20 01 00 0"},
      {"UTC0", dec30, "%G-W%V-%u %U %W %j", "2025-W01-1 52 53 365"},
      {"UTC0", jan3, "%a %A %b %h %B %p %I %C %y %e|%D|%F|%T|%R|%r",
       "Sun Sunday Jan Jan January PM 12 20 21  3|01/03/21|2021-01-03|12:34:56|12:34|12:34:56 PM"},
      {"UTC0", jan3, "%c|%x|%X|%Ec|%Oy|%n|%t|%%",
       "Sun Jan  3 12:34:56 2021|01/03/21|12:34:56|"
       "Sun Jan  3 12:34:56 2021|21|\n|\t|%"},
      {"XST-3", jan3, "%H:%M %z %Z", "15:34 +0300 XST"},
      {"YST+5:30", jan3, "%F %H:%M %z %Z", "2021-01-03 07:04 -0530 YST"},
      {"UTC0", dec30 - 1000000, "%F %T %I %p", "2024-12-29 23:59:59 11 PM"},
  };
  // The zone is the process's own: nothing else here reads it while this test runs.
  const char* const saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.format);
    ::setenv("TZ", c.tz, 1);  // NOLINT(concurrency-mt-unsafe)
    ::tzset();
    EXPECT_EQ(FormatWatchTime(c.format, c.micros), c.text);
  }
  if (saved)
    ::setenv("TZ", before.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  else
    ::unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
  ::tzset();
}

// --settle, as each way of saving a file gives it: one record for each path, however many writes
// went into it, and in the order of the path's other records.
TEST(WatchCommand, EachSaveStyleGivesOneRecordUnderSettle) {
  namespace fs = std::filesystem;
  struct Style {
    const char* what;
    std::vector<std::string> events;  // --events, when not all
    std::function<void(const std::string& w)> save;
    std::vector<std::string> records;
  };
  auto run = [](const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  const std::vector<Style> styles = {
      {"echo x >> a.c", {}, [](auto& w) { Append(w + "/a.c"); }, {"updated\ta.c"}},
      {"100 appends to a.c",
       {},
       [](auto& w) {
         for (int i = 0; i < 100; ++i) Append(w + "/a.c");
       },
       {"updated\ta.c"}},
      {"dd of 160 blocks into a new big.c",
       {},
       [&](auto& w) { run("dd if=/dev/zero of='" + w + "/big.c' bs=4k count=160 2>/dev/null"); },
       {"created\tbig.c", "updated\tbig.c"}},
      {"sed -i a.c",
       {"updated,renamed"},
       [&](auto& w) { run("sed -i s/a/b/ '" + w + "/a.c'"); },
       {"updated\tsedXXXXXX", "renamed\tsedXXXXXX\ta.c", "updated\ta.c"}},
      {"an editor's save: a new file written and renamed onto a.c",
       {},
       [](auto& w) {
         std::ofstream(w + "/.a.c.swp") << "saved\n";
         fs::rename(w + "/.a.c.swp", w + "/a.c");
       },
       {"created\t.a.c.swp", "updated\t.a.c.swp", "renamed\t.a.c.swp\ta.c", "updated\ta.c"}},
      {"written, attributes changed, written again",
       {},
       [](auto& w) {
         Append(w + "/a.c");
         fs::permissions(w + "/a.c", fs::perms::owner_read | fs::perms::owner_write);
         Append(w + "/a.c");
       },
       {"updated\ta.c", "attributes\ta.c"}},
      {"written, then deleted",
       {},
       [](auto& w) {
         Append(w + "/a.c");
         fs::remove(w + "/a.c");
       },
       {"updated\ta.c", "deleted\ta.c"}},
      {"written in a folder that is then renamed",
       {},
       [](auto& w) {
         Append(w + "/d/x");
         fs::rename(w + "/d", w + "/e");
       },
       {"updated\td/x", "folder-renamed\td\te"}},
      {"made, never written", {}, [](auto& w) { Touch(w + "/new.c"); }, {"created\tnew.c"}},
  };
  for (const Style& style : styles) {
    SCOPED_TRACE(style.what);
    TempFolder top;
    const std::string& w = top.Path();
    std::ofstream(w + "/a.c") << "a line\n";
    fs::create_directory(w + "/d");
    Touch(w + "/d/x");
    Touch(w + "/fence");
    std::vector<std::string> args = {"-r", "--settle", "500"};
    for (const std::string& e : style.events) args.insert(args.end(), {"--events", e});
    args.push_back(w);
    WatchProcess watch(args);
    ASSERT_TRUE(watch.WaitUntilReady());
    style.save(w);
    // Held itself, the fence's record comes after whatever was held before it.
    Append(w + "/fence");
    ASSERT_TRUE(watch.ReadUntilContains("\t" + w + "/fence\n")) << watch.output;
    static const std::regex sedTemporary("/sed[A-Za-z0-9]{6}");
    std::vector<std::string> lines =
        LinesBefore(std::regex_replace(watch.output, sedTemporary, "/sedXXXXXX"), "/fence", w);
    EXPECT_EQ(lines, style.records) << watch.output;
  }
}

// The README's example as it is printed there, in a shell, its `make test` a target that notes
// each run: every save of a C file runs it once, however the file was saved.
TEST(WatchCommand, TheReadmeExampleRunsTheTestsOncePerSave) {
  namespace fs = std::filesystem;
  std::ifstream readme(WENDREL_SOURCE_DIR "/README.md");
  std::string script, line;
  bool in = false;
  while (std::getline(readme, line)) {
    if (line.starts_with("# Run the tests")) in = true;
    if (in) script += line + "\n";
    if (in && line == "done") break;
  }
  ASSERT_NE(script.find("make test"), std::string::npos) << "no example in the README";
  TempFolder top;
  const std::string& home = top.Path();
  const std::string src = home + "/src";
  fs::create_directory(src);
  std::ofstream(src + "/a.c") << "int a;\n";
  std::ofstream(home + "/Makefile") << "test:\n\t@cat state >> runs\n";
  auto state = [&](const std::string& s) { std::ofstream(home + "/state") << s << "\n"; };
  auto runs = [&] {
    std::ifstream log(home + "/runs");
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    return lines;
  };
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const char* const inherited = std::getenv("PATH");
  const std::string path = fs::path(WENDREL_WATCH).parent_path().string() + ":" +
                           (inherited ? inherited : "/usr/bin:/bin");
  std::vector<std::string> vars = {"HOME=" + home, "PATH=" + path};
  for (char** e = environ; *e; ++e) {
    const std::string_view var = *e;
    if (!var.starts_with("HOME=") && !var.starts_with("PATH=") && !var.starts_with("MAKE") &&
        !var.starts_with("MFLAGS=") && !var.starts_with("DISPLAY="))
      vars.emplace_back(var);
  }
  std::vector<char*> env;
  env.reserve(vars.size() + 1);
  for (std::string& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::setpgid(0, 0);
    if (::chdir(home.c_str()) != 0) ::_exit(126);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(argv[0], const_cast<char**>(argv), env.data());
    ::_exit(127);
  }
  ::close(err[1]);
  // Ends the shell and the command in its pipeline: the process group the shell leads.
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{shell};
  std::string said;
  char buf[256];
  while (said.find("Watching 1 folder.\n") == std::string::npos) {
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << said;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  auto waitForRuns = [&](std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (runs().size() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return runs().size() >= n;
  };
  struct Save {
    const char* what;
    std::string command;
  };
  const std::vector<Save> saves = {
      {"sed -i", "sed -i s/a/b/ src/a.c"},
      {"editor", "printf 'int b;\\n' > src/.a.c.swp && mv src/.a.c.swp src/a.c"},
      {"dd", "dd if=/dev/zero of=src/big.c bs=4k count=160 2>/dev/null"},
  };
  std::vector<std::string> expected;
  for (const Save& save : saves) {
    state(save.what);
    ASSERT_EQ(std::system(("cd '" + home + "' && " + save.command).c_str()), 0) << save.command;
    expected.push_back(save.what);
    ASSERT_TRUE(waitForRuns(expected.size())) << save.what;
  }
  // A last save whose run comes after any that a save above still owed.
  state("end");
  std::ofstream(src + "/end.c") << "int end;\n";
  expected.push_back("end");
  ASSERT_TRUE(waitForRuns(expected.size()));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (runs().back() != "end" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(runs(), expected);
}

}  // namespace
