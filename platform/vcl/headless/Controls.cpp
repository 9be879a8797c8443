// Controls where nothing is drawn: each control's peer keeps the window's side, nested as the
// controls are; window handles come from the platform's window table.
#include "vcl/Controls.h"

#include <algorithm>

#include "vcl/headless/HeadlessSupport.h"

// Stands in for a window system: every peer records as plain fields where its control lies,
// whether it shows and whether it is enabled. Peers form a tree through Outer and Inner, which
// InsertControl and RemoveControl keep in step, and messages to a window handle pass through the
// peer to the control's WndProc. The links are raw pointers without ownership, so a dying peer
// takes itself out of its parent's list and clears Outer in its children.
THeadlessPeer::~THeadlessPeer() {
  if (Outer) std::erase(Outer->Inner, this);
  for (THeadlessPeer* inner : Inner) inner->Outer = nullptr;
}

LRESULT THeadlessPeer::WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage message{msg, wParam, lParam, 0};
  static_cast<TWinControl*>(Control)->WndProc(message);
  return message.Result;
}

THeadlessPeer* HeadlessPeerOf(const TControl* control) {
  return control ? static_cast<THeadlessPeer*>(control->Peer()) : nullptr;
}

bool THeadlessPeer::Showing() const {
  for (const THeadlessPeer* p = this; p; p = p->Outer)
    if (!p->Shown) return false;
  return true;
}

void THeadlessPeer::Attached() {
  Shown = false;
  BoundsChanged();
  Enabled = Control->Enabled();
}

void THeadlessPeer::BoundsChanged() {
  Bounds = {Control->Left(), Control->Top(), std::max(0, Control->Width()),
            std::max(0, Control->Height())};
}

void THeadlessPeer::EnabledChanged() { Enabled = Control->Enabled(); }

// Visible alone is not enough: without a parent the control stays unshown.
void THeadlessPeer::VisibilityChanged() { Shown = Control->Visible() && Outer != nullptr; }

void THeadlessPeer::CreateHandle(HWND parent) {
  HandleOf(*static_cast<TWinControl*>(Control)) = CreateWindowHandle(this, parent);
}

void THeadlessPeer::DestroyHandle(HWND& handle) {
  DestroyWindow(handle);
  handle = nullptr;
}

void THeadlessPeer::DefaultHandler(TMessage& message) {
  // The qualified name calls TControl's own version directly, bypassing virtual dispatch and so
  // any override in a derived class.
  Control->TControl::DefaultHandler(message);
}

void THeadlessPeer::InsertControl(TControl* control) {
  if (THeadlessPeer* inner = HeadlessPeerOf(control)) {
    // Leaving the former parent first keeps a peer in one Inner list at a time; inserting it again
    // under the same parent moves it to the end.
    if (inner->Outer) std::erase(inner->Outer->Inner, inner);
    inner->Outer = this;
    Inner.push_back(inner);
    inner->BoundsChanged();
    // Comes after Outer is set, since VisibilityChanged reads it.
    TControlPeer::UpdateVisibilityOf(*control);
  }
}

void THeadlessPeer::RemoveControl(TControl* control) {
  // A control that has since moved to another parent keeps its new links.
  if (THeadlessPeer* inner = HeadlessPeerOf(control); inner && inner->Outer == this) {
    std::erase(Inner, inner);
    inner->Outer = nullptr;
    inner->Shown = false;
  }
}

TControlPeer* vcl_backend::NewWindowPeer(TWinControl* control) {
  return new THeadlessPeer(control);
}

void vcl_backend::ApplyTabOrder(TWinControl& root) {
  // A container that takes no focus itself (a panel) puts its children in its place.
  std::vector<TControl*> chain;
  // Depth first, each control ahead of its children; the lambda gets itself as `self` because it
  // cannot name itself. A button, a panel holding two edits and a check box give button, edit,
  // edit, check box.
  auto collect = [&chain](auto& self, const TWinControl* parent) -> void {
    for (TWinControl* control : TControlPeer::TabListOf(*parent)) {
      const THeadlessPeer* peer = HeadlessPeerOf(control);
      if (peer && peer->TakesFocus) chain.push_back(control);
      self(self, control);
    }
  };
  collect(collect, &root);
  if (THeadlessPeer* peer = HeadlessPeerOf(&root)) peer->TabChain = std::move(chain);
}
