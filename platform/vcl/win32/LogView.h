// The read-only memo's view on Win32: rows painted straight from the memo's lines, only those in
// sight, so that a line added to a log of millions costs what it costs in an empty one. It lives
// in the memo's window (its messages come through the memo). Private to the class library.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/LogModelPrivate.h"
#include "win/Windows.h"

class LogView {
 public:
  LogView() = default;
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;
  ~LogView();
  // The lines the rows show; the list must outlive the view, or be taken away with nullptr.
  void SetLines(const std::vector<std::string>* lines) { FModel.SetLines(lines); }
  void Attach(HWND window);
  HWND Window() const { return FWindow; }
  // The view of a memo's window, or nullptr for a window that is no such view.
  static LogView* Of(HWND window);

  // The list has grown to `count` lines: the rows follow, the selection stays, and a view that
  // showed the last line shows the new last line.
  void Grow(int count);
  // The list changed in another way: the rows start over, with no selection, at the bottom.
  void Reset(int count);
  int RowCount() const { return FModel.Count(); }

  // With horizontal scrolling a long line can be scrolled to; without, it wraps onto as many rows
  // as it needs, or with word wrap off is cut at the edge.
  void SetHorizontalScrolling(bool on);
  void SetWordWrap(bool on);
  int LeftPixel() const { return FLeft; }
  int WidestRow() const { return FModel.Widest(); }

  // A row is a line of the memo (which may take several rows of text when it wraps). The first
  // one in sight, at least in part, and how many rows of text fit in full, each so high; how a row
  // is shown, one text for each row of text it takes.
  int TopRow() const { return Top().Line; }
  int RowsInView() const;
  int RowHeight() const { return FRowHeight; }
  std::vector<std::string> ShownText(int row) const;
  // The row at a height in the client area, or -1 below the last row.
  int RowAt(int y) const;
  void ScrollTo(int top) { ScrollTo(LogPos{top, 0}); }

  // Selected rows run from the first to the last, both included; none when first is -1.
  int SelectionFirst() const { return FModel.SelectionFirst(); }
  int SelectionLast() const { return FModel.SelectionLast(); }
  void SelectRows(int anchor, int current);
  void SelectAll();
  void ClearSelection();
  // The selected rows' texts, one per line (the system's line break between them).
  std::string SelectedText() const;
  void Copy() const;

  // The window's messages, before the system's handling; true when taken.
  bool Message(TMessage& m);

 private:
  // A row as it is painted: its text, and where each of its rows of text starts in it. Laid out
  // once, and kept while the width, the font and the way of cutting stay.
  struct Shaped {
    std::wstring Text;
    std::vector<int> Starts;
  };
  bool Wrapping() const { return FWordWrap && !FHorizontal; }
  const Shaped& ShapedRow(int row) const;
  int TextRows(int row) const;
  // The rows of text of each line, for walking the rows.
  auto RowsOf() const {
    return [this](int row) { return TextRows(row); };
  }
  void Reshape();
  LogPos Top() const;
  LogPos Bottom() const;
  void ScrollTo(LogPos top);
  void ScrollBy(int textRows);
  void UpdateScrollBar(bool redraw = true);
  // Measures rows for the horizontal range: the longest so far by size, and each row painted.
  void MeasureRows(int first, int end);
  int TextWidth(const std::wstring& text) const;
  void ScrollHorizontallyTo(int left);
  void RequestRepaint();
  void Paint();
  void FontChanged(HFONT font);
  void MoveCurrent(int row, bool extend);
  void ScrollToRow(int row);
  void InvalidateRows(int first, int last);
  bool Key(WPARAM key);
  void ContextMenu(LPARAM at);

  LogModel FModel;
  HWND FWindow = nullptr;
  HFONT FFont = nullptr;
  mutable LogShapes<Shaped> FShaped;
  // A device context of the view's font, for laying rows out outside a paint.
  HDC FMeasure = nullptr;
  bool FWordWrap = true;
  int FWheel = 0;  // what the wheel turned that is not yet a whole row of text
  LogFrames FFrames;
  int FRowHeight = 13;
  bool FDragging = false;
  bool FRepaintPending = false;
  bool FHorizontal = false;
  int FLeft = 0;  // pixels scrolled to the left
};
