// The read-only memo's view: rows painted straight from the memo's lines, only those in sight, so
// that a line added to a log of millions costs what it costs in an empty one. Private to the class
// library.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vcl/LogModelPrivate.h"

class QKeyEvent;
class QTextLayout;

class LogView final : public QAbstractScrollArea {
  Q_OBJECT
  // The rows the view holds: the lines a user can scroll to.
  Q_PROPERTY(int rowCount READ RowCount)

 public:
  explicit LogView(QWidget* parent = nullptr);
  ~LogView() override;

  // The lines the rows show; the list must outlive the view, or be taken away with nullptr.
  void SetLines(const std::vector<std::string>* lines);
  // The list has grown to `count` lines: the rows follow, the selection stays, and a view that
  // showed the last line shows the new last line.
  void Grow(int count);
  // The list changed in another way: the rows start over, with no selection, at the bottom.
  void Reset(int count);
  int RowCount() const { return FModel.Count(); }

  // With horizontal scrolling a long line can be scrolled to; without, it wraps onto as many rows
  // as it needs, or with word wrap off is cut short with an ellipsis.
  void SetHorizontalScrolling(bool on);
  void SetWordWrap(bool on);

  // A row is a line of the memo (which may take several rows of text when it wraps). The first
  // one in sight, at least in part; how many rows of text fit in full; a row's text, and how it
  // is shown, one text for each row of text it takes.
  int TopRow() const;
  int RowsInView() const;
  QString RowText(int row) const;
  QStringList ShownText(int row) const;
  // The row at a height in the viewport, or -1 below the last row.
  int RowAt(int y) const;

  // Selected rows run from the first to the last, both included; none when first is -1.
  int SelectionFirst() const;
  int SelectionLast() const;
  void SelectRows(int anchor, int current);
  void SelectAll();
  void ClearSelection();
  // The selected rows' texts, one per line.
  QString SelectedText() const;
  void Copy() const;

  // Keys reach the view from the widget that holds the focus for it; false for keys it leaves to
  // others (Tab, shortcuts of the window).
  bool HandleKey(QKeyEvent* e);
  // Whether the view takes a key before the window's shortcuts do.
  static bool TakesShortcut(QKeyEvent* e);
  void ShowContextMenu(const QPoint& globalPos);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void FontChanged();
  // The rows as they are laid out are kept while the width, the font and the way of cutting stay.
  void Reshape();
  bool Wrapping() const { return FWordWrap && !FHorizontal; }
  // A row laid out for painting, once; the rows of text it takes.
  QTextLayout& Shaped(int row) const;
  int TextRows(int row) const;
  // The rows of text of each line, for walking the rows.
  auto RowsOf() const {
    return [this](int row) { return TextRows(row); };
  }
  LogPos Top() const;
  LogPos Bottom() const;
  void ScrollTo(LogPos top);
  void ScrollBy(int textRows);
  // The scroll bar's range and value from the rows.
  void UpdateVerticalRange();
  void UpdateHorizontalRange();
  // Measures rows for the horizontal range: their texts' widths are what a user scrolls over.
  void MeasureRows(int first, int end);
  void Widen(int width);
  void MoveCurrent(int row);
  void ScrollToRow(int row);
  void DragTo(int y);
  // New rows are shown at once after a quiet while, and then at most once a frame.
  void RequestFrame();
  void ShowFrame();
  // Brings the viewport's pixels to the rows as they stand: a view that only gained rows below,
  // or moved down by fewer rows than it shows, has its pixels moved and only the new rows painted.
  void ShowRows();

  LogModel FModel;
  int FRowHeight = 1;
  bool FHorizontal = false;
  bool FWordWrap = true;
  mutable LogShapes<std::unique_ptr<QTextLayout>> FShaped;
  bool FSettingBar = false;
  QBasicTimer FFrame;
  LogFrames FFrames;
  // What the pixels on screen show: the top they were painted from and how many rows there were.
  // Unknown once a paint leaves a mix, until a paint of the whole viewport.
  struct Shown {
    LogPos Top;
    int Count = 0;
    bool Known = false;
  };
  Shown FShown;
  // A frame moved the pixels and left the new rows to paint: they are painted as that frame saw
  // them, since lines that came since are the next frame's.
  bool FMoved = false;
  // What the wheel turned that is not yet a whole row.
  int FWheelAngle = 0;
  int FWheelPixels = 0;
  bool FDragging = false;
  int FDragY = 0;
  QBasicTimer FAutoScroll;
};
