// Standard controls.
#pragma once

#include <memory>

#include "vcl/Controls.h"

class TLabel : public TControl {
  VCL_DECLARE_CLASS
 public:
  explicit TLabel(TComponent* AOwner);
  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& value) { SetText(value); }

 protected:
  void TextChanged() override;
  void BoundsChanged() override;
};

class TEdit : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  explicit TEdit(TComponent* AOwner);
  // The text as the user left it.
  std::string Text() const;
  void SetText(const std::string& value);
};

class TButton : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  explicit TButton(TComponent* AOwner);
  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& value) { TControl::SetText(value); }

 protected:
  void TextChanged() override;
};

// OnClick runs when the user toggles the box and when Checked changes in code.
class TCheckBox : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  explicit TCheckBox(TComponent* AOwner);
  std::string Caption() const { return GetText(); }
  void SetCaption(const std::string& value) { SetText(value); }
  bool Checked() const { return FChecked; }
  void SetChecked(bool value);

 protected:
  void TextChanged() override;

 private:
  friend struct TCheckBoxPeer;
  bool FChecked = false;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
extern const TEnumTypeInfo ScrollStyleType;

// Lines is the truth; the widget is brought up to date once per turn of the loop, so lines that
// arrive in bursts cost little. The view follows the last line unless the user has scrolled up.
class TMemo : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;
  TStrings* Lines() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle value);
  // Long lines wrap at the memo's width, unless it has a horizontal bar to scroll them by.
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value);
  // What Lines is: the class library's own, defined where its back ends see it.
  class TMemoLines;

 private:
  std::unique_ptr<TMemoLines> FLines;
  bool FReadOnly = false;
  TScrollStyle FScrollBars = ssNone;
  bool FWordWrap = true;
};
