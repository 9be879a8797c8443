// What the class library's control units share, on either back end; not for use above the
// platform.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

// Sets a flag for as long as it lives (a guard against re-entry).
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

// Where an exception goes when there is no application object to report it.
void ReportToStandardError(const std::exception_ptr& e);
// The program's name as the first class library scope received it, without its folder.
std::string ClassLibraryProgramName();

// Property table entries that several control classes publish alike.
template <class C>
TPropInfo CaptionProperty() {
  return StringProperty<C>("Caption", &C::Caption, &C::SetCaption);
}
template <class C>
TPropInfo TabOrderProperty() {
  return IntegerProperty<C>("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder);
}
// Stored when the control has a font of its own, by the class nearest to the object's that
// publishes it: a class may publish Font again to store it in its own place among its properties.
template <class C>
TPropInfo FontProperty() {
  TPropInfo font = ObjectProperty<C, TFont>("Font", &TControl::Font);
  font.Stored = [](const TObject& o) {
    if (static_cast<const TControl&>(o).ParentFont()) return false;
    for (const TClassInfo* cls = &o.ClassType(); cls; cls = cls->Parent)
      for (const TPropInfo& p : cls->Properties)
        if (p.Name == "Font") return cls == &C::StaticClass();
    return false;
  };
  return font;
}
template <class C>
TPropInfo OnClickProperty() {
  return EventProperty<C>("OnClick", &TControl::OnClick, &TControl::SetOnClick);
}
