// Standard controls on either back end, as a user meets them: check box and button clicks, texts,
// and the memo whose lines reach its view in bursts and which a user scrolls, selects and copies
// from. What only one back end can show is in the suite of that back end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BackEndProbe.h"
#include "ConformanceSupport.h"
#include "Loop.h"
#include "RecordingHost.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

using StdCtrlsTest = FormTest;

// ---------------------------------------------------------------------------------------------
class CheckBoxTest : public StdCtrlsTest {
 protected:
  void SetUp() override {
    StdCtrlsTest::SetUp();
    box = Add<TCheckBox>();
    box->SetBounds(8, 8, 150, 17);
    box->SetCaption("Active");
    box->SetOnClick(OnClick([this](TObject* sender) {
      EXPECT_EQ(sender, box);
      clicks.push_back(box->Checked());
    }));
  }
  TCheckBox* box = nullptr;
  std::vector<bool> clicks;  // Checked as each OnClick saw it
};

TEST_F(CheckBoxTest, UserTogglingTheBoxChangesCheckedAndClicks) {
  form->Show();
  Probe::UserClicks(*box);
  EXPECT_TRUE(box->Checked());
  Probe::UserClicks(*box);
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, CheckedSetInCodeShowsOnTheBoxAndClicksOnceWhenTheValueChanges) {
  form->Show();
  box->SetChecked(true);
  box->SetChecked(true);
  EXPECT_TRUE(Probe::NativeChecked(*box));
  box->SetChecked(false);
  EXPECT_FALSE(Probe::NativeChecked(*box));
  EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, HandlerFailingOnAUserClickIsReportedAndTheBoxStaysTicked) {
  std::vector<std::string> reports;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    EXPECT_EQ(sender, box);
    reports.push_back(e.what());
  };
  box->SetOnClick(OnClick([](TObject*) { throw EInvalidOperation("The folder does not exist"); }));
  form->Show();
  EXPECT_NO_THROW(Probe::UserClicks(*box));
  EXPECT_EQ(reports, std::vector<std::string>{"The folder does not exist"});
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(Probe::NativeChecked(*box));
  // In code the exception is the caller's.
  EXPECT_THROW(box->SetChecked(false), EInvalidOperation);
}

TEST_F(CheckBoxTest, CheckedReadWithALayoutIsNoClick) {
  box->SetComponentStateItem(csLoading, true);
  box->SetChecked(true);
  box->Loaded();
  form->Show();
  EXPECT_TRUE(Probe::NativeChecked(*box));
  EXPECT_TRUE(clicks.empty());
}

// ---------------------------------------------------------------------------------------------
TEST_F(StdCtrlsTest, ButtonClickedByTheUserRunsOnClickAndAFailureIsReported) {
  auto* button = Add<TButton>();
  button->SetBounds(8, 8, 75, 25);
  button->SetCaption("...");
  int clicks = 0;
  button->SetOnClick(OnClick([&](TObject*) {
    if (++clicks == 2) throw Exception("second click failed");
  }));
  std::vector<std::string> reports;
  Application->OnException = [&](TObject*, const std::exception& e) {
    reports.push_back(e.what());
  };
  form->Show();
  EXPECT_EQ(Probe::NativeText(*button), "...");
  for (int i = 0; i < 3; ++i) Probe::UserClicks(*button);
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(reports, std::vector<std::string>{"second click failed"});
}

TEST_F(StdCtrlsTest, TextsShowOnTheirWindowsAndTheEditReadsWhatTheUserTyped) {
  form->SetCaption("Norlith Wendrel Demo");
  auto* label = Add<TLabel>();
  label->SetBounds(8, 4, 40, 13);
  label->SetCaption("Folder");
  auto* check = Add<TCheckBox>();
  check->SetBounds(8, 60, 150, 17);
  check->SetCaption("Recurse subfolders");
  auto* edit = Add<TEdit>();
  edit->SetBounds(8, 20, 300, 21);
  edit->SetText("/tmp/wendrel \xC3\xA4");
  form->Show();
  EXPECT_EQ(Probe::NativeText(*form), "Norlith Wendrel Demo");
  EXPECT_EQ(Probe::NativeText(*label), "Folder");
  EXPECT_EQ(Probe::NativeText(*check), "Recurse subfolders");
  EXPECT_EQ(Probe::NativeText(*edit), "/tmp/wendrel \xC3\xA4");
  Probe::UserReplacesText(*edit, "/home/\xC3\xB6");
  EXPECT_EQ(edit->Text(), "/home/\xC3\xB6");
}

// A folder name put into the field is bytes, not always UTF-8: it reads back exactly, and its
// look-alike with U+FFFD stays a name of its own. UTF-8 shows as its characters.
TEST_F(StdCtrlsTest, TheEditGivesBackEveryByteStringItWasGiven) {
  auto* edit = Add<TEdit>();
  edit->SetBounds(8, 8, 300, 21);
  form->Show();
  for (const std::string& text :
       {std::string("/tmp/bad\xFF"), std::string("/tmp/bad\xEF\xBF\xBD"),
        std::string("\xC0\xAF\x80"), std::string("C:\\Temp\\\xC3\xA4rger"),
        std::string("C:\\Temp\\\xE4rger"), std::string("\xFF\xFE"), std::string("a\0b", 3),
        std::string()}) {
    edit->SetText(text);
    EXPECT_EQ(edit->Text(), text);
  }
  edit->SetText("\xC3\xA4");
  EXPECT_EQ(Probe::NativeText(*edit), "\xC3\xA4");
}

TEST_F(StdCtrlsTest, ALabelSizedForANarrowerFontStillShowsAllItsText) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  auto* label = Add<TLabel>();
  label->SetBounds(8, 4, 10, 5);
  label->SetCaption("Folder with a long name");
  form->Show();
  const Rect shown = Probe::NativeBounds(*label);
  EXPECT_EQ(shown.Left, 8);
  EXPECT_EQ(shown.Top, 4);
  EXPECT_GE(shown.Width, Probe::NeededSize(*label).Width);
  EXPECT_GE(shown.Height, Probe::NeededSize(*label).Height);
  // The label keeps the bounds it was given; a bigger font widens it again.
  EXPECT_EQ(BoundsOf(*label), (Rect{8, 4, 10, 5}));
  label->Font()->SetHeight(-30);
  label->SetParentFont(false);
  EXPECT_GE(Probe::NativeBounds(*label).Width, Probe::NeededSize(*label).Width);
}

// ---------------------------------------------------------------------------------------------
// A memo as the program's log has it: filling the form, with a vertical bar.
class MemoTest : public StdCtrlsTest {
 protected:
  void SetUp() override {
    StdCtrlsTest::SetUp();
    memo = Add<TMemo>();
    memo->SetAlign(alClient);
    memo->SetScrollBars(ssVertical);
    if (Probe::kDraws) Probe::SetClipboard("on the clipboard before");
  }
  void ShowLog() {
    memo->SetReadOnly(true);
    form->Show();
  }
  // A log shown with its first lines, once they reached the view.
  bool ShowLogOf(int lines) {
    ShowLog();
    AddLines(0, lines);
    return RunLoopUntil([&] { return CaughtUp(lines); });
  }
  int Rows() const { return Probe::Rows(*memo); }
  void AddLines(int from, int to) {
    for (int i = from; i < to; ++i) memo->Lines()->Add("line " + std::to_string(i));
  }
  bool CaughtUp(int lines) const {
    return Rows() == lines &&
           Probe::RowText(*memo, lines - 1) == "line " + std::to_string(lines - 1);
  }
  bool ShowsLastLine() const { return Probe::TopRow(*memo) + Probe::RowsInView(*memo) >= Rows(); }
  // The rows a user sees in full, from the top of the view.
  std::vector<std::string> Visible() const {
    std::vector<std::string> rows;
    const int top = Probe::TopRow(*memo);
    for (int row = top; row < std::min(Rows(), top + Probe::RowsInView(*memo)); ++row)
      rows.push_back(Probe::RowText(*memo, row));
    return rows;
  }
  // Where in the view a row shows, if it is in sight.
  int YOf(int row) const {
    for (int y = 0; y < Probe::ViewHeight(*memo); ++y)
      if (Probe::RowAt(*memo, y) == row) return y + 2;
    ADD_FAILURE() << "row " << row << " is not in sight";
    return -1;
  }
  void ClickRow(int row) { Probe::ClickAt(*memo, 20, YOf(row)); }
  std::vector<std::string> Lines(int from, int to) const {
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
  }
  TMemo* memo = nullptr;
};

TEST_F(MemoTest, BurstOfAMillionLinesReachesTheViewThroughTheLoopAndTheViewFollowsTheLastLine) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  constexpr int kLines = 1000000;
  ShowLog();
  AddLines(0, kLines);
  EXPECT_EQ(memo->Lines()->Count(), kLines);
  EXPECT_EQ(memo->Lines()->Strings(kLines - 1), "line 999999");
  EXPECT_LT(Rows(), kLines) << "the view catches up through the loop, not on every line";
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(kLines); }, 60000)) << Rows() << " rows";
  EXPECT_EQ(Probe::TopRow(*memo) + Probe::RowsInView(*memo), kLines) << "the last line in sight";
  EXPECT_EQ(Visible().back(), "line 999999");
  // Every line can be scrolled to: the bar spans them all, and stands at its end.
  EXPECT_EQ(Probe::VerticalBar(*memo).Position, Probe::VerticalBar(*memo).Maximum);
  EXPECT_EQ(Probe::VerticalBar(*memo).Maximum + Probe::RowsInView(*memo), kLines);

  // The last row picked with the mouse, copied with the keyboard.
  ClickRow(kLines - 1);
  EXPECT_EQ(Probe::SelectionFirst(*memo), kLines - 1);
  Probe::CopyKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), "line 999999");
  Probe::SelectRows(*memo, kLines - 3, kLines - 1);
  Probe::CopyKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), Join(Lines(kLines - 3, kLines), Probe::kLineBreak));

  Probe::DragBarTo(*memo, 54321);
  EXPECT_EQ(Visible().front(), "line 54321");
  // Scrolled up by the user, the view stays while lines arrive.
  Probe::BarToTop(*memo);
  EXPECT_EQ(Probe::TopRow(*memo), 0);
  memo->Lines()->Add("one more");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == kLines + 1; }));
  EXPECT_EQ(Probe::TopRow(*memo), 0);

  memo->Lines()->Clear();
  EXPECT_EQ(Rows(), 0) << "cleared at once";
}

TEST_F(MemoTest, ViewTheUserScrolledUpStaysWhereItIsWhileLinesArriveAndFollowsAgainAtTheBottom) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  ASSERT_TRUE(ShowLogOf(1000));
  Probe::DragBarTo(*memo, 10);
  AddLines(1000, 3000);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(3000); }));
  EXPECT_EQ(Visible().front(), "line 10");
  Probe::BarToBottom(*memo);
  AddLines(3000, 3500);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(3500); }));
  EXPECT_TRUE(ShowsLastLine());
  EXPECT_EQ(Visible().back(), "line 3499");
}

TEST_F(MemoTest, EveryLineKeepsItsPlaceEmptyOnesIncluded) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  ShowLog();
  const std::vector<std::string> lines = {"", "second", "", ""};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    memo->Lines()->Add(lines[i]);
    // One at a time, each reaching the view before the next.
    ASSERT_TRUE(RunLoopUntil([&] { return Rows() == static_cast<int>(i) + 1; }));
  }
  EXPECT_EQ(Visible(), lines);
  Probe::SelectAllKey(*memo);
  Probe::CopyKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), Join(lines, Probe::kLineBreak));
}

TEST_F(MemoTest, ClearAndSetTextReplaceWhatTheViewShows) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  ASSERT_TRUE(ShowLogOf(10));
  Probe::SelectAllKey(*memo);
  memo->Lines()->Clear();
  // At once, not a turn later: the view never shows a line the list no longer has.
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Probe::SelectionFirst(*memo), -1);
  AddLines(0, 2);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(2); }));
  EXPECT_EQ(Visible(), Lines(0, 2));
  memo->Lines()->SetText("alpha\nbeta\n");
  ASSERT_TRUE(RunLoopUntil([&] { return Visible() == std::vector<std::string>{"alpha", "beta"}; }));
  EXPECT_EQ(memo->Lines()->Count(), 2);
}

TEST_F(MemoTest, SelectAllAndCopyGiveExactlyTheLines) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  ShowLog();
  const std::vector<std::string> lines = {"Content of \"/tmp/\xC3\xA4 \xC3\xB6\" was changed",
                                          "\ttabbed", "", std::string(3000, 'x'), "last"};
  for (const std::string& line : lines) memo->Lines()->Add(line);
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 5; }));
  // Nothing selected: copying leaves the clipboard as it was.
  Probe::CopyKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), "on the clipboard before");
  Probe::SelectAllKey(*memo);
  EXPECT_EQ(Probe::SelectionFirst(*memo), 0);
  EXPECT_EQ(Probe::SelectionLast(*memo), 4);
  Probe::CopyKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), Join(lines, Probe::kLineBreak));
  // Lines that come later are not in a selection made before them.
  memo->Lines()->Add("later");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 6; }));
  Probe::SetClipboard("");
  Probe::CopyByInsertKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), Join(lines, Probe::kLineBreak));
}

TEST_F(MemoTest, AClickBelowTheLastLineSelectsNothing) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  ASSERT_TRUE(ShowLogOf(3));
  Probe::SelectAllKey(*memo);
  Probe::ClickAt(*memo, 60, Probe::ViewHeight(*memo) - 3);
  EXPECT_EQ(Probe::SelectionFirst(*memo), -1);
  Probe::CopyKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), "on the clipboard before");
}

TEST_F(MemoTest, LinesAddedBeforeTheWindowShowWhenItIsMadeAndSwitchingReadOnlyKeepsThem) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  const std::vector<std::string> lines = {"a", "", "c"};
  for (const std::string& line : lines) memo->Lines()->Add(line);
  form->Show();
  ASSERT_TRUE(RunLoopUntil([&] {
    return Probe::NativeText(*memo) == Join(lines, Probe::kLineBreak);
  })) << Probe::NativeText(*memo);
  memo->SetReadOnly(true);
  EXPECT_TRUE(Probe::ViewShown(*memo));
  EXPECT_EQ(Rows(), 3);
  Probe::SelectAllKey(*memo);
  Probe::CopyKey(*memo);
  EXPECT_EQ(Probe::Clipboard(), Join(lines, Probe::kLineBreak));
  memo->SetReadOnly(false);
  EXPECT_FALSE(Probe::ViewShown(*memo));
  EXPECT_TRUE(RunLoopUntil([&] {
    return Probe::NativeText(*memo) == Join(lines, Probe::kLineBreak);
  })) << Probe::NativeText(*memo);
}

TEST_F(MemoTest, WhatTheUserTypesIntoAMemoMadeEditableBecomesItsLinesAndTheViewsOnceReadOnly) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  ASSERT_TRUE(ShowLogOf(5));
  memo->SetReadOnly(false);
  const std::string shown = Join(Lines(0, 5), Probe::kLineBreak);
  ASSERT_TRUE(RunLoopUntil([&] { return Probe::NativeText(*memo) == shown; }))
      << Probe::NativeText(*memo);
  Probe::UserReplacesText(*memo, Join(Lines(0, 5), "\n") + "\ntyped");
  ASSERT_EQ(memo->Lines()->Count(), 6);
  EXPECT_EQ(memo->Lines()->Strings(5), "typed");
  memo->SetReadOnly(true);
  EXPECT_TRUE(Probe::ViewShown(*memo));
  std::vector<std::string> expected = Lines(0, 5);
  expected.push_back("typed");
  EXPECT_EQ(Visible(), expected);
  AddLines(6, 8);
  ASSERT_TRUE(RunLoopUntil([&] { return CaughtUp(8); }));
}

// Past the 30,000 characters where the system's edit stops by default.
TEST_F(MemoTest, AnEditableMemoTakesLongTextAndWhatTheUserTypesBecomesItsLines) {
  form->Show();
  const std::vector<std::string> lines(1000, std::string(99, 'x'));
  for (const std::string& line : lines) memo->Lines()->Add(line);
  const std::string all = Join(lines, Probe::kLineBreak);
  ASSERT_TRUE(RunLoopUntil([&] { return Probe::NativeText(*memo) == all; }));
  Probe::UserReplacesText(*memo, "typed\nby hand");
  ASSERT_EQ(memo->Lines()->Count(), 2);
  EXPECT_EQ(memo->Lines()->Strings(1), "by hand");
  memo->Lines()->Add("more");
  const std::string expected = Join({"typed", "by hand", "more"}, Probe::kLineBreak);
  ASSERT_TRUE(RunLoopUntil([&] { return Probe::NativeText(*memo) == expected; }))
      << Probe::NativeText(*memo);
}

TEST_F(MemoTest, ALongLineIsScrolledToOnlyWithAHorizontalBar) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  memo->Lines()->Add("short");
  memo->Lines()->Add(std::string(400, 'w'));
  ShowLog();
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 2; }));
  Probe::ScrollToTheRight(*memo);
  EXPECT_EQ(Probe::LeftPixel(*memo), 0) << "without the bar a long line is not scrolled to";
  memo->SetScrollBars(ssBoth);
  Probe::ScrollToTheRight(*memo);
  EXPECT_GT(Probe::LeftPixel(*memo), 0) << "the long line is out of reach";
  Probe::ScrollToTheLeft(*memo);
  EXPECT_EQ(Probe::LeftPixel(*memo), 0);
}

// Word wrap, the memo's default: a narrow log shows a long line whole on as many rows as it
// takes, the time at its end included; with a horizontal bar, or word wrap off, it takes one.
TEST_F(MemoTest, ANarrowLogWrapsALongLineOntoRowsThatShowItWhole) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  EXPECT_TRUE(memo->WordWrap());
  const std::string line =
      "Content of \"/home/user/projects/wendrel/build\" was changed at 18.12.2026 22:22:48";
  memo->Lines()->Add("short");
  memo->Lines()->Add(line);
  form->SetBounds(56, 200, 180, 323);
  ShowLog();
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == 2; }));
  const std::vector<std::string> rows = Probe::ShownText(*memo, 1);
  ASSERT_GE(rows.size(), 3u) << Join(rows, "|");
  EXPECT_EQ(Join(rows, ""), line);
  EXPECT_TRUE(rows.back().ends_with("22:22:48")) << Join(rows, "|");
  // Painted: the short line's row, then one with text for each of the long line's rows, each
  // of them the long line's to the mouse; below them, nothing.
  const int height = Probe::RowHeight(*memo);
  const int textRows = 1 + static_cast<int>(rows.size());
  for (int k = 0; k < textRows; ++k) {
    EXPECT_GT(Probe::Ink(*memo, k * height, (k + 1) * height), 5) << "no text on row " << k;
    EXPECT_EQ(Probe::RowAt(*memo, k * height + height / 2), k == 0 ? 0 : 1) << "row " << k;
  }
  EXPECT_EQ(Probe::RowAt(*memo, textRows * height + 2), -1);

  // Wider, the line takes fewer rows; with a horizontal bar or word wrap off it takes one.
  form->SetBounds(56, 200, 504, 323);
  EXPECT_LT(Probe::ShownText(*memo, 1).size(), rows.size());
  form->SetBounds(56, 200, 180, 323);
  memo->SetScrollBars(ssBoth);
  EXPECT_EQ(Probe::ShownText(*memo, 1), std::vector<std::string>{line});
  memo->SetScrollBars(ssVertical);
  memo->SetWordWrap(false);
  ASSERT_EQ(Probe::ShownText(*memo, 1).size(), 1u);
  EXPECT_TRUE(Probe::ShownText(*memo, 1).front().starts_with("Content of"));
  // So does the editor of a memo that is not read-only.
  memo->SetReadOnly(false);
  EXPECT_FALSE(Probe::EditorWraps(*memo));
  memo->SetWordWrap(true);
  EXPECT_TRUE(Probe::EditorWraps(*memo));
}

// A log of wrapped lines scrolls by rows of text, follows its last row, and its bar reaches
// every line; a wheel that turns in small steps, as a precision touchpad's, adds them up.
TEST_F(MemoTest, WrappedLinesScrollByRowsOfTextAndTheWheelAddsUpSmallSteps) {
  SKIP_WHERE_NOTHING_IS_DRAWN();
  form->SetBounds(56, 200, 180, 323);
  ShowLog();
  constexpr int kLines = 3000;
  // Numbers of one width, so that every line takes as many rows of text.
  for (int i = 0; i < kLines; ++i)
    memo->Lines()->Add("line " + std::to_string(10000 + i).substr(1) +
                       " has words enough to wrap at this width");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == kLines; }));
  const int height = Probe::RowHeight(*memo);
  const int perLine = static_cast<int>(Probe::ShownText(*memo, kLines - 1).size());
  ASSERT_GE(perLine, 2);
  // At the bottom: the last line's last row is the last full row in sight.
  const int lastFull = Probe::RowsInView(*memo) * height - 1;
  EXPECT_EQ(Probe::RowAt(*memo, lastFull), kLines - 1);
  EXPECT_EQ(Probe::RowAt(*memo, lastFull + 1), -1);
  EXPECT_EQ(Probe::VerticalBar(*memo).Position, Probe::VerticalBar(*memo).Maximum);
  // Up by one row of text at a time: a line's rows go by one after the other.
  const int top = Probe::TopRow(*memo);
  for (int i = 0; i < perLine; ++i) Probe::RowUp(*memo);
  EXPECT_EQ(Probe::TopRow(*memo), top - 1);
  // Where the view stands, as the rows in sight say.
  auto standing = [&] {
    std::vector<int> rows;
    for (int y = 0; y < Probe::RowsInView(*memo) * height; y += height)
      rows.push_back(Probe::RowAt(*memo, y));
    return rows;
  };
  const std::vector<int> start = standing();
  Probe::Wheel(*memo, 120);
  const std::vector<int> notch = standing();
  EXPECT_NE(notch, start);
  Probe::Wheel(*memo, -120);
  EXPECT_EQ(standing(), start);
  Probe::Wheel(*memo, 15);
  EXPECT_EQ(standing(), start) << "an eighth of a notch is less than a row";
  for (int i = 1; i < 8; ++i) Probe::Wheel(*memo, 15);
  EXPECT_EQ(standing(), notch) << "eight eighths are a notch";
  // The bar's top is the first line, its end the last line's last row.
  Probe::BarToTop(*memo);
  EXPECT_EQ(Probe::RowAt(*memo, 0), 0);
  Probe::BarToBottom(*memo);
  EXPECT_EQ(Probe::RowAt(*memo, lastFull), kLines - 1);
  // Lines that come to a log that follows show at its bottom.
  memo->Lines()->Add("the newest line");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == kLines + 1; }));
  EXPECT_EQ(Probe::RowAt(*memo, lastFull), kLines);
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
  SKIP_WHERE_NOTHING_IS_DRAWN();
  ASSERT_TRUE(ShowLogOf(100));
  const int rows = Probe::RowsInView(*memo);
  const int height = Probe::RowHeight(*memo);
  memo->Font()->SetHeight(-30);
  EXPECT_GT(Probe::RowHeight(*memo), height);
  EXPECT_LT(Probe::RowsInView(*memo), rows);
  EXPECT_TRUE(ShowsLastLine()) << "a view at the bottom stays there";
  memo->SetEnabled(false);
  EXPECT_FALSE(Probe::NativeEnabled(*memo));
}

TEST_F(MemoTest, MemoDestroyedWithAnUpdatePendingIsGoneQuietly) {
  ShowLog();
  AddLines(0, 50000);
  delete memo;
  // A message posted after the update is dispatched after it: once it arrived, the update had
  // its turn.
  Received received;
  auto* host = new TRecordingHost(form.get(), &received);
  host->SetParent(form.get());
  PostMessageA(host->Handle(), kHandledMsg, 1, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return !received.Handled.empty(); }));
  EXPECT_EQ(form->ControlCount(), 1);
}

}  // namespace
