// The program's window as Windows before 10 version 1903 runs it: without the manifest's UTF-8
// code page, in the system's local one (under Wine the run's locale's: 1252 for C.UTF-8). Its
// strings are that code page's bytes, and go to and from the system's wide calls as such: a folder
// chosen in the browser is watched and logged, text typed in the code page lands as its bytes,
// and text it cannot hold names no folder.
#include <string>

#include <gtest/gtest.h>

#include "CodePageSamples.h"
#include "MainWindow.h"
#include "vcl/SysUtils.h"

namespace {

class LocalCodePageWindow : public MainWindow {
 protected:
  void SetUp() override {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "the suite's manifest asks for UTF-8";
    sample = CodePageSampleForThisProcess();
    if (!sample) GTEST_SKIP() << "no sample text for code page " << GetACP();
    MainWindow::SetUp();
  }

  const CodePageSample* sample = nullptr;
};

// A folder below C:, made and named by the system's own 8-bit call, so that its name is what the
// system makes of the bytes, not what the conversions under test make of them.
class CSystemFolder {
 public:
  explicit CSystemFolder(const std::string& name) {
    FPath = "C:\\" + name + std::to_string(GetTickCount());
    FMade = CreateDirectoryA(FPath.c_str(), nullptr) != FALSE;
  }
  ~CSystemFolder() {
    if (FMade) RemoveDirectoryA(FPath.c_str());
  }
  bool Made() const { return FMade; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  bool FMade = false;
};

TEST_F(LocalCodePageWindow, AFolderChosenInTheBrowserIsWatchedAndLoggedAsItsBytes) {
  const CSystemFolder folder(sample->Bytes + "-");
  // Wine names files in the host's locale, and without it installed has no name for this one.
  if (!folder.Made()) GTEST_SKIP() << "the file system cannot hold " << folder.Path() << " here";
  form->edtFolder->SetText(folder.Path());
  ASSERT_TRUE(BrowseAndAcceptWhatItSelects(form)) << "the browser did not come up";
  EXPECT_EQ(form->edtFolder->Text(), folder.Path());

  Click(form->chbActive);
  ASSERT_TRUE(form->cmpWendrel->Active()) << "the watch refused the folder";
  const TDateTime start = Now();
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA | SHCNF_FLUSH, folder.Path().c_str(), nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return !Log().empty(); }, kWaitMs)) << "no line";
  ASSERT_TRUE(fence->Pass());
  ASSERT_EQ(Log().size(), 1u);
  ExpectLogLine(Log().back(), folder.Path(), start, Now());
  Click(form->chbActive);
}

TEST_F(LocalCodePageWindow, TextTypedInTheCodePageLandsAsItsBytesAndTextOutsideItNamesNoFolder) {
  EXPECT_TRUE(TypeThroughTheLoop(L"C:\\" + sample->Wide, "C:\\" + sample->Bytes))
      << "the field holds '" << form->edtFolder->Text() << "'";

  // Thai, which none of the samples' code pages has: shown as the code page's "?", which no
  // folder's name holds, so the watch is refused, never set on a look-alike.
  ASSERT_TRUE(TypeThroughTheLoop(L"C:\\\u0E01\u0E02", "C:\\??"))
      << "the field holds '" << form->edtFolder->Text() << "'";
  std::string expected;
  {
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    std::wstring name = StringToWide("C:\\??");
    PIDLIST_RELATIVE pidl = nullptr;
    const HRESULT hr =
        desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &pidl, nullptr);
    ItemIdListPtr owned(pidl);
    desktop->Release();
    ASSERT_TRUE(FAILED(hr)) << "\"C:\\??\" names a folder";
    expected = HResultText(hr);
  }
  // The box's title in the code page too: it reaches the box as the same characters.
  Application->SetTitle("Norlith Wendrel " + sample->Bytes);
  MessageBoxWatcher watcher(Application->Title());
  Click(form->chbActive);
  ASSERT_TRUE(RunLoopUntil([&] { return watcher.Seen(); }, kWaitMs)) << "no message box";
  EXPECT_EQ(watcher.Text, expected);
  EXPECT_FALSE(form->cmpWendrel->Active());
}

}  // namespace
