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
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "win/Windows.h"

extern char** environ;

namespace {

using testsupport::Append;
using testsupport::TempFolder;
using testsupport::Touch;

// The command running, its standard output and error read through pipes. `fileLimit`: it starts
// with only the standard three descriptors open and that limit on them.
class WatchProcess {
 public:
  explicit WatchProcess(const std::vector<std::string>& args, rlim_t fileLimit = 0) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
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
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      if (fileLimit) {
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        const rlimit limit{fileLimit, fileLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(WENDREL_WATCH, argv.data(), env.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~WatchProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    CloseOutput();
    if (err_ >= 0) ::close(err_);
  }

  // Reads standard output until `done` holds for what has come, or the time runs out.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(output)) {
      if (out_ < 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return done(output);
      output.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool ReadUntilContains(const std::string& text, int timeoutMs = 20000) {
    return ReadUntil([&](const std::string& o) { return o.find(text) != std::string::npos; },
                     timeoutMs);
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

  // The exit status, after reading everything that is left.
  int Wait() {
    if (!exited_) {
      ReadUntil([](const std::string&) { return false; }, 30000);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }
  std::string Errors() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  void CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  pid_t Pid() const { return pid_; }

  std::string output;

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// The records before the fence's own, with the watched folder's path left out.
std::vector<std::string> LinesBefore(const std::string& output, const std::string& fence,
                                     const std::string& root) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = output.substr(start, nl - start);
    if (line.find(fence) != std::string::npos) break;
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
                                               {top.Path(), top.Path()},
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
    WatchProcess watch({"--timeout", "5", top.Path()}, s.limit);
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
    EXPECT_EQ(watch.Errors(), "");
  }
  // Its reader gone: 0, also while nothing changes.
  {
    WatchProcess watch({top.Path()});
    watch.WaitUntilWatching(top / "probe");
    watch.CloseOutput();
    EXPECT_EQ(watch.Wait(), 0);
    EXPECT_EQ(watch.Errors(), "");
  }
}

TEST(WatchCommand, AReaderThatIsSlowLosesNothing) {
  TempFolder top;
  WatchProcess watch({"--events", "created", top.Path()});
  watch.WaitUntilWatching(top / "probe");
  // Far more than a pipe holds, all made while nobody reads.
  constexpr int kFiles = 30000;
  for (int i = 0; i < kFiles; ++i) std::ofstream(top / ("f" + std::to_string(i)));
  const std::string last = "created\t" + top / ("f" + std::to_string(kFiles - 1)) + "\n";
  ASSERT_TRUE(watch.ReadUntilContains(last, 60000));
  std::size_t lines = 0;
  for (char c : watch.output) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<std::size_t>(kFiles));
  EXPECT_EQ(watch.output.find("folder-updated"), std::string::npos);
}

// The names back from a JSON string as the manual page tells: \udcXX is the byte XX.
std::string DecodeJsonString(const std::string& json, std::size_t& at) {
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
  std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "<none>";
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
    ASSERT_TRUE(watch.ReadUntilContains(json ? "\"" + fence + "\"" : fence + '\0'));
    const char end = json ? '\n' : '\0';
    std::vector<std::string> records;
    std::size_t start = 0;
    for (std::size_t e; (e = watch.output.find(end, start)) != std::string::npos; start = e + 1)
      records.push_back(watch.output.substr(start, e - start));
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

}  // namespace
