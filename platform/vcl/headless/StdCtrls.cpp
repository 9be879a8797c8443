// Standard controls where nothing is drawn: the text each shows, a check box's state, a memo's
// lines; what a user would do to them comes from the suites' probe through the same peers.
#include "vcl/StdCtrls.h"

#include <memory>
#include <utility>
#include <vector>

#include "vcl/ControlsPrivate.h"
#include "vcl/Forms.h"
#include "vcl/LogModelPrivate.h"
#include "vcl/headless/HeadlessSupport.h"

namespace {

// Holds the text and check state of the standard controls in their peers and plays the user's part
// on them. Changes made by the program arrive through calls such as CaptionChanged and SetText,
// which store the new value in the peer; the user's actions go the other way, a click reaching the
// control's Click through CallGuarded. A memo differs: its text lives in its line list, which gets
// a peer of its own that puts updates off to the loop's next turn.
class LabelPeer final : public THeadlessPeer, public TLabelPeer {
 public:
  explicit LabelPeer(TLabel* label) : THeadlessPeer(label) {}
  void CaptionChanged() override { Text = static_cast<TLabel*>(Control)->Caption(); }
};

class EditPeer final : public THeadlessPeer, public TEditPeer {
 public:
  explicit EditPeer(TEdit* edit) : THeadlessPeer(edit, true) {}
  // This method hides the base's field of the same name, hence the qualified THeadlessPeer::Text
  // here and below.
  std::string Text() const override { return THeadlessPeer::Text; }
  void SetText(const std::string& text) override { THeadlessPeer::Text = text; }
  void UserTypes(const std::string& text) override { THeadlessPeer::Text = text; }
};

class ButtonPeer final : public THeadlessPeer, public TButtonPeer {
 public:
  explicit ButtonPeer(TButton* button) : THeadlessPeer(button, true) {}
  void CaptionChanged() override { Text = static_cast<TButton*>(Control)->Caption(); }
  void UserClicks() override {
    if (!Enabled) return;
    auto* button = static_cast<TButton*>(Control);
    CallGuarded(button, [button] { button->Click(); });
  }
};

class CheckBoxPeer final : public THeadlessPeer, public TCheckBoxPeer {
 public:
  explicit CheckBoxPeer(TCheckBox* box) : THeadlessPeer(box, true) {}
  void CaptionChanged() override { Text = static_cast<TCheckBox*>(Control)->Caption(); }
  void CheckedChanged() override { Checked = static_cast<TCheckBox*>(Control)->Checked(); }
  void UserClicks() override {
    if (!Enabled) return;
    auto* box = static_cast<TCheckBox*>(Control);
    // The peer's state flips before the control hears of it, so an unchecked box hands true to
    // Toggled; Click follows only if Toggled returns true.
    Checked = !Checked;
    if (Toggled(*box, Checked)) CallGuarded(box, [box] { box->Click(); });
  }
};

}  // namespace

TControlPeer* vcl_backend::NewLabelPeer(TLabel* label) { return new LabelPeer(label); }
TControlPeer* vcl_backend::NewEditPeer(TEdit* edit) { return new EditPeer(edit); }
TControlPeer* vcl_backend::NewButtonPeer(TButton* button) { return new ButtonPeer(button); }
TControlPeer* vcl_backend::NewCheckBoxPeer(TCheckBox* box) { return new CheckBoxPeer(box); }

// ---------------------------------------------------------------------------------------------
namespace {

// The memo's side of its lines: there is no view to catch up, so every update shows them all,
// on the turn of the loop after they were added, as elsewhere.
class MemoLinesPeer final : public TMemoLinesPeer {
 public:
  explicit MemoLinesPeer(TMemo::TMemoLines& lines) : FLines(lines) {}
  // Work still queued for the loop may outlive this peer. It holds its own share of the flag, so
  // it can read false there and leave `this` and FLines untouched. The flag is a plain bool
  // without a lock, so the peer has to be destroyed on the thread that runs the loop.
  ~MemoLinesPeer() override { *FAlive = false; }

  bool RequestUpdate() override {
    RunOnNextTurn([this, alive = FAlive] {
      if (*alive) FLines.Update();
    });
    return true;
  }
  void LinesCleared(bool) override {}
  int ShowLines(int, bool) override { return FLines.Count(); }

 private:
  TMemo::TMemoLines& FLines;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class MemoPeer final : public THeadlessPeer, public TMemoPeer {
 public:
  MemoPeer(TMemo* memo, TMemo::TMemoLines& lines) : THeadlessPeer(memo, true), FLines(lines) {
    // The line list takes ownership of its peer, while both peers refer back to the list, which
    // therefore has to outlive their use of it.
    lines.SetPeer(std::make_unique<MemoLinesPeer>(lines));
  }
  void UserTypes(const std::string& text) override {
    if (static_cast<TMemo*>(Control)->ReadOnly()) return;
    std::vector<std::string> lines;
    std::string::size_type at = 0;
    // Each pass takes the text up to the next line break and goes on just after it. "a\nb" gives
    // "a" here and leaves "b" for the push after the loop.
    for (std::string::size_type end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    // What follows the last break is a line even when empty: "a\n" gives "a" and "", and empty
    // text gives one empty line, so the list handed on has at least one entry.
    lines.push_back(text.substr(at));
    FLines.TakeUserEdit(lines);
  }
  void ReadOnlyChanged() override {}
  void ScrollBarsChanged() override {}
  void WordWrapChanged() override {}
  void Destroying() override {}

 private:
  TMemo::TMemoLines& FLines;
};

}  // namespace

// Creating the peer also installs the line list's own peer, through MemoPeer's constructor.
TControlPeer* vcl_backend::NewMemoPeer(TMemo* memo, TMemo::TMemoLines& lines) {
  return new MemoPeer(memo, lines);
}
