// Stored layouts on Windows: RCDATA resources of the program, named by the form's class.
#include "vcl/BackEndPrivate.h"
#include "vcl/win32/Win32Support.h"

// Looks up a form's stored layout by name among the program's RCDATA resources and copies out its
// bytes, and words the advice for a name that has none.
std::string vcl_backend::MissingLayoutAdvice(const std::string& name) {
  return "the program has no RCDATA resource named " + name +
         ". A form reads its layout from the resource named after its class: add the line " + name +
         " RCDATA \"" + name + ".layout\" to the program's resource script.";
}

bool vcl_backend::FindLayoutResource(const std::string& name, std::string* text) {
  if (name.empty()) return false;
  HRSRC resource =
      FindResourceA(ModuleInstance(), name.c_str(), reinterpret_cast<LPCSTR>(RT_RCDATA));
  if (!resource) return false;
  if (!text) return true;
  HGLOBAL loaded = LoadResource(ModuleInstance(), resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  text->assign(static_cast<const char*>(data), SizeofResource(ModuleInstance(), resource));
  return true;
}
