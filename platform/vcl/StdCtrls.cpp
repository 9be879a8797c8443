// Standard controls: what they publish.
#include "vcl/StdCtrls.h"

#include "vcl/BackEndPrivate.h"
#include "vcl/ControlsPrivate.h"
#include "vcl/LogModelPrivate.h"

// Publishes the standard controls' properties and passes their changes on to platform peers. Each
// StaticClass builds its class info from the parent's info, a construct function and a property
// list. Constructors get their peer from vcl_backend, and setters store a value before telling the
// peer.
const TEnumTypeInfo ScrollStyleType{"TScrollStyle",
                                    {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"}};

const TClassInfo& TLabel::StaticClass() {
  // A function's static is built on the first call, so the parent's info is ready whatever order
  // the source files are initialized in.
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
  // Defaults here must match the fields' initial values: the layout writer leaves out a property
  // equal to its default, so a mismatch would change a memo on reading back. ScrollBars is written
  // by using its value as an index into ScrollStyleType's names, 2 giving ssVertical, so those
  // must keep the enum's order.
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

// ---------------------------------------------------------------------------------------------
// What the controls do, through their peers (see BackEndPrivate.h).

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) { SetPeer(vcl_backend::NewLabelPeer(this)); }

void TLabel::TextChanged() { OfKind<TLabelPeer>(*this).CaptionChanged(); }

void TLabel::BoundsChanged() { TControl::BoundsChanged(); }

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) { SetPeer(vcl_backend::NewEditPeer(this)); }

// Asks the peer rather than TControl's stored text, which typing does not go through here.
std::string TEdit::Text() const { return OfKind<TEditPeer>(*this).Text(); }

void TEdit::SetText(const std::string& value) {
  // The qualified name is needed: a plain SetText would call this method again without end.
  TControl::SetText(value);
  OfKind<TEditPeer>(*this).SetText(value);
}

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  SetPeer(vcl_backend::NewButtonPeer(this));
}

void TButton::TextChanged() { OfKind<TButtonPeer>(*this).CaptionChanged(); }

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetPeer(vcl_backend::NewCheckBoxPeer(this));
}

void TCheckBox::TextChanged() { OfKind<TCheckBoxPeer>(*this).CaptionChanged(); }

void TCheckBox::SetChecked(bool value) {
  if (value == FChecked) return;
  // Stored before the peer is told, so if the widget reports the same state back, Toggled finds no
  // difference and returns false.
  FChecked = value;
  OfKind<TCheckBoxPeer>(*this).CheckedChanged();
  // A value read with a layout is a state, not a click.
  if (!ComponentState().Contains(csLoading)) Click();
}

// Records a state the widget already shows, so CheckedChanged is not called. Click is left to the
// caller, which learns from the result whether anything changed.
bool TCheckBoxPeer::Toggled(TCheckBox& box, bool checked) {
  if (checked == box.FChecked) return false;
  box.FChecked = checked;
  return true;
}

// The list is made in the initializer list because the peer is given a reference to it in the
// body.
TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner), FLines(std::make_unique<TMemoLines>()) {
  SetPeer(vcl_backend::NewMemoPeer(this, *FLines));
}

// The peer hears of this while FLines still exists, as members are destroyed only after the
// destructor's body.
TMemo::~TMemo() { OfKind<TMemoPeer>(*this).Destroying(); }

// The memo keeps ownership; the pointer is good only as long as the memo lives.
TStrings* TMemo::Lines() const { return FLines.get(); }

void TMemo::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  FReadOnly = value;
  OfKind<TMemoPeer>(*this).ReadOnlyChanged();
}

void TMemo::SetScrollBars(TScrollStyle value) {
  if (value == FScrollBars) return;
  FScrollBars = value;
  OfKind<TMemoPeer>(*this).ScrollBarsChanged();
}

void TMemo::SetWordWrap(bool value) {
  if (value == FWordWrap) return;
  // Holds only what was asked for: SetScrollBars leaves it alone, so WordWrap can read true while
  // a horizontal bar keeps lines from wrapping.
  FWordWrap = value;
  OfKind<TMemoPeer>(*this).WordWrapChanged();
}
