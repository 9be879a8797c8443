// What the Qt back end's units share: text and fonts in Qt's terms, and the peer of a control.
#pragma once

#include <QString>
#include <string>

#include "vcl/BackEndPrivate.h"
#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "win/Windows.h"

class QFont;
class QWidget;

// Texts may be file names, which are bytes: those that are not UTF-8 travel through the widget as
// the lone surrogates that stand for them, so a name put into a field comes out the same.
inline QString ToQString(const std::string& s) { return QString::fromStdU16String(Utf8ToUtf16(s)); }
inline std::string FromQString(const QString& s) {
  std::string bytes;
  return Utf16ToUtf8(s.toStdU16String(), bytes) ? bytes : s.toUtf8().toStdString();
}

// The Qt font for a class library font: its family when installed, else the system's sans-serif.
QFont ToQFont(const TFont& font);
// Gives `widget` the font and its colour; the widget's children inherit both unless they have
// their own.
void ApplyFont(QWidget* widget, const TFont& font);

// A control's widget (none for a windowed control without appearance) and, for a windowed
// control, the procedure its window handle's messages go to. The peer of a control kind derives
// from it and from the kind's interface (BackEndPrivate.h).
struct TQtPeer : TControlPeer, WindowProcedure {
  explicit TQtPeer(TControl* control, QWidget* widget = nullptr)
      : TControlPeer(control), Widget(widget) {}
  ~TQtPeer() override;
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  void Attached() override;
  void BoundsChanged() override;
  void EnabledChanged() override;
  void VisibilityChanged() override;
  void FontChanged() override;
  void ParentFontChanged() override;
  void InsertControl(TControl* child) override;
  void RemoveControl(TControl* child) override;
  void CreateHandle(HWND parent) override;
  void DestroyHandle(HWND& handle) override;
  void DefaultHandler(TMessage& message) override;

  QWidget* Widget;
};

// The widget that shows `control` on this back end; nullptr for a control without appearance or
// before it has one.
QWidget* ControlWidget(const TControl* control);

// The widget that shows the window `hwnd`: a control's, or a window of this back end's own that is
// a widget (the folder browser's dialog); nullptr for a handle that names no window and for a
// window without appearance. What a service shows on behalf of a window is owned by it.
QWidget* WindowWidget(HWND hwnd);
