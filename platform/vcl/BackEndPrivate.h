// The contract between the units of the class library that are the same everywhere and a back end
// (qt/ on Linux, win32/ on Windows): what a back end defines is declared here, the peer of a
// control as an interface it derives from, so that the compiler checks every override. Not for
// use above the platform.
//
// Besides what is below, each back end still defines these members of the common classes (the
// linker checks them): the constructors of the control classes, which give their peers;
// TLabel::TextChanged, BoundsChanged; TEdit::Text, SetText; TButton::TextChanged;
// TCheckBox::TextChanged, SetChecked; TMemo::~TMemo, Lines, SetReadOnly, SetScrollBars,
// SetWordWrap; TPanel::TextChanged, SetBevelOuter; TForm::~TForm, TextChanged, BoundsChanged,
// UpdateWidgetVisibility, Show, Close, Showing; TApplication::~TApplication, Initialize, Handle,
// Run, Terminate, ProcessMessages, ShowException; TWinControl::CreateHandle; and, on Qt,
// TControl::Widget.
#pragma once

#include <string>
#include <vector>

#include "vcl/Controls.h"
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
  static void UpdateVisibilityOf(TControl& control) { control.UpdateWidgetVisibility(); }

  TControl* Control;
};

// ---------------------------------------------------------------------------------------------
// What the back end gives the units that are the same on both.
namespace vcl_backend {

// The peer of a windowed control that has no appearance of its own (a plain TWinControl).
TControlPeer* NewWindowPeer(TWinControl* control);
// The focus chain through the window of `root` (a control without a parent) follows the tab
// orders of the controls in it.
void ApplyTabOrder(TWinControl& root);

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
