// Panels on Win32: a plain child window that holds controls, its bevel and caption painted by
// itself.
#include "vcl/ExtCtrls.h"

#include "vcl/win32/Win32Support.h"

namespace {

// Draws a panel in one pass, face colour first, then the bevel, then the centred caption. The peer
// below routes WM_PAINT here and answers a bevel or caption change by invalidating the window, so
// each paint reads the panel's current properties.
void PaintPanel(TPanel* panel, HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  // BF_ADJUST shrinks r to the inside of the edge, so the caption is then centred within the bevel
  // rather than over it.
  if (panel->BevelOuter() == bvRaised) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
  if (panel->BevelOuter() == bvLowered) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  const std::wstring caption = ToWide(panel->Caption());
  if (!caption.empty()) {
    HGDIOBJ old = SelectObject(dc, FontHandle(*panel->Font()));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
  }
  EndPaint(hwnd, &ps);
}

class PanelPeer final : public TWin32Peer, public TPanelPeer {
 public:
  explicit PanelPeer(TPanel* panel)
      : TWin32Peer(panel, kControlClass, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT) {
    Handler = [panel](TMessage& m) {
      if (m.Msg == WM_PAINT) {
        PaintPanel(panel, panel->Handle());
        m.Result = 0;
        return true;
      }
      // Reporting the background as erased avoids a flash of it: PaintPanel fills the whole client
      // area itself.
      if (m.Msg == WM_ERASEBKGND) {
        m.Result = 1;
        return true;
      }
      return false;
    };
  }
  void BevelChanged() override { Repaint(); }
  void CaptionChanged() override { Repaint(); }

 private:
  void Repaint() {
    auto* panel = static_cast<TPanel*>(Control);
    // Before the window exists there is nothing to invalidate.
    if (panel->HandleAllocated()) InvalidateRect(panel->Handle(), nullptr, TRUE);
  }
};

}  // namespace

TControlPeer* vcl_backend::NewPanelPeer(TPanel* panel) { return new PanelPeer(panel); }
