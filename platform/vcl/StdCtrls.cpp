// Standard controls: what they publish.
#include "vcl/StdCtrls.h"

#include "vcl/ControlsPrivate.h"

const TEnumTypeInfo ScrollStyleType{"TScrollStyle",
                                    {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"}};

const TClassInfo& TLabel::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TLabel", TControl::StaticClass(), ConstructComponent<TLabel>, {CaptionProperty<TLabel>()});
  return info;
}

const TClassInfo& TEdit::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TEdit", TWinControl::StaticClass(), ConstructComponent<TEdit>,
      {StringProperty<TEdit>("Text", &TEdit::Text, &TEdit::SetText), TabOrderProperty<TEdit>()});
  return info;
}

const TClassInfo& TButton::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TButton", TWinControl::StaticClass(), ConstructComponent<TButton>,
      {CaptionProperty<TButton>(), TabOrderProperty<TButton>(), OnClickProperty<TButton>()});
  return info;
}

const TClassInfo& TCheckBox::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TCheckBox", TWinControl::StaticClass(), ConstructComponent<TCheckBox>,
      {CaptionProperty<TCheckBox>(),
       BooleanProperty<TCheckBox>("Checked", &TCheckBox::Checked, &TCheckBox::SetChecked, false),
       TabOrderProperty<TCheckBox>(), OnClickProperty<TCheckBox>()});
  return info;
}

const TClassInfo& TMemo::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TMemo", TWinControl::StaticClass(), ConstructComponent<TMemo>,
      {ObjectProperty<TMemo, TStrings>("Lines", &TMemo::Lines),
       BooleanProperty<TMemo>("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly, false),
       EnumProperty<TMemo, TScrollStyle>("ScrollBars", ScrollStyleType, &TMemo::ScrollBars,
                                         &TMemo::SetScrollBars, ssNone),
       TabOrderProperty<TMemo>(),
       BooleanProperty<TMemo>("WordWrap", &TMemo::WordWrap, &TMemo::SetWordWrap, true)});
  return info;
}
