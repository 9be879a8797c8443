// What the suites of either back end need to see of the native side, on Qt: a control's widget is
// found as a user finds it, from the form's window (known by its title and size) down the nesting
// of the controls, never by asking the control for it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConformanceSupport.h"
#include "DateTimeSupport.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/LogView.h"

namespace Probe {

// Everything is drawn here (see SKIP_WHERE_NOTHING_IS_DRAWN).
inline constexpr bool kDraws = true;

// How copied rows and a multi-line native text separate their lines.
inline const std::string kLineBreak = "\n";

// The standard controls have a widget; a bare windowed control (a notification host) has none.
inline bool HasWidget(const TControl& c) {
  return dynamic_cast<const TLabel*>(&c) || dynamic_cast<const TEdit*>(&c) ||
         dynamic_cast<const TButton*>(&c) || dynamic_cast<const TCheckBox*>(&c) ||
         dynamic_cast<const TMemo*>(&c) || dynamic_cast<const TPanel*>(&c) ||
         dynamic_cast<const TForm*>(&c);
}

inline QWidget* FormWindow(const TForm& form) {
  QWidget* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() != QString::fromStdString(form.Caption()) ||
        w->size() != QSize(std::clamp(form.ClientWidth(), 0, QWIDGETSIZE_MAX),
                           std::clamp(form.ClientHeight(), 0, QWIDGETSIZE_MAX)))
      continue;
    if (found) ADD_FAILURE() << "two windows look like form '" << form.Name() << "'";
    found = w;
  }
  return found;
}

// The widget of a control: in its parent's widget, the one at its place, counting those that
// share the place in the order the controls joined the parent.
inline QWidget* WidgetOf(const TControl& c) {
  const TWinControl* parent = c.Parent();
  if (!parent) {
    if (const auto* form = dynamic_cast<const TForm*>(&c)) return FormWindow(*form);
    return nullptr;
  }
  QWidget* outer = WidgetOf(*parent);
  if (!outer || !HasWidget(c)) return nullptr;
  int index = 0;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    const TControl* sibling = parent->Controls(i);
    if (sibling == &c) break;
    if (HasWidget(*sibling) && sibling->Left() == c.Left() && sibling->Top() == c.Top()) ++index;
  }
  for (QWidget* w : outer->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->pos() == QPoint(c.Left(), c.Top()) && index-- == 0) return w;
  return nullptr;
}

template <class W>
W* WidgetAs(const TControl& c) {
  W* w = dynamic_cast<W*>(WidgetOf(c));
  EXPECT_NE(w, nullptr) << "no widget for " << c.ClassName() << " '" << c.Name() << "'";
  return w;
}

// ---------------------------------------------------------------------------------------------
// Controls.

// Where the window system has the control, in its parent's client area.
inline Rect NativeBounds(const TControl& c) {
  const QWidget* w = WidgetAs<QWidget>(c);
  if (!w) return {};
  const QRect g = w->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

inline Extent ClientSize(const TForm& form) {
  const QWidget* w = FormWindow(form);
  return w ? Extent{w->width(), w->height()} : Extent{};
}

// The text the control shows, as UTF-8.
inline std::string NativeText(const TControl& c) {
  QWidget* w = WidgetOf(c);
  QString text;
  if (auto* label = dynamic_cast<QLabel*>(w))
    text = label->text();
  else if (auto* edit = dynamic_cast<QLineEdit*>(w))
    text = edit->text();
  else if (auto* button = dynamic_cast<QAbstractButton*>(w))
    text = button->text();
  else if (auto* memo = dynamic_cast<QPlainTextEdit*>(w))
    text = memo->toPlainText();
  else if (w && w->isWindow())
    text = w->windowTitle();
  else
    ADD_FAILURE() << "no text for " << c.ClassName();
  return text.toUtf8().toStdString();
}

// Text typed by the user over what the control had; lines are separated by "\n".
inline void UserReplacesText(const TControl& c, const std::string& text) {
  QWidget* w = WidgetOf(c);
  if (auto* edit = dynamic_cast<QLineEdit*>(w))
    edit->setText(QString::fromUtf8(text));
  else if (auto* memo = dynamic_cast<QPlainTextEdit*>(w))
    memo->setPlainText(QString::fromUtf8(text));
  else
    ADD_FAILURE() << "cannot type into " << c.ClassName();
}

// A click of the mouse on a button or check box, as the system delivers it.
inline void UserClicks(const TControl& c) {
  if (auto* button = WidgetAs<QAbstractButton>(c)) button->click();
}

inline bool NativeChecked(const TCheckBox& box) {
  auto* w = WidgetAs<QCheckBox>(box);
  return w && w->isChecked();
}

inline bool NativeVisible(const TControl& c) {
  if (const auto* form = dynamic_cast<const TForm*>(&c); form && !c.Parent()) {
    const QWidget* w = FormWindow(*form);
    return w && w->isVisible();
  }
  if (!c.Parent()) {
    // A control without parent shows nowhere: no window in sight is at its place.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->pos() == QPoint(c.Left(), c.Top()) &&
          w->size() == QSize(c.Width(), c.Height()))
        return true;
    return false;
  }
  const QWidget* w = WidgetAs<QWidget>(c);
  return w && w->isVisible();
}

inline bool NativeEnabled(const TControl& c) {
  const QWidget* w = WidgetAs<QWidget>(c);
  return w && w->isEnabled();
}

// The font the control draws with.
struct NativeFont {
  std::string Family;
  int Pixels;
  bool Bold, Italic;
};
inline NativeFont FontOf(const TControl& c) {
  const QWidget* w = WidgetAs<QWidget>(c);
  if (!w) return {};
  const QFont f = w->font();
  return {QFontInfo(f).family().toStdString(), f.pixelSize(), f.bold(), f.italic()};
}

// A family the system has, other than the one a form starts with.
inline std::string InstalledFamily() {
  const QStringList families = QFontDatabase::families();
  return families.isEmpty() ? std::string() : families.last().toStdString();
}

// What the control needs to show all of its text.
inline Extent NeededSize(const TControl& c) {
  const QWidget* w = WidgetAs<QWidget>(c);
  if (!w) return {};
  const QSize hint = w->sizeHint();
  return {hint.width(), hint.height()};
}

// ---------------------------------------------------------------------------------------------
// Forms.

// The window resized as the user's drag does, to a client area of the given size.
inline void UserResizesClientTo(const TForm& form, int width, int height) {
  if (QWidget* w = FormWindow(form)) w->resize(width, height);
}

// The window with its frame, as the screen has it: on Qt the stored bounds are the frame's.
inline Rect OuterBounds(const TForm& form) { return BoundsOf(form); }

// Where windows may go on the screen.
inline Rect WorkArea() {
  const QRect r = QGuiApplication::primaryScreen()->availableGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

// The controls Tab visits from the window's first, in order; nullptr for one not among `known`.
inline std::vector<TControl*> TabChain(const TForm& form, const std::vector<TControl*>& known) {
  std::vector<TControl*> chain;
  QWidget* window = FormWindow(form);
  if (!window) return chain;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
    if (!(w->focusPolicy() & Qt::TabFocus)) continue;
    TControl* found = nullptr;
    for (TControl* c : known)
      if (WidgetOf(*c) == w) found = c;
    chain.push_back(found);
  }
  return chain;
}

// The window closed by the user, with its close box.
inline void UserClosesWindow(const TForm& form) {
  if (QWidget* w = FormWindow(form)) w->close();
}

// Runs `fn` once the loop runs, from the loop.
inline void WhenTheLoopRuns(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

// Reads the error report's box once it is up, and answers it as a user would.
class ReportReader {
 public:
  explicit ReportReader(const std::string& /*title*/) {
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      Title = box->windowTitle().toStdString();
      Text = box->text().toStdString();
      box->accept();
    });
    FPoll.start(10);
  }
  // The report is modal: once it returned, the box came and went.
  void Finish() { FPoll.stop(); }
  std::string Title, Text;

 private:
  QTimer FPoll;
};

// ---------------------------------------------------------------------------------------------
// Date and time as the user's settings have them.

inline Moment LocalNow() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
}

// The user's formats, for as long as the object lives: on Qt a chosen locale's, so that the
// expectations hold on any machine.
class UserFormats {
 public:
  UserFormats() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  ~UserFormats() { QLocale::setDefault(QLocale::system()); }
  UserFormats(const UserFormats&) = delete;
  UserFormats& operator=(const UserFormats&) = delete;
};

// The short date and the long time as the chosen locale writes them, the time without its zone.
inline std::string UserDate(const Moment& m) {
  return QLocale().toString(QDate(m.y, m.mo, m.d), QLocale::ShortFormat).toStdString();
}
inline std::string UserTime(const Moment& m) {
  return QLocale().toString(QTime(m.h, m.mi, m.s), QStringLiteral("h:mm:ss AP")).toStdString();
}

// ---------------------------------------------------------------------------------------------
// The read-only memo's view of a log.

inline LogView* ViewOf(const TMemo& memo) {
  QWidget* w = WidgetOf(memo);
  LogView* view = w ? w->findChild<LogView*>() : nullptr;
  EXPECT_NE(view, nullptr) << "the memo has no view";
  return view;
}

}  // namespace Probe

#include "LogViewProbe.h"

namespace Probe {

inline int RowHeight(const TMemo& memo) { return ViewOf(memo)->fontMetrics().lineSpacing(); }
inline std::string RowText(const TMemo& memo, int row) {
  return ViewOf(memo)->RowText(row).toStdString();
}
inline std::vector<std::string> ShownText(const TMemo& memo, int row) {
  std::vector<std::string> rows;
  for (const QString& text : ViewOf(memo)->ShownText(row)) rows.push_back(text.toStdString());
  return rows;
}
inline bool ViewShown(const TMemo& memo) {
  const QWidget* w = WidgetOf(memo);
  const LogView* view = w ? w->findChild<LogView*>() : nullptr;
  return view && view->isVisible();
}

// The vertical bar: where it stands, and the furthest it goes.
struct Bar {
  int Position, Maximum;
};
inline Bar VerticalBar(const TMemo& memo) {
  const QScrollBar* bar = ViewOf(memo)->verticalScrollBar();
  return {bar->value(), bar->maximum()};
}
inline void DragBarTo(const TMemo& memo, int position) {
  ViewOf(memo)->verticalScrollBar()->setValue(position);
}
inline void BarToTop(const TMemo& memo) { DragBarTo(memo, 0); }
inline void BarToBottom(const TMemo& memo) {
  QScrollBar* bar = ViewOf(memo)->verticalScrollBar();
  bar->setValue(bar->maximum());
}
// How far a long line is scrolled to the left, and the user's way to its end.
inline int LeftPixel(const TMemo& memo) { return ViewOf(memo)->horizontalScrollBar()->value(); }
inline void ScrollToTheRight(const TMemo& memo) {
  ViewOf(memo)->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
}
inline void ScrollToTheLeft(const TMemo& memo) {
  ViewOf(memo)->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
}

// Keys go where the focus is: to the memo's widget.
inline void Key(const TMemo& memo, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(WidgetOf(memo), &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(WidgetOf(memo), &release);
}
// The view up by one row of text, as the user moves it: with the Up key.
inline void RowUp(const TMemo& memo) { Key(memo, Qt::Key_Up); }
inline void SelectAllKey(const TMemo& memo) { Key(memo, Qt::Key_A, Qt::ControlModifier); }
inline void CopyKey(const TMemo& memo) { Key(memo, Qt::Key_C, Qt::ControlModifier); }

// A click of the left button at a point of the view.
inline void ClickAt(const TMemo& memo, int x, int y) {
  QWidget* viewport = ViewOf(memo)->viewport();
  const QPointF at(x, y);
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
}

// The wheel turned, in eighths of a degree as the system counts: 120 is one notch.
inline void Wheel(const TMemo& memo, int delta) {
  QWidget* viewport = ViewOf(memo)->viewport();
  const QPointF at(20, 20);
  QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &e);
}

// Points of the view between two heights that are not its background.
inline int Ink(const TMemo& memo, int fromY, int toY) {
  LogView* view = ViewOf(memo);
  const QImage image = view->viewport()->grab().toImage();
  const QRgb base = view->palette().color(QPalette::Base).rgb();
  int ink = 0;
  for (int y = fromY; y < toY && y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != base;
  return ink;
}

// Whether an editable memo's editor wraps long lines.
inline bool EditorWraps(const TMemo& memo) {
  auto* edit = WidgetAs<QPlainTextEdit>(memo);
  return edit && edit->lineWrapMode() != QPlainTextEdit::NoWrap;
}

inline int ViewHeight(const TMemo& memo) { return ViewOf(memo)->viewport()->height(); }
inline void CopyByInsertKey(const TMemo& memo) { Key(memo, Qt::Key_Insert, Qt::ControlModifier); }

inline std::string Clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
inline void SetClipboard(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace Probe
