// Panels: what they publish.
#include "vcl/ExtCtrls.h"

#include "vcl/ControlsPrivate.h"

const TEnumTypeInfo BevelCutType{"TBevelCut", {"bvNone", "bvLowered", "bvRaised", "bvSpace"}};

const TClassInfo& TPanel::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TPanel", TWinControl::StaticClass(), ConstructComponent<TPanel>,
      {CaptionProperty<TPanel>(),
       EnumProperty<TPanel, TBevelCut>("BevelOuter", BevelCutType, &TPanel::BevelOuter,
                                       &TPanel::SetBevelOuter, bvRaised),
       TabOrderProperty<TPanel>()});
  return info;
}
