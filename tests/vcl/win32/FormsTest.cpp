// Forms and the application on Win32: the loop until the main form closes, the application's
// hidden window, and the exception report through OnException and through the system's message box.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Win32TestSupport.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Application->OnException = nullptr;
    Application->SetTitle("");
  }
};

// A form as a program declares one, read from its stored layout (a resource of the test).
class TfrmRunTest : public TForm {
  VCL_DECLARE_CLASS
 public:
  using TForm::TForm;
  TButton* btnClose = nullptr;
  void btnCloseClick(TObject*) { Close(); }
};

const TClassInfo& TfrmRunTest::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i =
        MakeClassInfo("TfrmRunTest", TForm::StaticClass(), ConstructComponent<TfrmRunTest>);
    i.Fields = {PublishedField<TfrmRunTest, TButton, &TfrmRunTest::btnClose>("btnClose")};
    i.Methods = {
        {"btnCloseClick", InvokePublishedMethod<TfrmRunTest, &TfrmRunTest::btnCloseClick>}};
    return i;
  }();
  return info;
}

TEST_F(ApplicationTest, RunShowsTheMainFormUntilItClosesThenDestroysTheForms) {
  TfrmRunTest* form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Application->MainForm(), form);
  const HWND window = form->Handle();
  const HWND button = form->btnClose->Handle();
  EXPECT_EQ(TextOf(window), "Run test");
  EXPECT_EQ(ClientRectOf(window), (Rect{0, 0, 496, 291}));
  // Waits in the queue for Run's loop: a click on the button, whose handler closes the form.
  PostMessageA(button, BM_CLICK, 0, 0);
  Application->Run();
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_FALSE(IsWindow(window)) << "the forms go when Run ends";
}

TEST_F(ApplicationTest, HandleIsAHiddenWindowOfItsOwnKeptAcrossRequests) {
  const HWND handle = Application->Handle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(Application->Handle(), handle);
}

TEST_F(ApplicationTest, ExceptionFromAMessageHandlerGoesToOnExceptionWithItsSender) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(10, 10, 504, 323);
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  button->SetBounds(8, 8, 75, 25);
  button->SetOnClick(OnClick([](TObject*) { throw EInvalidOperation("nothing to do"); }));
  TObject* sender = nullptr;
  std::string message;
  Application->OnException = [&](TObject* s, const std::exception& e) {
    sender = s;
    message = e.what();
  };
  form->Show();
  PostMessageA(button->Handle(), BM_CLICK, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return !message.empty(); }));
  EXPECT_EQ(message, "nothing to do");
  EXPECT_EQ(sender, button);
}

// The system's message box, found by its title from another thread, read, and dismissed with
// Return as a user would.
TEST_F(ApplicationTest, DefaultReportIsAMessageBoxTitledWithTheApplicationsTitleAndTheLoopGoesOn) {
  Application->SetTitle("Wendrel report test");
  std::atomic<bool> seen{false};
  std::string text;
  std::thread user([&] {
    HWND box = nullptr;
    for (int i = 0; i < 2000 && !box; ++i) {
      box = FindWindowA("#32770", "Wendrel report test");
      if (!box) Sleep(5);
    }
    if (!box) return;
    // The message is the box's static text.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      char name[32] = {}, caption[256] = {};
      GetClassNameA(child, name, sizeof name);
      GetWindowTextA(child, caption, sizeof caption);
      if (_stricmp(name, "Static") == 0 && caption[0]) text = caption;
    }
    seen = true;
    HWND target = GetDlgItem(box, IDOK);
    if (!target) target = box;
    PostMessageA(target, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageA(target, WM_KEYUP, VK_RETURN, 0);
  });
  Application->HandleException(Application,
                               std::make_exception_ptr(Exception("The folder does not exist.")));
  user.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(text, "The folder does not exist.");
  // Back in the loop, which goes on.
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(10, 10, 504, 323);
  bool arrived = false;
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  button->SetBounds(8, 8, 75, 25);
  button->SetOnClick(OnClick([&](TObject*) { arrived = true; }));
  form->Show();
  PostMessageA(button->Handle(), BM_CLICK, 0, 0);
  EXPECT_TRUE(RunUntil([&] { return arrived; }));
}

TEST_F(ApplicationTest, ClosingTheWindowHidesTheFormAndItsFontComesFromTheLayout) {
  TfrmRunTest* form = nullptr;
  Application->CreateForm(form);
  form->Show();
  LOGFONTA lf{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(form->btnClose->Handle(), WM_GETFONT, 0, 0)),
             sizeof lf, &lf);
  EXPECT_STREQ(lf.lfFaceName, "Tahoma");
  EXPECT_EQ(lf.lfHeight, -11);
  // The close box, as the system sends it.
  SendMessageA(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(form->Showing());
  EXPECT_TRUE(Application->Terminated());
  delete form;
  EXPECT_EQ(Application->MainForm(), nullptr);
}

}  // namespace
