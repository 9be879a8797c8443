// The change-notification service at the kernel's limits: its queue overflowing, the watch limit,
// folders it may not read. Limits and permissions are changed only in child processes of the test's
// own (a user namespace of their own, or capabilities dropped), never for the machine.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "ChangeNotifyFixture.h"
#include "Loop.h"
#include "shell/ShlObj.h"
#include "shell/linux/ChangeNotify.h"

namespace {

using cn::Fence;
using cn::MakeDir;
using cn::Note;
using cn::Recorder;
using cn::TempDir;
using cn::Touch;
using cn::Watcher;

long ReadNumber(const std::string& path) {
  std::ifstream in(path);
  long v = -1;
  in >> v;
  return v;
}

bool WriteText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Runs `body` in a forked child, which has only this thread, and returns what it says: empty when
// all was well, "skip: ..." when the machine cannot do it, else what went wrong. Nothing may be
// registered in the parent at the time, so the child starts the service afresh.
std::string InChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& e) {
      said = std::string("exception: ") + e.what();
    }
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += " (the child ended abnormally)";
  return said;
}

// In a child: what the service warns goes to `path`, for the parent to read once the child ends.
void StderrTo(const std::string& path) {
  const int err = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(err, 2);
  ::close(err);
}

void ExpectChild(const std::string& said) {
  if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, "");
}

// A child has no loop running: it dispatches by hand until `done` or time runs out.
bool DispatchUntil(const std::function<bool()>& done) {
  for (int i = 0; i < cn::kWaitMs; ++i) {
    DispatchPostedMessages();
    if (done()) return true;
    ::usleep(1000);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Overflow

TEST(ChangeNotifyLimits, AnOverflowTellsEveryRegistrationAndTheTreeIsWalkedAgain) {
  TempDir t;
  Fence fence;
  Watcher tree(t.Path(), true);
  Watcher flat(t.Path(), false);
  ASSERT_NE(tree.id(), 0u);
  ASSERT_NE(flat.id(), 0u);
  const long queued = ReadNumber("/proc/sys/fs/inotify/max_queued_events");
  ASSERT_GT(queued, 0);
  const std::uint64_t overflowsBefore = ChangeNotifyOverflowCount();

  // Held, the reader leaves everything in the kernel's queue until it is full.
  ChangeNotifyHoldReader(true);
  const int dir = ::open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (long i = 0; i < queued + 1000; ++i)
    ::close(::openat(dir, ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ::close(dir);
  MakeDir(t / "madeWhileLost");  // its own event is lost: only walking the tree again finds it
  ChangeNotifyHoldReader(false);

  ASSERT_TRUE(tree.WaitFor({SHCNE_UPDATEDIR, t.Path(), ""}));
  ASSERT_TRUE(flat.WaitFor({SHCNE_UPDATEDIR, t.Path(), ""}));
  EXPECT_GT(ChangeNotifyOverflowCount(), overflowsBefore);
  fence.Pass();
  EXPECT_EQ(tree.rec.Count(SHCNE_UPDATEDIR), 1);
  EXPECT_EQ(flat.rec.Count(SHCNE_UPDATEDIR), 1);

  tree.rec.notes.clear();
  Touch(t / "madeWhileLost/x");
  fence.Pass();
  EXPECT_EQ(tree.rec.notes, (std::vector<Note>{{SHCNE_CREATE, t / "madeWhileLost/x", ""}}));
  EXPECT_EQ(ChangeNotifyWatchCount(), 3u);  // the fence's folder, the tree's two
}

// ---------------------------------------------------------------------------------------------
// The watch limit, lowered in a user namespace of the child's own

// `setting` is a file of /proc/sys/user, which limits that namespace alone.
std::string EnterNamespaceWithLimit(const std::string& setting, long limit) {
  if (::unshare(CLONE_NEWUSER) != 0)
    return std::string("skip: user namespaces are not available: ") +
           std::generic_category().message(errno);
  WriteText("/proc/self/setgroups", "deny");
  if (!WriteText("/proc/self/uid_map", "0 0 1\n") || !WriteText("/proc/self/gid_map", "0 0 1\n"))
    return "skip: cannot map the user in a new user namespace";
  const std::string file = "/proc/sys/user/" + setting;
  if (!WriteText(file, std::to_string(limit)))
    return "skip: cannot set the namespace's " + setting + ": " +
           std::generic_category().message(errno);
  if (ReadNumber(file) != limit) return "skip: the limit did not take";
  return {};
}

std::string EnterNamespaceWithWatchLimit(long limit) {
  return EnterNamespaceWithLimit("max_inotify_watches", limit);
}

TEST(ChangeNotifyLimits, TheInstanceLimitRefusesWithItsNameAndValue) {
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  ExpectChild(InChild([&]() -> std::string {
    if (std::string s = EnterNamespaceWithLimit("max_inotify_instances", 0); !s.empty()) return s;
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    if (Watcher::Register(h, t.Path(), false, SHCNE_DISKEVENTS) != 0)
      return "registered without an instance";
    if (GetLastError() != ERROR_INSTANCE_LIMIT) return "refused with " + ErrorText(GetLastError());
    const std::string text = ErrorText(ERROR_INSTANCE_LIMIT);
    if (text.find("limit of 0") == std::string::npos ||
        text.find("max_user_instances") == std::string::npos)
      return "the text names no limit: " + text;
    return {};
  }));
}

TEST(ChangeNotifyLimits, TheWatchLimitRefusesARegistrationWithItsNameAndValue) {
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  MakeDir(t / "anchor");
  MakeDir(t / "tree");
  for (int i = 0; i < 8; ++i) MakeDir(t / ("tree/s" + std::to_string(i)));
  ExpectChild(InChild([&]() -> std::string {
    if (std::string s = EnterNamespaceWithWatchLimit(5); !s.empty()) return s;
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    const ULONG anchor = Watcher::Register(h, t / "anchor", false, SHCNE_DISKEVENTS);
    if (!anchor) return "the anchor registration was refused: " + ErrorText(GetLastError());
    SetLastError(ERROR_SUCCESS);
    if (Watcher::Register(h, t / "tree", true, SHCNE_DISKEVENTS) != 0)
      return "a tree over the limit was registered";
    if (GetLastError() != ERROR_WATCH_LIMIT) return "refused with " + ErrorText(GetLastError());
    const std::string text = ErrorText(ERROR_WATCH_LIMIT);
    std::string wrong;
    for (const char* part :
         {"limit of 5 watched folders", "max_user_watches", "max_inotify_watches"})
      if (text.find(part) == std::string::npos)
        wrong += "the text lacks \"" + std::string(part) + "\": " + text + "\n";
    const int kernel = cn::KernelWatchCount(ChangeNotifyInotifyFd());
    if (kernel != 1) wrong += "watches left behind: " + std::to_string(kernel) + "\n";
    SHChangeNotifyDeregister(anchor);
    if (ChangeNotifyInotifyFd() != -1) wrong += "the service kept its descriptor\n";
    return wrong;
  }));
}

TEST(ChangeNotifyLimits, TheWatchLimitMetWhileATreeGrowsIsReportedForThatFolderAndWarnedOnce) {
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  MakeDir(t / "tree");
  const std::string errFile = t / "stderr";
  ExpectChild(InChild([&]() -> std::string {
    if (std::string s = EnterNamespaceWithWatchLimit(3); !s.empty()) return s;
    StderrTo(errFile);
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    const ULONG id = Watcher::Register(h, t / "tree", true, SHCNE_DISKEVENTS);
    if (!id) return "refused: " + ErrorText(GetLastError());
    for (const char* d : {"/a", "/b", "/c", "/d"}) ::mkdir((t / "tree" + d).c_str(), 0755);
    const bool told = DispatchUntil([&] {
      return rec.Has({SHCNE_UPDATEDIR, t / "tree/c", ""}) &&
             rec.Has({SHCNE_UPDATEDIR, t / "tree/d", ""});
    });
    SHChangeNotifyDeregister(id);
    std::fflush(stderr);
    std::ifstream in(errFile);
    std::stringstream all;
    all << in.rdbuf();
    const std::string warnings = all.str();
    std::string wrong;
    if (!told) wrong += "no SHCNE_UPDATEDIR for the folders beyond the limit\n";
    if (rec.Has({SHCNE_UPDATEDIR, t / "tree/a", ""}) ||
        rec.Has({SHCNE_UPDATEDIR, t / "tree/b", ""}))
      wrong += "SHCNE_UPDATEDIR for a folder that was watched\n";
    std::size_t count = 0;
    for (std::size_t at = 0; (at = warnings.find("Warning:", at)) != std::string::npos; ++at)
      ++count;
    if (count != 1) wrong += "warnings: " + std::to_string(count) + ": " + warnings + "\n";
    if (warnings.find("max_user_watches") == std::string::npos)
      wrong += "the warning names no limit: " + warnings;
    return wrong;
  }));
}

// ---------------------------------------------------------------------------------------------
// Folders that may not be read. Tests run as root, whom permission bits do not stop, so the child
// gives up its capabilities first.

std::string DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capset, &header, data) != 0)
    return std::string("skip: capset: ") + std::generic_category().message(errno);
  return {};
}

TEST(ChangeNotifyLimits, AnUnreadableSubfolderIsSkippedAndAnUnreadableFolderRefused) {
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  const std::string w = t / "w";
  MakeDir(w);
  MakeDir(w + "/open");
  MakeDir(w + "/locked");
  MakeDir(w + "/locked/inner");
  ASSERT_EQ(::chmod((w + "/locked").c_str(), 0), 0);
  ExpectChild(InChild([&]() -> std::string {
    if (std::string s = DropCapabilities(); !s.empty()) return s;
    if (::access((w + "/locked/inner").c_str(), F_OK) == 0)
      return "skip: permission bits do not apply here";
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    std::string wrong;
    SetLastError(ERROR_SUCCESS);
    if (Watcher::Register(h, w + "/locked", false, SHCNE_DISKEVENTS) != 0)
      wrong += "an unreadable folder was registered\n";
    if (GetLastError() != ERROR_ACCESS_DENIED)
      wrong += "refused with " + ErrorText(GetLastError()) + "\n";

    const ULONG id = Watcher::Register(h, w, true, SHCNE_DISKEVENTS);
    if (!id) return wrong + "refused: " + ErrorText(GetLastError());
    if (ChangeNotifyWatchCount() != 2)
      wrong += "watches: " + std::to_string(ChangeNotifyWatchCount()) + "\n";
    ::close(::open((w + "/open/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::chmod((w + "/locked").c_str(), 0100);  // its own entry changes, and that is seen
    if (!DispatchUntil([&] {
          return rec.Has({SHCNE_CREATE, w + "/open/f", ""}) &&
                 rec.Has({SHCNE_ATTRIBUTES, w + "/locked", ""});
        }))
      wrong += "the readable folder's change or the unreadable one's own change did not arrive\n";
    SHChangeNotifyDeregister(id);
    return wrong;
  }));
}

// Made readable during the watch: watched from then on, what it held already counted as there
// before (it is not made by the change of mode), what is made in it reported. The registration
// asks for no change of mode, so the service must ask the kernel for them itself.
TEST(ChangeNotifyLimits, ASubfolderMadeReadableIsWatchedFromThen) {
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  const std::string w = t / "w", locked = w + "/locked";
  MakeDir(w);
  MakeDir(w + "/open");
  MakeDir(locked);
  MakeDir(locked + "/inner");
  Touch(locked + "/old");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  cn::WaitPastStatusTimes(t.Path());
  ExpectChild(InChild([&]() -> std::string {
    if (std::string s = DropCapabilities(); !s.empty()) return s;
    if (::access((locked + "/inner").c_str(), F_OK) == 0)
      return "skip: permission bits do not apply here";
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    const LONG events = SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR | SHCNE_UPDATEDIR;
    const ULONG id = Watcher::Register(h, w, true, events);
    if (!id) return "refused: " + ErrorText(GetLastError());
    std::string wrong;
    if (::chmod(locked.c_str(), 0755) != 0)
      return std::string("chmod: ") + std::generic_category().message(errno);
    ::close(::open((locked + "/new").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::close(::open((locked + "/inner/deeper").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    // Queued after everything above: once it is here, so is all the rest.
    ::close(::open((w + "/open/fence").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (!DispatchUntil([&] { return rec.Has({SHCNE_CREATE, w + "/open/fence", ""}); }))
      wrong += "the fence did not arrive\n";
    // In any order: a listing may find what its folder's events would have told.
    std::vector<Note> want = {{SHCNE_CREATE, locked + "/new", ""},
                              {SHCNE_CREATE, locked + "/inner/deeper", ""},
                              {SHCNE_CREATE, w + "/open/fence", ""}};
    auto byPath = [](const Note& a, const Note& b) { return a.item < b.item; };
    std::sort(want.begin(), want.end(), byPath);
    std::sort(rec.notes.begin(), rec.notes.end(), byPath);
    if (rec.notes != want) {
      wrong += "got:";
      for (const Note& n : rec.notes) wrong += " " + std::to_string(n.event) + " " + n.item;
      wrong += "\n";
    }
    SHChangeNotifyDeregister(id);
    return wrong;
  }));
}

// ---------------------------------------------------------------------------------------------
// Descriptors and memory running out. A set-up that cannot be finished is refused, saying which
// resource ran out, and leaves nothing behind; a tree that grows later tells the folder it could
// not watch. Limits are lowered in children only.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WENDREL_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WENDREL_SANITIZED 1
#endif
#endif

// The sanitizers' own checks need descriptors (a pipe to probe memory), so with none left they
// report faults that are not there.
#ifdef WENDREL_SANITIZED
#define SKIP_IF_SANITIZED() GTEST_SKIP() << "the sanitizers need descriptors of their own"
#else
#define SKIP_IF_SANITIZED() (void)0
#endif

// A chain of folders deeper than the walk keeps descriptors for, so a set-up needs several.
void MakeChain(const std::string& top, int levels) {
  std::string d = top;
  MakeDir(d);
  for (int i = 0; i < levels; ++i) MakeDir(d += "/l" + std::to_string(i));
}

std::string SetLimit(int resource, rlim_t value) {
  rlimit lim{};
  if (::getrlimit(resource, &lim) != 0) return "skip: getrlimit failed";
  lim.rlim_cur = value;
  if (::setrlimit(resource, &lim) != 0)
    return std::string("skip: setrlimit: ") + std::generic_category().message(errno);
  return {};
}

std::string LeftBehind() {
  std::string wrong;
  if (ChangeNotifyWatchCount() != 0)
    wrong += "watches left: " + std::to_string(ChangeNotifyWatchCount()) + "\n";
  if (ChangeNotifyInotifyFd() != -1) wrong += "the service kept its descriptor\n";
  return wrong;
}

TEST(ChangeNotifyLimits, DescriptorsRunningOutRefuseARegistrationAndLeaveNothingBehind) {
  SKIP_IF_SANITIZED();
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  MakeChain(t / "tree", 40);
  ExpectChild(InChild([&]() -> std::string {
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    const int open = cn::OpenFdCount();
    std::string wrong;
    int refused = 0;
    // From none to spare up to more than the walk needs: each refused, or complete, never partial.
    for (rlim_t spare = 0; spare < 12; ++spare) {
      if (std::string s = SetLimit(RLIMIT_NOFILE, static_cast<rlim_t>(open) + spare); !s.empty())
        return s;
      SetLastError(ERROR_SUCCESS);
      const ULONG id = Watcher::Register(h, t / "tree", true, SHCNE_DISKEVENTS);
      const DWORD error = GetLastError();
      if (std::string s = SetLimit(RLIMIT_NOFILE, 4096); !s.empty()) return s;
      if (id) {
        if (ChangeNotifyWatchCount() != 41)
          wrong += "registered with " + std::to_string(spare) +
                   " spare descriptors: " + std::to_string(ChangeNotifyWatchCount()) + " watches\n";
        SHChangeNotifyDeregister(id);
        continue;
      }
      ++refused;
      if (error != ERROR_TOO_MANY_OPEN_FILES) wrong += "refused with " + ErrorText(error) + "\n";
      wrong += LeftBehind();
      if (cn::OpenFdCount() != open) wrong += "descriptors left open\n";
    }
    if (!refused) wrong += "never refused\n";
    const ULONG id = Watcher::Register(h, t / "tree", true, SHCNE_DISKEVENTS);
    if (!id) return wrong + "refused with descriptors to spare: " + ErrorText(GetLastError());
    if (ChangeNotifyWatchCount() != 41)
      wrong += "watches: " + std::to_string(ChangeNotifyWatchCount()) + "\n";
    SHChangeNotifyDeregister(id);
    return wrong;
  }));
}

TEST(ChangeNotifyLimits,
     DescriptorsRunningOutWhileATreeGrowsAreReportedForThatFolderAndWarnedOnce) {
  SKIP_IF_SANITIZED();
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  MakeDir(t / "tree");
  const std::string errFile = t / "stderr";
  ExpectChild(InChild([&]() -> std::string {
    StderrTo(errFile);
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    const ULONG id = Watcher::Register(h, t / "tree", true, SHCNE_DISKEVENTS);
    if (!id) return "refused: " + ErrorText(GetLastError());
    // No descriptor left at all: the limit at what is open, and any gaps below it filled.
    if (std::string s = SetLimit(RLIMIT_NOFILE, static_cast<rlim_t>(cn::OpenFdCount()) + 1);
        !s.empty())
      return s;
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    for (const char* d : {"/a", "/b"}) ::mkdir((t / "tree" + d).c_str(), 0755);
    const bool told = DispatchUntil([&] {
      return rec.Has({SHCNE_UPDATEDIR, t / "tree/a", ""}) &&
             rec.Has({SHCNE_UPDATEDIR, t / "tree/b", ""});
    });
    for (int fd : fillers) ::close(fd);
    if (std::string s = SetLimit(RLIMIT_NOFILE, 4096); !s.empty()) return s;
    std::string wrong;
    if (!told) wrong += "no SHCNE_UPDATEDIR for the folders that could not be watched\n";
    if (!rec.Has({SHCNE_MKDIR, t / "tree/a", ""})) wrong += "the folder itself was not reported\n";
    SHChangeNotifyDeregister(id);
    std::fflush(stderr);
    std::ifstream in(errFile);
    std::stringstream all;
    all << in.rdbuf();
    const std::string warnings = all.str();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = warnings.find("Warning:", at)) != std::string::npos; ++at)
      ++count;
    if (count != 1) wrong += "warnings: " + std::to_string(count) + ": " + warnings + "\n";
    if (warnings.find("ulimit -n") == std::string::npos)
      wrong += "the warning names no remedy: " + warnings;
    return wrong;
  }));
}

// The limit that leaves exactly `spare` descriptors free: only numbers below it take a place
// (one a shell left open above it takes none).
rlim_t LimitLeaving(int spare) {
  std::vector<long> open;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d))  // NOLINT(concurrency-mt-unsafe): one stream, one thread
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d))
        open.push_back(std::atol(e->d_name));
    ::closedir(d);
  }
  for (long limit = 1;; ++limit) {
    const long below = std::count_if(open.begin(), open.end(), [&](long fd) { return fd < limit; });
    if (limit - below == spare) return static_cast<rlim_t>(limit);
  }
}

// A comb: a chain `levels` deep with an empty sibling at each level, so a walk that goes down it
// has each level's folder still to come back to. Returns the deepest folder.
std::string MakeComb(const std::string& top, int levels) {
  std::string d = top;
  for (int i = 0; i < levels; ++i) {
    MakeDir(d + "/s" + std::to_string(i));
    MakeDir(d += "/k" + std::to_string(i));
  }
  return d;
}

// A tree of 1,100 folders and more set up, or grown, with few descriptors left: every folder is
// watched, and a change at the bottom is told. Nothing is refused while one folder at a time can
// be opened.
TEST(ChangeNotifyLimits, FewDescriptorsLeftStillWatchEveryFolderOfALargeTree) {
  SKIP_IF_SANITIZED();
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  MakeDir(t / "starter");
  MakeDir(t / "tree");
  for (int a = 0; a < 10; ++a) {
    MakeDir(t / "tree" + "/a" + std::to_string(a));
    for (int b = 0; b < 10; ++b) {
      const std::string ab = t / "tree" + "/a" + std::to_string(a) + "/b" + std::to_string(b);
      MakeDir(ab);
      for (int c = 0; c < 10; ++c) MakeDir(ab + "/c" + std::to_string(c));
    }
  }
  // Deeper than the walk keeps folders for, and than the fewer descriptors below can hold.
  constexpr int kCombLevels = 60;
  const std::string deep = MakeComb(t / "tree/a0/b0/c0", kCombLevels);
  const std::size_t folders = 1 + 10 + 100 + 1000 + 2 * kCombLevels;
  MakeDir(t / "grown");
  MakeDir(t / "incoming");
  const std::string deepIncoming = MakeComb(t / "incoming", kCombLevels);
  const std::size_t incoming = 1 + 2 * kCombLevels;

  struct Case {
    const char* what;
    int spare;  // descriptors left once the service runs
    bool grow;  // moved into a watched tree rather than registered
  };
  const Case cases[] = {
      {"one folder at a time, in place", 2, false},
      {"a handful, in place", 6, false},
      {"two helpers, then in place once the comb is deeper than they may hold", 24, false},
      {"every helper", 200, false},
      {"a tree moved in, grown with three left", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = std::string("made-") + std::to_string(c.spare);
    ExpectChild(InChild([&]() -> std::string {
      Recorder rec;
      HWND h = CreateWindowHandle(&rec, nullptr);
      // The service started with plenty, so what is left is the walk's alone.
      const ULONG starter = Watcher::Register(h, t / "starter", false, SHCNE_DISKEVENTS);
      if (!starter) return "the service did not start: " + ErrorText(GetLastError());
      ULONG grown = 0;
      if (c.grow && !(grown = Watcher::Register(h, t / "grown", true, SHCNE_DISKEVENTS)))
        return "refused with plenty: " + ErrorText(GetLastError());
      if (std::string s = SetLimit(RLIMIT_NOFILE, LimitLeaving(c.spare)); !s.empty()) return s;
      std::string wrong;
      std::size_t expected = 1;
      std::string bottom;
      ULONG id = 0;
      if (c.grow) {
        if (::rename((t / "incoming").c_str(), (t / "grown/in").c_str()) != 0)
          return "rename failed";
        expected += 1 + incoming;
        bottom = t / "grown/in" + deepIncoming.substr((t / "incoming").size());
        if (!DispatchUntil([&] { return ChangeNotifyWatchCount() == expected; }))
          wrong += "watches once grown: " + std::to_string(ChangeNotifyWatchCount()) + "\n";
      } else {
        SetLastError(ERROR_SUCCESS);
        id = Watcher::Register(h, t / "tree", true, SHCNE_DISKEVENTS);
        if (!id) wrong += "refused: " + ErrorText(GetLastError()) + "\n";
        expected += folders;
        bottom = deep;
        if (ChangeNotifyWatchCount() != expected)
          wrong += "watches: " + std::to_string(ChangeNotifyWatchCount()) + "\n";
      }
      const std::string made = bottom.append("/").append(file);
      Touch(made);
      if (!DispatchUntil([&] { return rec.Has({SHCNE_CREATE, made, ""}); }))
        wrong += "the change at the bottom was not told\n";
      if (rec.Count(SHCNE_UPDATEDIR) != 0) wrong += "a folder was reported as not watched\n";
      if (std::string s = SetLimit(RLIMIT_NOFILE, 4096); !s.empty()) return s;
      const int kernel = cn::KernelWatchCount(ChangeNotifyInotifyFd());
      if (kernel != static_cast<int>(expected))
        wrong += "the kernel's watches: " + std::to_string(kernel) + "\n";
      ::unlink(made.c_str());
      if (c.grow && ::rename((t / "grown/in").c_str(), (t / "incoming").c_str()) != 0)
        wrong += "could not move the tree back\n";
      for (ULONG r : {id, grown, starter})
        if (r) SHChangeNotifyDeregister(r);
      DestroyWindow(h);
      return wrong;
    }));
  }
  // Fewer than one folder at a time needs: refused, and nothing stays behind.
  ExpectChild(InChild([&]() -> std::string {
    Recorder rec;
    HWND h = CreateWindowHandle(&rec, nullptr);
    const ULONG starter = Watcher::Register(h, t / "starter", false, SHCNE_DISKEVENTS);
    if (!starter) return "the service did not start: " + ErrorText(GetLastError());
    const int open = cn::OpenFdCount();
    if (std::string s = SetLimit(RLIMIT_NOFILE, LimitLeaving(1)); !s.empty()) return s;
    SetLastError(ERROR_SUCCESS);
    const ULONG id = Watcher::Register(h, t / "tree", true, SHCNE_DISKEVENTS);
    const DWORD error = GetLastError();
    if (std::string s = SetLimit(RLIMIT_NOFILE, 4096); !s.empty()) return s;
    std::string wrong;
    if (id) wrong += "registered with one descriptor left\n";
    if (error != ERROR_TOO_MANY_OPEN_FILES) wrong += "refused with " + ErrorText(error) + "\n";
    if (ChangeNotifyWatchCount() != 1)
      wrong += "watches left: " + std::to_string(ChangeNotifyWatchCount()) + "\n";
    if (cn::OpenFdCount() != open) wrong += "descriptors left open\n";
    SHChangeNotifyDeregister(starter);
    DestroyWindow(h);
    return wrong;
  }));
}

[[maybe_unused]] long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Both limits of `ulimit -v` and `ulimit -d`: address space alone leaves the heap room in the space
// its arenas reserved already.
[[maybe_unused]] std::string LimitMemory(long extraKiB) {
  const rlim_t as =
      extraKiB < 0 ? RLIM_INFINITY : static_cast<rlim_t>(StatusKiB("VmSize:") + extraKiB) * 1024;
  const rlim_t data =
      extraKiB < 0 ? RLIM_INFINITY : static_cast<rlim_t>(StatusKiB("VmData:") + extraKiB) * 1024;
  if (std::string s = SetLimit(RLIMIT_AS, as); !s.empty()) return s;
  return SetLimit(RLIMIT_DATA, data);
}

#ifndef WENDREL_SANITIZED
// What a sweep of memory limits finds for registering `tree` of `folders` folders: each try is
// refused cleanly or complete, and some are refused.
std::string SweepMemoryLimits(const std::string& tree, std::size_t folders) {
  Recorder rec;
  HWND h = CreateWindowHandle(&rec, nullptr);
  std::string wrong;
  int refused = 0;
  if (StatusKiB("VmSize:") < 0 || StatusKiB("VmData:") < 0) return "skip: no VmSize or VmData";
  // More room each time, from almost none up to plenty.
  for (long extra = 16; extra <= 256L * 1024; extra *= 2) {
    if (std::string s = LimitMemory(extra); !s.empty()) return s;
    SetLastError(ERROR_SUCCESS);
    const ULONG id = Watcher::Register(h, tree, true, SHCNE_DISKEVENTS);
    const DWORD error = GetLastError();
    const std::size_t watches = ChangeNotifyWatchCount();
    if (std::string s = LimitMemory(-1); !s.empty()) return s;
    if (id) {
      if (watches != folders)
        wrong += "a partial registration: " + std::to_string(watches) + " watches\n";
      SHChangeNotifyDeregister(id);
      break;
    }
    ++refused;
    if (error != ERROR_NOT_ENOUGH_MEMORY && error != ERROR_NO_SYSTEM_RESOURCES)
      wrong += "refused with " + ErrorText(error) + "\n";
    wrong += LeftBehind();
  }
  if (!refused) wrong += "never refused: the limits were never tight\n";
  const ULONG id = Watcher::Register(h, tree, true, SHCNE_DISKEVENTS);
  if (!id || ChangeNotifyWatchCount() != folders) wrong += "not registered with memory to spare\n";
  if (id) SHChangeNotifyDeregister(id);
  DestroyWindow(h);
  return wrong;
}

#endif

// In a process of its own, started afresh: a forked child would inherit heaps with room to spare
// from the tests before it, and no limit would then be tight.
TEST(ChangeNotifyLimits, MemoryRunningOutRefusesARegistrationAndNeverEndsTheProcess) {
#ifdef WENDREL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
  constexpr std::size_t kFolders = 1 + 100 + 100 * 100;
  if (const char* tree = std::getenv("WENDREL_CN_SWEEP_TREE")) {
    const std::string said = SweepMemoryLimits(tree, kFolders);
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
    return;
  }
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir t;
  MakeDir(t / "tree");
  for (int i = 0; i < 100; ++i) {
    const std::string mid = t / ("tree/m" + std::to_string(i));
    MakeDir(mid);
    for (int j = 0; j < 100; ++j) MakeDir(mid + "/s" + std::to_string(j));
  }
  const std::string out = t / "out";
  // The child's environment is made here: between fork and exec, a copy of a process with threads
  // may call only what is safe in a signal handler, and setenv is not.
  std::string tree = "WENDREL_CN_SWEEP_TREE=" + (t / "tree");
  std::vector<char*> envp{tree.data()};
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execle("/proc/self/exe", "ChangeNotifyLimitsTest",
             "--gtest_filter=ChangeNotifyLimits."
             "MemoryRunningOutRefusesARegistrationAndNeverEndsTheProcess",
             static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all.str();
  EXPECT_NE(all.str().find("[       OK ] ChangeNotifyLimits.Memory"), std::string::npos)
      << all.str();
#endif
}

// ---------------------------------------------------------------------------------------------
// A failing reader

// The kernel's descriptor swapped for a folder's: the reader's next read fails. Every registration
// is told to look again, and the service goes on with a new instance.
TEST(ChangeNotifyLimits, AFailingReaderStartsOverAndTellsEveryRegistration) {
  ASSERT_EQ(ChangeNotifyInotifyFd(), -1);
  TempDir a, b;
  MakeDir(a / "sub");
  const std::string errFile = a / "stderr";
  ExpectChild(InChild([&]() -> std::string {
    StderrTo(errFile);
    Recorder recA, recB;
    HWND ha = CreateWindowHandle(&recA, nullptr), hb = CreateWindowHandle(&recB, nullptr);
    const ULONG idA = Watcher::Register(ha, a.Path(), true, SHCNE_DISKEVENTS | SHCNE_UPDATEDIR);
    const ULONG idB = Watcher::Register(hb, b.Path(), false, SHCNE_DISKEVENTS | SHCNE_UPDATEDIR);
    if (!idA || !idB) return "refused: " + ErrorText(GetLastError());
    const int folder = ::open(b.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::dup2(folder, ChangeNotifyInotifyFd());
    ::close(folder);
    ::close(::open((a / "wakes-the-reader").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    std::string wrong;
    if (!DispatchUntil([&] {
          return recA.Has({SHCNE_UPDATEDIR, a.Path(), ""}) &&
                 recB.Has({SHCNE_UPDATEDIR, b.Path(), ""});
        }))
      wrong += "not every registration was told to look again\n";
    ::close(::open((a / "sub/after").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::close(::open((b / "after").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (!DispatchUntil([&] {
          return recA.Has({SHCNE_CREATE, a / "sub/after", ""}) &&
                 recB.Has({SHCNE_CREATE, b / "after", ""});
        }))
      wrong += "changes after the restart were not reported\n";
    if (cn::KernelWatchCount(ChangeNotifyInotifyFd()) != 3)
      wrong += "the new instance does not watch both trees\n";
    SHChangeNotifyDeregister(idA);
    SHChangeNotifyDeregister(idB);
    std::fflush(stderr);
    std::ifstream in(errFile);
    std::stringstream all;
    all << in.rdbuf();
    if (all.str().find("starting over") == std::string::npos)
      wrong += "nothing said on standard error\n";
    return wrong;
  }));
}

}  // namespace
