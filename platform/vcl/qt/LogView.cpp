#include "vcl/qt/LogView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimerEvent>

#include <algorithm>
#include <cstdlib>

namespace {

// Room between the frame and the text, as an editor leaves it.
constexpr int kMargin = 4;
// How often a drag beyond the top or bottom edge scrolls on by a row.
constexpr int kAutoScrollMs = 50;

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
    const Look look{style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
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

void LogView::SetLines(const std::vector<std::string>* lines) {
  FLines = lines;
  Reset(0);
}

const std::string* LogView::Line(int row) const {
  if (!FLines || row < 0 || row >= FCount || static_cast<std::size_t>(row) >= FLines->size()) return nullptr;
  return &(*FLines)[static_cast<std::size_t>(row)];
}

QString LogView::RowText(int row) const {
  const std::string* line = Line(row);
  return line ? QString::fromUtf8(line->data(), static_cast<qsizetype>(line->size())) : QString();
}

void LogView::Grow(int count) {
  if (count < FCount) {
    Reset(count);
    return;
  }
  if (count == FCount) return;
  QScrollBar* bar = verticalScrollBar();
  const bool follow = bar->value() >= bar->maximum();
  const int old = FCount;
  FCount = count;
  if (FHorizontal) MeasureRows(old, count);
  UpdateVerticalRange(follow);
  // Scrolling moves what was painted; the new rows that are now in sight are painted here.
  UpdateRows(old, count - 1);
}

void LogView::Reset(int count) {
  FCount = std::max(0, count);
  FAnchor = FCurrent = -1;
  FWidest = 0;
  FLongestSize = 0;
  if (FHorizontal) MeasureRows(0, FCount);
  UpdateVerticalRange(true);
  UpdateHorizontalRange();
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

void LogView::SetHorizontalScrolling(bool on) {
  setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  if (on == FHorizontal) return;
  FHorizontal = on;
  FWidest = 0;
  FLongestSize = 0;
  if (on) MeasureRows(0, FCount);
  UpdateHorizontalRange();
  viewport()->update();
}

int LogView::TopRow() const { return verticalScrollBar()->value(); }

int LogView::RowsInView() const { return std::max(1, viewport()->height() / FRowHeight); }

int LogView::RowAt(int y) const {
  const int row = TopRow() + FloorDiv(y, FRowHeight);
  return row >= 0 && row < FCount ? row : -1;
}

int LogView::SelectionFirst() const { return FAnchor < 0 ? -1 : std::min(FAnchor, FCurrent); }

int LogView::SelectionLast() const { return FAnchor < 0 ? -1 : std::max(FAnchor, FCurrent); }

void LogView::SelectRows(int anchor, int current) {
  if (FCount == 0) {
    ClearSelection();
    return;
  }
  FAnchor = std::clamp(anchor, 0, FCount - 1);
  FCurrent = std::clamp(current, 0, FCount - 1);
  viewport()->update();
}

void LogView::SelectAll() {
  if (FCount > 0) SelectRows(0, FCount - 1);
}

void LogView::ClearSelection() {
  if (FAnchor < 0) return;
  FAnchor = FCurrent = -1;
  viewport()->update();
}

QString LogView::SelectedText() const {
  const int first = SelectionFirst();
  if (first < 0) return {};
  const int last = SelectionLast();
  // Joined as bytes first: one conversion for the lot, however many rows.
  std::size_t size = 0;
  for (int row = first; row <= last; ++row)
    if (const std::string* line = Line(row)) size += line->size() + 1;
  std::string joined;
  joined.reserve(size);
  for (int row = first; row <= last; ++row) {
    if (row > first) joined += '\n';
    if (const std::string* line = Line(row)) joined += *line;
  }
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
  // With Shift the selection's moving end goes; without, the view.
  const bool extend = (e->modifiers() & Qt::ShiftModifier) && FAnchor >= 0;
  QScrollBar* bar = verticalScrollBar();
  auto move = [&](int rows) {
    if (extend) {
      MoveCurrent(FCurrent + rows);
    } else {
      bar->setValue(bar->value() + rows);
    }
  };
  switch (e->key()) {
    case Qt::Key_Up:
      move(-1);
      return true;
    case Qt::Key_Down:
      move(1);
      return true;
    case Qt::Key_PageUp:
      move(-RowsInView());
      return true;
    case Qt::Key_PageDown:
      move(RowsInView());
      return true;
    case Qt::Key_Home:
      move(-FCount);
      return true;
    case Qt::Key_End:
      move(FCount);
      return true;
    case Qt::Key_Left:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return true;
    case Qt::Key_Right:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return true;
    default:
      return false;
  }
}

void LogView::ShowContextMenu(const QPoint& globalPos) {
  // Shown without a loop of its own: whatever the rest of the program does meanwhile, the menu
  // goes with the view.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(MenuText(tr("&Copy"), QKeySequence::Copy), this, [this] { Copy(); });
  copy->setEnabled(SelectionFirst() >= 0);
  QAction* all =
      menu->addAction(MenuText(tr("Select All"), QKeySequence::SelectAll), this, [this] { SelectAll(); });
  all->setEnabled(FCount > 0);
  menu->popup(globalPos);
}

void LogView::MoveCurrent(int row) {
  if (FCount == 0) return;
  row = std::clamp(row, 0, FCount - 1);
  if (FAnchor < 0) FAnchor = row;
  const int old = FCurrent < 0 ? row : FCurrent;
  FCurrent = row;
  ScrollToRow(row);
  UpdateRows(std::min(old, row), std::max(old, row));
}

void LogView::ScrollToRow(int row) {
  QScrollBar* bar = verticalScrollBar();
  const int top = TopRow();
  if (row < top) {
    bar->setValue(row);
  } else if (row >= top + RowsInView()) {
    bar->setValue(row - RowsInView() + 1);
  }
}

void LogView::UpdateRows(int first, int last) {
  const int top = TopRow();
  // The last row in sight may show in part.
  first = std::max(first, top);
  last = std::min(last, top + RowsInView());
  if (first > last) return;
  viewport()->update(QRect(0, (first - top) * FRowHeight, viewport()->width(), (last - first + 1) * FRowHeight));
}

void LogView::UpdateVerticalRange(bool follow) {
  LogScrollBar* bar = Bar(verticalScrollBar());
  bar->Change([&] {
    const int rows = RowsInView();
    bar->setRange(0, std::max(0, FCount - rows));
    bar->setPageStep(rows);
    bar->setSingleStep(1);
    if (follow) bar->setValue(bar->maximum());
  });
}

void LogView::UpdateHorizontalRange() {
  LogScrollBar* bar = Bar(horizontalScrollBar());
  const int width = viewport()->width();
  bar->Change([&] {
    bar->setRange(0, FHorizontal ? std::max(0, FWidest + 2 * kMargin - width) : 0);
    bar->setPageStep(std::max(1, width));
    bar->setSingleStep(std::max(1, 2 * fontMetrics().averageCharWidth()));
  });
}

void LogView::MeasureRows(int first, int end) {
  // Measuring every line as it comes would cost more than the rest of adding it: only the longest
  // so far by size is measured here, and each row once it is painted.
  int longest = -1;
  for (int row = first; row < end; ++row)
    if (const std::string* line = Line(row); line && line->size() > FLongestSize) {
      FLongestSize = line->size();
      longest = row;
    }
  if (longest < 0) return;
  const int width = fontMetrics().horizontalAdvance(RowText(longest));
  if (width <= FWidest) return;
  FWidest = width;
  UpdateHorizontalRange();
}

void LogView::FontChanged() {
  const QFontMetrics metrics = fontMetrics();
  FRowHeight = std::max(1, metrics.lineSpacing());
  FAscent = metrics.ascent() + std::max(0, metrics.leading()) / 2;
  QScrollBar* bar = verticalScrollBar();
  const bool follow = bar->value() >= bar->maximum();
  FWidest = 0;
  FLongestSize = 0;
  if (FHorizontal) MeasureRows(0, FCount);
  UpdateVerticalRange(follow);
  UpdateHorizontalRange();
  viewport()->update();
}

void LogView::paintEvent(QPaintEvent* e) {
  QPainter painter(viewport());
  const QPalette& pal = palette();
  const QRect area = e->rect();
  painter.fillRect(area, pal.base());
  if (FCount == 0) return;
  painter.setFont(font());
  const QFontMetrics metrics = fontMetrics();
  const int top = TopRow();
  const int first = top + std::max(0, area.top() / FRowHeight);
  const int last = std::min(FCount - 1, top + area.bottom() / FRowHeight);
  const int width = viewport()->width();
  const int x = kMargin - horizontalScrollBar()->value();
  const int room = std::max(0, width - 2 * kMargin);
  const int selFirst = SelectionFirst();
  const int selLast = SelectionLast();
  bool wider = false;
  for (int row = first; row <= last; ++row) {
    const int y = (row - top) * FRowHeight;
    const bool selected = selFirst >= 0 && row >= selFirst && row <= selLast;
    if (selected) painter.fillRect(QRect(0, y, width, FRowHeight), pal.highlight());
    painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    QString text = RowText(row);
    if (FHorizontal) {
      const int w = metrics.horizontalAdvance(text);
      if (w > FWidest) {
        FWidest = w;
        wider = true;
      }
    } else {
      text = metrics.elidedText(text, Qt::ElideRight, room);
    }
    painter.drawText(x, y + FAscent, text);
  }
  if (wider) UpdateHorizontalRange();
}

void LogView::resizeEvent(QResizeEvent* e) {
  QScrollBar* bar = verticalScrollBar();
  const bool follow = bar->value() >= bar->maximum();
  QAbstractScrollArea::resizeEvent(e);
  UpdateVerticalRange(follow);
  UpdateHorizontalRange();
}

void LogView::scrollContentsBy(int dx, int dy) {
  const int pixels = dy * FRowHeight;
  if (std::abs(pixels) >= viewport()->height() || std::abs(dx) >= viewport()->width()) {
    viewport()->update();
  } else {
    viewport()->scroll(dx, pixels);
  }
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
  if ((e->modifiers() & Qt::ShiftModifier) && FAnchor >= 0) {
    MoveCurrent(row >= 0 ? row : FCount - 1);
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
  if (FCount == 0) return;
  const int row = TopRow() + FloorDiv(y, FRowHeight);
  // A drag that began below the last line selects once it reaches a line.
  if (FAnchor < 0) {
    if (row >= FCount) return;
    FAnchor = FCurrent = FCount - 1;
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
