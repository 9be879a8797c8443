// Standard controls on Win32, what only the system's windows show: a check box widened to its
// text, and memos - an editable one the system's multiline edit without its length limit, a
// read-only one a window of its own class with the system's scroll bars and dialog keys. What
// either back end shows is in StdCtrlsConformanceTest.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BackEndProbe.h"
#include "RecordingHost.h"
#include "Win32TestSupport.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/win32/LogView.h"

namespace {

TEST(TextFit, ACheckBoxSizedForANarrowerFontStillShowsTheBoxAndAllItsText) {
  auto form = MakeForm();
  auto* box = new TCheckBox(form.get());
  box->SetParent(form.get());
  box->SetBounds(8, 30, 20, 17);
  box->SetCaption("Recurse subfolders");
  form->Show();
  const Rect boxRect = WindowRectInParent(box->Handle());
  EXPECT_GT(boxRect.Width, Probe::NeededSize(*box).Width) << "the box and its text";
  EXPECT_EQ(boxRect.Height, 17);
  EXPECT_EQ(BoundsOf(*box), (Rect{8, 30, 20, 17})) << "the control keeps its bounds";
  // A wide enough control keeps its size.
  box->SetWidth(400);
  EXPECT_EQ(WindowRectInParent(box->Handle()).Width, 400);
}

// ---------------------------------------------------------------------------------------------
class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm();
    memo = new TMemo(form.get());
    memo->SetParent(form.get());
    memo->SetAlign(alClient);
    memo->SetScrollBars(ssVertical);
  }
  std::unique_ptr<TForm> form;
  TMemo* memo = nullptr;
};

TEST_F(MemoTest, ReadOnlyMemoIsAViewOfItsOwnClassWhoseBarIsThereBeforeThereIsAnythingToScroll) {
  memo->SetReadOnly(true);
  form->Show();
  EXPECT_EQ(ClassNameOf(memo->Handle()), "TMemoView");
  SCROLLBARINFO bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(GetScrollBarInfo(memo->Handle(), OBJID_VSCROLL, &bar));
  EXPECT_EQ(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE, 0u);
  for (int i = 0; i < 1000; ++i) memo->Lines()->Add("line " + std::to_string(i));
  ASSERT_TRUE(RunUntil([&] { return Probe::Rows(*memo) == 1000; }));
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(memo->Handle(), SB_VERT, &si));
  EXPECT_EQ(si.nMax, 999) << "a line for each step of the bar";
  EXPECT_EQ(static_cast<int>(si.nPage), Probe::RowsInView(*memo));
}

TEST_F(MemoTest, EditableMemoIsAMultilineEditWithoutTheSystemsLengthLimit) {
  form->Show();
  HWND edit = memo->Handle();
  EXPECT_STRCASEEQ(ClassNameOf(edit).c_str(), "Edit");
  EXPECT_NE(GetWindowLongA(edit, GWL_STYLE) & ES_MULTILINE, 0);
  EXPECT_GT(static_cast<DWORD>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0)), 1000000u);
}

TEST_F(MemoTest, KeysMoveTheSelectionWmCopyCopiesItAndTabIsNotTheViews) {
  memo->SetReadOnly(true);
  for (int i = 0; i < 100; ++i) memo->Lines()->Add("row " + std::to_string(i));
  form->Show();
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  const HWND hwnd = memo->Handle();
  Probe::Key(*memo, VK_HOME);
  EXPECT_EQ(view->SelectionFirst(), 0);
  EXPECT_EQ(view->TopRow(), 0) << "the row moved to is in sight";
  Probe::Key(*memo, VK_DOWN);
  Probe::Key(*memo, VK_DOWN);
  EXPECT_EQ(view->SelectionFirst(), 2);
  EXPECT_EQ(view->SelectionLast(), 2);
  Probe::Key(*memo, VK_END);
  EXPECT_EQ(view->SelectionFirst(), 99);
  EXPECT_EQ(view->TopRow() + view->RowsInView(), 100);
  // Copied as the system's WM_COPY asks, as from an edit; the clipboard held first, so that no
  // other suite's copy comes between this one and the look.
  Probe::HoldClipboard();
  SendMessageA(hwnd, WM_COPY, 0, 0);
  EXPECT_EQ(Probe::Clipboard(), "row 99");
  // Tab is not the view's: it moves on to the next control.
  EXPECT_EQ(SendMessageA(hwnd, WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB, 0);
}

TEST_F(MemoTest, TheHorizontalBarIsTheSystemsAndSpansTheWidestLine) {
  memo->SetReadOnly(true);
  memo->Lines()->Add("short");
  memo->Lines()->Add(std::string(400, 'w'));
  form->Show();
  EXPECT_EQ(GetWindowLongA(memo->Handle(), GWL_STYLE) & WS_HSCROLL, 0);
  memo->SetScrollBars(ssBoth);
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  EXPECT_NE(GetWindowLongA(memo->Handle(), GWL_STYLE) & WS_HSCROLL, 0);
  EXPECT_GT(view->WidestRow(), ClientRectOf(memo->Handle()).Width) << "the long line is measured";
  SendMessageA(memo->Handle(), WM_HSCROLL, SB_RIGHT, 0);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(memo->Handle(), SB_HORZ, &si));
  EXPECT_EQ(si.nPos, view->LeftPixel());
}

// With word wrap off a long line takes one row, cut at the edge.
TEST_F(MemoTest, ALineNotWrappedIsCutAtTheEdge) {
  const std::string line =
      "Content of \"C:\\Users\\user\\projects\\wendrel\" was changed at 18.12.2026 22:22:48";
  memo->SetReadOnly(true);
  memo->SetWordWrap(false);
  memo->Lines()->Add(line);
  form->SetBounds(56, 200, 180, 323);
  form->Show();
  EXPECT_EQ(Probe::ShownText(*memo, 0), std::vector<std::string>{line});
}

}  // namespace
