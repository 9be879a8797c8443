#include "vcl/qt/LogView.h"

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

// Room between the frame and the text, as an editor leaves it.
constexpr int kMargin = 4;
// How often a drag beyond the top or bottom edge scrolls on by a row.
constexpr int kAutoScrollMs = 50;

// The wheel's unit: one notch of an ordinary wheel.
constexpr int kWheelNotch = 120;

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A scroll bar that repaints only when what it shows changes. A log that grows by a line moves the
// handle by a fraction of a pixel, and a repainted bar costs the loop more than the line itself.
class LogScrollBar final : public QScrollBar {
 public:
  explicit LogScrollBar(Qt::Orientation orientation) : QScrollBar(orientation) {}

  // Range and value change together, and the bar is looked at once they have.
  template <class F>
  void Change(F&& change) {
    FHeld = true;
    change();
    FHeld = false;
    if (TakeLook()) update();
  }

 protected:
  void sliderChange(SliderChange change) override {
    if (FHeld) return;
    if (TakeLook() || change == SliderOrientationChange) QScrollBar::sliderChange(change);
  }

 private:
  struct Look {
    QRect Handle;
    // The arrows may look different at either end.
    bool AtMinimum = false;
    bool AtMaximum = false;
    bool operator==(const Look&) const = default;
  };
  // Whether the bar looks different from when it was last looked at.
  bool TakeLook() {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const Look look{
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() <= minimum(), value() >= maximum()};
    if (look == FShown) return false;
    FShown = look;
    return true;
  }
  Look FShown;
  bool FHeld = false;
};

LogScrollBar* Bar(QScrollBar* bar) { return static_cast<LogScrollBar*>(bar); }

QString MenuText(const QString& text, QKeySequence::StandardKey key) {
  const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
  return shortcut.isEmpty() ? text : text + QLatin1Char('\t') + shortcut;
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  // The widget that holds the view takes the focus and hands the keys on.
  setFocusPolicy(Qt::NoFocus);
  // Scroll bars that repaint only when they look different.
  setVerticalScrollBar(new LogScrollBar(Qt::Vertical));
  setHorizontalScrollBar(new LogScrollBar(Qt::Horizontal));
  // Every pixel is painted: the base, then the rows.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FontChanged();
}

LogView::~LogView() = default;

void LogView::SetLines(const std::vector<std::string>* lines) {
  FModel.SetLines(lines);
  Reset(0);
}

QString LogView::RowText(int row) const {
  const std::string* line = FModel.Line(row);
  return line ? QString::fromUtf8(line->data(), static_cast<qsizetype>(line->size())) : QString();
}

QStringList LogView::ShownText(int row) const {
  QStringList rows;
  if (!FModel.Line(row)) return rows;
  const QTextLayout& layout = Shaped(row);
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    rows.append(layout.text().mid(line.textStart(), line.textLength()));
  }
  return rows;
}

void LogView::Grow(int count) {
  if (count < FModel.Count()) {
    Reset(count);
    return;
  }
  if (count == FModel.Count()) return;
  const int old = FModel.Grow(count);
  if (FHorizontal) MeasureRows(old, count);
  // Where the view stands is known at once; the scroll bar and the rows catch up with the frame.
  RequestFrame();
}

void LogView::Reset(int count) {
  FModel.Reset(count);
  Reshape();
  if (FHorizontal) MeasureRows(0, FModel.Count());
  UpdateVerticalRange();
  UpdateHorizontalRange();
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

void LogView::SetHorizontalScrolling(bool on) {
  setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  if (on == FHorizontal) return;
  FHorizontal = on;
  FModel.ForgetWidths();
  Reshape();
  if (on) MeasureRows(0, FModel.Count());
  UpdateVerticalRange();
  UpdateHorizontalRange();
  viewport()->update();
}

void LogView::SetWordWrap(bool on) {
  if (on == FWordWrap) return;
  FWordWrap = on;
  Reshape();
  UpdateVerticalRange();
  viewport()->update();
}

void LogView::Reshape() {
  FShaped.Clear(viewport()->width());
  FShown.Known = false;
  FModel.RowsChanged();
}

QTextLayout& LogView::Shaped(int row) const {
  if (auto* kept = FShaped.Find(row)) return **kept;
  const qreal room = std::max(1, viewport()->width() - 2 * kMargin);
  QString text = RowText(row);
  if (!FWordWrap && !FHorizontal)
    text = fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(room));
  auto layout = std::make_unique<QTextLayout>(text, font(), viewport());
  QTextOption option;
  option.setWrapMode(Wrapping() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  const QFontMetrics metrics = fontMetrics();
  // Half the leading above each row, in whole pixels.
  const int leading = std::max(0, metrics.leading()) / 2;
  layout->beginLayout();
  for (int rows = 0;; ++rows) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    if (Wrapping()) line.setLineWidth(room);
    line.setPosition(QPointF(0, rows * FRowHeight + leading));
  }
  layout->endLayout();
  return *FShaped.Keep(row, std::move(layout), FModel, RowsInView());
}

int LogView::TextRows(int row) const {
  return Wrapping() ? std::max(1, Shaped(row).lineCount()) : 1;
}

LogPos LogView::Bottom() const { return FModel.Bottom(RowsInView(), RowsOf()); }

LogPos LogView::Top() const { return FModel.Top(RowsInView(), RowsOf()); }

void LogView::ScrollTo(LogPos top) {
  FModel.ScrollTo(top, RowsInView(), RowsOf());
  UpdateVerticalRange();
  viewport()->update();
}

void LogView::ScrollBy(int textRows) { ScrollTo(FModel.Moved(textRows, RowsInView(), RowsOf())); }

int LogView::TopRow() const { return Top().Line; }

int LogView::RowsInView() const { return std::max(1, viewport()->height() / FRowHeight); }

int LogView::RowAt(int y) const {
  if (FModel.Count() == 0) return -1;
  const int row = FModel.LineAt(FloorDiv(y, FRowHeight), RowsInView(), RowsOf());
  return row >= 0 && row < FModel.Count() ? row : -1;
}

int LogView::SelectionFirst() const { return FModel.SelectionFirst(); }

int LogView::SelectionLast() const { return FModel.SelectionLast(); }

void LogView::SelectRows(int anchor, int current) {
  if (FModel.Count() == 0) {
    ClearSelection();
    return;
  }
  FModel.SelectRows(anchor, current);
  viewport()->update();
}

void LogView::SelectAll() {
  if (FModel.Count() > 0) SelectRows(0, FModel.Count() - 1);
}

void LogView::ClearSelection() {
  if (FModel.ClearSelection()) viewport()->update();
}

QString LogView::SelectedText() const {
  // Joined as bytes first: one conversion for the lot, however many rows.
  const std::string joined = FModel.SelectedText("\n");
  return QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size()));
}

void LogView::Copy() const {
  if (SelectionFirst() >= 0) QGuiApplication::clipboard()->setText(SelectedText());
}

bool LogView::TakesShortcut(QKeyEvent* e) {
  return e->matches(QKeySequence::Copy) || e->matches(QKeySequence::SelectAll);
}

bool LogView::HandleKey(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    Copy();
    return true;
  }
  if (e->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return true;
  }
  if (e->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) return false;
  // With Shift the selection's moving end goes by rows; without, the view by rows of text.
  const bool extend = (e->modifiers() & Qt::ShiftModifier) && FModel.Anchor() >= 0;
  auto move = [&](int rows) {
    if (extend) {
      MoveCurrent(FModel.Current() + rows);
    } else {
      ScrollBy(rows);
    }
  };
  switch (e->key()) {
    case Qt::Key_Up: move(-1); return true;
    case Qt::Key_Down: move(1); return true;
    case Qt::Key_PageUp: move(-RowsInView()); return true;
    case Qt::Key_PageDown: move(RowsInView()); return true;
    case Qt::Key_Home:
      if (extend) {
        MoveCurrent(0);
      } else {
        ScrollTo({});
      }
      return true;
    case Qt::Key_End:
      if (extend) {
        MoveCurrent(FModel.Count() - 1);
      } else {
        ScrollTo(Bottom());
      }
      return true;
    case Qt::Key_Left:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return true;
    case Qt::Key_Right:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return true;
    default: return false;
  }
}

void LogView::ShowContextMenu(const QPoint& globalPos) {
  // Shown without a loop of its own: whatever the rest of the program does meanwhile, the menu
  // goes with the view.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy =
      menu->addAction(MenuText(tr("&Copy"), QKeySequence::Copy), this, [this] { Copy(); });
  copy->setEnabled(SelectionFirst() >= 0);
  QAction* all = menu->addAction(MenuText(tr("Select All"), QKeySequence::SelectAll), this,
                                 [this] { SelectAll(); });
  all->setEnabled(FModel.Count() > 0);
  menu->popup(globalPos);
}

void LogView::MoveCurrent(int row) {
  if (FModel.Count() == 0) return;
  FModel.Extend(row);
  ScrollToRow(FModel.Current());
  viewport()->update();
}

void LogView::ScrollToRow(int row) {
  const LogPos top = Top();
  const LogPos to = FModel.Revealing(row, RowsInView(), RowsOf());
  if (to != top) ScrollTo(to);
}

// The bar counts rows, not rows of text: it stands at the top row, and its end shows the last.
void LogView::UpdateVerticalRange() {
  LogScrollBar* bar = Bar(verticalScrollBar());
  const LogPos bottom = Bottom();
  const LogPos top = Top();
  const bool held = FSettingBar;
  FSettingBar = true;
  bar->Change([&] {
    bar->setRange(0, bottom.Line);
    bar->setPageStep(std::max(1, FModel.Count() - bottom.Line));
    bar->setSingleStep(1);
    bar->setValue(top.Line);
  });
  FSettingBar = held;
}

void LogView::RequestFrame() {
  if (FFrame.isActive()) return;
  const QScreen* display = screen();
  FFrames.SetRefreshRate(display ? display->refreshRate() : 0);
  const LogFrames::Clock::duration wait = FFrames.UntilDue();
  if (wait == LogFrames::Clock::duration{}) {
    ShowFrame();
  } else {
    FFrame.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()),
                 Qt::PreciseTimer, this);
  }
}

void LogView::ShowFrame() {
  FFrame.stop();
  FFrames.Shown();
  UpdateVerticalRange();
  ShowRows();
}

void LogView::ShowRows() {
  QWidget* port = viewport();
  const LogPos top = Top();
  const int count = FModel.Count();
  const int height = port->height();
  // Rows of text are counted only as far as a viewport holds: farther is painted anew anyway.
  const int limit = height / FRowHeight + 2;
  auto repaint = [&] {
    FMoved = false;
    port->update();
  };
  // A frame whose rows are not yet painted left pixels that show none of the rows for sure.
  // Each line takes a row at least: a top that moved down by more lines than the viewport holds
  // rows is painted anew without laying out the lines that went by.
  if (!FShown.Known || FMoved || top < FShown.Top || count < FShown.Count ||
      top.Line - FShown.Top.Line >= limit)
    return repaint();
  const int shift = log_rows::RowOf(FShown.Top, top.Line, limit, RowsOf()) + top.Row;
  // Where the rows the pixels show end, once moved up by `shift`: the new rows start there.
  const int end = log_rows::RowOf(FShown.Top, FShown.Count, limit, RowsOf()) - shift;
  if (shift >= limit || shift * FRowHeight >= height || end <= 0) return repaint();
  FShown = {top, count, true};
  if (shift > 0) {
    port->scroll(0, -shift * FRowHeight);
    FMoved = true;
  }
  if (end * FRowHeight < height) {
    port->update(0, end * FRowHeight, port->width(), height - end * FRowHeight);
    FMoved = true;
  }
}

void LogView::UpdateHorizontalRange() {
  LogScrollBar* bar = Bar(horizontalScrollBar());
  const int width = viewport()->width();
  bar->Change([&] {
    bar->setRange(0, FHorizontal ? std::max(0, FModel.Widest() + 2 * kMargin - width) : 0);
    bar->setPageStep(std::max(1, width));
    bar->setSingleStep(std::max(1, 2 * fontMetrics().averageCharWidth()));
  });
}

void LogView::MeasureRows(int first, int end) {
  const int longest = FModel.TakeLongest(first, std::min(end, FModel.Count()));
  if (longest >= 0 && FModel.Widen(fontMetrics().horizontalAdvance(RowText(longest))))
    UpdateHorizontalRange();
}

void LogView::FontChanged() {
  const QFontMetrics metrics = fontMetrics();
  FRowHeight = std::max(1, metrics.lineSpacing());
  FModel.ForgetWidths();
  Reshape();
  if (FHorizontal) MeasureRows(0, FModel.Count());
  UpdateVerticalRange();
  UpdateHorizontalRange();
  viewport()->update();
}

void LogView::paintEvent(QPaintEvent* e) {
  QWidget* port = viewport();
  QPainter painter(port);
  const QPalette& pal = palette();
  const QRect area = e->rect();
  painter.fillRect(area, pal.base());
  if (FShaped.Stale(port->width(), Wrapping() || !FHorizontal)) Reshape();
  // Paints that go to the screen keep track of what it shows; others (a grab) draw the rows as
  // they stand and leave it alone.
  QBackingStore* store = port->backingStore();
  const bool toScreen = store && painter.paintEngine()->paintDevice() == store->paintDevice();
  const bool whole = (QRegion(port->rect()) - e->region()).isEmpty();
  Shown shown =
      FMoved && toScreen && !whole && FShown.Known ? FShown : Shown{Top(), FModel.Count(), true};
  if (toScreen) {
    // A paint of part of the view leaves a mix unless it drew what the rest shows.
    shown.Known = whole || (FShown.Known && shown.Top == FShown.Top && shown.Count == FShown.Count);
    FShown = shown;
    FMoved = false;
  }
  const int count = shown.Count;
  const LogPos top = shown.Top;
  const int width = port->width();
  const int x = kMargin - horizontalScrollBar()->value();
  bool wider = false;
  // A row next to the area is drawn too, clipped: a glyph that reaches past its row shows as it
  // does when the whole view is painted.
  for (int row = top.Line, y = -top.Row * FRowHeight;
       row < count && y <= area.bottom() + FRowHeight; ++row) {
    const int height = TextRows(row) * FRowHeight;
    if (y + height + FRowHeight > area.top()) {
      const bool selected = FModel.Selected(row);
      if (selected) painter.fillRect(QRect(0, y, width, height), pal.highlight());
      painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
      const QTextLayout& layout = Shaped(row);
      layout.draw(&painter, QPointF(x, y));
      // Measured once in sight, as the horizontal range grows with what a user has seen.
      if (FHorizontal && y + height > area.top() && y <= area.bottom() &&
          FModel.Widen(static_cast<int>(std::ceil(layout.maximumWidth()))))
        wider = true;
    }
    y += height;
  }
  if (wider) UpdateHorizontalRange();
}

void LogView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // Rows wrap or are cut at the width: laid out anew for the new one.
  if (FShaped.Stale(viewport()->width(), Wrapping() || !FHorizontal)) Reshape();
  FModel.RowsChanged();
  UpdateVerticalRange();
  UpdateHorizontalRange();
}

void LogView::scrollContentsBy(int dx, int dy) {
  if (dy != 0 && !FSettingBar) {
    // The user moved the bar: to a row, or to the end, which shows the last one.
    QScrollBar* bar = verticalScrollBar();
    FModel.ScrollTo(bar->value() >= bar->maximum() ? Bottom() : LogPos{bar->value(), 0},
                    RowsInView(), RowsOf());
    viewport()->update();
  }
  if (dx == 0) return;
  if (std::abs(dx) >= viewport()->width()) {
    viewport()->update();
  } else {
    viewport()->scroll(dx, 0);
  }
}

void LogView::wheelEvent(QWheelEvent* e) {
  const QPoint angle = e->angleDelta();
  if (std::abs(angle.x()) > std::abs(angle.y())) {
    QAbstractScrollArea::wheelEvent(e);
    return;
  }
  e->accept();
  // In pixels where the device says how far it went, else in notches of so many rows of text.
  const QPoint pixels = e->pixelDelta();
  const int rows = !pixels.isNull() ? log_rows::TakeWhole(FWheelPixels, pixels.y(), FRowHeight)
                                    : log_rows::TakeWhole(
                                          FWheelAngle, angle.y() * QApplication::wheelScrollLines(),
                                          kWheelNotch);
  if (rows != 0) ScrollBy(-rows);
}

void LogView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) FontChanged();
}

void LogView::keyPressEvent(QKeyEvent* e) {
  if (!HandleKey(e)) e->ignore();
}

void LogView::mousePressEvent(QMouseEvent* e) {
  // Every button stops here: the widget behind the view has nothing to do with the mouse.
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  const int y = e->position().toPoint().y();
  const int row = RowAt(y);
  if ((e->modifiers() & Qt::ShiftModifier) && FModel.Anchor() >= 0) {
    MoveCurrent(row >= 0 ? row : FModel.Count() - 1);
  } else if (row < 0) {
    // Below the last line: nothing is selected.
    ClearSelection();
  } else {
    SelectRows(row, row);
  }
  FDragging = true;
  FDragY = y;
}

void LogView::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!FDragging || !(e->buttons() & Qt::LeftButton)) return;
  DragTo(e->position().toPoint().y());
  const bool outside = FDragY < 0 || FDragY >= viewport()->height();
  if (outside && !FAutoScroll.isActive()) {
    FAutoScroll.start(kAutoScrollMs, this);
  } else if (!outside) {
    FAutoScroll.stop();
  }
}

void LogView::DragTo(int y) {
  FDragY = y;
  const int count = FModel.Count();
  if (count == 0) return;
  const int row = FModel.LineAt(FloorDiv(y, FRowHeight), RowsInView(), RowsOf());
  // A drag that began below the last line selects once it reaches a line.
  if (FModel.Anchor() < 0) {
    if (row >= count) return;
    FModel.SelectRows(count - 1, count - 1);
  }
  MoveCurrent(row);
}

void LogView::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton || !FDragging) return;
  FDragging = false;
  FAutoScroll.stop();
  // Where the desktop has a selection of its own, what the mouse selected is in it, as text
  // selected with the mouse is elsewhere.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->supportsSelection() && SelectionFirst() >= 0)
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void LogView::contextMenuEvent(QContextMenuEvent* e) { ShowContextMenu(e->globalPos()); }

void LogView::timerEvent(QTimerEvent* e) {
  if (e->timerId() == FFrame.timerId()) {
    ShowFrame();
    return;
  }
  if (e->timerId() != FAutoScroll.timerId()) {
    QAbstractScrollArea::timerEvent(e);
    return;
  }
  if (!FDragging) {
    FAutoScroll.stop();
    return;
  }
  DragTo(FDragY);
}
