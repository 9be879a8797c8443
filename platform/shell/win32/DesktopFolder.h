// The desktop folder of the system's shell, with the names that it would take for something else
// refused first, in the words Linux's shell uses: an empty name, which the shell parses as the
// desktop itself, and the name of a file, which it parses as that file, and on whose item
// SHChangeNotifyRegister then switches a watch on that reports nothing. Everything else is the
// system's own: each call goes on to its desktop folder as it stands.
#pragma once

#include "win/Unknwn.h"
#include "win/Windows.h"

#include <shlobj.h>

namespace wendrel_shell {

class CheckedDesktopFolder final : public IShellFolder {
 public:
  explicit CheckedDesktopFolder(IShellFolder* System) : FSystem(System) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellFolder)) {
      *ppv = static_cast<IShellFolder*>(this);
      AddRef();
      return S_OK;
    }
    // Any other interface is the system's object's, which takes every name as it is.
    return FSystem->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&FRefs));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&FRefs);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND hwnd, IBindCtx* pbc, LPWSTR pszDisplayName,
                                             ULONG* pchEaten, PIDLIST_RELATIVE* ppidl,
                                             ULONG* pdwAttributes) override {
    if (ppidl && pszDisplayName) {
      if (pszDisplayName[0] == L'\0') {
        *ppidl = nullptr;
        return HRESULT_FROM_WIN32(ERROR_EMPTY_NAME);
      }
      // Only a full path is looked up: a name the file system does not know (a missing folder,
      // a relative name, a shell name such as "::{...}") goes to the shell, whose answer stands.
      const DWORD attributes =
          FullPath(pszDisplayName) ? GetFileAttributesW(pszDisplayName) : INVALID_FILE_ATTRIBUTES;
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *ppidl = nullptr;
        return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
      }
    }
    return FSystem->ParseDisplayName(hwnd, pbc, pszDisplayName, pchEaten, ppidl, pdwAttributes);
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(HWND hwnd, SHCONTF grfFlags,
                                        IEnumIDList** ppenumIDList) override {
    return FSystem->EnumObjects(hwnd, grfFlags, ppenumIDList);
  }
  HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid,
                                         void** ppv) override {
    return FSystem->BindToObject(pidl, pbc, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid,
                                          void** ppv) override {
    return FSystem->BindToStorage(pidl, pbc, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM lParam, PCUIDLIST_RELATIVE pidl1,
                                       PCUIDLIST_RELATIVE pidl2) override {
    return FSystem->CompareIDs(lParam, pidl1, pidl2);
  }
  HRESULT STDMETHODCALLTYPE CreateViewObject(HWND hwndOwner, REFIID riid, void** ppv) override {
    return FSystem->CreateViewObject(hwndOwner, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                            SFGAOF* rgfInOut) override {
    return FSystem->GetAttributesOf(cidl, apidl, rgfInOut);
  }
  HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND hwndOwner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                          REFIID riid, UINT* rgfReserved, void** ppv) override {
    return FSystem->GetUIObjectOf(hwndOwner, cidl, apidl, riid, rgfReserved, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF uFlags,
                                             STRRET* pName) override {
    return FSystem->GetDisplayNameOf(pidl, uFlags, pName);
  }
  HRESULT STDMETHODCALLTYPE SetNameOf(HWND hwnd, PCUITEMID_CHILD pidl, LPCWSTR pszName,
                                      SHGDNF uFlags, PITEMID_CHILD* ppidlOut) override {
    return FSystem->SetNameOf(hwnd, pidl, pszName, uFlags, ppidlOut);
  }

 private:
  static bool Separator(WCHAR c) { return c == L'\\' || c == L'/'; }
  // A drive's path (C:\...) or a share's (\\server\share, \\?\...).
  static bool FullPath(LPCWSTR name) {
    if (Separator(name[0])) return Separator(name[1]);
    return name[0] != L'\0' && name[1] == L':' && Separator(name[2]);
  }

  ~CheckedDesktopFolder() { FSystem->Release(); }
  IShellFolder* FSystem;
  LONG FRefs = 1;
};

// SHGetDesktopFolder, with the system's folder behind the checks above.
inline HRESULT GetCheckedDesktopFolder(IShellFolder** ppshf) {
  if (!ppshf) return E_POINTER;
  IShellFolder* system = nullptr;
  const HRESULT hr = ::SHGetDesktopFolder(&system);
  if (FAILED(hr)) {
    *ppshf = nullptr;
    return hr;
  }
  *ppshf = new CheckedDesktopFolder(system);
  return S_OK;
}

}  // namespace wendrel_shell

// Every caller of the shell's desktop folder in this program (the component, above all) takes the
// checked one.
#define SHGetDesktopFolder wendrel_shell::GetCheckedDesktopFolder
