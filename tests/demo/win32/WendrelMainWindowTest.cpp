// The program's window on Windows, in process: the real window and its real controls, the system's
// shell, the system's message box. The shell's notifications come from SHChangeNotify calls made
// here (all that Wine delivers; on Windows the file system's own changes arrive as well).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ComponentFence.h"
#include "DemoCommon.h"
#include "Loop.h"
#include "Wendrel.h"
#include "WendrelMain.h"
#include "Wine.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

namespace {

// A fresh folder on drive C:, removed with everything in it.
class CFolder {
 public:
  CFolder() {
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
    for (unsigned i = GetTickCount();; ++i) {
      FPath = std::string(temp) + "wendrel-" + std::to_string(i);
      if (CreateDirectoryA(FPath.c_str(), nullptr)) break;
      if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make " + FPath);
    }
  }
  ~CFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "\\" + name; }

 private:
  std::string FPath;
};

// Tells the shell that `what` happened to `path`, as a program that changed it would.
void Report(LONG what, const std::string& path) {
  SHChangeNotify(what, SHCNF_PATHA | SHCNF_FLUSH, path.c_str(), nullptr);
}

// Where a control's window is, in its parent's client co-ordinates.
RECT PlaceOf(TWinControl* control) {
  RECT r;
  GetWindowRect(control->Handle(), &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control->Handle()), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetTitle("Norlith Wendrel Demo");
    Application->CreateForm(frmWendrelMain);
    form = frmWendrelMain;
    ASSERT_EQ(Application->MainForm(), form);
    form->Show();
    RunLoopFor(50);
    fence = std::make_unique<ComponentFence>(fenceFolder.Path());
  }
  void TearDown() override {
    Application->OnException = nullptr;
    delete form;
    frmWendrelMain = nullptr;
  }

  // Types into the folder field, key by key, replacing what is there.
  void TypeFolder(const std::string& text) {
    const HWND edit = form->edtFolder->Handle();
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, WM_CHAR, VK_BACK, 0);
    for (const char c : text) SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
    RunLoopFor(10);
    ASSERT_EQ(form->edtFolder->Text(), text);
  }

  // Clicks a button or check box on its window, as the mouse does.
  void Click(TWinControl* control) {
    SendMessageA(control->Handle(), BM_CLICK, 0, 0);
    RunLoopFor(10);
  }

  // The four controls that the running watch locks, as the system sees them.
  std::vector<bool> FolderControlsEnabled() const {
    std::vector<bool> enabled;
    for (TWinControl* c : std::initializer_list<TWinControl*>{form->edtFolder, form->btnFolder,
                                                              form->chbRecurseSubfolders})
      enabled.push_back(IsWindowEnabled(c->Handle()) != FALSE);
    enabled.insert(enabled.begin(), form->lblFolder->Enabled());
    return enabled;
  }

  const std::vector<std::string>& Log() const { return form->memLog->Lines()->Items(); }

  TfrmWendrelMain* form = nullptr;
  CFolder fenceFolder;
  std::unique_ptr<ComponentFence> fence;
};

TEST_F(MainWindow, TheClientAreaIsTheStoredOneAndTheControlsFollowWhenItResizes) {
  ASSERT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96) << "the display is not at 96 dpi";
  RECT client;
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right - client.left, 496);
  EXPECT_EQ(client.bottom - client.top, 291);
  auto expectPlaces = [&](int width, int height) {
    const RECT panel = PlaceOf(form->pnlControls);
    EXPECT_EQ(panel.left, 0);
    EXPECT_EQ(panel.top, 0);
    EXPECT_EQ(panel.right, width);
    EXPECT_EQ(panel.bottom, 53);
    const RECT log = PlaceOf(form->memLog);
    EXPECT_EQ(log.left, 0);
    EXPECT_EQ(log.top, 53);
    EXPECT_EQ(log.right, width);
    EXPECT_EQ(log.bottom, height);
    const RECT edit = PlaceOf(form->edtFolder);  // not aligned: stays where the layout put it
    EXPECT_EQ(edit.left, 8);
    EXPECT_EQ(edit.top, 20);
    EXPECT_EQ(edit.right - edit.left, 301);
  };
  expectPlaces(496, 291);

  RECT frame;
  GetWindowRect(form->Handle(), &frame);
  SetWindowPos(form->Handle(), nullptr, 0, 0, frame.right - frame.left + 150,
               frame.bottom - frame.top + 80, SWP_NOMOVE | SWP_NOZORDER);
  RunLoopFor(50);
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 646);
  EXPECT_EQ(client.bottom, 371);
  expectPlaces(646, 371);
}

TEST_F(MainWindow, TabGoesThroughTheControlsInTheStoredOrder) {
  const std::vector<TWinControl*> order = {form->edtFolder, form->btnFolder,
                                           form->chbRecurseSubfolders, form->chbActive,
                                           form->memLog};
  HWND at = form->edtFolder->Handle();
  for (std::size_t i = 1; i <= order.size(); ++i) {
    at = GetNextDlgTabItem(form->Handle(), at, FALSE);
    EXPECT_EQ(at, order[i % order.size()]->Handle()) << "after " << order[i - 1]->Name();
  }
}

TEST_F(MainWindow, TickingActiveLocksTheFolderControlsAndClearingUnlocksThem) {
  CFolder folder;
  TypeFolder(folder.Path());
  Click(form->chbActive);
  EXPECT_EQ(SendMessageA(form->chbActive->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(form->cmpWendrel->Active());
  EXPECT_EQ(form->cmpWendrel->Folder(), folder.Path());
  EXPECT_EQ(FolderControlsEnabled(), std::vector<bool>(4, false));
  EXPECT_TRUE(IsWindowEnabled(form->chbActive->Handle())) << "the switch itself stays usable";

  Click(form->chbActive);
  EXPECT_EQ(SendMessageA(form->chbActive->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(form->cmpWendrel->Active());
  EXPECT_EQ(FolderControlsEnabled(), std::vector<bool>(4, true));
}

// One line per notification the shell delivers, with the folder exactly as typed; a change in a
// subfolder counts only when recursing, one elsewhere never, and nothing once switched off.
TEST_F(MainWindow, EveryDeliveredNotificationIsOneLineWithTheFolderAsTyped) {
  CFolder folder, elsewhere;
  CreateDirectoryA((folder / "sub").c_str(), nullptr);
  int notifications = 0;
  const TNotifyEvent bound = form->cmpWendrel->OnChange();
  form->cmpWendrel->SetOnChange(TNotifyEvent([&](TObject* sender) {
    ++notifications;
    bound(sender);
  }));

  struct Case {
    LONG event;
    std::string item;
    bool counted, countedRecursive;
  };
  // Windows tells a watch of the folder alone about the entries in it; Wine only about the folder.
  const bool entry = !RunningUnderWine();
  const Case cases[] = {
      {SHCNE_UPDATEDIR, folder.Path(), true, true},
      {SHCNE_CREATE, folder / "a.txt", entry, true},
      {SHCNE_CREATE, folder / "sub\\b.txt", false, true},
      {SHCNE_CREATE, elsewhere / "c.txt", false, false},
  };
  for (bool recursive : {false, true}) {
    if ((SendMessageA(form->chbRecurseSubfolders->Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED) != recursive)
      Click(form->chbRecurseSubfolders);
    // Typed with a trailing separator the second time: the log shows it as typed.
    const std::string typed = recursive ? folder.Path() + "\\" : folder.Path();
    TypeFolder(typed);
    Click(form->chbActive);
    ASSERT_TRUE(form->cmpWendrel->Active());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.item + (recursive ? ", recursive" : ""));
      const std::size_t linesBefore = Log().size();
      const int before = notifications;
      const TDateTime start = Now();
      Report(c.event, c.item);
      const bool counted = recursive ? c.countedRecursive : c.counted;
      if (counted) {
        ASSERT_TRUE(RunLoopUntil([&] { return notifications > before; }, kWaitMs));
      }
      ASSERT_TRUE(fence->Pass());
      const TDateTime end = Now();
      EXPECT_EQ(notifications - before, counted ? 1 : 0);
      ASSERT_EQ(Log().size() - linesBefore, static_cast<std::size_t>(notifications - before));
      if (counted) ExpectLogLine(Log().back(), typed, start, end);
    }
    Click(form->chbActive);
    ASSERT_FALSE(form->cmpWendrel->Active());
    const std::size_t linesOff = Log().size();
    Report(SHCNE_UPDATEDIR, folder.Path());
    ASSERT_TRUE(fence->Pass());
    EXPECT_EQ(Log().size(), linesOff) << "a line while switched off";
  }
}

// The message box the application shows for what a handler raises: found, read and dismissed
// with Return from another thread, as a user would, while the handler's loop runs it.
struct MessageBoxWatcher {
  explicit MessageBoxWatcher(std::string title) : FTitle(std::move(title)) {
    FThread = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
      while (std::chrono::steady_clock::now() < deadline) {
        if (HWND box = FindWindowA("#32770", FTitle.c_str())) {
          char text[1024] = "";
          GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
          Text = text;
          const HWND button = GetDlgItem(box, IDOK);
          PostMessageA(button ? button : box, WM_KEYDOWN, VK_RETURN, 0);
          PostMessageA(button ? button : box, WM_KEYUP, VK_RETURN, 0);
          Seen = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~MessageBoxWatcher() { FThread.join(); }

  std::atomic<bool> Seen{false};
  std::string Text;  // read once Seen

 private:
  std::string FTitle;
  std::thread FThread;
};

TEST_F(MainWindow, AFolderThatDoesNotExistIsReportedInAMessageBoxWithTheSystemsText) {
  CFolder folder;
  const std::string missing = folder / "missing";
  TypeFolder(missing);
  std::string expected;
  {
    // What the shell itself says for this name.
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    std::basic_string<WCHAR> name = Utf8ToWide(missing);
    PIDLIST_RELATIVE pidl = nullptr;
    const HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &pidl, nullptr);
    ItemIdListPtr owned(pidl);
    desktop->Release();
    ASSERT_TRUE(FAILED(hr));
    expected = HResultText(hr);
  }
  const std::string title = Application->Title();
  {
    MessageBoxWatcher watcher(title);
    Click(form->chbActive);
    ASSERT_TRUE(RunLoopUntil([&] { return watcher.Seen.load(); }, kWaitMs)) << "no message box";
    RunLoopFor(100);
    EXPECT_EQ(watcher.Text, expected);
  }
  EXPECT_EQ(FindWindowA("#32770", title.c_str()), nullptr) << "the box is still up";
  EXPECT_FALSE(form->cmpWendrel->Active());
  EXPECT_EQ(SendMessageA(form->chbActive->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED)
      << "the box claims a watch that is off";
  EXPECT_EQ(FolderControlsEnabled(), std::vector<bool>(4, true));
  // The loop goes on: corrected, the same window watches.
  TypeFolder(folder.Path());
  Click(form->chbActive);
  EXPECT_TRUE(form->cmpWendrel->Active());
  Click(form->chbActive);
}

TEST(ProgramStrings, TheManifestMakesTheSystemCodePageUtf8) { EXPECT_EQ(GetACP(), CP_UTF8); }

}  // namespace
