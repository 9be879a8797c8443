// Wendrel: a non-visual component that watches one folder, optionally with all its subfolders,
// and raises OnChange once for every change notification the shell delivers for it.
//
// Drop a TWendrel on a form (in code, or in the form's stored layout), set Folder,
// RecurseSubfolders and OnChange, then switch Active on at run time. Create one WendrelUnit in
// main, after the class library's scope and before any form, and let it end after the forms.
#pragma once

#include <cstdint>
#include <string>

#include "shell/ShlObj.h"
#include "vcl/Classes.h"
#include "vcl/Controls.h"

class TCustomWendrel;

// The hidden window that receives the shell's notification message for one watch component and
// turns each message into one call of its owner's Change. It is owned by the component and its
// parent is the application's main form; it is never shown.
class TMonitorHost : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  explicit TMonitorHost(TComponent* AOwner);

 private:
  void WMUser(TMessage& Message);
};

// All of the watch's behaviour; publishes nothing (TWendrel does).
class TCustomWendrel : public TComponent {
  VCL_DECLARE_CLASS
 public:
  explicit TCustomWendrel(TComponent* AOwner);
  // Ends a registration that is still on.
  ~TCustomWendrel() override;

  // Whether the watch is switched on. Switching on parses Folder and registers for its changes;
  // a folder that cannot be parsed or watched raises EOleSysError and leaves Active False.
  // Never stored with a layout.
  bool Active() const { return FActive; }
  void SetActive(bool Value);

  // The folder to watch, exactly as assigned (an absolute path; "~" stands for the home folder).
  // Changing it while the watch is on moves the watch to the new folder.
  std::string Folder() const { return FFolder; }
  void SetFolder(const std::string& Value);

  // Whether changes anywhere below Folder count, not only in Folder itself. Changing it while
  // the watch is on registers again with the new scope.
  bool RecurseSubfolders() const { return FRecurseSubfolders; }
  void SetRecurseSubfolders(bool Value);

  // Called with the component as sender, once per change notification.
  TNotifyEvent OnChange() const { return FOnChange; }
  void SetOnChange(const TNotifyEvent& Value) { FOnChange = Value; }

  // Raises OnChange; called by the host window for every notification it receives.
  virtual void Change();

 protected:
  void Activate();
  void Deactivate();
  // Forgets the host when its parent form destroys it first, so it is never used after that.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TMonitorHost* FHost = nullptr;
  std::uint32_t FNotifyID = 0;
  bool FActive = false;
  std::string FFolder;
  bool FRecurseSubfolders = false;
  TNotifyEvent FOnChange;
};

// The component as it is dropped on a form: publishes Folder, RecurseSubfolders and OnChange.
class TWendrel : public TCustomWendrel {
  VCL_DECLARE_CLASS
 public:
  explicit TWendrel(TComponent* AOwner) : TCustomWendrel(AOwner) {}
};

// The unit's shared state: the desktop folder through which folder names are parsed, and the
// shell's two change-notification entry points, looked up by name at start-up.
namespace Wendrel {
IShellFolder* DesktopFolder();
PFN_SHChangeNotifyRegister RegisterEntryPoint();
PFN_SHChangeNotifyDeregister DeregisterEntryPoint();
}  // namespace Wendrel

// The unit's start-up (construction) and shutdown (destruction). Start-up raises EOleSysError
// when the desktop folder cannot be had; a missing entry point is no error (the watch then
// switches on and off without registering anything).
class WendrelUnit {
 public:
  WendrelUnit();
  ~WendrelUnit();
  WendrelUnit(const WendrelUnit&) = delete;
  WendrelUnit& operator=(const WendrelUnit&) = delete;
};
