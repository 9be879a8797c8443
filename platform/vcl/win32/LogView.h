// The read-only memo's view on Win32: rows painted straight from the memo's lines, only those in
// sight, so that a line added to a log of millions costs what it costs in an empty one. It lives
// in the memo's window (its messages come through the memo). Private to the class library.
#pragma once

#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "win/Windows.h"

class LogView {
 public:
  // The lines the rows show; the list must outlive the view, or be taken away with nullptr.
  void SetLines(const std::vector<std::string>* lines) { FLines = lines; }
  void Attach(HWND window);
  HWND Window() const { return FWindow; }
  // The view of a memo's window, or nullptr for a window that is no such view.
  static LogView* Of(HWND window);

  // The list has grown to `count` lines: the rows follow, the selection stays, and a view that
  // showed the last line shows the new last line.
  void Grow(int count);
  // The list changed in another way: the rows start over, with no selection, at the bottom.
  void Reset(int count);
  int RowCount() const { return FCount; }

  // With horizontal scrolling a long line can be scrolled to; without, it is cut at the edge.
  void SetHorizontalScrolling(bool on);
  int LeftPixel() const { return FLeft; }
  int WidestRow() const { return FWidest; }

  // The first row in sight and how many rows fit in full.
  int TopRow() const { return FTop; }
  int RowsInView() const;
  int RowHeight() const { return FRowHeight; }
  // The row at a height in the client area, or -1 below the last row.
  int RowAt(int y) const;
  void ScrollTo(int top);

  // Selected rows run from the first to the last, both included; none when first is -1.
  int SelectionFirst() const;
  int SelectionLast() const;
  void SelectRows(int anchor, int current);
  void SelectAll();
  void ClearSelection();
  // The selected rows' texts, one per line (the system's line break between them).
  std::string SelectedText() const;
  void Copy() const;

  // The window's messages, before the system's handling; true when taken.
  bool Message(TMessage& m);

 private:
  int MaxTop() const;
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

  const std::vector<std::string>* FLines = nullptr;
  HWND FWindow = nullptr;
  HFONT FFont = nullptr;
  int FCount = 0;
  int FTop = 0;
  int FRowHeight = 13;
  int FAnchor = -1;
  int FCurrent = -1;
  bool FDragging = false;
  bool FRepaintPending = false;
  bool FHorizontal = false;
  int FLeft = 0;     // pixels scrolled to the left
  int FWidest = 0;   // the widest row measured so far
  std::size_t FLongestSize = 0;
  double FLastRepaintMs = -1e9;
};
