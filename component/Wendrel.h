// Wendrel: a non-visual component that watches one folder, optionally with all its subfolders,
// and raises OnChange once for every change notification the shell delivers for it, just after
// OnNotify, which tells what changed (the kind and the paths).
//
// Drop a TWendrel on a form (in code, or in the form's stored layout), set Folder,
// RecurseSubfolders, what to leave out (ExcludePatterns, UseGitIgnore) and OnChange or OnNotify,
// then switch Active on at run time. Create one
// WendrelUnit in main, after the class library's scope and before any form, and let it end after
// the forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/ShlObj.h"
#include "vcl/Classes.h"
#include "vcl/Controls.h"

class TCustomWendrel;
class TWendrelFilter;

// What one notification says happened: one value for each notification of the shell's disk-event
// set. nkFolderUpdated asks to look at the folder again, as it names no single change: the service
// could not keep up, a folder was read again, or a subfolder cannot be watched.
enum TWendrelNotifyKind {
  nkItemCreated,
  nkItemDeleted,
  nkItemRenamed,
  nkItemUpdated,
  nkAttributesChanged,
  nkFolderCreated,
  nkFolderDeleted,
  nkFolderRenamed,
  nkFolderUpdated,
};
extern const TEnumTypeInfo WendrelNotifyKindType;

// One notification, as the host window receives it from the shell.
struct TWendrelNotification {
  TWendrelNotifyKind Kind = nkFolderUpdated;
  // The shell's event value as it came (one of the SHCNE_ values).
  LONG Event = 0;
  // The item, as an 8-bit string like Folder: an absolute path, byte for byte as the file system
  // has it, also where it is not UTF-8.
  std::string Path;
  // For nkItemRenamed and nkFolderRenamed the item's new path; empty otherwise.
  std::string NewPath;
};

// The method type of OnNotify: a method of an object that takes the sender and the notification.
// A published method of this type (see PublishedNotifyMethod) can be stored with a layout by its
// name, as a TNotifyEvent is; any other callable can be assigned too, but is never stored.
class TWendrelNotifyEvent {
 public:
  using Callable = std::function<void(TObject* Sender, const TWendrelNotification& Notification)>;
  TWendrelNotifyEvent() = default;
  // The published method `code` of `data`; EInvalidOperation when it is not of this type.
  TWendrelNotifyEvent(TObject* data, const TMethodInfo* code);
  TWendrelNotifyEvent(Callable callable) : FCallable(std::move(callable)) {}

  bool Assigned() const { return (FData && FCode) || static_cast<bool>(FCallable); }
  void operator()(TObject* Sender, const TWendrelNotification& Notification) const;
  TObject* Data() const { return FData; }
  const TMethodInfo* Code() const { return FCode; }

 private:
  TObject* FData = nullptr;
  const TMethodInfo* FCode = nullptr;
  Callable FCallable;
};
extern const TMethodTypeInfo WendrelNotifyEventType;

using TWendrelNotifyInvoker = void (*)(TObject& self, TObject* Sender,
                                       const TWendrelNotification& Notification);

template <class C, void (C::*M)(TObject*, const TWendrelNotification&)>
void InvokeWendrelNotifyMethod(TObject& self, TObject* Sender,
                               const TWendrelNotification& Notification) {
  (static_cast<C&>(self).*M)(Sender, Notification);
}

// The table entry of a form's published method of type TWendrelNotifyEvent, for its Methods.
template <class C, void (C::*M)(TObject*, const TWendrelNotification&)>
TMethodInfo PublishedNotifyMethod(std::string name) {
  TMethodInfo info{std::move(name), nullptr};
  info.Type = &WendrelNotifyEventType;
  // Only TWendrelNotifyEvent calls it, through the type it has here.
  info.Code = reinterpret_cast<void (*)()>(&InvokeWendrelNotifyMethod<C, M>);
  return info;
}

// The hidden window that receives the shell's notification message for one watch component and
// turns each message into one call of its owner's Change, just after its owner's Notify with what
// the message says, when the owner has an OnNotify handler. It is owned by the component and its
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

  // What the watch leaves out: patterns in git's ignore syntax (gitignore(5)), one a line, matched
  // against the path below Folder ("node_modules/" every folder of that name, "/build" the one in
  // Folder, "*.tmp", "!keep.tmp"). Nothing inside a folder left out is reported, nor is what is
  // left out itself; a folder moved out of a place left out arrives, one moved into it goes. On
  // Linux the shell never watches a folder left out, which saves its watches; Windows' shell
  // watches the whole tree whatever it is told, and the component drops what is left out before
  // OnNotify and OnChange hear of it. Read when the watch is switched on: setting the list while it
  // is on registers again (as a new scope does), while lines changed in place count from the next
  // switch-on. Empty, as it starts: nothing is left out.
  TStrings* ExcludePatterns() const { return FExcludePatterns.get(); }
  void SetExcludePatterns(TStrings* Value);

  // Whether the .gitignore files found in the watched tree, with Folder's .git/info/exclude, leave
  // things out too, as git reads them (over ExcludePatterns, which they can take back with "!").
  // A .gitignore that changes while the watch is on is read again. Off as it starts; changing it
  // while the watch is on registers again.
  bool UseGitIgnore() const { return FUseGitIgnore; }
  void SetUseGitIgnore(bool Value);

  // Called with the component as sender, once per change notification.
  TNotifyEvent OnChange() const { return FOnChange; }
  void SetOnChange(const TNotifyEvent& Value) { FOnChange = Value; }

  // Called with the component as sender and what changed, once per change notification, just
  // before OnChange.
  TWendrelNotifyEvent OnNotify() const { return FOnNotify; }
  void SetOnNotify(const TWendrelNotifyEvent& Value) { FOnNotify = Value; }

  // Raises OnChange; called by the host window for every notification it receives.
  virtual void Change();
  // Raises OnNotify; called by the host window for every notification it receives, before Change.
  void Notify(const TWendrelNotification& Notification);

 protected:
  void Activate();
  void Deactivate();
  // Forgets the host when its parent form destroys it first, so it is never used after that.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The host window asks the filter, the unit's own, about each notification.
  friend class TMonitorHost;

  TMonitorHost* FHost = nullptr;
  std::uint32_t FNotifyID = 0;
  bool FActive = false;
  std::string FFolder;
  bool FRecurseSubfolders = false;
  TNotifyEvent FOnChange;
  TWendrelNotifyEvent FOnNotify;
  std::unique_ptr<TStrings> FExcludePatterns;
  bool FUseGitIgnore = false;
  // While the watch is on and what is left out must be dropped here (the shell could not take it).
  std::unique_ptr<TWendrelFilter> FFilter;
};

// The component as it is dropped on a form: publishes Folder, RecurseSubfolders, ExcludePatterns,
// UseGitIgnore, OnChange and OnNotify.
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
// The shell's registration that takes what a watch leaves out, where it has one (Linux's).
PFN_SHChangeNotifyRegisterExcluding RegisterExcludingEntryPoint();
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
