// What a watch leaves out, on the system's own shell: it watches the whole tree whatever it is
// told, so the component drops what is left out from the shell's notifications before its host
// hears of them. The same script as Linux's (ExcludeReports.h), reported in process with
// SHChangeNotify, which is what Wine's shell delivers.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExcludeReports.h"
#include "Loop.h"
#include "TestMainForm.h"
#include "WatchFixture.h"
#include "Wendrel.h"

namespace {

namespace fs = std::filesystem;

class WendrelSystemShellExclude : public WatchFixture {
 protected:
  void SetUp() override {
    WatchFixture::SetUp();
    watch->SetOnNotify(TWendrelNotifyEvent([this](TObject*, const TWendrelNotification& n) {
      heard.push_back(excludereports::Heard(n, root, '\\'));
    }));
  }

  // Tells the shell of the step's change, as the program that made it would. The folders on the
  // way are made first: the shell names a path it reports by what is there.
  void Report(const excludereports::TStep& Step) {
    const std::string path = excludereports::Native(root, Step.Path, '\\');
    const std::string newPath =
        Step.NewPath ? excludereports::Native(root, Step.NewPath, '\\') : std::string();
    for (const std::string* p : {&path, &newPath})
      if (!p->empty() && *p != root) fs::create_directories(fs::path(*p).parent_path());
    SHChangeNotify(Step.Event, SHCNF_PATHA | SHCNF_FLUSH, path.c_str(),
                   Step.NewPath ? newPath.c_str() : nullptr);
  }

  std::string root;
  std::vector<std::string> heard;
};

TEST_F(WendrelSystemShellExclude, TheHostHearsOnlyWhatIsNotLeftOutAsOnLinux) {
  for (const bool gitIgnore : {false, true}) {
    SCOPED_TRACE(gitIgnore ? "with the .gitignore files" : "the patterns alone");
    root = dir / (gitIgnore ? "g" : "p");
    fs::create_directory(root);
    excludereports::WriteIgnoreFiles(root, '\\');
    watch->SetFolder(root);
    watch->SetRecurseSubfolders(true);
    TStrings patterns;
    for (const std::string& p : excludereports::Patterns()) patterns.Add(p);
    watch->SetExcludePatterns(&patterns);
    watch->SetUseGitIgnore(gitIgnore);
    watch->SetActive(true);
    ASSERT_TRUE(watch->Active());
    for (const excludereports::TStep& step : excludereports::Steps()) {
      SCOPED_TRACE(step.What);
      excludereports::Act(step, root, '\\');
      heard.clear();
      Report(step);
      const std::string want = gitIgnore ? step.GitIgnore : step.Plain;
      ExpectChanges(want.empty() ? 0 : 1);
      EXPECT_EQ(heard, want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want});
    }
    watch->SetActive(false);
  }
}

TEST_F(WendrelSystemShellExclude, NothingLeftOutAndEveryReportComesAsBefore) {
  root = dir.Path();
  fs::create_directory(dir / "node_modules");
  watch->SetFolder(root);
  watch->SetRecurseSubfolders(true);
  watch->SetActive(true);
  for (const char* rel : {"node_modules\\a.js", "x.log", "build"}) {
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHA | SHCNF_FLUSH, (dir / rel).c_str(), nullptr);
    ExpectChanges(1);
  }
}

}  // namespace
