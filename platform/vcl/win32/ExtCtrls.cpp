// Panels on Win32: a plain child window that holds controls, its bevel and caption painted by
// itself.
#include "vcl/ExtCtrls.h"

#include "vcl/win32/Win32Support.h"

namespace {

void PaintPanel(TPanel* panel, HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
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

}  // namespace

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  auto* peer =
      new TWin32Peer(this, kControlClass, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT);
  peer->Handler = [this](TMessage& m) {
    if (m.Msg == WM_PAINT) {
      PaintPanel(this, Handle());
      m.Result = 0;
      return true;
    }
    if (m.Msg == WM_ERASEBKGND) {
      m.Result = 1;
      return true;
    }
    return false;
  };
  SetPeer(peer);
}

void TPanel::SetBevelOuter(TBevelCut value) {
  FBevelOuter = value;
  if (HandleAllocated()) InvalidateRect(Handle(), nullptr, TRUE);
}

void TPanel::TextChanged() {
  if (HandleAllocated()) InvalidateRect(Handle(), nullptr, TRUE);
}
