// Standard controls on Win32: the check box's clicks, and memos - an editable one is the system's
// multiline edit without its length limit, a read-only one a view that holds a million lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Win32TestSupport.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/win32/LogView.h"

namespace {

std::unique_ptr<TForm> MakeForm() {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(56, 200, 504, 323);
  return form;
}

class CheckBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm();
    box = new TCheckBox(form.get());
    box->SetParent(form.get());
    box->SetBounds(8, 8, 150, 17);
    box->SetCaption("Active");
    box->SetOnClick(OnClick([this](TObject* sender) { clicks.push_back(static_cast<TCheckBox*>(sender)->Checked()); }));
    form->Show();
  }
  void TearDown() override { Application->OnException = nullptr; }
  std::unique_ptr<TForm> form;
  TCheckBox* box = nullptr;
  std::vector<bool> clicks;
};

TEST_F(CheckBoxTest, UserTogglingTheBoxChangesCheckedAndClicks) {
  // BM_CLICK is a click of the mouse on the box, as the system delivers it.
  SendMessageA(box->Handle(), BM_CLICK, 0, 0);
  EXPECT_TRUE(box->Checked());
  SendMessageA(box->Handle(), BM_CLICK, 0, 0);
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, CheckedSetInCodeShowsOnTheBoxAndClicksOnceWhenTheValueChanges) {
  box->SetChecked(true);
  box->SetChecked(true);
  EXPECT_EQ(SendMessageA(box->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  box->SetChecked(false);
  EXPECT_EQ(SendMessageA(box->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(clicks, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, HandlerFailingOnAUserClickIsReportedAndTheBoxStaysTicked) {
  std::vector<std::string> reports;
  Application->OnException = [&](TObject*, const std::exception& e) { reports.push_back(e.what()); };
  box->SetOnClick(OnClick([](TObject*) { throw Exception("The folder does not exist"); }));
  EXPECT_NO_THROW(SendMessageA(box->Handle(), BM_CLICK, 0, 0));
  EXPECT_EQ(reports, (std::vector<std::string>{"The folder does not exist"}));
  EXPECT_TRUE(box->Checked());
}

TEST(TextFit, ALabelOrCheckBoxSizedForANarrowerFontStillShowsAllItsText) {
  auto form = MakeForm();
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  label->SetBounds(8, 4, 10, 5);
  label->SetCaption("Folder to watch");
  auto* box = new TCheckBox(form.get());
  box->SetParent(form.get());
  box->SetBounds(8, 30, 20, 17);
  box->SetCaption("Recurse subfolders");
  form->Show();
  HWND labelWindow = FindWindowExA(form->Handle(), nullptr, "Static", nullptr);
  ASSERT_NE(labelWindow, nullptr);
  HDC dc = GetDC(labelWindow);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(labelWindow, WM_GETFONT, 0, 0)));
  SIZE labelText{}, boxText{};
  GetTextExtentPoint32A(dc, "Folder to watch", 15, &labelText);
  GetTextExtentPoint32A(dc, "Recurse subfolders", 18, &boxText);
  ReleaseDC(labelWindow, dc);
  const Rect labelRect = WindowRectInParent(labelWindow), boxRect = WindowRectInParent(box->Handle());
  EXPECT_EQ(labelRect.Left, 8);
  EXPECT_EQ(labelRect.Top, 4);
  EXPECT_GE(labelRect.Width, labelText.cx);
  EXPECT_GE(labelRect.Height, labelText.cy);
  EXPECT_GT(boxRect.Width, boxText.cx) << "the box and its text";
  EXPECT_EQ(boxRect.Height, 17);
  // The controls keep the bounds they were given.
  EXPECT_EQ(BoundsOf(*label), (Rect{8, 4, 10, 5}));
  EXPECT_EQ(BoundsOf(*box), (Rect{8, 30, 20, 17}));
  // A wide enough control keeps its size.
  box->SetWidth(400);
  EXPECT_EQ(WindowRectInParent(box->Handle()).Width, 400);
}

// Folder names are bytes: one that is not UTF-8 goes into the edit and comes out the same, and
// UTF-8 text shows as its characters.
TEST(Edit, TextComesBackAsItWasPutInAlsoWhenItIsNotUtf8) {
  auto form = MakeForm();
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  edit->SetBounds(8, 8, 300, 21);
  form->Show();
  for (const std::string& text : {std::string("C:\\Temp\\\xC3\xA4rger"), std::string("C:\\Temp\\\xE4rger"),
                                  std::string("\xFF\xFE"), std::string()}) {
    edit->SetText(text);
    EXPECT_EQ(edit->Text(), text);
  }
  edit->SetText("\xC3\xA4");
  wchar_t shown[8] = {};
  GetWindowTextW(edit->Handle(), shown, 8);
  EXPECT_EQ(std::wstring(shown), L"\u00E4");
}

TEST(Button, ClickedByTheUserRunsOnClick) {
  auto form = MakeForm();
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  button->SetBounds(8, 8, 75, 25);
  int clicks = 0;
  button->SetOnClick(OnClick([&](TObject*) { ++clicks; }));
  form->Show();
  SendMessageA(button->Handle(), BM_CLICK, 0, 0);
  SendMessageA(button->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 2);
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

std::string Clipboard() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, p, -1, nullptr, 0, nullptr, nullptr);
      text.resize(static_cast<std::size_t>(std::max(0, n - 1)));
      WideCharToMultiByte(CP_UTF8, 0, p, -1, text.data(), n, nullptr, nullptr);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST_F(MemoTest, ReadOnlyMemoTakesAMillionLinesAndTheViewFollowsTheLastOne) {
  constexpr int kLines = 1000000;
  memo->SetReadOnly(true);
  form->Show();
  EXPECT_EQ(ClassNameOf(memo->Handle()), "TMemoView");
  // Asked for, the bar is there before there is anything to scroll.
  SCROLLBARINFO bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(GetScrollBarInfo(memo->Handle(), OBJID_VSCROLL, &bar));
  EXPECT_EQ(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE, 0u);
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  TStrings* lines = memo->Lines();
  for (int i = 0; i < kLines; ++i) lines->Add("line " + std::to_string(i));
  EXPECT_LT(view->RowCount(), kLines) << "the view catches up through the loop, not on every line";
  ASSERT_TRUE(RunUntil([&] { return view->RowCount() == kLines; }));
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(memo->Handle(), SB_VERT, &si));
  EXPECT_EQ(si.nMax, kLines - 1);
  EXPECT_EQ(si.nPos, kLines - static_cast<int>(si.nPage)) << "the last line is in sight";
  EXPECT_EQ(view->TopRow() + view->RowsInView(), kLines);

  // The last row picked with the mouse, copied with the keyboard.
  const int y = (kLines - 1 - view->TopRow()) * view->RowHeight() + view->RowHeight() / 2;
  SendMessageA(memo->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, y));
  SendMessageA(memo->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(20, y));
  EXPECT_EQ(view->SelectionFirst(), kLines - 1);
  SendMessageA(memo->Handle(), WM_COPY, 0, 0);
  EXPECT_EQ(Clipboard(), "line 999999");
  view->SelectRows(kLines - 3, kLines - 1);
  SendMessageA(memo->Handle(), WM_COPY, 0, 0);
  EXPECT_EQ(Clipboard(), "line 999997\r\nline 999998\r\nline 999999");

  // Scrolled up by the user, the view stays while lines arrive.
  SendMessageA(memo->Handle(), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(view->TopRow(), 0);
  lines->Add("one more");
  ASSERT_TRUE(RunUntil([&] { return view->RowCount() == kLines + 1; }));
  EXPECT_EQ(view->TopRow(), 0);

  lines->Clear();
  EXPECT_EQ(view->RowCount(), 0) << "cleared at once";
}

TEST_F(MemoTest, EditableMemoIsAMultilineEditWithoutTheSystemsLengthLimit) {
  form->Show();
  HWND edit = memo->Handle();
  EXPECT_STRCASEEQ(ClassNameOf(edit).c_str(), "Edit");
  EXPECT_GT(static_cast<DWORD>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0)), 1000000u);
  // Past the 30,000 characters where an edit stops by default.
  const std::string line(99, 'x');
  for (int i = 0; i < 1000; ++i) memo->Lines()->Add(line);
  ASSERT_TRUE(RunUntil([&] { return GetWindowTextLengthA(edit) == 1000 * 99 + 999 * 2; }));
  // What the user types (or pastes over everything) becomes the lines.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("first\r\nsecond"));
  EXPECT_EQ(memo->Lines()->Count(), 2);
  EXPECT_EQ(memo->Lines()->Strings(1), "second");
}

TEST_F(MemoTest, LinesAddedBeforeTheWindowShowWhenItIsMadeAndSwitchingReadOnlyKeepsThem) {
  memo->Lines()->Add("a");
  memo->Lines()->Add("");
  memo->Lines()->Add("c");
  form->Show();
  EXPECT_EQ(TextOf(memo->Handle()), "a\r\n\r\nc");
  memo->SetReadOnly(true);
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->RowCount(), 3);
  view->SelectAll();
  EXPECT_EQ(view->SelectedText(), "a\r\n\r\nc");
  memo->SetReadOnly(false);
  EXPECT_EQ(TextOf(memo->Handle()), "a\r\n\r\nc");
}

// Keys as the view receives them, with the Control key held or not as the thread's key state says.
void Key(HWND hwnd, WPARAM key, bool control = false) {
  BYTE state[256];
  GetKeyboardState(state);
  state[VK_CONTROL] = control ? 0x80 : 0;
  SetKeyboardState(state);
  SendMessageA(hwnd, WM_KEYDOWN, key, 1);
  SendMessageA(hwnd, WM_KEYUP, key, 1);
  state[VK_CONTROL] = 0;
  SetKeyboardState(state);
}

TEST_F(MemoTest, KeysMoveTheSelectionAndSelectAllAndCopyGiveExactlyTheLines) {
  memo->SetReadOnly(true);
  for (int i = 0; i < 100; ++i) memo->Lines()->Add("row " + std::to_string(i));
  form->Show();
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  const HWND hwnd = memo->Handle();
  Key(hwnd, VK_HOME);
  EXPECT_EQ(view->SelectionFirst(), 0);
  EXPECT_EQ(view->TopRow(), 0) << "the row moved to is in sight";
  Key(hwnd, VK_DOWN);
  Key(hwnd, VK_DOWN);
  EXPECT_EQ(view->SelectionFirst(), 2);
  EXPECT_EQ(view->SelectionLast(), 2);
  Key(hwnd, VK_END);
  EXPECT_EQ(view->SelectionFirst(), 99);
  EXPECT_EQ(view->TopRow() + view->RowsInView(), 100);
  Key(hwnd, 'A', true);
  EXPECT_EQ(view->SelectionFirst(), 0);
  EXPECT_EQ(view->SelectionLast(), 99);
  Key(hwnd, 'C', true);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += (i ? "\r\n" : "") + std::string("row ") + std::to_string(i);
  EXPECT_EQ(Clipboard(), expected);
  // Tab is not the view's: it moves on to the next control.
  EXPECT_EQ(SendMessageA(hwnd, WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB, 0);
}

TEST_F(MemoTest, ReadOnlyMemoScrollsToALongLineOnlyWithAHorizontalBar) {
  memo->SetReadOnly(true);
  memo->Lines()->Add("short");
  memo->Lines()->Add(std::string(400, 'w'));
  form->Show();
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetWindowLongA(memo->Handle(), GWL_STYLE) & WS_HSCROLL, 0);
  SendMessageA(memo->Handle(), WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_EQ(view->LeftPixel(), 0) << "without the bar a long line is cut at the edge";

  memo->SetScrollBars(ssBoth);
  view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  EXPECT_NE(GetWindowLongA(memo->Handle(), GWL_STYLE) & WS_HSCROLL, 0);
  RECT client;
  GetClientRect(memo->Handle(), &client);
  EXPECT_GT(view->WidestRow(), client.right) << "the long line is measured";
  SendMessageA(memo->Handle(), WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_GT(view->LeftPixel(), 0);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(memo->Handle(), SB_HORZ, &si));
  EXPECT_EQ(si.nPos, view->LeftPixel());
  SendMessageA(memo->Handle(), WM_HSCROLL, SB_LEFT, 0);
  EXPECT_EQ(view->LeftPixel(), 0);
}

}  // namespace
