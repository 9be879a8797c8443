// Stored layouts: the writer, which stores a component's published properties and the
// components it owns as a layout's text.
#include <algorithm>
#include <cstdint>
#include <string>

#include "vcl/Classes.h"

namespace vcl_layout {
namespace {

std::string Quote(const std::string& s) {
  if (s.empty()) return "''";
  std::string out;
  bool quoted = false;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(b);
      continue;
    }
    if (!quoted) out += '\'';
    quoted = true;
    out += c;
    if (c == '\'') out += '\'';
  }
  if (quoted) out += '\'';
  return out;
}

std::string FormatOrdinal(const TPropInfo& p, std::int64_t v) {
  switch (p.Kind) {
    case TTypeKind::Boolean: return v ? "True" : "False";
    case TTypeKind::Enumeration:
      if (p.EnumType && v >= 0 && static_cast<std::size_t>(v) < p.EnumType->Names.size())
        return p.EnumType->Names[static_cast<std::size_t>(v)];
      return std::to_string(v);
    case TTypeKind::Set: {
      std::string out = "[";
      const std::size_t n = p.EnumType ? std::min<std::size_t>(p.EnumType->Names.size(), 64) : 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (!(static_cast<std::uint64_t>(v) & (std::uint64_t{1} << i))) continue;
        if (out.size() > 1) out += ", ";
        out += p.EnumType->Names[i];
      }
      return out + "]";
    }
    default:
      if (p.Idents)
        for (const TIdentMapEntry& e : *p.Idents)
          if (e.Value == v) return e.Name;
      return std::to_string(v);
  }
}

// Nested persistent objects that refer back to their holder would recurse for ever.
constexpr int kMaxNesting = 16;

class Writer {
 public:
  explicit Writer(const TComponent& root) : FRoot(root) {}

  std::string Write() {
    WriteComponent(FRoot, 0);
    return FOut;
  }

 private:
  void Line(int depth, const std::string& text) {
    FOut.append(static_cast<std::size_t>(depth) * 2, ' ');
    FOut += text;
    FOut += '\n';
  }

  // Where a component owned by the root is written: inside its parent's block when the root or
  // one of the root's components is that parent, else at the root's level after the controls.
  const TComponent* BlockOf(const TComponent& c) const {
    const TComponent* parent = c.HasParent() ? c.GetParentComponent() : nullptr;
    if (parent && (parent == &FRoot || parent->Owner() == &FRoot)) return parent;
    return nullptr;
  }

  // An unnamed component is an inner part of its owner (a watch's host window, say) that the
  // owner's constructor makes again; reading it back would build a second one.
  static bool Written(const TComponent& c) { return !c.Name().empty(); }

  void WriteComponent(const TComponent& c, int depth) {
    const std::string cls = c.ClassName();
    Line(depth, "object " + (c.Name().empty() ? cls : c.Name() + ": " + cls));
    WriteProperties(c, "", depth + 1, 0);
    if (!c.HasParent()) {
      if (c.DesignLeft() != 0 && !c.ClassType().FindProperty("Left"))
        Line(depth + 1, "Left = " + std::to_string(c.DesignLeft()));
      if (c.DesignTop() != 0 && !c.ClassType().FindProperty("Top"))
        Line(depth + 1, "Top = " + std::to_string(c.DesignTop()));
    }
    for (int i = 0; i < FRoot.ComponentCount(); ++i) {
      const TComponent* child = FRoot.Components(i);
      if (Written(*child) && child != &c && BlockOf(*child) == &c)
        WriteComponent(*child, depth + 1);
    }
    if (&c == &FRoot) {
      for (int i = 0; i < FRoot.ComponentCount(); ++i) {
        const TComponent* child = FRoot.Components(i);
        if (Written(*child) && !BlockOf(*child)) WriteComponent(*child, depth + 1);
      }
    }
    Line(depth, "end");
  }

  void WriteProperties(const TObject& obj, const std::string& prefix, int depth, int nesting) {
    for (const TPropInfo* p : obj.ClassType().AllProperties()) {
      if (p->Stored && !p->Stored(obj)) continue;
      const std::string name = prefix + p->Name;
      switch (p->Kind) {
        case TTypeKind::Integer:
        case TTypeKind::Enumeration:
        case TTypeKind::Set:
        case TTypeKind::Boolean: {
          if (!p->GetOrd || !p->SetOrd) break;
          const std::int64_t v = p->GetOrd(obj);
          if (p->Default && *p->Default == v) break;
          Line(depth, name + " = " + FormatOrdinal(*p, v));
          break;
        }
        case TTypeKind::String: {
          if (!p->GetStr || !p->SetStr) break;
          const std::string s = p->GetStr(obj);
          if (!s.empty()) Line(depth, name + " = " + Quote(s));
          break;
        }
        case TTypeKind::Method: {
          if (!p->GetMethod || !p->SetMethod) break;
          const TNotifyEvent ev = p->GetMethod(obj);
          // Only a published method can be bound again by name; a plain callable is not stored.
          if (ev.Assigned() && !ev.MethodName().empty())
            Line(depth, name + " = " + ev.MethodName());
          break;
        }
        case TTypeKind::Class: {
          const TPersistent* sub = p->GetObject ? p->GetObject(obj) : nullptr;
          // A reference to another component is not the holder's own data.
          if (!sub || dynamic_cast<const TComponent*>(sub) || nesting >= kMaxNesting) break;
          if (const auto* list = dynamic_cast<const TStrings*>(sub)) {
            if (list->Count() == 0) break;
            Line(depth, name + ".Strings = (");
            for (int i = 0; i < list->Count(); ++i)
              Line(depth + 1, Quote(list->Strings(i)) + (i + 1 == list->Count() ? ")" : ""));
          } else {
            WriteProperties(*sub, name + ".", depth, nesting + 1);
          }
          break;
        }
      }
    }
  }

  const TComponent& FRoot;
  std::string FOut;
};

}  // namespace
}  // namespace vcl_layout

std::string WriteComponentLayout(const TComponent& root) {
  return vcl_layout::Writer(root).Write();
}
