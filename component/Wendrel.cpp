#include "Wendrel.h"

#include <memory>

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

namespace {

ComPtr<IShellFolder> DesktopFolderRef;
PFN_SHChangeNotifyRegister SHChangeNotifyRegisterEntry = nullptr;
PFN_SHChangeNotifyDeregister SHChangeNotifyDeregisterEntry = nullptr;

// Folder names are 8-bit strings in the system's code page (UTF-8 here); the shell parses UTF-16.
// Bytes that are not UTF-8 become U+FFFD, so such a name fails to parse instead of naming
// some other folder.
std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      std::size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      if (need && i + need <= n) {
        char32_t v = c & (0x7F >> need);
        bool ok = true;
        for (std::size_t k = 1; k < need; ++k) {
          if ((p[i + k] & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (p[i + k] & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= kMin[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

struct IdListDeleter {
  void operator()(ITEMIDLIST* pidl) const { ILFree(pidl); }
};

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

  const std::u16string name = ToUtf16(FFolder);
  ULONG eaten = static_cast<ULONG>(name.size());
  ULONG attributes = 0;
  PIDLIST_RELATIVE pidl = nullptr;
  const HRESULT hr = DesktopFolderRef->ParseDisplayName(
      Application ? Application->Handle() : nullptr, nullptr, name.c_str(), &eaten, &pidl,
      &attributes);
  std::unique_ptr<ITEMIDLIST, IdListDeleter> ownedPidl(pidl);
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
    SHChangeNotifyRegisterEntry = reinterpret_cast<PFN_SHChangeNotifyRegister>(
        GetProcAddress(shell, "SHChangeNotifyRegister"));
    SHChangeNotifyDeregisterEntry = reinterpret_cast<PFN_SHChangeNotifyDeregister>(
        GetProcAddress(shell, "SHChangeNotifyDeregister"));
  }

  RegisterClass(TWendrel::StaticClass());
}

WendrelUnit::~WendrelUnit() {
  UnRegisterClass(TWendrel::StaticClass());
  DesktopFolderRef.Reset();
}
