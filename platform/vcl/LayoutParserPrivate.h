// The text of a stored layout as a tree, before anything is created from it (LayoutParser.cpp);
// the reader (LayoutReader.cpp) then creates the components. Parsing first means a layout with a
// syntax error creates no component at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcl_layout {

struct LayoutValue {
  enum TKind { Integer, String, Ident, Set, List };
  TKind Kind = Integer;
  int Line = 0;
  std::int64_t Int = 0;
  std::string Str;                 // String, Ident
  std::vector<std::string> Items;  // Set (identifiers), List (strings)
};

struct LayoutProperty {
  std::string Name;  // dotted: Font.Name
  int Line = 0;
  LayoutValue Value;
};

struct LayoutObject {
  std::string Name;  // may be empty: `object TClass`
  std::string ClassName;
  int Line = 0;
  std::vector<LayoutProperty> Properties;
  std::vector<LayoutObject> Children;
};

// Names in a layout are compared without regard to the case of ASCII letters.
bool SameText(const std::string& a, const std::string& b);
// Raises EReadError "Line N: what".
[[noreturn]] void Fail(int line, const std::string& what);

// Raises EReadError "Line N: …" for anything that is not a well-formed layout.
LayoutObject Parse(const std::string& text);

}  // namespace vcl_layout
