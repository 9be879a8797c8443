// The program's window on Windows, in process: the real window and its real controls, the system's
// shell, the system's message box. The shell's notifications come from SHChangeNotify calls made
// here (all that Wine delivers; on Windows the file system's own changes arrive as well).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MainWindow.h"
#include "Wendrel.h"
#include "WendrelMain.h"
#include "Wine.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

namespace {

// Where a control's window is, in its parent's client co-ordinates.
RECT PlaceOf(TWinControl* control) {
  RECT r;
  GetWindowRect(control->Handle(), &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control->Handle()), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The real window's client area is the size the form was stored with, its frame the system's at
// 96 dots per inch; the strip of controls keeps the top, the log fills the rest, and the field
// stays where the layout put it, as the window resizes.
TEST_F(MainWindow, TheClientAreaIsTheStoredOneAndTheControlsFollowWhenItResizes) {
  ASSERT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96) << "the display is not at 96 dpi";
  RECT client;
  GetClientRect(form->Handle(), &client);
  // As large as it was designed, whatever the frame the system draws round it.
  EXPECT_EQ(client.right - client.left, 496);
  EXPECT_EQ(client.bottom - client.top, 291);
  const int strip = form->pnlControls->Height();
  const RECT field = {form->edtFolder->Left(), form->edtFolder->Top(),
                      form->edtFolder->Left() + form->edtFolder->Width(),
                      form->edtFolder->Top() + form->edtFolder->Height()};
  auto expectPlaces = [&](int width, int height) {
    const RECT panel = PlaceOf(form->pnlControls);
    EXPECT_EQ(panel.left, 0);
    EXPECT_EQ(panel.top, 0);
    EXPECT_EQ(panel.right, width);
    EXPECT_EQ(panel.bottom, strip);
    const RECT log = PlaceOf(form->memLog);
    EXPECT_EQ(log.left, 0);
    EXPECT_EQ(log.top, strip);
    EXPECT_EQ(log.right, width);
    EXPECT_EQ(log.bottom, height);
    const RECT edit = PlaceOf(form->edtFolder);  // not aligned: stays where the layout put it
    EXPECT_EQ(edit.left, field.left);
    EXPECT_EQ(edit.top, field.top);
    EXPECT_EQ(edit.right, field.right);
    EXPECT_EQ(edit.bottom, field.bottom);
  };
  expectPlaces(client.right, client.bottom);

  // The frame made larger by the user: the client area grows by as much.
  const RECT before = client;
  RECT frame;
  GetWindowRect(form->Handle(), &frame);
  SetWindowPos(form->Handle(), nullptr, 0, 0, frame.right - frame.left + 150,
               frame.bottom - frame.top + 80, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(RunLoopUntilIdle());
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, before.right + 150);
  EXPECT_EQ(client.bottom, before.bottom + 80);
  expectPlaces(client.right, client.bottom);
}

TEST_F(MainWindow, TabGoesThroughTheControlsInTheStoredOrder) {
  const std::vector<TWinControl*> order = {
      form->edtFolder, form->btnFolder, form->chbRecurseSubfolders, form->chbActive, form->memLog};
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
    if ((SendMessageA(form->chbRecurseSubfolders->Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED) !=
        recursive)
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

TEST_F(MainWindow, AFolderThatDoesNotExistIsReportedInAMessageBoxWithTheSystemsText) {
  CFolder folder;
  const std::string missing = folder / "missing";
  TypeFolder(missing);
  std::string expected;
  {
    // What the shell itself says for this name.
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    std::basic_string<WCHAR> name = StringToWide(missing);
    PIDLIST_RELATIVE pidl = nullptr;
    const HRESULT hr =
        desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &pidl, nullptr);
    ItemIdListPtr owned(pidl);
    desktop->Release();
    ASSERT_TRUE(FAILED(hr));
    expected = HResultText(hr);
  }
  // A title in another script: the box gets it, as the message, in the system's wide characters.
  Application->SetTitle("Norlith Wendrel \xD0\x94\xD0\xB5\xD0\xBC\xD0\xBE");
  const std::string title = Application->Title();
  {
    MessageBoxWatcher watcher(title);
    Click(form->chbActive);
    ASSERT_TRUE(RunLoopUntil([&] { return watcher.Seen(); }, kWaitMs)) << "no message box";
    ASSERT_TRUE(RunLoopUntilIdle());
    EXPECT_EQ(watcher.Text, expected);
  }
  EXPECT_EQ(FindWindowW(L"#32770", StringToWide(title).c_str()), nullptr) << "the box is still up";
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

// 2 folders of about 100 Cyrillic letters each below C:\ are some 200 UTF-16 units, inside the
// system's limit of 260, and some 400 bytes of UTF-8, where the 8-bit call stops at 260 and says
// nothing.
TEST_F(MainWindow, TheBrowserGivesBackALongPathInSeveralBytesACharacterWhole) {
  std::string letters;
  for (int i = 0; i < 95; ++i) letters += "\xD0\x96";  // U+0416, with room for CFolder's number
  CFolder outer("C:\\", letters), inner(outer.Path(), letters);
  const std::string path = inner.Path();
  ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
  ASSERT_LT(StringToWide(path).size(), static_cast<std::size_t>(MAX_PATH));
  form->edtFolder->SetText(path);
  ASSERT_TRUE(BrowseAndAcceptWhatItSelects(form)) << "the browser did not come up";
  EXPECT_EQ(form->edtFolder->Text(), path);
}

// Keys of other scripts (Cyrillic, Chinese, and a character outside the Basic Multilingual Plane,
// typed as two units) land in the field as they were typed.
TEST_F(MainWindow, TextTypedInAnyScriptReachesTheFolderFieldThroughTheLoop) {
  const std::string expected =
      "C:\\\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C\\\xE8\xB7\xAF\xE5\xBE\x84 \xF0\x9F\x93\x81";
  EXPECT_TRUE(
      TypeThroughTheLoop(L"C:\\\u041F\u0443\u0442\u044C\\\u8DEF\u5F84 \U0001F4C1", expected))
      << "the field holds '" << form->edtFolder->Text() << "'";
}

TEST(ProgramStrings, TheManifestMakesTheSystemCodePageUtf8) { EXPECT_EQ(GetACP(), CP_UTF8); }

}  // namespace
