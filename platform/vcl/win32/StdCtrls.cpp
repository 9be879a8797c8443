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
namespace {

// A label, a button or a check box shows its caption as its window's text.
void ShowCaption(TWin32Peer* peer, const std::string& caption, bool fit) {
  if (!peer->Window) return;
  SetWindowTextUtf8(peer->Window, caption);
  if (fit) peer->Place();
}

class LabelPeer final : public TWin32Peer, public TLabelPeer {
 public:
  explicit LabelPeer(TLabel* label) : TWin32Peer(label, "STATIC", SS_LEFT | SS_NOPREFIX) {
    FitText = 0;
  }
  void CaptionChanged() override {
    ShowCaption(this, static_cast<TLabel*>(Control)->Caption(), true);
  }
};

class EditPeer final : public TWin32Peer, public TEditPeer {
 public:
  explicit EditPeer(TEdit* edit)
      : TWin32Peer(edit, "EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE) {}
  std::string Text() const override { return Window ? WindowText(Window) : TextOf(*Control); }
  void SetText(const std::string& text) override {
    if (Window) SetWindowTextUtf8(Window, text);
  }
};

class ButtonPeer final : public TWin32Peer, public TButtonPeer {
 public:
  explicit ButtonPeer(TButton* button) : TWin32Peer(button, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON) {
    OnCommand = [button](WORD code) {
      if (code == BN_CLICKED) button->Click();
    };
  }
  void CaptionChanged() override {
    ShowCaption(this, static_cast<TButton*>(Control)->Caption(), false);
  }
};

class CheckBoxPeer final : public TWin32Peer, public TCheckBoxPeer {
 public:
  explicit CheckBoxPeer(TCheckBox* box) : TWin32Peer(box, "BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX) {
    // The box and the gap before the text.
    FitText = GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE) + 4;
    // SetChecked has already stored the value, so its own toggle is not counted twice.
    OnCommand = [box](WORD code) {
      if (code != BN_CLICKED) return;
      const bool checked = SendMessageA(box->Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
      if (Toggled(*box, checked)) box->Click();
    };
    Created = [this] { CheckedChanged(); };
  }
  void CaptionChanged() override {
    ShowCaption(this, static_cast<TCheckBox*>(Control)->Caption(), true);
  }
  void CheckedChanged() override {
    if (Window)
      SendMessageA(Window, BM_SETCHECK,
                   static_cast<TCheckBox*>(Control)->Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
  }
};

}  // namespace

TControlPeer* vcl_backend::NewLabelPeer(TLabel* label) { return new LabelPeer(label); }
TControlPeer* vcl_backend::NewEditPeer(TEdit* edit) { return new EditPeer(edit); }
TControlPeer* vcl_backend::NewButtonPeer(TButton* button) { return new ButtonPeer(button); }
TControlPeer* vcl_backend::NewCheckBoxPeer(TCheckBox* box) { return new CheckBoxPeer(box); }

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

namespace {

// The two kinds of memo are different windows: a memo that changes kind gets a new one.
class MemoPeer final : public TWin32Peer, public TMemoPeer {
 public:
  MemoPeer(TMemo* memo, TMemo::TMemoLines& lines) : TWin32Peer(memo, "EDIT", 0) {
    auto linesPeer = std::make_unique<MemoLinesPeer>(memo, lines);
    MemoLinesPeer* shown = linesPeer.get();
    lines.SetPeer(std::move(linesPeer));
    Restyle();
    View = &shown->View();
    Created = [memo, shown] { shown->WindowCreated(memo->Handle()); };
    OnCommand = [memo, shown](WORD code) {
      if (code == EN_CHANGE && !memo->ReadOnly()) shown->TakeUserEdit();
    };
    Handler = [memo, &lines, shown](TMessage& m) {
      if (m.Msg == CM_UPDATELINES) {
        lines.Update();
        m.Result = 0;
        return true;
      }
      if (m.Msg == WM_DESTROY) shown->WindowDestroyed();
      return memo->ReadOnly() && shown->View().Message(m);
    };
  }
  void ReadOnlyChanged() override { Recreate(); }
  void ScrollBarsChanged() override { Recreate(); }
  // The view wraps anew; the system's edit takes the style only with a new window.
  void WordWrapChanged() override {
    Restyle();
    if (!Memo()->HandleAllocated()) return;
    if (Memo()->ReadOnly()) {
      View->SetWordWrap(Memo()->WordWrap());
    } else {
      DestroyWindow(Memo()->Handle());
      Memo()->Handle();
    }
  }
  // The window goes while the lines it shows are still there.
  void Destroying() override {
    if (Memo()->HandleAllocated()) DestroyWindow(Memo()->Handle());
  }

 private:
  TMemo* Memo() const { return static_cast<TMemo*>(Control); }
  void Restyle() { StyleMemo(this, Memo()->ReadOnly(), Memo()->ScrollBars(), Memo()->WordWrap()); }
  void Recreate() {
    Restyle();
    if (Memo()->HandleAllocated()) {
      DestroyWindow(Memo()->Handle());
      Memo()->Handle();
    }
  }
};

}  // namespace

TControlPeer* vcl_backend::NewMemoPeer(TMemo* memo, TMemo::TMemoLines& lines) {
  return new MemoPeer(memo, lines);
}
