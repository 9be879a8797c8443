// Panels on Qt: a frame widget.
#include "vcl/ExtCtrls.h"

#include <QFrame>
#include <QPainter>

#include "vcl/qt/QtSupport.h"

namespace {

// A frame with its caption in the middle, under whatever the panel holds.
class TPanelWidget final : public QFrame {
 public:
  void SetCaption(const QString& caption) {
    FCaption = caption;
    // Only schedules a paint, so several captions set in one go are drawn once, with the last.
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    if (FCaption.isEmpty()) return;
    QPainter painter(this);
    // The contents rectangle leaves out the frame: with a bevel one pixel wide, a 100 by 40 panel
    // centres its caption in 98 by 38.
    painter.drawText(contentsRect(), Qt::AlignCenter, FCaption);
  }

 private:
  QString FCaption;
};

class PanelPeer final : public TQtPeer, public TPanelPeer {
 public:
  explicit PanelPeer(TPanel* panel) : TQtPeer(panel, new TPanelWidget) {
    // ApplyTabOrder passes over a widget with this policy but still collects the controls inside
    // it.
    Frame()->setFocusPolicy(Qt::NoFocus);
    BevelChanged();
  }
  void BevelChanged() override {
    switch (static_cast<TPanel*>(Control)->BevelOuter()) {
      case bvLowered: Frame()->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
      case bvRaised: Frame()->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
      case bvNone:
      case bvSpace: Frame()->setFrameStyle(QFrame::NoFrame); break;
    }
    Frame()->setLineWidth(1);
  }
  void CaptionChanged() override {
    Frame()->SetCaption(ToQString(static_cast<TPanel*>(Control)->Caption()));
  }

 private:
  // The cast relies on the constructor handing the base a TPanelWidget; another kind of widget
  // there would break it.
  TPanelWidget* Frame() const { return static_cast<TPanelWidget*>(Widget); }
};

}  // namespace

TControlPeer* vcl_backend::NewPanelPeer(TPanel* panel) { return new PanelPeer(panel); }
