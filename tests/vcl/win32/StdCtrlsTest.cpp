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
    box->SetOnClick(OnClick(
        [this](TObject* sender) { clicks.push_back(static_cast<TCheckBox*>(sender)->Checked()); }));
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
  Application->OnException = [&](TObject*, const std::exception& e) {
    reports.push_back(e.what());
  };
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
  const Rect labelRect = WindowRectInParent(labelWindow),
             boxRect = WindowRectInParent(box->Handle());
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
  for (const std::string& text :
       {std::string("C:\\Temp\\\xC3\xA4rger"), std::string("C:\\Temp\\\xE4rger"),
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
  for (int i = 0; i < 100; ++i)
    expected += (i ? "\r\n" : "") + std::string("row ") + std::to_string(i);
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

// Word wrap, the memo's default: a narrow log shows a long line whole on as many rows as it
// takes, the time at its end included; with word wrap off it takes one, cut at the edge.
TEST_F(MemoTest, ANarrowLogWrapsALongLineOntoRowsThatShowItWhole) {
  EXPECT_TRUE(memo->WordWrap());
  const std::string line =
      "Content of \"C:\\Users\\user\\projects\\wendrel\" was changed at 18.12.2026 22:22:48";
  memo->SetReadOnly(true);
  memo->Lines()->Add("short");
  memo->Lines()->Add(line);
  form->SetBounds(56, 200, 180, 323);
  form->Show();
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  const std::vector<std::string> rows = view->ShownText(1);
  ASSERT_GE(rows.size(), 3u);
  std::string joined;
  for (const std::string& row : rows) joined += row;
  EXPECT_EQ(joined, line);
  EXPECT_EQ(rows.back().substr(rows.back().size() - 8), "22:22:48");
  const int height = view->RowHeight();
  RECT client;
  GetClientRect(memo->Handle(), &client);
  // Painted: every row of text of the long line has text on it, and is the long line's to the
  // mouse; below them, nothing.
  UpdateWindow(memo->Handle());
  HDC dc = GetDC(memo->Handle());
  const COLORREF base =
      GetPixel(dc, static_cast<int>(client.right) - 1, static_cast<int>(client.bottom) - 1);
  for (int k = 0; k < 1 + static_cast<int>(rows.size()); ++k) {
    int ink = 0;
    for (int y = k * height; y < (k + 1) * height; ++y)
      for (int x = 0; x < client.right; x += 1) ink += GetPixel(dc, x, y) != base;
    EXPECT_GT(ink, 5) << "no text on row " << k;
    EXPECT_EQ(view->RowAt(k * height + height / 2), k == 0 ? 0 : 1) << "row " << k;
  }
  ReleaseDC(memo->Handle(), dc);
  EXPECT_EQ(view->RowAt((1 + static_cast<int>(rows.size())) * height + 1), -1);

  // Wider, fewer rows; with word wrap off, one.
  form->SetBounds(56, 200, 504, 323);
  EXPECT_LT(view->ShownText(1).size(), rows.size());
  form->SetBounds(56, 200, 180, 323);
  memo->SetWordWrap(false);
  EXPECT_EQ(view->ShownText(1), std::vector<std::string>{line});
  // An editable memo's edit wraps unless word wrap is off.
  memo->SetReadOnly(false);
  EXPECT_NE(GetWindowLongA(memo->Handle(), GWL_STYLE) & ES_AUTOHSCROLL, 0);
  memo->SetWordWrap(true);
  EXPECT_EQ(GetWindowLongA(memo->Handle(), GWL_STYLE) & ES_AUTOHSCROLL, 0);
}

// A log of wrapped lines scrolls by rows of text and follows its last row; the wheel's small
// steps, as a precision touchpad sends them, add up instead of being dropped.
TEST_F(MemoTest, WrappedLinesScrollByRowsOfTextAndTheWheelAddsUpSmallSteps) {
  memo->SetReadOnly(true);
  form->SetBounds(56, 200, 180, 323);
  form->Show();
  constexpr int kLines = 3000;
  // Numbers of one width, so that every line takes as many rows of text.
  for (int i = 0; i < kLines; ++i)
    memo->Lines()->Add("line " + std::to_string(10000 + i).substr(1) +
                       " has words enough to wrap at this width");
  LogView* view = LogView::Of(memo->Handle());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(RunUntil([&] { return view->RowCount() == kLines; }));
  const HWND hwnd = memo->Handle();
  const int height = view->RowHeight();
  const int perLine = static_cast<int>(view->ShownText(kLines - 1).size());
  ASSERT_GE(perLine, 2);
  const int lastFull = view->RowsInView() * height - 1;
  EXPECT_EQ(view->RowAt(lastFull), kLines - 1) << "the last row of text is the last in sight";
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(hwnd, SB_VERT, &si));
  EXPECT_EQ(si.nPos + static_cast<int>(si.nPage), kLines) << "at the end of the bar";
  const int top = view->TopRow();
  for (int i = 0; i < perLine; ++i) SendMessageA(hwnd, WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(view->TopRow(), top - 1) << "a row of text at a time";

  auto standing = [&] {
    std::vector<int> rows;
    for (int y = 0; y < view->RowsInView() * height; y += height) rows.push_back(view->RowAt(y));
    return rows;
  };
  auto wheel = [&](int delta) {
    SendMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
  };
  const std::vector<int> start = standing();
  wheel(WHEEL_DELTA);
  const std::vector<int> notch = standing();
  EXPECT_NE(notch, start);
  wheel(-WHEEL_DELTA);
  EXPECT_EQ(standing(), start);
  wheel(WHEEL_DELTA / 8);
  EXPECT_EQ(standing(), start) << "an eighth of a notch is less than a row";
  for (int i = 1; i < 8; ++i) wheel(WHEEL_DELTA / 8);
  EXPECT_EQ(standing(), notch) << "eight eighths are a notch";

  // The bar's top is the first line, its end the last line's last row.
  SendMessageA(hwnd, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(view->RowAt(0), 0);
  SendMessageA(hwnd, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(view->RowAt(lastFull), kLines - 1);
  memo->Lines()->Add("the newest line");
  ASSERT_TRUE(RunUntil([&] { return view->RowCount() == kLines + 1; }));
  EXPECT_EQ(view->RowAt(lastFull), kLines);
}

}  // namespace
