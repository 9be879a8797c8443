// The contract between the units of the class library that are the same everywhere and a back end
// (qt/ on Linux, win32/ on Windows): what a back end defines is declared here, the peer of a
// control as an interface it derives from, so that the compiler checks every override. Not for
// use above the platform.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "win/Windows.h"

// ---------------------------------------------------------------------------------------------
// Controls.

// What the back end keeps for a control: its widget (qt/) or its window (win32/). The control's
// state is the truth; the common units tell the peer each change, and the peer follows.
struct TControlPeer {
  explicit TControlPeer(TControl* control) : Control(control) {}
  TControlPeer(const TControlPeer&) = delete;
  TControlPeer& operator=(const TControlPeer&) = delete;
  // Takes the widget or window with it (out of its parent's too).
  virtual ~TControlPeer() = default;

  // The control has just been given the peer: it takes the control's bounds and whether it is
  // enabled, and stays hidden until its parent shows it.
  virtual void Attached() = 0;
  virtual void BoundsChanged() = 0;
  virtual void EnabledChanged() = 0;
  // Shows or hides it: a child shows while Visible; a window only when shown itself.
  virtual void VisibilityChanged() = 0;
  // The control's own font changed; or it shows its parent's font from now on.
  virtual void FontChanged() = 0;
  virtual void ParentFontChanged() = 0;

  // Of a windowed control: a child arrives or leaves.
  virtual void InsertControl(TControl* child) = 0;
  virtual void RemoveControl(TControl* child) = 0;
  // Of a windowed control: makes its window, inside `parent`'s (nullptr for a top-level one), and
  // sets the control's handle to it (HandleOf) before the windows of any children it makes with it.
  virtual void CreateHandle(HWND parent) = 0;
  // Destroys the window handle and clears it, without its last messages reaching the control.
  virtual void DestroyHandle(HWND& handle) = 0;
  // What no handler of the control took: the window's own handling.
  virtual void DefaultHandler(TMessage& message) = 0;

  // What a back end reads of a control that only the class library sees.
  static std::string TextOf(const TControl& control) { return control.GetText(); }
  static const std::vector<TWinControl*>& TabListOf(const TWinControl& control) {
    return control.FTabList;
  }
  static HWND& HandleOf(TWinControl& control) { return control.FHandle; }
  static void DestroyHandleOf(TWinControl& control) { control.DestroyHandle(); }
  static void UpdateTabOrderOf(TWinControl& control) { control.UpdateTabOrder(); }
  static void UpdateVisibilityOf(TControl& control) { control.UpdateWidgetVisibility(); }

  TControl* Control;
};

// ---------------------------------------------------------------------------------------------
// Standard controls and panels: what the peer of each kind does besides what every control's
// does. A back end's peer of a kind derives from its TControlPeer and from the kind's interface,
// and vcl_backend::New<Kind>Peer makes it; OfKind finds it again.

// A label's caption is shown in full: where this system's font is wider than the one a layout was
// designed with, the label grows to its text (the control keeps its bounds).
struct TLabelPeer {
  virtual ~TLabelPeer() = default;
  virtual void CaptionChanged() = 0;
};

struct TEditPeer {
  virtual ~TEditPeer() = default;
  // The text as the user left it.
  virtual std::string Text() const = 0;
  virtual void SetText(const std::string& text) = 0;
};

// A click of the user's runs the button's Click.
struct TButtonPeer {
  virtual ~TButtonPeer() = default;
  virtual void CaptionChanged() = 0;
};

// Whoever toggles the box (the user, or code through the widget), Checked follows and OnClick
// runs: the peer calls Toggled, which tells whether the toggle is news.
struct TCheckBoxPeer {
  virtual ~TCheckBoxPeer() = default;
  virtual void CaptionChanged() = 0;
  virtual void CheckedChanged() = 0;
  // Checked follows the box; false when it already was so (SetChecked's own toggle).
  static bool Toggled(TCheckBox& box, bool checked);
};

// A memo's lines are shown through TMemoLinesPeer (below), which the memo's peer gives them.
struct TMemoPeer {
  virtual ~TMemoPeer() = default;
  virtual void ReadOnlyChanged() = 0;
  virtual void ScrollBarsChanged() = 0;
  virtual void WordWrapChanged() = 0;
  // The memo is about to go, while its lines are still there.
  virtual void Destroying() = 0;
};

struct TPanelPeer {
  virtual ~TPanelPeer() = default;
  virtual void CaptionChanged() = 0;
  virtual void BevelChanged() = 0;
};

// A form is a window of its own: its size is the form's client area, and what the user does to
// it (resize, move, close) goes back to the form.
struct TFormPeer {
  virtual ~TFormPeer() = default;
  virtual void CaptionChanged() = 0;
  // The window stands where the form does, with the form's client area.
  virtual void PlaceWindow() = 0;
  // Shows and activates the window, placed first as Position says when it was hidden.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Showing() const = 0;
  // The form is going: nothing more of the window's reaches it.
  virtual void Destroying() = 0;
};

namespace vcl_backend {

// Throws EInvalidOperation where the back end cannot make windows yet.
TControlPeer* NewFormPeer(TForm* form);
TControlPeer* NewLabelPeer(TLabel* label);
TControlPeer* NewEditPeer(TEdit* edit);
TControlPeer* NewButtonPeer(TButton* button);
TControlPeer* NewCheckBoxPeer(TCheckBox* box);
TControlPeer* NewMemoPeer(TMemo* memo, TMemo::TMemoLines& lines);
TControlPeer* NewPanelPeer(TPanel* panel);

}  // namespace vcl_backend

// The control's peer as its kind's.
template <class Kind>
Kind& OfKind(const TControl& control) {
  return dynamic_cast<Kind&>(*control.Peer());
}

// ---------------------------------------------------------------------------------------------
// What the back end gives the units that are the same on both.
namespace vcl_backend {

// The peer of a windowed control that has no appearance of its own (a plain TWinControl).
TControlPeer* NewWindowPeer(TWinControl* control);
// The focus chain through the window of `root` (a control without a parent) follows the tab
// orders of the controls in it.
void ApplyTabOrder(TWinControl& root);

// The application: the toolkit and the loop.
// Brings the toolkit up (once; again is nothing); true when its windows can appear on a screen,
// which they never do `withoutDisplay`.
bool InitializeToolkit(bool withoutDisplay);
// The application object `wasCurrent` (Application until now) has gone, its components first.
void ApplicationEnded(bool wasCurrent);
// The application's own window, never shown: its messages go to Application's dispatch.
HWND CreateApplicationWindow(const std::string& title);
// Runs the loop until `terminated` is set (and WakeLoop called).
void RunLoop(const bool& terminated);
void WakeLoop();
// Handles the messages waiting; false when one of them told the program to quit.
bool ProcessMessages();
// The error report the user sees: a message box over the window the user was working in (the
// main form's, when nothing else is active); titled `title`, else the program's name.
void ShowException(const std::string& title, TForm* mainForm, const std::exception& e);

// The stored layout built into the program under `name`; false when there is none.
bool FindLayoutResource(const std::string& name, std::string* text);
// What was looked for when there is no such layout, and how a program gets one: for the error.
std::string MissingLayoutAdvice(const std::string& name);

// The local date and time, to the millisecond.
struct LocalTime {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
LocalTime LocalTimeNow();

// The user's formats: a key that changes whenever the formats below would, then the short date
// and the long time (clock time only, no time zone) in them.
std::string DateTimeFormatsKey();
std::string ShortDateText(int year, int month, int day);
std::string LongTimeText(int hour, int minute, int second, int millisecond);

// COM for the calling thread: each initialisation is undone by one uninitialisation.
void ComInitialize();
void ComUninitialize();

}  // namespace vcl_backend

// ---------------------------------------------------------------------------------------------
// Memos: what the memo's lines (TMemo::TMemoLines, in LogModelPrivate.h) ask of the back end's
// widget, once per batch of lines, never per line.
class TMemoLinesPeer {
 public:
  TMemoLinesPeer() = default;
  TMemoLinesPeer(const TMemoLinesPeer&) = delete;
  TMemoLinesPeer& operator=(const TMemoLinesPeer&) = delete;
  virtual ~TMemoLinesPeer() = default;
  // Has TMemoLines::Update called on a later turn of the loop; false when it cannot be (no
  // widget yet).
  virtual bool RequestUpdate() = 0;
  // The list has been emptied: the read-only view shows no row from now on; an editor is
  // emptied too, unless what the user typed is what emptied the list.
  virtual void LinesCleared(bool byUser) = 0;
  // Brings the widget up to date: the lines from `shown` on are new, or, with `rebuild`, all of
  // them are shown anew. Gives how many lines the widget has now; fewer than all asks for
  // another turn.
  virtual int ShowLines(int shown, bool rebuild) = 0;
};
