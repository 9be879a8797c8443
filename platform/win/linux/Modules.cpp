// Linux: modules, the in-process libraries that a program registers with their named exports and
// then loads and looks up by name as it would a system library.
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "win/Windows.h"

namespace {

struct Module {
  std::string name;
  std::vector<ModuleExport> exports;
  // Loads less frees. It decides in retire whether a module taken out of the table is kept or
  // destroyed.
  int refs = 0;
};

std::mutex moduleMutex;
std::map<std::string, std::unique_ptr<Module>>& modules() {
  static std::map<std::string, std::unique_ptr<Module>> table;
  return table;
}
// Modules replaced or unregistered while still loaded stay alive, so an outstanding handle never
// dangles.
std::vector<std::unique_ptr<Module>>& retiredModules() {
  static std::vector<std::unique_ptr<Module>> retired;
  return retired;
}

// Module names are keyed by this, so "Abc.DLL" and "abc.dll" are one module. The cast to unsigned
// char matters: tolower is undefined for a negative char.
std::string foldCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares addresses only and never reads through `h` before it has matched, so a null or stale
// handle gives nullptr. The caller holds moduleMutex.
Module* findLoaded(HMODULE h) {
  auto* m = reinterpret_cast<Module*>(h);
  for (auto& [_, mod] : modules())
    if (mod.get() == m) return m;
  for (auto& mod : retiredModules())
    if (mod.get() == m) return m;
  return nullptr;
}

// Takes ownership: a module with no loads left is destroyed on return, and the null from a new
// slot is ignored.
void retire(std::unique_ptr<Module> m) {
  if (m && m->refs > 0) retiredModules().push_back(std::move(m));
}

}  // namespace

void RegisterModule(const std::string& name, std::vector<ModuleExport> exports) {
  std::lock_guard lock(moduleMutex);
  auto m = std::make_unique<Module>();
  m->name = name;
  m->exports = std::move(exports);
  // A new name gets an empty slot here. A replacement starts at zero references, while handles to
  // the old module go on finding the old exports.
  auto& slot = modules()[foldCase(name)];
  retire(std::move(slot));
  slot = std::move(m);
}

void UnregisterModule(const std::string& name) {
  std::lock_guard lock(moduleMutex);
  auto it = modules().find(foldCase(name));
  if (it == modules().end()) return;
  retire(std::move(it->second));
  modules().erase(it);
}

bool IsModuleRegistered(const std::string& name) {
  std::lock_guard lock(moduleMutex);
  return modules().count(foldCase(name)) != 0;
}

int ModuleReferenceCount(const std::string& name) {
  std::lock_guard lock(moduleMutex);
  auto it = modules().find(foldCase(name));
  // Counts the module now registered under the name; loads of one it replaced are not included.
  return it == modules().end() ? 0 : it->second->refs;
}

HMODULE LoadLibraryA(LPCSTR name) {
  std::lock_guard lock(moduleMutex);
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto it = modules().find(foldCase(name));
  if (it == modules().end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Repeated loads give the same handle, so two loads take two calls of FreeLibrary to come back
  // to zero.
  ++it->second->refs;
  return reinterpret_cast<HMODULE>(it->second.get());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  std::lock_guard lock(moduleMutex);
  Module* m = findLoaded(module);
  if (!m || !name) {
    SetLastError(m ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  for (const ModuleExport& e : m->exports)
    if (e.Name == name) return e.Address;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard lock(moduleMutex);
  Module* m = findLoaded(module);
  // Refusing at zero keeps the count from going negative when a handle is freed once too often.
  if (!m || m->refs == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --m->refs;
  return TRUE;
}
