// Standard controls on Win32: labels, edits, buttons and check boxes are the system's STATIC,
// EDIT and BUTTON windows; an editable memo a multiline EDIT; a read-only memo a view of its own
// that paints only the rows in sight.
#include "vcl/StdCtrls.h"

#include <algorithm>

#include "vcl/ControlsPrivate.h"
#include "vcl/Forms.h"
#include "vcl/LogModelPrivate.h"
#include "vcl/win32/LogView.h"
#include "vcl/win32/Win32Support.h"

namespace {

std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  return FromWide(text.data(), got);
}

void SetWindowTextUtf8(HWND hwnd, const std::string& text) {
  SetWindowTextW(hwnd, ToWide(text).c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
  auto* peer = new TWin32Peer(this, "STATIC", SS_LEFT | SS_NOPREFIX);
  peer->FitText = 0;
  SetPeer(peer);
}

void TLabel::TextChanged() {
  if (!PeerOf(this)->Window) return;
  SetWindowTextUtf8(PeerOf(this)->Window, Caption());
  PeerOf(this)->Place();
}

void TLabel::BoundsChanged() { TControl::BoundsChanged(); }

// ---------------------------------------------------------------------------------------------
TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  auto* peer = new TWin32Peer(this, "EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
  SetPeer(peer);
}

std::string TEdit::Text() const {
  return PeerOf(this)->Window ? WindowText(PeerOf(this)->Window) : TControl::GetText();
}

void TEdit::SetText(const std::string& value) {
  TControl::SetText(value);
  if (PeerOf(this)->Window) SetWindowTextUtf8(PeerOf(this)->Window, value);
}

// ---------------------------------------------------------------------------------------------
TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  auto* peer = new TWin32Peer(this, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON);
  peer->OnCommand = [this](WORD code) {
    if (code == BN_CLICKED) Click();
  };
  SetPeer(peer);
}

void TButton::TextChanged() {
  if (PeerOf(this)->Window) SetWindowTextUtf8(PeerOf(this)->Window, Caption());
}

// ---------------------------------------------------------------------------------------------
TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  auto* peer = new TWin32Peer(this, "BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX);
  // The box and the gap before the text.
  peer->FitText = GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE) + 4;
  // Whoever toggles the box (the user, or code through the window), Checked follows and OnClick
  // runs; SetChecked has already stored the value, so its own toggle is not counted twice.
  peer->OnCommand = [this](WORD code) {
    if (code != BN_CLICKED) return;
    const bool checked = SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (checked == FChecked) return;
    FChecked = checked;
    Click();
  };
  peer->Created = [this] {
    SendMessageA(Handle(), BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
  };
  SetPeer(peer);
}

void TCheckBox::TextChanged() {
  if (!PeerOf(this)->Window) return;
  SetWindowTextUtf8(PeerOf(this)->Window, Caption());
  PeerOf(this)->Place();
}

void TCheckBox::SetChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  if (PeerOf(this)->Window)
    SendMessageA(PeerOf(this)->Window, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
  // A value read with a layout is a state, not a click.
  if (!ComponentState().Contains(csLoading)) Click();
}

// ---------------------------------------------------------------------------------------------
namespace {

// The memo's side of its lines on Win32: the window catches up by a message posted to itself,
// which the memo's handler turns into TMemoLines::Update. The read-only view only learns how many
// lines there are now; the system's edit takes the new lines in one piece.
class MemoLinesPeer final : public TMemoLinesPeer {
 public:
  MemoLinesPeer(TMemo* memo, TMemo::TMemoLines& lines) : FMemo(memo), FLines(lines) {
    FView.SetLines(&lines.Items());
  }

  LogView& View() { return FView; }

  bool RequestUpdate() override {
    HWND hwnd = PeerOf(FMemo)->Window;
    return hwnd && PostMessageA(hwnd, CM_UPDATELINES, 0, 0) != FALSE;
  }

  void LinesCleared(bool byUser) override {
    HWND hwnd = PeerOf(FMemo)->Window;
    if (!hwnd) return;
    if (FMemo->ReadOnly()) {
      // At once: the view must never show a row the list no longer has.
      FView.Reset(0);
    } else if (!byUser) {
      SetWindowTextW(hwnd, L"");
    }
  }

  int ShowLines(int shown, bool rebuild) override {
    const int count = FLines.Count();
    HWND hwnd = PeerOf(FMemo)->Window;
    if (!hwnd) return count;
    if (FMemo->ReadOnly()) {
      if (rebuild)
        FView.Reset(count);
      else
        FView.Grow(count);
    } else if (rebuild) {
      SetWindowTextW(hwnd, ToWide(Joined(0)).c_str());
    } else if (shown < count) {
      // Appended at the end in one piece, after a line break when there are lines before.
      const int length = GetWindowTextLengthW(hwnd);
      SendMessageW(hwnd, EM_SETSEL, static_cast<WPARAM>(length), length);
      const std::string text = (shown > 0 ? "\r\n" : "") + Joined(shown);
      SendMessageW(hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(ToWide(text).c_str()));
      SendMessageW(hwnd, EM_SCROLLCARET, 0, 0);
    }
    return count;
  }

  // The window is new: it shows the lines as they are now.
  void WindowCreated(HWND hwnd) {
    FLines.AllShown();
    if (FMemo->ReadOnly()) {
      FView.Attach(hwnd);
      FView.SetHorizontalScrolling(FMemo->ScrollBars() == ssHorizontal ||
                                   FMemo->ScrollBars() == ssBoth);
      FView.SetWordWrap(FMemo->WordWrap());
      FView.Reset(FLines.Count());
      return;
    }
    SendMessageA(hwnd, EM_SETLIMITTEXT, 0, 0);
    const TFlagScope scope = FLines.UpdatingWidget();
    SetWindowTextW(hwnd, ToWide(Joined(0)).c_str());
  }
  void WindowDestroyed() {
    FView.Attach(nullptr);
    FLines.UpdateLost();
  }

  // What the user typed into an editable memo becomes the lines.
  void TakeUserEdit() {
    if (FLines.WidgetUpdating()) return;
    const std::string text = WindowText(FMemo->Handle());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    FLines.TakeUserEdit(lines);
  }

 private:
  std::string Joined(int from) const {
    return JoinLines(FLines.Items(), from, FLines.Count() - 1, "\r\n");
  }

  TMemo* FMemo;
  TMemo::TMemoLines& FLines;
  LogView FView;
};

MemoLinesPeer& LinesPeer(TMemo::TMemoLines& lines) {
  return *static_cast<MemoLinesPeer*>(lines.Peer());
}

}  // namespace

namespace {

// The window a memo is made of: an editable memo is the system's multiline edit, a read-only one
// the class library's view.
void StyleMemo(TWin32Peer* peer, bool readOnly, TScrollStyle bars, bool wordWrap) {
  DWORD style = WS_TABSTOP;
  const bool horizontal = bars == ssHorizontal || bars == ssBoth;
  if (bars == ssVertical || bars == ssBoth) style |= WS_VSCROLL;
  if (horizontal) style |= WS_HSCROLL;
  // Long lines wrap at the width unless word wrap is off or a horizontal bar scrolls them.
  if (!readOnly)
    style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL |
             (horizontal || !wordWrap ? ES_AUTOHSCROLL : 0);
  peer->ClassName = readOnly ? kLogViewClass : "EDIT";
  peer->Style = style;
  peer->ExStyle = WS_EX_CLIENTEDGE;
}

}  // namespace

TMemo::~TMemo() {
  // The window goes while the lines it shows are still there.
  if (HandleAllocated()) DestroyWindow(Handle());
}

TStrings* TMemo::Lines() const { return FLines.get(); }

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
  FLines = std::make_unique<TMemoLines>();
  FLines->SetPeer(std::make_unique<MemoLinesPeer>(this, *FLines));
  auto* peer = new TWin32Peer(this, "EDIT", 0);
  StyleMemo(peer, FReadOnly, FScrollBars, FWordWrap);
  peer->View = &LinesPeer(*FLines).View();
  peer->Created = [this] { LinesPeer(*FLines).WindowCreated(Handle()); };
  peer->OnCommand = [this](WORD code) {
    if (code == EN_CHANGE && !FReadOnly) LinesPeer(*FLines).TakeUserEdit();
  };
  peer->Handler = [this](TMessage& m) {
    if (m.Msg == CM_UPDATELINES) {
      FLines->Update();
      m.Result = 0;
      return true;
    }
    if (m.Msg == WM_DESTROY) LinesPeer(*FLines).WindowDestroyed();
    return FReadOnly && LinesPeer(*FLines).View().Message(m);
  };
  SetPeer(peer);
}

// The two kinds of memo are different windows: a memo that changes kind gets a new one.
void TMemo::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  FReadOnly = value;
  StyleMemo(PeerOf(this), FReadOnly, FScrollBars, FWordWrap);
  if (HandleAllocated()) {
    DestroyWindow(Handle());
    Handle();
  }
}

void TMemo::SetScrollBars(TScrollStyle value) {
  if (value == FScrollBars) return;
  FScrollBars = value;
  StyleMemo(PeerOf(this), FReadOnly, FScrollBars, FWordWrap);
  if (HandleAllocated()) {
    DestroyWindow(Handle());
    Handle();
  }
}

// The view wraps anew; the system's edit takes the style only with a new window.
void TMemo::SetWordWrap(bool value) {
  if (value == FWordWrap) return;
  FWordWrap = value;
  StyleMemo(PeerOf(this), FReadOnly, FScrollBars, FWordWrap);
  if (!HandleAllocated()) return;
  if (FReadOnly) {
    LinesPeer(*FLines).View().SetWordWrap(value);
  } else {
    DestroyWindow(Handle());
    Handle();
  }
}
