// Controls on Qt: each control with an appearance is a widget, nested as the controls are; window
// handles come from the platform's window table.
#include "vcl/Controls.h"

#include <QWidget>
#include <algorithm>
#include <vector>

#include "vcl/ControlsPrivate.h"
#include "vcl/qt/QtSupport.h"

namespace {

void SetGeometry(QWidget* w, const TControl& c) {
  w->setGeometry(c.Left(), c.Top(), std::max(0, c.Width()), std::max(0, c.Height()));
}

}  // namespace

// Deleting the widget also takes it out of the parent's widget.
TQtPeer::~TQtPeer() { delete Widget; }

LRESULT TQtPeer::WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage message{msg, wParam, lParam, 0};
  static_cast<TWinControl*>(Control)->WndProc(message);
  return message.Result;
}

QWidget* ControlWidget(const TControl* control) {
  TControlPeer* peer = control ? control->Peer() : nullptr;
  return peer ? static_cast<TQtPeer*>(peer)->Widget : nullptr;
}

void TQtPeer::Attached() {
  if (!Widget) return;
  Widget->hide();
  SetGeometry(Widget, *Control);
  Widget->setEnabled(Control->Enabled());
}

void TQtPeer::BoundsChanged() {
  if (Widget) SetGeometry(Widget, *Control);
}

void TQtPeer::EnabledChanged() {
  if (Widget) Widget->setEnabled(Control->Enabled());
}

void TQtPeer::VisibilityChanged() {
  if (Widget) Widget->setVisible(Control->Visible() && Widget->parentWidget() != nullptr);
}

void TQtPeer::FontChanged() { ApplyFont(Widget, *Control->Font()); }

void TQtPeer::ParentFontChanged() {
  // The widget inherits the parent widget's font by itself once it has none of its own.
  if (Widget) {
    Widget->setFont(QFont());
    Widget->setPalette(QPalette());
  }
}

// ---------------------------------------------------------------------------------------------
void TQtPeer::CreateHandle(HWND parent) {
  HandleOf(*static_cast<TWinControl*>(Control)) = CreateWindowHandle(this, parent);
}

QWidget* WindowWidget(HWND hwnd) {
  WindowProcedure* proc = GetWindowProcedure(hwnd);
  if (auto* peer = dynamic_cast<TQtPeer*>(proc)) return peer->Widget;
  return dynamic_cast<QWidget*>(proc);
}

void TQtPeer::DestroyHandle(HWND& handle) {
  DestroyWindow(handle);
  handle = nullptr;
}

void TQtPeer::DefaultHandler(TMessage& message) { Control->TControl::DefaultHandler(message); }

void TQtPeer::InsertControl(TControl* control) {
  if (QWidget* w = ControlWidget(control)) {
    if (Widget) {
      w->setParent(Widget);
      SetGeometry(w, *control);
    }
    TControlPeer::UpdateVisibilityOf(*control);
  }
}

void TQtPeer::RemoveControl(TControl* control) {
  if (QWidget* w = ControlWidget(control)) {
    w->hide();
    w->setParent(nullptr);
  }
}

TControlPeer* vcl_backend::NewWindowPeer(TWinControl* control) { return new TQtPeer(control); }

void vcl_backend::ApplyTabOrder(TWinControl& root) {
  // A container that takes no focus itself (a panel) puts its children in its place.
  std::vector<QWidget*> chain;
  auto collect = [&chain](auto& self, const TWinControl* parent) -> void {
    for (const TWinControl* control : TControlPeer::TabListOf(*parent)) {
      QWidget* w = ControlWidget(control);
      if (w && w->focusPolicy() != Qt::NoFocus) chain.push_back(w);
      self(self, control);
    }
  };
  collect(collect, &root);
  if (chain.empty()) return;
  // The chain is a ring through the window: put the first control right after the window, so
  // that Tab in a fresh window starts there. Qt only moves widgets that take focus, so the window
  // takes it for the moment.
  if (QWidget* window = ControlWidget(&root); window && chain.front()->window() == window) {
    const Qt::FocusPolicy policy = window->focusPolicy();
    window->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(window, chain.front());
    window->setFocusPolicy(policy);
  }
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (chain[i - 1]->window() == chain[i]->window()) QWidget::setTabOrder(chain[i - 1], chain[i]);
}
