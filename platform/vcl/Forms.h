// Forms and the application object.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "vcl/Controls.h"

enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
extern const TEnumTypeInfo PositionType;

// A top-level window. Left, Top, Width and Height are its outer size; the client area lies inside
// a standard frame of 4 pixels at the sides and bottom and 28 at the top (a 504 by 323 form has a
// 496 by 291 client area), which the stored children fit exactly.
class TForm : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  static constexpr int FrameSide = 4;
  static constexpr int FrameTop = 28;
  static constexpr int FrameBottom = 4;

  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& value) { SetText(value); }
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition value) { FPosition = value; }
  int PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int value) { FPixelsPerInch = value; }
  int TextHeight() const { return FTextHeight; }
  void SetTextHeight(int value) { FTextHeight = value; }
  int ClientWidth() const override;
  int ClientHeight() const override;

  // Reads the form's stored layout, the resource named after its class (":/layouts/TfrmX").
  // Application->CreateForm does this; code that builds a form itself calls it once after
  // construction.
  void ReadLayout();

  void Show();
  // Hides the form; closing the main form ends Application->Run.
  void Close();
  bool Showing() const;

 protected:
  bool IsTopLevel() const override { return true; }
  void TextChanged() override;
  void BoundsChanged() override;
  void UpdateWidgetVisibility() override;

 private:
  friend class TFormWidget;
  // The window's client area as the user or the window manager left it.
  void WidgetResized(int clientWidth, int clientHeight);
  void WidgetMoved(int left, int top);
  TPosition FPosition = poDefaultPosOnly;
  int FPixelsPerInch = 96;
  int FTextHeight = 13;
};

using TExceptionEvent = std::function<void(TObject* sender, const std::exception& e)>;

class TApplication : public TComponent {
  VCL_DECLARE_CLASS
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // Brings up the GUI toolkit (or takes the one already running) and the application's window.
  // Raises Exception, naming how to run under a virtual display, when there is no display to use:
  // none is named, or the one named cannot be opened.
  void Initialize();
  // For a host that shows no window (a command-line tool): brings up the loop, posted messages and
  // forms that never appear anywhere, without looking for a display. Keep ShowMainForm False too.
  void InitializeWithoutDisplay();
  // Whether the application shows its windows where a user sees them (not on a platform without
  // a display): there an exception that ends the program is shown in a box too.
  bool ShowsWindows() const { return FShowsWindows; }
  std::string Title() const { return FTitle; }
  void SetTitle(const std::string& value);

  // Creates a form owned by the application, stores it in `reference` before its layout is read,
  // and reads the layout. The first form created becomes MainForm.
  template <class T>
  void CreateForm(T*& reference) {
    T* form = new T(this);
    reference = form;
    try {
      form->ReadLayout();
    } catch (...) {
      reference = nullptr;
      delete form;
      throw;
    }
    if (!FMainForm) FMainForm = form;
  }
  TForm* MainForm() const { return FMainForm; }
  // The application's own hidden window.
  HWND Handle();

  // Shows the main form (unless ShowMainForm is False) and runs the loop until it is closed or
  // Terminate is called; then destroys the forms.
  void Run();
  // False for a program whose main form stays hidden while the loop runs (a console program's).
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool value) { FShowMainForm = value; }
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Handles whatever is waiting (input, paint, posted messages) and returns.
  void ProcessMessages();

  TExceptionEvent OnException;
  // Call inside a catch block: hands the exception to OnException, or shows it (ShowException).
  void HandleException(TObject* sender);
  void HandleException(TObject* sender, const std::exception_ptr& e);
  // A message box titled with the application's title, showing the exception's message.
  void ShowException(const std::exception& e);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TForm;
  std::string FTitle;
  TForm* FMainForm = nullptr;
  HWND FHandle = nullptr;
  bool FTerminated = false;
  bool FWithoutDisplay = false;
  bool FShowsWindows = false;
  bool FShowMainForm = true;
};

// Created by TClassLibraryScope (vcl/ComObj.h) and valid while it lasts.
extern TApplication* Application;

// Reports an exception that ends the program, as the run time does: "<program>: <message>" on
// standard error and, where the application shows its windows, through its exception report too.
// TClassLibraryScope makes this the report of an exception that escapes main.
void ReportFatalException(const std::exception_ptr& e);

// Runs `fn`, handing any exception to Application->HandleException: for every place where the
// toolkit calls into code above the platform, so that no exception ever crosses into it.
void CallGuarded(TObject* sender, const std::function<void()>& fn);
