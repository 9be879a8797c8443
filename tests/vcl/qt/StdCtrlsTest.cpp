// Standard controls on their Qt widgets, what only Qt shows: the panel's frame, text that stands
// for no byte string, and of the read-only memo's view its keys, mouse, context menu, painting
// and scroll bar policies. What either back end shows is in StdCtrlsConformanceTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BackEndProbe.h"
#include "Loop.h"
#include "RecordingHost.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/LogView.h"

namespace {

using StdCtrlsTest = FormTest;

// Text that stands for no byte string (a lone high surrogate here) is read as its UTF-8.
TEST_F(StdCtrlsTest, EditTextThatIsNoByteStringIsReadAsItsUtf8) {
  auto* edit = Add<TEdit>();
  form->Show();
  const QString text = QString::fromStdU16String(u"x\xDCFF\xD800");
  Probe::WidgetAs<QLineEdit>(*edit)->setText(text);
  EXPECT_EQ(edit->Text(), text.toUtf8().toStdString());
}

TEST_F(StdCtrlsTest, PanelBevelDecidesItsFrame) {
  auto* panel = Add<TPanel>();
  form->Show();
  auto* frame = Probe::WidgetAs<QFrame>(*panel);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(panel->BevelOuter(), bvRaised);
  EXPECT_EQ(frame->frameShadow(), QFrame::Raised);
  EXPECT_NE(frame->frameShape(), QFrame::NoFrame);
  panel->SetBevelOuter(bvNone);
  EXPECT_EQ(frame->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(frame->focusPolicy(), Qt::NoFocus);
}

// ---------------------------------------------------------------------------------------------
// A read-only memo as the program's log has it: what the user sees and can do with it.
class MemoTest : public StdCtrlsTest {
 protected:
  void SetUp() override {
    StdCtrlsTest::SetUp();
    memo = Add<TMemo>();
    memo->SetBounds(0, 53, 496, 238);
    memo->SetReadOnly(true);
    memo->SetScrollBars(ssVertical);
    form->Show();
    Probe::SetClipboard("on the clipboard before");
  }
  QPlainTextEdit* Edit() const { return Probe::WidgetAs<QPlainTextEdit>(*memo); }
  LogView* View() const { return Probe::ViewOf(*memo); }
  QScrollBar* Bar() const { return View()->verticalScrollBar(); }
  int Rows() const { return View()->RowCount(); }
  bool CaughtUp(int lines) const {
    return Rows() == lines && View()->RowText(lines - 1) == QString::number(lines - 1);
  }
  // The rows a user sees in full, from the top of the view.
  std::vector<std::string> Visible() const {
    std::vector<std::string> rows;
    for (int row = View()->TopRow();
         row < std::min(Rows(), View()->TopRow() + View()->RowsInView()); ++row)
      rows.push_back(View()->RowText(row).toStdString());
    return rows;
  }
  void AddLines(int from, int to) {
    for (int i = from; i < to; ++i) memo->Lines()->Add(std::to_string(i));
  }
  // Where in the viewport a row shows, if it is in sight.
  QPoint PointOn(int row) const {
    for (int y = 0; y < View()->viewport()->height(); ++y)
      if (View()->RowAt(y) == row) return {60, y + 2};
    ADD_FAILURE() << "row " << row << " is not in sight";
    return {};
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Probe::Key(*memo, key, modifiers);
  }
  // The mouse, on the view's viewport.
  void Mouse(QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QWidget* viewport = View()->viewport();
    QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, modifiers);
    QApplication::sendEvent(viewport, &e);
  }
  void Press(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonPress, at, modifiers);
  }
  void Drag(QPoint to) { Mouse(QEvent::MouseMove, to); }
  void Release(QPoint at) { Mouse(QEvent::MouseButtonRelease, at); }
  void Click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Press(at, modifiers);
    Release(at);
  }
  static std::string Clipboard() { return Probe::Clipboard(); }
  TMemo* memo = nullptr;
};

// The lines stay in the memo's list: the editor behind the view holds none of them, and Ctrl+Home
// goes to the first.
TEST_F(MemoTest, ABurstOfLinesIsInTheViewOnlyAndCtrlHomeGoesToTheFirst) {
  AddLines(0, 1000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(1000); })) << Rows() << " rows";
  Bar()->setValue(543);
  EXPECT_EQ(Visible().front(), "543");
  Key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Visible().front(), "0");
  EXPECT_TRUE(Edit()->document()->isEmpty());
  Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Visible().back(), "999");
}

TEST_F(MemoTest, KeysAndTheWheelScrollTheView) {
  AddLines(0, 1000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(1000); }));
  const int page = View()->RowsInView();
  Key(Qt::Key_Home, Qt::ControlModifier);
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int top;
  };
  for (const Step& step :
       {Step{Qt::Key_Down, Qt::NoModifier, 1}, Step{Qt::Key_PageDown, Qt::NoModifier, 1 + page},
        Step{Qt::Key_Up, Qt::NoModifier, page}, Step{Qt::Key_PageUp, Qt::NoModifier, 0},
        Step{Qt::Key_Up, Qt::NoModifier, 0}, Step{Qt::Key_End, Qt::ControlModifier, 1000 - page},
        Step{Qt::Key_Down, Qt::NoModifier, 1000 - page}}) {
    Key(step.key, step.modifiers);
    EXPECT_EQ(View()->TopRow(), step.top)
        << "after key " << QKeySequence(step.key | step.modifiers).toString().toStdString();
  }
  const QPoint at = PointOn(Rows() - 1);
  QWheelEvent up(QPointF(at), View()->viewport()->mapToGlobal(QPointF(at)), QPoint(),
                 QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(View()->viewport(), &up);
  EXPECT_LT(View()->TopRow(), 1000 - page);
}

TEST_F(MemoTest, TheContextMenuCopiesAndSelectsAll) {
  const std::vector<std::string> lines = {"first", std::string(3000, 'x'), "last"};
  for (const std::string& line : lines) memo->Lines()->Add(line);
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 3; }));
  const std::string joined = Join(lines, "\n");
  // Copy is off while nothing is selected.
  View()->ClearSelection();
  auto menuAction = [&](int index) {
    // On a row in sight: the long line wraps onto more rows than the view has.
    const QPoint at = PointOn(View()->TopRow());
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, View()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(View()->viewport(), &click);
    auto* menu = View()->findChild<QMenu*>();
    EXPECT_NE(menu, nullptr);
    QAction* action = menu ? menu->actions().value(index) : nullptr;
    if (!menu || !action) return false;
    const bool enabled = action->isEnabled();
    if (enabled) action->trigger();
    menu->close();
    EXPECT_TRUE(RunLoopUntil([&] { return !View()->findChild<QMenu*>(); }));
    return enabled;
  };
  EXPECT_FALSE(menuAction(0)) << "Copy with nothing selected";
  EXPECT_TRUE(menuAction(1)) << "Select All";
  EXPECT_TRUE(menuAction(0)) << "Copy";
  EXPECT_EQ(Clipboard(), joined);
}

TEST_F(MemoTest, MouseSelectsRows) {
  AddLines(0, 1000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(1000); }));
  Key(Qt::Key_Home, Qt::ControlModifier);
  const int height = View()->viewport()->height();

  // A press on one row and a drag to another select both and those between.
  Press(PointOn(2));
  Drag(PointOn(5));
  Release(PointOn(5));
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), "2\n3\n4\n5");
  // Shift-click moves the selection's end; Shift and the arrows move it on.
  Click(PointOn(8), Qt::ShiftModifier);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(View()->SelectionFirst(), 2);
  EXPECT_EQ(View()->SelectionLast(), 9);
  // A plain click selects that row alone.
  Click(PointOn(7));
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), "7");

  // Dragged beyond the bottom edge, the view scrolls on and the selection with it.
  Press(PointOn(0));
  Drag(QPoint(60, height + 20));
  ASSERT_TRUE(RunLoopUntil([&] { return View()->TopRow() >= 5; }));
  Release(QPoint(60, height + 20));
  EXPECT_EQ(View()->SelectionFirst(), 0);
  EXPECT_GE(View()->SelectionLast(), View()->RowsInView() + 4);
  const int top = View()->TopRow();
  EXPECT_FALSE(RunLoopUntil([&] { return View()->TopRow() != top; }, 200))
      << "the view scrolls only while the button is held";
}

// What is painted: text on the rows that have it, the selection's colour on selected rows, the
// base colour below the last row.
TEST_F(MemoTest, RowsArePaintedWithTheirTextAndSelection) {
  memo->Lines()->Add("first line");
  memo->Lines()->Add("second line");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 2; }));
  View()->SelectRows(1, 1);
  const QImage image = View()->viewport()->grab().toImage();
  const QPalette& pal = View()->palette();
  auto rowPixels = [&](int row) {
    std::vector<QRgb> pixels;
    const QPoint at = PointOn(row);
    for (int y = at.y() - 2; y < at.y() + 6; ++y)
      for (int x = 0; x < 120; ++x) pixels.push_back(image.pixel(x, y));
    return pixels;
  };
  auto count = [](const std::vector<QRgb>& pixels, QColor colour) {
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), colour.rgb()));
  };
  const std::vector<QRgb> first = rowPixels(0), second = rowPixels(1);
  EXPECT_GT(static_cast<int>(first.size()) - count(first, pal.color(QPalette::Base)), 10)
      << "no text on the first row";
  EXPECT_GT(count(second, pal.color(QPalette::Highlight)), 100)
      << "the selected row is not highlighted";
  EXPECT_GT(static_cast<int>(second.size()) - count(second, pal.color(QPalette::Highlight)), 10)
      << "no text on the selected row";
  const QImage below = image.copy(0, image.height() - 10, image.width(), 10);
  for (int y = 0; y < below.height(); ++y)
    for (int x = 0; x < below.width(); ++x)
      ASSERT_EQ(below.pixel(x, y), pal.color(QPalette::Base).rgb()) << x << "," << y;
}

TEST_F(MemoTest, ScrollBarsShowOnTheViewAndOnTheEditor) {
  memo->Lines()->Add(std::string(400, 'w'));
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 1; }));
  EXPECT_EQ(View()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(View()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(View()->horizontalScrollBar()->maximum(), 0)
      << "without a horizontal bar a long line is cut short";
  memo->SetScrollBars(ssBoth);
  EXPECT_EQ(View()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_GT(View()->horizontalScrollBar()->maximum(), 0) << "the long line is out of reach";
  Key(Qt::Key_Right);
  EXPECT_GT(View()->horizontalScrollBar()->value(), 0);
  memo->SetScrollBars(ssNone);
  EXPECT_EQ(View()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // An editable memo has them on its editor; without a horizontal bar it wraps.
  memo->SetScrollBars(ssVertical);
  memo->SetReadOnly(false);
  EXPECT_EQ(Edit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Edit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Edit()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  memo->SetScrollBars(ssBoth);
  EXPECT_EQ(Edit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Edit()->lineWrapMode(), QPlainTextEdit::NoWrap);
}

// With word wrap off a line is cut short with an ellipsis; wrapped, each of its rows fits.
TEST_F(MemoTest, ALongLineWrapsIntoTheViewportOrIsCutShortWithAnEllipsis) {
  const std::string line =
      "Content of \"/home/user/projects/wendrel/build\" was changed at 18.12.2026 22:22:48";
  memo->Lines()->Add(line);
  memo->SetWidth(160);
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 1; }));
  const QFontMetrics metrics = View()->fontMetrics();
  for (const QString& row : View()->ShownText(0))
    EXPECT_LE(metrics.horizontalAdvance(row.trimmed()), View()->viewport()->width())
        << row.toStdString();
  memo->SetWordWrap(false);
  ASSERT_EQ(View()->ShownText(0).size(), 1);
  EXPECT_TRUE(View()->ShownText(0).front().endsWith(QChar(0x2026))) << "cut short with an ellipsis";
}

// The bar counts lines, not rows of text; a touchpad's pixels add up to rows of text.
TEST_F(MemoTest, TheBarCountsLinesOfWrappedTextAndPixelsOfTheWheelAddUpToRows) {
  memo->SetWidth(160);
  constexpr int kLines = 3000;
  for (int i = 0; i < kLines; ++i)
    memo->Lines()->Add("line " + std::to_string(10000 + i).substr(1) +
                       " has words enough to wrap at this width");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == kLines; }));
  EXPECT_GT(Bar()->maximum(), kLines - View()->RowsInView())
      << "the bar counts lines, not rows of text";
  const int height = View()->fontMetrics().lineSpacing();
  const int perLine = static_cast<int>(View()->ShownText(kLines - 1).size());
  const int before = View()->TopRow();
  for (int i = 0; i < perLine * height; ++i) {
    const QPoint at(20, 20);
    QWheelEvent e(QPointF(at), View()->viewport()->mapToGlobal(QPointF(at)), QPoint(0, 1),
                  QPoint(0, 1), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View()->viewport(), &e);
  }
  EXPECT_EQ(View()->TopRow(), before - 1);
}

// A disabled view takes no clicks.
TEST_F(MemoTest, TheViewTakesTheMemosFontAndEnabledAndTheEditorIsReadOnlyWhileItIs) {
  AddLines(0, 10);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(10); }));
  memo->Font()->SetHeight(-30);
  EXPECT_EQ(View()->font().pixelSize(), 30);
  memo->SetEnabled(false);
  EXPECT_FALSE(View()->isEnabled());
  Click(PointOn(View()->TopRow()));
  EXPECT_EQ(View()->SelectionFirst(), -1);
  memo->SetEnabled(true);
  EXPECT_TRUE(Edit()->isReadOnly());
  memo->SetReadOnly(false);
  EXPECT_FALSE(Edit()->isReadOnly());
  EXPECT_FALSE(View()->isVisible());
}

}  // namespace
