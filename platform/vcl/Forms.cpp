// Forms and the application object: what they publish, and what is the same on every back end.
#include "vcl/Forms.h"

#include <cstdio>
#include <string>

#include "vcl/BackEndPrivate.h"
#include "vcl/ControlsPrivate.h"
#include "vcl/ExtCtrls.h"
#include "vcl/StdCtrls.h"

// Null until a TApplication is constructed. The first one puts itself here and later ones leave it
// alone, so code that may run earlier tests it before use.
TApplication* Application = nullptr;

const TEnumTypeInfo PositionType{
    "TPosition",
    {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter",
     "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"}};

// ---------------------------------------------------------------------------------------------
const TClassInfo& TForm::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TForm", TWinControl::StaticClass(), ConstructComponent<TForm>,
      {
          CaptionProperty<TForm>(),
          FontProperty<TForm>(),
          EnumProperty<TForm, TPosition>("Position", PositionType, &TForm::Position,
                                         &TForm::SetPosition, poDefaultPosOnly),
          IntegerProperty<TForm>("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch),
          IntegerProperty<TForm>("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight),
      });
  return info;
}

int TForm::ClientWidth() const { return Width() - 2 * FrameSide; }
int TForm::ClientHeight() const { return Height() - FrameTop - FrameBottom; }

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A window has a font of its own, which its controls take on.
  SetParentFont(false);
  SetPeer(vcl_backend::NewFormPeer(this));
  BoundsChanged();
}

TForm::~TForm() {
  OfKind<TFormPeer>(*this).Destroying();
  if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
}

void TForm::TextChanged() { OfKind<TFormPeer>(*this).CaptionChanged(); }

void TForm::BoundsChanged() {
  OfKind<TFormPeer>(*this).PlaceWindow();
  Realign();
}

void TForm::UpdateWidgetVisibility() {
  // A window appears through Show only; hiding it works either way.
  if (!Visible()) OfKind<TFormPeer>(*this).Hide();
}

void TForm::Show() { OfKind<TFormPeer>(*this).Show(); }

void TForm::Close() {
  OfKind<TFormPeer>(*this).Hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

bool TForm::Showing() const { return OfKind<TFormPeer>(*this).Showing(); }

void TForm::ReadLayout() { ReadComponentResource(this, ClassName()); }

// The inverse of ClientWidth and ClientHeight: a client area of 496 by 291 becomes an outer size
// of 504 by 323, since 291 + 28 + 4 = 323.
void TForm::WidgetResized(int clientWidth, int clientHeight) {
  SetBounds(Left(), Top(), clientWidth + 2 * FrameSide, clientHeight + FrameTop + FrameBottom);
}

void TForm::WidgetMoved(int left, int top) { SetBounds(left, top, Width(), Height()); }

// ---------------------------------------------------------------------------------------------
namespace {

const TClassInfo* const registeredClasses[] = {
    &TLabel::StaticClass(),    &TEdit::StaticClass(), &TButton::StaticClass(),
    &TCheckBox::StaticClass(), &TMemo::StaticClass(), &TPanel::StaticClass(),
    &TForm::StaticClass(),
};

}  // namespace

const TClassInfo& TApplication::StaticClass() {
  // The null create function marks a class that a layout cannot instantiate; the layout reader
  // refuses such a class.
  static const TClassInfo info = MakeClassInfo("TApplication", TComponent::StaticClass(), nullptr);
  return info;
}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
  if (!Application) Application = this;
  // The classes a stored layout may name are known from the moment the class library starts.
  for (const TClassInfo* cls : registeredClasses) RegisterClass(*cls);
}

TApplication::~TApplication() {
  Destroying();
  // The forms and their widgets go while the toolkit is still there.
  DestroyComponents();
  FMainForm = nullptr;
  if (FHandle) DestroyWindow(FHandle);
  const bool current = Application == this;
  if (current) Application = nullptr;
  vcl_backend::ApplicationEnded(current);
}

void TApplication::SetTitle(const std::string& value) { FTitle = value; }

void TApplication::Initialize() { FShowsWindows = vcl_backend::InitializeToolkit(FWithoutDisplay); }

HWND TApplication::Handle() {
  if (!FHandle) FHandle = vcl_backend::CreateApplicationWindow(FTitle);
  return FHandle;
}

void TApplication::Run() {
  FTerminated = false;
  if (FMainForm) {
    if (FShowMainForm) FMainForm->Show();
    vcl_backend::RunLoop(FTerminated);
  }
  // What the forms own (the program's components) is torn down before the program's units end.
  DestroyComponents();
  FMainForm = nullptr;
}

void TApplication::Terminate() {
  FTerminated = true;
  vcl_backend::WakeLoop();
}

void TApplication::ProcessMessages() {
  if (!vcl_backend::ProcessMessages()) Terminate();
}

void TApplication::ShowException(const std::exception& e) {
  vcl_backend::ShowException(FTitle, FMainForm, e);
}

void TApplication::InitializeWithoutDisplay() {
  FWithoutDisplay = true;
  Initialize();
}

void TApplication::HandleException(TObject* sender) {
  HandleException(sender, std::current_exception());
}

void TApplication::HandleException(TObject* sender, const std::exception_ptr& e) {
  if (!e) return;
  try {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      if (OnException)
        OnException(sender, ex);
      else
        ShowException(ex);
    } catch (...) {
      const Exception unknown("An unknown exception occurred");
      if (OnException)
        OnException(sender, unknown);
      else
        ShowException(unknown);
    }
  } catch (...) {
    // The report itself failed: there is nobody left to hand this to.
    ReportToStandardError(std::current_exception());
  }
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Keeps MainForm from pointing at a destroyed form. With the field null again, the next form
  // made by CreateForm becomes the main form.
  if (operation == opRemove && component == FMainForm) FMainForm = nullptr;
}

// ---------------------------------------------------------------------------------------------
void ReportToStandardError(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "Unhandled exception: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception\n");
  }
}

void ReportFatalException(const std::exception_ptr& e) {
  if (!e) return;
  std::string message;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (...) {
    message = "An unknown exception occurred";
  }
  std::fprintf(stderr, "%s: %s\n", ClassLibraryProgramName().c_str(), message.c_str());
  std::fflush(stderr);
  if (Application && Application->ShowsWindows()) Application->HandleException(Application, e);
}

void CallGuarded(TObject* sender, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    // HandleException(sender) picks up the exception being handled, so it has to be called from
    // within this catch block.
    if (Application)
      Application->HandleException(sender);
    else
      ReportToStandardError(std::current_exception());
  }
}
