// What the Win32 back end's units share: the peer of a control (its window, the class it is made
// of, the system's own procedure for a standard control), fonts as GDI fonts, and the window
// classes of the class library.
#pragma once

#include <functional>
#include <string>

#include "vcl/BackEndPrivate.h"
#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "win/Windows.h"

class LogView;

// The class library's own window classes: plain windowed controls and panels, forms, the
// application's hidden window and the read-only memo's view.
constexpr const char* kControlClass = "TWinControl";
constexpr const char* kFormClass = "TForm";
constexpr const char* kApplicationClass = "TApplication";
constexpr const char* kLogViewClass = "TMemoView";
// Registers them once; Application->Initialize does it, and so does the first window made.
void RegisterWindowClasses();
HINSTANCE ModuleInstance();

// A message of the class library's own, posted to a control's window: a memo catches up with its
// lines once per turn of the loop.
constexpr UINT CM_UPDATELINES = WM_APP + 0x100;

// Child window identifiers start above the dialog manager's own (IDOK, IDCANCEL, ...).
constexpr int kFirstChildId = 100;

// A control's window, made of a class of the class library's or a standard control's. The peer
// of a control kind derives from it and from the kind's interface (BackEndPrivate.h).
struct TWin32Peer : TControlPeer {
  TWin32Peer(TControl* control, const char* className, DWORD style, DWORD exStyle = 0)
      : TControlPeer(control), ClassName(className), Style(style), ExStyle(exStyle) {}
  // The window goes, without its last messages reaching the control.
  ~TWin32Peer() override;

  void Attached() override {}
  void BoundsChanged() override { Place(); }
  void EnabledChanged() override;
  void VisibilityChanged() override;
  // Every control's Font holds what it shows, its parent's when ParentFont.
  void FontChanged() override;
  void ParentFontChanged() override { FontChanged(); }
  void InsertControl(TControl* child) override;
  void RemoveControl(TControl* child) override;
  void CreateHandle(HWND parent) override;
  void DestroyHandle(HWND& handle) override;
  void DefaultHandler(TMessage& message) override;

  // Every window of the class library gets its messages here first: a windowed control's go to
  // its WndProc, with no exception ever leaving; the rest to the system's procedure.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static TWin32Peer* Of(HWND hwnd);

  // Makes the window as a child of `parent` (nullptr: a top-level window) at the given place.
  HWND Create(HWND parent, const std::string& text, int left, int top, int width, int height);
  // Puts a child window where the control is. A layout sizes a label or a check box for the font
  // it was designed with; where this system's font is wider, the window grows to its text instead
  // of cutting it off (by `FitText` pixels beside the text: a check box's box). The control keeps
  // its bounds.
  void Place();
  std::string GetText() const;

  const char* ClassName;
  DWORD Style;
  DWORD ExStyle;
  HWND Window = nullptr;
  // A standard control's own window procedure, which the subclass hands on to (as Unicode: the
  // class library's own windows are ANSI ones, with DefWindowProcA).
  WNDPROC SystemProc = nullptr;
  // What the control does with messages before the system's handling, for the control classes
  // that need to (true: handled, the result is in the message).
  std::function<bool(TMessage&)> Handler;
  // A notification (WM_COMMAND) from the control's window to its parent, sent back to the control.
  std::function<void(WORD code)> OnCommand;
  // Runs once the window is there, to give it the control's state.
  std::function<void()> Created;
  // The read-only memo's view, where the window is one.
  LogView* View = nullptr;
  // Grows the window to its text when set (see Place): the room the text needs besides its own.
  int FitText = -1;
  // While the class library places the window itself, the system's reports of it are not news.
  bool Positioning = false;
  // A form's control that had the focus when the window was last active.
  HWND SavedFocus = nullptr;
};

// The Win32 peer of a control that has one.
inline TWin32Peer* PeerOf(const TControl* control) {
  return static_cast<TWin32Peer*>(control->Peer());
}

// The GDI font for a class library font; made once per distinct font and kept for the program's
// life (a program uses a handful).
HFONT FontHandle(const TFont& font);

// 8-bit text and the system's UTF-16, as the platform converts them.
std::wstring ToWide(const std::string& s);
std::string FromWide(const wchar_t* s, int length);

// The screen's pixels per inch.
int ScreenPixelsPerInch();
