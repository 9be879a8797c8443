// The read-only memo's view on Win32.
#include "vcl/win32/LogView.h"

#include <algorithm>

#include "vcl/win32/Win32Support.h"

namespace {

constexpr UINT kCopyCommand = 1;
constexpr UINT kSelectAllCommand = 2;
constexpr int kTextIndent = 2;
constexpr int kWheelRows = 3;
constexpr UINT_PTR kRepaintTimer = 0x4C56;  // "LV"
constexpr double kFrameMs = 16;

double NowMs() {
  static const double perMs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / perMs;
}

}  // namespace

// The view is found through its window's peer: the memo's window is the view's window.
LogView* LogView::Of(HWND window) {
  TControlPeer* peer = TControlPeer::Of(window);
  return peer && peer->View && peer->View->FWindow == window ? peer->View : nullptr;
}

void LogView::Attach(HWND window) {
  FWindow = window;
  if (window) FontChanged(FFont);
}

int LogView::RowsInView() const {
  if (!FWindow) return 0;
  RECT r;
  GetClientRect(FWindow, &r);
  return std::max(1, static_cast<int>(r.bottom - r.top) / std::max(1, FRowHeight));
}

int LogView::MaxTop() const { return std::max(0, FCount - RowsInView()); }

int LogView::RowAt(int y) const {
  if (y < 0) return -1;
  const int row = FTop + y / std::max(1, FRowHeight);
  return row < FCount ? row : -1;
}

void LogView::UpdateScrollBar(bool redraw) {
  if (!FWindow) return;
  // A memo asked for a bar has it always, greyed while everything fits; one without, never.
  if (GetWindowLongA(FWindow, GWL_STYLE) & WS_VSCROLL) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = std::max(0, FCount - 1);
    si.nPage = static_cast<UINT>(RowsInView());
    si.nPos = FTop;
    SetScrollInfo(FWindow, SB_VERT, &si, redraw ? TRUE : FALSE);
  }
  if (!FHorizontal) return;
  RECT r;
  GetClientRect(FWindow, &r);
  SCROLLINFO hi{};
  hi.cbSize = sizeof hi;
  hi.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  hi.nMax = std::max(0, FWidest + 2 * kTextIndent - 1);
  hi.nPage = static_cast<UINT>(std::max(0L, static_cast<long>(r.right - r.left)));
  hi.nPos = FLeft;
  SetScrollInfo(FWindow, SB_HORZ, &hi, redraw ? TRUE : FALSE);
}

void LogView::SetHorizontalScrolling(bool on) {
  if (on == FHorizontal) return;
  FHorizontal = on;
  FLeft = FWidest = 0;
  FLongestSize = 0;
  if (on) MeasureRows(0, FCount);
  if (FWindow) {
    UpdateScrollBar();
    InvalidateRect(FWindow, nullptr, FALSE);
  }
}

int LogView::TextWidth(const std::wstring& text) const {
  HDC dc = GetDC(FWindow);
  HGDIOBJ old = SelectObject(dc, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(FWindow, dc);
  return size.cx;
}

void LogView::MeasureRows(int first, int end) {
  // Measuring every line as it comes would cost more than the rest of adding it: only the longest
  // so far by size is measured here, and each row once it is painted.
  if (!FLines || !FWindow) return;
  int longest = -1;
  end = std::min(end, static_cast<int>(FLines->size()));
  for (int row = first; row < end; ++row)
    if ((*FLines)[static_cast<std::size_t>(row)].size() > FLongestSize) {
      FLongestSize = (*FLines)[static_cast<std::size_t>(row)].size();
      longest = row;
    }
  if (longest >= 0) FWidest = std::max(FWidest, TextWidth(ToWide((*FLines)[static_cast<std::size_t>(longest)])));
}

void LogView::ScrollHorizontallyTo(int left) {
  RECT r;
  GetClientRect(FWindow, &r);
  left = std::clamp(left, 0, std::max(0, FWidest + 2 * kTextIndent - static_cast<int>(r.right - r.left)));
  if (left == FLeft) return;
  const int dx = FLeft - left;
  FLeft = left;
  ScrollWindowEx(FWindow, dx, 0, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
  UpdateScrollBar();
}

void LogView::ScrollTo(int top) {
  top = std::clamp(top, 0, MaxTop());
  if (top == FTop) return;
  const int dy = (FTop - top) * FRowHeight;
  FTop = top;
  if (FWindow) {
    ScrollWindowEx(FWindow, 0, dy, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    UpdateScrollBar();
  }
}

void LogView::Grow(int count) {
  // A view at the bottom, or one not yet full, follows the new last line.
  const bool follow = FTop >= MaxTop();
  const int oldCount = FCount;
  FCount = count;
  if (follow) FTop = MaxTop();
  if (!FWindow) return;
  if (FHorizontal) MeasureRows(oldCount, count);
  UpdateScrollBar(false);
  RequestRepaint();
}

// Lines that arrive in bursts are shown at the display's pace, not at every burst's: the rows and
// the scroll bar are repainted at most once a frame, whatever the number of turns in between.
void LogView::RequestRepaint() {
  if (FRepaintPending) return;
  const double now = NowMs();
  const double since = now - FLastRepaintMs;
  if (since >= kFrameMs) {
    FLastRepaintMs = now;
    RedrawWindow(FWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOERASE);
    return;
  }
  FRepaintPending = true;
  SetTimer(FWindow, kRepaintTimer, static_cast<UINT>(kFrameMs - since) + 1, nullptr);
}

void LogView::Reset(int count) {
  FCount = count;
  FLeft = FWidest = 0;
  FLongestSize = 0;
  if (FHorizontal) MeasureRows(0, count);
  FAnchor = FCurrent = -1;
  FDragging = false;
  FTop = MaxTop();
  if (!FWindow) return;
  UpdateScrollBar();
  InvalidateRect(FWindow, nullptr, TRUE);
}

int LogView::SelectionFirst() const { return FAnchor < 0 ? -1 : std::min(FAnchor, FCurrent); }
int LogView::SelectionLast() const { return FAnchor < 0 ? -1 : std::max(FAnchor, FCurrent); }

void LogView::SelectRows(int anchor, int current) {
  const int oldFirst = SelectionFirst(), oldLast = SelectionLast();
  FAnchor = std::clamp(anchor, 0, std::max(0, FCount - 1));
  FCurrent = std::clamp(current, 0, std::max(0, FCount - 1));
  if (FCount == 0) FAnchor = FCurrent = -1;
  if (oldFirst >= 0) InvalidateRows(oldFirst, oldLast);
  if (FAnchor >= 0) InvalidateRows(SelectionFirst(), SelectionLast());
}

void LogView::SelectAll() {
  if (FCount > 0) SelectRows(0, FCount - 1);
}

void LogView::ClearSelection() {
  if (FAnchor < 0) return;
  const int first = SelectionFirst(), last = SelectionLast();
  FAnchor = FCurrent = -1;
  InvalidateRows(first, last);
}

std::string LogView::SelectedText() const {
  const int first = SelectionFirst();
  if (first < 0 || !FLines) return {};
  const int last = std::min(SelectionLast(), static_cast<int>(FLines->size()) - 1);
  std::size_t size = 0;
  for (int row = first; row <= last; ++row) size += (*FLines)[static_cast<std::size_t>(row)].size() + 2;
  std::string joined;
  joined.reserve(size);
  for (int row = first; row <= last; ++row) {
    if (row > first) joined += "\r\n";
    joined += (*FLines)[static_cast<std::size_t>(row)];
  }
  return joined;
}

void LogView::Copy() const {
  if (SelectionFirst() < 0 || !FWindow) return;
  const std::wstring text = ToWide(SelectedText());
  if (!OpenClipboard(FWindow)) return;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(memory)) {
      std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(p));
      GlobalUnlock(memory);
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

void LogView::InvalidateRows(int first, int last) {
  if (!FWindow || last < first) return;
  const int end = FTop + RowsInView() + 1;
  first = std::max(first, FTop);
  last = std::min(last, end);
  if (last < first) return;
  RECT r;
  GetClientRect(FWindow, &r);
  r.top = (first - FTop) * FRowHeight;
  r.bottom = (last - FTop + 1) * FRowHeight;
  InvalidateRect(FWindow, &r, FALSE);
}

void LogView::FontChanged(HFONT font) {
  FFont = font;
  HDC dc = GetDC(FWindow);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(FWindow, dc);
  FRowHeight = std::max(1, static_cast<int>(tm.tmHeight));
  FTop = std::min(FTop, MaxTop());
  UpdateScrollBar();
  InvalidateRect(FWindow, nullptr, TRUE);
}

void LogView::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(FWindow, &ps);
  RECT client;
  GetClientRect(FWindow, &client);
  HGDIOBJ oldFont = SelectObject(dc, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  const bool enabled = IsWindowEnabled(FWindow) != FALSE;
  const bool focused = GetFocus() == FWindow;
  const COLORREF background = GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
  const COLORREF text = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  const COLORREF selectedBackground = GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
  const COLORREF selectedText = GetSysColor(focused ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
  const int first = FTop + static_cast<int>(ps.rcPaint.top) / FRowHeight;
  const int last = FTop + static_cast<int>(ps.rcPaint.bottom - 1) / FRowHeight;
  const int selFirst = SelectionFirst(), selLast = SelectionLast();
  std::wstring wide;
  bool widened = false;
  for (int row = first; row <= last; ++row) {
    RECT r{client.left, (row - FTop) * FRowHeight, client.right, (row - FTop + 1) * FRowHeight};
    const bool selected = row >= selFirst && row <= selLast && selFirst >= 0;
    SetBkColor(dc, selected ? selectedBackground : background);
    SetTextColor(dc, selected ? selectedText : text);
    if (FLines && row < FCount && row < static_cast<int>(FLines->size())) {
      wide = ToWide((*FLines)[static_cast<std::size_t>(row)]);
      if (FHorizontal) {
        SIZE size{};
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        if (size.cx > FWidest) {
          FWidest = size.cx;
          widened = true;
        }
      }
      ExtTextOutW(dc, kTextIndent - FLeft, r.top, ETO_OPAQUE | ETO_CLIPPED, &r, wide.c_str(), static_cast<UINT>(wide.size()),
                  nullptr);
    } else {
      ExtTextOutW(dc, 0, r.top, ETO_OPAQUE, &r, L"", 0, nullptr);
    }
  }
  SelectObject(dc, oldFont);
  EndPaint(FWindow, &ps);
  if (widened) UpdateScrollBar();
}

void LogView::ScrollToRow(int row) {
  if (row < FTop)
    ScrollTo(row);
  else if (row >= FTop + RowsInView())
    ScrollTo(row - RowsInView() + 1);
}

void LogView::MoveCurrent(int row, bool extend) {
  if (FCount == 0) return;
  row = std::clamp(row, 0, FCount - 1);
  SelectRows(extend && FAnchor >= 0 ? FAnchor : row, row);
  ScrollToRow(row);
}

bool LogView::Key(WPARAM key) {
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const int current = FCurrent >= 0 ? FCurrent : FTop;
  const int page = std::max(1, RowsInView() - 1);
  switch (key) {
    case VK_UP: MoveCurrent(FCurrent >= 0 ? current - 1 : current, shift); return true;
    case VK_DOWN: MoveCurrent(FCurrent >= 0 ? current + 1 : current, shift); return true;
    case VK_PRIOR: MoveCurrent(current - page, shift); return true;
    case VK_NEXT: MoveCurrent(current + page, shift); return true;
    case VK_HOME: MoveCurrent(0, shift); return true;
    case VK_END: MoveCurrent(FCount - 1, shift); return true;
    case 'A':
      if (!control) return false;
      SelectAll();
      return true;
    case 'C':
    case VK_INSERT:
      if (!control) return false;
      Copy();
      return true;
    default:
      return false;
  }
}

void LogView::ContextMenu(LPARAM at) {
  POINT p{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (at == -1) {
    // From the keyboard: at the view's middle.
    RECT r;
    GetClientRect(FWindow, &r);
    p = {r.right / 2, r.bottom / 2};
    ClientToScreen(FWindow, &p);
  }
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (SelectionFirst() < 0 ? MF_GRAYED : 0), kCopyCommand, L"&Copy\tCtrl+C");
  AppendMenuW(menu, MF_STRING | (FCount == 0 ? MF_GRAYED : 0), kSelectAllCommand, L"Select &All\tCtrl+A");
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, FWindow, nullptr));
  DestroyMenu(menu);
  if (chosen == kCopyCommand) Copy();
  if (chosen == kSelectAllCommand) SelectAll();
}

bool LogView::Message(TMessage& m) {
  if (m.Msg == WM_SETFONT) {
    FFont = reinterpret_cast<HFONT>(m.WParam);
    if (FWindow) FontChanged(FFont);
    m.Result = 0;
    return true;
  }
  if (m.Msg == WM_GETFONT) {
    m.Result = reinterpret_cast<LRESULT>(FFont);
    return true;
  }
  // Until the memo has attached the view, the window is the system's alone.
  if (!FWindow) return false;
  switch (m.Msg) {
    case WM_PAINT:
      Paint();
      m.Result = 0;
      return true;
    case WM_ERASEBKGND:
      // Every row paints its own background, and the rows reach past the last line.
      m.Result = 1;
      return true;
    case WM_SIZE: {
      const bool follow = FTop >= MaxTop();
      FTop = follow ? MaxTop() : std::min(FTop, MaxTop());
      UpdateScrollBar();
      InvalidateRect(FWindow, nullptr, FALSE);
      return false;
    }
    case WM_VSCROLL: {
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(FWindow, SB_VERT, &si);
      const int page = std::max(1, RowsInView() - 1);
      switch (LOWORD(m.WParam)) {
        case SB_LINEUP: ScrollTo(FTop - 1); break;
        case SB_LINEDOWN: ScrollTo(FTop + 1); break;
        case SB_PAGEUP: ScrollTo(FTop - page); break;
        case SB_PAGEDOWN: ScrollTo(FTop + page); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: ScrollTo(si.nTrackPos); break;
        case SB_TOP: ScrollTo(0); break;
        case SB_BOTTOM: ScrollTo(MaxTop()); break;
        default: break;
      }
      m.Result = 0;
      return true;
    }
    case WM_HSCROLL: {
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_TRACKPOS | SIF_PAGE;
      GetScrollInfo(FWindow, SB_HORZ, &si);
      const int step = std::max(1, FRowHeight);
      switch (LOWORD(m.WParam)) {
        case SB_LINELEFT: ScrollHorizontallyTo(FLeft - step); break;
        case SB_LINERIGHT: ScrollHorizontallyTo(FLeft + step); break;
        case SB_PAGELEFT: ScrollHorizontallyTo(FLeft - static_cast<int>(si.nPage)); break;
        case SB_PAGERIGHT: ScrollHorizontallyTo(FLeft + static_cast<int>(si.nPage)); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: ScrollHorizontallyTo(si.nTrackPos); break;
        case SB_LEFT: ScrollHorizontallyTo(0); break;
        case SB_RIGHT: ScrollHorizontallyTo(FWidest); break;
        default: break;
      }
      m.Result = 0;
      return true;
    }
    case WM_MOUSEWHEEL:
      ScrollTo(FTop - static_cast<short>(HIWORD(m.WParam)) / WHEEL_DELTA * kWheelRows);
      m.Result = 0;
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(FWindow);
      const int row = RowAt(static_cast<short>(HIWORD(m.LParam)));
      if (row < 0) {
        ClearSelection();
      } else {
        SelectRows((m.WParam & MK_SHIFT) && FAnchor >= 0 ? FAnchor : row, row);
        FDragging = true;
        SetCapture(FWindow);
      }
      m.Result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      if (FDragging) {
        const int y = static_cast<short>(HIWORD(m.LParam));
        const int row = std::clamp(FTop + (y < 0 ? -1 : y / FRowHeight), 0, std::max(0, FCount - 1));
        SelectRows(FAnchor, row);
        ScrollToRow(row);
      }
      m.Result = 0;
      return true;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (FDragging) {
        FDragging = false;
        if (m.Msg == WM_LBUTTONUP) ReleaseCapture();
      }
      m.Result = 0;
      return true;
    case WM_KEYDOWN:
      if (Key(m.WParam)) {
        m.Result = 0;
        return true;
      }
      return false;
    case WM_TIMER:
      if (m.WParam != kRepaintTimer) return false;
      KillTimer(FWindow, kRepaintTimer);
      FRepaintPending = false;
      RequestRepaint();
      m.Result = 0;
      return true;
    case WM_GETDLGCODE:
      // Arrows and page keys move in the view; Tab still moves on.
      m.Result = DLGC_WANTARROWS;
      return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (FAnchor >= 0) InvalidateRows(SelectionFirst(), SelectionLast());
      return false;
    case WM_COPY:
      Copy();
      m.Result = 0;
      return true;
    case WM_CONTEXTMENU:
      ContextMenu(m.LParam);
      m.Result = 0;
      return true;
    default:
      return false;
  }
}
