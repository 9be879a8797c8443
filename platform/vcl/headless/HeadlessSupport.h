// What the headless back end's units share: the peer of a control, which keeps what the class
// library told it (there is nothing to show it on), and the loop's turns for work that waits for
// the next one. Private to the class library and its suites' probe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vcl/BackEndPrivate.h"
#include "vcl/Controls.h"
#include "win/Windows.h"

// A control's peer and, for a windowed control, the procedure its window handle's messages go to.
// What it holds is the window's side as the window system would have it: where the window stands,
// whether it shows (it and every window it lies in), what it says.
struct THeadlessPeer : TControlPeer, WindowProcedure {
  explicit THeadlessPeer(TControl* control, bool takesFocus = false)
      : TControlPeer(control), TakesFocus(takesFocus) {}
  ~THeadlessPeer() override;
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  void Attached() override;
  void BoundsChanged() override;
  void EnabledChanged() override;
  void VisibilityChanged() override;
  void FontChanged() override {}
  void ParentFontChanged() override {}
  void InsertControl(TControl* child) override;
  void RemoveControl(TControl* child) override;
  void CreateHandle(HWND parent) override;
  void DestroyHandle(HWND& handle) override;
  void DefaultHandler(TMessage& message) override;

  // Shown by itself and in every window around it.
  bool Showing() const;
  // What a user does to the window, as the window system would tell the control: a click of a
  // button or check box, text typed over what a field or memo had (lines separated by "\n").
  virtual void UserClicks() {}
  virtual void UserTypes(const std::string&) {}
  // Of a form's window: the user drags it to a client area of this size, or closes it.
  virtual void UserResizes(int, int) {}
  virtual void UserCloses() {}

  struct Place {
    int Left = 0, Top = 0, Width = 0, Height = 0;
  };
  Place Bounds;
  bool Shown = false;  // by itself: a child while Visible inside a parent, a form once shown
  bool Enabled = true;
  bool TakesFocus;  // Tab stops at it
  std::string Text;
  bool Checked = false;
  THeadlessPeer* Outer = nullptr;  // the peer of the window it lies in
  std::vector<THeadlessPeer*> Inner;
  // Of a window without parent: the controls Tab visits, in order.
  std::vector<TControl*> TabChain;
};

// The peer of `control`; nullptr before it has one.
THeadlessPeer* HeadlessPeerOf(const TControl* control);

// Work for the next turn of the loop, on the GUI thread (a memo's lines catching up, say).
void RunOnNextTurn(std::function<void()> work);

// Where windows may go: the one screen a program without display is given.
constexpr THeadlessPeer::Place kHeadlessWorkArea{0, 0, 1920, 1080};

// The error reports the user would read, for a program that reads them itself (a suite): each goes
// there instead of standard error while it is set.
void SetHeadlessReportSink(
    std::function<void(const std::string& title, const std::string& text)> sink);

// The layouts built into the program (see cmake/WendrelLayouts.cmake): registered before main by
// the generated source of each, under the form's class.
struct THeadlessLayout {
  THeadlessLayout(const char* name, const char* text, unsigned long size);
};
