// The window as its stored layout builds it: every component the code names bound to it, the
// handlers bound by name, the controls apart and inside the window, the log filling what the
// strip of controls leaves as the window resizes, the tab order, the first state, and what the
// user sees (captions, icon, font, a window centred on the screen).
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "DemoSupport.h"
#include "Loop.h"
#include "vcl/SysUtils.h"

namespace {

// Every control of the window, the window's own children first, then theirs.
std::vector<TControl*> AllControls(const TWinControl* parent) {
  std::vector<TControl*> all;
  all.reserve(static_cast<std::size_t>(parent->ControlCount()));
  for (int i = 0; i < parent->ControlCount(); ++i) all.push_back(parent->Controls(i));
  for (int i = 0; i < parent->ControlCount(); ++i)
    if (auto* w = dynamic_cast<TWinControl*>(parent->Controls(i))) {
      const std::vector<TControl*> inner = AllControls(w);
      all.insert(all.end(), inner.begin(), inner.end());
    }
  return all;
}

// What is wrong with the binding of `form`'s published fields to the components its layout made:
// one line per field that has no component of its name, or one of another class, or a field
// that does not point at it. Empty when every field the code names is bound.
std::vector<std::string> BindingFaults(TfrmWendrelMain& form) {
  // The code's own names for its components, beside what the class publishes of them.
  const std::vector<std::pair<std::string, TComponent*>> members = {
      {"memLog", form.memLog},         {"pnlControls", form.pnlControls},
      {"edtFolder", form.edtFolder},   {"btnFolder", form.btnFolder},
      {"lblFolder", form.lblFolder},   {"chbActive", form.chbActive},
      {"cmpWendrel", form.cmpWendrel}, {"chbRecurseSubfolders", form.chbRecurseSubfolders},
  };
  std::vector<std::string> faults;
  const std::vector<TFieldInfo>& fields = TfrmWendrelMain::StaticClass().Fields;
  if (fields.size() != members.size()) faults.push_back("the class publishes other fields");
  for (const TFieldInfo& field : fields) {
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const auto& m) { return m.first == field.Name; });
    TComponent* c = form.FindComponent(field.Name);
    if (!c) {
      faults.push_back(field.Name + ": the layout makes no component of that name");
    } else if (!c->ClassType().InheritsFrom(*field.Class)) {
      faults.push_back(field.Name + ": a " + c->ClassName() + ", not a " + field.Class->ClassName);
    } else if (c->Owner() != &form) {
      faults.push_back(field.Name + ": not owned by the window");
    } else if (member == members.end() || member->second != c) {
      faults.push_back(field.Name + ": the field does not point at it");
    }
  }
  return faults;
}

// The window's stored layout as the program carries it.
std::string StoredLayout() {
  QFile file(":/layouts/TfrmWendrelMain");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no stored layout";
  return file.readAll().toStdString();
}

// `layout` with its first `from` replaced by `to`.
std::string Edited(std::string layout, const std::string& from, const std::string& to) {
  const std::size_t at = layout.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) layout.replace(at, from.size(), to);
  return layout;
}

// Caption is read through the concrete class, so the cast that succeeds picks the getter. A
// control of another class gives an empty text, which is why callers look at the row's Caption
// first: an empty result does not tell a blank caption from a class not handled here.
std::string CaptionOf(TControl* c) {
  if (auto* l = dynamic_cast<TLabel*>(c)) return l->Caption();
  if (auto* b = dynamic_cast<TButton*>(c)) return b->Caption();
  if (auto* x = dynamic_cast<TCheckBox*>(c)) return x->Caption();
  return {};
}

using MainWindowLayout = MainWindowTest;

TEST_F(MainWindowLayout, BindsEveryComponentTheCodeNames) {
  EXPECT_EQ(BindingFaults(*form), std::vector<std::string>{});
}

// A layout that no longer matches the code fails where it would otherwise leave a field empty or
// bind the wrong thing, and says which.
TEST(MainWindowBinding, ALayoutThatNoLongerMatchesTheCodeFailsAndSaysWhere) {
  struct Case {
    const char* What;
    const char* From;
    const char* To;
    const char* Error;  // nullptr: read, but the binding check names the field
  };
  const Case cases[] = {
      {"a control renamed", "object chbActive: TCheckBox", "object chbActivate: TCheckBox",
       nullptr},
      {"the watch renamed", "object cmpWendrel: TWendrel", "object cmpWatch: TWendrel", nullptr},
      {"a field of another class", "object memLog: TMemo", "object memLog: TEdit",
       "'memLog' is declared as TMemo in TfrmWendrelMain, and TEdit is not one"},
      {"a handler renamed", "OnClick = chbActiveClick", "OnClick = chbActiveClicked",
       "method 'chbActiveClicked' for property 'OnClick' of TCheckBox not found in "
       "TfrmWendrelMain"},
  };
  const std::string stored = StoredLayout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TfrmWendrelMain form(nullptr);
    const std::string layout = Edited(stored, c.From, c.To);
    if (c.Error) {
      try {
        ReadComponentLayout(&form, layout);
        ADD_FAILURE() << "read without complaint";
      } catch (const EReadError& e) {
        // The line of the change, then what is wrong there.
        const auto line =
            1 + std::count(layout.begin(),
                           layout.begin() + static_cast<std::ptrdiff_t>(layout.find(c.To)), '\n');
        EXPECT_EQ(std::string(e.what()), "Line " + std::to_string(line) + ": " + c.Error);
      }
      // Nothing half-read is left behind.
      EXPECT_EQ(form.ComponentCount(), 0);
      EXPECT_EQ(form.memLog, nullptr);
    } else {
      ReadComponentLayout(&form, layout);
      const std::vector<std::string> faults = BindingFaults(form);
      ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
      const std::string field = std::string(c.From).substr(7, std::string(c.From).find(':') - 7);
      EXPECT_EQ(faults[0], field + ": the layout makes no component of that name");
    }
  }
}

// Every control lies inside its parent and clear of its neighbours, at the stored size and when
// the window is made larger.
TEST_F(MainWindowLayout, ControlsStayApartAndInsideTheWindow) {
  auto expectApart = [&] {
    for (TControl* c : AllControls(form)) {
      SCOPED_TRACE(c->Name());
      const TWinControl* parent = c->Parent();
      ASSERT_NE(parent, nullptr);
      const QRect place(c->Left(), c->Top(), c->Width(), c->Height());
      EXPECT_FALSE(place.isEmpty());
      EXPECT_TRUE(QRect(0, 0, parent->ClientWidth(), parent->ClientHeight()).contains(place))
          << "outside " << parent->Name();
      // Neighbours may share one line of pixels at their edge, where neither draws: the two check
      // boxes are stored so, one above the other.
      for (int i = 0; i < parent->ControlCount(); ++i) {
        const TControl* other = parent->Controls(i);
        if (other == c) continue;
        const QRect shared =
            place.intersected(QRect(other->Left(), other->Top(), other->Width(), other->Height()));
        EXPECT_TRUE(shared.width() <= 1 || shared.height() <= 1) << "overlaps " << other->Name();
      }
    }
  };
  expectApart();
  form->SetBounds(form->Left(), form->Top(), form->Width() + 300, form->Height() + 200);
  expectApart();
}

TEST_F(MainWindowLayout, ShowsItsCaptions) {
  EXPECT_EQ(form->Caption(), "Norlith Wendrel Demo");
  const std::vector<std::pair<TControl*, std::string>> captions = {
      {form->lblFolder, "Folder"},
      {form->btnFolder, "..."},
      {form->chbRecurseSubfolders, "Recurse subfolders"},
      {form->chbActive, "Active"},
  };
  for (const auto& [control, caption] : captions) EXPECT_EQ(CaptionOf(control), caption);
  // The label names the field below it.
  EXPECT_EQ(form->lblFolder->Left(), form->edtFolder->Left());
  EXPECT_LE(form->lblFolder->Top() + form->lblFolder->Height(), form->edtFolder->Top());
  // The log is for reading, however long it grows.
  EXPECT_TRUE(form->memLog->ReadOnly());
  EXPECT_EQ(form->memLog->ScrollBars(), ssVertical);
}

TEST_F(MainWindowLayout, EventsAreBoundToTheWindowsHandlersByName) {
  // Event is a copy taken from the control when the table is built, so the loop needs no access to
  // the control itself.
  struct Binding {
    const char* Control;
    TNotifyEvent Event;
    const char* Method;  // nullptr: nothing bound
  };
  const Binding bindings[] = {
      {"btnFolder.OnClick", form->btnFolder->OnClick(), "btnFolderClick"},
      {"chbActive.OnClick", form->chbActive->OnClick(), "chbActiveClick"},
      {"cmpWendrel.OnChange", form->cmpWendrel->OnChange(), "cmpWendrelChange"},
      {"chbRecurseSubfolders.OnClick", form->chbRecurseSubfolders->OnClick(), nullptr},
      {"edtFolder.OnClick", form->edtFolder->OnClick(), nullptr},
      {"memLog.OnClick", form->memLog->OnClick(), nullptr},
      {"pnlControls.OnClick", form->pnlControls->OnClick(), nullptr},
      {"lblFolder.OnClick", form->lblFolder->OnClick(), nullptr},
      {"frmWendrelMain.OnClick", form->OnClick(), nullptr},
  };
  for (const Binding& b : bindings) {
    SCOPED_TRACE(b.Control);
    // An event without a handler must be unassigned, not merely bound to something harmless. The
    // remaining checks need a method name, so they are skipped.
    if (!b.Method) {
      EXPECT_FALSE(b.Event.Assigned());
      continue;
    }
    ASSERT_TRUE(b.Event.Assigned());
    // A bound event has two halves: the object it is called on and the code it runs. Both are
    // checked, as the right method on another object would be just as wrong; the code must be the
    // very entry the class publishes under that name.
    EXPECT_EQ(b.Event.Data(), form);
    EXPECT_EQ(b.Event.MethodName(), b.Method);
    EXPECT_EQ(b.Event.Code(), TfrmWendrelMain::StaticClass().FindMethod(b.Method));
  }
}

TEST_F(MainWindowLayout, FirstStateIsOffEmptyClearAndEnabled) {
  EXPECT_FALSE(form->cmpWendrel->Active());
  EXPECT_EQ(form->edtFolder->Text(), "");
  EXPECT_EQ(form->memLog->Lines()->Count(), 0);
  EXPECT_FALSE(form->chbActive->Checked());
  EXPECT_FALSE(form->chbRecurseSubfolders->Checked());
  EXPECT_EQ(form->cmpWendrel->Folder(), "");
  EXPECT_FALSE(form->cmpWendrel->RecurseSubfolders());
  for (TControl* c : AllControls(form)) {
    EXPECT_TRUE(c->Visible()) << c->Name();
    EXPECT_TRUE(c->Enabled()) << c->Name();
    if (ControlWidget(c)) {
      EXPECT_TRUE(ControlWidget(c)->isEnabled()) << c->Name();
    }
  }
}

// The strip of controls keeps its height across the top and the log takes the rest of the
// window, however the window is sized: in code and as the user drags its border. The strip's
// controls stay where they were.
TEST_F(MainWindowLayout, PanelKeepsTheTopAndMemoTakesTheRestWhenResized) {
  struct Size {
    int Width, Height;
  };
  const Size sizes[] = {{800, 600}, {300, 200}, {1200, 330}, {504, 323}};
  const int strip = form->pnlControls->Height();
  ASSERT_GT(strip, 0);
  std::vector<QRect> inStrip;
  for (int i = 0; i < form->pnlControls->ControlCount(); ++i) {
    const TControl* c = form->pnlControls->Controls(i);
    inStrip.emplace_back(c->Left(), c->Top(), c->Width(), c->Height());
  }
  auto expectAligned = [&](int clientWidth, int clientHeight) {
    EXPECT_EQ(form->pnlControls->Left(), 0);
    EXPECT_EQ(form->pnlControls->Top(), 0);
    EXPECT_EQ(form->pnlControls->Width(), clientWidth);
    EXPECT_EQ(form->pnlControls->Height(), strip);
    EXPECT_EQ(form->memLog->Left(), 0);
    EXPECT_EQ(form->memLog->Top(), strip);
    EXPECT_EQ(form->memLog->Width(), clientWidth);
    EXPECT_EQ(form->memLog->Height(), clientHeight - strip);
    EXPECT_EQ(ControlWidget(form->pnlControls)->geometry(), QRect(0, 0, clientWidth, strip));
    EXPECT_EQ(ControlWidget(form->memLog)->geometry(),
              QRect(0, strip, clientWidth, clientHeight - strip));
    for (int i = 0; i < form->pnlControls->ControlCount(); ++i) {
      const TControl* c = form->pnlControls->Controls(i);
      EXPECT_EQ(QRect(c->Left(), c->Top(), c->Width(), c->Height()),
                inStrip[static_cast<std::size_t>(i)])
          << c->Name() << " moved";
    }
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << "in code " << s.Width << "x" << s.Height);
    form->SetBounds(form->Left(), form->Top(), s.Width, s.Height);
    expectAligned(s.Width - TForm::FrameSide * 2, s.Height - TForm::FrameTop - TForm::FrameBottom);
  }

  form->Show();
  QWidget* window = ControlWidget(form);
  for (const Size& s : sizes) {
    const int cw = s.Width - 2 * TForm::FrameSide;
    const int ch = s.Height - TForm::FrameTop - TForm::FrameBottom;
    SCOPED_TRACE(testing::Message() << "by the user " << cw << "x" << ch);
    window->resize(cw, ch);
    ASSERT_TRUE(RunLoopUntil(
        [&] { return form->ClientWidth() == cw && form->ClientHeight() == ch; }, kWaitMs));
    expectAligned(cw, ch);
  }
}

TEST_F(MainWindowLayout, TabRunsOverThePanelThenTheMemo) {
  form->Show();
  QWidget* window = ControlWidget(form);
  window->activateWindow();
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == window; }, kWaitMs));
  ControlWidget(form->edtFolder)->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(RunLoopUntil(
      [&] { return QApplication::focusWidget() == ControlWidget(form->edtFolder); }, kWaitMs));

  const TWinControl* order[] = {form->btnFolder, form->chbRecurseSubfolders, form->chbActive,
                                form->memLog, form->edtFolder};
  for (const TWinControl* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ControlWidget(next))
        << "Tab should reach " << next->Name();
  }
  // And back again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), ControlWidget(form->memLog));
}

TEST_F(MainWindowLayout, ComesUpCentredWithTheApplicationIconAndTheStoredFont) {
  form->Show();
  QWidget* window = ControlWidget(form);
  ASSERT_TRUE(RunLoopUntil([&] { return window->isVisible(); }, kWaitMs));
  const QPoint screenCentre = window->screen()->geometry().center();
  EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 32)
      << "window at " << window->frameGeometry().x() << "," << window->frameGeometry().y();
  EXPECT_EQ(window->size(), QSize(form->ClientWidth(), form->ClientHeight()));

  EXPECT_FALSE(window->windowIcon().isNull());
  const QList<QSize> sizes = window->windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));

  // Tahoma where it is installed, the system's sans-serif where not; 11 pixels either way.
  const QString expectedFamily =
      QFontDatabase::families().contains("Tahoma")
          ? QString("Tahoma")
          : QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
  for (TControl* c : AllControls(form)) {
    ASSERT_NE(ControlWidget(c), nullptr) << c->Name();
    const QFontInfo shown(ControlWidget(c)->font());
    EXPECT_EQ(shown.pixelSize(), 11) << c->Name();
    EXPECT_EQ(shown.family(), expectedFamily) << c->Name();
  }
}

// The 32 and 16 pixel pictures in 16 colours first, then the larger ones a screen of more dots per
// inch asks for, in full colour.
TEST(ApplicationIcon, Holds32And16PixelImagesIn16ColoursThenLargerOnes) {
  QImageReader reader(":/icons/application.ico");
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  // An exact count, because the test ends by comparing the whole list of sizes in file order.
  ASSERT_EQ(reader.imageCount(), 6);
  std::vector<QSize> seen;
  for (int i = 0; i < reader.imageCount(); ++i) {
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    seen.push_back(image.size());
    // Every opaque pixel is one of at most 16 colours.
    std::vector<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // Fully transparent pixels are skipped, as their colour is never seen. Partly transparent
        // ones are counted, and since alpha is part of the QRgb value, one colour at two alphas
        // counts as two.
        if (qAlpha(p) == 0) continue;
        if (std::find(colours.begin(), colours.end(), p) == colours.end()) colours.push_back(p);
      }
    // The limit holds for the first two images, indexes 0 and 1; the four larger ones may use more
    // colours.
    if (i < 2) {
      EXPECT_LE(colours.size(), 16u);
    }
    EXPECT_GE(colours.size(), 3u) << "a picture, not a blank";
  }
  // The list is compared in file order, so reordering the images fails as well. The parentheses
  // keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(seen, (std::vector<QSize>{QSize(32, 32), QSize(16, 16), QSize(40, 40), QSize(48, 48),
                                      QSize(64, 64), QSize(256, 256)}));
}

}  // namespace
