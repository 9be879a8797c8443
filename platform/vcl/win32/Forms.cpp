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
namespace {

class FormPeer final : public TWin32Peer, public TFormPeer {
 public:
  explicit FormPeer(TForm* form)
      : TWin32Peer(form, kFormClass, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT) {
    Handler = [form, this](TMessage& m) { return TFormWidget::Message(form, this, m); };
    // The class's icons, given to the window itself too, which is what a window manager shows.
    Created = [form] {
      const HWND hwnd = form->Handle();
      SendMessageA(hwnd, WM_SETICON, ICON_BIG,
                   static_cast<LPARAM>(GetClassLongPtrA(hwnd, GCLP_HICON)));
      SendMessageA(hwnd, WM_SETICON, ICON_SMALL,
                   static_cast<LPARAM>(GetClassLongPtrA(hwnd, GCLP_HICONSM)));
    };
  }
  void CaptionChanged() override {
    if (Form()->HandleAllocated())
      SetWindowTextW(Form()->Handle(), ToWide(Form()->Caption()).c_str());
  }
  void PlaceWindow() override {
    if (!Form()->HandleAllocated()) return;
    const HWND hwnd = Form()->Handle();
    RECT r{0, 0, std::max(0, Form()->ClientWidth()), std::max(0, Form()->ClientHeight())};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
    const PositioningScope scope(this);
    SetWindowPos(hwnd, nullptr, Form()->Left(), Form()->Top(), r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void Show() override {
    TForm* form = Form();
    const HWND hwnd = form->Handle();
    if (!IsWindowVisible(hwnd)) {
      // Centred by the window's real outer size, whatever frame the system gives it.
      RECT outer;
      GetWindowRect(hwnd, &outer);
      const int width = outer.right - outer.left, height = outer.bottom - outer.top;
      TForm* mainForm = Application ? Application->MainForm() : nullptr;
      RECT area{};
      bool centre = false;
      const TPosition position = form->Position();
      if (position == poScreenCenter || position == poDesktopCenter) {
        centre = SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) != FALSE;
      } else if ((position == poMainFormCenter || position == poOwnerFormCenter) && mainForm &&
                 mainForm != form && mainForm->HandleAllocated()) {
        centre = GetWindowRect(mainForm->Handle(), &area) != FALSE;
      }
      if (centre)
        form->SetBounds(area.left + (area.right - area.left - width) / 2,
                        area.top + (area.bottom - area.top - height) / 2, form->Width(),
                        form->Height());
    }
    form->SetVisible(true);
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    // A fresh window starts at the first control in the tab order.
    if (!IsChild(hwnd, GetFocus()))
      if (HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE)) SetFocus(first);
    UpdateWindow(hwnd);
  }
  void Hide() override {
    if (Form()->HandleAllocated()) ShowWindow(Form()->Handle(), SW_HIDE);
  }
  bool Showing() const override { return Form()->HandleAllocated() && IsWindowVisible(Window); }
  void Destroying() override { Hide(); }

 private:
  TForm* Form() const { return static_cast<TForm*>(Control); }
};

}  // namespace

TControlPeer* vcl_backend::NewFormPeer(TForm* form) { return new FormPeer(form); }

// ---------------------------------------------------------------------------------------------
void vcl_backend::ApplicationEnded(bool) {}

bool vcl_backend::InitializeToolkit(bool withoutDisplay) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterWindowClasses();
  return !withoutDisplay;
}

HWND vcl_backend::CreateApplicationWindow(const std::string& title) {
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
  return CreateWindowExA(0, kApplicationClass, title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                         nullptr, ModuleInstance(), nullptr);
}

void vcl_backend::RunLoop(const bool& terminated) {
  MSG msg;
  while (!terminated) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    DispatchOne(msg);
  }
}

// Wakes a loop that waits for a message.
void vcl_backend::WakeLoop() { PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0); }

bool vcl_backend::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    DispatchOne(msg);
  }
  return true;
}

void vcl_backend::ShowException(const std::string& appTitle, TForm* mainForm,
                                const std::exception& e) {
  const std::string title = appTitle.empty() ? ProgramName() : appTitle;
  HWND owner = nullptr;
  if (mainForm && mainForm->Showing()) owner = mainForm->Handle();
  // Wide, converted here: the message may name a file in the lossless forms that only this
  // program's own conversion knows.
  MessageBoxW(owner, StringToWide(e.what()).c_str(), StringToWide(title).c_str(),
              MB_OK | MB_ICONSTOP);
}
