// What the suites of either back end share besides the probe: rectangles to compare bounds with,
// handlers from callables, lines joined as a back end joins them.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vcl/Controls.h"
#include "vcl/Forms.h"

// What needs drawing (a memo's view, text measured in its font, the clipboard) is not there on a
// back end that draws nothing (the probe's kDraws): such a case skips there, and says so.
#define SKIP_WHERE_NOTHING_IS_DRAWN() \
  if (!Probe::kDraws) GTEST_SKIP() << "this back end draws nothing"

struct Rect {
  int Left, Top, Width, Height;
  bool operator==(const Rect&) const = default;
};
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.Left << ", " << r.Top << ", " << r.Width << ", " << r.Height << "}";
}
inline Rect BoundsOf(const TControl& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }

struct Extent {
  int Width, Height;
};

// A handler for OnClick from a callable.
inline TNotifyEvent OnClick(std::function<void(TObject*)> f) { return TNotifyEvent(std::move(f)); }

inline std::string Join(const std::vector<std::string>& lines, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? separator : "") + lines[i];
  return text;
}

// A form of the program's main window's size, where it stands on the screen.
inline std::unique_ptr<TForm> MakeForm(int width = 504, int height = 323) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(56, 200, width, height);
  return form;
}

// A control of the owner's, in a parent, at its place.
template <class T>
T* Place(TComponent* owner, TWinControl* parent, const Rect& bounds) {
  auto* c = new T(owner);
  c->SetParent(parent);
  c->SetBounds(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
  return c;
}

// A form, and controls added to it.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { form = MakeForm(); }
  void TearDown() override { Application->OnException = nullptr; }
  template <class T>
  T* Add() {
    auto* c = new T(form.get());
    c->SetParent(form.get());
    return c;
  }
  std::unique_ptr<TForm> form;
};

// Suites of the application object leave it as they found it.
class ApplicationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Application->OnException = nullptr;
    Application->SetTitle("");
  }
};

// A form whose layout is given here rather than built into the program.
class TTestForm : public TForm {
  VCL_DECLARE_CLASS
 public:
  using TForm::TForm;
  static inline std::string Layout =
      "object frmTest: TTestForm\n  Width = 504\n  Height = 323\nend\n";
  void ReadLayout() { ReadComponentLayout(this, Layout); }
};

inline const TClassInfo& TTestForm::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TTestForm";
    i.Parent = &TForm::StaticClass();
    i.Create = ConstructComponent<TTestForm>;
    return i;
  }();
  return info;
}

// ---------------------------------------------------------------------------------------------
