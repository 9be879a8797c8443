// What a watch leaves out, as its host hears it: the same reports dropped whether the shell leaves
// them out (Linux's, which takes the patterns with the registration) or the component drops them
// itself (as on Windows, whose shell watches everything): once on the shell's reports as given,
// and once on real changes through the real change-notification service.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExcludeReports.h"
#include "Loop.h"
#include "TempFolder.h"
#include "TestMainForm.h"
#include "WatchFixture.h"
#include "Wendrel.h"

namespace {

namespace fs = std::filesystem;

void SetPatterns(TWendrel& Watch, const std::vector<std::string>& Patterns) {
  TStrings lines;
  for (const std::string& p : Patterns) lines.Add(p);
  Watch.SetExcludePatterns(&lines);
}

// ---------------------------------------------------------------------------------------------
// The shell's reports as given: a shell that has no registration of its own for what is left out,
// and hands the host whatever a test tells it, as the system's shell does with SHChangeNotify.

struct Posting {
  HWND hwnd = nullptr;
  UINT msg = 0;
} posting;

ULONG PostingRegister(HWND hwnd, int, LONG, UINT msg, int, const SHChangeNotifyEntry*) {
  posting = {hwnd, msg};
  return 1;
}
BOOL PostingDeregister(ULONG) {
  posting = {};
  return TRUE;
}

// Tells the host that `event` happened to `path` (and its new path, for a rename), as the shell
// would: two identifier lists, alive until the message has been handled.
void Report(LONG event, const std::string& path, const std::string* newPath) {
  const ItemIdListPtr item(ILCreateFromPathA(path.c_str()));
  const ItemIdListPtr newItem(newPath ? ILCreateFromPathA(newPath->c_str()) : nullptr);
  const PCIDLIST_ABSOLUTE items[2] = {item.get(), newItem.get()};
  ASSERT_NE(posting.hwnd, nullptr);
  SendMessageA(posting.hwnd, posting.msg, reinterpret_cast<WPARAM>(items), event);
}

class WendrelExcludeReports : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModule("shell32.dll",
                   {{"SHChangeNotifyRegister", reinterpret_cast<FARPROC>(&PostingRegister)},
                    {"SHChangeNotifyDeregister", reinterpret_cast<FARPROC>(&PostingDeregister)}});
    unit = std::make_unique<WendrelUnit>();
    TestMainForm();
    watch.reset(new TWendrel(nullptr));
    watch->SetOnNotify(TWendrelNotifyEvent([this](TObject*, const TWendrelNotification& n) {
      heard.push_back(excludereports::Heard(n, root, '/'));
    }));
    watch->SetOnChange(TNotifyEvent([this](TObject*) { ++changes; }));
  }
  void TearDown() override {
    watch.reset();
    unit.reset();
    UnregisterModule("shell32.dll");
  }

  TempDir dir;
  std::string root = dir.Path();
  std::unique_ptr<WendrelUnit> unit;
  std::unique_ptr<TWendrel> watch;
  std::vector<std::string> heard;
  int changes = 0;
};

TEST_F(WendrelExcludeReports,
       TheHostHearsOnlyWhatIsNotLeftOutAndRenamesAcrossTheBorderAsWhatTheyAre) {
  for (const bool gitIgnore : {false, true}) {
    SCOPED_TRACE(gitIgnore ? "with the .gitignore files" : "the patterns alone");
    root = dir / (gitIgnore ? "g" : "p");
    fs::create_directory(root);
    excludereports::WriteIgnoreFiles(root, '/');
    watch->SetFolder(root);
    watch->SetRecurseSubfolders(true);
    SetPatterns(*watch, excludereports::Patterns());
    watch->SetUseGitIgnore(gitIgnore);
    watch->SetActive(true);
    for (const excludereports::TStep& step : excludereports::Steps()) {
      SCOPED_TRACE(step.What);
      excludereports::Act(step, root, '/');
      heard.clear();
      changes = 0;
      const std::string path = excludereports::Native(root, step.Path, '/');
      const std::string newPath =
          step.NewPath ? excludereports::Native(root, step.NewPath, '/') : std::string();
      Report(step.Event, path, step.NewPath ? &newPath : nullptr);
      const std::string want = gitIgnore ? step.GitIgnore : step.Plain;
      EXPECT_EQ(heard, want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want});
      EXPECT_EQ(changes, want.empty() ? 0 : 1) << "OnChange, once for what OnNotify hears";
    }
    watch->SetActive(false);
  }
}

TEST_F(WendrelExcludeReports, WithoutAnOnNotifyHandlerOnChangeHearsTheSame) {
  watch->SetOnNotify(TWendrelNotifyEvent());
  watch->SetFolder(dir.Path());
  watch->SetRecurseSubfolders(true);
  SetPatterns(*watch, {"node_modules/"});
  watch->SetActive(true);
  Report(SHCNE_CREATE, dir / "node_modules/a", nullptr);
  EXPECT_EQ(changes, 0);
  Report(SHCNE_CREATE, dir / "a", nullptr);
  EXPECT_EQ(changes, 1);
}

TEST_F(WendrelExcludeReports, SwitchedOffAndOnWithoutPatternsEverythingIsHeardAgain) {
  watch->SetFolder(dir.Path());
  watch->SetRecurseSubfolders(true);
  SetPatterns(*watch, {"*.log"});
  watch->SetActive(true);
  Report(SHCNE_CREATE, dir / "a.log", nullptr);
  SetPatterns(*watch, {});
  Report(SHCNE_CREATE, dir / "a.log", nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"CREATE a.log"});
}

// ---------------------------------------------------------------------------------------------
// Real changes through the real service, with either shell: the one that takes the patterns, and
// one that offers only the plain registration (the component then drops what is left out).

enum class LeftOutBy { Shell, Component };

class WendrelExcludeChanges : public WatchFixture, public ::testing::WithParamInterface<LeftOutBy> {
 protected:
  void SetUp() override {
    UnregisterModule("shell32.dll");
    if (GetParam() == LeftOutBy::Shell) {
      RegisterShellModule();
    } else {
      RegisterModule(
          "shell32.dll",
          {{"SHChangeNotifyRegister", reinterpret_cast<FARPROC>(&SHChangeNotifyRegister)},
           {"SHChangeNotifyDeregister", reinterpret_cast<FARPROC>(&SHChangeNotifyDeregister)}});
    }
    WatchFixture::SetUp();
    watch->SetOnNotify(TWendrelNotifyEvent([this](TObject*, const TWendrelNotification& n) {
      heard.push_back(excludereports::Heard(n, dir.Path(), '/'));
    }));
  }
  void TearDown() override {
    WatchFixture::TearDown();
    UnregisterModule("shell32.dll");
  }

  // Runs the loop until `atLeast` notifications have come, then past the fence; what was heard,
  // sorted (a new folder's listing and its new watch's events may tell its entries before it).
  std::vector<std::string> Take(std::size_t atLeast) {
    EXPECT_TRUE(RunLoopUntil([&] { return heard.size() >= atLeast; }, 20000))
        << "got " << heard.size() << " of " << atLeast;
    EXPECT_TRUE(fence->Pass()) << "the fence was never raised";
    std::vector<std::string> out;
    out.swap(heard);
    changes = 0;
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> heard;
};

TEST_P(WendrelExcludeChanges, TheSameChangesAreHeard) {
  using testsupport::Touch;
  const std::string w = dir.Path();
  std::ofstream(w + "/.gitignore") << "generated/\n";
  fs::create_directories(w + "/node_modules/pkg/lib");
  fs::create_directories(w + "/generated");
  watch->SetFolder(w);
  watch->SetRecurseSubfolders(true);
  SetPatterns(*watch, {"node_modules/", "*.log", "!keep.log", "/build/"});
  watch->SetUseGitIgnore(true);
  watch->SetActive(true);

  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> heard;
  };
  auto make = [&](const std::string& rel) { std::ofstream(w + "/" + rel); };
  auto mkdir = [&](const std::string& rel) { fs::create_directory(w + "/" + rel); };
  auto mv = [&](const std::string& from, const std::string& to) {
    fs::rename(w + "/" + from, w + "/" + to);
  };
  const std::vector<Case> cases = {
      {"inside a folder left out",
       [&] {
         make("node_modules/pkg/a.js");
         mkdir("node_modules/pkg/lib/deep");
         make("node_modules/pkg/lib/deep/b.js");
       },
       {}},
      {"names left out and taken back",
       [&] {
         make("a.log");
         make("keep.log");
       },
       {"CREATE keep.log"}},
      {"an anchored folder and one of its name deeper down",
       [&] {
         mkdir("build");
         make("build/out");
         mkdir("src");
         mkdir("src/build");
         make("src/build/out");
       },
       {"MKDIR src", "MKDIR src/build", "CREATE src/build/out"}},
      {"a folder moved out of a place left out, what it holds come along",
       [&] { mv("node_modules/pkg", "src/pkg"); },
       {"MKDIR src/pkg"}},
      {"and watched where it is now",
       [&] { make("src/pkg/lib/deep/c.js"); },
       {"CREATE src/pkg/lib/deep/c.js"}},
      {"a folder moved into a place left out",
       [&] { mv("src/pkg", "node_modules/pkg2"); },
       {"RMDIR src/pkg"}},
      {"and no longer heard of", [&] { make("node_modules/pkg2/lib/d.js"); }, {}},
      {"a file renamed out of a name left out and into one",
       [&] {
         mv("a.log", "a.txt");
         mv("a.txt", "b.log");
       },
       {"CREATE a.txt", "DELETE a.txt"}},
      {"a folder the .gitignore leaves out", [&] { make("generated/x.c"); }, {}},
      {"the .gitignore removed", [&] { fs::remove(w + "/.gitignore"); }, {"DELETE .gitignore"}},
      {"what it left out is heard from then on",
       [&] { make("generated/y.c"); },
       {"CREATE generated/y.c"}},
      {"a .gitignore made deeper down",
       [&] { std::ofstream(w + "/src/.gitignore") << "*.o\n"; },
       {"CREATE src/.gitignore", "UPDATEITEM src/.gitignore"}},
      {"what it leaves out there and not above it",
       [&] {
         make("src/main.o");
         mkdir("src/objs.o");
         make("src/objs.o/x");
         make("main.o");
       },
       {"CREATE main.o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    std::vector<std::string> want = c.heard;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Take(want.size()), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, WendrelExcludeChanges,
                         ::testing::Values(LeftOutBy::Shell, LeftOutBy::Component),
                         [](const ::testing::TestParamInfo<LeftOutBy>& p) {
                           return p.param == LeftOutBy::Shell ? "ByTheShell" : "ByTheComponent";
                         });

}  // namespace
