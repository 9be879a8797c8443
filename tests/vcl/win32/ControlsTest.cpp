// Windowed controls on Win32, what only the system's windows show: real windows of the system's
// classes and styles, the system's handling after the control's, a layout scaled to the screen's
// resolution, and Tab handed to the dialog manager. What either back end shows is in
// ControlsConformanceTest and WindowMessagesTest.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "RecordingHost.h"
#include "Win32TestSupport.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

// An edit whose handler for typed characters runs first and then hands them on: the system's
// edit control, subclassed, still takes them.
class TCountingEdit : public TEdit {
  VCL_DECLARE_CLASS
 public:
  using TEdit::TEdit;
  // Characters in the order WMChar met them, kept apart from the edit's own text so that a test
  // can compare the two.
  std::string Seen;

 private:
  // The qualified DefaultHandler call passes the same message on to the system's edit control.
  // Without it Seen would still fill, but Text() would stay empty.
  void WMChar(TMessage& message) {
    Seen += static_cast<char>(message.WParam);
    TEdit::DefaultHandler(message);
  }
};

// The class record is built once, on the first call, and shared from then on. Its MessageHandlers
// entry ties WM_CHAR to WMChar; Parent links it to TEdit's record.
const TClassInfo& TCountingEdit::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TCountingEdit";
    i.Parent = &TEdit::StaticClass();
    i.MessageHandlers = {{WM_CHAR, InvokeMessageHandler<TCountingEdit, &TCountingEdit::WMChar>}};
    return i;
  }();
  return info;
}

// ---------------------------------------------------------------------------------------------
TEST(WindowHandle, ChildWindowsAreChildrenOfTheSystemHiddenWhileNotVisible) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  Received received;
  auto* host = new TRecordingHost(form.get(), &received);
  host->SetParent(panel);
  host->SetVisible(false);
  const HWND handle = host->Handle();
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(GetWindowLongA(form->Handle(), GWL_STYLE) & WS_CHILD, 0);
  EXPECT_NE(GetWindowLongA(handle, GWL_STYLE) & WS_CHILD, 0);
  EXPECT_NE(GetWindowLongA(panel->Handle(), GWL_STYLE) & WS_CHILD, 0);
  host->SetVisible(true);
  form->Show();
  EXPECT_TRUE(IsWindowVisible(handle));
}

TEST(WindowHandle, StandardControlsAreTheSystemsClasses) {
  auto form = MakeForm();
  auto* label = new TLabel(form.get());
  auto* edit = new TEdit(form.get());
  auto* button = new TButton(form.get());
  auto* check = new TCheckBox(form.get());
  auto* memo = new TMemo(form.get());
  auto* panel = new TPanel(form.get());
  for (TControl* c : std::vector<TControl*>{label, edit, button, check, memo, panel})
    c->SetParent(form.get());
  label->SetCaption("Folder");
  edit->SetText("C:\\Temp");
  button->SetCaption("...");
  check->SetCaption("Recurse subfolders");
  form->SetCaption("Norlith Wendrel Demo");
  form->Handle();
  EXPECT_EQ(ClassNameOf(form->Handle()), "TForm");
  EXPECT_EQ(TextOf(form->Handle()), "Norlith Wendrel Demo");
  EXPECT_STRCASEEQ(ClassNameOf(edit->Handle()).c_str(), "Edit");
  EXPECT_EQ(TextOf(edit->Handle()), "C:\\Temp");
  EXPECT_STRCASEEQ(ClassNameOf(button->Handle()).c_str(), "Button");
  EXPECT_EQ(TextOf(button->Handle()), "...");
  EXPECT_STRCASEEQ(ClassNameOf(check->Handle()).c_str(), "Button");
  EXPECT_EQ(GetWindowLongA(check->Handle(), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
  EXPECT_STRCASEEQ(ClassNameOf(memo->Handle()).c_str(), "Edit") << "an editable memo";
  EXPECT_NE(GetWindowLongA(memo->Handle(), GWL_STYLE) & ES_MULTILINE, 0);
  EXPECT_EQ(ClassNameOf(panel->Handle()), "TWinControl");
  // The label is no windowed control, but shows as the system's static text.
  HWND labelWindow = FindWindowExA(form->Handle(), nullptr, "Static", nullptr);
  ASSERT_NE(labelWindow, nullptr);
  EXPECT_EQ(TextOf(labelWindow), "Folder");
  // What the user typed is the edit's text.
  SetWindowTextA(edit->Handle(), "C:\\Users");
  EXPECT_EQ(edit->Text(), "C:\\Users");
  // The form's font reaches every control: Tahoma, 11 pixels high.
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(edit->Handle(), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTA lf{};
  GetObjectA(font, sizeof lf, &lf);
  EXPECT_STREQ(lf.lfFaceName, "Tahoma");
  EXPECT_EQ(lf.lfHeight, -11);
}

// ---------------------------------------------------------------------------------------------

TEST_F(MessageTest, TheInheritedHandlingEndsInTheSystemsWindowProcedure) {
  // DefWindowProc answers 0 to a message it does not know, and the list below shows that the
  // message passed through the host's unhandled path on its way there.
  EXPECT_EQ(SendMessageA(handle, kOtherMsg, 3, 4), 0);
  EXPECT_EQ(received.Unhandled, (std::vector<UINT>{kOtherMsg}));
  // A window text set through the inherited handling is there: DefWindowProc took it.
  SendMessageA(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("host"));
  EXPECT_EQ(TextOf(handle), "host");
}

TEST_F(MessageTest, AStandardControlsHandlerRunsFirstAndTheSystemsControlAfterIt) {
  auto* edit = new TCountingEdit(form.get());
  edit->SetParent(form.get());
  for (char c : std::string("abc"))
    SendMessageA(edit->Handle(), WM_CHAR, static_cast<WPARAM>(c), 1);
  EXPECT_EQ(edit->Seen, "abc");
  EXPECT_EQ(edit->Text(), "abc");
}

TEST_F(MessageTest, NoExceptionCrossesTheWindowProcedureAndTheLoopGoesOn) {
  std::vector<std::string> reports;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    reports.push_back(std::string(e.what()) + (sender == host ? " (host)" : ""));
  };
  // Sent within one thread, the message goes straight to the window procedure, so an escaping
  // exception would surface right here. The posted ones below take the other way in, through the
  // loop's dispatch.
  EXPECT_NO_THROW(SendMessageA(handle, kHandledMsg, kThrow, 0));
  ASSERT_TRUE(PostMessageA(handle, kHandledMsg, kThrow, 0));
  ASSERT_TRUE(PostMessageA(handle, kHandledMsg, 7, 0));
  // Three handled messages are one sent and two posted. The one carrying 7 is queued behind a
  // throwing one, so reaching three proves the loop survived; only the two kThrow messages are
  // reported.
  ASSERT_TRUE(RunUntil([&] { return received.Handled.size() == 3; }));
  EXPECT_EQ(reports, (std::vector<std::string>{"handler failed (host)", "handler failed (host)"}));
}

// ---------------------------------------------------------------------------------------------
TEST(FormResolution, ALayoutDesignedAtAnotherResolutionIsScaledToTheScreensWhenItsWindowIsMade) {
  HDC screen = GetDC(nullptr);
  const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // Designed at twice the screen's resolution: everything stored is twice the size it shows at.
  auto form = std::make_unique<TForm>(nullptr);
  form->SetPixelsPerInch(2 * ppi);
  form->SetBounds(0, 0, 2 * 496 + 8, 2 * 291 + 32);
  form->Font()->SetHeight(-22);
  auto* top = new TPanel(form.get());
  top->SetParent(form.get());
  top->SetBounds(0, 0, 100, 106);
  top->SetAlign(alTop);
  auto* button = new TButton(form.get());
  button->SetParent(top);
  button->SetBounds(16, 20, 150, 50);
  form->Handle();
  EXPECT_EQ(ClientRectOf(form->Handle()), (Rect{0, 0, 496, 291}));
  EXPECT_EQ(form->PixelsPerInch(), ppi);
  EXPECT_EQ(WindowRectInParent(top->Handle()), (Rect{0, 0, 496, 53}));
  EXPECT_EQ(WindowRectInParent(button->Handle()), (Rect{8, 10, 75, 25}));
  LOGFONTA lf{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(button->Handle(), WM_GETFONT, 0, 0)), sizeof lf,
             &lf);
  EXPECT_EQ(lf.lfHeight, -11);
}

// ---------------------------------------------------------------------------------------------
TEST(TabKey, MovesTheFocusAlongTheTabOrder) {
  auto form = MakeForm();
  auto* panel = Place<TPanel>(form.get(), form.get(), {0, 0, 496, 53});
  auto* edit = Place<TEdit>(form.get(), panel, {8, 20, 75, 21});
  auto* active = Place<TCheckBox>(form.get(), panel, {100, 20, 75, 21});
  active->SetTabOrder(0);
  form->Show();
  // The loop hands Tab to the dialog manager, which moves the focus along the chain. The suites
  // share one display, so another program's window may take the focus away meanwhile: then the
  // key is pressed again.
  bool moved = false;
  for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
    SetForegroundWindow(form->Handle());
    SetFocus(active->Handle());
    if (!RunUntil([&] { return GetFocus() == active->Handle(); }, 50)) continue;
    PostMessageA(active->Handle(), WM_KEYDOWN, VK_TAB, 0);
    moved = RunUntil([&] { return GetFocus() == edit->Handle() || GetFocus() == nullptr; }, 2000) &&
            GetFocus() == edit->Handle();
  }
  EXPECT_TRUE(moved) << "focus on " << GetFocus();
}

}  // namespace
