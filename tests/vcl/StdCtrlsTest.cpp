// Standard controls on their widgets: check box clicks, button clicks, texts, and the memo whose
// lines reach the widget in bursts.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

#include "Loop.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

// Acts on check boxes, buttons, labels, edits, panels and memos both from code and through their
// Qt widgets, then compares what the two sides report. The base fixture builds a form, and Add
// puts a control into it with the form as owner and parent. Tests cast Widget() to the Qt class
// behind the control and call click() or setText() on it in the user's place. Memo tests that add
// lines run the loop before they look at the widget. Failures of a user's click arrive at
// Application->OnException, which all tests share and TearDown clears.
template <class F>
TNotifyEvent Handler(F f) {
  // std::function needs a copyable callable, so a lambda that captures a unique_ptr by move would
  // not compile here.
  return TNotifyEvent(std::function<void(TObject*)>(std::move(f)));
}

class StdCtrlsTest : public ::testing::Test {
 protected:
  // Derived fixtures must call this before anything else, since Add dereferences the form.
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 504, 323);
  }
  // Handlers set by the tests capture local vectors by reference, and Application outlives a test,
  // so a handler left in place would write into a dead vector.
  void TearDown() override { Application->OnException = nullptr; }
  // The form owns the result, so a test can hold a plain pointer and leave the deletion to the
  // form.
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
    // The value is read inside the handler, so the vector shows that Checked had already changed
    // when OnClick ran, not just that it ran.
    box->SetOnClick(Handler([this](TObject* sender) {
      EXPECT_EQ(sender, box);
      clicks.push_back(box->Checked());
    }));
  }
  // The cast is unchecked; it holds as long as the control's widget really is a QCheckBox.
  QCheckBox* Widget() const { return static_cast<QCheckBox*>(box->Widget()); }
  TCheckBox* box = nullptr;
  std::vector<bool> clicks;  // Checked as each OnClick saw it
};

TEST_F(CheckBoxTest, UserTogglingTheBoxChangesCheckedAndClicks) {
  form->Show();
  // click() toggles the box and emits its signals before it returns, so the result can be checked
  // without running the loop.
  Widget()->click();
  EXPECT_TRUE(box->Checked());
  Widget()->click();
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, CheckedSetInCodeClicksOnceWhenTheValueChanges) {
  box->SetChecked(true);
  EXPECT_TRUE(Widget()->isChecked());
  // The second true changes nothing and must not click; three calls therefore leave two entries,
  // true and false.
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
  // Replaces the handler from SetUp, so clicks stays empty in this test.
  box->SetOnClick(Handler([](TObject*) { throw EInvalidOperation("cannot switch on"); }));
  form->Show();
  Widget()->click();
  EXPECT_EQ(reports, std::vector<std::string>{"cannot switch on"});
  // The tick is in place before OnClick runs, and the exception does not take it back on either
  // side.
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(Widget()->isChecked());
  // In code the exception is the caller's.
  EXPECT_THROW(box->SetChecked(false), EInvalidOperation);
}

TEST_F(CheckBoxTest, CheckedReadWithALayoutIsNoClick) {
  // Puts the control by hand into the state it has while a layout is read. The value set then must
  // be on the widget once Loaded returns, with no OnClick on the way.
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
    // The count goes up before the throw, so the failing click is counted too; reaching 3 shows
    // that the button still works after a failure.
    if (++clicks == 2) throw Exception("second click failed");
  }));
  std::vector<std::string> reports;
  Application->OnException = [&](TObject*, const std::exception& e) { reports.push_back(e.what()); };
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
  // Text passes through the control as UTF-8; the umlaut would come out garbled if either
  // direction took the bytes for Latin-1.
  edit->SetText("/tmp/wendrel ä");
  EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->text(), QString::fromUtf8("/tmp/wendrel ä"));
  // setText emits textChanged but not textEdited, so Text() has to be right without the latter.
  static_cast<QLineEdit*>(edit->Widget())->setText(QString::fromUtf8("/home/ö"));
  EXPECT_EQ(edit->Text(), "/home/ö");
}

TEST_F(StdCtrlsTest, ALabelSizedForANarrowerFontStillShowsAllItsText) {
  auto* label = Add<TLabel>();
  // 10 by 5 is too small for the caption, so the widget must outgrow the bounds while its top left
  // corner stays at (8, 4).
  label->SetBounds(8, 4, 10, 5);
  label->SetCaption("Folder with a long name");
  auto* widget = static_cast<QLabel*>(label->Widget());
  EXPECT_GE(widget->width(), widget->sizeHint().width());
  EXPECT_GE(widget->height(), widget->sizeHint().height());
  EXPECT_EQ(widget->pos(), QPoint(8, 4));
  EXPECT_EQ(label->Width(), 10);  // the control keeps its stored bounds
  // A negative height is a size in pixels: the text becomes 30 pixels high and the widget has to
  // grow once more.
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
  // Without focus of its own the panel is no stop for Tab; the controls inside it are.
  EXPECT_EQ(frame->focusPolicy(), Qt::NoFocus);
}

// ---------------------------------------------------------------------------------------------
class MemoTest : public StdCtrlsTest {
 protected:
  void SetUp() override {
    StdCtrlsTest::SetUp();
    memo = Add<TMemo>();
    memo->SetBounds(0, 53, 496, 238);
    memo->SetReadOnly(true);
    memo->SetScrollBars(ssVertical);
    // The window is shown so that the edit is laid out and its scroll bar gets a real range.
    form->Show();
  }
  QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(memo->Widget()); }
  // A QTextDocument has one block even when empty, so 1 can mean no line or one line.
  int Blocks() const { return Edit()->document()->blockCount(); }
  // A number past the end gives an invalid block, whose text is empty, so this can be asked before
  // the lines have arrived.
  QString Block(int n) const { return Edit()->document()->findBlockByNumber(n).text(); }
  QScrollBar* Bar() const { return Edit()->verticalScrollBar(); }
  // Works for lines numbered from 0 by AddLines: CaughtUp(3) wants three blocks with "2" in the
  // last. The text is compared as well because an empty document already has one block.
  bool CaughtUp(int lines) const { return Blocks() == lines && Block(lines - 1) == QString::number(lines - 1); }
  // The end is exclusive: AddLines(1000, 3000) adds "1000" to "2999", so a following call starts
  // at 3000 and a line's text stays equal to its index.
  void AddLines(int from, int to) {
    for (int i = from; i < to; ++i) memo->Lines()->Add(std::to_string(i));
  }
  TMemo* memo = nullptr;
};

TEST_F(MemoTest, BurstOfLinesReachesTheWidgetThroughTheLoopAndTheViewFollowsTheLastLine) {
  constexpr int kLines = 100000;
  AddLines(0, kLines);
  // The lines can be counted and read back at once, before the loop has run and whatever the
  // widget shows so far.
  EXPECT_EQ(memo->Lines()->Count(), kLines);
  EXPECT_EQ(memo->Lines()->Strings(kLines - 1), std::to_string(kLines - 1));
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(kLines); }, 60000)) << Blocks() << " blocks";
  EXPECT_EQ(Block(0), "0");
  EXPECT_EQ(Block(54321), "54321");
  // Line breaks stand between lines, so 100000 lines have 99999 of them.
  EXPECT_EQ(Edit()->toPlainText().count('\n'), kLines - 1);
  EXPECT_GT(Bar()->maximum(), 0);
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

TEST_F(MemoTest, ViewTheUserScrolledUpStaysWhereItIsWhileLinesArrive) {
  AddLines(0, 1000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(1000); }));
  // Away from the maximum, as after the user has scrolled up; this is what must stop the view from
  // following.
  Bar()->setValue(10);
  AddLines(1000, 3000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(3000); }));
  EXPECT_EQ(Bar()->value(), 10);
  // Back at the bottom, the view follows again.
  Bar()->setValue(Bar()->maximum());
  AddLines(3000, 3500);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(3500); }));
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

TEST_F(MemoTest, EveryLineKeepsItsPlaceEmptyOnesIncluded) {
  for (const char* line : {"", "second", "", ""}) {
    memo->Lines()->Add(line);
    // Running the loop after each line keeps them from arriving in one burst. The first, empty
    // line is the hard case: the document has one block before and after it, so the block count
    // cannot tell whether it has arrived.
    RunLoopFor(20);
  }
  ASSERT_TRUE(RunLoopUntil([&] { return Blocks() == 4; })) << Blocks();
  EXPECT_EQ(Edit()->toPlainText(), "\nsecond\n\n");
}

TEST_F(MemoTest, ClearAndSetTextReplaceWhatTheWidgetShows) {
  AddLines(0, 10);
  // The loop has not run since the ten lines were added, so their update may still be pending;
  // none of them may turn up after the two new ones.
  memo->Lines()->Clear();
  AddLines(0, 2);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(2); }));
  EXPECT_EQ(Edit()->toPlainText(), "0\n1");
  // The final line break ends "beta" and starts no third line, hence a count of 2.
  memo->Lines()->SetText("alpha\nbeta\n");
  ASSERT_TRUE(RunLoopUntil([&] { return Edit()->toPlainText() == "alpha\nbeta"; })) << Edit()->toPlainText().toStdString();
  EXPECT_EQ(memo->Lines()->Count(), 2);
}

TEST_F(MemoTest, WhatTheUserTypesIntoAnEditableMemoBecomesItsLines) {
  memo->SetReadOnly(false);
  EXPECT_FALSE(Edit()->isReadOnly());
  // Stands for typing. The lines are checked right after it, so the change must reach the memo
  // without the loop.
  Edit()->setPlainText("typed\nby hand");
  ASSERT_EQ(memo->Lines()->Count(), 2);
  EXPECT_EQ(memo->Lines()->Strings(1), "by hand");
  // A line added in code goes after the typed ones and must not bring back older contents.
  memo->Lines()->Add("more");
  ASSERT_TRUE(RunLoopUntil([&] { return Blocks() == 3; }));
  EXPECT_EQ(Edit()->toPlainText(), "typed\nby hand\nmore");
}

TEST_F(MemoTest, ScrollBarsAndReadOnlyShowOnTheWidget) {
  EXPECT_TRUE(Edit()->isReadOnly());
  EXPECT_EQ(Edit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Edit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  memo->SetScrollBars(ssNone);
  EXPECT_EQ(Edit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  memo->SetScrollBars(ssBoth);
  EXPECT_EQ(Edit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Lines are not wrapped, which leaves the horizontal bar something to scroll.
  EXPECT_EQ(Edit()->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(MemoTest, MemoDestroyedWithAnUpdatePendingIsGoneQuietly) {
  AddLines(0, 50000);
  // The form owns the memo too, so the memo must leave the form as it goes, or the form would
  // destroy it again.
  delete memo;
  // Gives an update still queued for the dead memo the chance to run.
  RunLoopFor(50);
  EXPECT_EQ(form->ControlCount(), 0);
}

}  // namespace
