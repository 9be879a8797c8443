// Controls: geometry, alignment, windows and the dispatch of their messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "win/Windows.h"

class TWinControl;

// What the back end keeps for a control: its widget (qt/) or its window (win32/), an interface
// of the class library's that each back end implements.
struct TControlPeer;
struct TControlPeerDelete {
  void operator()(TControlPeer* peer) const;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
extern const TEnumTypeInfo AlignType;

class TControl : public TComponent {
  VCL_DECLARE_CLASS
 public:
  explicit TControl(TComponent* AOwner);
  // Leaves the parent's list of controls.
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);

  int Left() const { return FLeft; }
  void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
  int Top() const { return FTop; }
  void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
  int Width() const { return FWidth; }
  void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
  int Height() const { return FHeight; }
  void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
  virtual void SetBounds(int left, int top, int width, int height);
  // The area inside the control's frame, in pixels.
  virtual int ClientWidth() const { return FWidth; }
  virtual int ClientHeight() const { return FHeight; }

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign value);
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool value);
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool value);
  TFont* Font() const { return FFont.get(); }
  // True while the control shows its parent's font; changing Font makes it the control's own.
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value);

  TNotifyEvent OnClick() const { return FOnClick; }
  void SetOnClick(const TNotifyEvent& value) { FOnClick = value; }
  // Calls OnClick when assigned.
  virtual void Click();

  TControlPeer* Peer() const { return FPeer.get(); }

  void SetParentComponent(TComponent* parent) override;
  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override;

 protected:
  // The caption or text that TLabel, TButton, TCheckBox and TForm publish as Caption, TEdit as
  // Text.
  std::string GetText() const;
  void SetText(const std::string& value);
  virtual void TextChanged() {}
  // Subclasses with an appearance give their peer once, in their constructor.
  void SetPeer(TControlPeer* peer);
  virtual void BoundsChanged();
  virtual void FontChanged();
  // Shows or hides the widget: a child shows while Visible; a window only when shown itself.
  virtual void UpdateWidgetVisibility();

 private:
  friend class TWinControl;
  friend struct TControlPeer;
  void ParentFontChanged();
  // The back end's side of the state above: the peer follows the control's.
  void PeerBoundsChanged();
  void PeerEnabledChanged();
  void PeerFontChanged();
  void PeerParentFontChanged();
  TWinControl* FParent = nullptr;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAlign FAlign = alNone;
  bool FEnabled = true;
  bool FVisible = true;
  std::string FText;
  std::unique_ptr<TFont> FFont;
  TNotifyEvent FOnClick;
  std::unique_ptr<TControlPeer, TControlPeerDelete> FPeer;
  bool FParentFont = true;
  bool FCopyingParentFont = false;
};

class TWinControl : public TControl {
  VCL_DECLARE_CLASS
 public:
  explicit TWinControl(TComponent* AOwner);
  // Destroys the child controls, then withdraws the window handle.
  ~TWinControl() override;

  // The window handle, created on first request as a child of the parent's window (hidden while
  // Visible is False) and kept until the control is destroyed. Without a parent that has or can
  // get a window: EInvalidOperation "Control '<Name>' has no parent window".
  HWND Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const { return FControls.at(static_cast<std::size_t>(index)); }

  // The focus chain within the parent follows TabOrder; setting one moves the others along.
  int TabOrder() const;
  void SetTabOrder(int value);

  // Every message to the window comes here; the default dispatches it by number.
  virtual void WndProc(TMessage& message);
  // What no handler took: the window's own handling (the system's, for a standard control).
  void DefaultHandler(TMessage& message) override;

  // Lays out the aligned child controls in the client area; runs whenever that area changes.
  void Realign();

  // Puts the tab orders read with a layout into effect and lays out the children.
  void Loaded() override;

 protected:
  // Top-level windows (forms) need no parent for their handle.
  virtual bool IsTopLevel() const { return false; }
  virtual void CreateHandle();
  void BoundsChanged() override;

 private:
  friend class TControl;
  friend struct TControlPeer;
  void DestroyHandle();
  // The back end's side of a child arriving or leaving.
  void PeerInsertControl(TControl* control);
  void PeerRemoveControl(TControl* control);
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void UpdateTabOrder();
  void MoveInTabList(TWinControl* control, int index);
  HWND FHandle = nullptr;
  // The TabOrder read with a layout, put into effect when reading ends (-1: none).
  int FLoadedTabOrder = -1;
  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  bool FRealigning = false;
};
