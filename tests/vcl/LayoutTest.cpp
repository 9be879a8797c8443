// Stored layouts: writing a component's published values, reading them back, and the errors of a
// bad layout. The classes here are the test's own, so that only the reader and writer are tested.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "BackEndProbe.h"
#include "vcl/Classes.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/StdCtrls.h"

namespace {

// Small classes made for these tests publish their properties, fields and methods in TClassInfo
// tables, which the layout writer and reader work from. FullRoot builds a tree of them,
// WriteComponentLayout turns it into text, and Read makes a fresh root from such text, filling the
// root's published fields and binding events to its methods. The classes record what is done to
// them, such as the state during a set or the number of Loaded calls, so the tests can check the
// steps as well as the result. Classes named for nested objects must be registered before a read;
// the root is made by the caller. The later tests do the same with a real form and its controls.
enum TShade { shNone, shLight, shDark };
// Names are listed in the order of the enumerators, so that a name's position is its value: shDark
// is at position 2.
const TEnumTypeInfo ShadeType{"TShade", {"shNone", "shLight", "shDark"}};
enum TMark { mkStar, mkDot, mkRing };
const TEnumTypeInfo MarkType{"TMark", {"mkStar", "mkDot", "mkRing"}};
// Numbers that have a name: 100 is written as SIZE_LARGE and SIZE_AUTO is read as -1. A number
// outside the table, such as -7, is written as digits.
const std::vector<TIdentMapEntry> SizeIdents{{100, "SIZE_LARGE"}, {-1, "SIZE_AUTO"}};

// A class table; the tables of the test's classes differ only in what they fill in.
TClassInfo MakeClass(std::string name, const TClassInfo& parent,
                     std::function<TComponent*(TComponent*)> create,
                     std::vector<TPropInfo> properties, std::vector<TFieldInfo> fields = {},
                     std::vector<TMethodInfo> methods = {}) {
  // MakeClassInfo covers the name, parent, creator and properties; the published fields and
  // methods are filled in afterwards, and stay empty for a class that passes none.
  TClassInfo info =
      MakeClassInfo(std::move(name), parent, std::move(create), std::move(properties));
  info.Fields = std::move(fields);
  info.Methods = std::move(methods);
  return info;
}

// A nested persistent object, stored as Trim.Width and so on.
class TTrim : public TPersistent {
  VCL_DECLARE_CLASS
 public:
  int Width() const { return FWidth; }
  void SetWidth(int v) { FWidth = v; }
  std::string Label() const { return FLabel; }
  void SetLabel(const std::string& v) { FLabel = v; }
  unsigned Marks() const { return FMarks; }
  void SetMarks(unsigned v) { FMarks = v; }

 private:
  int FWidth = 0;
  std::string FLabel;
  unsigned FMarks = 0;
};

// The table is built on the first call and then kept, so it does not matter which class is asked
// for first. There is no creator: a trim is no component and exists only as part of its gadget.
// Marks is given no default, so it is stored even when empty.
const TClassInfo& TTrim::StaticClass() {
  static const TClassInfo info =
      MakeClass("TTrim", TPersistent::StaticClass(), nullptr,
                {IntegerProperty<TTrim>("Width", &TTrim::Width, &TTrim::SetWidth, 0),
                 StringProperty<TTrim>("Label", &TTrim::Label, &TTrim::SetLabel),
                 SetProperty<TTrim>("Marks", MarkType, &TTrim::Marks, &TTrim::SetMarks)});
  return info;
}

// A non-visual component with one property of every kind, noting what reading did to it.
class TGadget : public TComponent {
  VCL_DECLARE_CLASS
 public:
  explicit TGadget(TComponent* owner) : TComponent(owner), FNotes(std::make_unique<TStrings>()) {}

  int Count() const { return FCount; }
  void SetCount(int v) {
    FCount = v;
    // Keeps the state as it was at this moment, since the reader's flags are cleared again before
    // a test could look at them.
    StateAtSet = ComponentState().Bits();
  }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  bool Shown() const { return FShown; }
  void SetShown(bool v) { FShown = v; }
  std::string Title() const { return FTitle; }
  void SetTitle(const std::string& v) { FTitle = v; }
  TShade Shade() const { return FShade; }
  void SetShade(TShade v) { FShade = v; }
  unsigned Marks() const { return FMarks; }
  void SetMarks(unsigned v) { FMarks = v; }
  // There is no setter: the reader fills in the object the gadget already has, through names such
  // as Trim.Width.
  TTrim* Trim() const { return FTrim.get(); }
  TStrings* Notes() const { return FNotes.get(); }
  TNotifyEvent OnPing() const { return FOnPing; }
  void SetOnPing(const TNotifyEvent& v) { FOnPing = v; }
  int Extra() const { return FExtra; }
  void SetExtra(int v) { FExtra = v; }
  bool StoreExtra = false;

  // Only notes which parent the reader gave. HasParent is not overridden, so the writer does not
  // nest a gadget under that parent.
  void SetParentComponent(TComponent* parent) override { ParentGiven = parent; }
  void Loaded() override {
    // Counted, not just flagged, so that a second call would be noticed.
    ++LoadedCalls;
    TComponent::Loaded();
  }

  unsigned StateAtSet = 0;
  TComponent* ParentGiven = nullptr;
  int LoadedCalls = 0;

 private:
  int FCount = 0;
  bool FEnabled = false;
  // Starts as true because the property table gives true as its default. A default value is left
  // out of the layout, so the two must agree or a value left out would come back different.
  bool FShown = true;
  std::string FTitle;
  TShade FShade = shNone;
  unsigned FMarks = 0;
  std::unique_ptr<TTrim> FTrim = std::make_unique<TTrim>();
  std::unique_ptr<TStrings> FNotes;
  TNotifyEvent FOnPing;
  int FExtra = 0;
};

const TClassInfo& TGadget::StaticClass() {
  // Built in a lambda because the Extra property needs its Stored function set before it goes into
  // the table.
  static const TClassInfo info = [] {
    TPropInfo extra = IntegerProperty<TGadget>("Extra", &TGadget::Extra, &TGadget::SetExtra);
    // Asked at each writing, so one gadget can store Extra and another leave it out, whatever the
    // value is.
    extra.Stored = [](const TObject& o) { return static_cast<const TGadget&>(o).StoreExtra; };
    // The writer follows the order of this list, which makes the order part of the expected texts
    // below.
    return MakeClass(
        "TGadget", TComponent::StaticClass(), ConstructComponent<TGadget>,
        {IntegerProperty<TGadget>("Count", &TGadget::Count, &TGadget::SetCount, 0, &SizeIdents),
         BooleanProperty<TGadget>("Enabled", &TGadget::Enabled, &TGadget::SetEnabled),
         BooleanProperty<TGadget>("Shown", &TGadget::Shown, &TGadget::SetShown, true),
         StringProperty<TGadget>("Title", &TGadget::Title, &TGadget::SetTitle),
         EnumProperty<TGadget, TShade>("Shade", ShadeType, &TGadget::Shade, &TGadget::SetShade,
                                       shNone),
         SetProperty<TGadget>("Marks", MarkType, &TGadget::Marks, &TGadget::SetMarks, 0u),
         ObjectProperty<TGadget, TTrim>("Trim", &TGadget::Trim),
         ObjectProperty<TGadget, TStrings>("Notes", &TGadget::Notes),
         EventProperty<TGadget>("OnPing", &TGadget::OnPing, &TGadget::SetOnPing), extra});
  }();
  return info;
}

// A registered descendant, which a layout may name for a field declared as TGadget.
class TSuperGadget : public TGadget {
  VCL_DECLARE_CLASS
 public:
  using TGadget::TGadget;
};

const TClassInfo& TSuperGadget::StaticClass() {
  // It adds no properties; those it takes from a layout come through the parent's table.
  static const TClassInfo info =
      MakeClass("TSuperGadget", TGadget::StaticClass(), ConstructComponent<TSuperGadget>, {});
  return info;
}

// Like a control: it has a parent component, so the writer nests it in its parent's block.
class TBox : public TComponent {
  VCL_DECLARE_CLASS
 public:
  using TComponent::TComponent;
  int Left() const { return FLeft; }
  void SetLeft(int v) { FLeft = v; }
  void SetParentComponent(TComponent* parent) override { FParent = parent; }
  // This is what makes the writer put a box inside the block of its parent component rather than
  // directly under the root.
  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override { return FParent; }

 private:
  TComponent* FParent = nullptr;
  int FLeft = 0;
};

const TClassInfo& TBox::StaticClass() {
  static const TClassInfo info =
      MakeClass("TBox", TComponent::StaticClass(), ConstructComponent<TBox>,
                {IntegerProperty<TBox>("Left", &TBox::Left, &TBox::SetLeft)});
  return info;
}

// The root, as a form would be: published fields for what the layout creates, published methods
// for its events.
class TGadgetRoot : public TComponent {
  VCL_DECLARE_CLASS
 public:
  explicit TGadgetRoot(TComponent* owner = nullptr) : TComponent(owner) {}
  // The reader sets these three by name when it creates an object of that name. The objects are
  // owned by the root as components, so the pointers are never deleted through these fields.
  TGadget* gadget1 = nullptr;
  TBox* box1 = nullptr;
  TBox* box2 = nullptr;
  std::vector<std::string> Calls;
  int LoadedCalls = 0;

  void GadgetPing(TObject* sender) {
    // The cast is unchecked, so the event may only be fired with a component as its sender. The
    // recorded name shows which one it was.
    Calls.push_back("GadgetPing " + static_cast<TComponent*>(sender)->Name());
  }
  void OtherPing(TObject*) { Calls.push_back("OtherPing"); }
  void Loaded() override {
    ++LoadedCalls;
    TComponent::Loaded();
  }
};

const TClassInfo& TGadgetRoot::StaticClass() {
  static const TClassInfo info =
      MakeClass("TGadgetRoot", TComponent::StaticClass(), ConstructComponent<TGadgetRoot>, {},
                {PublishedField<TGadgetRoot, TGadget, &TGadgetRoot::gadget1>("gadget1"),
                 PublishedField<TGadgetRoot, TBox, &TGadgetRoot::box1>("box1"),
                 PublishedField<TGadgetRoot, TBox, &TGadgetRoot::box2>("box2")},
                {{"GadgetPing", InvokePublishedMethod<TGadgetRoot, &TGadgetRoot::GadgetPing>},
                 {"OtherPing", InvokePublishedMethod<TGadgetRoot, &TGadgetRoot::OtherPing>}});
  return info;
}

// A sibling that keeps count of what its owner tells it.
class TCounter : public TComponent {
  VCL_DECLARE_CLASS
 public:
  using TComponent::TComponent;
  int Inserts = 0;
  std::vector<std::string> Removed;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opInsert) ++Inserts;
    // The counter's own removal is left out. The name is taken during the call, because the
    // component is on its way out and cannot be asked later.
    if (operation == opRemove && component != this) Removed.push_back(component->Name());
  }
};

const TClassInfo& TCounter::StaticClass() {
  static const TClassInfo info =
      MakeClass("TCounter", TComponent::StaticClass(), ConstructComponent<TCounter>, {});
  return info;
}

// Runs before the tests do, since the reader finds the classes of nested objects by their
// registered names. TGadgetRoot is not among them: a root is made by the test and handed to the
// reader. The variable itself only serves to run the lambda.
const bool registered = [] {
  RegisterClass(TCounter::StaticClass());
  RegisterClass(TGadget::StaticClass());
  RegisterClass(TSuperGadget::StaticClass());
  RegisterClass(TBox::StaticClass());
  return true;
}();

// A root with one gadget whose every property differs from its default.
std::unique_ptr<TGadgetRoot> FullRoot() {
  auto root = std::make_unique<TGadgetRoot>();
  root->SetName("Root1");
  auto* g = new TGadget(root.get());
  g->SetName("gadget1");
  g->SetCount(-7);
  g->SetEnabled(true);
  // Shown is true by default, so false is the value that gets stored.
  g->SetShown(false);
  // One string with the hard cases for the writer: a quote to be doubled, a tab, a line break and
  // a character 127 to be written as codes, and letters beyond ASCII to be kept as they are.
  g->SetTitle("it's\ta \"title\"\r\nна двух строках\x7f");
  g->SetShade(shDark);
  // One bit for each enumerator: mkStar is bit 0 and mkRing bit 2, so the value is 1 + 4 = 5.
  g->SetMarks((1u << mkStar) | (1u << mkRing));
  g->Trim()->SetWidth(12);
  g->Trim()->SetLabel("trim");
  g->Trim()->SetMarks(1u << mkDot);
  g->Notes()->Add("first 'line'");
  g->Notes()->Add("");
  // An item with a line break inside must stay one item and not come back as two.
  g->Notes()->Add("line\nwith a break");
  // Bound by the method's name, as a layout would do it; an event made from a bare callable has no
  // name to store.
  g->SetOnPing(TNotifyEvent::Published(root.get(), "OtherPing"));
  // A gadget has no Left or Top property. The writer stores this position under those names, after
  // the properties.
  g->SetDesignInfo(8, 60);
  root->gadget1 = g;
  auto* outer = new TBox(root.get());
  outer->SetName("box1");
  outer->SetParentComponent(root.get());
  outer->SetLeft(3);
  auto* inner = new TBox(root.get());
  inner->SetName("box2");
  // The root owns both boxes, while box2 has box1 as its parent. The layout nests by parent, not
  // by owner.
  inner->SetParentComponent(outer);
  inner->SetLeft(4);
  return root;
}

// The root starts out empty and takes its name from the text. An error in the text leaves as the
// reader's exception and the root is freed on the way.
std::unique_ptr<TGadgetRoot> Read(const std::string& text) {
  auto root = std::make_unique<TGadgetRoot>();
  ReadComponentLayout(root.get(), text);
  return root;
}

TEST(LayoutWriter, WritesEveryKindOfValueNestingChildrenAndDesignPosition) {
  auto root = FullRoot();
  // The boxes come first although gadget1 was made before them: the components with a parent stand
  // ahead of the one without. In Title, the tab becomes #9, the line break #13#10 and the last
  // character #127, each standing between quoted parts.
  EXPECT_EQ(WriteComponentLayout(*root),
            "object Root1: TGadgetRoot\n"
            "  object box1: TBox\n"
            "    Left = 3\n"
            "    object box2: TBox\n"
            "      Left = 4\n"
            "    end\n"
            "  end\n"
            "  object gadget1: TGadget\n"
            "    Count = -7\n"
            "    Enabled = True\n"
            "    Shown = False\n"
            "    Title = 'it''s'#9'a \"title\"'#13#10'на двух строках'#127\n"
            "    Shade = shDark\n"
            "    Marks = [mkStar, mkRing]\n"
            "    Trim.Width = 12\n"
            "    Trim.Label = 'trim'\n"
            "    Trim.Marks = [mkDot]\n"
            "    Notes.Strings = (\n"
            "      'first ''line'''\n"
            "      ''\n"
            "      'line'#10'with a break')\n"
            "    OnPing = OtherPing\n"
            "    Left = 8\n"
            "    Top = 60\n"
            "  end\n"
            "end\n");
}

TEST(LayoutWriter, StoresOnlyWhatTheRulesSay) {
  TGadgetRoot root;
  root.SetName("Root1");
  auto* g = new TGadget(&root);
  g->SetName("gadget1");
  // Count 0, Shown true, an empty Title, shNone and a Trim.Width of 0 are all defaults and so
  // missing here. The gadget's own Marks is missing too, because its table entry gives a default
  // of 0, which the one in Trim does not.
  const std::string defaults =
      "object Root1: TGadgetRoot\n"
      "  object gadget1: TGadget\n"
      "    Enabled = False\n"  // a Boolean with no default is always stored
      "    Trim.Marks = []\n"  // so is a set with none
      "  end\n"
      "end\n";
  EXPECT_EQ(WriteComponentLayout(root), defaults);

  // A callable cannot be bound again by name: not stored, like an unassigned event.
  g->SetOnPing(TNotifyEvent([](TObject*) {}));
  // Setting a default value explicitly makes no difference: the writer compares values and does
  // not note that a setter was called.
  g->SetCount(0);
  g->SetTitle("");
  EXPECT_EQ(WriteComponentLayout(root), defaults);

  g->SetExtra(5);
  EXPECT_EQ(WriteComponentLayout(root), defaults) << "Stored says no";
  g->StoreExtra = true;
  // 100 is in SizeIdents, so the name is written in place of the number.
  g->SetCount(100);
  const std::string text = WriteComponentLayout(root);
  EXPECT_NE(text.find("    Count = SIZE_LARGE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    Extra = 5\n"), std::string::npos) << text;
}

TEST(LayoutRoundTrip, ReadingWhatWasWrittenGivesTheSameValues) {
  auto original = FullRoot();
  const std::string text = WriteComponentLayout(*original);
  auto root = Read(text);

  EXPECT_EQ(root->Name(), "Root1");
  // The gadget and both boxes: the root owns a nested object just as it owns one directly under
  // it.
  ASSERT_EQ(root->ComponentCount(), 3);
  TGadget* g = root->gadget1;
  ASSERT_NE(g, nullptr);
  const TGadget* o = original->gadget1;
  EXPECT_EQ(g->Owner(), root.get());
  EXPECT_EQ(g->Count(), o->Count());
  EXPECT_EQ(g->Enabled(), o->Enabled());
  EXPECT_EQ(g->Shown(), o->Shown());
  EXPECT_EQ(g->Title(), o->Title());
  EXPECT_EQ(g->Shade(), o->Shade());
  EXPECT_EQ(g->Marks(), o->Marks());
  EXPECT_EQ(g->Trim()->Width(), 12);
  EXPECT_EQ(g->Trim()->Label(), "trim");
  EXPECT_EQ(g->Trim()->Marks(), o->Trim()->Marks());
  EXPECT_EQ(g->Notes()->Items(), o->Notes()->Items());
  EXPECT_EQ(g->OnPing().MethodName(), "OtherPing");
  // The event must point to the root just read, not to the original that is still alive beside it.
  EXPECT_EQ(g->OnPing().Data(), root.get());
  EXPECT_EQ(g->DesignLeft(), 8);
  EXPECT_EQ(g->DesignTop(), 60);
  ASSERT_NE(root->box1, nullptr);
  ASSERT_NE(root->box2, nullptr);
  EXPECT_EQ(root->box1->GetParentComponent(), root.get());
  EXPECT_EQ(root->box2->GetParentComponent(), root->box1);
  EXPECT_EQ(root->box2->Left(), 4);
  // And nothing was lost or added on the way.
  EXPECT_EQ(WriteComponentLayout(*root), text);
}

TEST(LayoutReader, MarksReadingCallsLoadedOnceAndGivesEnclosingParents) {
  // The mixed case is deliberate: keywords, the class name and the property name are to be
  // recognised however they are written.
  auto root = Read(
      "OBJECT Root1: tgadgetroot\n"
      "  object box1: TBox\n"
      "    object gadget1: TGadget\n"
      "      count = SIZE_AUTO\n"
      "    END\n"
      "  end\n"
      "end\n");
  TGadget* g = root->gadget1;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Count(), -1);
  // Both flags are masked out and compared together, so either one missing during the set fails.
  EXPECT_EQ(g->StateAtSet & (csLoading | csReading), unsigned{csLoading | csReading});
  // The gadget is told of box1, the block it stands in, while the root's field for it is still
  // filled.
  EXPECT_EQ(g->ParentGiven, root->box1);
  EXPECT_EQ(root->box1->GetParentComponent(), root.get()) << "the root is its blocks' parent too";
  EXPECT_EQ(g->LoadedCalls, 1);
  EXPECT_EQ(root->LoadedCalls, 1);
  // The casts give the list a single element type, as the root and the gadget are of different
  // classes.
  for (TComponent* c : {static_cast<TComponent*>(root.get()), static_cast<TComponent*>(g)}) {
    EXPECT_FALSE(c->ComponentState().Contains(csLoading)) << c->Name();
    EXPECT_FALSE(c->ComponentState().Contains(csReading)) << c->Name();
  }
}

TEST(LayoutReader, EventsAreBoundToTheRootsMethodsAndFire) {
  auto root = Read(
      "object Root1: TGadgetRoot\n"
      "  object gadget1: TGadget\n"
      "    OnPing = gadgetping\n"
      "  end\n"
      "end\n");
  TNotifyEvent ping = root->gadget1->OnPing();
  EXPECT_EQ(ping.Data(), root.get());
  // The layout wrote the name in lower case; the event carries it as the class table spells it.
  EXPECT_EQ(ping.MethodName(), "GadgetPing");
  // Fired through a copy of the event, which must still reach the root's method and pass the
  // sender along.
  ping(root->gadget1);
  EXPECT_EQ(root->Calls, (std::vector<std::string>{"GadgetPing gadget1"}));
}

TEST(LayoutReader, FieldMayHoldARegisteredDescendantAndOtherComponentsNeedNoField) {
  auto root = Read(
      "object Root1: TGadgetRoot\n"
      "  object gadget1: TSuperGadget\n"
      "  end\n"
      "  object loose: TGadget\n"
      "    Title = 'no field'\n"
      "  end\n"
      "  object TGadget\n"
      "  end\n"
      "end\n");
  ASSERT_NE(root->gadget1, nullptr);
  // The field is declared as TGadget, so only the class name tells that the descendant was made.
  EXPECT_EQ(root->gadget1->ClassName(), "TSuperGadget");
  auto* loose = dynamic_cast<TGadget*>(root->FindComponent("loose"));
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->Title(), "no field");
  // The third is the object without a name. It can be found by position but not by name, so the
  // count is what shows it.
  EXPECT_EQ(root->ComponentCount(), 3);
}

TEST(LayoutReader, StringsJoinQuotedPartsAndCharacterCodes) {
  struct Case {
    const char* stored;
    std::string value;
  };
  // Quoted parts and codes join without a sign between them, while a plus carries a string on to
  // the next line. "#$41" is hexadecimal, that is 65 or "A", and "#99" is decimal for "c", so that
  // case reads "Abc".
  const Case cases[] = {
      {"''", ""},
      {"'it''s'", "it's"},
      {"'abc'#10'def'", "abc\ndef"},
      {"#13#10", "\r\n"},
      {"#$41'b'#99", "Abc"},
      {"'Папка'", "Папка"},
      {"#1055'апка'", "Папка"},  // a code beyond one byte stands for that character
      {"'long ' +\n    'line'", "long line"},
  };
  for (const Case& c : cases) {
    auto root =
        Read(std::string("object Root1: TGadgetRoot\n  object gadget1: TGadget\n    Title = ") +
             c.stored + "\n  end\nend\n");
    EXPECT_EQ(root->gadget1->Title(), c.value) << c.stored;
  }
}

TEST(LayoutReader, AnotherRootOfTheSameNameUnderOneOwnerGetsANumberedName) {
  TComponent owner(nullptr);
  const std::string text = "object Root1: TGadgetRoot\nend\n";
  // The owner on the stack frees both roots at the end of the test, so neither is deleted here.
  auto* first = new TGadgetRoot(&owner);
  ReadComponentLayout(first, text);
  auto* second = new TGadgetRoot(&owner);
  ReadComponentLayout(second, text);
  EXPECT_EQ(first->Name(), "Root1");
  // Names must be unique under one owner, and the layout gives both roots the same one, so the
  // second is numbered rather than refused.
  EXPECT_EQ(second->Name(), "Root1_1");
}

TEST(LayoutReader, BadLayoutsFailNamingTheLineAndLeaveTheRootAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string head = "object Root1: TGadgetRoot\n  object gadget1: TGadget\n";
  const std::string tail = "  end\nend\n";
  const Case cases[] = {
      {"wrong root class", "object Root1: TOther\nend\n",
       "Line 1: the layout is of class TOther, not TGadgetRoot"},
      {"unknown class",
       "object Root1: TGadgetRoot\n  object box1: TBox\n  end\n  object thing: TThing\n  "
       "end\nend\n",
       "Line 4: class TThing not found"},
      {"unknown property", head + "    Count = 1\n    Fnot = 2\n" + tail,
       "Line 4: property 'Fnot' does not exist in TGadget"},
      {"unknown nested property", head + "    Trim.Nope = 2\n" + tail,
       "Line 3: property 'Trim.Nope' does not exist in TGadget"},
      {"nested name of a plain value", head + "    Count.Sub = 2\n" + tail,
       "Line 3: property 'Count' of TGadget has no properties of its own"},
      {"string for an integer", head + "    Count = 'seven'\n" + tail,
       "Line 3: invalid value for property 'Count' of TGadget: a number expected, a string found"},
      {"unknown constant", head + "    Count = SIZE_HUGE\n" + tail,
       "Line 3: invalid value for property 'Count' of TGadget: 'SIZE_HUGE' is not a known "
       "constant"},
      {"integer out of range", head + "    Count = 4294967296\n" + tail,
       "Line 3: invalid value for property 'Count' of TGadget: 4294967296 is out of range"},
      {"not a Boolean", head + "    Enabled = Yes\n" + tail,
       "Line 3: invalid value for property 'Enabled' of TGadget: True or False expected, 'Yes' "
       "found"},
      {"unknown enumeration name", head + "    Shade = shPurple\n" + tail,
       "Line 3: invalid value for property 'Shade' of TGadget: 'shPurple' is not a value of "
       "TShade"},
      {"unknown set element", head + "    Marks = [mkStar, mkCross]\n" + tail,
       "Line 3: invalid value for property 'Marks' of TGadget: 'mkCross' is not a value of TMark"},
      {"list for a string", head + "    Title = ('a')\n" + tail,
       "Line 3: invalid value for property 'Title' of TGadget: a string expected, a list found"},
      {"unknown method", head + "    OnPing = NoSuchPing\n" + tail,
       "Line 3: method 'NoSuchPing' for property 'OnPing' of TGadget not found in TGadgetRoot"},
      {"value for an object", head + "    Trim = 3\n" + tail,
       "Line 3: property 'Trim' of TGadget takes no value of its own"},
      {"field of another class", "object Root1: TGadgetRoot\n  object gadget1: TBox\n  end\nend\n",
       "Line 2: 'gadget1' is declared as TGadget in TGadgetRoot, and TBox is not one"},
      {"duplicate name", head + tail.substr(0, 6) + "  object gadget1: TGadget\n" + tail,
       "Line 4: cannot create gadget1: A component named gadget1 already exists"},
      {"missing end", head + "    Count = 1\n  end\n",
       "'end' expected for object 'Root1' (line 1) but the layout ends"},
      {"missing equals", head + "    Count 1\n" + tail,
       "Line 3: '=' expected after property 'Count' but the number 1 found"},
      {"garbage line", head + "    Count = 1\n    %% what?\n" + tail,
       "Line 4: unexpected character '%'"},
      {"two values", head + "    Count = 1 2\n" + tail,
       "Line 3: property name, 'object' or 'end' expected but the number 2 found"},
      {"unterminated string", head + "    Title = 'abc\n" + tail, "Line 3: unterminated string"},
      {"text after the end", head + tail + "junk\n",
       "Line 5: end of layout expected but 'junk' found"},
      {"property after a child",
       "object Root1: TGadgetRoot\n  object box1: TBox\n  end\n  Tag = 1\nend\n",
       "Line 4: property 'Tag' must come before the objects nested in 'Root1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so that nothing left by one bad layout can affect the next.
    TGadgetRoot root;
    try {
      ReadComponentLayout(&root, c.text);
      // Reached only if the bad layout was accepted. An exception of another type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
      // Checked apart from the text above because the message expected for a missing "end" does
      // not itself begin with a line number.
      EXPECT_TRUE(e.Message().starts_with("Line ")) << e.Message();
    }
    // What the failed read created is gone again, and its fields with it.
    EXPECT_EQ(root.ComponentCount(), 0);
    EXPECT_EQ(root.gadget1, nullptr);
    EXPECT_EQ(root.box1, nullptr);
    EXPECT_FALSE(root.ComponentState().Contains(csLoading));
    EXPECT_FALSE(root.ComponentState().Contains(csReading));
  }
}

// Each sibling that joins or leaves is announced to the others; that must cost what the ones
// that can react do, not what all of them do, or a big form takes hours to read and to destroy.
TEST(LayoutReader, AHundredThousandSiblingsAreReadToldOfEachOtherAndDestroyed) {
  constexpr int kSiblings = 100000;
  // The counter comes first, so that it is already there when each of the others joins.
  std::string text = "object Root1: TGadgetRoot\n  object counter: TCounter\n  end\n";
  for (int i = 0; i < kSiblings; ++i)
    text += "  object g" + std::to_string(i) + ": TGadget\n    Count = " + std::to_string(i) +
            "\n  end\n";
  text += "end\n";
  auto root = Read(text);
  ASSERT_EQ(root->ComponentCount(), kSiblings + 1);
  // The counter is counted in the line above as well, hence kSiblings + 1 components.
  auto* counter = As<TCounter>(root->FindComponent("counter"));
  EXPECT_EQ(counter->Inserts, kSiblings);  // each that came after it
  for (int i : {0, 4711, kSiblings - 1}) {
    // Looked up with a capital G although the layout says "g": component names are found
    // regardless of case. The indices take the first, one in between and the last.
    auto* g = As<TGadget>(root->FindComponent("G" + std::to_string(i)));
    EXPECT_EQ(g->Count(), i);
    EXPECT_EQ(g->LoadedCalls, 1);
  }
  // Siblings that leave are still announced to the one that listens, from anywhere in the list.
  delete root->FindComponent("g50000");
  delete root->FindComponent("g0");
  delete root->Components(root->ComponentCount() - 1);
  EXPECT_EQ(counter->Removed, (std::vector<std::string>{"g50000", "g0", "g99999"}));
  EXPECT_EQ(root->FindComponent("g50000"), nullptr);
  // There were 100001 with the counter; three have left, so 99998 remain.
  EXPECT_EQ(root->ComponentCount(), kSiblings - 2);
  // Destroying all the rest is part of the test: if each one leaving cost a pass over all the
  // others, this line would take very long.
  root.reset();
}

// The error names what was looked for and how a program gets it.
TEST(LayoutResource, MissingResourceIsAReadError) {
  EXPECT_FALSE(ComponentResourceExists("TNoSuchForm"));
  EXPECT_FALSE(ComponentResourceExists("")) << "the folder of layouts is no layout";
  TGadgetRoot root;
  try {
    // The root is complete and usable, so the only thing that can fail is finding the layout.
    ReadComponentResource(&root, "TNoSuchForm");
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
#ifdef _WIN32
    // The whole message is compared, not a part of it, because the advice on how to add the
    // resource differs by platform.
    EXPECT_EQ(
        e.Message(),
        "Resource TNoSuchForm not found: the program has no RCDATA resource named TNoSuchForm. A "
        "form "
        "reads its layout from the resource named after its class: add the line TNoSuchForm RCDATA "
        "\"TNoSuchForm.layout\" to the program's resource script.");
#else
    EXPECT_EQ(
        e.Message(),
        "Resource TNoSuchForm not found: the program has no stored layout "
        "\":/layouts/TNoSuchForm\". "
        "A form reads its layout from the resource named after its class: build the layout file "
        "into the program, with CMake by wendrel_add_layouts(<target> TNoSuchForm.layout) after "
        "find_package(Wendrel).");
#endif
  }
}

// A form as a program declares one, read from a layout with real controls.
class TfrmLayoutTest : public TForm {
  VCL_DECLARE_CLASS
 public:
  using TForm::TForm;
  TPanel* pnlTop = nullptr;
  TButton* btnGo = nullptr;
  int Clicks = 0;
  // One number tells both how often the handler ran and for whom: 1 for a click from btnGo, 100
  // for any other sender.
  void btnGoClick(TObject* sender) { Clicks += sender == btnGo ? 1 : 100; }
};

const TClassInfo& TfrmLayoutTest::StaticClass() {
  // The table has no properties of its own; Caption, Font and the rest come from TForm's table.
  // The fields and methods listed here are all that the layout can bind by name.
  static const TClassInfo info = MakeClass(
      "TfrmLayoutTest", TForm::StaticClass(), ConstructComponent<TfrmLayoutTest>, {},
      {PublishedField<TfrmLayoutTest, TPanel, &TfrmLayoutTest::pnlTop>("pnlTop"),
       PublishedField<TfrmLayoutTest, TButton, &TfrmLayoutTest::btnGo>("btnGo")},
      {{"btnGoClick", InvokePublishedMethod<TfrmLayoutTest, &TfrmLayoutTest::btnGoClick>}});
  return info;
}

// The caller gets a form that has been read but not shown. The class needs no registration, as the
// root is created here and not by the reader.
std::unique_ptr<TfrmLayoutTest> ReadForm(const std::string& text) {
  auto form = std::make_unique<TfrmLayoutTest>(nullptr);
  ReadComponentLayout(form.get(), text);
  return form;
}

TEST(LayoutForm, BuildsControlsInsideTheirParentsAlignedWithFontsAndEvents) {
  auto form = ReadForm(
      "object frmLayoutTest: TfrmLayoutTest\n"
      "  Left = 10\n"
      "  Top = 10\n"
      "  Width = 504\n"
      "  Height = 323\n"
      "  Caption = 'Layout test'\n"
      "  Font.Name = 'Tahoma'\n"
      "  object pnlTop: TPanel\n"
      "    Width = 100\n"
      "    Height = 53\n"
      "    Align = alTop\n"
      "    BevelOuter = bvNone\n"
      "    object btnGo: TButton\n"
      "      Left = 8\n"
      "      Top = 20\n"
      "      Width = 60\n"
      "      Height = 21\n"
      "      Caption = 'Go'\n"
      "      Font.Name = 'Courier'\n"
      "      OnClick = btnGoClick\n"
      "    end\n"
      "  end\n"
      "end\n");
  ASSERT_NE(form->pnlTop, nullptr);
  ASSERT_NE(form->btnGo, nullptr);
  EXPECT_EQ(form->Caption(), "Layout test");
  EXPECT_EQ(form->pnlTop->Parent(), form.get());
  EXPECT_EQ(form->btnGo->Parent(), form->pnlTop);
  EXPECT_EQ(form->btnGo->Owner(), form.get());
  // Aligned once reading ends: the top panel spans the client area's width.
  EXPECT_EQ(form->pnlTop->Width(), form->ClientWidth());
  EXPECT_EQ(form->pnlTop->Height(), 53);
  EXPECT_EQ(form->pnlTop->BevelOuter(), bvNone);
  EXPECT_EQ(form->btnGo->Font()->Name(), "Courier");
  // The panel stores no font and shows the form's Tahoma, while the button inside it keeps the
  // Courier stored for it.
  EXPECT_EQ(form->pnlTop->Font()->Name(), "Tahoma");
  EXPECT_FALSE(form->ComponentState().Contains(csLoading));
  form->btnGo->Click();
  // Exactly 1 means that the handler ran once and that the sender was the object in the btnGo
  // field.
  EXPECT_EQ(form->Clicks, 1);

  // The form written and read into another gives the same layout again.
  const std::string text = WriteComponentLayout(*form);
  // The line break and the indent are part of what is searched for, so a button written directly
  // under the form instead of inside the panel would not match.
  EXPECT_NE(text.find("\n  object pnlTop: TPanel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    object btnGo: TButton\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n      OnClick = btnGoClick\n"), std::string::npos) << text;
  auto copy = std::make_unique<TfrmLayoutTest>(nullptr);
  ReadComponentLayout(copy.get(), text);
  // The alignment and the fonts were already settled in the first form, so reading its text into a
  // second one must change nothing.
  EXPECT_EQ(WriteComponentLayout(*copy), text);
  EXPECT_EQ(copy->btnGo->Parent(), copy->pnlTop);
}

// A field binds to the object of its name only: one the layout names otherwise (renamed in the
// layout but not in the class) leaves the field empty, and its events still need the root's
// methods by their names.
TEST(LayoutForm, AFieldWhoseObjectWasRenamedStaysEmptyAndAMissingHandlerFailsTheRead) {
  auto form = ReadForm(
      "object frmLayoutTest: TfrmLayoutTest\n"
      "  object btnStart: TButton\n"
      "    OnClick = btnGoClick\n"
      "  end\n"
      "end\n");
  EXPECT_EQ(form->btnGo, nullptr);
  auto* button = dynamic_cast<TButton*>(form->FindComponent("btnStart"));
  ASSERT_NE(button, nullptr);
  // The click must reach the handler although no field holds the button; events are bound by the
  // method's name, independently of fields.
  button->Click();
  EXPECT_EQ(form->Clicks, 100) << "the handler runs, for a sender that is not its field";

  auto other = std::make_unique<TfrmLayoutTest>(nullptr);
  try {
    ReadComponentLayout(other.get(),
                        "object frmLayoutTest: TfrmLayoutTest\n"
                        "  object btnGo: TButton\n"
                        "    OnClick = btnStartClick\n"
                        "  end\n"
                        "end\n");
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_NE(e.Message().find("Line 3: method 'btnStartClick' for property 'OnClick' of TButton "
                               "not found in TfrmLayoutTest"),
              std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(other->btnGo, nullptr) << "what the failed read bound is unbound again";
  EXPECT_EQ(other->ComponentCount(), 0);
}

// Layout values at the ends of the integer range: within range they are read, and what cannot be
// drawn is kept within what can, as stored from then on; past the range they are refused.
TEST(LayoutForm, ExtremeValuesAreKeptWithinWhatCanBeDrawn) {
  auto form = ReadForm(
      "object frmLayoutTest: TfrmLayoutTest\n"
      "  Left = -2147483648\n"
      "  Width = 2147483647\n"
      "  Font.Height = -2147483648\n"
      "  PixelsPerInch = -2147483648\n"
      "  object pnlTop: TPanel\n"
      "    Font.Height = 2147483647\n"
      "    Font.Color = -2147483648\n"
      "    TabOrder = 2147483647\n"
      "    object btnGo: TButton\n"
      "      Top = 2147483647\n"
      "      Height = -2147483648\n"
      "      Font.Height = -2147483647\n"
      "      Caption = 'Go'\n"
      "    end\n"
      "  end\n"
      "end\n");
  // -2147483648 has no positive counterpart in an int, so code that simply turned the sign round
  // would overflow. The height has to be limited while the sign is kept.
  EXPECT_EQ(form->Font()->Height(), -MaxFontHeight);
  EXPECT_EQ(form->pnlTop->Font()->Height(), MaxFontHeight);
  EXPECT_EQ(form->btnGo->Font()->Height(), -MaxFontHeight);
  // The font the window system draws with.
  for (TControl* c : std::initializer_list<TControl*>{form.get(), form->pnlTop, form->btnGo}) {
    // Read from the window's side and always positive: at least 1, so that something can be drawn,
    // and no more than the limit.
    const int pixels = Probe::FontOf(*c).Pixels;
    EXPECT_GE(pixels, 1) << c->Name();
    EXPECT_LE(pixels, MaxFontHeight) << c->Name();
  }
  // These three only ask that the extremes were pulled in, and leave open how far.
  EXPECT_GT(form->Left(), -2147483647);
  EXPECT_LT(form->Width(), 2147483647);
  EXPECT_LT(form->btnGo->Top(), 2147483647);
  // What is stored is what is held, and reads back the same.
  const std::string text = WriteComponentLayout(*form);
  EXPECT_NE(text.find("  Font.Height = -" + std::to_string(MaxFontHeight) + "\n"),
            std::string::npos)
      << text;
  auto copy = std::make_unique<TfrmLayoutTest>(nullptr);
  ReadComponentLayout(copy.get(), text);
  // The limited values are stable: reading them does not limit them any further, or the second
  // text would differ from the first.
  EXPECT_EQ(WriteComponentLayout(*copy), text);

  // One below and one above the 32-bit range, then one above the 64-bit range, which a reader that
  // parses into a wider integer first could still miss.
  for (const char* value : {"-2147483649", "2147483648", "9223372036854775808"}) {
    auto other = std::make_unique<TfrmLayoutTest>(nullptr);
    try {
      ReadComponentLayout(other.get(),
                          std::string("object frmLayoutTest: TfrmLayoutTest\n  Font.Height = ") +
                              value + "\nend\n");
      ADD_FAILURE() << value << " read";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find("Line 2: "), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("out of range"), std::string::npos) << e.Message();
    }
    // A form's font starts at height -11, so the refused value left it untouched.
    EXPECT_EQ(other->Font()->Height(), -11);
  }
}

}  // namespace
