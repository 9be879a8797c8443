// The window as its stored layout builds it: every control where and as the layout puts it, the
// bindings to the handlers, the alignment as the window resizes, the tab order, the first state.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DemoSupport.h"
#include "Loop.h"

namespace {

// One row of the expected layout. Left and Top count from the parent's client area, so a panel
// control at 8, 20 is placed relative to the panel and not to the window. The two optionals are
// unset where a check does not apply to the control, which differs from a value of 0 or an empty
// text.
struct ExpectedControl {
  std::string Name;
  // Compared by address with the control's own ClassType(), so a control of a derived class does
  // not pass for its base.
  const TClassInfo* Class;
  std::string Parent;
  int Left, Top, Width, Height;
  TAlign Align;
  // An explicit 0 is the first place in the parent's tab order and is checked; an unset value, as
  // for lblFolder, skips the check.
  std::optional<int> TabOrder;         // windowed controls only
  std::optional<std::string> Caption;  // controls that show one
};

// The window's children in the order they are stored and built.
const std::vector<ExpectedControl>& ExpectedControls() {
  // The order of the rows is part of the expectation: row i is compared with the form's component
  // i. The heights add up to the client area, 53 for the panel and 238 for the memo making 291.
  // The watch component is no control and so has no row; it follows as component 7 and has its own
  // test.
  static const std::vector<ExpectedControl> table = {
      {"memLog", &TMemo::StaticClass(), "frmWendrelMain", 0, 53, 496, 238, alClient, 1, {}},
      {"pnlControls", &TPanel::StaticClass(), "frmWendrelMain", 0, 0, 496, 53, alTop, 0, {}},
      {"lblFolder", &TLabel::StaticClass(), "pnlControls", 8, 4, 30, 13, alNone, {}, "Folder"},
      {"edtFolder", &TEdit::StaticClass(), "pnlControls", 8, 20, 301, 21, alNone, 0, {}},
      {"btnFolder", &TButton::StaticClass(), "pnlControls", 312, 20, 21, 21, alNone, 1, "..."},
      {"chbRecurseSubfolders", &TCheckBox::StaticClass(), "pnlControls", 352, 8, 125, 17, alNone, 2,
       "Recurse subfolders"},
      {"chbActive", &TCheckBox::StaticClass(), "pnlControls", 352, 24, 77, 21, alNone, 3, "Active"},
  };
  return table;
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

// Both outer and client size are stored: 504 by 323 outside and 496 by 291 inside leave 8 pixels
// across and 32 down for the frame. A negative font height gives the character height in pixels
// without the internal leading: 8 points at 96 pixels per inch are 8 * 96 / 72 = 10.67, rounded to
// -11.
TEST_F(MainWindowLayout, WindowPropertiesAreTheStoredOnes) {
  EXPECT_EQ(form->Name(), "frmWendrelMain");
  EXPECT_EQ(form->ClassName(), "TfrmWendrelMain");
  EXPECT_EQ(form->Left(), 56);
  EXPECT_EQ(form->Top(), 200);
  EXPECT_EQ(form->Width(), 504);
  EXPECT_EQ(form->Height(), 323);
  EXPECT_EQ(form->ClientWidth(), 496);
  EXPECT_EQ(form->ClientHeight(), 291);
  EXPECT_EQ(form->Caption(), "Norlith Wendrel Demo");
  EXPECT_EQ(form->Position(), poScreenCenter);
  EXPECT_EQ(form->PixelsPerInch(), 96);
  EXPECT_EQ(form->TextHeight(), 13);
  const TFont* font = form->Font();
  EXPECT_EQ(font->Charset(), RUSSIAN_CHARSET);
  EXPECT_EQ(font->Color(), clWindowText);
  EXPECT_EQ(font->Height(), -11);
  EXPECT_EQ(font->Name(), "Tahoma");
  EXPECT_EQ(font->Style(), 0u);
}

TEST_F(MainWindowLayout, ChildrenAreBuiltWhereTheLayoutPutsThem) {
  const auto& table = ExpectedControls();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ExpectedControl& e = table[i];
    SCOPED_TRACE(e.Name);
    // Built in stored order, each owned by the window and put into its published field.
    ASSERT_LT(static_cast<int>(i), form->ComponentCount());
    // A component that is no control gives null here, and the assertion then ends the test before
    // it is dereferenced.
    auto* c = dynamic_cast<TControl*>(form->Components(static_cast<int>(i)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Name(), e.Name);
    EXPECT_EQ(&c->ClassType(), e.Class);
    EXPECT_EQ(c->Owner(), form);
    ASSERT_NE(c->Parent(), nullptr);
    EXPECT_EQ(c->Parent()->Name(), e.Parent);
    EXPECT_EQ(c->Left(), e.Left);
    EXPECT_EQ(c->Top(), e.Top);
    EXPECT_EQ(c->Width(), e.Width);
    EXPECT_EQ(c->Height(), e.Height);
    EXPECT_EQ(c->Align(), e.Align);
    EXPECT_TRUE(c->Visible());
    if (e.TabOrder) {
      auto* w = dynamic_cast<TWinControl*>(c);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->TabOrder(), *e.TabOrder);
    }
    if (e.Caption) {
      EXPECT_EQ(CaptionOf(c), *e.Caption);
    }
    // This proves that the class publishes a field of that name, not that the field was filled.
    // The comparisons after the loop do that, since a row holds no pointer to the member.
    const TFieldInfo* field = TfrmWendrelMain::StaticClass().FindField(e.Name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(form->FindComponent(e.Name), c);
  }
  EXPECT_EQ(form->memLog, form->FindComponent("memLog"));
  EXPECT_EQ(form->pnlControls, form->FindComponent("pnlControls"));
  EXPECT_EQ(form->lblFolder, form->FindComponent("lblFolder"));
  EXPECT_EQ(form->edtFolder, form->FindComponent("edtFolder"));
  EXPECT_EQ(form->btnFolder, form->FindComponent("btnFolder"));
  EXPECT_EQ(form->chbRecurseSubfolders, form->FindComponent("chbRecurseSubfolders"));
  EXPECT_EQ(form->chbActive, form->FindComponent("chbActive"));

  // The panel holds its controls in stored order; the window holds the memo, then the panel.
  ASSERT_EQ(form->pnlControls->ControlCount(), 5);
  // Their names are spelled out again because this checks the panel's own child list, while the
  // loop above checked the window's component list. The two are separate: ownership lies with the
  // window, parentage with the panel.
  const char* inPanel[] = {"lblFolder", "edtFolder", "btnFolder", "chbRecurseSubfolders",
                           "chbActive"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(form->pnlControls->Controls(i)->Name(), inPanel[i]);
  // Guards the two indexed reads below and leaves room for further children. The memo comes first
  // although the panel lies above it, because the stored order counts here and not the position or
  // the tab order.
  ASSERT_GE(form->ControlCount(), 2);
  EXPECT_EQ(form->Controls(0), form->memLog);
  EXPECT_EQ(form->Controls(1), form->pnlControls);

  EXPECT_TRUE(form->memLog->ReadOnly());
  EXPECT_EQ(form->memLog->ScrollBars(), ssVertical);
  EXPECT_EQ(form->pnlControls->BevelOuter(), bvNone);
  EXPECT_EQ(form->pnlControls->Caption(), "");
}

TEST_F(MainWindowLayout, WatchComponentIsRestoredOffWithItsStoredValues) {
  // The seven rows of the table take indexes 0 to 6, so the eighth component is at index 7. An
  // exact count also catches a component added to the layout without a matching expectation.
  ASSERT_EQ(form->ComponentCount(), 8);
  TComponent* last = form->Components(7);
  EXPECT_EQ(last, form->cmpWendrel);
  ASSERT_NE(form->cmpWendrel, nullptr);
  EXPECT_EQ(form->cmpWendrel->Name(), "cmpWendrel");
  EXPECT_EQ(&form->cmpWendrel->ClassType(), &TWendrel::StaticClass());
  EXPECT_EQ(form->cmpWendrel->Owner(), form);
  EXPECT_EQ(form->cmpWendrel->DesignLeft(), 8);
  EXPECT_EQ(form->cmpWendrel->DesignTop(), 60);
  EXPECT_FALSE(form->cmpWendrel->RecurseSubfolders());
  EXPECT_EQ(form->cmpWendrel->Folder(), "");
  EXPECT_FALSE(form->cmpWendrel->Active());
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

// Needs no window, as it reads just the static class description. The order of the fields differs
// from the stored order of the controls: lblFolder is fifth here but third in the layout, so the
// two tables can't be merged.
TEST(MainWindowClass, PublishesItsFieldsAndMethodsInDeclarationOrder) {
  const TClassInfo& c = TfrmWendrelMain::StaticClass();
  EXPECT_EQ(c.ClassName, "TfrmWendrelMain");
  EXPECT_EQ(c.Parent, &TForm::StaticClass());
  EXPECT_TRUE(c.Properties.empty());
  const std::vector<std::pair<std::string, const TClassInfo*>> fields = {
      {"memLog", &TMemo::StaticClass()},        {"pnlControls", &TPanel::StaticClass()},
      {"edtFolder", &TEdit::StaticClass()},     {"btnFolder", &TButton::StaticClass()},
      {"lblFolder", &TLabel::StaticClass()},    {"chbActive", &TCheckBox::StaticClass()},
      {"cmpWendrel", &TWendrel::StaticClass()}, {"chbRecurseSubfolders", &TCheckBox::StaticClass()},
  };
  // Equal sizes are a precondition of the loop, which indexes both lists with the same i.
  ASSERT_EQ(c.Fields.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(c.Fields[i].Name, fields[i].first);
    EXPECT_EQ(c.Fields[i].Class, fields[i].second) << fields[i].first;
  }
  ASSERT_EQ(c.Methods.size(), 3u);
  EXPECT_EQ(c.Methods[0].Name, "btnFolderClick");
  EXPECT_EQ(c.Methods[1].Name, "chbActiveClick");
  EXPECT_EQ(c.Methods[2].Name, "cmpWendrelChange");
}

TEST_F(MainWindowLayout, FirstStateIsOffEmptyClearAndEnabled) {
  EXPECT_FALSE(form->cmpWendrel->Active());
  EXPECT_EQ(form->edtFolder->Text(), "");
  EXPECT_EQ(form->memLog->Lines()->Count(), 0);
  EXPECT_FALSE(form->chbActive->Checked());
  EXPECT_FALSE(form->chbRecurseSubfolders->Checked());
  for (const ExpectedControl& e : ExpectedControls()) {
    auto* c = dynamic_cast<TControl*>(form->FindComponent(e.Name));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->Enabled()) << e.Name;
    // The window has not been shown in this test, so a control without a widget is tolerated. The
    // font test below shows the window first and there insists on a widget for every row.
    if (c->Widget()) {
      EXPECT_TRUE(c->Widget()->isEnabled()) << e.Name;
    }
  }
}

// The panel keeps the top 53 pixels across the whole width and the memo takes the rest, however
// the window is sized: in code and as the user drags its border.
TEST_F(MainWindowLayout, PanelKeepsTheTopAndMemoTakesTheRestWhenResized) {
  // Runs the same sizes by two routes: SetBounds takes the outer size, while resizing the widget
  // takes the client size, so the frame is subtracted before the call. Both must end in the same
  // alignment.
  struct Size {
    int Width, Height;
  };
  // The stored size comes last, so the user's round starts from 504 by 323 and its first step to
  // 800 by 600 is a real change. At a width of 300 the check boxes at 352 lie outside the panel
  // and must still not move.
  const Size sizes[] = {{800, 600}, {300, 200}, {1200, 330}, {504, 323}};
  auto expectAligned = [&](int clientWidth, int clientHeight) {
    EXPECT_EQ(form->pnlControls->Left(), 0);
    EXPECT_EQ(form->pnlControls->Top(), 0);
    EXPECT_EQ(form->pnlControls->Width(), clientWidth);
    EXPECT_EQ(form->pnlControls->Height(), 53);
    EXPECT_EQ(form->memLog->Left(), 0);
    EXPECT_EQ(form->memLog->Top(), 53);
    EXPECT_EQ(form->memLog->Width(), clientWidth);
    // For the stored size this is 291 - 53 = 238, the height in the table.
    EXPECT_EQ(form->memLog->Height(), clientHeight - 53);
    // The properties above are the form's own record; the widget's geometry is what appears on
    // screen, and the two must agree.
    EXPECT_EQ(form->pnlControls->Widget()->geometry(), QRect(0, 0, clientWidth, 53));
    EXPECT_EQ(form->memLog->Widget()->geometry(), QRect(0, 53, clientWidth, clientHeight - 53));
    // The panel's own controls keep their places.
    EXPECT_EQ(form->chbActive->Left(), 352);
    EXPECT_EQ(form->edtFolder->Width(), 301);
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << "in code " << s.Width << "x" << s.Height);
    form->SetBounds(form->Left(), form->Top(), s.Width, s.Height);
    expectAligned(s.Width - TForm::FrameSide * 2, s.Height - TForm::FrameTop - TForm::FrameBottom);
  }

  form->Show();
  QWidget* window = form->Widget();
  for (const Size& s : sizes) {
    const int cw = s.Width - 2 * TForm::FrameSide;
    const int ch = s.Height - TForm::FrameTop - TForm::FrameBottom;
    SCOPED_TRACE(testing::Message() << "by the user " << cw << "x" << ch);
    window->resize(cw, ch);
    // The form learns of the new size from its widget, so the loop runs until both client measures
    // have followed. Comparing at once could still see the previous size.
    ASSERT_TRUE(RunLoopUntil(
        [&] { return form->ClientWidth() == cw && form->ClientHeight() == ch; }, kWaitMs));
    expectAligned(cw, ch);
  }
}

TEST_F(MainWindowLayout, TabRunsOverThePanelThenTheMemo) {
  form->Show();
  QWidget* window = form->Widget();
  window->activateWindow();
  // Keyboard focus belongs to the active window. Without this wait focusWidget() could be null,
  // and the key presses below are sent to whatever it returns.
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == window; }, kWaitMs));
  form->edtFolder->Widget()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::focusWidget() == form->edtFolder->Widget(); },
                           kWaitMs));

  // Starting at edtFolder, Tab goes through the panel's tab orders 1, 2 and 3, leaves for the
  // memo, which follows the panel in the window, and wraps round to edtFolder. The label takes no
  // part.
  const TWinControl* order[] = {form->btnFolder, form->chbRecurseSubfolders, form->chbActive,
                                form->memLog, form->edtFolder};
  for (const TWinControl* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next->Widget()) << "Tab should reach " << next->Name();
  }
  // And back again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  // The forward round ended at edtFolder, so one step back wraps to the memo.
  EXPECT_EQ(QApplication::focusWidget(), form->memLog->Widget());
}

TEST_F(MainWindowLayout, ComesUpCentredWithTheApplicationIconAndTheStoredFont) {
  form->Show();
  QWidget* window = form->Widget();
  ASSERT_TRUE(RunLoopUntil([&] { return window->isVisible(); }, kWaitMs));
  const QPoint screenCentre = window->screen()->geometry().center();
  // Manhattan length adds the horizontal and vertical distance: 20 across and 12 down still pass,
  // 20 and 13 do not.
  EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 32)
      << "window at " << window->frameGeometry().x() << "," << window->frameGeometry().y();
  // A QWidget's size leaves out the window frame, so this is the stored client size.
  EXPECT_EQ(window->size(), QSize(496, 291));

  EXPECT_FALSE(window->windowIcon().isNull());
  const QList<QSize> sizes = window->windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));

  // Tahoma where it is installed, the system's sans-serif where not; 11 pixels either way.
  const QString expectedFamily =
      QFontDatabase::families().contains("Tahoma")
          ? QString("Tahoma")
          : QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
  for (const ExpectedControl& e : ExpectedControls()) {
    auto* c = dynamic_cast<TControl*>(form->FindComponent(e.Name));
    ASSERT_NE(c->Widget(), nullptr) << e.Name;
    // QFontInfo describes the font really in use, not the one asked for, so a substituted family
    // shows up here.
    const QFontInfo shown(c->Widget()->font());
    EXPECT_EQ(shown.pixelSize(), 11) << e.Name;
    EXPECT_EQ(shown.family(), expectedFamily) << e.Name;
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
