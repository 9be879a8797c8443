// Stored layouts: the parser, the reader that builds components from a layout, and the writer.

#include <algorithm>
#include <cctype>
#include <climits>
#include <limits>

#include "vcl/BackEndPrivate.h"
#include "vcl/Classes.h"
#include "vcl/LayoutParserPrivate.h"

namespace vcl_layout {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void Fail(int line, const std::string& what) {
  throw EReadError("Line " + std::to_string(line) + ": " + what);
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

struct Token {
  enum TKind { End, Ident, Integer, String, Symbol };
  TKind Kind = End;
  int Line = 1;
  std::string Text;  // Ident: the name; String: the decoded bytes; Symbol: the character
  // Set only for an Integer token; the other kinds leave it at 0.
  std::int64_t Int = 0;
};

std::string Describe(const Token& t) {
  switch (t.Kind) {
    case Token::End: return "the end of the layout";
    case Token::Ident: return "'" + t.Text + "'";
    case Token::Integer: return "the number " + std::to_string(t.Int);
    case Token::String: return "a string";
    case Token::Symbol: return "'" + t.Text + "'";
  }
  return {};
}

class Lexer {
 public:
  explicit Lexer(const std::string& text) : FText(text) {
    // A byte order mark from an editor is no part of the layout.
    if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0) FPos = 3;
  }

  Token Next() {
    SkipBlanks();
    Token t;
    t.Line = FLine;
    if (FPos >= FText.size()) return t;
    char c = FText[FPos];
    if (IsIdentStart(c)) {
      t.Kind = Token::Ident;
      std::size_t start = FPos;
      while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
      t.Text = FText.substr(start, FPos - start);
    } else if (IsDigit(c) || c == '$' ||
               ((c == '-' || c == '+') && FPos + 1 < FText.size() &&
                (IsDigit(FText[FPos + 1]) || FText[FPos + 1] == '$'))) {
      t.Kind = Token::Integer;
      t.Int = ReadInteger();
    } else if (c == '\'' || c == '#') {
      t.Kind = Token::String;
      t.Text = ReadString();
    } else if (std::string("=:[](),.+").find(c) != std::string::npos) {
      t.Kind = Token::Symbol;
      t.Text = std::string(1, c);
      ++FPos;
    } else {
      auto u = static_cast<unsigned char>(c);
      Fail(FLine, std::isprint(u) ? std::string("unexpected character '") + c + "'"
                                  : "unexpected character #" + std::to_string(u));
    }
    return t;
  }

 private:
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char c = FText[FPos];
      // Lines are counted here and nowhere else. That is enough because no identifier, number or
      // string can run over a line end; a carriage return and line feed pair counts once.
      if (c == '\n') ++FLine;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      ++FPos;
    }
  }

  // Decimal, or hexadecimal after '$'; the result must fit 64 bits.
  std::int64_t ReadInteger() {
    bool negative = false;
    if (FText[FPos] == '-' || FText[FPos] == '+') negative = FText[FPos++] == '-';
    unsigned base = 10;
    if (FText[FPos] == '$') {
      base = 16;
      ++FPos;
    }
    const std::uint64_t limit =
        negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (FPos < FText.size() && (base == 16 ? IsHexDigit(FText[FPos]) : IsDigit(FText[FPos]))) {
      char d = static_cast<char>(std::tolower(static_cast<unsigned char>(FText[FPos++])));
      unsigned digit =
          IsDigit(d) ? static_cast<unsigned>(d - '0') : static_cast<unsigned>(d - 'a' + 10);
      if (value > (limit - digit) / base) Fail(FLine, "number out of range");
      value = value * base + digit;
      ++digits;
    }
    if (digits == 0) Fail(FLine, "digits expected after '$'");
    if (FPos < FText.size() && (IsIdentChar(FText[FPos]) || FText[FPos] == '.'))
      Fail(FLine, "malformed number");
    if (negative)
      return value == limit ? std::numeric_limits<std::int64_t>::min()
                            : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
  }

  // Quoted parts ('' for a quote) and #code parts, written next to each other, make one string.
  std::string ReadString() {
    std::string out;
    while (FPos < FText.size()) {
      if (FText[FPos] == '\'') {
        ++FPos;
        for (;;) {
          if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r')
            Fail(FLine, "unterminated string");
          char c = FText[FPos++];
          if (c == '\'') {
            if (FPos < FText.size() && FText[FPos] == '\'') {
              out += '\'';
              ++FPos;
              continue;
            }
            break;
          }
          out += c;
        }
      } else if (FText[FPos] == '#') {
        ++FPos;
        std::size_t start = FPos;
        bool hex = FPos < FText.size() && FText[FPos] == '$';
        if (hex) ++FPos;
        std::uint32_t code = 0;
        std::size_t digits = 0;
        while (FPos < FText.size() && (hex ? IsHexDigit(FText[FPos]) : IsDigit(FText[FPos]))) {
          char d = static_cast<char>(std::tolower(static_cast<unsigned char>(FText[FPos++])));
          code = code * (hex ? 16 : 10) + (IsDigit(d) ? static_cast<unsigned>(d - '0')
                                                      : static_cast<unsigned>(d - 'a' + 10));
          if (code > 0x10FFFF) Fail(FLine, "character code out of range after '#'");
          ++digits;
        }
        if (digits == 0) Fail(FLine, "character code expected after '#'");
        if (code >= 0xD800 && code <= 0xDFFF)
          Fail(FLine,
               "character code #" + FText.substr(start, FPos - start) + " is not a character");
        AppendUtf8(out, static_cast<char32_t>(code));
      } else {
        break;
      }
    }
    return out;
  }

  const std::string& FText;
  std::size_t FPos = 0;
  int FLine = 1;
};

// Beyond any form's real depth; it keeps a hostile layout from exhausting the stack.
constexpr int kMaxDepth = 100;

class Parser {
 public:
  explicit Parser(const std::string& text) : FLexer(text) { Advance(); }

  LayoutObject ParseLayout() {
    LayoutObject root = ParseObject(0);
    if (FTok.Kind != Token::End)
      Fail(FTok.Line, "end of layout expected but " + Describe(FTok) + " found");
    return root;
  }

 private:
  void Advance() { FTok = FLexer.Next(); }
  bool IsKeyword(const char* word) const {
    return FTok.Kind == Token::Ident && SameText(FTok.Text, word);
  }
  bool IsSymbol(char c) const { return FTok.Kind == Token::Symbol && FTok.Text[0] == c; }

  std::string ExpectIdent(const std::string& what) {
    if (FTok.Kind != Token::Ident)
      Fail(FTok.Line, what + " expected but " + Describe(FTok) + " found");
    std::string name = FTok.Text;
    Advance();
    return name;
  }

  void ExpectSymbol(char c, const std::string& context) {
    if (!IsSymbol(c))
      Fail(FTok.Line,
           std::string("'") + c + "' expected " + context + " but " + Describe(FTok) + " found");
    Advance();
  }

  LayoutObject ParseObject(int depth) {
    if (!IsKeyword("object") && !IsKeyword("inherited"))
      Fail(FTok.Line, "'object' expected but " + Describe(FTok) + " found");
    LayoutObject obj;
    obj.Line = FTok.Line;
    if (depth > kMaxDepth) Fail(obj.Line, "objects nested too deeply");
    Advance();
    std::string first = ExpectIdent("component name");
    if (IsSymbol(':')) {
      Advance();
      obj.Name = first;
      obj.ClassName = ExpectIdent("class name");
    } else {
      obj.ClassName = first;
    }
    for (;;) {
      if (FTok.Kind == Token::End)
        Fail(FTok.Line, "'end' expected for object '" +
                            (obj.Name.empty() ? obj.ClassName : obj.Name) + "' (line " +
                            std::to_string(obj.Line) + ") but the layout ends");
      if (IsKeyword("end")) {
        Advance();
        return obj;
      }
      if (IsKeyword("object") || IsKeyword("inherited")) {
        obj.Children.push_back(ParseObject(depth + 1));
        continue;
      }
      if (FTok.Kind != Token::Ident)
        Fail(FTok.Line,
             "property name, 'object' or 'end' expected but " + Describe(FTok) + " found");
      if (!obj.Children.empty())
        Fail(FTok.Line, "property '" + FTok.Text + "' must come before the objects nested in '" +
                            obj.Name + "'");
      obj.Properties.push_back(ParseProperty());
    }
  }

  LayoutProperty ParseProperty() {
    LayoutProperty prop;
    prop.Line = FTok.Line;
    prop.Name = ExpectIdent("property name");
    // A dotted name such as Font.Name is kept as one string here; the reader splits it again when
    // it looks for the target object.
    while (IsSymbol('.')) {
      Advance();
      prop.Name += "." + ExpectIdent("property name after '" + prop.Name + ".'");
    }
    ExpectSymbol('=', "after property '" + prop.Name + "'");
    prop.Value = ParseValue(prop.Name);
    return prop;
  }

  std::string ParseStringExpr() {
    std::string s = FTok.Text;
    Advance();
    // A long string may be continued on the next line: 'abc' + 'def'.
    while (IsSymbol('+')) {
      Advance();
      if (FTok.Kind != Token::String)
        Fail(FTok.Line, "string expected after '+' but " + Describe(FTok) + " found");
      s += FTok.Text;
      Advance();
    }
    return s;
  }

  LayoutValue ParseValue(const std::string& propName) {
    LayoutValue v;
    v.Line = FTok.Line;
    switch (FTok.Kind) {
      case Token::Integer:
        v.Kind = LayoutValue::Integer;
        v.Int = FTok.Int;
        Advance();
        return v;
      case Token::String:
        v.Kind = LayoutValue::String;
        v.Str = ParseStringExpr();
        return v;
      case Token::Ident:
        v.Kind = LayoutValue::Ident;
        v.Str = FTok.Text;
        Advance();
        return v;
      default: break;
    }
    if (IsSymbol('[')) {
      v.Kind = LayoutValue::Set;
      Advance();
      if (!IsSymbol(']')) {
        for (;;) {
          v.Items.push_back(ExpectIdent("set element"));
          if (IsSymbol(']')) break;
          ExpectSymbol(',', "between set elements");
        }
      }
      Advance();
      return v;
    }
    if (IsSymbol('(')) {
      v.Kind = LayoutValue::List;
      Advance();
      while (!IsSymbol(')')) {
        if (FTok.Kind != Token::String)
          Fail(FTok.Line, "string or ')' expected in the list of '" + propName + "' but " +
                              Describe(FTok) + " found");
        v.Items.push_back(ParseStringExpr());
      }
      Advance();
      return v;
    }
    Fail(FTok.Line,
         "value expected for property '" + propName + "' but " + Describe(FTok) + " found");
  }

  Lexer FLexer;
  Token FTok;
};

}  // namespace

LayoutObject Parse(const std::string& text) { return Parser(text).ParseLayout(); }

}  // namespace vcl_layout

// ---------------------------------------------------------------------------------------------
// Reading.
namespace vcl_layout {
namespace {

// Runs a step that calls into a component (constructor, setter) and turns its failure into a
// read error for the line being read.
template <class F>
void AtLine(int line, const std::string& what, F&& step) {
  // An EReadError keeps its own message instead of getting a second line number in front.
  // Something thrown that is not a std::exception passes through unchanged.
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
    // Without a further dot, npos - start still exceeds what is left, so substr takes the rest.
    // There is therefore at least one part, and the callers can rely on back().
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

// The index found is used as the enumerator's value, which holds because the name tables follow
// the order of their enums. An unknown name gives -1.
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
    const std::vector<std::string> parts = SplitName(prop.Name);
    TObject* target = &component;
    std::string path;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      path += (i ? "." : "") + parts[i];
      const TPropInfo* p = target->ClassType().FindProperty(parts[i]);
      if (!p) missing();
      if (p->Kind != TTypeKind::Class || !p->GetObject)
        Fail(prop.Line, "property '" + path + "' of " + cls + " has no properties of its own");
      TPersistent* sub = p->GetObject(*target);
      if (!sub) Fail(prop.Line, "property '" + path + "' of " + cls + " holds no object");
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
        if (n < 0)
          Fail(v.Line, "invalid value for " + where + ": '" + v.Str + "' is not a value of " +
                           (p.EnumType ? p.EnumType->Name : std::string("its type")));
        ord = n;
        break;
      }
      case TTypeKind::Set:
        expect(LayoutValue::Set, "a set");
        for (const std::string& item : v.Items) {
          const int n = p.EnumType ? EnumOrdinal(*p.EnumType, item) : -1;
          if (n < 0 || n >= 64)
            Fail(v.Line, "invalid value for " + where + ": '" + item + "' is not a value of " +
                             (p.EnumType ? p.EnumType->Name : std::string("its type")));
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
    // The fields are cleared while the components still exist, so a destructor run below cannot
    // reach a destroyed one through the root.
    for (const TFieldInfo* field : FAssigned) field->Set(*FRoot, nullptr);
    for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) delete *it;
    FCreated.clear();
    FRoot->SetComponentStateItem(csReading, false);
    FRoot->SetComponentStateItem(csLoading, false);
  }

  void Finish() {
    // Creation order with the root last: its Loaded runs when all the components it created have
    // had theirs.
    std::vector<TComponent*> all = FCreated;
    all.push_back(FRoot);
    // csReading is dropped everywhere before the first Loaded, so no Loaded finds another
    // component still reading. csLoading goes one component at a time, after its own Loaded.
    for (TComponent* c : all) c->SetComponentStateItem(csReading, false);
    // Every component ends up out of csLoading, even when the Loaded of another one fails.
    std::size_t next = 0;
    try {
      for (; next < all.size(); ++next) {
        all[next]->Loaded();
        all[next]->SetComponentStateItem(csLoading, false);
      }
    } catch (...) {
      // next still points at the component whose Loaded threw, so the loop starts with that one.
      // The remaining components get no Loaded call.
      for (; next < all.size(); ++next) all[next]->SetComponentStateItem(csLoading, false);
      throw;
    }
  }

  TComponent* FRoot;
  std::vector<TComponent*> FCreated;
  std::vector<const TFieldInfo*> FAssigned;
};

// ---------------------------------------------------------------------------------------------
// Writing.

std::string Quote(const std::string& s) {
  // The loop below writes quotes only around characters, so without this case an empty item would
  // vanish from a list.
  if (s.empty()) return "''";
  std::string out;
  bool quoted = false;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // Control characters stand outside the quotes as codes: a, line feed, b becomes 'a'#10'b',
    // which ReadString joins again. Bytes from 0x80 up stay inside the quotes, so UTF-8 is written
    // as it is.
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
    // A parent that neither is the root nor belongs to it has no block in this layout, so its
    // child is treated as having none.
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

void ReadComponentLayout(TComponent* root, const std::string& text) {
  if (!root) throw EReadError("No component to read the layout into");
  // The whole text is parsed before the root is touched, so a syntax error leaves the root
  // unchanged.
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

std::string WriteComponentLayout(const TComponent& root) {
  return vcl_layout::Writer(root).Write();
}
