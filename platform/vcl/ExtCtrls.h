// Panels.
#pragma once

#include "vcl/Controls.h"

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
extern const TEnumTypeInfo BevelCutType;

class TPanel : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  explicit TPanel(TComponent* AOwner);
  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& value) { SetText(value); }
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut value);

 protected:
  void TextChanged() override;

 private:
  // Must agree with the default that StaticClass gives for BevelOuter: the layout writer leaves
  // out a value equal to that default, and reading back then relies on this one.
  TBevelCut FBevelOuter = bvRaised;
};
