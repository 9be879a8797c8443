// Forms and the application on Win32: a form is a top-level window, the loop is GetMessage and
// DispatchMessage (with the dialog manager's keys: Tab, Shift+Tab, arrows), and the default
// exception report is a message box.
#include "vcl/Forms.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vcl/ControlsPrivate.h"
#include "vcl/win32/Win32Support.h"

// What the user and the system do to a form's window goes back to the form.
class TFormWidget {
 public:
  static bool Message(TForm* form, TWin32Peer* peer, TMessage& m) {
    switch (m.Msg) {
      case WM_SIZE:
        if (m.WParam != SIZE_MINIMIZED && !peer->Positioning)
          form->WidgetResized(LOWORD(m.LParam), HIWORD(m.LParam));
        return false;
      case WM_MOVE:
        if (!peer->Positioning && IsWindowVisible(peer->Window) && !IsIconic(peer->Window)) {
          RECT r;
          GetWindowRect(peer->Window, &r);
          form->WidgetMoved(r.left, r.top);
        }
        return false;
      case WM_ACTIVATE: {
        // As a dialog does: the focus leaves with the window and comes back to the same control,
        // or to the first in the tab order, never to the window itself.
        const HWND hwnd = peer->Window;
        if (LOWORD(m.WParam) == WA_INACTIVE) {
          const HWND focus = GetFocus();
          if (focus && IsChild(hwnd, focus)) peer->SavedFocus = focus;
          return false;
        }
        HWND target = peer->SavedFocus;
        if (!target || !IsWindow(target) || !IsChild(hwnd, target) || !IsWindowVisible(target))
          target = GetNextDlgTabItem(hwnd, nullptr, FALSE);
        if (!target) return false;
        SetFocus(target);
        m.Result = 0;
        return true;
      }
      case WM_CLOSE:
        // The form decides: Close hides the window and, for the main form, ends the loop.
        form->Close();
        m.Result = 0;
        return true;
      default: return false;
    }
  }
};

namespace {

// Sets a flag for as long as it lives.
struct PositioningScope {
  explicit PositioningScope(TWin32Peer* peer) : Peer(peer) { Peer->Positioning = true; }
  ~PositioningScope() { Peer->Positioning = false; }
  TWin32Peer* Peer;
};

bool IsFormWindow(HWND hwnd) {
  char name[16];
  return hwnd && GetClassNameA(hwnd, name, sizeof name) > 0 && std::strcmp(name, kFormClass) == 0;
}

// One message of the loop: the dialog manager takes the keys that move the focus in a form. The
// loop is a wide one, as the standard controls are Unicode windows: a character typed in any
// script reaches them as it was typed, not narrowed to the code page and widened again.
void DispatchOne(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root && IsFormWindow(root) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// The application's window: its messages go to the application object's handlers, the rest to
// the system.
LRESULT CALLBACK ApplicationWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Application && Application->ClassType().FindMessageHandler(msg)) {
    TMessage message{msg, wParam, lParam, 0};
    try {
      Application->Dispatch(message);
    } catch (...) {
      Application->HandleException(Application);
    }
    return message.Result;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

std::string ProgramName() {
  // Wide and roomy: the 8-bit form cuts at MAX_PATH bytes, which a folder in a code page of more
  // than one byte a character can need more of.
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  std::string name;
  WideToString(path.substr(path.find_last_of(L"\\/") + 1), name);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A window has a font of its own, which its controls take on.
  SetParentFont(false);
  auto* peer =
      new TWin32Peer(this, kFormClass, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
  peer->Handler = [this, peer](TMessage& m) { return TFormWidget::Message(this, peer, m); };
  // The class's icons, given to the window itself too, which is what a window manager shows.
  peer->Created = [this] {
    const HWND hwnd = Handle();
    SendMessageA(hwnd, WM_SETICON, ICON_BIG,
                 static_cast<LPARAM>(GetClassLongPtrA(hwnd, GCLP_HICON)));
    SendMessageA(hwnd, WM_SETICON, ICON_SMALL,
                 static_cast<LPARAM>(GetClassLongPtrA(hwnd, GCLP_HICONSM)));
  };
  SetPeer(peer);
  BoundsChanged();
}

TForm::~TForm() {
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
  if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
}

void TForm::TextChanged() {
  if (HandleAllocated()) SetWindowTextW(Handle(), ToWide(Caption()).c_str());
}

void TForm::BoundsChanged() {
  if (HandleAllocated()) {
    const HWND hwnd = Handle();
    RECT r{0, 0, std::max(0, ClientWidth()), std::max(0, ClientHeight())};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
    const PositioningScope scope(PeerOf(this));
    SetWindowPos(hwnd, nullptr, Left(), Top(), r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Realign();
}

void TForm::UpdateWidgetVisibility() {
  // A window appears through Show only; hiding it works either way.
  if (HandleAllocated() && !Visible()) ShowWindow(Handle(), SW_HIDE);
}

void TForm::Show() {
  const HWND hwnd = Handle();
  if (!IsWindowVisible(hwnd)) {
    // Centred by the window's real outer size, whatever frame the system gives it.
    RECT outer;
    GetWindowRect(hwnd, &outer);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    TForm* mainForm = Application ? Application->MainForm() : nullptr;
    RECT area{};
    bool centre = false;
    if (FPosition == poScreenCenter || FPosition == poDesktopCenter) {
      centre = SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) != FALSE;
    } else if ((FPosition == poMainFormCenter || FPosition == poOwnerFormCenter) && mainForm &&
               mainForm != this && mainForm->HandleAllocated()) {
      centre = GetWindowRect(mainForm->Handle(), &area) != FALSE;
    }
    if (centre)
      SetBounds(area.left + (area.right - area.left - width) / 2,
                area.top + (area.bottom - area.top - height) / 2, Width(), Height());
  }
  SetVisible(true);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  // A fresh window starts at the first control in the tab order.
  if (!IsChild(hwnd, GetFocus()))
    if (HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE)) SetFocus(first);
  UpdateWindow(hwnd);
}

void TForm::Close() {
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
  if (Application && Application->MainForm() == this) Application->Terminate();
}

bool TForm::Showing() const {
  return const_cast<TForm*>(this)->HandleAllocated() &&
         IsWindowVisible(const_cast<TForm*>(this)->Handle());
}

// ---------------------------------------------------------------------------------------------
TApplication::~TApplication() {
  Destroying();
  DestroyComponents();
  FMainForm = nullptr;
  if (FHandle) DestroyWindow(FHandle);
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterWindowClasses();
  FShowsWindows = !FWithoutDisplay;
}

HWND TApplication::Handle() {
  if (!FHandle) {
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &ApplicationWindowProc;
      wc.hInstance = ModuleInstance();
      wc.lpszClassName = kApplicationClass;
      registered = RegisterClassExA(&wc) != 0;
    }
    // A window of its own that is never shown.
    FHandle = CreateWindowExA(0, kApplicationClass, FTitle.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, ModuleInstance(), nullptr);
  }
  return FHandle;
}

void TApplication::Run() {
  FTerminated = false;
  if (FMainForm) {
    if (FShowMainForm) FMainForm->Show();
    MSG msg;
    while (!FTerminated) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      DispatchOne(msg);
    }
  }
  // What the forms own (the program's components) is torn down before the program's units end.
  DestroyComponents();
  FMainForm = nullptr;
}

void TApplication::Terminate() {
  FTerminated = true;
  // Wakes a loop that waits for a message.
  PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      Terminate();
      break;
    }
    DispatchOne(msg);
  }
}

void TApplication::ShowException(const std::exception& e) {
  const std::string title = FTitle.empty() ? ProgramName() : FTitle;
  HWND owner = nullptr;
  if (FMainForm && FMainForm->Showing()) owner = FMainForm->Handle();
  // Wide, converted here: the message may name a file in the lossless forms that only this
  // program's own conversion knows.
  MessageBoxW(owner, StringToWide(e.what()).c_str(), StringToWide(title).c_str(),
              MB_OK | MB_ICONSTOP);
}
