// Stored layouts where no toolkit is linked: byte arrays built into the program, each registered
// before main under the form's class (cmake/WendrelLayouts.cmake makes their sources).
#include <map>
#include <string>

#include "vcl/BackEndPrivate.h"
#include "vcl/headless/HeadlessSupport.h"

namespace {

std::map<std::string, std::string>& Layouts() {
  static std::map<std::string, std::string> layouts;
  return layouts;
}

}  // namespace

THeadlessLayout::THeadlessLayout(const char* name, const char* text, unsigned long size) {
  Layouts()[name] = std::string(text, size);
}

std::string vcl_backend::MissingLayoutAdvice(const std::string& name) {
  return "the program has no stored layout named " + name +
         ". A form reads its layout from the resource named after its class: build the layout "
         "file into the program, with CMake by wendrel_add_layouts(<target> " +
         name + ".layout) after find_package(Wendrel).";
}

bool vcl_backend::FindLayoutResource(const std::string& name, std::string* text) {
  const auto found = Layouts().find(name);
  if (found == Layouts().end()) return false;
  if (text) *text = found->second;
  return true;
}
