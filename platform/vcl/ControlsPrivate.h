// What the class library's control units share about their Qt widgets; not for use above the
// platform.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

class QFont;
class QWidget;

// Texts may be file names, which are bytes: those that are not UTF-8 travel through the widget as
// the lone surrogates that stand for them, so a name put into a field comes out the same.
inline QString ToQString(const std::string& s) { return QString::fromStdU16String(Utf8ToUtf16(s)); }
inline std::string FromQString(const QString& s) {
  std::string bytes;
  return Utf16ToUtf8(s.toStdU16String(), bytes) ? bytes : s.toUtf8().toStdString();
}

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

// The Qt font for a class library font: its family when installed, else the system's sans-serif.
QFont ToQFont(const TFont& font);
// Gives `widget` the font and its colour; the widget's children inherit both unless they have
// their own.
void ApplyFont(QWidget* widget, const TFont& font);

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
