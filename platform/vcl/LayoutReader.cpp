// Stored layouts: the reader, which creates the components of a layout's tree and binds the
// values to their published properties.
#include <algorithm>
#include <climits>
#include <limits>

#include "vcl/BackEndPrivate.h"
#include "vcl/Classes.h"
#include "vcl/LayoutParserPrivate.h"

namespace vcl_layout {
namespace {

// Runs a step that calls into a component (constructor, setter) and turns its failure into a
// read error for the line being read.
template <class F>
void AtLine(int line, const std::string& what, F&& step) {
  try {
    step();
  } catch (const EReadError&) {
    throw;
  } catch (const std::exception& e) {
    Fail(line, what + ": " + e.what());
  }
}

std::vector<std::string> SplitName(const std::string& dotted) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = dotted.find('.', start);
    parts.push_back(dotted.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::string KindName(LayoutValue::TKind kind) {
  switch (kind) {
    case LayoutValue::Integer: return "a number";
    case LayoutValue::String: return "a string";
    case LayoutValue::Ident: return "an identifier";
    case LayoutValue::Set: return "a set";
    case LayoutValue::List: return "a list";
  }
  return {};
}

int EnumOrdinal(const TEnumTypeInfo& type, const std::string& name) {
  for (std::size_t i = 0; i < type.Names.size(); ++i)
    if (SameText(type.Names[i], name)) return static_cast<int>(i);
  return -1;
}

class Reader {
 public:
  explicit Reader(TComponent* root) : FRoot(root) {}

  void Read(const LayoutObject& top) {
    if (!SameText(top.ClassName, FRoot->ClassName()))
      Fail(top.Line, "the layout is of class " + top.ClassName + ", not " + FRoot->ClassName());
    FRoot->SetComponentStateItem(csLoading, true);
    FRoot->SetComponentStateItem(csReading, true);
    try {
      if (!top.Name.empty())
        AtLine(top.Line, "cannot name " + top.Name, [&] { NameRoot(top.Name); });
      ApplyProperties(*FRoot, top);
      for (const LayoutObject& child : top.Children) ReadChild(child, FRoot);
    } catch (...) {
      Undo();
      throw;
    }
    Finish();
  }

 private:
  // Two forms of one class may live side by side: the later one gets a numbered name rather
  // than failing on its owner's name check.
  void NameRoot(const std::string& name) {
    TComponent* owner = FRoot->Owner();
    std::string unique = name;
    for (int n = 1; owner && owner->FindComponent(unique) && owner->FindComponent(unique) != FRoot;
         ++n)
      unique = name + "_" + std::to_string(n);
    FRoot->SetName(unique);
  }

  const TClassInfo* ResolveClass(const LayoutObject& obj) const {
    const TFieldInfo* field = obj.Name.empty() ? nullptr : FRoot->ClassType().FindField(obj.Name);
    if (field && field->Class && SameText(obj.ClassName, field->Class->ClassName))
      return field->Class;
    const TClassInfo* cls = FindClass(obj.ClassName);
    if (!cls) Fail(obj.Line, "class " + obj.ClassName + " not found");
    if (field && field->Class && !cls->InheritsFrom(*field->Class))
      Fail(obj.Line, "'" + obj.Name + "' is declared as " + field->Class->ClassName + " in " +
                         FRoot->ClassName() + ", and " + cls->ClassName + " is not one");
    if (!cls->Create) Fail(obj.Line, "class " + cls->ClassName + " cannot be created");
    return cls;
  }

  void ReadChild(const LayoutObject& obj, TComponent* parent) {
    const TClassInfo* cls = ResolveClass(obj);
    const std::string what = "cannot create " + (obj.Name.empty() ? cls->ClassName : obj.Name);
    TComponent* c = nullptr;
    AtLine(obj.Line, what, [&] { c = cls->Create(FRoot); });
    if (!c) Fail(obj.Line, what);
    FCreated.push_back(c);
    c->SetComponentStateItem(csLoading, true);
    c->SetComponentStateItem(csReading, true);
    if (!obj.Name.empty()) AtLine(obj.Line, what, [&] { c->SetName(obj.Name); });
    AtLine(obj.Line, what, [&] { c->SetParentComponent(parent); });
    if (const TFieldInfo* field =
            obj.Name.empty() ? nullptr : FRoot->ClassType().FindField(obj.Name)) {
      if (field->Set) {
        AtLine(obj.Line, what, [&] { field->Set(*FRoot, c); });
        FAssigned.push_back(field);
      }
    }
    ApplyProperties(*c, obj);
    for (const LayoutObject& child : obj.Children) ReadChild(child, c);
  }

  void ApplyProperties(TComponent& component, const LayoutObject& obj) {
    for (const LayoutProperty& prop : obj.Properties) ApplyProperty(component, prop);
  }

  void ApplyProperty(TComponent& component, const LayoutProperty& prop) {
    const std::string cls = component.ClassName();
    auto missing = [&] {
      Fail(prop.Line, "property '" + prop.Name + "' does not exist in " + cls);
    };
    auto noObject = [&](const std::string& path, const char* what) {
      Fail(prop.Line, "property '" + path + "' of " + cls + what);
    };
    const std::vector<std::string> parts = SplitName(prop.Name);
    TObject* target = &component;
    std::string path;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      path += (i ? "." : "") + parts[i];
      const TPropInfo* p = target->ClassType().FindProperty(parts[i]);
      if (!p) missing();
      if (p->Kind != TTypeKind::Class || !p->GetObject)
        noObject(path, " has no properties of its own");
      TPersistent* sub = p->GetObject(*target);
      if (!sub) noObject(path, " holds no object");
      target = sub;
    }
    const std::string& last = parts.back();
    const LayoutValue& v = prop.Value;
    const std::string where = "property '" + prop.Name + "' of " + cls;

    if (parts.size() > 1 && SameText(last, "Strings")) {
      if (auto* list = dynamic_cast<TStrings*>(target)) {
        if (v.Kind != LayoutValue::List)
          Fail(v.Line, "invalid value for " + where + ": a list of strings expected, " +
                           KindName(v.Kind) + " found");
        AtLine(v.Line, "cannot set " + where, [&] {
          list->Clear();
          for (const std::string& s : v.Items) list->Add(s);
        });
        return;
      }
    }

    const TPropInfo* p = target->ClassType().FindProperty(last);
    if (!p) {
      const bool left = SameText(last, "Left"), top = SameText(last, "Top");
      if (parts.size() == 1 && (left || top)) {
        const int value = static_cast<int>(IntegerValue(v, nullptr, where));
        component.SetDesignInfo(left ? value : component.DesignLeft(),
                                top ? value : component.DesignTop());
        return;
      }
      missing();
    }
    SetValue(*target, *p, v, where);
  }

  std::int64_t IntegerValue(const LayoutValue& v, const std::vector<TIdentMapEntry>* idents,
                            const std::string& where) const {
    if (v.Kind == LayoutValue::Integer) {
      if (v.Int < INT_MIN || v.Int > INT_MAX)
        Fail(v.Line,
             "invalid value for " + where + ": " + std::to_string(v.Int) + " is out of range");
      return v.Int;
    }
    if (v.Kind == LayoutValue::Ident && idents) {
      for (const TIdentMapEntry& e : *idents)
        if (SameText(e.Name, v.Str)) return e.Value;
      Fail(v.Line, "invalid value for " + where + ": '" + v.Str + "' is not a known constant");
    }
    Fail(v.Line,
         "invalid value for " + where + ": a number expected, " + KindName(v.Kind) + " found");
  }

  void SetValue(TObject& target, const TPropInfo& p, const LayoutValue& v,
                const std::string& where) {
    auto expect = [&](LayoutValue::TKind kind, const char* what) {
      if (v.Kind != kind)
        Fail(v.Line, "invalid value for " + where + ": " + what + " expected, " + KindName(v.Kind) +
                         " found");
    };
    auto readOnly = [&] { Fail(v.Line, where + " is read-only"); };
    auto notAValue = [&](const std::string& name) {
      Fail(v.Line, "invalid value for " + where + ": '" + name + "' is not a value of " +
                       (p.EnumType ? p.EnumType->Name : std::string("its type")));
    };
    const std::string cannot = "cannot set " + where;
    std::int64_t ord = 0;
    switch (p.Kind) {
      case TTypeKind::Integer: ord = IntegerValue(v, p.Idents, where); break;
      case TTypeKind::Boolean:
        expect(LayoutValue::Ident, "True or False");
        if (SameText(v.Str, "True"))
          ord = 1;
        else if (!SameText(v.Str, "False"))
          Fail(v.Line,
               "invalid value for " + where + ": True or False expected, '" + v.Str + "' found");
        break;
      case TTypeKind::Enumeration: {
        expect(LayoutValue::Ident, "an identifier");
        const int n = p.EnumType ? EnumOrdinal(*p.EnumType, v.Str) : -1;
        if (n < 0) notAValue(v.Str);
        ord = n;
        break;
      }
      case TTypeKind::Set:
        expect(LayoutValue::Set, "a set");
        for (const std::string& item : v.Items) {
          const int n = p.EnumType ? EnumOrdinal(*p.EnumType, item) : -1;
          if (n < 0 || n >= 64) notAValue(item);
          ord |= std::int64_t{1} << n;
        }
        break;
      case TTypeKind::String:
        expect(LayoutValue::String, "a string");
        if (!p.SetStr) readOnly();
        AtLine(v.Line, cannot, [&] { p.SetStr(target, v.Str); });
        return;
      case TTypeKind::Method: {
        expect(LayoutValue::Ident, "a method name");
        const TMethodInfo* method = FRoot->ClassType().FindMethod(v.Str);
        if (!method)
          Fail(v.Line,
               "method '" + v.Str + "' for " + where + " not found in " + FRoot->ClassName());
        if (method->Type != p.MethodType)
          Fail(v.Line, "method '" + v.Str + "' for " + where + " is not of the event's type " +
                           (p.MethodType ? p.MethodType->Name : std::string("TNotifyEvent")));
        if (!p.SetMethod) readOnly();
        AtLine(v.Line, cannot, [&] { p.SetMethod(target, TNotifyEvent(FRoot, method)); });
        return;
      }
      case TTypeKind::Class:
        Fail(v.Line,
             where + " takes no value of its own: give its properties, as " + p.Name + ".Name");
    }
    if (!p.SetOrd) readOnly();
    AtLine(v.Line, cannot, [&] { p.SetOrd(target, ord); });
  }

  // A failed read leaves the root as it was before: what was created is destroyed, last first
  // (children before their parents), and the fields that pointed at it are cleared.
  void Undo() {
    for (const TFieldInfo* field : FAssigned) field->Set(*FRoot, nullptr);
    for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) delete *it;
    FCreated.clear();
    FRoot->SetComponentStateItem(csReading, false);
    FRoot->SetComponentStateItem(csLoading, false);
  }

  void Finish() {
    std::vector<TComponent*> all = FCreated;
    all.push_back(FRoot);
    for (TComponent* c : all) c->SetComponentStateItem(csReading, false);
    // Every component ends up out of csLoading, even when the Loaded of another one fails.
    std::size_t next = 0;
    try {
      for (; next < all.size(); ++next) {
        all[next]->Loaded();
        all[next]->SetComponentStateItem(csLoading, false);
      }
    } catch (...) {
      for (; next < all.size(); ++next) all[next]->SetComponentStateItem(csLoading, false);
      throw;
    }
  }

  TComponent* FRoot;
  std::vector<TComponent*> FCreated;
  std::vector<const TFieldInfo*> FAssigned;
};

}  // namespace
}  // namespace vcl_layout

void ReadComponentLayout(TComponent* root, const std::string& text) {
  if (!root) throw EReadError("No component to read the layout into");
  const vcl_layout::LayoutObject top = vcl_layout::Parse(text);
  vcl_layout::Reader(root).Read(top);
}

void ReadComponentResource(TComponent* root, const std::string& resourceName) {
  std::string text;
  if (!vcl_backend::FindLayoutResource(resourceName, &text))
    throw EReadError("Resource " + resourceName +
                     " not found: " + vcl_backend::MissingLayoutAdvice(resourceName));
  ReadComponentLayout(root, text);
}

bool ComponentResourceExists(const std::string& resourceName) {
  return vcl_backend::FindLayoutResource(resourceName, nullptr);
}
