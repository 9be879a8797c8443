// Controls on either back end: their windows shown, enabled and gone with their parents', the
// main window's arrangement of aligned controls, the tab order, and fonts. What only one back end
// shows is in the ControlsTest of that back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BackEndProbe.h"
#include "ConformanceSupport.h"
#include "Loop.h"
#include "RecordingHost.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

// These tests compare what a control object reports with what Probe reads from the window behind
// it. They build a form with MakeForm, give each control an owner in its constructor and a parent
// with SetParent or a helper, and in most cases show the form before comparing. The two fixtures
// keep raw pointers to controls that the form owns, so those pointers are good only while the form
// lives. The teardown tests destroy owner, parent or child in different orders and check window
// handles saved beforehand. Expected sizes rest on an outer size of 504 x 323 less a frame of 8 x
// 32, which leaves 496 x 291.
TEST(WindowState, EnabledAndVisibleShowOnTheWindow) {
  auto form = MakeForm();
  std::vector<TControl*> controls = {new TLabel(form.get()),  new TEdit(form.get()),
                                     new TButton(form.get()), new TCheckBox(form.get()),
                                     new TMemo(form.get()),   new TPanel(form.get())};
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // The constructor argument only makes the form the owner; it is the parent that places the
    // control in the form's window, so without this line no control would show.
    controls[i]->SetParent(form.get());
    // Rows are 30 apart and controls 25 high, so none overlaps another: index 0 stands at 8, index
    // 5 at 8 + 30 * 5 = 158.
    controls[i]->SetBounds(8, 8 + 30 * static_cast<int>(i), 100, 25);
  }
  form->Show();
  for (TControl* c : controls) {
    SCOPED_TRACE(c->ClassName());
    EXPECT_TRUE(Probe::NativeVisible(*c));
    // Each switch is turned off and then on again, so a window that follows the property in one
    // direction only is caught too.
    c->SetEnabled(false);
    EXPECT_FALSE(Probe::NativeEnabled(*c));
    c->SetEnabled(true);
    EXPECT_TRUE(Probe::NativeEnabled(*c));
    c->SetVisible(false);
    EXPECT_FALSE(Probe::NativeVisible(*c));
    c->SetVisible(true);
    EXPECT_TRUE(Probe::NativeVisible(*c));
  }
  // Without a parent a control shows nowhere.
  controls[1]->SetParent(nullptr);
  EXPECT_FALSE(Probe::NativeVisible(*controls[1]));
  // Without a parent the edit is still owned by the form. Deleting it here also takes it out of
  // the form's list of components, so the form does not destroy it again later.
  delete controls[1];
  form->Close();
  EXPECT_FALSE(Probe::NativeVisible(*form));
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
    // These are already the bounds that alignment should give: below a strip of 53, a client area
    // of 291 leaves 291 - 53 = 238.
    client->SetBounds(0, 53, 496, 238);
    client->SetAlign(alClient);
    top = new TPanel(form.get());
    top->SetParent(form.get());
    top->SetBounds(0, 0, 496, 53);
    top->SetAlign(alTop);
  }
  // Checks the controls' own bounds and their windows' bounds apart, since one can change without
  // the other. The strip's height of 53 is fixed here, so a test that changes that height has to
  // compare for itself.
  void ExpectArrangement(int clientWidth, int clientHeight) {
    // A client area lower than the strip leaves height 0, not a negative one. An outer height of
    // 60 gives 60 - 32 = 28, and 28 - 53 = -25 becomes 0.
    const int rest = std::max(0, clientHeight - 53);
    EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, clientWidth, 53}));
    EXPECT_EQ(BoundsOf(*client), (Rect{0, 53, clientWidth, rest}));
    EXPECT_EQ(Probe::NativeBounds(*top), (Rect{0, 0, clientWidth, 53}));
    EXPECT_EQ(Probe::NativeBounds(*client), (Rect{0, 53, clientWidth, rest}));
  }
  std::unique_ptr<TForm> form;
  TMemo* client = nullptr;
  TPanel* top = nullptr;
};

TEST_F(AlignmentTest, ClientAreaIsTheStoredSizeLessTheDesignedFrameWhateverTheSystemsFrame) {
  form->Show();
  // The stored outer size less the designed frame: 504 - 8 = 496 and 323 - 32 = 291, whatever
  // frame the running system draws.
  EXPECT_EQ(form->ClientWidth(), 496);
  EXPECT_EQ(form->ClientHeight(), 291);
  EXPECT_EQ(Probe::ClientSize(*form).Width, 496);
  EXPECT_EQ(Probe::ClientSize(*form).Height, 291);
  ExpectArrangement(496, 291);
}

TEST_F(AlignmentTest, TopStripKeepsItsHeightAcrossTheWidthAndTheClientTakesTheRest) {
  form->Show();
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{
           {800, 600}, {300, 120}, {504, 323}, {404, 223}, {200, 60}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    // SetBounds takes the outer size, frame included, while the controls are laid out in what is
    // left: 800 x 600 gives a client area of 792 x 568. The list both grows and shrinks the
    // window, down to one lower than the strip.
    form->SetBounds(form->Left(), form->Top(), width, height);
    EXPECT_EQ(Probe::ClientSize(*form).Width, width - 8);
    EXPECT_EQ(Probe::ClientSize(*form).Height, height - 32);
    ExpectArrangement(width - 8, height - 32);
  }
}

TEST_F(AlignmentTest, WindowResizedByTheUserLaysItsControlsOutAgain) {
  form->Show();
  Probe::UserResizesClientTo(*form, 596, 341);
  // The form learns of the user's resize while the loop runs, so the test waits for both sizes. It
  // stops here if they never come, as the checks below would only repeat the failure.
  ASSERT_TRUE(RunLoopUntil([&] {
    return form->ClientWidth() == 596 && form->ClientHeight() == 341;
  })) << form->ClientWidth()
      << "x" << form->ClientHeight();
  // The outer size is worked back from the client area with the same designed frame: 596 + 8 = 604
  // and 341 + 32 = 373.
  EXPECT_EQ(form->Width(), 604);
  EXPECT_EQ(form->Height(), 373);
  ExpectArrangement(596, 341);
  form->Close();
}

// Top and bottom take the full width first, left and right share the height between them, and the
// client gets what remains. The bottom starts at 291 - 20 = 271, so the sides are 271 - 53 = 218
// high; the right one starts at 496 - 30 = 466, and the client is 466 - 40 = 426 wide.
TEST_F(AlignmentTest, EverySideTakesItsShareBeforeTheClient) {
  // One size serves as width and height, because alignment keeps just the one that counts for the
  // side: the bottom panel keeps its height of 20, the left one its width of 40.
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
  form->Show();
  EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, 496, 53}));
  EXPECT_EQ(BoundsOf(*bottom), (Rect{0, 271, 496, 20}));
  EXPECT_EQ(BoundsOf(*left), (Rect{0, 53, 40, 218}));
  EXPECT_EQ(BoundsOf(*right), (Rect{466, 53, 30, 218}));
  EXPECT_EQ(BoundsOf(*client), (Rect{40, 53, 426, 218}));
  EXPECT_EQ(Probe::NativeBounds(*right), (Rect{466, 53, 30, 218}));
  EXPECT_EQ(Probe::NativeBounds(*client), (Rect{40, 53, 426, 218}));
  // A hidden control takes no room.
  left->SetVisible(false);
  // The 40 pixels of the hidden left panel go to the client at once, without another Show: it
  // starts at 0 and grows from 426 to 466.
  EXPECT_EQ(BoundsOf(*client), (Rect{0, 53, 466, 218}));
}

TEST_F(AlignmentTest, ChangingTheStripsHeightMovesTheClient) {
  form->Show();
  // The strip keeps its new height and the client shrinks by the same amount: 291 - 80 = 211.
  top->SetHeight(80);
  EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, 496, 80}));
  EXPECT_EQ(BoundsOf(*client), (Rect{0, 80, 496, 211}));
  EXPECT_EQ(Probe::NativeBounds(*client), (Rect{0, 80, 496, 211}));
  // An aligned control cannot be moved out of its place.
  top->SetTop(30);
  EXPECT_EQ(BoundsOf(*top), (Rect{0, 0, 496, 80}));
}

// ---------------------------------------------------------------------------------------------
TEST(FormPosition, ScreenCenterPlacesTheWindowInTheMiddleOfTheWorkAreaAndDesignedWhereItWasPut) {
  const Rect work = Probe::WorkArea();
  auto centred = MakeForm();
  centred->SetPosition(poScreenCenter);
  centred->Show();
  EXPECT_TRUE(centred->Showing());
  const Rect outer = Probe::OuterBounds(*centred);
  // Halving an odd width or height drops half a pixel, so the two centres may lie one pixel apart.
  EXPECT_LE(std::abs(outer.Left + outer.Width / 2 - (work.Left + work.Width / 2)), 1);
  EXPECT_LE(std::abs(outer.Top + outer.Height / 2 - (work.Top + work.Height / 2)), 1);
  // Left and Top are the window's, frame included.
  EXPECT_EQ(centred->Left(), outer.Left);
  EXPECT_EQ(centred->Top(), outer.Top);
  EXPECT_EQ(centred->Width(), 504);
  centred->Close();
  EXPECT_FALSE(centred->Showing());

  auto designed = MakeForm();
  designed->SetCaption("Designed");
  designed->SetPosition(poDesigned);
  designed->Show();
  // With poDesigned the form's own Left and Top hold; 56 and 200 must therefore agree with what
  // MakeForm gives the form.
  EXPECT_EQ(designed->Left(), 56);
  EXPECT_EQ(designed->Top(), 200);
  designed->Close();
  EXPECT_FALSE(designed->Showing());
  EXPECT_FALSE(Probe::NativeVisible(*designed));
}

// ---------------------------------------------------------------------------------------------
// The main window's controls: a panel with the folder row, then the log.
class TabOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm();
    memo = new TMemo(form.get());
    memo->SetParent(form.get());
    memo->SetBounds(0, 53, 496, 238);
    // The memo is still the form's only control here, so place 1 lies beyond the last one. It is
    // the panel's move to place 0 below that settles the memo at 1.
    memo->SetTabOrder(1);
    panel = new TPanel(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(0, 0, 496, 53);
    panel->SetTabOrder(0);
    edit = Into<TEdit>(8);
    button = Into<TButton>(120);
    recurse = Into<TCheckBox>(200);
    active = Into<TCheckBox>(300);
    form->Show();
  }
  // The form owns the new control and the panel is its parent. Its tab place is thus counted among
  // the panel's controls, while the form still frees it.
  template <class T>
  T* Into(int left) {
    auto* c = new T(form.get());
    c->SetParent(panel);
    c->SetBounds(left, 20, 75, 21);
    return c;
  }
  // Probe is given the panel as well, and the memo first, so a result that merely echoed the list
  // would not match the expected chain.
  std::vector<TControl*> Chain() const {
    return Probe::TabChain(*form, {memo, panel, edit, button, recurse, active});
  }
  std::unique_ptr<TForm> form;
  TMemo* memo = nullptr;
  TPanel* panel = nullptr;
  TEdit* edit = nullptr;
  TButton* button = nullptr;
  TCheckBox* recurse = nullptr;
  TCheckBox* active = nullptr;
};

// The panel is no stop of its own: its controls stand in the chain at the panel's place, each in
// its place within the panel.
TEST_F(TabOrderTest, TabRunsOverThePanelsControlsInItsPlaceThenTheRest) {
  EXPECT_EQ(panel->TabOrder(), 0);
  EXPECT_EQ(memo->TabOrder(), 1);
  EXPECT_EQ(Chain(), (std::vector<TControl*>{edit, button, recurse, active, memo}));
}

TEST_F(TabOrderTest, SettingOneMovesTheOthersAlong) {
  // Places start as edit 0, button 1, recurse 2, active 3. Moving the last to the front pushes
  // each of the others back by one.
  active->SetTabOrder(0);
  EXPECT_EQ(active->TabOrder(), 0);
  EXPECT_EQ(edit->TabOrder(), 1);
  EXPECT_EQ(button->TabOrder(), 2);
  EXPECT_EQ(recurse->TabOrder(), 3);
  // The memo's places are counted among the form's controls, so it goes ahead of the whole panel
  // and the order inside the panel stays.
  memo->SetTabOrder(0);
  EXPECT_EQ(Chain(), (std::vector<TControl*>{memo, active, edit, button, recurse}));
  // Beyond the last place means the last place.
  edit->SetTabOrder(99);
  // The panel holds four controls, so its last place is 3.
  EXPECT_EQ(edit->TabOrder(), 3);
  EXPECT_EQ(Chain(), (std::vector<TControl*>{memo, active, button, recurse, edit}));
  // A control that leaves takes its place with it.
  delete button;
  // Cleared because the fixture's Chain would otherwise hand a dangling pointer to Probe.
  button = nullptr;
  EXPECT_EQ(recurse->TabOrder(), 1);
  EXPECT_EQ(edit->TabOrder(), 2);
}

// Without places set, Tab follows the order the controls were made in.
TEST(TabOrderByDefault, TheChainFollowsTheOrderTheControlsWereMadeIn) {
  auto form = MakeForm();
  auto* panel = Place<TPanel>(form.get(), form.get(), {0, 0, 496, 53});
  auto* edit = Place<TEdit>(form.get(), panel, {8, 20, 75, 21});
  auto* button = Place<TButton>(form.get(), panel, {100, 20, 75, 21});
  auto* memo = Place<TMemo>(form.get(), form.get(), {0, 53, 496, 238});
  form->Show();
  // Places are counted per parent: the memo is 1, next to the panel's 0, although the edit and the
  // button were made between them.
  EXPECT_EQ(panel->TabOrder(), 0);
  EXPECT_EQ(memo->TabOrder(), 1);
  EXPECT_EQ(Probe::TabChain(*form, {panel, edit, button, memo}),
            (std::vector<TControl*>{edit, button, memo}));
}

// A layout stores each control's place; those read later are not there when the earlier ones
// are, so places are put into effect once reading ends.
TEST(TabOrderFromLayout, PlacesStoredInAnyOrderAreKept) {
  auto form = std::make_unique<TForm>(nullptr);
  // The memo asks for place 1 before the panel exists, and edtA for place 2 before its siblings
  // do. Applied as they are read, these places could not hold.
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
      Left = 8
      TabOrder = 2
    end
    object edtB: TEdit
      Left = 100
      TabOrder = 0
    end
    object edtC: TEdit
      Left = 200
      TabOrder = 1
    end
  end
end
)");
  form->Show();
  // The cast is unchecked and FindComponent gives null for an unknown name, so a name used here
  // must be one in the layout above.
  auto control = [&](const char* name) {
    return static_cast<TControl*>(form->FindComponent(name));
  };
  EXPECT_EQ(Probe::TabChain(*form,
                            {control("edtA"), control("edtB"), control("edtC"), control("memLog")}),
            (std::vector<TControl*>{control("edtB"), control("edtC"), control("edtA"),
                                    control("memLog")}));
  // The layout gives the panel no width and the memo no bounds; alignment in the 496 x 291 client
  // area supplies them.
  EXPECT_EQ(BoundsOf(*control("pnlControls")), (Rect{0, 0, 496, 53}));
  EXPECT_EQ(BoundsOf(*control("memLog")), (Rect{0, 53, 496, 238}));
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
  // The handles are saved first, since the control objects can no longer be asked for them after
  // the delete.
  const HWND editWindow = edit->Handle();
  const HWND panelWindow = panel->Handle();
  ASSERT_EQ(form->ComponentCount(), 3);

  delete panel;
  // Deleting the panel takes its child controls along although the form owns them, and each leaves
  // the form's list as it goes. Otherwise the form would delete them a second time.
  EXPECT_EQ(form->ComponentCount(), 0);
  EXPECT_EQ(form->ControlCount(), 0);
  EXPECT_FALSE(IsWindow(editWindow));
  EXPECT_FALSE(IsWindow(panelWindow));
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
  // The form destroyed the host as its child, and the host took itself out of the list of an owner
  // that lives on.
  EXPECT_EQ(owner->ComponentCount(), 0);
  EXPECT_FALSE(IsWindow(handle));

  // And the other way round: the owner goes first and the control leaves its parent.
  form = MakeForm();
  host = new TRecordingHost(owner.get(), &received);
  host->SetParent(form.get());
  auto* edit = new TEdit(owner.get());
  edit->SetParent(form.get());
  owner.reset();
  // The form is the one that lives on here, so it must not keep pointers to the two controls its
  // own list of children held.
  EXPECT_EQ(form->ControlCount(), 0);
}

TEST(Teardown, FormTakesItsWindowsAlongAlsoWhenShown) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* button = new TButton(form.get());
  button->SetParent(panel);
  form->Show();
  const HWND window = form->Handle();
  const HWND buttonWindow = button->Handle();
  form.reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(buttonWindow));
}

// ---------------------------------------------------------------------------------------------
TEST(Fonts, FormFontReachesItsControls) {
  // The family it changes to is one the system's font database has.
  SKIP_WHERE_NOTHING_IS_DRAWN();
  auto form = MakeForm();
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  // A negative height is the height of the characters themselves in pixels, so -11 is drawn as 11.
  form->Font()->SetHeight(-11);
  form->Show();
  EXPECT_EQ(Probe::FontOf(*edit).Pixels, 11);
  // The control shows the window's font and reports it as its own.
  EXPECT_TRUE(edit->ParentFont());
  const std::string family = Probe::InstalledFamily();
  ASSERT_FALSE(family.empty());
  form->Font()->SetName(family);
  // The style is a set held as bits, one for each enumerator. It is changed after Show, so a
  // window that already exists has to take it over.
  form->Font()->SetStyle(1u << fsBold | 1u << fsItalic);
  EXPECT_EQ(edit->Font()->Name(), family);
  EXPECT_EQ(Probe::FontOf(*edit).Family, family);
  EXPECT_TRUE(Probe::FontOf(*edit).Bold);
  EXPECT_TRUE(Probe::FontOf(*edit).Italic);
}

TEST(Fonts, AControlsOwnFontStaysItsOwn) {
  auto form = MakeForm();
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  label->Font()->SetHeight(-20);
  form->Show();
  // Setting one value on the control's own font is enough to end its following of the parent, so
  // the form's -9 below does not reach it.
  EXPECT_FALSE(label->ParentFont());
  form->Font()->SetHeight(-9);
  EXPECT_EQ(label->Font()->Height(), -20);
  EXPECT_EQ(Probe::FontOf(*label).Pixels, 20);
  // Back to the parent's: its values and its look.
  label->SetParentFont(true);
  EXPECT_EQ(label->Font()->Height(), -9);
  EXPECT_EQ(Probe::FontOf(*label).Pixels, 9);
}

}  // namespace
