#include "Wendrel.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

namespace {

ComPtr<IShellFolder> DesktopFolderRef;
PFN_SHChangeNotifyRegister SHChangeNotifyRegisterEntry = nullptr;
PFN_SHChangeNotifyDeregister SHChangeNotifyDeregisterEntry = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TMonitorHost

const TClassInfo& TMonitorHost::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo c = MakeClassInfo("TMonitorHost", TWinControl::StaticClass(), &ConstructComponent<TMonitorHost>);
    c.MessageHandlers = {{WM_USER, &InvokeMessageHandler<TMonitorHost, &TMonitorHost::WMUser>}};
    return c;
  }();
  return info;
}

TMonitorHost::TMonitorHost(TComponent* AOwner) : TWinControl(AOwner) {}

void TMonitorHost::WMUser(TMessage&) {
  // The message's values are not looked at: every notification is one change, whatever it says.
  if (!Owner()) return;
  As<TCustomWendrel>(Owner())->Change();
}

// ---------------------------------------------------------------------------------------------
// TCustomWendrel

const TClassInfo& TCustomWendrel::StaticClass() {
  static const TClassInfo info =
      MakeClassInfo("TCustomWendrel", TComponent::StaticClass(), &ConstructComponent<TCustomWendrel>);
  return info;
}

TCustomWendrel::TCustomWendrel(TComponent* AOwner) : TComponent(AOwner) {
  FHost = new TMonitorHost(this);
  // Nil while the main form itself is being built; Activate sets it again.
  FHost->SetParent(Application ? Application->MainForm() : nullptr);
  FHost->SetVisible(false);
}

TCustomWendrel::~TCustomWendrel() { Deactivate(); }

void TCustomWendrel::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Value)
    Activate();
  else
    Deactivate();
  FActive = Value;
}

void TCustomWendrel::SetFolder(const std::string& Value) {
  if (Value == FFolder) return;
  const bool wasActive = FActive;
  SetActive(false);
  FFolder = Value;
  SetActive(wasActive);
}

void TCustomWendrel::SetRecurseSubfolders(bool Value) {
  if (Value == FRecurseSubfolders) return;
  const bool wasActive = FActive;
  SetActive(false);
  FRecurseSubfolders = Value;
  SetActive(wasActive);
}

void TCustomWendrel::Change() {
  if (FOnChange.Assigned()) FOnChange(this);
}

void TCustomWendrel::Activate() {
  if (ComponentState().Contains(csDesigning) || FActive || !SHChangeNotifyRegisterEntry) return;

  if (!FHost) {
    FHost = new TMonitorHost(this);
    FHost->SetVisible(false);
  }
  FHost->SetParent(Application ? Application->MainForm() : nullptr);

  // The name is 8-bit in the system's code page; the shell parses UTF-16, from a buffer it may
  // write to, so the copy is this call's own.
  std::basic_string<WCHAR> name = Utf8ToWide(FFolder);
  ULONG eaten = static_cast<ULONG>(name.size());
  ULONG attributes = 0;
  PIDLIST_RELATIVE pidl = nullptr;
  const HRESULT hr = DesktopFolderRef->ParseDisplayName(
      Application ? Application->Handle() : nullptr, nullptr, name.data(), &eaten, &pidl,
      &attributes);
  const ItemIdListPtr ownedPidl(pidl);
  if (FAILED(hr)) throw EOleSysError(hr);

  SHChangeNotifyEntry entry;
  entry.pidl = pidl;
  entry.fRecursive = FRecurseSubfolders ? -1 : 0;
  int sources = SHCNRF_InterruptLevel | SHCNRF_ShellLevel;
  if (FRecurseSubfolders) sources |= SHCNRF_RecursiveInterrupt;

  FNotifyID = SHChangeNotifyRegisterEntry(FHost->Handle(), sources, SHCNE_DISKEVENTS, WM_USER, 1,
                                          &entry);
  if (FNotifyID == 0) {
    // A refused registration would otherwise read as a watch that is on and never reports.
    const DWORD error = GetLastError();
    throw EOleSysError(error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL);
  }
  FActive = true;
}

void TCustomWendrel::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FHost) FHost = nullptr;
}

void TCustomWendrel::Deactivate() {
  if (!FActive) return;
  if (SHChangeNotifyDeregisterEntry) SHChangeNotifyDeregisterEntry(FNotifyID);
  FActive = false;
}

// ---------------------------------------------------------------------------------------------
// TWendrel

const TClassInfo& TWendrel::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TWendrel", TCustomWendrel::StaticClass(), &ConstructComponent<TWendrel>,
      {
          StringProperty<TCustomWendrel>("Folder", &TCustomWendrel::Folder, &TCustomWendrel::SetFolder),
          // No default: False is stored too.
          BooleanProperty<TCustomWendrel>("RecurseSubfolders", &TCustomWendrel::RecurseSubfolders,
                                          &TCustomWendrel::SetRecurseSubfolders),
          EventProperty<TCustomWendrel>("OnChange", &TCustomWendrel::OnChange,
                                        &TCustomWendrel::SetOnChange),
      });
  return info;
}

// ---------------------------------------------------------------------------------------------
// The unit's shared state

IShellFolder* Wendrel::DesktopFolder() { return DesktopFolderRef.Get(); }
PFN_SHChangeNotifyRegister Wendrel::RegisterEntryPoint() { return SHChangeNotifyRegisterEntry; }
PFN_SHChangeNotifyDeregister Wendrel::DeregisterEntryPoint() { return SHChangeNotifyDeregisterEntry; }

WendrelUnit::WendrelUnit() {
  SHChangeNotifyRegisterEntry = nullptr;
  SHChangeNotifyDeregisterEntry = nullptr;

  IShellFolder* desktop = nullptr;
  OleCheck(SHGetDesktopFolder(&desktop));
  DesktopFolderRef.Attach(desktop);

  // Looked up by name, so a shell without them still lets the program run (it then watches nothing).
  if (HMODULE shell = LoadLibraryA("shell32.dll")) {
    struct Release {
      HMODULE module;
      ~Release() { FreeLibrary(module); }
    } release{shell};
    // An export's address has no type of its own: it goes through the generic function pointer
    // on its way to the entry point's real type.
    using AnyFunction = void (*)();
    SHChangeNotifyRegisterEntry = reinterpret_cast<PFN_SHChangeNotifyRegister>(
        reinterpret_cast<AnyFunction>(GetProcAddress(shell, "SHChangeNotifyRegister")));
    SHChangeNotifyDeregisterEntry = reinterpret_cast<PFN_SHChangeNotifyDeregister>(
        reinterpret_cast<AnyFunction>(GetProcAddress(shell, "SHChangeNotifyDeregister")));
  }

  RegisterClass(TWendrel::StaticClass());
}

WendrelUnit::~WendrelUnit() {
  UnRegisterClass(TWendrel::StaticClass());
  DesktopFolderRef.Reset();
}
