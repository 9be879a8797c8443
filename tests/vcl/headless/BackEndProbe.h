// What the suites of every back end need to see of the native side, where nothing is drawn: the
// window's side is what each control's peer keeps (where the window stands, whether it and the
// windows around it show, what it says), found from the form's window down the nesting of the
// windows, never by asking the control. What needs drawing (a memo's view, text measured in a
// font, the clipboard) is not there: the suites skip it (kDraws), and a probe of it fails.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConformanceSupport.h"
#include "DateTimeSupport.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/headless/HeadlessSupport.h"

namespace Probe {

inline constexpr bool kDraws = false;

// How copied rows and a multi-line native text separate their lines.
inline const std::string kLineBreak = "\n";

// The window of a control: in its parent's window, the one at its place, counting those that
// share the place in the order the controls joined the parent.
inline THeadlessPeer* WindowOf(const TControl& c) {
  const TWinControl* parent = c.Parent();
  if (!parent) return HeadlessPeerOf(&c);
  THeadlessPeer* outer = WindowOf(*parent);
  if (!outer) return nullptr;
  int index = 0;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    const TControl* sibling = parent->Controls(i);
    if (sibling == &c) break;
    if (sibling->Left() == c.Left() && sibling->Top() == c.Top()) ++index;
  }
  for (THeadlessPeer* w : outer->Inner)
    if (w->Bounds.Left == c.Left() && w->Bounds.Top == c.Top() && index-- == 0) return w;
  return nullptr;
}

inline THeadlessPeer* Window(const TControl& c) {
  THeadlessPeer* w = WindowOf(c);
  EXPECT_NE(w, nullptr) << "no window for " << c.ClassName() << " '" << c.Name() << "'";
  return w;
}

// ---------------------------------------------------------------------------------------------
// Controls.

inline Rect NativeBounds(const TControl& c) {
  const THeadlessPeer* w = Window(c);
  return w ? Rect{w->Bounds.Left, w->Bounds.Top, w->Bounds.Width, w->Bounds.Height} : Rect{};
}

inline Extent ClientSize(const TForm& form) {
  const THeadlessPeer* w = Window(form);
  return w ? Extent{w->Bounds.Width, w->Bounds.Height} : Extent{};
}

// The text the window shows; a memo's is its lines.
inline std::string NativeText(const TControl& c) {
  if (const auto* memo = dynamic_cast<const TMemo*>(&c)) {
    const int count = memo->Lines()->Count();
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) lines.push_back(memo->Lines()->Strings(i));
    return Join(lines, kLineBreak);
  }
  const THeadlessPeer* w = Window(c);
  return w ? w->Text : std::string();
}

inline void UserReplacesText(const TControl& c, const std::string& text) {
  if (THeadlessPeer* w = Window(c)) w->UserTypes(text);
}

inline void UserClicks(const TControl& c) {
  if (THeadlessPeer* w = Window(c)) w->UserClicks();
}

inline bool NativeChecked(const TCheckBox& box) {
  const THeadlessPeer* w = Window(box);
  return w && w->Checked;
}

inline bool NativeVisible(const TControl& c) {
  const THeadlessPeer* w = WindowOf(c);
  return w && w->Showing();
}

inline bool NativeEnabled(const TControl& c) {
  const THeadlessPeer* w = Window(c);
  return w && w->Enabled;
}

// The font the control would draw with: its own, by name, as nothing measures it here.
struct NativeFont {
  std::string Family;
  int Pixels;
  bool Bold, Italic;
};
inline NativeFont FontOf(const TControl& c) {
  const TFont& f = *c.Font();
  const unsigned style = f.Style();
  return {f.Name(), f.Height() < 0 ? -f.Height() : f.Height(), (style & (1u << fsBold)) != 0,
          (style & (1u << fsItalic)) != 0};
}

inline std::string InstalledFamily() {
  ADD_FAILURE() << "no fonts where nothing is drawn";
  return {};
}

inline Extent NeededSize(const TControl&) {
  ADD_FAILURE() << "nothing measures text where nothing is drawn";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Forms.

inline void UserResizesClientTo(const TForm& form, int width, int height) {
  if (THeadlessPeer* w = Window(form)) w->UserResizes(width, height);
}

inline Rect OuterBounds(const TForm& form) { return BoundsOf(form); }

inline Rect WorkArea() {
  return {kHeadlessWorkArea.Left, kHeadlessWorkArea.Top, kHeadlessWorkArea.Width,
          kHeadlessWorkArea.Height};
}

inline std::vector<TControl*> TabChain(const TForm& form, const std::vector<TControl*>& known) {
  std::vector<TControl*> chain;
  const THeadlessPeer* window = Window(form);
  if (!window) return chain;
  for (TControl* c : window->TabChain)
    chain.push_back(std::find(known.begin(), known.end(), c) != known.end() ? c : nullptr);
  return chain;
}

inline void UserClosesWindow(const TForm& form) {
  if (THeadlessPeer* w = Window(form)) w->UserCloses();
}

inline void WhenTheLoopRuns(std::function<void()> fn) { RunOnNextTurn(std::move(fn)); }

// Reads the error report as a user reads it: here it is what the program would write.
class ReportReader {
 public:
  explicit ReportReader(const std::string& /*title*/) {
    SetHeadlessReportSink([this](const std::string& title, const std::string& text) {
      Title = title;
      Text = text;
    });
  }
  ~ReportReader() { Finish(); }
  ReportReader(const ReportReader&) = delete;
  ReportReader& operator=(const ReportReader&) = delete;
  void Finish() { SetHeadlessReportSink(nullptr); }
  std::string Title, Text;
};

// ---------------------------------------------------------------------------------------------
// Date and time as the user's settings (LC_TIME) have them.

inline Moment LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm l{};
  localtime_r(&ts.tv_sec, &l);
  return {l.tm_year + 1900,
          l.tm_mon + 1,
          l.tm_mday,
          l.tm_hour,
          l.tm_min,
          l.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

// The back end reads the user's formats from the environment once: whatever they are, the
// expectations below are written in them.
class UserFormats {
 public:
  UserFormats() = default;
  UserFormats(const UserFormats&) = delete;
  UserFormats& operator=(const UserFormats&) = delete;
};

inline std::string UserText(const char* format, const tm& fields) {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  char text[128];
  return std::string(text, strftime_l(text, sizeof text, format, &fields, locale));
}
inline std::string UserDate(const Moment& m) {
  tm fields{};
  fields.tm_year = m.y - 1900;
  fields.tm_mon = m.mo - 1;
  fields.tm_mday = m.d;
  return UserText("%x", fields);
}
inline std::string UserTime(const Moment& m) {
  tm fields{};
  fields.tm_hour = m.h;
  fields.tm_min = m.mi;
  fields.tm_sec = m.s;
  return UserText("%X", fields);
}

// ---------------------------------------------------------------------------------------------
// The read-only memo's view: none where nothing is drawn.

struct NoView {
  int RowCount() const { return Fail(); }
  int TopRow() const { return Fail(); }
  int RowsInView() const { return Fail(); }
  int RowAt(int) const { return Fail(); }
  int SelectionFirst() const { return Fail(); }
  int SelectionLast() const { return Fail(); }
  void SelectRows(int, int) const { Fail(); }
  static int Fail() {
    ADD_FAILURE() << "a memo has no view where nothing is drawn";
    return -1;
  }
};
inline const NoView* ViewOf(const TMemo&) {
  static const NoView none;
  return &none;
}

}  // namespace Probe

#include "LogViewProbe.h"

namespace Probe {

inline int RowHeight(const TMemo&) { return NoView::Fail(); }
inline std::string RowText(const TMemo&, int) { return NoView::Fail(), std::string(); }
inline std::vector<std::string> ShownText(const TMemo&, int) {
  NoView::Fail();
  return {};
}
inline bool ViewShown(const TMemo&) { return false; }
struct Bar {
  int Position, Maximum;
};
inline Bar VerticalBar(const TMemo&) { return {NoView::Fail(), -1}; }
inline void DragBarTo(const TMemo&, int) { NoView::Fail(); }
inline void BarToTop(const TMemo&) { NoView::Fail(); }
inline void BarToBottom(const TMemo&) { NoView::Fail(); }
inline int LeftPixel(const TMemo&) { return NoView::Fail(); }
inline void ScrollToTheRight(const TMemo&) { NoView::Fail(); }
inline void ScrollToTheLeft(const TMemo&) { NoView::Fail(); }
inline void RowUp(const TMemo&) { NoView::Fail(); }
inline void SelectAllKey(const TMemo&) { NoView::Fail(); }
inline void CopyKey(const TMemo&) { NoView::Fail(); }
inline void CopyByInsertKey(const TMemo&) { NoView::Fail(); }
inline void ClickAt(const TMemo&, int, int) { NoView::Fail(); }
inline void Wheel(const TMemo&, int) { NoView::Fail(); }
inline int Ink(const TMemo&, int, int) { return NoView::Fail(); }
inline bool EditorWraps(const TMemo&) { return NoView::Fail() != -1; }
inline int ViewHeight(const TMemo&) { return NoView::Fail(); }
inline std::string Clipboard() { return NoView::Fail(), std::string(); }
inline void SetClipboard(const std::string&) { NoView::Fail(); }

}  // namespace Probe
