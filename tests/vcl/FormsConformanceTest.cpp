// Forms and the application on either back end: the form's window, the application's hidden
// window, the window closed by the user, the exception report in the system's box, and the main
// window's stored layout read and written back. What only one back end shows is in the
// FormsTest of that back end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BackEndProbe.h"
#include "ConformanceSupport.h"
#include "Loop.h"
#include "RecordingHost.h"
#include "vcl/ComObj.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

// These tests drive forms and the global Application, and check the result both on the objects and
// through Probe on the windows. Closing, running and terminating take effect in the message loop,
// so a test either waits with RunLoopUntil or queues its step with WhenTheLoopRuns before calling
// Run. The layout tests at the end read stored text into a plain TForm, and one of them writes it
// out again for an exact comparison.
TEST(Form, WindowIsTheClientAreaAndShowsTheCaptionOnceShown) {
  auto form = MakeForm();
  form->SetCaption("Norlith Wendrel Demo");
  EXPECT_FALSE(form->Showing());
  form->Show();
  EXPECT_TRUE(form->Showing());
  EXPECT_TRUE(Probe::NativeVisible(*form));
  EXPECT_EQ(Probe::ClientSize(*form).Width, 496);
  EXPECT_EQ(Probe::ClientSize(*form).Height, 291);
  EXPECT_EQ(Probe::NativeText(*form), "Norlith Wendrel Demo");
  form->SetCaption("Another caption");
  EXPECT_EQ(Probe::NativeText(*form), "Another caption");
}

TEST(Form, ClosedByTheUserTheFormIsHiddenAndKept) {
  auto form = MakeForm();
  form->Show();
  Probe::UserClosesWindow(*form);
  // The user's close is acted on while the loop runs, so the test waits for the form to report it
  // and stops if it never does.
  ASSERT_TRUE(RunLoopUntil([&] { return !form->Showing(); }));
  EXPECT_FALSE(Probe::NativeVisible(*form));
  // Shown again, the same window.
  form->Show();
  EXPECT_TRUE(Probe::NativeVisible(*form));
}

TEST_F(ApplicationTest, HandleIsAWindowOfItsOwnKeptAcrossRequests) {
  const HWND handle = Application->Handle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Application->Handle(), handle);
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_EQ(SendMessageA(handle, WM_USER, 0, 0), 0);
}

TEST_F(ApplicationTest, FailingReportIsContained) {
  Application->OnException = [](TObject*, const std::exception&) {
    // The handler fails while it reports the first exception. Were this second one to leave
    // CallGuarded, the test would end here as failed and never reach SUCCEED.
    throw Exception("report failed");
  };
  CallGuarded(nullptr, [] { throw Exception("first"); });
  SUCCEED();
}

TEST_F(ApplicationTest, ExceptionGuardedGoesToOnExceptionWithItsSender) {
  std::vector<std::pair<TObject*, std::string>> reports;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    reports.emplace_back(sender, e.what());
  };
  TForm form(nullptr);
  CallGuarded(&form,
              [] { throw EOleSysError("The system cannot find the path specified.", E_FAIL); });
  // An int is no std::exception, yet OnException takes one, so the guard has to supply an
  // exception object with some text. The text itself is left open; it must only not be empty.
  CallGuarded(&form, [] { throw 42; });
  ASSERT_EQ(reports.size(), 2u);
  // The cast gives both pairs the same type, with the sender as a TObject pointer.
  EXPECT_EQ(reports[0], std::make_pair(static_cast<TObject*>(&form),
                                       std::string("The system cannot find the path specified.")));
  EXPECT_FALSE(reports[1].second.empty())
      << "something that is no exception class is still reported";
}

TEST_F(ApplicationTest, DefaultReportIsAMessageBoxTitledWithTheApplicationsTitleAndTheLoopGoesOn) {
  Application->SetTitle("Wendrel report test");
  // The reader has to be in place before the report, because a message box holds up the call that
  // shows it until somebody closes it.
  Probe::ReportReader reader("Wendrel report test");
  Application->HandleException(Application,
                               std::make_exception_ptr(Exception("The folder does not exist.")));
  // Title and Text are looked at only after Finish, when the reader is done with the box.
  reader.Finish();
  EXPECT_EQ(reader.Title, "Wendrel report test");
  EXPECT_EQ(reader.Text, "The folder does not exist.");
  // Back in the loop, which goes on.
  auto form = MakeForm();
  Received received;
  auto* host = new TRecordingHost(form.get(), &received);
  host->SetParent(form.get());
  // Posted, not sent, so the message is handled only if the loop still runs after the box has
  // closed.
  PostMessageA(host->Handle(), kHandledMsg, 1, 0);
  EXPECT_TRUE(RunLoopUntil([&] { return !received.Handled.empty(); }));
}

// ---------------------------------------------------------------------------------------------
TEST_F(ApplicationTest, RunShowsTheMainFormUntilItClosesThenDestroysTheForms) {
  // Closed from code, and closed by the user as a window manager would.
  for (const bool byUser : {false, true}) {
    // Both ways of closing run in one test on the same Application, so the first pass must leave
    // nothing behind that the second would meet.
    SCOPED_TRACE(byUser ? "closed by the user" : "closed in code");
    TTestForm* form = nullptr;
    Application->CreateForm(form);
    ASSERT_EQ(Application->MainForm(), form);
    // Saved now because Run destroys the form, and its handle could not be asked for afterwards.
    const HWND window = form->Handle();
    TTestForm* second = nullptr;
    Application->CreateForm(second);
    second->SetCaption("second");
    EXPECT_EQ(Application->MainForm(), form) << "only the first form becomes the main form";
    bool shownWhileRunning = false;
    // Queued before Run, which does not return until the main form closes. Whether the form was
    // showing is noted inside the loop, as the form no longer exists once Run is over.
    Probe::WhenTheLoopRuns([&] {
      shownWhileRunning = form->Showing();
      if (byUser)
        Probe::UserClosesWindow(*form);
      else
        form->Close();
    });
    Application->Run();
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_FALSE(IsWindow(window)) << "the forms go when Run ends";
    EXPECT_EQ(Application->MainForm(), nullptr);
    // The second form, never closed by the test, is gone as well: closing the main form is enough
    // to end Run and destroy both.
    EXPECT_EQ(Application->ComponentCount(), 0);
  }
}

TEST_F(ApplicationTest, TerminateEndsRun) {
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  // No form is closed here. Terminate alone ends the loop, and Run still clears away the main
  // form.
  Probe::WhenTheLoopRuns([] { Application->Terminate(); });
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, FormWhoseLayoutFailsIsNotKept) {
  // Layout is shared by all forms of this class, so it is copied and put back. EXPECT_THROW does
  // not leave the test when it fails, so the line that restores it is reached either way.
  const std::string layout = TTestForm::Layout;
  TTestForm::Layout = "object frmTest: TTestForm\n  NoSuchProperty = 1\nend\n";
  TTestForm* form = nullptr;
  EXPECT_THROW(Application->CreateForm(form), EReadError);
  TTestForm::Layout = layout;
  // A form that failed to read must leave no trace: the caller's pointer is null, no main form is
  // set and the application owns nothing.
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST_F(ApplicationTest, MainFormDestroyedIsNoLongerTheMainForm) {
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  // Deleted directly and not through Run, so the application has to drop its pointer to the form
  // by itself.
  delete form;
  EXPECT_EQ(Application->MainForm(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// ---------------------------------------------------------------------------------------------
// Every standard class can be named in a layout, and is what the layout names.
TEST(StoredLayout, LayoutsCanNameTheStandardClasses) {
  // Each class gets one object named after it with a "c" in front, such as "object cTLabel:
  // TLabel", so the loop below can find it by that name.
  std::string text = "object frmTest: TForm\n";
  const std::vector<std::string> classes = {"TLabel",    "TEdit", "TButton",
                                            "TCheckBox", "TMemo", "TPanel"};
  for (const std::string& name : classes)
    text.append("  object c").append(name).append(": ").append(name).append("\n  end\n");
  text += "end\n";
  TForm form(nullptr);
  ReadComponentLayout(&form, text);
  ASSERT_EQ(form.ComponentCount(), static_cast<int>(classes.size()));
  for (const std::string& name : classes) {
    TComponent* made = form.FindComponent("c" + name);
    ASSERT_NE(made, nullptr) << name;
    // Compares the class made with the class named, so a name registered for the wrong class would
    // show up here.
    EXPECT_EQ(made->ClassName(), name);
    EXPECT_EQ(static_cast<TControl*>(made)->Parent(), &form) << name;
  }
}

// The stored layout of the program's main window, as a form's writer stores it.
const char* const kMainWindowLayout = R"(object frmMain: TForm
  Left = 56
  Top = 200
  Width = 504
  Height = 323
  Caption = 'Norlith Wendrel Demo'
  Font.Charset = RUSSIAN_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  Position = poScreenCenter
  PixelsPerInch = 96
  TextHeight = 13
  object memLog: TMemo
    Left = 0
    Top = 53
    Width = 496
    Height = 238
    Align = alClient
    ReadOnly = True
    ScrollBars = ssVertical
    TabOrder = 1
  end
  object pnlControls: TPanel
    Left = 0
    Top = 0
    Width = 496
    Height = 53
    Align = alTop
    BevelOuter = bvNone
    TabOrder = 0
    object lblFolder: TLabel
      Left = 8
      Top = 4
      Width = 30
      Height = 13
      Caption = 'Folder'
    end
    object edtFolder: TEdit
      Left = 8
      Top = 20
      Width = 301
      Height = 21
      TabOrder = 0
    end
    object chbActive: TCheckBox
      Left = 352
      Top = 24
      Width = 77
      Height = 21
      Caption = 'Active'
      Checked = True
      TabOrder = 1
    end
  end
end
)";

TEST(StoredLayout, MainWindowReadsAndWritesBackTheSame) {
  TForm form(nullptr);
  ReadComponentLayout(&form, kMainWindowLayout);
  EXPECT_EQ(form.Caption(), "Norlith Wendrel Demo");
  EXPECT_EQ(form.Font()->Charset(), RUSSIAN_CHARSET);
  EXPECT_EQ(form.Position(), poScreenCenter);
  auto* memo = dynamic_cast<TMemo*>(form.FindComponent("memLog"));
  auto* panel = dynamic_cast<TPanel*>(form.FindComponent("pnlControls"));
  auto* active = dynamic_cast<TCheckBox*>(form.FindComponent("chbActive"));
  // The casts give null for a missing object or one of another class, so this must hold before
  // anything below uses the pointers.
  ASSERT_TRUE(memo && panel && active);
  EXPECT_EQ(memo->Parent(), &form);
  EXPECT_EQ(active->Parent(), panel);
  EXPECT_TRUE(memo->ReadOnly());
  EXPECT_EQ(memo->ScrollBars(), ssVertical);
  EXPECT_EQ(panel->BevelOuter(), bvNone);
  EXPECT_TRUE(active->Checked());
  // What nobody stored keeps the class library's defaults, and a control shows its window's font.
  EXPECT_TRUE(active->Enabled());
  EXPECT_TRUE(active->ParentFont());
  // The check box stores no font of its own; Tahoma comes to it from the form.
  EXPECT_EQ(active->Font()->Name(), "Tahoma");

  // Compared character by character, so the order of properties and the omission of defaults count
  // too. A class that starts to store one more property fails here.
  EXPECT_EQ(WriteComponentLayout(form), kMainWindowLayout);
}

}  // namespace
