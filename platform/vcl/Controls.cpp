#include "vcl/Controls.h"

#include <algorithm>
#include <array>

#include "vcl/BackEndPrivate.h"
#include "vcl/ControlsPrivate.h"

const TEnumTypeInfo AlignType{
    "TAlign", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"}};

// ---------------------------------------------------------------------------------------------
const TClassInfo& TControl::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TControl", TComponent::StaticClass(), ConstructComponent<TControl>,
      {
          IntegerProperty<TControl>("Left", &TControl::Left, &TControl::SetLeft),
          IntegerProperty<TControl>("Top", &TControl::Top, &TControl::SetTop),
          IntegerProperty<TControl>("Width", &TControl::Width, &TControl::SetWidth),
          IntegerProperty<TControl>("Height", &TControl::Height, &TControl::SetHeight),
          EnumProperty<TControl, TAlign>("Align", AlignType, &TControl::Align, &TControl::SetAlign,
                                         alNone),
          BooleanProperty<TControl>("Enabled", &TControl::Enabled, &TControl::SetEnabled, true),
          BooleanProperty<TControl>("Visible", &TControl::Visible, &TControl::SetVisible, true),
          FontProperty<TControl>(),
      });
  return info;
}

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {
  FFont->OnChange = [this] {
    if (!FCopyingParentFont) FParentFont = false;
    FontChanged();
  };
}

TControl::~TControl() {
  // The peer goes first, so that leaving the parent has no widget or window left to move about;
  // its end also takes it out of the parent's.
  FPeer.reset();
  if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  for (TWinControl* p = parent; p; p = p->Parent())
    if (p == this) throw EInvalidOperation("A control cannot be a parent of itself");
  if (FParent) FParent->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

void TControl::SetParentComponent(TComponent* parent) {
  if (!parent) {
    SetParent(nullptr);
    return;
  }
  SetParent(As<TWinControl>(parent));
}

TComponent* TControl::GetParentComponent() const { return FParent; }

void TControl::SetBounds(int left, int top, int width, int height) {
  // Within the largest size a window system takes (Qt's largest widget), so that position plus
  // size, and every sum the alignment makes, stays far from overflowing.
  static constexpr int kLargest = (1 << 24) - 1;
  auto limit = [](int v) { return std::clamp(v, -kLargest, kLargest); };
  left = limit(left);
  top = limit(top);
  width = limit(width);
  height = limit(height);
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  BoundsChanged();
}

void TControl::BoundsChanged() {
  PeerBoundsChanged();
  // An aligned control that changes its size changes the room left to its siblings.
  if (FParent && FAlign != alNone) FParent->Realign();
}

void TControl::SetAlign(TAlign value) {
  if (value == FAlign) return;
  FAlign = value;
  if (FParent) FParent->Realign();
}

void TControl::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  PeerEnabledChanged();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  UpdateWidgetVisibility();
  if (FParent && FAlign != alNone) FParent->Realign();
}

void TControl::Click() {
  if (FOnClick.Assigned()) FOnClick(this);
}

std::string TControl::GetText() const { return FText; }

void TControl::SetText(const std::string& value) {
  if (value == FText) return;
  FText = value;
  TextChanged();
}

void TControl::SetParentFont(bool value) {
  if (value == FParentFont) return;
  FParentFont = value;
  if (value) {
    ParentFontChanged();
  } else {
    FontChanged();
  }
}

void TControl::ParentFontChanged() {
  if (!FParentFont) return;
  if (FParent) {
    const TFlagScope scope(FCopyingParentFont);
    FFont->Assign(*FParent->Font());
  }
  PeerParentFontChanged();
}

void TControl::FontChanged() {
  if (!FParentFont) PeerFontChanged();
  if (auto* self = dynamic_cast<TWinControl*>(this))
    for (TControl* child : self->FControls) child->ParentFontChanged();
}

// ---------------------------------------------------------------------------------------------
const TClassInfo& TWinControl::StaticClass() {
  static const TClassInfo info =
      MakeClassInfo("TWinControl", TControl::StaticClass(), ConstructComponent<TWinControl>);
  return info;
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Nothing is laid out or reordered for children that are about to go.
  Destroying();
  while (!FControls.empty()) delete FControls.back();
  // Leaving the parent's tab list now, while this is still a windowed control; the rest of leaving
  // the parent happens in ~TControl.
  if (TWinControl* parent = Parent())
    parent->FTabList.erase(std::remove(parent->FTabList.begin(), parent->FTabList.end(), this),
                           parent->FTabList.end());
  if (FHandle) DestroyHandle();
}

HWND TWinControl::Handle() {
  if (!FHandle) {
    // The parent's window first: a child window is made inside it (and on some back ends the
    // parent makes its children's windows on the way).
    if (!IsTopLevel() && !Parent())
      throw EInvalidOperation("Control '" + Name() + "' has no parent window");
    if (!IsTopLevel()) Parent()->Handle();
    if (!FHandle) CreateHandle();
  }
  return FHandle;
}

// The back end makes the window; a parent's may have made this one's on the way.
void TWinControl::CreateHandle() {
  if (!FPeer) FPeer.reset(vcl_backend::NewWindowPeer(this));
  HWND parent = IsTopLevel() ? nullptr : Parent()->Handle();
  if (!FHandle) FPeer->CreateHandle(parent);
}

void TWinControl::WndProc(TMessage& message) { Dispatch(message); }

void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  control->FParent = this;
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    FTabList.push_back(win);
    // A tab order set before the control had a parent takes effect now.
    if (win->FLoadedTabOrder >= 0 && !win->ComponentState().Contains(csLoading)) {
      MoveInTabList(win, win->FLoadedTabOrder);
      win->FLoadedTabOrder = -1;
    }
  }
  PeerInsertControl(control);
  control->ParentFontChanged();
  UpdateTabOrder();
  if (control->FAlign != alNone) Realign();
}

void TWinControl::RemoveControl(TControl* control) {
  auto it = std::find(FControls.begin(), FControls.end(), control);
  if (it == FControls.end()) return;
  FControls.erase(it);
  if (auto* win = dynamic_cast<TWinControl*>(control))
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), win), FTabList.end());
  control->FParent = nullptr;
  PeerRemoveControl(control);
  if (ComponentState().Contains(csDestroying)) return;
  UpdateTabOrder();
  if (control->FAlign != alNone) Realign();
}

int TWinControl::TabOrder() const {
  if (!Parent()) return FLoadedTabOrder;
  const auto& list = Parent()->FTabList;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int value) {
  // While a layout is read the siblings that come later are not there yet: keep the value and
  // sort them all when reading ends.
  if (!Parent() || ComponentState().Contains(csLoading)) {
    FLoadedTabOrder = value;
    return;
  }
  Parent()->MoveInTabList(this, value);
  Parent()->UpdateTabOrder();
}

void TWinControl::MoveInTabList(TWinControl* control, int index) {
  auto it = std::find(FTabList.begin(), FTabList.end(), control);
  if (it == FTabList.end()) return;
  FTabList.erase(it);
  const int count = static_cast<int>(FTabList.size());
  const int at = std::clamp(index, 0, count);
  FTabList.insert(FTabList.begin() + at, control);
}

void TWinControl::Loaded() {
  TControl::Loaded();
  if (TWinControl* parent = Parent(); parent && FLoadedTabOrder >= 0) {
    // Every sibling read with the layout is there by now: order them by what they stored, those
    // that stored nothing keep their places.
    std::vector<std::pair<int, TWinControl*>> keyed;
    const auto& list = parent->FTabList;
    for (std::size_t i = 0; i < list.size(); ++i)
      keyed.emplace_back(
          list[i]->FLoadedTabOrder >= 0 ? list[i]->FLoadedTabOrder : static_cast<int>(i), list[i]);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) parent->FTabList[i] = keyed[i].second;
    FLoadedTabOrder = -1;
  }
  Realign();
  UpdateTabOrder();
}

void TWinControl::BoundsChanged() {
  TControl::BoundsChanged();
  Realign();
}

void TWinControl::Realign() {
  if (FRealigning) return;
  const TComponentState state = ComponentState();
  if (state.Contains(csDestroying) || state.Contains(csLoading)) return;
  const TFlagScope scope(FRealigning);

  int left = 0, top = 0, right = ClientWidth(), bottom = ClientHeight();
  auto aligned = [this](TAlign align) {
    std::vector<TControl*> list;
    for (TControl* c : FControls)
      if (c->FAlign == align && c->FVisible) list.push_back(c);
    // Controls of the same alignment stack in the order of their positions on that side.
    std::stable_sort(list.begin(), list.end(), [align](const TControl* a, const TControl* b) {
      switch (align) {
        case alTop: return a->FTop < b->FTop;
        case alBottom: return a->FTop + a->FHeight > b->FTop + b->FHeight;
        case alLeft: return a->FLeft < b->FLeft;
        case alRight: return a->FLeft + a->FWidth > b->FLeft + b->FWidth;
        default: return false;
      }
    });
    return list;
  };
  const auto width = [&] { return std::max(0, right - left); };
  const auto height = [&] { return std::max(0, bottom - top); };
  for (TControl* c : aligned(alTop)) {
    c->SetBounds(left, top, width(), c->FHeight);
    top += c->FHeight;
  }
  for (TControl* c : aligned(alBottom)) {
    bottom -= c->FHeight;
    c->SetBounds(left, bottom, width(), c->FHeight);
  }
  for (TControl* c : aligned(alLeft)) {
    c->SetBounds(left, top, c->FWidth, height());
    left += c->FWidth;
  }
  for (TControl* c : aligned(alRight)) {
    right -= c->FWidth;
    c->SetBounds(right, top, c->FWidth, height());
  }
  for (TControl* c : aligned(alClient)) c->SetBounds(left, top, width(), height());
}

// ---------------------------------------------------------------------------------------------
// The back end's side (see BackEndPrivate.h).

void TControlPeerDelete::operator()(TControlPeer* peer) const { delete peer; }

void TControl::SetPeer(TControlPeer* peer) {
  FPeer.reset(peer);
  if (FPeer) FPeer->Attached();
}

void TControl::PeerBoundsChanged() {
  if (FPeer) FPeer->BoundsChanged();
}

void TControl::PeerEnabledChanged() {
  if (FPeer) FPeer->EnabledChanged();
}

void TControl::UpdateWidgetVisibility() {
  if (FPeer) FPeer->VisibilityChanged();
}

void TControl::PeerFontChanged() {
  if (FPeer) FPeer->FontChanged();
}

void TControl::PeerParentFontChanged() {
  if (FPeer) FPeer->ParentFontChanged();
}

void TWinControl::DestroyHandle() {
  if (FPeer) FPeer->DestroyHandle(FHandle);
}

void TWinControl::DefaultHandler(TMessage& message) {
  if (FPeer) {
    FPeer->DefaultHandler(message);
  } else {
    TControl::DefaultHandler(message);
  }
}

// A windowed control without an appearance of its own gets its peer once children come.
void TWinControl::PeerInsertControl(TControl* control) {
  if (!FPeer) SetPeer(vcl_backend::NewWindowPeer(this));
  FPeer->InsertControl(control);
}

void TWinControl::PeerRemoveControl(TControl* control) {
  if (!FPeer) SetPeer(vcl_backend::NewWindowPeer(this));
  FPeer->RemoveControl(control);
}

void TWinControl::UpdateTabOrder() {
  TWinControl* root = this;
  while (root->Parent()) root = root->Parent();
  vcl_backend::ApplyTabOrder(*root);
}
