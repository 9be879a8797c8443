#include "WendrelMain.h"

#include <cstring>
#include <string>

#include "vcl/SysUtils.h"

TfrmWendrelMain* frmWendrelMain = nullptr;

namespace {

// Sets the box without its click: the handler that the click would run is the one asking.
void SetCheckedSilently(TCheckBox* Box, bool Checked) {
  const TNotifyEvent OnClick = Box->OnClick();
  Box->SetOnClick(TNotifyEvent());
  Box->SetChecked(Checked);
  Box->SetOnClick(OnClick);
}

}  // namespace

const TClassInfo& TfrmWendrelMain::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TfrmWendrelMain", TForm::StaticClass(), &ConstructComponent<TfrmWendrelMain>, {},
      {
          PublishedField<TfrmWendrelMain, TMemo, &TfrmWendrelMain::memLog>("memLog"),
          PublishedField<TfrmWendrelMain, TPanel, &TfrmWendrelMain::pnlControls>("pnlControls"),
          PublishedField<TfrmWendrelMain, TEdit, &TfrmWendrelMain::edtFolder>("edtFolder"),
          PublishedField<TfrmWendrelMain, TButton, &TfrmWendrelMain::btnFolder>("btnFolder"),
          PublishedField<TfrmWendrelMain, TLabel, &TfrmWendrelMain::lblFolder>("lblFolder"),
          PublishedField<TfrmWendrelMain, TCheckBox, &TfrmWendrelMain::chbActive>("chbActive"),
          PublishedField<TfrmWendrelMain, TWendrel, &TfrmWendrelMain::cmpWendrel>("cmpWendrel"),
          PublishedField<TfrmWendrelMain, TCheckBox, &TfrmWendrelMain::chbRecurseSubfolders>(
              "chbRecurseSubfolders"),
      },
      {
          {"btnFolderClick",
           &InvokePublishedMethod<TfrmWendrelMain, &TfrmWendrelMain::btnFolderClick>},
          {"chbActiveClick",
           &InvokePublishedMethod<TfrmWendrelMain, &TfrmWendrelMain::chbActiveClick>},
          {"cmpWendrelChange",
           &InvokePublishedMethod<TfrmWendrelMain, &TfrmWendrelMain::cmpWendrelChange>},
      });
  return info;
}

int CALLBACK BrowseCallback(HWND Wnd, UINT uMsg, LPARAM /*lParam*/, LPARAM lpData) {
  // BFFM_SETSELECTION with WParam 1: lpData is a path text, not an identifier list.
  if (uMsg == BFFM_INITIALIZED) SetBrowserSelection(Wnd, reinterpret_cast<LPCSTR>(lpData));
  return 0;
}

void TfrmWendrelMain::btnFolderClick(TObject* /*Sender*/) {
  // The browser reads the text through lParam while it runs, so the copy lives as long as this
  // handler.
  const std::string InitialFolder = edtFolder->Text();
  BROWSEINFOA BrowseInfo;
  std::memset(&BrowseInfo, 0, sizeof BrowseInfo);
  BrowseInfo.hwndOwner = Handle();
  BrowseInfo.lpszTitle = "Specify folder for monitoring";
  BrowseInfo.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
  BrowseInfo.lpfn = BrowseCallback;
  BrowseInfo.lParam = reinterpret_cast<LPARAM>(InitialFolder.c_str());

  const ItemIdListPtr ItemIdList(SHBrowseForFolderA(&BrowseInfo));
  if (!ItemIdList) return;

  // The path whole: a buffer of MAX_PATH bytes cuts one whose characters need several bytes each.
  // A folder without a file-system path leaves what the user typed rather than an empty field.
  std::string FolderPath;
  if (GetPathFromIDList(ItemIdList.get(), FolderPath)) edtFolder->SetText(FolderPath);
}

void TfrmWendrelMain::chbActiveClick(TObject* /*Sender*/) {
  // Folder and recursion go in while the watch is still off (the controls are locked while it
  // runs), so switching on registers exactly once.
  try {
    cmpWendrel->SetFolder(edtFolder->Text());
    cmpWendrel->SetRecurseSubfolders(chbRecurseSubfolders->Checked());
    cmpWendrel->SetActive(chbActive->Checked());
  } catch (...) {
    // A refused switch-on leaves the watch off, and a ticked box would claim the opposite and
    // cost the user a second click to try again. The exception goes on to the report as it is.
    SetCheckedSilently(chbActive, cmpWendrel->Active());
    throw;
  }
  const bool Unlocked = !cmpWendrel->Active();
  lblFolder->SetEnabled(Unlocked);
  edtFolder->SetEnabled(Unlocked);
  btnFolder->SetEnabled(Unlocked);
  chbRecurseSubfolders->SetEnabled(Unlocked);
}

void TfrmWendrelMain::cmpWendrelChange(TObject* Sender) {
  TWendrel* Watch = As<TWendrel>(Sender);
  // The checked cast lets nil through; a line needs a component to name.
  if (!Watch) throw EInvalidCast();
  memLog->Lines()->Add("Content of \"" + Watch->Folder() + "\" was changed at " +
                       DateTimeToStr(Now()));
}
