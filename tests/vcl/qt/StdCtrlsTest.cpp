// Standard controls on their widgets: check box clicks, button clicks, texts, and the memo whose
// lines reach the widget in bursts and which a user scrolls, selects and copies from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "Loop.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/LogView.h"

namespace {

template <class F>
TNotifyEvent Handler(F f) {
  return TNotifyEvent(std::function<void(TObject*)>(std::move(f)));
}

class StdCtrlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 504, 323);
  }
  void TearDown() override { Application->OnException = nullptr; }
  template <class T>
  T* Add() {
    auto* c = new T(form.get());
    c->SetParent(form.get());
    return c;
  }
  std::unique_ptr<TForm> form;
};

// ---------------------------------------------------------------------------------------------
class CheckBoxTest : public StdCtrlsTest {
 protected:
  void SetUp() override {
    StdCtrlsTest::SetUp();
    box = Add<TCheckBox>();
    box->SetOnClick(Handler([this](TObject* sender) {
      EXPECT_EQ(sender, box);
      clicks.push_back(box->Checked());
    }));
  }
  QCheckBox* Widget() const { return static_cast<QCheckBox*>(box->Widget()); }
  TCheckBox* box = nullptr;
  std::vector<bool> clicks;  // Checked as each OnClick saw it
};

TEST_F(CheckBoxTest, UserTogglingTheBoxChangesCheckedAndClicks) {
  form->Show();
  Widget()->click();
  EXPECT_TRUE(box->Checked());
  Widget()->click();
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, CheckedSetInCodeClicksOnceWhenTheValueChanges) {
  box->SetChecked(true);
  EXPECT_TRUE(Widget()->isChecked());
  box->SetChecked(true);
  box->SetChecked(false);
  EXPECT_FALSE(Widget()->isChecked());
  EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, HandlerFailingOnAUserClickIsReportedAndTheBoxStaysTicked) {
  std::vector<std::string> reports;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    EXPECT_EQ(sender, box);
    reports.push_back(e.what());
  };
  box->SetOnClick(Handler([](TObject*) { throw EInvalidOperation("cannot switch on"); }));
  form->Show();
  Widget()->click();
  EXPECT_EQ(reports, std::vector<std::string>{"cannot switch on"});
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(Widget()->isChecked());
  // In code the exception is the caller's.
  EXPECT_THROW(box->SetChecked(false), EInvalidOperation);
}

TEST_F(CheckBoxTest, CheckedReadWithALayoutIsNoClick) {
  box->SetComponentStateItem(csLoading, true);
  box->SetChecked(true);
  box->Loaded();
  EXPECT_TRUE(Widget()->isChecked());
  EXPECT_TRUE(clicks.empty());
}

// ---------------------------------------------------------------------------------------------
TEST_F(StdCtrlsTest, ButtonClickedByTheUserRunsOnClickAndAFailureIsReported) {
  auto* button = Add<TButton>();
  button->SetCaption("...");
  EXPECT_EQ(static_cast<QPushButton*>(button->Widget())->text(), "...");
  int clicks = 0;
  button->SetOnClick(Handler([&](TObject*) {
    if (++clicks == 2) throw Exception("second click failed");
  }));
  std::vector<std::string> reports;
  Application->OnException = [&](TObject*, const std::exception& e) {
    reports.push_back(e.what());
  };
  form->Show();
  static_cast<QPushButton*>(button->Widget())->click();
  static_cast<QPushButton*>(button->Widget())->click();
  static_cast<QPushButton*>(button->Widget())->click();
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(reports, std::vector<std::string>{"second click failed"});
}

TEST_F(StdCtrlsTest, TextsShowOnTheirWidgetsAndTheEditReadsWhatTheUserTyped) {
  auto* label = Add<TLabel>();
  label->SetCaption("Folder");
  EXPECT_EQ(static_cast<QLabel*>(label->Widget())->text(), "Folder");
  auto* check = Add<TCheckBox>();
  check->SetCaption("Recurse subfolders");
  EXPECT_EQ(static_cast<QCheckBox*>(check->Widget())->text(), "Recurse subfolders");
  auto* edit = Add<TEdit>();
  edit->SetText("/tmp/wendrel ä");
  EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->text(), QString::fromUtf8("/tmp/wendrel ä"));
  static_cast<QLineEdit*>(edit->Widget())->setText(QString::fromUtf8("/home/ö"));
  EXPECT_EQ(edit->Text(), "/home/ö");
}

// A folder name put into the field is bytes, not always UTF-8: it reads back exactly, and its
// look-alike with U+FFFD stays a name of its own.
TEST_F(StdCtrlsTest, TheEditGivesBackEveryByteStringItWasGiven) {
  auto* edit = Add<TEdit>();
  for (const std::string& text : {std::string("/tmp/bad\xFF"), std::string("/tmp/bad\xEF\xBF\xBD"),
                                  std::string("\xC0\xAF\x80"), std::string("a\0b", 3)}) {
    edit->SetText(text);
    EXPECT_EQ(edit->Text(), text);
  }
  // Text that stands for no byte string (a lone high surrogate here) is read as its UTF-8.
  static_cast<QLineEdit*>(edit->Widget())->setText(QString::fromStdU16String(u"x\xDCFF\xD800"));
  EXPECT_EQ(edit->Text(), QString::fromStdU16String(u"x\xDCFF\xD800").toUtf8().toStdString());
}

TEST_F(StdCtrlsTest, ALabelSizedForANarrowerFontStillShowsAllItsText) {
  auto* label = Add<TLabel>();
  label->SetBounds(8, 4, 10, 5);
  label->SetCaption("Folder with a long name");
  auto* widget = static_cast<QLabel*>(label->Widget());
  EXPECT_GE(widget->width(), widget->sizeHint().width());
  EXPECT_GE(widget->height(), widget->sizeHint().height());
  EXPECT_EQ(widget->pos(), QPoint(8, 4));
  EXPECT_EQ(label->Width(), 10);  // the control keeps its stored bounds
  label->Font()->SetHeight(-30);
  label->SetParentFont(false);
  EXPECT_GE(widget->width(), widget->sizeHint().width());
}

TEST_F(StdCtrlsTest, PanelBevelDecidesItsFrame) {
  auto* panel = Add<TPanel>();
  auto* frame = static_cast<QFrame*>(panel->Widget());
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
    QGuiApplication::clipboard()->setText("on the clipboard before");
  }
  QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(memo->Widget()); }
  LogView* View() const { return memo->Widget()->findChild<LogView*>(); }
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
  bool ShowsLastLine() const { return View()->TopRow() + View()->RowsInView() >= Rows(); }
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
  // Keys go where the focus is: to the memo's widget.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(memo->Widget(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(memo->Widget(), &release);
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
  static std::string Clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
  TMemo* memo = nullptr;
};

TEST_F(MemoTest, BurstOfLinesReachesTheViewThroughTheLoopAndTheViewFollowsTheLastLine) {
  constexpr int kLines = 100000;
  AddLines(0, kLines);
  EXPECT_EQ(memo->Lines()->Count(), kLines);
  EXPECT_EQ(memo->Lines()->Strings(kLines - 1), std::to_string(kLines - 1));
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(kLines); }, 60000)) << Rows() << " rows";
  EXPECT_TRUE(ShowsLastLine());
  EXPECT_EQ(Visible().back(), std::to_string(kLines - 1));
  // Every line can be scrolled to: the scroll bar spans them all.
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
  EXPECT_EQ(Bar()->maximum() + View()->RowsInView(), kLines);
  Bar()->setValue(54321);
  EXPECT_EQ(Visible().front(), "54321");
  Key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Visible().front(), "0");
  // The editor behind the view holds none of them.
  EXPECT_TRUE(Edit()->document()->isEmpty());
}

TEST_F(MemoTest, ViewTheUserScrolledUpStaysWhereItIsWhileLinesArrive) {
  AddLines(0, 1000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(1000); }));
  Bar()->setValue(10);
  AddLines(1000, 3000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(3000); }));
  EXPECT_EQ(Visible().front(), "10");
  // Back at the bottom, the view follows again.
  Key(Qt::Key_End, Qt::ControlModifier);
  AddLines(3000, 3500);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(3500); }));
  EXPECT_TRUE(ShowsLastLine());
  EXPECT_EQ(Visible().back(), "3499");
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

TEST_F(MemoTest, EveryLineKeepsItsPlaceEmptyOnesIncluded) {
  for (const char* line : {"", "second", "", ""}) {
    memo->Lines()->Add(line);
    RunLoopFor(20);
  }
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 4; })) << Rows();
  EXPECT_EQ(Visible(), (std::vector<std::string>{"", "second", "", ""}));
  Key(Qt::Key_A, Qt::ControlModifier);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), "\nsecond\n\n");
}

TEST_F(MemoTest, ClearAndSetTextReplaceWhatTheViewShows) {
  AddLines(0, 10);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(10); }));
  Key(Qt::Key_A, Qt::ControlModifier);
  memo->Lines()->Clear();
  // At once, not a turn later: the view never shows a line the list no longer has.
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(View()->SelectionFirst(), -1);
  AddLines(0, 2);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(2); }));
  EXPECT_EQ(Visible(), (std::vector<std::string>{"0", "1"}));
  memo->Lines()->SetText("alpha\nbeta\n");
  ASSERT_TRUE(RunLoopUntil([&] { return Visible() == std::vector<std::string>{"alpha", "beta"}; }));
  EXPECT_EQ(memo->Lines()->Count(), 2);
}

TEST_F(MemoTest, SelectAllAndCopyGiveExactlyTheLines) {
  const std::vector<std::string> lines = {"Content of \"/tmp/ä ö\" was changed", "\ttabbed", "",
                                          std::string(3000, 'x'), "last"};
  for (const std::string& line : lines) memo->Lines()->Add(line);
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 5; }));
  const std::string joined = lines[0] + "\n" + lines[1] + "\n\n" + lines[3] + "\nlast";
  // Nothing selected: copying leaves the clipboard as it was.
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), "on the clipboard before");
  Key(Qt::Key_A, Qt::ControlModifier);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), joined);
  // Lines that come later are not in a selection made before them.
  memo->Lines()->Add("later");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 6; }));
  Key(Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), joined);

  // The same from the context menu.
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
  EXPECT_EQ(Clipboard(), joined + "\nlater");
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
  RunLoopFor(200);
  EXPECT_EQ(View()->TopRow(), top) << "the view scrolls only while the button is held";
}

TEST_F(MemoTest, AClickBelowTheLastLineSelectsNothing) {
  AddLines(0, 3);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(3); }));
  Key(Qt::Key_A, Qt::ControlModifier);
  Click(QPoint(60, View()->viewport()->height() - 3));
  EXPECT_EQ(View()->SelectionFirst(), -1);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clipboard(), "on the clipboard before");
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
    return std::count(pixels.begin(), pixels.end(), colour.rgb());
  };
  const std::vector<QRgb> first = rowPixels(0), second = rowPixels(1);
  EXPECT_GT(first.size() - count(first, pal.color(QPalette::Base)), 10u)
      << "no text on the first row";
  EXPECT_GT(count(second, pal.color(QPalette::Highlight)), 100)
      << "the selected row is not highlighted";
  EXPECT_GT(second.size() - count(second, pal.color(QPalette::Highlight)), 10u)
      << "no text on the selected row";
  const QImage below = image.copy(0, image.height() - 10, image.width(), 10);
  for (int y = 0; y < below.height(); ++y)
    for (int x = 0; x < below.width(); ++x)
      ASSERT_EQ(below.pixel(x, y), pal.color(QPalette::Base).rgb()) << x << "," << y;
}

TEST_F(MemoTest, SwitchingReadOnlyKeepsTheLines) {
  AddLines(0, 5);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(5); }));
  memo->SetReadOnly(false);
  EXPECT_FALSE(Edit()->isReadOnly());
  EXPECT_FALSE(View()->isVisible());
  ASSERT_TRUE(RunLoopUntil([&] { return Edit()->toPlainText() == "0\n1\n2\n3\n4"; }))
      << Edit()->toPlainText().toStdString();
  // What the user types there is in the lines, and in the view once read-only again.
  QTextCursor cursor(Edit()->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText("\ntyped");
  ASSERT_EQ(memo->Lines()->Count(), 6);
  memo->SetReadOnly(true);
  EXPECT_TRUE(Edit()->isReadOnly());
  EXPECT_TRUE(View()->isVisible());
  EXPECT_EQ(Visible(), (std::vector<std::string>{"0", "1", "2", "3", "4", "typed"}));
  AddLines(6, 8);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(8); }));
}

TEST_F(MemoTest, WhatTheUserTypesIntoAnEditableMemoBecomesItsLines) {
  memo->SetReadOnly(false);
  EXPECT_FALSE(Edit()->isReadOnly());
  Edit()->setPlainText("typed\nby hand");
  ASSERT_EQ(memo->Lines()->Count(), 2);
  EXPECT_EQ(memo->Lines()->Strings(1), "by hand");
  memo->Lines()->Add("more");
  ASSERT_TRUE(RunLoopUntil([&] { return Edit()->document()->blockCount() == 3; }));
  EXPECT_EQ(Edit()->toPlainText(), "typed\nby hand\nmore");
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

// Word wrap, the memo's default: a narrow log shows a long line whole on as many rows as it
// takes, the time at its end included; with a horizontal bar, or word wrap off, it takes one.
TEST_F(MemoTest, ANarrowLogWrapsALongLineOntoRowsThatShowItWhole) {
  EXPECT_TRUE(memo->WordWrap());
  const std::string line =
      "Content of \"/home/user/projects/wendrel/build\" was changed at 18.12.2026 22:22:48";
  memo->Lines()->Add("short");
  memo->Lines()->Add(line);
  memo->SetWidth(160);
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 2; }));
  const QStringList rows = View()->ShownText(1);
  ASSERT_GE(rows.size(), 3) << rows.join("|").toStdString();
  EXPECT_EQ(rows.join("").toStdString(), line);
  EXPECT_TRUE(rows.last().endsWith("22:22:48")) << rows.join("|").toStdString();
  const QFontMetrics metrics = View()->fontMetrics();
  for (const QString& row : rows)
    EXPECT_LE(metrics.horizontalAdvance(row.trimmed()), View()->viewport()->width())
        << row.toStdString();
  // Painted: the short line's row, then one with text for each of the long line's rows, each
  // of them the long line's to the mouse.
  const QImage image = View()->viewport()->grab().toImage();
  const QRgb base = View()->palette().color(QPalette::Base).rgb();
  const int height = metrics.lineSpacing();
  for (int k = 0; k < 1 + rows.size(); ++k) {
    int ink = 0;
    for (int y = k * height; y < (k + 1) * height; ++y)
      for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != base;
    EXPECT_GT(ink, 10) << "no text on row " << k;
    EXPECT_EQ(View()->RowAt(k * height + height / 2), k == 0 ? 0 : 1) << "row " << k;
  }
  EXPECT_EQ(View()->RowAt((1 + static_cast<int>(rows.size())) * height + 2), -1);

  // Wider, the line takes fewer rows; with a horizontal bar or word wrap off it takes one.
  memo->SetWidth(480);
  EXPECT_LT(View()->ShownText(1).size(), rows.size());
  memo->SetWidth(160);
  memo->SetScrollBars(ssBoth);
  EXPECT_EQ(View()->ShownText(1), QStringList{QString::fromStdString(line)});
  memo->SetScrollBars(ssVertical);
  memo->SetWordWrap(false);
  ASSERT_EQ(View()->ShownText(1).size(), 1);
  EXPECT_TRUE(View()->ShownText(1).front().endsWith(QChar(0x2026))) << "cut short with an ellipsis";
  // So does the editor of a memo that is not read-only.
  memo->SetReadOnly(false);
  EXPECT_EQ(Edit()->lineWrapMode(), QPlainTextEdit::NoWrap);
  memo->SetWordWrap(true);
  EXPECT_EQ(Edit()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// A log of wrapped lines scrolls by rows of text, follows its last row, and its bar reaches
// every line; a wheel that turns in small steps adds them up.
TEST_F(MemoTest, WrappedLinesScrollByRowsOfTextAndTheWheelAddsUpSmallSteps) {
  memo->SetWidth(160);
  constexpr int kLines = 3000;
  // Numbers of one width, so that every line takes as many rows of text.
  for (int i = 0; i < kLines; ++i)
    memo->Lines()->Add("line " + std::to_string(10000 + i).substr(1) +
                       " has words enough to wrap at this width");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == kLines; }));
  const int height = View()->fontMetrics().lineSpacing();
  const int perLine = static_cast<int>(View()->ShownText(kLines - 1).size());
  ASSERT_GE(perLine, 2);
  // At the bottom: the last line's last row is the last full row in sight.
  const int lastFull = View()->RowsInView() * height - 1;
  EXPECT_EQ(View()->RowAt(lastFull), kLines - 1);
  EXPECT_EQ(View()->RowAt(lastFull + 1), -1);
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
  EXPECT_GT(Bar()->maximum(), kLines - View()->RowsInView())
      << "the bar counts lines, not rows of text";
  // Up by one row of text at a time: a line's rows go by one after the other.
  const int top = View()->TopRow();
  for (int i = 0; i < perLine; ++i) Key(Qt::Key_Up);
  EXPECT_EQ(View()->TopRow(), top - 1);
  // A touchpad's eighths of a notch: none moves the view alone, eight of them as one notch does.
  auto wheel = [&](QPoint pixels, QPoint angle) {
    const QPoint at(20, 20);
    QWheelEvent e(QPointF(at), View()->viewport()->mapToGlobal(QPointF(at)), pixels, angle,
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View()->viewport(), &e);
  };
  // Where the view stands, as the rows in sight say.
  auto standing = [&] {
    std::vector<int> rows;
    for (int y = 0; y < View()->viewport()->height(); y += height) rows.push_back(View()->RowAt(y));
    return rows;
  };
  const std::vector<int> start = standing();
  wheel(QPoint(), QPoint(0, 120));
  const std::vector<int> notch = standing();
  EXPECT_NE(notch, start);
  wheel(QPoint(), QPoint(0, -120));
  EXPECT_EQ(standing(), start);
  wheel(QPoint(), QPoint(0, 15));
  EXPECT_EQ(standing(), start) << "an eighth of a notch is less than a row";
  for (int i = 1; i < 8; ++i) wheel(QPoint(), QPoint(0, 15));
  EXPECT_EQ(standing(), notch);
  // In pixels, as a precision touchpad says: a row of text for each row's height.
  const int before = View()->TopRow();
  for (int i = 0; i < perLine * height; ++i) wheel(QPoint(0, 1), QPoint(0, 1));
  EXPECT_EQ(View()->TopRow(), before - 1);
  // The bar's top is the first line, its end the last line's last row.
  Bar()->setValue(0);
  EXPECT_EQ(View()->RowAt(0), 0);
  Bar()->setValue(Bar()->maximum());
  EXPECT_EQ(View()->RowAt(lastFull), kLines - 1);
  // Lines that come to a log that follows show at its bottom.
  memo->Lines()->Add("the newest line");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == kLines + 1; }));
  EXPECT_EQ(View()->RowAt(lastFull), kLines);
}

TEST_F(MemoTest, WordWrapIsStoredOnlyWhenOff) {
  memo->SetName("memLog");
  auto stored = [&] { return WriteComponentLayout(*memo).find("WordWrap") != std::string::npos; };
  EXPECT_FALSE(stored());
  memo->SetWordWrap(false);
  EXPECT_NE(WriteComponentLayout(*memo).find("WordWrap = False"), std::string::npos);
  ReadComponentLayout(memo, "object memLog: TMemo\n  WordWrap = True\nend\n");
  EXPECT_TRUE(memo->WordWrap());
  EXPECT_FALSE(stored());
}

TEST_F(MemoTest, ViewTakesTheMemosFontAndEnabled) {
  AddLines(0, 100);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(100); }));
  const int rows = View()->RowsInView();
  memo->Font()->SetHeight(-30);
  EXPECT_EQ(View()->font().pixelSize(), 30);
  EXPECT_LT(View()->RowsInView(), rows);
  EXPECT_TRUE(ShowsLastLine()) << "a view at the bottom stays there";
  memo->SetEnabled(false);
  EXPECT_FALSE(View()->isEnabled());
  Click(PointOn(View()->TopRow()));
  EXPECT_EQ(View()->SelectionFirst(), -1);
}

TEST_F(MemoTest, MemoDestroyedWithAnUpdatePendingIsGoneQuietly) {
  AddLines(0, 50000);
  delete memo;
  RunLoopFor(50);
  EXPECT_EQ(form->ControlCount(), 0);
}

}  // namespace
