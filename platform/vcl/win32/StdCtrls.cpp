// Standard controls on Win32: labels, edits, buttons and check boxes are the system's STATIC,
// EDIT and BUTTON windows; an editable memo a multiline EDIT; a read-only memo a view of its own
// that paints only the rows in sight.
#include "vcl/StdCtrls.h"

#include <algorithm>

#include "vcl/ControlsPrivate.h"
#include "vcl/Forms.h"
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
  auto* peer = new TControlPeer(this, "STATIC", SS_LEFT | SS_NOPREFIX);
  peer->FitText = 0;
  SetPeer(peer);
}

void TLabel::TextChanged() {
  if (!Peer()->Window) return;
  SetWindowTextUtf8(Peer()->Window, Caption());
  Peer()->Place();
}

void TLabel::BoundsChanged() { TControl::BoundsChanged(); }

// ---------------------------------------------------------------------------------------------
TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  auto* peer = new TControlPeer(this, "EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
  SetPeer(peer);
}

std::string TEdit::Text() const {
  return Peer()->Window ? WindowText(Peer()->Window) : TControl::GetText();
}

void TEdit::SetText(const std::string& value) {
  TControl::SetText(value);
  if (Peer()->Window) SetWindowTextUtf8(Peer()->Window, value);
}

// ---------------------------------------------------------------------------------------------
TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  auto* peer = new TControlPeer(this, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON);
  peer->OnCommand = [this](WORD code) {
    if (code == BN_CLICKED) Click();
  };
  SetPeer(peer);
}

void TButton::TextChanged() {
  if (Peer()->Window) SetWindowTextUtf8(Peer()->Window, Caption());
}

// ---------------------------------------------------------------------------------------------
TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  auto* peer = new TControlPeer(this, "BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX);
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
  if (!Peer()->Window) return;
  SetWindowTextUtf8(Peer()->Window, Caption());
  Peer()->Place();
}

void TCheckBox::SetChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  if (Peer()->Window)
    SendMessageA(Peer()->Window, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
  // A value read with a layout is a state, not a click.
  if (!ComponentState().Contains(csLoading)) Click();
}

// ---------------------------------------------------------------------------------------------
// The memo's lines: the list is the truth, and the window catches up once per turn of the loop
// with everything added since (a message posted to itself, at most one waiting). The read-only
// view only learns how many lines there are now.
class TMemo::TMemoLines final : public TStrings {
 public:
  explicit TMemoLines(TMemo* memo) : FMemo(memo) { FView.SetLines(&Items()); }

  int Add(const std::string& s) override {
    const int index = OwnChange([&] { return TStrings::Add(s); });
    if (!FTakingUserEdit) Schedule();
    return index;
  }

  void Clear() override {
    OwnChange([this] {
      TStrings::Clear();
      return 0;
    });
    FRebuild = false;
    FShown = 0;
    HWND hwnd = FMemo->Peer()->Window;
    if (!hwnd) return;
    if (FMemo->ReadOnly()) {
      // At once: the view must never show a row the list no longer has.
      FView.Reset(0);
    } else if (!FTakingUserEdit) {
      const TFlagScope scope(FUpdatingWindow);
      SetWindowTextW(hwnd, L"");
    }
  }

  LogView& View() { return FView; }

  // The window is new: it shows the lines as they are now.
  void WindowCreated(HWND hwnd) {
    FPending = false;
    FRebuild = false;
    if (FMemo->ReadOnly()) {
      FView.Attach(hwnd);
      FView.SetHorizontalScrolling(FMemo->ScrollBars() == ssHorizontal ||
                                   FMemo->ScrollBars() == ssBoth);
      FView.SetWordWrap(FMemo->WordWrap());
      FView.Reset(Count());
      FShown = Count();
      return;
    }
    SendMessageA(hwnd, EM_SETLIMITTEXT, 0, 0);
    const TFlagScope scope(FUpdatingWindow);
    SetWindowTextW(hwnd, ToWide(Joined(0)).c_str());
    FShown = Count();
  }
  void WindowDestroyed() {
    FView.Attach(nullptr);
    FPending = false;
  }

  void Update() {
    FPending = false;
    HWND hwnd = FMemo->Peer()->Window;
    if (!hwnd) return;
    if (FMemo->ReadOnly()) {
      if (FRebuild)
        FView.Reset(Count());
      else
        FView.Grow(Count());
      FRebuild = false;
      FShown = Count();
      return;
    }
    const TFlagScope scope(FUpdatingWindow);
    if (FRebuild) {
      SetWindowTextW(hwnd, ToWide(Joined(0)).c_str());
      FRebuild = false;
    } else if (FShown < Count()) {
      // Appended at the end in one piece, after a line break when there are lines before.
      const int length = GetWindowTextLengthW(hwnd);
      SendMessageW(hwnd, EM_SETSEL, static_cast<WPARAM>(length), length);
      const std::string text = (FShown > 0 ? "\r\n" : "") + Joined(FShown);
      SendMessageW(hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(ToWide(text).c_str()));
      SendMessageW(hwnd, EM_SCROLLCARET, 0, 0);
    }
    FShown = Count();
  }

  // What the user typed into an editable memo becomes the lines.
  void TakeUserEdit() {
    if (FUpdatingWindow) return;
    const TFlagScope scope(FTakingUserEdit);
    FRebuild = false;
    const std::string text = WindowText(FMemo->Handle());
    TStrings::Clear();
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find("\r\n", start);
      OwnChange([&] {
        return TStrings::Add(text.substr(start, end == std::string::npos ? end : end - start));
      });
      if (end == std::string::npos) break;
      start = end + 2;
    }
    FShown = Count();
  }

 protected:
  void Changed() override {
    // A change other than adding or clearing: show the list anew.
    if (FInOwnChange) return;
    FRebuild = true;
    Schedule();
  }

 private:
  template <class F>
  int OwnChange(F&& change) {
    const TFlagScope scope(FInOwnChange);
    return change();
  }

  void Schedule() {
    if (FPending) return;
    if (HWND hwnd = FMemo->Peer()->Window)
      FPending = PostMessageA(hwnd, CM_UPDATELINES, 0, 0) != FALSE;
  }

  std::string Joined(int from) const {
    const std::vector<std::string>& items = Items();
    std::size_t size = 0;
    for (std::size_t i = static_cast<std::size_t>(from); i < items.size(); ++i)
      size += items[i].size() + 2;
    std::string text;
    text.reserve(size);
    for (std::size_t i = static_cast<std::size_t>(from); i < items.size(); ++i) {
      if (i > static_cast<std::size_t>(from)) text += "\r\n";
      text += items[i];
    }
    return text;
  }

  TMemo* FMemo;
  LogView FView;
  int FShown = 0;  // lines the window has
  bool FPending = false;
  bool FRebuild = false;
  bool FInOwnChange = false;
  bool FUpdatingWindow = false;
  bool FTakingUserEdit = false;
};

namespace {

// The window a memo is made of: an editable memo is the system's multiline edit, a read-only one
// the class library's view.
void StyleMemo(TControlPeer* peer, bool readOnly, TScrollStyle bars, bool wordWrap) {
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
  FLines = std::make_unique<TMemoLines>(this);
  auto* peer = new TControlPeer(this, "EDIT", 0);
  StyleMemo(peer, FReadOnly, FScrollBars, FWordWrap);
  peer->View = &FLines->View();
  peer->Created = [this] { FLines->WindowCreated(Handle()); };
  peer->OnCommand = [this](WORD code) {
    if (code == EN_CHANGE && !FReadOnly) FLines->TakeUserEdit();
  };
  peer->Handler = [this](TMessage& m) {
    if (m.Msg == CM_UPDATELINES) {
      FLines->Update();
      m.Result = 0;
      return true;
    }
    if (m.Msg == WM_DESTROY) FLines->WindowDestroyed();
    return FReadOnly && FLines->View().Message(m);
  };
  SetPeer(peer);
}

// The two kinds of memo are different windows: a memo that changes kind gets a new one.
void TMemo::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  FReadOnly = value;
  StyleMemo(Peer(), FReadOnly, FScrollBars, FWordWrap);
  if (HandleAllocated()) {
    DestroyWindow(Handle());
    Handle();
  }
}

void TMemo::SetScrollBars(TScrollStyle value) {
  if (value == FScrollBars) return;
  FScrollBars = value;
  StyleMemo(Peer(), FReadOnly, FScrollBars, FWordWrap);
  if (HandleAllocated()) {
    DestroyWindow(Handle());
    Handle();
  }
}

// The view wraps anew; the system's edit takes the style only with a new window.
void TMemo::SetWordWrap(bool value) {
  if (value == FWordWrap) return;
  FWordWrap = value;
  StyleMemo(Peer(), FReadOnly, FScrollBars, FWordWrap);
  if (!HandleAllocated()) return;
  if (FReadOnly) {
    FLines->View().SetWordWrap(value);
  } else {
    DestroyWindow(Handle());
    Handle();
  }
}
