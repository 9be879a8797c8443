// Objects, components, published properties and stored layouts of the class library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vcl/SysUtils.h"
#include "win/Windows.h"

class TObject;
class TPersistent;
class TComponent;
struct TClassInfo;
struct TMethodInfo;
struct TMethodTypeInfo;

// A window message as handlers receive it.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

// ---------------------------------------------------------------------------------------------
// Events: a method of an object. A published method (object plus its method entry) can be stored
// with a layout by the method's name and bound again by name when read; any other callable can
// be assigned too, but is never stored.
class TNotifyEvent {
 public:
  TNotifyEvent() = default;
  TNotifyEvent(TObject* data, const TMethodInfo* code) : FData(data), FCode(code) {}
  TNotifyEvent(std::function<void(TObject* sender)> callable) : FCallable(std::move(callable)) {}
  // The published method `methodName` of `data`; EInvalidOperation when its class has none.
  static TNotifyEvent Published(TObject* data, const std::string& methodName);

  bool Assigned() const { return (FData && FCode) || static_cast<bool>(FCallable); }
  void operator()(TObject* sender) const;
  TObject* Data() const { return FData; }
  const TMethodInfo* Code() const { return FCode; }
  // The published method's name; empty for anything else.
  std::string MethodName() const;
  // Same object and method; a plain callable equals only an empty event when it is empty too.
  bool operator==(const TNotifyEvent& other) const;

 private:
  TObject* FData = nullptr;
  const TMethodInfo* FCode = nullptr;
  std::function<void(TObject*)> FCallable;
};

// ---------------------------------------------------------------------------------------------
// Run-time type information: what a class publishes, and how to make one.

enum class TTypeKind { Integer, Enumeration, Set, Boolean, String, Method, Class };

// Names of an enumeration's values in ordinal order; a set of them is a bit mask by ordinal.
struct TEnumTypeInfo {
  std::string Name;
  std::vector<std::string> Names;
};

// Integer constants that may stand in a layout by name (RUSSIAN_CHARSET, clWindowText).
struct TIdentMapEntry {
  std::int64_t Value;
  std::string Name;
};

struct TPropInfo {
  std::string Name;
  TTypeKind Kind = TTypeKind::Integer;
  const TEnumTypeInfo* EnumType = nullptr;              // Enumeration, Set
  const std::vector<TIdentMapEntry>* Idents = nullptr;  // Integer, optional
  // Integer, Enumeration (ordinal), Set (mask), Boolean (0/1).
  std::function<std::int64_t(const TObject&)> GetOrd;
  std::function<void(TObject&, std::int64_t)> SetOrd;
  // String.
  std::function<std::string(const TObject&)> GetStr;
  std::function<void(TObject&, const std::string&)> SetStr;
  // Method: the event's type (nullptr: TNotifyEvent); a method of another type is not bound.
  const TMethodTypeInfo* MethodType = nullptr;
  std::function<TNotifyEvent(const TObject&)> GetMethod;
  std::function<void(TObject&, const TNotifyEvent&)> SetMethod;
  // Class: a nested persistent object whose own published properties are stored as Name.Sub.
  std::function<TPersistent*(const TObject&)> GetObject;
  // Ordinals equal to the default are not stored; no default means always stored.
  std::optional<std::int64_t> Default;
  // An extra condition for storing; unset means stored by the rules alone.
  std::function<bool(const TObject&)> Stored;
};

// An event type whose handlers take more than the sender: its name, which binding checks.
struct TMethodTypeInfo {
  std::string Name;
};

// A published method shaped like an event handler. Invoke calls a handler that takes the sender
// alone (TNotifyEvent's); a handler of another event type has no Invoke, and its own invoker in
// Code, which only an event of its Type calls, cast back to that type's shape.
struct TMethodInfo {
  std::string Name;
  void (*Invoke)(TObject& self, TObject* sender);
  const TMethodTypeInfo* Type = nullptr;
  void (*Code)() = nullptr;
};

// A published field of a form: a component that a layout creates is put into the field of the
// same name.
struct TFieldInfo {
  std::string Name;
  const TClassInfo* Class;
  std::function<void(TObject& self, TComponent* value)> Set;
};

// A handler method bound to a message number.
struct TMessageHandlerInfo {
  UINT Msg;
  void (*Invoke)(TObject& self, TMessage& message);
};

struct TClassInfo {
  std::string ClassName;
  const TClassInfo* Parent = nullptr;  // nullptr only for TObject
  // The virtual constructor: a new instance with the given owner. Empty for abstract classes.
  std::function<TComponent*(TComponent* owner)> Create;
  // What this class itself declares, in declaration order; ancestors' entries are not repeated.
  std::vector<TPropInfo> Properties;
  std::vector<TFieldInfo> Fields;
  std::vector<TMethodInfo> Methods;
  std::vector<TMessageHandlerInfo> MessageHandlers;

  bool InheritsFrom(const TClassInfo& other) const;
  // Published properties, ancestors' first, each in declaration order.
  std::vector<const TPropInfo*> AllProperties() const;
  const TPropInfo* FindProperty(const std::string& name) const;
  const TMethodInfo* FindMethod(const std::string& name) const;
  const TFieldInfo* FindField(const std::string& name) const;
  // The handler nearest to this class for the message number, or nullptr.
  const TMessageHandlerInfo* FindMessageHandler(UINT msg) const;
};

// Plain function pointers for the tables.
template <class C, void (C::*M)(TObject*)>
void InvokePublishedMethod(TObject& self, TObject* sender) {
  (static_cast<C&>(self).*M)(sender);
}
template <class C, void (C::*M)(TMessage&)>
void InvokeMessageHandler(TObject& self, TMessage& message) {
  (static_cast<C&>(self).*M)(message);
}
// Defined after TComponent, below.
template <class C>
TComponent* ConstructComponent(TComponent* owner);

// A published field of class T in Owner: what a layout's component of that name is put into.
// Defined after As<T>, below.
template <class Owner, class T, T* Owner::*Field>
TFieldInfo PublishedField(std::string name);

// A class's table: what it is, what it comes from, how to make one, what it publishes (a form's
// fields and handler methods too).
inline TClassInfo MakeClassInfo(std::string name, const TClassInfo& parent,
                                std::function<TComponent*(TComponent*)> create,
                                std::vector<TPropInfo> properties = {},
                                std::vector<TFieldInfo> fields = {},
                                std::vector<TMethodInfo> methods = {}) {
  TClassInfo info;
  info.ClassName = std::move(name);
  info.Parent = &parent;
  info.Create = std::move(create);
  info.Properties = std::move(properties);
  info.Fields = std::move(fields);
  info.Methods = std::move(methods);
  return info;
}

// Builders for property table entries from a class's getter and setter.
template <class C>
TPropInfo IntegerProperty(std::string name, int (C::*get)() const, void (C::*set)(int),
                          std::optional<int> def = std::nullopt,
                          const std::vector<TIdentMapEntry>* idents = nullptr) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TTypeKind::Integer;
  p.Idents = idents;
  p.GetOrd = [get](const TObject& o) {
    return static_cast<std::int64_t>((static_cast<const C&>(o).*get)());
  };
  p.SetOrd = [set](TObject& o, std::int64_t v) { (static_cast<C&>(o).*set)(static_cast<int>(v)); };
  if (def) p.Default = *def;
  return p;
}

template <class C>
TPropInfo BooleanProperty(std::string name, bool (C::*get)() const, void (C::*set)(bool),
                          std::optional<bool> def = std::nullopt) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TTypeKind::Boolean;
  p.GetOrd = [get](const TObject& o) {
    return static_cast<std::int64_t>((static_cast<const C&>(o).*get)());
  };
  p.SetOrd = [set](TObject& o, std::int64_t v) { (static_cast<C&>(o).*set)(v != 0); };
  if (def) p.Default = *def ? 1 : 0;
  return p;
}

template <class C, class E>
TPropInfo EnumProperty(std::string name, const TEnumTypeInfo& type, E (C::*get)() const,
                       void (C::*set)(E), std::optional<E> def = std::nullopt) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TTypeKind::Enumeration;
  p.EnumType = &type;
  p.GetOrd = [get](const TObject& o) {
    return static_cast<std::int64_t>((static_cast<const C&>(o).*get)());
  };
  p.SetOrd = [set](TObject& o, std::int64_t v) { (static_cast<C&>(o).*set)(static_cast<E>(v)); };
  if (def) p.Default = static_cast<std::int64_t>(*def);
  return p;
}

// A set property held as a bit mask by ordinal (bit n = the enumeration's value n).
template <class C>
TPropInfo SetProperty(std::string name, const TEnumTypeInfo& type, unsigned (C::*get)() const,
                      void (C::*set)(unsigned), std::optional<unsigned> def = std::nullopt) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TTypeKind::Set;
  p.EnumType = &type;
  p.GetOrd = [get](const TObject& o) {
    return static_cast<std::int64_t>((static_cast<const C&>(o).*get)());
  };
  p.SetOrd = [set](TObject& o, std::int64_t v) {
    (static_cast<C&>(o).*set)(static_cast<unsigned>(v));
  };
  if (def) p.Default = *def;
  return p;
}

template <class C>
TPropInfo StringProperty(std::string name, std::string (C::*get)() const,
                         void (C::*set)(const std::string&)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TTypeKind::String;
  p.GetStr = [get](const TObject& o) { return (static_cast<const C&>(o).*get)(); };
  p.SetStr = [set](TObject& o, const std::string& v) { (static_cast<C&>(o).*set)(v); };
  return p;
}

template <class C>
TPropInfo EventProperty(std::string name, TNotifyEvent (C::*get)() const,
                        void (C::*set)(const TNotifyEvent&)) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TTypeKind::Method;
  p.GetMethod = [get](const TObject& o) { return (static_cast<const C&>(o).*get)(); };
  p.SetMethod = [set](TObject& o, const TNotifyEvent& v) { (static_cast<C&>(o).*set)(v); };
  return p;
}

template <class C, class O>
TPropInfo ObjectProperty(std::string name, O* (C::*get)() const) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TTypeKind::Class;
  p.GetObject = [get](const TObject& o) -> TPersistent* {
    return (static_cast<const C&>(o).*get)();
  };
  return p;
}

// Every class with a table declares this in its body, and defines StaticClass() in its source.
#define VCL_DECLARE_CLASS                 \
 public:                                  \
  static const TClassInfo& StaticClass(); \
  const TClassInfo& ClassType() const override { return StaticClass(); }

// ---------------------------------------------------------------------------------------------
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassType() const { return StaticClass(); }
  std::string ClassName() const;
  bool InheritsFrom(const TClassInfo& cls) const;

  // Calls the handler that the class (or its nearest ancestor) declares for the message number,
  // else DefaultHandler.
  virtual void Dispatch(TMessage& message);
  virtual void DefaultHandler(TMessage& message);
};

// The checked class cast: nullptr stays nullptr, anything not of class T raises EInvalidCast.
template <class T>
T* As(TObject* obj) {
  if (!obj) return nullptr;
  if (T* p = dynamic_cast<T*>(obj)) return p;
  throw EInvalidCast();
}

template <class Owner, class T, T* Owner::*Field>
TFieldInfo PublishedField(std::string name) {
  return {std::move(name), &T::StaticClass(), [](TObject& self, TComponent* value) {
            static_cast<Owner&>(self).*Field = As<T>(value);
          }};
}

class TPersistent : public TObject {
  VCL_DECLARE_CLASS
 public:
  // The owner of this object's published properties in a layout (for a component, its Owner).
  virtual TPersistent* GetOwner() const { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
enum TComponentStateItem : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};

class TComponentState {
 public:
  constexpr TComponentState() = default;
  constexpr explicit TComponentState(unsigned bits) : FBits(bits) {}
  constexpr bool Contains(TComponentStateItem item) const { return (FBits & item) != 0; }
  constexpr void Include(TComponentStateItem item) { FBits |= item; }
  constexpr void Exclude(TComponentStateItem item) { FBits &= ~static_cast<unsigned>(item); }
  constexpr unsigned Bits() const { return FBits; }

 private:
  unsigned FBits = 0;
};

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
  VCL_DECLARE_CLASS
 public:
  explicit TComponent(TComponent* AOwner);
  // Destroys the owned components, last created first, and leaves the owner's list. A component
  // destroyed by someone else (a control by its parent) takes itself off every list that holds
  // it, so nothing is ever destroyed twice.
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name);
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const {
    return FComponents.at(static_cast<std::size_t>(index));
  }
  TComponent* FindComponent(const std::string& name) const;
  // Destroys the owned components now, last created first (the destructor does it too): for
  // classes whose own teardown must come after that of what they own.
  void DestroyComponents();

  TComponentState ComponentState() const { return FComponentState; }
  // As a form designer does: the component and everything it owns are being designed.
  void SetDesigning(bool value);

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Asks `component` to tell this one when it is destroyed (opRemove).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // The design position of a component with no appearance, stored with a layout as Left and Top.
  int DesignLeft() const { return FDesignLeft; }
  int DesignTop() const { return FDesignTop; }
  void SetDesignInfo(int left, int top) {
    FDesignLeft = left;
    FDesignTop = top;
  }

  // Layout reading: the parent a component read inside another gets (controls take it as their
  // Parent; other components ignore it), and the end of reading.
  virtual void SetParentComponent(TComponent* parent);
  virtual bool HasParent() const { return false; }
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual void Loaded();

  // Reading and writing mark themselves here.
  void SetComponentStateItem(TComponentStateItem item, bool on);

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Sets csDestroying here and in everything owned; destructors of classes that hand out work in
  // their teardown call it first.
  void Destroying();

 private:
  template <class C>
  friend TComponent* ConstructComponent(TComponent* owner);
  // For a component whose Notification is TComponent's own: it takes no part in notifications
  // passed on among its siblings for as long as it has nothing to pass them to.
  void InheritsNotification();
  bool TakesNotifications() const {
    return !FInheritsNotification || !FComponents.empty() || !FFreeNotifies.empty();
  }
  void JoinListeners();
  // Takes `component` off this one's lists; it no longer has an owner.
  void Detach(TComponent* component);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  // Of FComponents, those that take part in notifications passed on among them, in the order
  // they joined; a notification costs what they do, not what the whole list does. A component
  // that leaves while one is being passed on leaves an empty slot, cleared once none is.
  std::vector<TComponent*> FListeners;
  std::unordered_map<std::string, TComponent*> FNameIndex;  // by name without regard to case
  int FPassing = 0;
  bool FListenerSlotsEmptied = false;
  bool FListening = false;  // in its owner's FListeners
  bool FInheritsNotification = false;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
  int FDesignLeft = 0;
  int FDesignTop = 0;
};

template <class C>
TComponent* ConstructComponent(TComponent* owner) {
  C* component = new C(owner);
  // Only where the class is known for certain: the name finds an override anywhere between
  // TComponent and C, and one it may not reach counts as an override too.
  if constexpr (requires {
                  requires std::is_same_v<decltype(&C::Notification),
                                          void (TComponent::*)(TComponent*, TOperation)>;
                })
    static_cast<TComponent*>(component)->InheritsNotification();
  return component;
}

// Classes that layouts can name; the classes of a form's published fields are found without it.
void RegisterClass(const TClassInfo& cls);
void UnRegisterClass(const TClassInfo& cls);
const TClassInfo* FindClass(const std::string& name);  // nullptr when unknown

// ---------------------------------------------------------------------------------------------
// Lists of strings.
class TStrings : public TPersistent {
  VCL_DECLARE_CLASS
 public:
  virtual int Add(const std::string& s);  // the new line's index
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int index) const { return FItems.at(static_cast<std::size_t>(index)); }
  const std::string& operator[](int index) const { return Strings(index); }
  virtual void Clear();
  // The lines, each followed by a line break.
  std::string Text() const;
  void SetText(const std::string& text);
  const std::vector<std::string>& Items() const { return FItems; }

 protected:
  // After each change; Add tells which line came.
  virtual void Changed() {}

 private:
  std::vector<std::string> FItems;
};

using TStringList = TStrings;

// ---------------------------------------------------------------------------------------------
// Stored layouts: nested blocks
//   object Name: TClass
//     Property = value        integers, 'strings', identifiers (True, alClient, RUSSIAN_CHARSET),
//     Font.Name = 'Tahoma'    sets ([fsBold, fsItalic], []), nested names, string lists ('a' 'b')
//     object Child: TClass … end
//   end
// Reading fills `root` from the outer block: each inner block creates a component owned by
// `root`, with the enclosing block's component as its parent component, puts it into the root's
// published field of the same name, applies the properties in stored order and binds events to
// the root's published methods by name. Then Loaded is called on every component read.
// Failures raise EReadError naming the line and what was wrong.
void ReadComponentLayout(TComponent* root, const std::string& text);
// The same, from a resource built into the program under `resourceName` (":/layouts/" + name
// on Qt, an RCDATA resource of that name on Windows).
void ReadComponentResource(TComponent* root, const std::string& resourceName);
bool ComponentResourceExists(const std::string& resourceName);
// Writes `root`, its published properties by the storing rules, and the components it owns
// (children of a control inside its block, other owned components after them).
std::string WriteComponentLayout(const TComponent& root);
