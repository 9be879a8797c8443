#include "Wendrel.h"

#include "WendrelFilterPrivate.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

namespace {

ComPtr<IShellFolder> DesktopFolderRef;
PFN_SHChangeNotifyRegister SHChangeNotifyRegisterEntry = nullptr;
PFN_SHChangeNotifyDeregister SHChangeNotifyDeregisterEntry = nullptr;
PFN_SHChangeNotifyRegisterExcluding SHChangeNotifyRegisterExcludingEntry = nullptr;

TWendrelNotifyKind KindOf(LONG event) {
  // One bit each; anything else asks the host to look again.
  if (event & SHCNE_RENAMEITEM) return nkItemRenamed;
  if (event & SHCNE_CREATE) return nkItemCreated;
  if (event & SHCNE_DELETE) return nkItemDeleted;
  if (event & SHCNE_MKDIR) return nkFolderCreated;
  if (event & SHCNE_RMDIR) return nkFolderDeleted;
  if (event & SHCNE_ATTRIBUTES) return nkAttributesChanged;
  if (event & SHCNE_UPDATEITEM) return nkItemUpdated;
  if (event & SHCNE_RENAMEFOLDER) return nkFolderRenamed;
  return nkFolderUpdated;
}

}  // namespace

const TEnumTypeInfo WendrelNotifyKindType{
    "TWendrelNotifyKind",
    {"nkItemCreated", "nkItemDeleted", "nkItemRenamed", "nkItemUpdated", "nkAttributesChanged",
     "nkFolderCreated", "nkFolderDeleted", "nkFolderRenamed", "nkFolderUpdated"}};

const TMethodTypeInfo WendrelNotifyEventType{"TWendrelNotifyEvent"};

// ---------------------------------------------------------------------------------------------
// TWendrelNotifyEvent

TWendrelNotifyEvent::TWendrelNotifyEvent(TObject* data, const TMethodInfo* code)
    : FData(data), FCode(code) {
  if (code && code->Type != &WendrelNotifyEventType)
    throw EInvalidOperation("Method '" + code->Name + "' is not a " + WendrelNotifyEventType.Name);
}

void TWendrelNotifyEvent::operator()(TObject* Sender,
                                     const TWendrelNotification& Notification) const {
  if (FData && FCode)
    reinterpret_cast<TWendrelNotifyInvoker>(FCode->Code)(*FData, Sender, Notification);
  else if (FCallable)
    FCallable(Sender, Notification);
}

// ---------------------------------------------------------------------------------------------
// TMonitorHost

const TClassInfo& TMonitorHost::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo c = MakeClassInfo("TMonitorHost", TWinControl::StaticClass(),
                                 &ConstructComponent<TMonitorHost>);
    c.MessageHandlers = {{WM_USER, &InvokeMessageHandler<TMonitorHost, &TMonitorHost::WMUser>}};
    return c;
  }();
  return info;
}

TMonitorHost::TMonitorHost(TComponent* AOwner) : TWinControl(AOwner) {}

void TMonitorHost::WMUser(TMessage& Message) {
  // Every notification is one change, whatever it says; what it says is read only for a host
  // that asks (OnNotify).
  if (!Owner()) return;
  TCustomWendrel* watch = As<TCustomWendrel>(Owner());
  TWendrelFilter* filter = watch->FFilter.get();
  if (watch->OnNotify().Assigned() || filter) {
    // WParam: the address of the item's identifier list and, for a rename, its new one's (else
    // nil), both the shell's until the message has been handled; LParam: the event.
    const auto* items = reinterpret_cast<const PCIDLIST_ABSOLUTE*>(Message.WParam);
    TWendrelNotification notification;
    notification.Event = static_cast<LONG>(Message.LParam);
    notification.Kind = KindOf(notification.Event);
    if (items) {
      notification.Path = ItemPathOf(items[0]);
      if (notification.Kind == nkItemRenamed || notification.Kind == nkFolderRenamed)
        notification.NewPath = ItemPathOf(items[1]);
    }
    // What the watch leaves out is no change to its host at all.
    if (filter && !filter->Pass(notification)) return;
    watch->Notify(notification);
  }
  watch->Change();
}

// ---------------------------------------------------------------------------------------------
// TCustomWendrel

const TClassInfo& TCustomWendrel::StaticClass() {
  static const TClassInfo info = MakeClassInfo("TCustomWendrel", TComponent::StaticClass(),
                                               &ConstructComponent<TCustomWendrel>);
  return info;
}

TCustomWendrel::TCustomWendrel(TComponent* AOwner)
    : TComponent(AOwner), FExcludePatterns(std::make_unique<TStrings>()) {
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

void TCustomWendrel::SetExcludePatterns(TStrings* Value) {
  static const std::vector<std::string> none;
  const std::vector<std::string>& lines = Value ? Value->Items() : none;
  if (lines == FExcludePatterns->Items()) return;
  const bool wasActive = FActive;
  SetActive(false);
  // Copied, so the caller's list stays its own (and may be this one's lines in a list of its own).
  const std::vector<std::string> copy = lines;
  FExcludePatterns->Clear();
  for (const std::string& line : copy) FExcludePatterns->Add(line);
  SetActive(wasActive);
}

void TCustomWendrel::SetUseGitIgnore(bool Value) {
  if (Value == FUseGitIgnore) return;
  const bool wasActive = FActive;
  SetActive(false);
  FUseGitIgnore = Value;
  SetActive(wasActive);
}

void TCustomWendrel::Change() {
  if (FOnChange.Assigned()) FOnChange(this);
}

void TCustomWendrel::Notify(const TWendrelNotification& Notification) {
  if (FOnNotify.Assigned()) FOnNotify(this, Notification);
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
  std::basic_string<WCHAR> name = StringToWide(FFolder);
  ULONG eaten = static_cast<ULONG>(name.size());
  ULONG attributes = 0;
  PIDLIST_RELATIVE pidl = nullptr;
  const HRESULT hr =
      DesktopFolderRef->ParseDisplayName(Application ? Application->Handle() : nullptr, nullptr,
                                         name.data(), &eaten, &pidl, &attributes);
  const ItemIdListPtr ownedPidl(pidl);
  if (FAILED(hr)) throw EOleSysError(hr);

  SHChangeNotifyEntry entry;
  entry.pidl = pidl;
  entry.fRecursive = FRecurseSubfolders ? -1 : 0;
  int sources = SHCNRF_InterruptLevel | SHCNRF_ShellLevel;
  if (FRecurseSubfolders) sources |= SHCNRF_RecursiveInterrupt;

  // What is left out goes to the shell with the registration where it takes it, so that nothing
  // left out is watched at all; elsewhere the component drops it from what the shell reports.
  const std::vector<std::string>& patterns = FExcludePatterns->Items();
  const bool excluding = !patterns.empty() || FUseGitIgnore;
  std::unique_ptr<TWendrelFilter> filter;
  if (excluding && SHChangeNotifyRegisterExcludingEntry) {
    std::string text;
    for (const std::string& line : patterns) text += line + '\n';
    FNotifyID = SHChangeNotifyRegisterExcludingEntry(FHost->Handle(), sources, SHCNE_DISKEVENTS,
                                                     WM_USER, 1, &entry, text.c_str(),
                                                     FUseGitIgnore ? SHCNRX_GITIGNORE : 0);
  } else {
    // Ready before the first notification can arrive, which is only once the loop runs again.
    if (excluding)
      filter = std::make_unique<TWendrelFilter>(ItemPathOf(pidl), patterns, FUseGitIgnore);
    FNotifyID =
        SHChangeNotifyRegisterEntry(FHost->Handle(), sources, SHCNE_DISKEVENTS, WM_USER, 1, &entry);
  }
  if (FNotifyID == 0) {
    // A refused registration would otherwise read as a watch that is on and never reports.
    const DWORD error = GetLastError();
    throw EOleSysError(error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL);
  }
  FFilter = std::move(filter);
  FActive = true;
}

void TCustomWendrel::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FHost) FHost = nullptr;
}

void TCustomWendrel::Deactivate() {
  if (!FActive) return;
  if (SHChangeNotifyDeregisterEntry) SHChangeNotifyDeregisterEntry(FNotifyID);
  FFilter.reset();
  FActive = false;
}

// ---------------------------------------------------------------------------------------------
// TWendrel

namespace {

// OnNotify in the layout: bound and stored by the method's name, like OnChange, and only to a
// method of its own type.
TPropInfo NotifyEventProperty() {
  TPropInfo p;
  p.Name = "OnNotify";
  p.Kind = TTypeKind::Method;
  p.MethodType = &WendrelNotifyEventType;
  p.GetMethod = [](const TObject& o) {
    const TWendrelNotifyEvent event = static_cast<const TCustomWendrel&>(o).OnNotify();
    return TNotifyEvent(event.Data(), event.Code());
  };
  p.SetMethod = [](TObject& o, const TNotifyEvent& v) {
    static_cast<TCustomWendrel&>(o).SetOnNotify(TWendrelNotifyEvent(v.Data(), v.Code()));
  };
  return p;
}

}  // namespace

const TClassInfo& TWendrel::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TWendrel", TCustomWendrel::StaticClass(), &ConstructComponent<TWendrel>,
      {
          StringProperty<TCustomWendrel>("Folder", &TCustomWendrel::Folder,
                                         &TCustomWendrel::SetFolder),
          // No default: False is stored too.
          BooleanProperty<TCustomWendrel>("RecurseSubfolders", &TCustomWendrel::RecurseSubfolders,
                                          &TCustomWendrel::SetRecurseSubfolders),
          // Stored only when there are patterns, and when True: a layout written before they
          // existed reads, and is written, as it was.
          ObjectProperty<TCustomWendrel, TStrings>("ExcludePatterns",
                                                   &TCustomWendrel::ExcludePatterns),
          BooleanProperty<TCustomWendrel>("UseGitIgnore", &TCustomWendrel::UseGitIgnore,
                                          &TCustomWendrel::SetUseGitIgnore, false),
          EventProperty<TCustomWendrel>("OnChange", &TCustomWendrel::OnChange,
                                        &TCustomWendrel::SetOnChange),
          NotifyEventProperty(),
      });
  return info;
}

// ---------------------------------------------------------------------------------------------
// The unit's shared state

IShellFolder* Wendrel::DesktopFolder() { return DesktopFolderRef.Get(); }
PFN_SHChangeNotifyRegister Wendrel::RegisterEntryPoint() { return SHChangeNotifyRegisterEntry; }
PFN_SHChangeNotifyDeregister Wendrel::DeregisterEntryPoint() {
  return SHChangeNotifyDeregisterEntry;
}
PFN_SHChangeNotifyRegisterExcluding Wendrel::RegisterExcludingEntryPoint() {
  return SHChangeNotifyRegisterExcludingEntry;
}

WendrelUnit::WendrelUnit() {
  SHChangeNotifyRegisterEntry = nullptr;
  SHChangeNotifyDeregisterEntry = nullptr;
  SHChangeNotifyRegisterExcludingEntry = nullptr;

  IShellFolder* desktop = nullptr;
  OleCheck(SHGetDesktopFolder(&desktop));
  DesktopFolderRef.Attach(desktop);

  // Looked up by name, so a shell without them still lets the program run (it then watches
  // nothing).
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
    SHChangeNotifyRegisterExcludingEntry = reinterpret_cast<PFN_SHChangeNotifyRegisterExcluding>(
        reinterpret_cast<AnyFunction>(GetProcAddress(shell, "SHChangeNotifyRegisterExcluding")));
  }

  RegisterClass(TWendrel::StaticClass());
}

WendrelUnit::~WendrelUnit() {
  UnRegisterClass(TWendrel::StaticClass());
  DesktopFolderRef.Reset();
}
