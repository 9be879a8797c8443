// Controls: window handles and the dispatch of their messages, alignment, tab order, fonts, and
// the teardown of parents, owners and widgets.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Loop.h"
#include "RecordingHost.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

Rect GeometryOf(const TControl& c) {
  const QRect g = c.Widget()->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

// ---------------------------------------------------------------------------------------------
// The rest of a handle's life is the suite of either back end (WindowMessagesTest).
TEST(WindowHandle, WindowsWithAnAppearanceAreKnownByTheirWidget) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  Received received;
  auto* host = new TRecordingHost(form.get(), &received);
  host->SetParent(panel);
  const HWND handle = host->Handle();
  EXPECT_EQ(GetWindowWidget(form->Handle()), form->Widget());
  EXPECT_EQ(GetWindowWidget(panel->Handle()), panel->Widget());
  EXPECT_EQ(host->Widget(), nullptr);
  EXPECT_EQ(GetWindowWidget(handle), nullptr);
}

// ---------------------------------------------------------------------------------------------

// On the platform's window table a sent message is a call: its exception is the sender's to handle.
TEST_F(MessageTest, ASentMessagesExceptionReachesTheSender) {
  std::vector<std::string> reports;
  Application->OnException = [&](TObject*, const std::exception& e) {
    reports.push_back(e.what());
  };
  EXPECT_THROW(SendMessageA(handle, kHandledMsg, kThrow, 0), Exception);
  EXPECT_TRUE(reports.empty());
}

// ---------------------------------------------------------------------------------------------
// The main window's arrangement: a strip across the top and a client-aligned control below it.
class AlignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm();
    // Stored order: the client-aligned control comes first, as in the program's layout.
    client = new TMemo(form.get());
    client->SetParent(form.get());
    client->SetBounds(0, 53, 496, 238);
    client->SetAlign(alClient);
    top = new TPanel(form.get());
    top->SetParent(form.get());
    top->SetBounds(0, 0, 496, 53);
    top->SetAlign(alTop);
  }
  void ExpectArrangement(int clientWidth, int clientHeight) {
    const int rest = std::max(0, clientHeight - 53);
    EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, clientWidth, 53}));
    EXPECT_EQ(BoundsOf(*client), (Rect{0, 53, clientWidth, rest}));
    EXPECT_EQ(GeometryOf(*top), (Rect{0, 0, clientWidth, 53}));
    EXPECT_EQ(GeometryOf(*client), (Rect{0, 53, clientWidth, rest}));
  }
  std::unique_ptr<TForm> form;
  TMemo* client = nullptr;
  TPanel* top = nullptr;
};

TEST_F(AlignmentTest, ClientAreaIsTheWindowInsideItsStandardFrame) {
  EXPECT_EQ(form->ClientWidth(), 496);
  EXPECT_EQ(form->ClientHeight(), 291);
  EXPECT_EQ(form->Widget()->size(), QSize(496, 291));
  ExpectArrangement(496, 291);
}

TEST_F(AlignmentTest, TopStripKeepsItsHeightAcrossTheWidthAndTheClientTakesTheRest) {
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{800, 600}, {300, 120}, {504, 323}, {200, 60}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    form->SetBounds(form->Left(), form->Top(), width, height);
    ExpectArrangement(width - 8, height - 32);
  }
}

TEST_F(AlignmentTest, WindowResizedByTheUserLaysItsControlsOutAgain) {
  form->Show();
  ASSERT_TRUE(RunLoopUntil([&] { return form->Widget()->isVisible(); }));
  form->Widget()->resize(700, 500);
  ASSERT_TRUE(RunLoopUntil([&] { return form->Width() == 708 && form->Height() == 532; }))
      << form->Width() << "x" << form->Height();
  ExpectArrangement(700, 500);
  form->Close();
}

TEST_F(AlignmentTest, EverySideTakesItsShareBeforeTheClient) {
  auto add = [&](TAlign align, int size) {
    auto* p = new TPanel(form.get());
    p->SetParent(form.get());
    p->SetBounds(0, 0, size, size);
    p->SetAlign(align);
    return p;
  };
  TPanel* bottom = add(alBottom, 20);
  TPanel* left = add(alLeft, 40);
  TPanel* right = add(alRight, 30);
  EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, 496, 53}));
  EXPECT_EQ(BoundsOf(*bottom), (Rect{0, 271, 496, 20}));
  EXPECT_EQ(BoundsOf(*left), (Rect{0, 53, 40, 218}));
  EXPECT_EQ(BoundsOf(*right), (Rect{466, 53, 30, 218}));
  EXPECT_EQ(BoundsOf(*client), (Rect{40, 53, 426, 218}));
  // A hidden control takes no room.
  left->SetVisible(false);
  EXPECT_EQ(BoundsOf(*client), (Rect{0, 53, 466, 218}));
}

TEST_F(AlignmentTest, ChangingTheStripsHeightMovesTheClient) {
  top->SetHeight(80);
  EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, 496, 80}));
  EXPECT_EQ(BoundsOf(*client), (Rect{0, 80, 496, 211}));
  // An aligned control cannot be moved out of its place.
  top->SetTop(30);
  EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, 496, 80}));
}

// ---------------------------------------------------------------------------------------------
// The widgets that Tab visits from the window's first, in order.
std::vector<QWidget*> FocusChain(QWidget* window) {
  std::vector<QWidget*> chain;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
  return chain;
}

class TabOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm();
    memo = new TMemo(form.get());
    memo->SetParent(form.get());
    memo->SetTabOrder(1);
    panel = new TPanel(form.get());
    panel->SetParent(form.get());
    panel->SetTabOrder(0);
    edit = new TEdit(form.get());
    edit->SetParent(panel);
    button = new TButton(form.get());
    button->SetParent(panel);
    recurse = new TCheckBox(form.get());
    recurse->SetParent(panel);
    active = new TCheckBox(form.get());
    active->SetParent(panel);
  }
  std::unique_ptr<TForm> form;
  TMemo* memo = nullptr;
  TPanel* panel = nullptr;
  TEdit* edit = nullptr;
  TButton* button = nullptr;
  TCheckBox* recurse = nullptr;
  TCheckBox* active = nullptr;
};

TEST_F(TabOrderTest, FocusChainRunsOverThePanelsControlsInItsPlaceThenTheRest) {
  EXPECT_EQ(panel->TabOrder(), 0);
  EXPECT_EQ(memo->TabOrder(), 1);
  EXPECT_EQ(FocusChain(form->Widget()),
            (std::vector<QWidget*>{edit->Widget(), button->Widget(), recurse->Widget(),
                                   active->Widget(), memo->Widget()}));
}

TEST_F(TabOrderTest, SettingOneMovesTheOthersAlong) {
  active->SetTabOrder(0);
  EXPECT_EQ(active->TabOrder(), 0);
  EXPECT_EQ(edit->TabOrder(), 1);
  EXPECT_EQ(button->TabOrder(), 2);
  EXPECT_EQ(recurse->TabOrder(), 3);
  // Beyond the last place means the last place.
  edit->SetTabOrder(99);
  EXPECT_EQ(edit->TabOrder(), 3);
  memo->SetTabOrder(0);
  EXPECT_EQ(FocusChain(form->Widget()),
            (std::vector<QWidget*>{memo->Widget(), active->Widget(), button->Widget(),
                                   recurse->Widget(), edit->Widget()}));
  // A control that leaves takes its place with it.
  delete button;
  EXPECT_EQ(recurse->TabOrder(), 1);
  EXPECT_EQ(edit->TabOrder(), 2);
}

// A layout stores each control's place; those read later are not there when the earlier ones
// are, so places are put into effect once reading ends.
TEST(TabOrderFromLayout, PlacesStoredInAnyOrderAreKept) {
  auto form = std::make_unique<TForm>(nullptr);
  ReadComponentLayout(form.get(), R"(object frmTest: TForm
  Left = 56
  Top = 200
  Width = 504
  Height = 323
  object memLog: TMemo
    Align = alClient
    TabOrder = 1
  end
  object pnlControls: TPanel
    Height = 53
    Align = alTop
    TabOrder = 0
    object edtA: TEdit
      TabOrder = 2
    end
    object edtB: TEdit
      TabOrder = 0
    end
    object edtC: TEdit
      TabOrder = 1
    end
  end
end
)");
  auto widget = [&](const char* name) {
    return static_cast<TControl*>(form->FindComponent(name))->Widget();
  };
  EXPECT_EQ(FocusChain(form->Widget()), (std::vector<QWidget*>{widget("edtB"), widget("edtC"),
                                                               widget("edtA"), widget("memLog")}));
  EXPECT_EQ(BoundsOf(*static_cast<TControl*>(form->FindComponent("pnlControls"))),
            (Rect{0, 0, 496, 53}));
  EXPECT_EQ(BoundsOf(*static_cast<TControl*>(form->FindComponent("memLog"))),
            (Rect{0, 53, 496, 238}));
}

// ---------------------------------------------------------------------------------------------
TEST(Teardown, ControlOwnedByTheFormAndParentedToAPanelGoesOnceWhicheverGoesFirst) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* edit = new TEdit(form.get());
  edit->SetParent(panel);
  auto* label = new TLabel(form.get());
  label->SetParent(panel);
  QPointer<QWidget> editWidget = edit->Widget();
  QPointer<QWidget> panelWidget = panel->Widget();
  ASSERT_EQ(form->ComponentCount(), 3);

  delete panel;
  EXPECT_EQ(form->ComponentCount(), 0);
  EXPECT_EQ(form->ControlCount(), 0);
  EXPECT_TRUE(editWidget.isNull());
  EXPECT_TRUE(panelWidget.isNull());
  form.reset();  // must not destroy the edit again
}

TEST(Teardown, ControlParentedToTheFormButOwnedElsewhereLeavesItsOwner) {
  // The notification host's case: owned by a component, parented to the main form.
  auto owner = std::make_unique<TComponent>(nullptr);
  auto form = MakeForm();
  Received received;
  auto* host = new TRecordingHost(owner.get(), &received);
  host->SetParent(form.get());
  const HWND handle = host->Handle();
  form.reset();
  EXPECT_EQ(owner->ComponentCount(), 0);
  EXPECT_FALSE(IsWindow(handle));

  // And the other way round: the owner goes first and the control leaves its parent.
  form = MakeForm();
  host = new TRecordingHost(owner.get(), &received);
  host->SetParent(form.get());
  auto* edit = new TEdit(owner.get());
  edit->SetParent(form.get());
  owner.reset();
  EXPECT_EQ(form->ControlCount(), 0);
}

TEST(Teardown, FormTakesItsWidgetsAlongAlsoWhenShown) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* button = new TButton(form.get());
  button->SetParent(panel);
  form->Show();
  QPointer<QWidget> window = form->Widget();
  QPointer<QWidget> buttonWidget = button->Widget();
  form.reset();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(buttonWidget.isNull());
}

// ---------------------------------------------------------------------------------------------
QString SansSerif() {
  QFont probe(QStringLiteral("sans-serif"));
  probe.setStyleHint(QFont::SansSerif);
  return QFontInfo(probe).family();
}

TEST(Fonts, FormFontReachesItsControlsAndAMissingFamilyFallsBackToSansSerif) {
  auto form = MakeForm();
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  form->Font()->SetName("No Such Family Wendrel");
  form->Font()->SetHeight(-11);
  const QFont windowFont = form->Widget()->font();
  EXPECT_EQ(QFontInfo(windowFont).family(), SansSerif());
  EXPECT_EQ(windowFont.pixelSize(), 11);
  // The control shows the window's font and reports it as its own.
  EXPECT_TRUE(edit->ParentFont());
  EXPECT_EQ(edit->Font()->Name(), "No Such Family Wendrel");
  EXPECT_EQ(QFontInfo(edit->Widget()->font()).family(), SansSerif());
  EXPECT_EQ(edit->Widget()->font().pixelSize(), 11);

  const QStringList families = QFontDatabase::families();
  ASSERT_FALSE(families.isEmpty());
  form->Font()->SetName(families.last().toStdString());
  form->Font()->SetStyle(1u << fsBold | 1u << fsItalic);
  EXPECT_EQ(form->Widget()->font().family(), families.last());
  EXPECT_TRUE(edit->Widget()->font().bold());
  EXPECT_TRUE(edit->Widget()->font().italic());
}

TEST(Fonts, AControlsOwnFontStaysItsOwn) {
  auto form = MakeForm();
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  label->Font()->SetHeight(-20);
  EXPECT_FALSE(label->ParentFont());
  form->Font()->SetHeight(-9);
  EXPECT_EQ(label->Font()->Height(), -20);
  EXPECT_EQ(label->Widget()->font().pixelSize(), 20);
  // Back to the parent's: its values and its look.
  label->SetParentFont(true);
  EXPECT_EQ(label->Font()->Height(), -9);
  EXPECT_EQ(label->Widget()->font().pixelSize(), 9);
}

// ---------------------------------------------------------------------------------------------
TEST(WidgetState, EnabledAndVisibleShowOnTheWidget) {
  auto form = MakeForm();
  std::vector<TControl*> controls = {new TLabel(form.get()),  new TEdit(form.get()),
                                     new TButton(form.get()), new TCheckBox(form.get()),
                                     new TMemo(form.get()),   new TPanel(form.get())};
  for (TControl* c : controls) c->SetParent(form.get());
  form->Show();
  for (TControl* c : controls) {
    SCOPED_TRACE(c->ClassName());
    EXPECT_TRUE(c->Widget()->isVisible());
    c->SetEnabled(false);
    EXPECT_FALSE(c->Widget()->isEnabled());
    c->SetEnabled(true);
    EXPECT_TRUE(c->Widget()->isEnabled());
    c->SetVisible(false);
    EXPECT_FALSE(c->Widget()->isVisible());
    c->SetVisible(true);
    EXPECT_TRUE(c->Widget()->isVisible());
  }
  // Without a parent a control shows nowhere.
  controls[0]->SetParent(nullptr);
  EXPECT_FALSE(controls[0]->Widget()->isVisible());
  delete controls[0];
  form->Close();
}

}  // namespace
