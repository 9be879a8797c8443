// Controls on Win32: a windowed control is a window made on first request, a standard control
// (STATIC, EDIT, BUTTON) subclassed so that its messages reach the control first; windows nest as
// the controls do, and the tab order is the windows' order among their siblings, which the dialog
// manager follows.
#include "vcl/Controls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "vcl/ControlsPrivate.h"
#include "vcl/Forms.h"
#include "vcl/win32/Win32Support.h"

namespace {

int nextChildId = kFirstChildId;

bool IsStandardClass(const char* name) {
  for (const char* standard : {"STATIC", "EDIT", "BUTTON"})
    if (_stricmp(name, standard) == 0) return true;
  return false;
}

void ReportFromWindowProcedure(TObject* sender) {
  if (Application)
    Application->HandleException(sender);
  else
    ReportToStandardError(std::current_exception());
}

// A layout stores pixels at the resolution it was designed at: at another, its geometry and fonts
// grow or shrink by the ratio, once, before the window is made.
void ScaleToScreen(TForm* form) {
  const int designed = form->PixelsPerInch();
  const int screen = ScreenPixelsPerInch();
  if (designed <= 0 || screen <= 0 || designed == screen) return;
  auto scale = [&](int v) { return MulDiv(v, screen, designed); };
  auto scaleTree = [&](auto& self, TWinControl* parent) -> void {
    for (int i = 0; i < parent->ControlCount(); ++i) {
      TControl* c = parent->Controls(i);
      c->SetBounds(scale(c->Left()), scale(c->Top()), scale(c->Width()), scale(c->Height()));
      if (!c->ParentFont()) c->Font()->SetHeight(scale(c->Font()->Height()));
      if (auto* win = dynamic_cast<TWinControl*>(c)) self(self, win);
    }
  };
  scaleTree(scaleTree, form);
  form->Font()->SetHeight(scale(form->Font()->Height()));
  form->SetBounds(form->Left(), form->Top(), scale(form->ClientWidth()) + 2 * TForm::FrameSide,
                  scale(form->ClientHeight()) + TForm::FrameTop + TForm::FrameBottom);
  form->SetPixelsPerInch(screen);
}

}  // namespace

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

void RegisterWindowClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &TWin32Peer::WindowProc;
  wc.hInstance = ModuleInstance();
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kControlClass;
  RegisterClassExA(&wc);
  // The program's icon, where it has one, is every form's: each size its own picture.
  auto icon = [](int width, int height) {
    return static_cast<HICON>(
        LoadImageA(ModuleInstance(), "MAINICON", IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  };
  wc.hIcon = icon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  wc.hIconSm = icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  if (!wc.hIconSm) wc.hIconSm = wc.hIcon;
  wc.lpszClassName = kFormClass;
  RegisterClassExA(&wc);
  wc.hIcon = wc.hIconSm = nullptr;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kLogViewClass;
  RegisterClassExA(&wc);
}

TWin32Peer* TWin32Peer::Of(HWND hwnd) {
  return hwnd ? reinterpret_cast<TWin32Peer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)) : nullptr;
}

HWND TWin32Peer::Create(HWND parent, const std::string& text, int left, int top, int width,
                        int height) {
  RegisterWindowClasses();
  const bool standard = IsStandardClass(ClassName);
  DWORD style = Style;
  if (parent) {
    style |= WS_CHILD;
    if (Control->Visible()) style |= WS_VISIBLE;
  }
  if (!Control->Enabled()) style |= WS_DISABLED;
  HMENU id = parent ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextChildId++)) : nullptr;
  HWND hwnd =
      CreateWindowExA(ExStyle, ClassName, text.c_str(), style, left, top, std::max(0, width),
                      std::max(0, height), parent, id, ModuleInstance(), standard ? nullptr : this);
  if (!hwnd)
    throw EInvalidOperation("Error creating window handle for control '" + Control->Name() +
                            "': " + ErrorText(GetLastError()));
  Window = hwnd;
  if (auto* win = dynamic_cast<TWinControl*>(Control)) HandleOf(*win) = hwnd;
  // The text again in UTF-16, whatever the code page the window was made in.
  if (!text.empty()) SetWindowTextW(hwnd, ToWide(text).c_str());
  if (standard) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A windowed control sees its messages before the system's procedure does. Subclassed as a
    // Unicode window, so that text passes to and from the control in UTF-16 untouched (a folder
    // name need not be text in any code page).
    if (dynamic_cast<TWinControl*>(Control))
      SystemProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
          hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWin32Peer::WindowProc)));
  }
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(*Control->Font())), FALSE);
  if (FitText >= 0 && parent) Place();
  return hwnd;
}

LRESULT CALLBACK TWin32Peer::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TWin32Peer* peer = nullptr;
  if (msg == WM_NCCREATE) {
    peer = static_cast<TWin32Peer*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    if (peer) {
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer));
      peer->Window = hwnd;
      if (auto* win = dynamic_cast<TWinControl*>(peer->Control)) HandleOf(*win) = hwnd;
    }
  } else {
    peer = Of(hwnd);
  }
  if (!peer) return DefWindowProcA(hwnd, msg, wParam, lParam);
  const WNDPROC system = peer->SystemProc;
  if (msg == WM_NCDESTROY) {
    // The window goes: from now on nothing reaches the control through it.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    if (system) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(system));
    peer->Window = nullptr;
    if (auto* win = dynamic_cast<TWinControl*>(peer->Control); win && HandleOf(*win) == hwnd)
      HandleOf(*win) = nullptr;
    return system ? CallWindowProcW(system, hwnd, msg, wParam, lParam)
                  : DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  auto* win = dynamic_cast<TWinControl*>(peer->Control);
  if (!win)
    return system ? CallWindowProcW(system, hwnd, msg, wParam, lParam)
                  : DefWindowProcA(hwnd, msg, wParam, lParam);
  TMessage message{msg, wParam, lParam, 0};
  try {
    win->WndProc(message);
  } catch (...) {
    ReportFromWindowProcedure(win);
  }
  return message.Result;
}

TWin32Peer::~TWin32Peer() {
  if (Window && IsWindow(Window)) {
    SetWindowLongPtrA(Window, GWLP_USERDATA, 0);
    if (SystemProc) SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SystemProc));
    DestroyWindow(Window);
  }
}

// ---------------------------------------------------------------------------------------------
void TWin32Peer::Place() {
  if (!Window) return;
  int width = std::max(0, Control->Width()), height = std::max(0, Control->Height());
  if (FitText >= 0) {
    const std::wstring text = ToWide(GetText());
    HDC dc = GetDC(Window);
    HGDIOBJ old = SelectObject(dc, FontHandle(*Control->Font()));
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(Window, dc);
    width = std::max(width, static_cast<int>(r.right - r.left) + FitText);
    height = std::max(height, static_cast<int>(r.bottom - r.top));
  }
  SetWindowPos(Window, nullptr, Control->Left(), Control->Top(), width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string TWin32Peer::GetText() const { return TextOf(*Control); }

void TWin32Peer::EnabledChanged() {
  if (Window) EnableWindow(Window, Control->Enabled() ? TRUE : FALSE);
}

void TWin32Peer::VisibilityChanged() {
  if (Window) ShowWindow(Window, Control->Visible() ? SW_SHOWNA : SW_HIDE);
}

void TWin32Peer::FontChanged() {
  if (!Window) return;
  SendMessageA(Window, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(*Control->Font())), TRUE);
  if (FitText >= 0) Place();
}

// ---------------------------------------------------------------------------------------------
TControlPeer* vcl_backend::NewWindowPeer(TWinControl* control) {
  return new TWin32Peer(control, kControlClass, WS_CLIPSIBLINGS);
}

// A control without a window of its own gets one in the window it is put into.
static void CreateChildWindow(TWin32Peer* peer, HWND parent) {
  const TControl& c = *peer->Control;
  peer->Create(parent, peer->GetText(), c.Left(), c.Top(), c.Width(), c.Height());
  if (peer->Created) peer->Created();
}

void TWin32Peer::CreateHandle(HWND parent) {
  auto& control = *static_cast<TWinControl*>(Control);
  if (!parent) {
    if (auto* form = dynamic_cast<TForm*>(Control)) ScaleToScreen(form);
    // A top-level window's Width and Height are the designed frame around the client area; the
    // system's own frame may differ, so the window is sized from the client area.
    RECT r{0, 0, std::max(0, control.ClientWidth()), std::max(0, control.ClientHeight())};
    AdjustWindowRectEx(&r, Style, FALSE, ExStyle);
    Create(nullptr, TextOf(control), control.Left(), control.Top(), r.right - r.left,
           r.bottom - r.top);
  } else {
    Create(parent, TextOf(control), control.Left(), control.Top(), control.Width(),
           control.Height());
  }
  HandleOf(control) = Window;
  // The children's windows come with the parent's, so that a window shows whole.
  std::vector<TControl*> children;
  children.reserve(static_cast<std::size_t>(control.ControlCount()));
  for (int i = 0; i < control.ControlCount(); ++i) children.push_back(control.Controls(i));
  for (TControl* child : children) {
    if (auto* win = dynamic_cast<TWinControl*>(child)) {
      win->Handle();
    } else if (child->Peer() && !PeerOf(child)->Window) {
      CreateChildWindow(PeerOf(child), Window);
    }
  }
  UpdateTabOrderOf(control);
  if (Created) Created();
}

void TWin32Peer::DestroyHandle(HWND& handle) {
  // The window goes without its messages reaching a control that is being destroyed.
  HWND hwnd = handle;
  handle = nullptr;
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  if (SystemProc) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SystemProc));
  Window = nullptr;
  SystemProc = nullptr;
  DestroyWindow(hwnd);
}

void TWin32Peer::DefaultHandler(TMessage& message) {
  if (Handler && Handler(message)) return;
  if (message.Msg == WM_COMMAND && message.LParam) {
    // A control's notification goes back to the control.
    TWin32Peer* child = TWin32Peer::Of(reinterpret_cast<HWND>(message.LParam));
    if (child && child->OnCommand && child->Control->Parent() == Control) {
      // Reported as the control's, whose handler it was.
      try {
        child->OnCommand(HIWORD(message.WParam));
      } catch (...) {
        ReportFromWindowProcedure(child->Control);
      }
      message.Result = 0;
      return;
    }
  }
  if ((message.Msg == WM_CTLCOLORSTATIC || message.Msg == WM_CTLCOLORBTN ||
       message.Msg == WM_CTLCOLOREDIT) &&
      message.LParam) {
    // An explicit colour of a control's font; system colours are the system's.
    TWin32Peer* child = TWin32Peer::Of(reinterpret_cast<HWND>(message.LParam));
    if (child && child->Control->Font()->Color() >= 0) {
      const LRESULT brush =
          SystemProc
              ? CallWindowProcW(SystemProc, Window, message.Msg, message.WParam, message.LParam)
              : DefWindowProcA(Window, message.Msg, message.WParam, message.LParam);
      SetTextColor(reinterpret_cast<HDC>(message.WParam),
                   static_cast<COLORREF>(child->Control->Font()->Color()));
      message.Result = brush;
      return;
    }
  }
  if (!Window) {
    message.Result = 0;
    return;
  }
  message.Result =
      SystemProc ? CallWindowProcW(SystemProc, Window, message.Msg, message.WParam, message.LParam)
                 : DefWindowProcA(Window, message.Msg, message.WParam, message.LParam);
}

void TWin32Peer::InsertControl(TControl* control) {
  if (!Window) return;
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    if (win->HandleAllocated())
      ::SetParent(win->Handle(), Window);
    else
      win->Handle();
  } else if (TWin32Peer* child = PeerOf(control); child && !child->Window) {
    CreateChildWindow(child, Window);
  } else if (child) {
    ::SetParent(child->Window, Window);
  }
}

void TWin32Peer::RemoveControl(TControl* control) {
  // A window cannot be a child of nothing: it goes, and is made again in its next parent.
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    if (win->HandleAllocated()) DestroyHandleOf(*win);
  } else if (TWin32Peer* child = PeerOf(control); child && child->Window) {
    HWND hwnd = child->Window;
    child->Window = nullptr;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

// The dialog manager tabs through sibling windows in their order, and into a panel's children in
// its place (a panel is a control parent that takes no focus itself).
void vcl_backend::ApplyTabOrder(TWinControl& root) {
  auto order = [](auto& self, const TWinControl* parent) -> void {
    HWND after = HWND_TOP;
    for (TWinControl* control : TControlPeer::TabListOf(*parent)) {
      if (!control->HandleAllocated()) continue;
      HWND hwnd = control->Handle();
      SetWindowPos(hwnd, after, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
      after = hwnd;
      self(self, control);
    }
  };
  if (root.HandleAllocated()) order(order, &root);
}

// ---------------------------------------------------------------------------------------------
HFONT FontHandle(const TFont& font) {
  using Key = std::tuple<std::string, int, unsigned, int>;
  static std::map<Key, HFONT> fonts;
  const Key key{font.Name(), font.Height(), font.Style(), font.Charset()};
  auto it = fonts.find(key);
  if (it != fonts.end()) return it->second;
  const unsigned style = font.Style();
  HFONT handle = CreateFontA(font.Height(), 0, 0, 0, (style & (1u << fsBold)) ? FW_BOLD : FW_NORMAL,
                             (style & (1u << fsItalic)) != 0, (style & (1u << fsUnderline)) != 0,
                             (style & (1u << fsStrikeOut)) != 0, static_cast<BYTE>(font.Charset()),
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, font.Name().c_str());
  if (!handle) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts.emplace(key, handle);
  return handle;
}

// The class library's strings in the system code page: lossless where it is UTF-8, as on Linux.
std::wstring ToWide(const std::string& s) { return StringToWide(s); }

// Text that the code page cannot hold shows with its stand-ins: a control's text is what the user
// sees, not a name to look up.
std::string FromWide(const wchar_t* s, int length) {
  std::string out;
  if (length > 0) WideToString(std::wstring_view(s, static_cast<std::size_t>(length)), out);
  return out;
}

int ScreenPixelsPerInch() {
  HDC dc = GetDC(nullptr);
  const int ppi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return ppi;
}
