// Panels where nothing is drawn: a window that holds others, with its caption.
#include "vcl/ExtCtrls.h"

#include "vcl/headless/HeadlessSupport.h"

namespace {

class PanelPeer final : public THeadlessPeer, public TPanelPeer {
 public:
  explicit PanelPeer(TPanel* panel) : THeadlessPeer(panel) {}
  void BevelChanged() override {}
  void CaptionChanged() override { Text = static_cast<TPanel*>(Control)->Caption(); }
};

}  // namespace

TControlPeer* vcl_backend::NewPanelPeer(TPanel* panel) { return new PanelPeer(panel); }
