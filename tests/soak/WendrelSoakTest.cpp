// The watch component and the shell's change-notification service under long use: thousands of
// switch-on/switch-off cycles while the watched folder changes, and writers busy in a watched tree
// while registrations come and go. WENDREL_SOAK_CYCLES sets the length of the run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ComponentFence.h"
#include "Loop.h"
#include "SoakSupport.h"
#include "TempFolder.h"
#include "Wendrel.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Append;
using testsupport::TempFolder;
using testsupport::Touch;

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = std::make_unique<WendrelUnit>();
    SoakMainForm();
    // Made before any baseline is taken: its watch is part of what the process holds throughout.
    fence = std::make_unique<ComponentFence>(fenceDir.Path());
  }
  void TearDown() override {
    // Whatever the shell still had queued for a host goes by before the unit ends.
    EXPECT_TRUE(fence->Pass()) << "the fence was never raised";
    fence.reset();
    unit.reset();
  }

  // The service may release a watch on a thread of its own: wait (generously) until the process
  // holds what it held at the start again.
  static ::testing::AssertionResult BackTo(const KernelResources& baseline) {
    KernelResources now;
    if (RunLoopUntil([&] { return (now = CurrentKernelResources()) == baseline; }, 10000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "holds " << ToString(now) << ", started with " << ToString(baseline);
  }

  TempFolder fenceDir;
  std::unique_ptr<WendrelUnit> unit;
  std::unique_ptr<ComponentFence> fence;
};

// ---------------------------------------------------------------------------------------------
// Cycles: each one switches the watch on at a fresh folder (set while off, or moved to while on),
// makes one known change in the folder and one in its subfolder, and waits for exactly the
// notifications that the scope covers. Counting across all cycles shows a lost notification as a
// shortfall and a doubled one, however late it comes, as a surplus.

// A fresh folder with what every kind of change below needs, made while no watch covers it.
std::string MakeCycleFolder(const std::string& root, int cycle) {
  std::string folder = root + "/c" + std::to_string(cycle);
  for (const std::string& f : {folder, folder + "/sub"}) {
    fs::create_directory(f);
    Touch(f + "/a");
    Touch(f + "/b");
    fs::create_directory(f + "/e");
  }
  return folder;
}

struct Change {
  const char* what;
  std::function<void(const std::string& folder)> make;
};

const std::vector<Change>& OneNotificationChanges() {
  static const std::vector<Change> changes = {
      {"create", [](const std::string& f) { Touch(f + "/new"); }},
      {"write", [](const std::string& f) { Append(f + "/a"); }},
      {"rename", [](const std::string& f) { fs::rename(f + "/a", f + "/renamed"); }},
      {"delete", [](const std::string& f) { fs::remove(f + "/b"); }},
      {"mkdir", [](const std::string& f) { fs::create_directory(f + "/d"); }},
      {"rmdir", [](const std::string& f) { fs::remove(f + "/e"); }},
  };
  return changes;
}

TEST_F(Soak, SwitchingOnAndOffLeavesNothingBehindAndLosesOrDoublesNothing) {
  const int cycles = SoakCycles(300);
  TempFolder root;
  TWendrel watch(nullptr);
  long long changes = 0;
  watch.SetOnChange(TNotifyEvent([&](TObject*) { ++changes; }));

  // The service may set itself up on first use (an inotify instance, a reader thread) and keep
  // that for the life of the process; what must not grow is what each cycle takes.
  watch.SetFolder(root.Path());
  watch.SetActive(true);
  watch.SetActive(false);
  ASSERT_TRUE(fence->Pass());
  const KernelResources baseline = CurrentKernelResources();
  ASSERT_EQ(changes, 0);

  long long expected = 0;
  std::string previous = root.Path();
  for (int i = 0; i < cycles; ++i) {
    // Two cycles of each scope in turn, so each scope is reached both ways.
    const bool recurse = (i / 2) % 2 == 1;
    const std::string next = MakeCycleFolder(root.Path(), i);
    if (i % 2 == 0) {
      watch.SetFolder(next);
      watch.SetRecurseSubfolders(recurse);
      watch.SetActive(true);
    } else {
      watch.SetActive(true);  // on the previous cycle's folder, then moved while on
      watch.SetFolder(next);
      watch.SetRecurseSubfolders(recurse);
    }
    ASSERT_TRUE(watch.Active());
    // The folder watched before goes away under a watch that no longer covers it.
    if (previous != root.Path()) fs::remove_all(previous);
    previous = next;

    const Change& change =
        OneNotificationChanges()[static_cast<std::size_t>(i) % OneNotificationChanges().size()];
    change.make(next + "/sub");
    change.make(next);
    expected += recurse ? 2 : 1;
    ASSERT_TRUE(RunLoopUntil([&] { return changes >= expected; }, 10000))
        << "cycle " << i << " (" << change.what << (recurse ? ", recursive" : "")
        << "): " << changes << " of " << expected << " notifications";
    ASSERT_EQ(changes, expected) << "cycle " << i << " (" << change.what
                                 << (recurse ? ", recursive" : "") << ")";

    if (i % 50 == 25) {
      // A failed restart ends the old registration and holds on to nothing.
      EXPECT_THROW(watch.SetFolder(root / "missing"), EOleSysError);
      EXPECT_FALSE(watch.Active());
    }
    if (i % 100 == 98) {
      // The count sees the service's watches at all, so that its return to the start means
      // something.
      EXPECT_GT(CurrentKernelResources().InotifyWatches, baseline.InotifyWatches) << "cycle " << i;
    }
    watch.SetActive(false);
    if (i % 100 == 99) {
      ASSERT_TRUE(BackTo(baseline)) << "after cycle " << i;
    }
  }
  ASSERT_TRUE(BackTo(baseline)) << "after " << cycles << " cycles";
  ASSERT_TRUE(fence->Pass());  // a doubled notification that comes late still counts
  EXPECT_EQ(changes, expected);
}

// ---------------------------------------------------------------------------------------------
// Writers: threads create, rename, move and delete files and folders in three watched trees while
// the main thread switches a TWendrel on and off and moves it, and makes and ends registrations
// of its own straight with the shell. Those have a message number each, so every message says
// which registration it was posted for, and its item says where the change was.

constexpr UINT kFirstDirectMessage = WM_USER + 0x100;

struct DirectRegistration {
  std::string folder;
  bool recursive = false;
  ULONG id = 0;
  // Deregistered, and everything queued until then dispatched: a message for it now was posted
  // after the service said it had stopped.
  bool drained = false;
};

bool Covers(const DirectRegistration& r, const std::string& path) {
  if (path == r.folder) return true;
  if (r.recursive) return path.starts_with(r.folder + "/");
  return fs::path(path).parent_path().string() == r.folder;
}

class DirectReceiver : public WindowProcedure {
 public:
  std::vector<DirectRegistration> registrations;
  long long messages = 0;
  long long faults = 0;
  std::set<std::string> markers;  // items named marker-*, which only the main thread makes
  std::vector<std::string> firstFaults;

  LRESULT WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg < kFirstDirectMessage || msg - kFirstDirectMessage >= registrations.size()) {
      Fault("message " + std::to_string(msg) + " that no registration asked for");
      return 0;
    }
    ++messages;
    const DirectRegistration& r = registrations[msg - kFirstDirectMessage];
    const std::string where = "registration " + std::to_string(msg - kFirstDirectMessage) + " on " +
                              r.folder + (r.recursive ? " (recursive)" : "");
    if (r.drained) Fault("message for " + where + " posted after it was deregistered");
    if (lParam == 0 || (lParam & ~static_cast<LPARAM>(SHCNE_DISKEVENTS)) != 0)
      Fault("event " + std::to_string(lParam) + " outside the events asked for, " + where);
    const auto* items = reinterpret_cast<const PCIDLIST_ABSOLUTE*>(wParam);
    if (!items || !items[0]) {
      Fault("message without an item, " + where);
      return 0;
    }
    const std::string item = ILPathOf(items[0]);
    const std::string other = items[1] ? ILPathOf(items[1]) : std::string();
    if (item.find("/marker-") != std::string::npos) markers.insert(item);
    if (!Covers(r, item) && !(items[1] && Covers(r, other)))
      Fault(item + (other.empty() ? "" : " -> " + other) + " lies outside " + where);
    return 0;
  }

 private:
  void Fault(std::string what) {
    if (++faults <= 10) firstFaults.push_back(std::move(what));
  }
};

// Each writer works under names of its own that recur, so the main thread can aim a watch at a
// folder that comes and goes.
void Write(int writer, int operations, const std::vector<std::string>& trees,
           std::atomic<bool>& failed) {
  std::mt19937 rng(1234u + static_cast<unsigned>(writer));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto tree = [&] { return trees[static_cast<std::size_t>(pick(static_cast<int>(trees.size())))]; };
  auto dirName = [&] { return "d" + std::to_string(writer) + "-" + std::to_string(pick(4)); };
  auto fileName = [&] { return "f" + std::to_string(writer) + "-" + std::to_string(pick(16)); };
  std::error_code ec;  // writers race each other: an operation that finds nothing to do is fine
  try {
    for (int n = 0; n < operations; ++n) {
      const std::string t = tree();
      switch (pick(8)) {
        case 0:
        case 1: {
          const int fd =
              ::open((t + "/" + fileName()).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
          if (fd >= 0) ::close(fd);
          break;
        }
        case 2: {
          const int fd = ::open((t + "/" + dirName() + "/" + fileName()).c_str(),
                                O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
          if (fd >= 0) ::close(fd);
          break;
        }
        case 3:  // within a tree or across trees
          fs::rename(t + "/" + fileName(), tree() + "/" + fileName(), ec);
          break;
        case 4: fs::remove(t + "/" + fileName(), ec); break;
        case 5:
          fs::create_directory(t + "/" + dirName(), ec);
          fs::create_directory(t + "/" + dirName() + "/inner", ec);
          break;
        case 6:  // a folder with its contents moves into another watched tree
          fs::rename(t + "/" + dirName(), tree() + "/" + dirName(), ec);
          break;
        case 7: fs::remove_all(t + "/" + dirName(), ec); break;
      }
      // Paced, so that the loop on a small machine is not simply buried.
      if (n % 32 == 31) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  } catch (...) {
    failed = true;
  }
}

TEST_F(Soak, WritersWhileRegistrationsComeAndGo) {
  const int operations = 5 * SoakCycles(300);
  constexpr int kWriters = 3;
  TempFolder root;
  std::vector<std::string> trees;
  for (const char* name : {"t0", "t1", "t2"}) {
    trees.push_back(root / name);
    fs::create_directories(trees.back() + "/s/deep");
  }

  DirectReceiver receiver;
  const HWND window = CreateWindowHandle(&receiver, nullptr);
  ASSERT_NE(window, nullptr);
  TWendrel watch(nullptr);
  long long changes = 0;
  watch.SetOnChange(TNotifyEvent([&](TObject*) { ++changes; }));

  ULONG live = 0;
  auto registerDirect = [&](const std::string& folder, bool recursive) {
    DirectRegistration r;
    r.folder = folder;
    r.recursive = recursive;
    std::unique_ptr<ITEMIDLIST, void (*)(ITEMIDLIST*)> pidl(ILCreateFromPathA(folder.c_str()),
                                                            ILFree);
    SHChangeNotifyEntry entry{pidl.get(), recursive ? -1 : 0};
    const UINT msg = kFirstDirectMessage + static_cast<UINT>(receiver.registrations.size());
    r.id = SHChangeNotifyRegister(
        window,
        SHCNRF_InterruptLevel | SHCNRF_ShellLevel | (recursive ? SHCNRF_RecursiveInterrupt : 0),
        SHCNE_DISKEVENTS, msg, 1, &entry);
    live = r.id;
    receiver.registrations.push_back(r);
  };
  auto deregisterDirect = [&] {
    if (!live) return;
    SHChangeNotifyDeregister(live);
    // From here on nothing new may be posted for it; what was queued before is let through now.
    DispatchPostedMessages();
    receiver.registrations.back().drained = true;
    live = 0;
  };

  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    if (live) SHChangeNotifyDeregister(live);
    DestroyWindow(window);
  }};

  registerDirect(trees[0], true);
  deregisterDirect();
  watch.SetFolder(trees[0]);
  watch.SetRecurseSubfolders(true);
  watch.SetActive(true);
  watch.SetActive(false);
  ASSERT_TRUE(fence->Pass());
  const KernelResources baseline = CurrentKernelResources();

  // In the midst of it all, a change the main thread makes itself must reach a registration that
  // covers it: nothing is lost, and the run is never vacuous however the threads are scheduled.
  int markerCount = 0;
  auto stable = [](const std::string& f) { return f.find("/d") == std::string::npos; };
  auto markDirect = [&] {
    const std::string marker =
        receiver.registrations.back().folder + "/marker-" + std::to_string(++markerCount);
    Touch(marker);
    return RunLoopUntil([&] { return receiver.markers.count(marker) > 0; }, 10000);
  };
  auto markWatch = [&] {
    const long long before = changes;
    Touch(watch.Folder() + "/marker-" + std::to_string(++markerCount));
    return RunLoopUntil([&] { return changes > before; }, 10000);
  };

  std::mt19937 rng(42);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Mostly the stable trees and their subfolders; now and then a folder the writers make and
  // remove.
  auto folder = [&] {
    const std::string& t = trees[static_cast<std::size_t>(pick(3))];
    switch (pick(4)) {
      case 0: return t + "/s";
      case 1: return t + "/d" + std::to_string(pick(kWriters)) + "-" + std::to_string(pick(4));
      default: return t;
    }
  };

  registerDirect(trees[0], true);
  watch.SetActive(true);
  ASSERT_TRUE(markDirect());
  ASSERT_TRUE(markWatch());
  std::atomic<bool> writerFailed{false};
  std::atomic<int> running{kWriters};
  std::vector<std::jthread> writers;  // joined however the test ends
  writers.reserve(static_cast<std::size_t>(kWriters));
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      Write(w, operations, trees, writerFailed);
      --running;
    });

  long long refused = 0;
  long long steps = 0;
  while (running > 0) {
    ++steps;
    switch (pick(6)) {
      case 0:
        if (live) {
          deregisterDirect();
        } else {
          registerDirect(folder(), pick(2) == 1);
          if (!live) {
            ++refused;  // a folder that a writer has just removed
          } else if (stable(receiver.registrations.back().folder)) {
            EXPECT_TRUE(markDirect()) << "registration " << receiver.registrations.size() - 1
                                      << " on " << receiver.registrations.back().folder;
          }
        }
        break;
      case 1:
      case 2:
      case 3:
        // Moving the watch while on restarts it; a folder that has just gone fails clearly.
        try {
          switch (pick(3)) {
            case 0:
              watch.SetActive(!watch.Active());
              if (watch.Active() && stable(watch.Folder())) {
                EXPECT_TRUE(markWatch()) << "watch on " << watch.Folder();
              }
              break;
            case 1: watch.SetFolder(folder()); break;
            case 2: watch.SetRecurseSubfolders(!watch.RecurseSubfolders()); break;
          }
        } catch (const EOleSysError&) {
          ++refused;
          EXPECT_FALSE(watch.Active());
        }
        break;
      // The loop runs for a random few milliseconds as one of the random steps: what is tested is
      // dispatching interleaved with the writers and the switches, not a wait for anything.
      default: RunLoopFor(pick(5)); break;
    }
  }
  for (std::jthread& t : writers) t.join();
  ASSERT_FALSE(writerFailed);

  deregisterDirect();
  watch.SetActive(false);
  DispatchPostedMessages();
  const long long changesWhenOff = changes;
  const long long messagesWhenOff = receiver.messages;
  // Once switched off and drained, changes reach nobody.
  for (const std::string& t : trees) Touch(t + "/after");
  ASSERT_TRUE(fence->Pass());
  EXPECT_EQ(changes, changesWhenOff);
  EXPECT_EQ(receiver.messages, messagesWhenOff);

  EXPECT_EQ(receiver.faults, 0) << ::testing::PrintToString(receiver.firstFaults);
  RecordProperty("steps", std::to_string(steps));
  RecordProperty("refused", std::to_string(refused));
  RecordProperty("direct_messages", std::to_string(receiver.messages));
  RecordProperty("component_changes", std::to_string(changes));
  EXPECT_TRUE(BackTo(baseline));
}

}  // namespace
