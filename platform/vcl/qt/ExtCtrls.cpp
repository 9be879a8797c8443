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
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    if (FCaption.isEmpty()) return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, FCaption);
  }

 private:
  QString FCaption;
};

}  // namespace

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  auto* frame = new TPanelWidget;
  frame->setFocusPolicy(Qt::NoFocus);
  SetPeer(new TQtPeer(this, frame));
  SetBevelOuter(FBevelOuter);
}

void TPanel::SetBevelOuter(TBevelCut value) {
  FBevelOuter = value;
  auto* frame = static_cast<QFrame*>(Widget());
  switch (value) {
    case bvLowered: frame->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case bvRaised: frame->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
    case bvNone:
    case bvSpace: frame->setFrameStyle(QFrame::NoFrame); break;
  }
  frame->setLineWidth(1);
}

void TPanel::TextChanged() {
  static_cast<TPanelWidget*>(Widget())->SetCaption(ToQString(Caption()));
}
