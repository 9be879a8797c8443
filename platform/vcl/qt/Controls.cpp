// Controls on Qt: each control with an appearance is a widget, nested as the controls are; window
// handles come from the platform's window table.
#include "vcl/Controls.h"

#include <QWidget>
#include <algorithm>
#include <vector>

#include "vcl/ControlsPrivate.h"
#include "vcl/qt/QtSupport.h"

void TControlPeerDelete::operator()(TControlPeer* peer) const {
  // Deleting the widget also takes it out of the parent's widget.
  delete peer->Widget;
  delete peer;
}

LRESULT TControlPeer::WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage message{msg, wParam, lParam, 0};
  static_cast<TWinControl*>(Control)->WndProc(message);
  return message.Result;
}

QWidget* TControl::Widget() const { return FPeer ? FPeer->Widget : nullptr; }

void TControl::SetPeer(TControlPeer* peer) {
  FPeer.reset(peer);
  QWidget* widget = Widget();
  if (!widget) return;
  widget->hide();
  widget->setGeometry(FLeft, FTop, std::max(0, FWidth), std::max(0, FHeight));
  widget->setEnabled(FEnabled);
}

void TControl::PeerBoundsChanged() {
  if (QWidget* w = Widget()) w->setGeometry(FLeft, FTop, std::max(0, FWidth), std::max(0, FHeight));
}

void TControl::PeerEnabledChanged() {
  if (QWidget* w = Widget()) w->setEnabled(FEnabled);
}

void TControl::UpdateWidgetVisibility() {
  QWidget* w = Widget();
  if (!w) return;
  w->setVisible(FVisible && w->parentWidget() != nullptr);
}

void TControl::PeerFontChanged() { ApplyFont(Widget(), *FFont); }

void TControl::PeerParentFontChanged() {
  // The widget inherits the parent widget's font by itself once it has none of its own.
  if (QWidget* w = Widget()) {
    w->setFont(QFont());
    w->setPalette(QPalette());
  }
}

// ---------------------------------------------------------------------------------------------
void TWinControl::CreateHandle() {
  if (!FPeer) FPeer.reset(new TControlPeer(this));
  FHandle = CreateWindowHandle(FPeer.get(), IsTopLevel() ? nullptr : Parent()->Handle());
}

QWidget* WindowWidget(HWND hwnd) {
  WindowProcedure* proc = GetWindowProcedure(hwnd);
  if (auto* peer = dynamic_cast<TControlPeer*>(proc)) return peer->Widget;
  return dynamic_cast<QWidget*>(proc);
}

void TWinControl::DestroyHandle() {
  DestroyWindow(FHandle);
  FHandle = nullptr;
}

void TWinControl::DefaultHandler(TMessage& message) { TControl::DefaultHandler(message); }

void TWinControl::PeerInsertControl(TControl* control) {
  if (QWidget* w = control->Widget()) {
    if (Widget()) {
      w->setParent(Widget());
      w->setGeometry(control->FLeft, control->FTop, std::max(0, control->FWidth),
                     std::max(0, control->FHeight));
    }
    control->UpdateWidgetVisibility();
  }
}

void TWinControl::PeerRemoveControl(TControl* control) {
  if (QWidget* w = control->Widget()) {
    w->hide();
    w->setParent(nullptr);
  }
}

void TWinControl::UpdateTabOrder() {
  TWinControl* root = this;
  while (root->Parent()) root = root->Parent();
  // A container that takes no focus itself (a panel) puts its children in its place.
  std::vector<QWidget*> chain;
  auto collect = [&chain](auto& self, const TWinControl* parent) -> void {
    for (const TWinControl* control : parent->FTabList) {
      QWidget* w = control->Widget();
      if (w && w->focusPolicy() != Qt::NoFocus) chain.push_back(w);
      self(self, control);
    }
  };
  collect(collect, root);
  if (chain.empty()) return;
  // The chain is a ring through the window: put the first control right after the window, so
  // that Tab in a fresh window starts there. Qt only moves widgets that take focus, so the window
  // takes it for the moment.
  if (QWidget* window = root->Widget(); window && chain.front()->window() == window) {
    const Qt::FocusPolicy policy = window->focusPolicy();
    window->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(window, chain.front());
    window->setFocusPolicy(policy);
  }
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (chain[i - 1]->window() == chain[i]->window()) QWidget::setTabOrder(chain[i - 1], chain[i]);
}
