// What the suites of the program's window on Windows share: fresh folders on drive C:, the window
// itself around each test, and a user's hands: keys typed through the application's loop, the
// message box and the folder browser answered from another thread while the handler that opened
// them runs their loop.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ComponentFence.h"
#include "DemoCommon.h"
#include "Loop.h"
#include "WendrelMain.h"
#include "vcl/Forms.h"

// After the system's own header, which it needs.
#include <commctrl.h>

// A fresh folder on drive C: (below `parent` when given, else in the temporary folder), removed
// with everything in it. Made through the wide calls, so that its name may be any text.
class CFolder {
 public:
  explicit CFolder(const std::string& parent = "", const std::string& name = "wendrel-") {
    std::string base = parent;
    if (base.empty()) {
      char temp[MAX_PATH + 1];
      const DWORD n = GetTempPathA(sizeof temp, temp);
      if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
      base = temp;
    } else if (base.back() != '\\') {
      base += '\\';
    }
    for (unsigned i = GetTickCount();; ++i) {
      FPath = base + name + std::to_string(i);
      if (CreateDirectoryW(StringToWide(FPath).c_str(), nullptr)) break;
      if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make " + FPath);
    }
  }
  ~CFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(StringToWide(FPath)), ignored);
  }
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "\\" + name; }

 private:
  std::string FPath;
};

// Tells the shell that `what` happened to `path`, as a program that changed it would.
inline void Report(LONG what, const std::string& path) {
  SHChangeNotify(what, SHCNF_PATHW | SHCNF_FLUSH, StringToWide(path).c_str(), nullptr);
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetTitle("Norlith Wendrel Demo");
    Application->CreateForm(frmWendrelMain);
    form = frmWendrelMain;
    ASSERT_EQ(Application->MainForm(), form);
    form->Show();
    ASSERT_TRUE(RunLoopUntilIdle());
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
    ASSERT_TRUE(RunLoopUntilIdle());
    ASSERT_EQ(form->edtFolder->Text(), text);
  }

  // Types `text` into the folder field as a keyboard of its script does once its keys are
  // translated: one character message per UTF-16 unit, queued for the field's window, which the
  // application's loop takes and dispatches. (Queued for the window rather than pressed on the
  // display's keyboard, whose focus the windows of suites running beside this one may take.) True
  // once the field holds `expected`.
  bool TypeThroughTheLoop(const std::wstring& text, const std::string& expected) {
    const HWND edit = form->edtFolder->Handle();
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CLEAR, 0, 0);
    for (const wchar_t unit : text)
      if (!PostMessageW(edit, WM_CHAR, unit, 1)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (form->edtFolder->Text() != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Application->ProcessMessages();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
  }

  // Clicks a button or check box on its window, as the mouse does.
  void Click(TWinControl* control) {
    SendMessageA(control->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(RunLoopUntilIdle());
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

// A dialog of the GUI thread, found, read and answered from another thread, as a user would,
// while the handler that opened it runs its loop: the first visible one of class `className`
// owned by `owner` (nullptr: any) whose title is `title` (empty: any).
class DialogAnswerer {
 public:
  // `answer` runs on the watching thread once the dialog is up (it has finished initialising when
  // it shows); it may read the dialog and must post what closes it.
  DialogAnswerer(DWORD guiThread, std::wstring title, std::function<void(HWND)> answer)
      : FGuiThread(guiThread), FTitle(std::move(title)), FAnswer(std::move(answer)) {
    FThread = std::thread([this] {
      HWND dialog = nullptr;
      if (WaitUntil([&] { return (dialog = Find()) != nullptr; }, kWaitMs)) {
        FAnswer(dialog);
        Seen = true;
      }
    });
  }
  ~DialogAnswerer() { FThread.join(); }

  std::atomic<bool> Seen{false};

 private:
  struct Search {
    const DialogAnswerer* Self;
    HWND Found;
  };
  static BOOL CALLBACK Visit(HWND hwnd, LPARAM data) {
    auto* s = reinterpret_cast<Search*>(data);
    wchar_t name[16] = L"", title[256] = L"";
    GetClassNameW(hwnd, name, 16);
    GetWindowTextW(hwnd, title, 256);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
    if (!s->Self->FTitle.empty() && s->Self->FTitle != title) return TRUE;
    s->Found = hwnd;
    return FALSE;
  }
  HWND Find() const {
    Search search{this, nullptr};
    EnumThreadWindows(FGuiThread, &DialogAnswerer::Visit, reinterpret_cast<LPARAM>(&search));
    return search.Found;
  }

  DWORD FGuiThread;
  std::wstring FTitle;
  std::function<void(HWND)> FAnswer;
  std::thread FThread;
};

// The application's message box for what a handler raised: its text read, then dismissed with
// Return. Found by its title in the system's wide characters, as the box was given it.
struct MessageBoxWatcher {
  explicit MessageBoxWatcher(const std::string& title)
      : FAnswerer(GetCurrentThreadId(), StringToWide(title), [this](HWND box) {
          wchar_t text[1024] = L"";
          GetDlgItemTextW(box, 0xFFFF, text, 1024);
          WideToString(text, Text);
          const HWND button = GetDlgItem(box, IDOK);
          PostMessageW(button ? button : box, WM_KEYDOWN, VK_RETURN, 0);
          PostMessageW(button ? button : box, WM_KEYUP, VK_RETURN, 0);
        }) {}

  bool Seen() const { return FAnswerer.Seen.load(); }
  std::string Text;  // read once Seen

 private:
  DialogAnswerer FAnswerer;
};

// The text of the item selected in the folder browser's tree, read from another thread.
inline std::wstring BrowserSelection(HWND dialog) {
  const HWND tree = FindWindowExW(dialog, nullptr, WC_TREEVIEWW, nullptr);
  const auto item =
      reinterpret_cast<HTREEITEM>(tree ? SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) : 0);
  if (!item) return {};
  wchar_t text[MAX_PATH + 1] = L"";
  TVITEMW tv{};
  tv.mask = TVIF_TEXT;
  tv.hItem = item;
  tv.pszText = text;
  tv.cchTextMax = MAX_PATH + 1;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  return text;
}

// "..." pressed: the folder browser opens on the folder field's text, through the program's own
// callback, and is answered with OK once it shows the folder of that name selected (or, should
// it never, when time runs out), so that what comes back into the field is exactly the folder the
// browser selected from that text. False if it never came up.
inline bool BrowseAndAcceptWhatItSelects(TfrmWendrelMain* form) {
  const std::string typed = form->edtFolder->Text();
  const std::wstring name = StringToWide(typed.substr(typed.find_last_of('\\') + 1));
  DialogAnswerer browser(GetCurrentThreadId(), L"", [&name](HWND dialog) {
    WaitUntil([&] { return BrowserSelection(dialog) == name; }, kWaitMs);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  });
  SendMessageA(form->btnFolder->Handle(), BM_CLICK, 0, 0);
  RunLoopUntil([&] { return browser.Seen.load(); }, kWaitMs);
  RunLoopUntilIdle();
  return browser.Seen.load();
}
