// The demonstration program's one window: a strip of controls that set the folder, the recursion
// and the on/off switch, a log with one line per change, and the watch component itself.
#pragma once

#include "Wendrel.h"
#include "shell/ShlObj.h"
#include "vcl/Classes.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TfrmWendrelMain : public TForm {
  VCL_DECLARE_CLASS
 public:  // published: set by the stored layout, in this order
  TMemo* memLog = nullptr;
  TPanel* pnlControls = nullptr;
  TEdit* edtFolder = nullptr;
  TButton* btnFolder = nullptr;
  TLabel* lblFolder = nullptr;
  TCheckBox* chbActive = nullptr;
  TWendrel* cmpWendrel = nullptr;
  TCheckBox* chbRecurseSubfolders = nullptr;

  // Runs the folder browser, opened on the folder already typed in, and puts the chosen folder
  // into the field; cancelling leaves the field as it is.
  void btnFolderClick(TObject* Sender);
  // Hands the folder and the recursion to the watch and switches it as the box says; the folder
  // controls stay locked while the watch runs. When switching on is refused, the box is cleared
  // again and the refusal goes on to the application's exception report.
  void chbActiveClick(TObject* Sender);
  // One log line per change notification.
  void cmpWendrelChange(TObject* Sender);

 public:
  explicit TfrmWendrelMain(TComponent* AOwner) : TForm(AOwner) {}
};

// The main window, set by Application->CreateForm.
extern TfrmWendrelMain* frmWendrelMain;

// The folder browser's callback: once the browser is up, asks it to select the folder text that
// btnFolderClick passed as lpData. Always returns 0.
int CALLBACK BrowseCallback(HWND Wnd, UINT uMsg, LPARAM lParam, LPARAM lpData);
