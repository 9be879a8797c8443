// Forms and the application where nothing is drawn: a form is a window that is never seen, and
// the loop is a poll of the posted messages' descriptor and the platform's watches
// (win/linux/LoopWatchesPrivate.h), so that no toolkit is linked at all.
#include "vcl/Forms.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "vcl/ControlsPrivate.h"
#include "vcl/headless/HeadlessSupport.h"
#include "vcl/headless/LoopPrivate.h"

// What a user does to a form's window goes back to the form through this (a friend of TForm's, as
// the other back ends' window classes are).
class TFormWidget final {
 public:
  static void Resized(TForm* form, int width, int height) { form->WidgetResized(width, height); }
};

namespace {

class FormPeer final : public THeadlessPeer, public TFormPeer {
 public:
  explicit FormPeer(TForm* form) : THeadlessPeer(form), FForm(form) {}
  void CaptionChanged() override { Text = FForm ? FForm->Caption() : std::string(); }
  void BoundsChanged() override {}
  void VisibilityChanged() override {}
  void PlaceWindow() override {
    if (!FForm) return;
    Bounds = {FForm->Left(), FForm->Top(), std::max(0, FForm->ClientWidth()),
              std::max(0, FForm->ClientHeight())};
  }
  void Show() override {
    if (!FForm) return;
    TForm* form = FForm;
    if (!Shown) {
      TForm* mainForm = Application ? Application->MainForm() : nullptr;
      Place area;
      const TPosition position = form->Position();
      if (position == poScreenCenter || position == poDesktopCenter) {
        area = kHeadlessWorkArea;
      } else if ((position == poMainFormCenter || position == poOwnerFormCenter) && mainForm &&
                 mainForm != form) {
        area = {mainForm->Left(), mainForm->Top(), mainForm->Width(), mainForm->Height()};
      }
      if (area.Width > 0 && area.Height > 0)
        form->SetBounds(area.Left + (area.Width - form->Width()) / 2,
                        area.Top + (area.Height - form->Height()) / 2, form->Width(),
                        form->Height());
    }
    form->SetVisible(true);
    Shown = true;
  }
  void Hide() override { Shown = false; }
  bool Showing() const override { return Shown; }
  void Destroying() override {
    FForm = nullptr;
    Shown = false;
  }
  void UserResizes(int width, int height) override {
    if (!FForm) return;
    Bounds.Width = width;
    Bounds.Height = height;
    TForm* form = FForm;
    CallGuarded(form, [form, width, height] { TFormWidget::Resized(form, width, height); });
  }
  void UserCloses() override {
    if (!FForm) return;
    TForm* form = FForm;
    CallGuarded(form, [form] { form->Close(); });
  }

 private:
  TForm* FForm;
};

bool initialized = false;

// The application's own window: messages to it go to the application object's dispatch.
class ApplicationWindow final : public WindowProcedure {
 public:
  LRESULT WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override {
    TMessage message{msg, wParam, lParam, 0};
    if (Application) Application->Dispatch(message);
    return message.Result;
  }
};
ApplicationWindow applicationWindow;

std::mutex sinkMutex;
std::function<void(const std::string&, const std::string&)> reportSink;

}  // namespace

TControlPeer* vcl_backend::NewFormPeer(TForm* form) {
  // As on every back end: windows come after Application->Initialize.
  if (!initialized) throw EInvalidOperation("Cannot create a form before Application->Initialize");
  return new FormPeer(form);
}

bool vcl_backend::InitializeToolkit(bool) {
  initialized = true;
  StartHeadlessLoop();
  SetPostedMessageExceptionHandler([](const std::exception_ptr& e) {
    if (Application)
      Application->HandleException(Application, e);
    else
      ReportToStandardError(e);
  });
  // Nothing ever shows.
  return false;
}

void vcl_backend::ApplicationEnded(bool wasCurrent) {
  if (wasCurrent) SetPostedMessageExceptionHandler(nullptr);
}

HWND vcl_backend::CreateApplicationWindow(const std::string&) {
  return CreateWindowHandle(&applicationWindow, nullptr);
}

void vcl_backend::RunLoop(const bool& terminated) {
  while (!terminated) RunHeadlessLoopTurn(true);
}

void vcl_backend::WakeLoop() { WakeHeadlessLoop(); }

bool vcl_backend::ProcessMessages() {
  RunHeadlessLoopTurn(false);
  return true;
}

void SetHeadlessReportSink(
    std::function<void(const std::string& title, const std::string& text)> sink) {
  std::lock_guard lock(sinkMutex);
  reportSink = std::move(sink);
}

void vcl_backend::ShowException(const std::string& appTitle, TForm*, const std::exception& e) {
  std::function<void(const std::string&, const std::string&)> sink;
  {
    std::lock_guard lock(sinkMutex);
    sink = reportSink;
  }
  const std::string title = appTitle.empty() ? ClassLibraryProgramName() : appTitle;
  if (sink) {
    sink(title, e.what());
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), e.what());
}
