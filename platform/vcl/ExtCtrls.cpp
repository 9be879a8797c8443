// Panels: what they publish.
#include "vcl/ExtCtrls.h"

#include "vcl/BackEndPrivate.h"
#include "vcl/ControlsPrivate.h"

// The names stand in the order of TBevelCut, because a name in a layout is turned into its
// position here: bvRaised is found at 2, the enumerator's own value.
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

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  SetPeer(vcl_backend::NewPanelPeer(this));
}

void TPanel::SetBevelOuter(TBevelCut value) {
  FBevelOuter = value;
  OfKind<TPanelPeer>(*this).BevelChanged();
}

void TPanel::TextChanged() { OfKind<TPanelPeer>(*this).CaptionChanged(); }
