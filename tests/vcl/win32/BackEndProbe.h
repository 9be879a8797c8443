// What the suites of either back end need to see of the native side, on Win32: a windowed
// control's window is its handle, a label the system's static text at its place in its parent's
// window; what a user does arrives as the messages the system sends.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConformanceSupport.h"
#include "DateTimeSupport.h"
#include "Loop.h"
#include "Win32TestSupport.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/win32/LogView.h"
#include "vcl/win32/Win32Support.h"

namespace Probe {

// Everything is drawn here (see SKIP_WHERE_NOTHING_IS_DRAWN).
inline constexpr bool kDraws = true;

// How copied rows and a multi-line native text separate their lines.
inline const std::string kLineBreak = "\r\n";

inline std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}
inline std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The suites run side by side on one display, and its clipboard is one for all of them: a test
// that uses it holds it, from its first use until its process ends, so that no other suite's
// copy comes between its own copy and its look.
inline void HoldClipboard() {
  static const HANDLE held = [] {
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, "WendrelTestClipboard");
    // Abandoned by a suite that ended holding it: then it is this one's.
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    return mutex;
  }();
  (void)held;
}

// The window of a control: its handle, or for a label the static text at its place, counting
// the labels that share the place in the order they joined the parent.
inline HWND WindowOf(const TControl& c) {
  if (auto* windowed = dynamic_cast<const TWinControl*>(&c))
    return const_cast<TWinControl*>(windowed)->Handle();
  TWinControl* parent = c.Parent();
  if (!parent) return nullptr;
  int index = 0;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    const TControl* sibling = parent->Controls(i);
    if (sibling == &c) break;
    if (dynamic_cast<const TLabel*>(sibling) && sibling->Left() == c.Left() &&
        sibling->Top() == c.Top())
      ++index;
  }
  for (HWND w = FindWindowExA(parent->Handle(), nullptr, "Static", nullptr); w;
       w = FindWindowExA(parent->Handle(), w, "Static", nullptr)) {
    const Rect r = WindowRectInParent(w);
    if (r.Left == c.Left() && r.Top == c.Top() && index-- == 0) return w;
  }
  ADD_FAILURE() << "no window for " << c.ClassName() << " '" << c.Name() << "'";
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Controls.

inline Rect NativeBounds(const TControl& c) { return WindowRectInParent(WindowOf(c)); }

inline Extent ClientSize(TForm& form) {
  const Rect r = ClientRectOf(form.Handle());
  return {r.Width, r.Height};
}

inline std::string NativeText(const TControl& c) {
  const HWND w = WindowOf(c);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

// Text typed by the user over what the control had; lines are separated by "\n".
inline void UserReplacesText(const TControl& c, const std::string& text) {
  std::string native;
  for (char ch : text) native += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const HWND w = WindowOf(c);
  const std::wstring wide = Wide(native);
  SendMessageW(w, EM_SETSEL, 0, -1);
  SendMessageW(w, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
}

// BM_CLICK is a click of the mouse on the button, as the system delivers it.
inline void UserClicks(const TControl& c) { SendMessageA(WindowOf(c), BM_CLICK, 0, 0); }

inline bool NativeChecked(const TCheckBox& box) {
  return SendMessageA(WindowOf(box), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

inline bool NativeVisible(const TControl& c) {
  if (!c.Parent() && !dynamic_cast<const TForm*>(&c)) {
    auto* windowed = dynamic_cast<const TWinControl*>(&c);
    return windowed && windowed->HandleAllocated() &&
           IsWindowVisible(const_cast<TWinControl*>(windowed)->Handle());
  }
  return IsWindowVisible(WindowOf(c)) != FALSE;
}

inline bool NativeEnabled(const TControl& c) { return IsWindowEnabled(WindowOf(c)) != FALSE; }

struct NativeFont {
  std::string Family;
  int Pixels;
  bool Bold, Italic;
};
inline NativeFont FontOf(const TControl& c) {
  auto font = reinterpret_cast<HFONT>(SendMessageA(WindowOf(c), WM_GETFONT, 0, 0));
  // A window of the class library's own (a form, a panel) is told no font: the one it would draw
  // with is its font's.
  if (!font) font = FontHandle(*c.Font());
  LOGFONTA lf{};
  if (!font || !GetObjectA(font, sizeof lf, &lf)) return {};
  return {lf.lfFaceName, lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, lf.lfWeight >= FW_BOLD,
          lf.lfItalic != 0};
}

inline std::string InstalledFamily() { return "Courier New"; }

// What the control needs to show all of its text: the text in its font.
inline Extent NeededSize(const TControl& c) {
  const HWND w = WindowOf(c);
  const std::wstring text = Wide(NativeText(c));
  HDC dc = GetDC(w);
  const auto old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return {size.cx, size.cy};
}

// ---------------------------------------------------------------------------------------------
// Forms.

// The window resized as the user's drag does, to a client area of the given size.
inline void UserResizesClientTo(TForm& form, int width, int height) {
  RECT outer;
  GetWindowRect(form.Handle(), &outer);
  const Rect client = ClientRectOf(form.Handle());
  SetWindowPos(form.Handle(), nullptr, 0, 0, outer.right - outer.left + width - client.Width,
               outer.bottom - outer.top + height - client.Height, SWP_NOMOVE | SWP_NOZORDER);
}

// The window with the system's frame, as the screen has it.
inline Rect OuterBounds(TForm& form) {
  RECT outer;
  GetWindowRect(form.Handle(), &outer);
  return {outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top};
}

inline Rect WorkArea() {
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  return {work.left, work.top, work.right - work.left, work.bottom - work.top};
}

// The controls Tab reaches from the first, as the dialog manager finds them; nullptr for one not
// among `known`.
inline std::vector<TControl*> TabChain(TForm& form, const std::vector<TControl*>& known) {
  std::vector<TControl*> chain;
  const HWND first = GetNextDlgTabItem(form.Handle(), nullptr, FALSE);
  for (HWND w = first; w; w = GetNextDlgTabItem(form.Handle(), w, FALSE)) {
    TControl* found = nullptr;
    for (TControl* c : known)
      if (WindowOf(*c) == w) found = c;
    chain.push_back(found);
    if (chain.size() > 10 || GetNextDlgTabItem(form.Handle(), w, FALSE) == first) break;
  }
  return chain;
}

// The window closed by the user, with its close box, as the system sends it.
inline void UserClosesWindow(TForm& form) { SendMessageA(form.Handle(), WM_CLOSE, 0, 0); }

// Runs `fn` once the loop runs, from the loop: a thread timer's message, which the loop
// dispatches.
inline std::map<UINT_PTR, std::function<void()>>& Pending() {
  static std::map<UINT_PTR, std::function<void()>> pending;
  return pending;
}
inline void CALLBACK RunPending(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  const auto it = Pending().find(id);
  if (it == Pending().end()) return;
  const std::function<void()> fn = std::move(it->second);
  Pending().erase(it);
  fn();
}
inline void WhenTheLoopRuns(std::function<void()> fn) {
  Pending()[SetTimer(nullptr, 0, 0, RunPending)] = std::move(fn);
}

// Reads the system's message box of the error report, found by its title from another thread,
// and dismisses it with Return as a user would.
class ReportReader {
 public:
  explicit ReportReader(const std::string& title)
      : FThread([this, title] {
          HWND box = nullptr;
          if (!WaitUntil([&] { return (box = FindWindowA("#32770", title.c_str())) != nullptr; },
                         10000))
            return;
          char caption[256] = {};
          GetWindowTextA(box, caption, sizeof caption);
          Title = caption;
          // The message is the box's static text.
          for (HWND child = GetWindow(box, GW_CHILD); child;
               child = GetWindow(child, GW_HWNDNEXT)) {
            char name[32] = {}, text[256] = {};
            GetClassNameA(child, name, sizeof name);
            GetWindowTextA(child, text, sizeof text);
            if (_stricmp(name, "Static") == 0 && text[0]) Text = text;
          }
          HWND target = GetDlgItem(box, IDOK);
          if (!target) target = box;
          PostMessageA(target, WM_KEYDOWN, VK_RETURN, 0);
          PostMessageA(target, WM_KEYUP, VK_RETURN, 0);
        }) {}
  ~ReportReader() { Finish(); }
  ReportReader(const ReportReader&) = delete;
  ReportReader& operator=(const ReportReader&) = delete;
  void Finish() {
    if (FThread.joinable()) FThread.join();
  }
  std::string Title, Text;

 private:
  std::thread FThread;
};

// ---------------------------------------------------------------------------------------------
// Date and time as the user's settings have them.

inline Moment LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

// The user's formats: on Win32 the system's, as they are.
class UserFormats {};

inline SYSTEMTIME SystemTimeOf(const Moment& m) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(m.y);
  t.wMonth = static_cast<WORD>(m.mo);
  t.wDay = static_cast<WORD>(m.d);
  t.wHour = static_cast<WORD>(m.h);
  t.wMinute = static_cast<WORD>(m.mi);
  t.wSecond = static_cast<WORD>(m.s);
  return t;
}
// The user's short date and long time, exactly as the system formats them.
inline std::string UserDate(const Moment& m) {
  const SYSTEMTIME t = SystemTimeOf(m);
  wchar_t text[128];
  const int n =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, text, 128, nullptr);
  return Utf8(std::wstring(text, static_cast<std::size_t>(n > 0 ? n - 1 : 0)));
}
inline std::string UserTime(const Moment& m) {
  const SYSTEMTIME t = SystemTimeOf(m);
  wchar_t text[128];
  const int n = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &t, nullptr, text, 128);
  return Utf8(std::wstring(text, static_cast<std::size_t>(n > 0 ? n - 1 : 0)));
}

// ---------------------------------------------------------------------------------------------
// The read-only memo's view of a log.

inline LogView* ViewOf(const TMemo& memo) {
  LogView* view = LogView::Of(WindowOf(memo));
  EXPECT_NE(view, nullptr) << "the memo has no view";
  return view;
}

}  // namespace Probe

#include "LogViewProbe.h"

namespace Probe {

inline int RowHeight(const TMemo& memo) { return ViewOf(memo)->RowHeight(); }
inline std::vector<std::string> ShownText(const TMemo& memo, int row) {
  return ViewOf(memo)->ShownText(row);
}
inline std::string RowText(const TMemo& memo, int row) { return Join(ShownText(memo, row), ""); }
inline bool ViewShown(const TMemo& memo) {
  const HWND w = WindowOf(memo);
  return LogView::Of(w) != nullptr && IsWindowVisible(w);
}

struct Bar {
  int Position, Maximum;
};
inline Bar VerticalBar(const TMemo& memo) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  GetScrollInfo(WindowOf(memo), SB_VERT, &si);
  return {si.nPos, si.nMax - static_cast<int>(si.nPage) + 1};
}
inline void DragBarTo(const TMemo& memo, int position) { ViewOf(memo)->ScrollTo(position); }
inline void BarToTop(const TMemo& memo) { SendMessageA(WindowOf(memo), WM_VSCROLL, SB_TOP, 0); }
inline void BarToBottom(const TMemo& memo) {
  SendMessageA(WindowOf(memo), WM_VSCROLL, SB_BOTTOM, 0);
}
// The view up by one row of text, as the user moves it: the bar's upper arrow.
inline void RowUp(const TMemo& memo) { SendMessageA(WindowOf(memo), WM_VSCROLL, SB_LINEUP, 0); }

inline int LeftPixel(const TMemo& memo) { return ViewOf(memo)->LeftPixel(); }
inline void ScrollToTheRight(const TMemo& memo) {
  SendMessageA(WindowOf(memo), WM_HSCROLL, SB_RIGHT, 0);
}
inline void ScrollToTheLeft(const TMemo& memo) {
  SendMessageA(WindowOf(memo), WM_HSCROLL, SB_LEFT, 0);
}

// Keys as the view receives them, with the Control key held or not as the thread's key state says.
inline void Key(const TMemo& memo, WPARAM key, bool control = false) {
  const HWND w = WindowOf(memo);
  BYTE state[256];
  GetKeyboardState(state);
  state[VK_CONTROL] = control ? 0x80 : 0;
  SetKeyboardState(state);
  SendMessageA(w, WM_KEYDOWN, key, 1);
  SendMessageA(w, WM_KEYUP, key, 1);
  state[VK_CONTROL] = 0;
  SetKeyboardState(state);
}
inline void SelectAllKey(const TMemo& memo) { Key(memo, 'A', true); }
inline void CopyKey(const TMemo& memo) {
  HoldClipboard();
  Key(memo, 'C', true);
}

inline void ClickAt(const TMemo& memo, int x, int y) {
  const HWND w = WindowOf(memo);
  SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageA(w, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

inline void Wheel(const TMemo& memo, int delta) {
  SendMessageA(WindowOf(memo), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
}

// Points of the window between two heights that are not its background, the colour of its
// bottom right corner.
inline int Ink(const TMemo& memo, int fromY, int toY) {
  const HWND w = WindowOf(memo);
  UpdateWindow(w);
  const Rect client = ClientRectOf(w);
  HDC dc = GetDC(w);
  const COLORREF base = GetPixel(dc, client.Width - 1, client.Height - 1);
  int ink = 0;
  for (int y = fromY; y < toY && y < client.Height; ++y)
    for (int x = 0; x < client.Width; ++x) ink += GetPixel(dc, x, y) != base;
  ReleaseDC(w, dc);
  return ink;
}

inline bool EditorWraps(const TMemo& memo) {
  return (GetWindowLongA(WindowOf(memo), GWL_STYLE) & ES_AUTOHSCROLL) == 0;
}

inline int ViewHeight(const TMemo& memo) { return ClientRectOf(WindowOf(memo)).Height; }
inline void CopyByInsertKey(const TMemo& memo) {
  HoldClipboard();
  Key(memo, VK_INSERT, true);
}

inline std::string Clipboard() {
  HoldClipboard();
  std::wstring text;
  if (!OpenClipboard(nullptr)) return {};
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  CloseClipboard();
  return Utf8(text);
}
inline void SetClipboard(const std::string& text) {
  HoldClipboard();
  const std::wstring wide = Wide(text);
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(data)) {
      std::memcpy(p, wide.c_str(), bytes);
      GlobalUnlock(data);
      SetClipboardData(CF_UNICODETEXT, data);
    }
  }
  CloseClipboard();
}

}  // namespace Probe
