// The read-only memo's view on Win32.
#include "vcl/win32/LogView.h"

#include <algorithm>
#include <chrono>

#include "vcl/win32/Win32Support.h"

namespace {

// Shows a list of text lines in a window, drawing just the rows in sight. FModel holds the lines,
// the scroll position and the selection; FShaped keeps the laid-out rows, which Reshape drops when
// the font, the width or the content changes. Window messages enter through Message and become
// scrolls, selections or paints, while the owner adds lines with Grow and replaces them with
// Reset. Attach has to come before anything can be shown. Bursts of new lines go through
// RequestRepaint, which holds drawing back to the display's refresh rate.
constexpr UINT kCopyCommand = 1;
constexpr UINT kSelectAllCommand = 2;
constexpr int kTextIndent = 2;
constexpr UINT_PTR kRepaintTimer = 0x4C56;  // "LV"

}  // namespace

// The view is found through its window's peer: the memo's window is the view's window.
LogView* LogView::Of(HWND window) {
  TWin32Peer* peer = TWin32Peer::Of(window);
  // A peer's view may not be attached yet, or no longer; comparing its FWindow keeps such a view
  // from being returned.
  return peer && peer->View && peer->View->FWindow == window ? peer->View : nullptr;
}

LogView::~LogView() {
  if (FMeasure) DeleteDC(FMeasure);
}

// A null window detaches the view, after which the FWindow tests elsewhere turn drawing and scroll
// bar work into nothing. The measuring DC has to exist before FontChanged runs, as that selects
// the font into it; FontChanged also does the first layout and sets the scroll bar.
void LogView::Attach(HWND window) {
  FWindow = window;
  if (!window) return;
  if (!FMeasure) FMeasure = CreateCompatibleDC(nullptr);
  // Lines that arrive in bursts are shown at the display's pace.
  HDC dc = GetDC(window);
  const int hz = GetDeviceCaps(dc, VREFRESH);
  ReleaseDC(window, dc);
  FFrames.SetRefreshRate(hz);
  FontChanged(FFont);
}

// Counts whole rows only: 100 pixels at 16 a row give 6, and the partly visible seventh is left
// out. With a window the result is at least 1, however small the window.
int LogView::RowsInView() const {
  if (!FWindow) return 0;
  RECT r;
  GetClientRect(FWindow, &r);
  return std::max(1, static_cast<int>(r.bottom - r.top) / std::max(1, FRowHeight));
}

// Call this after whatever alters how lines break. The width handed to Clear is the one ShapedRow
// wraps to from then on; without a window it is 0.
void LogView::Reshape() {
  FModel.RowsChanged();
  RECT r{};
  if (FWindow) GetClientRect(FWindow, &r);
  FShaped.Clear(static_cast<int>(r.right - r.left));
}

// Lays out one line on first use and keeps the result. Starts holds the offset at which each row
// of text begins; the first is 0, so even an empty or absent line takes one row.
const LogView::Shaped& LogView::ShapedRow(int row) const {
  if (const Shaped* kept = FShaped.Find(row)) return *kept;
  Shaped shaped;
  if (const std::string* line = FModel.Line(row)) shaped.Text = ToWide(*line);
  shaped.Starts.push_back(0);
  if (Wrapping() && FMeasure) {
    // Each row of text ends after the last blank that fits, or, in a word wider than the view,
    // after the last character that fits (never between the halves of a surrogate pair).
    const int room = std::max(1, FShaped.Width() - 2 * kTextIndent);
    const int length = static_cast<int>(shaped.Text.size());
    for (int start = 0;;) {
      const wchar_t* text = shaped.Text.c_str() + start;
      int fit = 0;
      SIZE size{};
      // Take "aaa bbb" with room for five characters: fit is 5, end walks back to the blank at 3,
      // then past it to 4, and Starts becomes {0, 4}. The second pass finds that the rest fits and
      // stops.
      GetTextExtentExPointW(FMeasure, text, length - start, room, &fit, nullptr, &size);
      if (start + fit >= length) break;
      int end = start + fit;
      while (end > start && text[end - start] != L' ') --end;
      // Blanks after the break stay with the row above, even past its edge, so the next row starts
      // with a word.
      if (end > start) {
        while (end < length && shaped.Text[static_cast<std::size_t>(end)] == L' ') ++end;
      } else {
        // At least one character is taken even when none fits, and the step back for a surrogate
        // pair needs more than one. Thus start moves forward on each pass and the loop ends.
        end = start + std::max(1, fit);
        if (end < length && end - start > 1 &&
            shaped.Text[static_cast<std::size_t>(end)] >= 0xDC00 &&
            shaped.Text[static_cast<std::size_t>(end)] <= 0xDFFF)
          --end;
      }
      // Blanks that run to the end of the line would otherwise add an empty last row.
      if (end >= length) break;
      shaped.Starts.push_back(end);
      start = end;
    }
  }
  return FShaped.Keep(row, std::move(shaped), FModel, RowsInView());
}

// Without wrapping the answer is 1 and no line is laid out, which keeps counting rows over a long
// log cheap.
int LogView::TextRows(int row) const {
  return Wrapping() ? static_cast<int>(ShapedRow(row).Starts.size()) : 1;
}

// Cuts the line at its Starts. The blanks at a break stay in the piece before it, so the pieces
// joined give the whole line again. A row out of range gives an empty list.
std::vector<std::string> LogView::ShownText(int row) const {
  std::vector<std::string> rows;
  if (row < 0 || row >= FModel.Count()) return rows;
  const Shaped& shaped = ShapedRow(row);
  for (std::size_t i = 0; i < shaped.Starts.size(); ++i) {
    const std::size_t start = static_cast<std::size_t>(shaped.Starts[i]);
    const std::size_t end = i + 1 < shaped.Starts.size()
                                ? static_cast<std::size_t>(shaped.Starts[i + 1])
                                : shaped.Text.size();
    rows.push_back(FromWide(shaped.Text.data() + start, static_cast<int>(end - start)));
  }
  return rows;
}

LogPos LogView::Bottom() const { return FModel.Bottom(RowsInView(), RowsOf()); }

LogPos LogView::Top() const { return FModel.Top(RowsInView(), RowsOf()); }

// Turns a client y into a line by counting rows of text from the top of the view. The result is -1
// above the view, below the last line or in an empty log; a click there clears the selection.
int LogView::RowAt(int y) const {
  if (y < 0 || FModel.Count() == 0) return -1;
  const int row = FModel.LineAt(y / std::max(1, FRowHeight), RowsInView(), RowsOf());
  return row < FModel.Count() ? row : -1;
}

void LogView::UpdateScrollBar(bool redraw) {
  if (!FWindow) return;
  // A memo asked for a bar has it always, greyed while everything fits; one without, never.
  if (GetWindowLongA(FWindow, GWL_STYLE) & WS_VSCROLL) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    // The bar counts rows, not rows of text: it stands at the top row, and its end shows the last.
    const LogPos bottom = Bottom();
    si.nMin = 0;
    si.nMax = std::max(0, FModel.Count() - 1);
    si.nPage = static_cast<UINT>(std::max(1, FModel.Count() - bottom.Line));
    si.nPos = Top().Line;
    SetScrollInfo(FWindow, SB_VERT, &si, redraw ? TRUE : FALSE);
  }
  if (!FHorizontal) return;
  RECT r;
  GetClientRect(FWindow, &r);
  SCROLLINFO hi{};
  hi.cbSize = sizeof hi;
  hi.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  // The range includes its end, hence the -1: a widest line of 500 pixels plus two indents of 2
  // gives 0 to 503.
  hi.nMax = std::max(0, FModel.Widest() + 2 * kTextIndent - 1);
  hi.nPage = static_cast<UINT>(std::max(0L, static_cast<long>(r.right - r.left)));
  hi.nPos = FLeft;
  SetScrollInfo(FWindow, SB_HORZ, &hi, redraw ? TRUE : FALSE);
}

void LogView::SetHorizontalScrolling(bool on) {
  if (on == FHorizontal) return;
  FHorizontal = on;
  FLeft = 0;
  // The old widths go first, then MeasureRows supplies a new one from the longest line, so the bar
  // has a range before anything is painted.
  FModel.ForgetWidths();
  Reshape();
  if (on) MeasureRows(0, FModel.Count());
  if (FWindow) {
    UpdateScrollBar();
    InvalidateRect(FWindow, nullptr, FALSE);
  }
}

void LogView::SetWordWrap(bool on) {
  if (on == FWordWrap) return;
  FWordWrap = on;
  Reshape();
  if (FWindow) {
    UpdateScrollBar();
    InvalidateRect(FWindow, nullptr, FALSE);
  }
}

int LogView::TextWidth(const std::wstring& text) const {
  HDC dc = GetDC(FWindow);
  HGDIOBJ old =
      SelectObject(dc, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(FWindow, dc);
  return size.cx;
}

// Measures just the line that the model reports as longest, not each one. In a proportional font a
// line of fewer characters can be wider; Paint widens the range when it draws such a line. A
// negative index means there is nothing to measure.
void LogView::MeasureRows(int first, int end) {
  if (!FWindow) return;
  if (const int longest = FModel.TakeLongest(first, end); longest >= 0)
    FModel.Widen(TextWidth(ToWide((*FModel.Lines())[static_cast<std::size_t>(longest)])));
}

void LogView::ScrollHorizontallyTo(int left) {
  RECT r;
  GetClientRect(FWindow, &r);
  // The limit is the text width with both indents less the view's width: 500 + 4 - 300 allows 204.
  // Callers can therefore pass targets beyond either end.
  left = std::clamp(
      left, 0, std::max(0, FModel.Widest() + 2 * kTextIndent - static_cast<int>(r.right - r.left)));
  if (left == FLeft) return;
  // Moving right from 0 to 20 gives dx = -20: the pixels already drawn shift left and only the
  // uncovered strip is painted.
  const int dx = FLeft - left;
  FLeft = left;
  ScrollWindowEx(FWindow, dx, 0, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
  UpdateScrollBar();
}

// The model takes the new position even without a window. If the top comes out the same, as when
// scrolling on at an end, nothing is repainted.
void LogView::ScrollTo(LogPos top) {
  const LogPos old = Top();
  FModel.ScrollTo(top, RowsInView(), RowsOf());
  if (!FWindow || Top() == old) return;
  UpdateScrollBar();
  InvalidateRect(FWindow, nullptr, FALSE);
}

void LogView::ScrollBy(int textRows) { ScrollTo(FModel.Moved(textRows, RowsInView(), RowsOf())); }

// Takes the new total, not the number of lines added. The model returns the old total, so only the
// lines from there up to count are measured.
void LogView::Grow(int count) {
  // A view at the bottom, or one not yet full, follows the new last line: where it stands is
  // known at once, and the scroll bar and the rows catch up with the frame.
  const int oldCount = FModel.Grow(count);
  if (!FWindow) return;
  if (FHorizontal) MeasureRows(oldCount, count);
  RequestRepaint();
}

// The rows and the scroll bar are repainted at the display's pace (see LogFrames).
void LogView::RequestRepaint() {
  // A timer is already running, and its paint will show whatever has arrived by then.
  if (FRepaintPending) return;
  const LogFrames::Clock::duration wait = FFrames.UntilDue();
  if (wait == LogFrames::Clock::duration{}) {
    FFrames.Shown();
    // The bar's numbers are set without drawing it; RDW_FRAME below repaints it together with the
    // rows.
    UpdateScrollBar(false);
    RedrawWindow(FWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOERASE);
    return;
  }
  FRepaintPending = true;
  // The cast to milliseconds cuts the fraction off, so one is added to keep the timer from firing
  // early: a wait of 16.7 ms becomes 16, then 17.
  SetTimer(
      FWindow, kRepaintTimer,
      static_cast<UINT>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1,
      nullptr);
}

// The model changes first, since the layouts dropped by Reshape and the widths measured after it
// depend on the new lines. Ending the drag stops later mouse moves from selecting among them.
void LogView::Reset(int count) {
  FModel.Reset(count);
  FLeft = 0;
  Reshape();
  if (FHorizontal) MeasureRows(0, count);
  FDragging = false;
  if (!FWindow) return;
  UpdateScrollBar();
  InvalidateRect(FWindow, nullptr, TRUE);
}

void LogView::SelectRows(int anchor, int current) {
  const int oldFirst = SelectionFirst(), oldLast = SelectionLast();
  FModel.SelectRows(anchor, current);
  if (oldFirst >= 0) InvalidateRows(oldFirst, oldLast);
  if (SelectionFirst() >= 0) InvalidateRows(SelectionFirst(), SelectionLast());
}

void LogView::SelectAll() {
  if (FModel.Count() > 0) SelectRows(0, FModel.Count() - 1);
}

void LogView::ClearSelection() {
  // Read before the model clears the selection, as the range is needed afterwards to repaint those
  // lines.
  const int first = SelectionFirst(), last = SelectionLast();
  if (FModel.ClearSelection()) InvalidateRows(first, last);
}

std::string LogView::SelectedText() const { return FModel.SelectedText("\r\n"); }

void LogView::Copy() const {
  if (SelectionFirst() < 0 || !FWindow) return;
  const std::wstring text = ToWide(SelectedText());
  if (!OpenClipboard(FWindow)) return;
  EmptyClipboard();
  // CF_UNICODETEXT ends with a null character, so room is made for it: "ab" takes 6 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(memory)) {
      std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(p));
      GlobalUnlock(memory);
      // Once the clipboard accepts the block, the system owns it and it must not be freed here;
      // only a refused block is still ours.
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

void LogView::InvalidateRows(int first, int last) {
  if (!FWindow || last < first) return;
  const LogPos top = Top();
  // One more than the whole rows, to cover a row cut off at the view's bottom edge.
  const int page = RowsInView() + 1;
  auto rowsOf = [this](int row) { return TextRows(row); };
  const int from = log_rows::RowOf(top, first, page, rowsOf);
  const int to = log_rows::RowOf(top, last + 1, page, rowsOf);
  if (to <= 0 || from >= page) return;
  RECT r;
  GetClientRect(FWindow, &r);
  r.top = std::max(0, from) * FRowHeight;
  r.bottom = to * FRowHeight;
  InvalidateRect(FWindow, &r, FALSE);
}

void LogView::FontChanged(HFONT font) {
  FFont = font;
  const HGDIOBJ chosen = font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT);
  // The measuring DC gets the same font as the painting one; otherwise lines would wrap at widths
  // that differ from those drawn.
  if (FMeasure) SelectObject(FMeasure, chosen);
  HDC dc = GetDC(FWindow);
  HGDIOBJ old = SelectObject(dc, chosen);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(FWindow, dc);
  // Kept at 1 or more, even if the metrics could not be read, because the row height is used as a
  // divisor.
  FRowHeight = std::max(1, static_cast<int>(tm.tmHeight));
  Reshape();
  UpdateScrollBar();
  InvalidateRect(FWindow, nullptr, TRUE);
}

void LogView::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(FWindow, &ps);
  RECT client;
  GetClientRect(FWindow, &client);
  HGDIOBJ oldFont =
      SelectObject(dc, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  const bool enabled = IsWindowEnabled(FWindow) != FALSE;
  const bool focused = GetFocus() == FWindow;
  const COLORREF background = GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
  const COLORREF text = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  const COLORREF selectedBackground = GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
  const COLORREF selectedText = GetSysColor(focused ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
  // Layouts for another width have to go before Top and TextRows count rows with them.
  if (FShaped.Stale(static_cast<int>(client.right - client.left), Wrapping() || !FHorizontal))
    Reshape();
  const LogPos top = Top();
  bool widened = false;
  // The view may start part of the way into a wrapped line. With two of its rows scrolled off and
  // 16 pixels a row, y starts at -32.
  int y = -top.Row * FRowHeight;
  for (int row = top.Line; row < FModel.Count() && y < ps.rcPaint.bottom; ++row) {
    const int rows = TextRows(row);
    // A line wholly above the area to paint is not drawn, but its height still counts towards y.
    if (y + rows * FRowHeight > ps.rcPaint.top) {
      const bool selected = FModel.Selected(row);
      SetBkColor(dc, selected ? selectedBackground : background);
      SetTextColor(dc, selected ? selectedText : text);
      const Shaped& shaped = ShapedRow(row);
      const int length = static_cast<int>(shaped.Text.size());
      if (FHorizontal) {
        SIZE size{};
        GetTextExtentPoint32W(dc, shaped.Text.c_str(), length, &size);
        if (FModel.Widen(static_cast<int>(size.cx))) widened = true;
      }
      for (int k = 0; k < rows; ++k) {
        const int start = shaped.Starts[static_cast<std::size_t>(k)];
        const int end = k + 1 < rows ? shaped.Starts[static_cast<std::size_t>(k) + 1] : length;
        RECT r{client.left, y + k * FRowHeight, client.right, y + (k + 1) * FRowHeight};
        // The text moves with FLeft while the opaque rectangle spans the whole view, so each row
        // also covers its own background.
        ExtTextOutW(dc, kTextIndent - FLeft, r.top, ETO_OPAQUE | ETO_CLIPPED, &r,
                    shaped.Text.c_str() + start, static_cast<UINT>(end - start), nullptr);
      }
    }
    y += rows * FRowHeight;
  }
  if (y < ps.rcPaint.bottom) {
    // Below the last row.
    SetBkColor(dc, background);
    RECT r{client.left, std::max(y, static_cast<int>(ps.rcPaint.top)), client.right,
           ps.rcPaint.bottom};
    ExtTextOutW(dc, 0, r.top, ETO_OPAQUE, &r, L"", 0, nullptr);
  }
  SelectObject(dc, oldFont);
  EndPaint(FWindow, &ps);
  // A wider line found while drawing extends the horizontal range, and the bar is updated only
  // once painting has ended.
  if (widened) UpdateScrollBar();
}

void LogView::ScrollToRow(int row) {
  const LogPos top = Top();
  const LogPos to = FModel.Revealing(row, RowsInView(), RowsOf());
  if (to != top) ScrollTo(to);
}

// Callers may pass a row beyond either end: in a log of 100 lines, 95 plus a page of 10 is clamped
// to 99. With extend the anchor stays and the selection stretches to row; without it, row alone is
// selected.
void LogView::MoveCurrent(int row, bool extend) {
  if (FModel.Count() == 0) return;
  row = std::clamp(row, 0, FModel.Count() - 1);
  SelectRows(extend && FModel.Anchor() >= 0 ? FModel.Anchor() : row, row);
  ScrollToRow(row);
}

bool LogView::Key(WPARAM key) {
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  // With no current line, the keys start from the top one in view, and the first Up or Down
  // selects that line instead of moving past it.
  const int current = FModel.Current() >= 0 ? FModel.Current() : TopRow();
  // A page is one less than the view holds, so that a row of context remains.
  const int page = std::max(1, RowsInView() - 1);
  switch (key) {
    case VK_UP: MoveCurrent(FModel.Current() >= 0 ? current - 1 : current, shift); return true;
    case VK_DOWN: MoveCurrent(FModel.Current() >= 0 ? current + 1 : current, shift); return true;
    case VK_PRIOR: MoveCurrent(current - page, shift); return true;
    case VK_NEXT: MoveCurrent(current + page, shift); return true;
    case VK_HOME: MoveCurrent(0, shift); return true;
    case VK_END: MoveCurrent(FModel.Count() - 1, shift); return true;
    case 'A':
      if (!control) return false;
      SelectAll();
      return true;
    case 'C':
    case VK_INSERT:
      if (!control) return false;
      Copy();
      return true;
    default: return false;
  }
}

void LogView::ContextMenu(LPARAM at) {
  // Screen coordinates are negative on a monitor left of or above the main one; the cast to short
  // turns 65436 back into -100.
  POINT p{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (at == -1) {
    // From the keyboard: at the view's middle.
    RECT r;
    GetClientRect(FWindow, &r);
    p = {r.right / 2, r.bottom / 2};
    ClientToScreen(FWindow, &p);
  }
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (SelectionFirst() < 0 ? static_cast<UINT>(MF_GRAYED) : 0u),
              kCopyCommand, L"&Copy\tCtrl+C");
  AppendMenuW(menu, MF_STRING | (FModel.Count() == 0 ? static_cast<UINT>(MF_GRAYED) : 0u),
              kSelectAllCommand, L"Select &All\tCtrl+A");
  // TPM_RETURNCMD hands the choice back here instead of posting a command. A dismissed menu gives
  // 0, which is why the command numbers start at 1.
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, FWindow, nullptr));
  DestroyMenu(menu);
  if (chosen == kCopyCommand) Copy();
  if (chosen == kSelectAllCommand) SelectAll();
}

bool LogView::Message(TMessage& m) {
  // Handled before the window test below: a font set early is remembered in FFont, and Attach
  // applies it.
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
      // Rows wrap or are cut at the width: laid out anew for the new one.
      if (FShaped.Stale(static_cast<int>(LOWORD(m.LParam)), Wrapping() || !FHorizontal)) Reshape();
      // The height may have changed while the width did not, so the model is told even when the
      // layouts are kept.
      FModel.RowsChanged();
      UpdateScrollBar();
      InvalidateRect(FWindow, nullptr, FALSE);
      return false;
    }
    case WM_VSCROLL: {
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      // The position is read from the bar because the message carries only 16 bits of it, too few
      // for a log of more than 65535 lines.
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(FWindow, SB_VERT, &si);
      const int page = std::max(1, RowsInView() - 1);
      switch (LOWORD(m.WParam)) {
        case SB_LINEUP: ScrollBy(-1); break;
        case SB_LINEDOWN: ScrollBy(1); break;
        case SB_PAGEUP: ScrollBy(-page); break;
        case SB_PAGEDOWN: ScrollBy(page); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // The bar's end is the bottom, which may stand part of the way into its row.
          ScrollTo(si.nTrackPos >= Bottom().Line ? Bottom() : LogPos{si.nTrackPos, 0});
          break;
        case SB_TOP: ScrollTo(LogPos{}); break;
        case SB_BOTTOM: ScrollTo(Bottom()); break;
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
        // Deliberately past the limit; ScrollHorizontallyTo clamps it to the right end.
        case SB_RIGHT: ScrollHorizontallyTo(FModel.Widest()); break;
        default: break;
      }
      m.Result = 0;
      return true;
    }
    case WM_MOUSEWHEEL: {
      // A notch scrolls by the rows the user set; a touchpad's smaller steps add up to them.
      UINT lines = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      const int perNotch = lines == WHEEL_PAGESCROLL ? std::max(1, RowsInView() - 1)
                                                     : static_cast<int>(std::min(lines, 100u));
      // Multiplying before dividing keeps small steps: at 3 rows a notch, a delta of 40 gives 120,
      // which is one whole row, and FWheel carries any rest. A positive delta means up, hence the
      // minus below.
      const int rows =
          log_rows::TakeWhole(FWheel, static_cast<short>(HIWORD(m.WParam)) * perNotch, WHEEL_DELTA);
      if (rows != 0) ScrollBy(-rows);
      m.Result = 0;
      return true;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(FWindow);
      const int row = RowAt(static_cast<short>(HIWORD(m.LParam)));
      if (row < 0) {
        ClearSelection();
      } else {
        SelectRows((m.WParam & MK_SHIFT) && FModel.Anchor() >= 0 ? FModel.Anchor() : row, row);
        FDragging = true;
        // With the capture, moves and the button's release still arrive when the pointer leaves
        // the window.
        SetCapture(FWindow);
      }
      m.Result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      if (FDragging) {
        const int y = static_cast<short>(HIWORD(m.LParam));
        // Division would round a small negative y to 0, so anything above the view is passed as
        // -1, the row before the top. Each move up there thus scrolls the view back.
        const int line = FModel.LineAt(y < 0 ? -1 : y / FRowHeight, RowsInView(), RowsOf());
        const int row = std::clamp(line, 0, std::max(0, FModel.Count() - 1));
        SelectRows(FModel.Anchor(), row);
        ScrollToRow(row);
      }
      m.Result = 0;
      return true;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (FDragging) {
        // Cleared first, as ReleaseCapture sends WM_CAPTURECHANGED straight back here and that
        // call must find the drag over.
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
      // A window timer repeats until killed. The flag has to be cleared before RequestRepaint,
      // which would otherwise return at once; if the frame is still not due, it sets a new timer.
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
      // Paint picks the selection's colours by focus, so the selected lines are redrawn when it
      // comes or goes.
      if (SelectionFirst() >= 0) InvalidateRows(SelectionFirst(), SelectionLast());
      return false;
    case WM_COPY:
      Copy();
      m.Result = 0;
      return true;
    case WM_CONTEXTMENU:
      ContextMenu(m.LParam);
      m.Result = 0;
      return true;
    default: return false;
  }
}
