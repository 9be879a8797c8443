// Objects, run-time type information, components and their ownership, string lists.
#include "vcl/Classes.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "vcl/LayoutParserPrivate.h"

namespace {

// Layouts name classes and components without regard to case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) <
             std::tolower(static_cast<unsigned char>(y));
    });
  }
};

// Accepts letters, digits and underscores with no leading digit: "Edit1" passes, while "1Edit",
// "Edit.Text" and the empty name fail.
bool IsValidIdent(const std::string& name) {
  if (name.empty()) return false;
  auto first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || u == '_';
  });
}

template <class T>
const T* FindByName(const TClassInfo* cls, const std::vector<T> TClassInfo::*table,
                    const std::string& name) {
  for (; cls; cls = cls->Parent)
    for (const T& entry : cls->*table)
      if (vcl_layout::SameText(entry.Name, name)) return &entry;
  return nullptr;
}

// Removes every occurrence and keeps the order of the rest; an absent item changes nothing.
// Notification also uses it with nullptr to sweep out emptied listener slots.
template <class T>
void Erase(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// The entry for `item`, looked for from the end: what leaves a list is most often what joined it
// last (an owner destroys what it owns last created first).
template <class T>
typename std::vector<T*>::iterator FindFromEnd(std::vector<T*>& list, T* item) {
  // The iterator is stepped back before it is read, so end() is never dereferenced and the first
  // element is still checked.
  for (auto it = list.end(); it != list.begin();)
    if (*--it == item) return it;
  return list.end();
}

// FNameIndex is hashed by exact text, so every lookup, insertion and erasure in it must go through
// this key: "OkButton" is filed as "okbutton".
std::string NameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The core classes publish nothing of their own.
TClassInfo CoreClass(std::string name, const TClassInfo* parent,
                     std::function<TComponent*(TComponent*)> create = {}) {
  TClassInfo info;
  info.ClassName = std::move(name);
  info.Parent = parent;
  info.Create = std::move(create);
  return info;
}

// Function-local so that classes may register from static initialisers of any unit.
std::map<std::string, const TClassInfo*, CaseInsensitiveLess>& ClassRegistry() {
  // Built on the first call, so a registration that runs before this unit's own statics still
  // finds a constructed map.
  static std::map<std::string, const TClassInfo*, CaseInsensitiveLess> registry;
  return registry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  // Classes are compared by the address of their table, so each class needs exactly one table
  // object. A class counts as inheriting from itself.
  for (const TClassInfo* cls = this; cls; cls = cls->Parent)
    if (cls == &other) return true;
  return false;
}

std::vector<const TPropInfo*> TClassInfo::AllProperties() const {
  std::vector<const TClassInfo*> chain;
  // The chain is collected from this class up to the root, then walked backwards to put the
  // ancestors' properties first.
  for (const TClassInfo* cls = this; cls; cls = cls->Parent) chain.push_back(cls);
  std::vector<const TPropInfo*> result;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const TPropInfo& p : (*it)->Properties) result.push_back(&p);
  return result;
}

const TPropInfo* TClassInfo::FindProperty(const std::string& name) const {
  return FindByName(this, &TClassInfo::Properties, name);
}

const TMethodInfo* TClassInfo::FindMethod(const std::string& name) const {
  return FindByName(this, &TClassInfo::Methods, name);
}

const TFieldInfo* TClassInfo::FindField(const std::string& name) const {
  return FindByName(this, &TClassInfo::Fields, name);
}

const TMessageHandlerInfo* TClassInfo::FindMessageHandler(UINT msg) const {
  for (const TClassInfo* cls = this; cls; cls = cls->Parent)
    for (const TMessageHandlerInfo& h : cls->MessageHandlers)
      if (h.Msg == msg) return &h;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
TNotifyEvent TNotifyEvent::Published(TObject* data, const std::string& methodName) {
  // The null check must come before ClassType(), which is called through the pointer.
  if (!data) throw EInvalidOperation("Method '" + methodName + "' needs an object");
  const TMethodInfo* code = data->ClassType().FindMethod(methodName);
  if (!code)
    throw EInvalidOperation("Method '" + methodName + "' not found in class " + data->ClassName());
  // A Type means the handler expects other arguments than the sender alone, so it is refused at
  // binding time rather than at the call.
  if (code->Type)
    throw EInvalidOperation("Method '" + methodName + "' of class " + data->ClassName() + " is a " +
                            code->Type->Name + ", not a TNotifyEvent");
  return TNotifyEvent(data, code);
}

void TNotifyEvent::operator()(TObject* sender) const {
  // A bound method takes precedence over a callable. An empty event does nothing; FCallable is
  // tested because calling an empty std::function throws.
  if (FData && FCode) {
    if (FCode->Invoke) FCode->Invoke(*FData, sender);  // a handler of another type is never bound
  } else if (FCallable)
    FCallable(sender);
}

std::string TNotifyEvent::MethodName() const { return FCode ? FCode->Name : std::string(); }

bool TNotifyEvent::operator==(const TNotifyEvent& other) const {
  // Callables cannot be compared; one that holds something equals nothing.
  if (FCallable || other.FCallable) return false;
  return FData == other.FData && FCode == other.FCode;
}

// ---------------------------------------------------------------------------------------------
const TClassInfo& TObject::StaticClass() {
  static const TClassInfo info = CoreClass("TObject", nullptr);
  return info;
}

std::string TObject::ClassName() const { return ClassType().ClassName; }

bool TObject::InheritsFrom(const TClassInfo& cls) const { return ClassType().InheritsFrom(cls); }

void TObject::Dispatch(TMessage& message) {
  if (const TMessageHandlerInfo* handler = ClassType().FindMessageHandler(message.Msg))
    handler->Invoke(*this, message);
  else
    DefaultHandler(message);
}

void TObject::DefaultHandler(TMessage& message) { message.Result = 0; }

const TClassInfo& TPersistent::StaticClass() {
  static const TClassInfo info = CoreClass("TPersistent", &TObject::StaticClass());
  return info;
}

// ---------------------------------------------------------------------------------------------
const TClassInfo& TComponent::StaticClass() {
  static const TClassInfo info =
      CoreClass("TComponent", &TPersistent::StaticClass(), ConstructComponent<TComponent>);
  return info;
}

TComponent::TComponent(TComponent* AOwner) {
  // The derived constructors have not run yet, so the owner and its listeners see the opInsert
  // while this object is still a plain TComponent. Handlers must not rely on its final class at
  // that point.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Marks the whole owned subtree before any notification goes out, so handlers can already see
  // csDestroying.
  Destroying();
  // Takes one subscriber at a time from the back, because a handler may change this list. The link
  // is cut at both ends before the call, so a subscriber is not told again through it.
  while (!FFreeNotifies.empty()) {
    TComponent* subscriber = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(subscriber->FFreeNotifies, static_cast<TComponent*>(this));
    subscriber->Notification(this, opRemove);
  }
  DestroyComponents();
  // FOwner is already null when the owner is deleting this component through DestroyComponents;
  // otherwise the owner drops it and passes opRemove on to its listeners.
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  // Deleting one component may delete others of the list as a side effect (a parent control its
  // children); those leave the list themselves, so only ever take what is still in it.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    // Detaching first clears FOwner, so the destructor skips RemoveComponent and the remaining
    // siblings get no opRemove from this owner. Links made with FreeNotification are still served
    // by the destructor.
    Detach(last);
    delete last;
  }
}

// Only undoes the bookkeeping: it neither notifies nor deletes, which is left to the callers.
void TComponent::Detach(TComponent* component) {
  if (auto it = FindFromEnd(FComponents, component); it != FComponents.end()) FComponents.erase(it);
  if (component->FListening) {
    if (auto it = FindFromEnd(FListeners, component); it != FListeners.end()) {
      // Erasing during a pass would shift later listeners under the running index. With A, B, C
      // and A leaving at index 0, B would move to slot 0 and be skipped at index 1, so the slot is
      // emptied instead.
      if (FPassing > 0) {
        *it = nullptr;
        FListenerSlotsEmptied = true;
      } else {
        FListeners.erase(it);
      }
    }
    component->FListening = false;
  }
  if (!component->FName.empty()) {
    auto it = FNameIndex.find(NameKey(component->FName));
    // The entry is erased only if it still refers to this component, so another one filed under
    // the same key is kept.
    if (it != FNameIndex.end() && it->second == component) FNameIndex.erase(it);
  }
  component->FOwner = nullptr;
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EInvalidOperation("'" + name + "' is not a valid component name");
  if (FOwner && !name.empty()) {
    TComponent* existing = FOwner->FindComponent(name);
    // Finding itself is allowed, so a component can change only the case of its name, from "edit1"
    // to "Edit1".
    if (existing && existing != this)
      throw EInvalidOperation("A component named " + name + " already exists");
  }
  if (FOwner) {
    // The old key must go before the new one is filed. When only the case changes both keys are
    // equal, and erasing last would drop the new entry.
    if (!FName.empty()) FOwner->FNameIndex.erase(NameKey(FName));
    if (!name.empty()) FOwner->FNameIndex[NameKey(name)] = this;
  }
  FName = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Nameless components are not indexed, so an owner may hold any number of them.
  if (name.empty()) return nullptr;
  const auto it = FNameIndex.find(NameKey(name));
  return it == FNameIndex.end() ? nullptr : it->second;
}

void TComponent::SetDesigning(bool value) {
  SetComponentStateItem(csDesigning, value);
  for (TComponent* c : FComponents) c->SetDesigning(value);
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->FOwner == this) return;
  if (component == this) throw EInvalidOperation("A component cannot own itself");
  // Checked before the component leaves its former owner, so a name clash throws with the
  // ownership unchanged.
  if (!component->FName.empty() && FindComponent(component->FName))
    throw EInvalidOperation("A component named " + component->FName + " already exists");
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  if (!component->FName.empty()) FNameIndex[NameKey(component->FName)] = component;
  // Needs FOwner to be set already, since JoinListeners files the component in its owner's list.
  component->JoinListeners();
  // Having something to pass notifications on to, this one now takes them from its own owner.
  JoinListeners();
  if (FComponentState.Contains(csDesigning)) component->SetDesigning(true);
  // Sent last, when the lists, index and state agree. The new component, if it has joined the
  // listeners, receives its own opInsert too.
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->FOwner != this) return;
  // Detached before the notification, so the component is not told of its own removal as a
  // listener, and handlers already see it without an owner.
  Detach(component);
  Notification(component, opRemove);
}

void TComponent::JoinListeners() {
  // FListening mirrors membership in the owner's list and prevents a second entry.
  if (!FOwner || FListening || !TakesNotifications()) return;
  FOwner->FListeners.push_back(this);
  FListening = true;
}

void TComponent::InheritsNotification() {
  FInheritsNotification = true;
  // Joined on insertion, before its class was known; made by ConstructComponent, so it is the
  // owner's latest, and nothing was passed on to it that it could have reacted to.
  if (!FOwner || !FListening || TakesNotifications()) return;
  if (auto it = FindFromEnd(FOwner->FListeners, static_cast<TComponent*>(this));
      it != FOwner->FListeners.end()) {
    if (FOwner->FPassing > 0) {
      *it = nullptr;
      FOwner->FListenerSlotsEmptied = true;
    } else {
      FOwner->FListeners.erase(it);
    }
  }
  FListening = false;
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  // The link is recorded on both sides, so whichever component is destroyed first tells the other
  // and neither keeps a dangling pointer. The searches keep repeated calls from adding duplicates.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
  if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
      component->FFreeNotifies.end())
    component->FFreeNotifies.push_back(this);
  // Both ends now have a link that a notification may have to cut.
  JoinListeners();
  component->JoinListeners();
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  Erase(FFreeNotifies, component);
  Erase(component->FFreeNotifies, static_cast<TComponent*>(this));
}

void TComponent::SetParentComponent(TComponent*) {}

void TComponent::Loaded() { SetComponentStateItem(csLoading, false); }

void TComponent::SetComponentStateItem(TComponentStateItem item, bool on) {
  if (on)
    FComponentState.Include(item);
  else
    FComponentState.Exclude(item);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Cuts the link to a departing component, so overrides should call the inherited method to keep
  // this cleanup and the passing on to owned components.
  if (operation == opRemove && component) RemoveFreeNotification(component);
  // What one owned component refers to may be a sibling: tell every one that can react. A
  // handler may change the list: one that leaves meanwhile leaves an empty slot and is not told,
  // one that joins meanwhile is told from the next notification on.
  struct Passing {
    TComponent& owner;
    // Passes can nest, so the depth is counted and the empty slots are swept only when the
    // outermost one ends. Doing it in a destructor keeps the count right even if a handler throws.
    explicit Passing(TComponent& o) : owner(o) { ++owner.FPassing; }
    ~Passing() {
      if (--owner.FPassing > 0 || !owner.FListenerSlotsEmptied) return;
      Erase(owner.FListeners, static_cast<TComponent*>(nullptr));
      owner.FListenerSlotsEmptied = false;
    }
  } passing(*this);
  // The count is fixed up front and slots are read by index, because a component joining meanwhile
  // may reallocate the vector and invalidate iterators.
  const std::size_t count = FListeners.size();
  for (std::size_t i = 0; i < count; ++i)
    if (TComponent* c = FListeners[i]) c->Notification(component, operation);
}

void TComponent::Destroying() {
  // Ends the walk at a subtree that is already marked, as when an owned component's destructor
  // calls this after its owner's did.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

// ---------------------------------------------------------------------------------------------
void RegisterClass(const TClassInfo& cls) { ClassRegistry()[cls.ClassName] = &cls; }

void UnRegisterClass(const TClassInfo& cls) {
  auto& registry = ClassRegistry();
  auto it = registry.find(cls.ClassName);
  // A later registration under the same name replaces the earlier one, so an entry is removed only
  // if it still points to this very table.
  if (it != registry.end() && it->second == &cls) registry.erase(it);
}

const TClassInfo* FindClass(const std::string& name) {
  auto& registry = ClassRegistry();
  auto it = registry.find(name);
  return it != registry.end() ? it->second : nullptr;
}

namespace {
// A plain component is the one core class a layout can create.
const bool coreClassesRegistered = (RegisterClass(TComponent::StaticClass()), true);
}  // namespace

// ---------------------------------------------------------------------------------------------
const TClassInfo& TStrings::StaticClass() {
  static const TClassInfo info = CoreClass("TStrings", &TPersistent::StaticClass());
  return info;
}

int TStrings::Add(const std::string& s) {
  FItems.push_back(s);
  // Called once the line is stored, so an override can find it at Count() - 1.
  Changed();
  return Count() - 1;
}

void TStrings::Clear() {
  FItems.clear();
  Changed();
}

std::string TStrings::Text() const {
  std::string text;
  // The last line gets a break as well: "a" and "b" give "a\nb\n". SetText reads that back as the
  // same two lines, since a final break starts no further line.
  for (const std::string& line : FItems) {
    text += line;
    text += '\n';
  }
  return text;
}

void TStrings::SetText(const std::string& text) {
  // Through the virtual Clear and Add, so that a list kept in step with a view stays so.
  Clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      Add(text.substr(start));
      break;
    }
    Add(text.substr(start, end - start));
    start = end + 1;
    // A carriage return followed by a line feed counts as one break, while either alone also ends
    // a line. "a\r\n\r\nb" gives "a", an empty line and "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}
