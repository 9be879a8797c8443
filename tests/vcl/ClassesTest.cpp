// Objects, class tables, components and their ownership, string lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vcl/Classes.h"

namespace {

// What happened, in order, across the components of one test.
std::vector<std::string> journal;

// A component that notes its destruction and the notifications it receives; like a control, it
// may hold children that it destroys with itself and that leave it when destroyed first.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, const std::string& name) : TComponent(owner) { SetName(name); }
  ~TProbe() override {
    // Written before the children go, so a parent's line precedes theirs. The suffix appears only
    // if an owner has already marked this component; a plain delete gives just "~a", since
    // ~TComponent has not run yet.
    journal.push_back("~" + Name() +
                      (ComponentState().Contains(csDestroying) ? " destroying" : ""));
    // A child takes itself off its parent's list. The loop below depends on it: each delete
    // shortens FChildren, and without this line it would delete the same pointer again.
    if (FParent) std::erase(FParent->FChildren, this);
    while (!FChildren.empty()) delete FChildren.back();
  }
  // Expects a probe without a parent: the list of an earlier parent is not touched.
  void SetParent(TProbe* parent) {
    FParent = parent;
    parent->FChildren.push_back(this);
  }

 protected:
  // Notes removals only, and before TComponent passes them on, so an owner's line precedes those
  // of what it owns. Once a probe's own destructor has finished, calls no longer reach this
  // override, so a dying probe adds no lines here.
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == opRemove) journal.push_back(Name() + " -" + component->Name());
    TComponent::Notification(component, operation);
  }

 private:
  TProbe* FParent = nullptr;
  std::vector<TProbe*> FChildren;
};

class ComponentTest : public ::testing::Test {
 protected:
  // The journal is one variable for the whole program, so entries of an earlier test would
  // otherwise still be in it.
  void SetUp() override { journal.clear(); }
  // The journal without the notification entries.
  static std::vector<std::string> Destructions() {
    std::vector<std::string> result;
    // Names are identifiers or empty, so a notification line cannot begin with "~" and be taken
    // for a destruction.
    for (const std::string& entry : journal)
      if (entry.starts_with("~")) result.push_back(entry);
    return result;
  }
};

using Journal = std::vector<std::string>;

TEST_F(ComponentTest, OwnerDestroysWhatItOwnsLastCreatedFirstAndMarksThemDestroying) {
  auto* owner = new TComponent(nullptr);
  new TProbe(owner, "a");
  new TProbe(owner, "b");
  new TProbe(owner, "c");
  ASSERT_EQ(owner->ComponentCount(), 3);
  // Index 0 is the first created; destruction below runs from the other end of the same list.
  EXPECT_EQ(owner->Components(0)->Name(), "a");
  delete owner;
  EXPECT_EQ(Destructions(), (Journal{"~c destroying", "~b destroying", "~a destroying"}));
}

// Deleting a by hand must close the gap in the owner's list, so b moves from index 1 to 0, and the
// owner must not delete a a second time later.
TEST_F(ComponentTest, ComponentDestroyedFirstLeavesItsOwnersList) {
  auto* owner = new TProbe(nullptr, "owner");
  auto* a = new TProbe(owner, "a");
  auto* b = new TProbe(owner, "b");
  delete a;
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), b);
  EXPECT_EQ(owner->FindComponent("a"), nullptr);
  EXPECT_EQ(b->Owner(), owner);
  delete owner;
  // The owner tells the rest of what it owns; a was not destroyed on the owner's behalf.
  EXPECT_EQ(journal, (Journal{"~a", "owner -a", "b -a", "~owner", "~b destroying"}));
}

// The line for mid comes before those of its leaves because ~TProbe writes it, while what mid owns
// is destroyed afterwards in ~TComponent. Among siblings the last created still goes first: last,
// then mid.
TEST_F(ComponentTest, NestedOwnersDestroyTheirOwnBeforeLeaving) {
  auto* root = new TComponent(nullptr);
  auto* mid = new TProbe(root, "mid");
  new TProbe(mid, "leaf1");
  new TProbe(mid, "leaf2");
  new TProbe(root, "last");
  delete root;
  EXPECT_EQ(Destructions(), (Journal{"~last destroying", "~mid destroying", "~leaf2 destroying",
                                     "~leaf1 destroying"}));
}

// As controls are: all owned by the form, a parent destroying its children. A child created after
// its parent goes first and leaves the parent; one created before it goes with the parent and
// leaves the owner's list, so that the owner never reaches it again.
TEST_F(ComponentTest, ComponentDestroyedAsSideEffectOfASiblingIsNotDestroyedAgain) {
  auto* form = new TComponent(nullptr);
  auto* early = new TProbe(form, "early");
  auto* panel = new TProbe(form, "panel");
  auto* late = new TProbe(form, "late");
  early->SetParent(panel);
  late->SetParent(panel);
  delete form;
  // It is panel that deletes early, yet early is marked too: the form marks everything it owns
  // before it destroys the first of them.
  EXPECT_EQ(Destructions(),
            (Journal{"~late destroying", "~panel destroying", "~early destroying"}));
}

TEST_F(ComponentTest, ChildrenOfAParentDestroyedOnItsOwnLeaveTheOwner) {
  auto* form = new TComponent(nullptr);
  auto* early = new TProbe(form, "early");
  auto* panel = new TProbe(form, "panel");
  early->SetParent(panel);
  delete panel;
  EXPECT_EQ(form->ComponentCount(), 0);
  delete form;
  // No owner is being destroyed here, so neither line has the suffix. The form, already empty,
  // adds nothing.
  EXPECT_EQ(Destructions(), (Journal{"~panel", "~early"}));
}

TEST_F(ComponentTest, InsertingMovesAComponentBetweenOwners) {
  TComponent first(nullptr), second(nullptr);
  auto* c = new TProbe(&first, "c");
  // There is no RemoveComponent beforehand: inserting takes the component away from its present
  // owner, so it is never on two lists.
  second.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  ASSERT_EQ(second.ComponentCount(), 1);
  second.RemoveComponent(c);
  EXPECT_EQ(c->Owner(), nullptr);
  EXPECT_EQ(second.ComponentCount(), 0);
  // Nobody owns c any more, so the test has to delete it itself.
  delete c;
}

TEST_F(ComponentTest, NamesAreIdentifiersOrEmpty) {
  struct Case {
    const char* name;
    bool valid;
  };
  for (const Case& c : {Case{"btnOK", true}, Case{"_x1", true}, Case{"", true}, Case{"1st", false},
                        Case{"two words", false}, Case{"a-b", false}, Case{"\xC3\xA4", false}}) {
    // A new component for each case, so that the empty name expected after a refusal is the one it
    // started with: a SetName that throws must leave the name alone.
    TComponent component(nullptr);
    if (c.valid) {
      EXPECT_NO_THROW(component.SetName(c.name)) << c.name;
      EXPECT_EQ(component.Name(), c.name);
    } else {
      EXPECT_THROW(component.SetName(c.name), EInvalidOperation) << c.name;
      EXPECT_EQ(component.Name(), "");
    }
  }
}

TEST_F(ComponentTest, NamesAreUniqueAmongAnOwnersComponentsWithoutRegardToCase) {
  TComponent owner(nullptr), other(nullptr);
  auto* button = new TComponent(&owner);
  button->SetName("btnOK");
  auto* second = new TComponent(&owner);
  try {
    // Differs from btnOK in case only. The message quotes the name that was asked for, not the one
    // already there.
    second->SetName("BTNok");
    FAIL() << "duplicate name accepted";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message(), "A component named BTNok already exists");
  }
  EXPECT_EQ(second->Name(), "");
  // The check for duplicates must leave out the component being renamed, or a mere change of case
  // would be refused.
  EXPECT_NO_THROW(button->SetName("BtnOk"));  // renaming itself
  EXPECT_EQ(owner.FindComponent("btnok"), button);
  // The second component is unnamed at this point, yet an empty name finds nothing. Unnamed
  // components can therefore stand side by side under one owner.
  EXPECT_EQ(owner.FindComponent(""), nullptr);

  // Another owner's components may share the name, but cannot be moved in.
  auto* stranger = new TComponent(&other);
  stranger->SetName("btnOK");
  // The name is checked before the component leaves its old owner; a refused move changes nothing.
  EXPECT_THROW(owner.InsertComponent(stranger), EInvalidOperation);
  EXPECT_EQ(stranger->Owner(), &other);
}

TEST_F(ComponentTest, DesigningReachesEverythingOwnedAndWhatIsAddedLater) {
  TComponent root(nullptr);
  auto* mid = new TComponent(&root);
  auto* leaf = new TComponent(mid);
  root.SetDesigning(true);
  for (TComponent* c : {&root, mid, leaf}) EXPECT_TRUE(c->ComponentState().Contains(csDesigning));
  // Created after SetDesigning and two levels below root: it takes the state from mid, its direct
  // owner.
  auto* added = new TComponent(mid);
  EXPECT_TRUE(added->ComponentState().Contains(csDesigning));
  root.SetDesigning(false);
  for (TComponent* c : {&root, mid, leaf, added})
    EXPECT_FALSE(c->ComponentState().Contains(csDesigning));
}

TEST_F(ComponentTest, LoadedEndsLoading) {
  TComponent c(nullptr);
  c.SetComponentStateItem(csLoading, true);
  c.SetComponentStateItem(csReading, true);
  EXPECT_EQ(c.ComponentState().Bits(), unsigned{csLoading | csReading});
  // Cleared by hand, so that the zero below shows Loaded removing csLoading.
  c.SetComponentStateItem(csReading, false);
  c.Loaded();
  EXPECT_EQ(c.ComponentState().Bits(), 0u);
}

TEST_F(ComponentTest, FreeNotificationTellsEitherSideOfTheOthersEnd) {
  auto* watcher = new TProbe(nullptr, "watcher");
  auto* watched = new TProbe(nullptr, "watched");
  watcher->FreeNotification(watched);
  // A second registration must not lead to a second line in the journal.
  watcher->FreeNotification(watched);  // once is enough
  delete watched;
  EXPECT_EQ(journal, (Journal{"~watched", "watcher -watched"}));
  // The link was recorded on both sides. When watched died it had to be dropped here as well, or
  // this delete would follow a dangling pointer.
  delete watcher;  // must not reach the gone one

  journal.clear();
  watcher = new TProbe(nullptr, "watcher");
  watched = new TProbe(nullptr, "watched");
  watcher->FreeNotification(watched);
  delete watcher;
  EXPECT_EQ(journal, (Journal{"~watcher", "watched -watcher"}));
  delete watched;

  journal.clear();
  watcher = new TProbe(nullptr, "watcher");
  watched = new TProbe(nullptr, "watched");
  watcher->FreeNotification(watched);
  // The link was made from watcher's side and is cut from the other; either may do it, and then
  // neither hears of the other's end.
  watched->RemoveFreeNotification(watcher);
  delete watched;
  delete watcher;
  EXPECT_EQ(journal, (Journal{"~watched", "~watcher"}));
}

// A sibling whose handler changes the owner's list while a notification is being passed on.
class TMeddler : public TComponent {
 public:
  using TComponent::TComponent;
  // Called for every notification the component receives; may be empty.
  std::function<void(TComponent*, TOperation)> OnNotify;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // Calling an empty std::function throws, and the test below resets the handler to null.
    if (OnNotify) OnNotify(component, operation);
  }
};

// The owner is still walking its list when the handler deletes one entry the walk has not reached
// and appends another. The walk must neither touch the deleted one nor go on to the new one.
TEST_F(ComponentTest, ASiblingDestroyedOrAddedByAHandlerIsNotToldThatNotification) {
  auto* owner = new TComponent(nullptr);
  auto* meddler = new TMeddler(owner);
  auto* doomed = new TProbe(owner, "doomed");
  auto* kept = new TProbe(owner, "kept");
  auto* leaving = new TProbe(owner, "leaving");
  TProbe* added = nullptr;
  meddler->OnNotify = [&](TComponent* component, TOperation operation) {
    // Deleting doomed notifies the meddler again from inside this handler. Without the check on
    // the component, that nested call would delete doomed once more.
    if (operation != opRemove || component != leaving) return;
    delete doomed;
    added = new TProbe(owner, "added");
  };
  delete leaving;
  // The meddler stands first in the list, so its handler runs before kept hears of leaving. The
  // nested removal of doomed is passed on completely first, then the outer one resumes: hence
  // "kept -doomed" before "kept -leaving", and no line from added.
  EXPECT_EQ(journal, (Journal{"~leaving", "~doomed", "kept -doomed", "kept -leaving"}));
  // The list is whole again, and the next notification reaches the one that joined.
  meddler->OnNotify = nullptr;
  journal.clear();
  delete kept;
  EXPECT_EQ(journal, (Journal{"~kept", "added -kept"}));
  ASSERT_EQ(owner->ComponentCount(), 2);
  // The meddler is at 0; doomed, kept and leaving are gone, so added has moved up to 1.
  EXPECT_EQ(owner->Components(1), added);
  delete owner;
}

// Made through the class table, a component whose class leaves notifications to TComponent is
// passed over while it has nothing to pass them to; once it owns something, it passes them on.
TEST_F(ComponentTest, NotificationsReachWhatIsOwnedByComponentsMadeThroughTheClassTable) {
  auto* owner = new TComponent(nullptr);
  // Goes through the function that class tables hold in Create, not through a plain new: the way a
  // component is made must not change which notifications get through.
  TComponent* plain = ConstructComponent<TComponent>(owner);
  plain->SetName("plain");
  TComponent* holder = ConstructComponent<TComponent>(owner);
  new TProbe(holder, "held");
  auto* sibling = new TProbe(owner, "sibling");
  // Leaving an owner sends opRemove as destruction does. Neither plain nor holder writes to the
  // journal, so the line from held proves that holder passed it on.
  owner->RemoveComponent(sibling);
  EXPECT_EQ(journal, (Journal{"held -sibling"}));
  delete sibling;

  // A free notification with a sibling is cut when the sibling leaves, as between any two.
  auto* watcher = new TProbe(owner, "watcher");
  // The link is made while both have the same owner; removing watcher from that owner must cut it,
  // though both live on. If it stayed, deleting plain would add "watcher -plain".
  plain->FreeNotification(watcher);
  owner->RemoveComponent(watcher);
  journal.clear();
  delete plain;
  EXPECT_EQ(journal, Journal{"held -plain"}) << "the gone link still told the watcher";
  delete watcher;
  journal.clear();
  delete owner;
  // Of all that is left, held is the only probe, two levels down; plain components leave no line.
  EXPECT_EQ(journal, (Journal{"~held destroying"}));
}

// ---------------------------------------------------------------------------------------------
constexpr UINT WM_PING = WM_USER + 1;
constexpr UINT WM_PONG = WM_USER + 2;
// No class here handles this one. DefaultHandler notes the distance from WM_USER, so it is heard
// as "default 3".
constexpr UINT WM_OTHER = WM_USER + 3;

// Publishes one of each kind through its class table: a property, a field, a method and message
// handlers. TDerived then shows what is inherited and what is replaced.
class TBase : public TComponent {
  VCL_DECLARE_CLASS
 public:
  using TComponent::TComponent;
  // What was called, in order; the tests compare it whole, so a handler called in addition would
  // show.
  std::vector<std::string> Heard;
  TObject* LastSender = nullptr;
  TComponent* Partner = nullptr;
  int Width() const { return FWidth; }
  void SetWidth(int value) { FWidth = value; }
  void Clicked(TObject* sender) {
    Heard.push_back(Name() + " clicked");
    LastSender = sender;
  }
  // Each handler sets a Result of its own (1 and 2 here, 3 in TDerived), so the value alone tells
  // which one ran.
  void Ping(TMessage& m) {
    Heard.push_back("base ping");
    m.Result = 1;
  }
  void Pong(TMessage& m) {
    Heard.push_back("base pong");
    m.Result = 2;
  }

 private:
  int FWidth = 0;
};

class TDerived : public TBase {
  VCL_DECLARE_CLASS
 public:
  using TBase::TBase;
  bool Flag() const { return FFlag; }
  void SetFlag(bool value) { FFlag = value; }
  // Hides TBase::Ping and does not override it, as neither is virtual. Which one a message reaches
  // is decided by the class tables.
  void Ping(TMessage& m) {
    Heard.push_back("derived ping");
    m.Result = 3;
  }
  // Reached when neither this class nor an ancestor lists the message.
  void DefaultHandler(TMessage& m) override {
    Heard.push_back("default " + std::to_string(m.Msg - WM_USER));
    TBase::DefaultHandler(m);
  }

 private:
  bool FFlag = false;
};

// The table is built on the first call and lives until the program ends, so its address can stand
// for the class. Asking for the parent's table through its function makes sure that one exists
// first, whatever the order of static initialization.
const TClassInfo& TBase::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TBase";
    i.Parent = &TComponent::StaticClass();
    i.Create = ConstructComponent<TBase>;
    i.Properties = {IntegerProperty("Width", &TBase::Width, &TBase::SetWidth, 0)};
    // The setter gets a plain TObject. The downcast holds because the entry is used only for
    // objects of TBase and its descendants.
    i.Fields = {{"Partner", &TComponent::StaticClass(), [](TObject& self, TComponent* value) {
                   static_cast<TBase&>(self).Partner = value;
                 }}};
    // Ping and Pong are left out on purpose of the test: being message handlers, they cannot be
    // found as published methods.
    i.Methods = {{"Clicked", InvokePublishedMethod<TBase, &TBase::Clicked>}};
    i.MessageHandlers = {{WM_PING, InvokeMessageHandler<TBase, &TBase::Ping>},
                         {WM_PONG, InvokeMessageHandler<TBase, &TBase::Pong>}};
    return i;
  }();
  return info;
}

const TClassInfo& TDerived::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TDerived";
    i.Parent = &TBase::StaticClass();
    i.Create = ConstructComponent<TDerived>;
    i.Properties = {BooleanProperty("Flag", &TDerived::Flag, &TDerived::SetFlag)};
    // Lists only what differs from TBase. WM_PONG is not here, so the search goes on to Parent and
    // finds TBase's handler.
    i.MessageHandlers = {{WM_PING, InvokeMessageHandler<TDerived, &TDerived::Ping>}};
    return i;
  }();
  return info;
}

TEST(ClassInfoTest, ClassesKnowTheirAncestry) {
  TDerived d(nullptr);
  EXPECT_EQ(d.ClassName(), "TDerived");
  EXPECT_TRUE(d.InheritsFrom(TBase::StaticClass()));
  EXPECT_TRUE(d.InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(TBase::StaticClass().InheritsFrom(TDerived::StaticClass()));
  EXPECT_TRUE(TStrings::StaticClass().InheritsFrom(TPersistent::StaticClass()));
}

// What a class publishes is found in it and in its ancestors, whatever the case of the name a
// layout spells it with: properties, fields and event handlers; what only a descendant publishes
// is not its ancestor's.
TEST(ClassInfoTest, LayoutsFindWhatAClassAndItsAncestorsPublishWithoutRegardToCase) {
  TDerived derived(nullptr);
  // Each name is in a different case from the one published. Width and Partner come from TBase,
  // Flag from TDerived, so the search has to go through both tables.
  ReadComponentLayout(&derived,
                      "object derived: TDerived\n"
                      "  width = 5\n"
                      "  FLAG = True\n"
                      "  object PARTNER: TComponent\n"
                      "  end\n"
                      "end\n");
  EXPECT_EQ(derived.Width(), 5);
  EXPECT_TRUE(derived.Flag());
  ASSERT_NE(derived.Partner, nullptr) << "the ancestor's field";
  EXPECT_EQ(derived.Partner->Name(), "PARTNER");
  // Written ancestors' first, under the names they were published with.
  EXPECT_EQ(WriteComponentLayout(derived),
            "object derived: TDerived\n  Width = 5\n  Flag = True\n"
            "  object PARTNER: TComponent\n  end\nend\n");
  // The event keeps the published spelling, not the one it was looked up with.
  EXPECT_EQ(TNotifyEvent::Published(&derived, "CLICKED").MethodName(), "Clicked");
  EXPECT_THROW(TNotifyEvent::Published(&derived, "Ping"), EInvalidOperation)
      << "a message handler is no published method";

  // True only if reading fails with the message about this very property. An EReadError about
  // something else, such as the value, counts as not refused, and so does a read that succeeds.
  auto refused = [](const std::string& property) {
    TBase base(nullptr);
    try {
      ReadComponentLayout(&base, "object base: TBase\n  " + property + " = 3\nend\n");
    } catch (const EReadError& e) {
      return e.Message().find("property '" + property + "' does not exist in TBase") !=
             std::string::npos;
    }
    return false;
  };
  EXPECT_TRUE(refused("Flag")) << "a descendant's property was read into its ancestor";
  EXPECT_TRUE(refused("Height")) << "a property nobody published was read";
}

TEST(ClassInfoTest, RegisteredClassesAreFoundByNameWithoutRegardToCase) {
  // The registry is shared by all tests in the program: TBase must be absent before, and is taken
  // out again below to leave it so.
  EXPECT_EQ(FindClass("TBase"), nullptr);
  RegisterClass(TBase::StaticClass());
  EXPECT_EQ(FindClass("tbase"), &TBase::StaticClass());
  UnRegisterClass(TBase::StaticClass());
  EXPECT_EQ(FindClass("TBase"), nullptr);

  const TClassInfo* component = FindClass("TCOMPONENT");
  ASSERT_EQ(component, &TComponent::StaticClass());
  TComponent owner(nullptr);
  // The table alone is enough to make an object. It belongs to the owner on the stack, which
  // destroys it.
  TComponent* made = component->Create(&owner);
  EXPECT_EQ(made->Owner(), &owner);
  EXPECT_EQ(made->ClassName(), "TComponent");
}

TEST(DispatchTest, MessagesGoToTheNearestHandlerElseTheDefaultHandling) {
  TDerived d(nullptr);
  struct Case {
    UINT msg;
    LRESULT result;
    const char* heard;
  };
  // WM_PING is found in TDerived's own table, WM_PONG one step up in TBase's, WM_OTHER in none, so
  // it ends in the default handling with Result 0.
  for (const Case& c : {Case{WM_PING, 3, "derived ping"}, Case{WM_PONG, 2, "base pong"},
                        Case{WM_OTHER, 0, "default 3"}}) {
    d.Heard.clear();
    // Result starts at -1, which no case expects, so a Result left unset cannot pass.
    TMessage m{c.msg, 0, 0, -1};
    d.Dispatch(m);
    EXPECT_EQ(m.Result, c.result) << c.heard;
    EXPECT_EQ(d.Heard, std::vector<std::string>{c.heard});
  }

  TBase b(nullptr);
  TMessage ping{WM_PING, 0, 0, -1};
  b.Dispatch(ping);
  EXPECT_EQ(b.Heard, std::vector<std::string>{"base ping"});

  TComponent plain(nullptr);
  TMessage m{WM_PING, 0, 0, 42};
  // No class in this chain handles the message: the default handling sets Result from 42 to 0.
  plain.Dispatch(m);
  EXPECT_EQ(m.Result, 0);
}

TEST(NotifyEventTest, PublishedMethodIsCalledAndKnownByName) {
  TDerived form(nullptr);
  form.SetName("form");
  TComponent button(nullptr);
  TNotifyEvent event = TNotifyEvent::Published(&form, "clicked");
  ASSERT_TRUE(event.Assigned());
  EXPECT_EQ(event.MethodName(), "Clicked");
  // Data is the object the method is called on; the button passed below is only the sender.
  EXPECT_EQ(event.Data(), &form);
  event(&button);
  EXPECT_EQ(form.Heard, std::vector<std::string>{"form clicked"});
  EXPECT_EQ(form.LastSender, &button);

  EXPECT_TRUE(event == TNotifyEvent::Published(&form, "Clicked"));
  TDerived other(nullptr);
  // Same method but another object: two events are equal only if both agree.
  EXPECT_FALSE(event == TNotifyEvent::Published(&other, "Clicked"));
  EXPECT_FALSE(event == TNotifyEvent());
  EXPECT_THROW(TNotifyEvent::Published(&form, "Missing"), EInvalidOperation);
  // The button is a plain TComponent, whose class does not publish Clicked, though the form's
  // does.
  EXPECT_THROW(TNotifyEvent::Published(&button, "Clicked"), EInvalidOperation);
}

TEST(NotifyEventTest, CallableIsCalledButHasNoName) {
  TObject* seen = nullptr;
  TComponent sender(nullptr);
  TNotifyEvent event([&seen](TObject* s) { seen = s; });
  ASSERT_TRUE(event.Assigned());
  event(&sender);
  EXPECT_EQ(seen, &sender);
  EXPECT_EQ(event.MethodName(), "");
  // Two callables cannot be compared, so an event made from one is not equal even to itself. Code
  // that uses == to see whether a handler has changed must expect this.
  EXPECT_FALSE(event == event);
  EXPECT_FALSE(event == TNotifyEvent());

  TNotifyEvent empty;
  EXPECT_FALSE(empty.Assigned());
  // An event without a handler may be called and does nothing, so callers need not ask Assigned
  // first.
  EXPECT_NO_THROW(empty(&sender));
  EXPECT_TRUE(empty == TNotifyEvent());
  // An empty std::function counts as no handler, not as a callable that would throw when called.
  EXPECT_TRUE(empty == TNotifyEvent(std::function<void(TObject*)>()));
}

TEST(CheckedCastTest, CastsOnlyToTheObjectsClassOrAnAncestor) {
  TDerived d(nullptr);
  TBase b(nullptr);
  EXPECT_EQ(As<TBase>(&d), &d);
  // Null passes through without an exception. The cast gives the argument a type, which a bare
  // nullptr lacks.
  EXPECT_EQ(As<TDerived>(static_cast<TObject*>(nullptr)), nullptr);
  try {
    // What counts is the class of the object itself: b is a TBase, so the descendant is refused
    // with an exception, not with null.
    As<TDerived>(&b);
    FAIL() << "cast to a descendant accepted";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
}

// ---------------------------------------------------------------------------------------------
class TCountingStrings : public TStrings {
 public:
  // Goes up by one for each call of Changed, however many lines the change touched.
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};

TEST(StringsTest, TextEndsEveryLineAndSettingItSplitsOnAnyLineBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A break ends a line and does not begin another: "one\n" is one line, while "\n\nc" has two
  // empty ones before c. CR LF counts as a single break, so "a\r\n\r\n" gives a and one empty
  // line, not three.
  for (const Case& c :
       {Case{"", {}}, Case{"one", {"one"}}, Case{"one\n", {"one"}}, Case{"a\nb", {"a", "b"}},
        Case{"a\r\nb\r\n", {"a", "b"}}, Case{"a\rb", {"a", "b"}}, Case{"\n\nc", {"", "", "c"}},
        Case{"a\r\n\r\n", {"a", ""}}}) {
    TStringList list;
    // Something to replace: setting the text, even to an empty one, must not keep earlier lines.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(list.Items(), c.lines) << c.text;
  }

  TCountingStrings list;
  // Add returns the index of the new line, and an empty string is a line like the others.
  EXPECT_EQ(list.Add("first"), 0);
  EXPECT_EQ(list.Add(""), 1);
  EXPECT_EQ(list.Add("third"), 2);
  EXPECT_EQ(list.Changes, 3);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2], "third");
  // The empty second line shows as two breaks in a row, and the last line is ended as well.
  EXPECT_EQ(list.Text(), "first\n\nthird\n");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
  // Three lines went, but clearing is one change: 3 becomes 4.
  EXPECT_EQ(list.Changes, 4);
}

}  // namespace
