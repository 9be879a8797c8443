// Forms and the application on Win32: the loop until the main form closes on a click posted to
// its button, the application's hidden window, a posted message's exception, and the window's
// close box. What either back end shows is in FormsConformanceTest.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Win32TestSupport.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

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

TEST_F(ApplicationTest, HandleIsAHiddenWindow) {
  EXPECT_FALSE(IsWindowVisible(Application->Handle()));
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
