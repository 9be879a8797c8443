// Stored layouts: the lexer and the parser, which turn a layout's text into a tree.
#include <algorithm>
#include <cctype>
#include <climits>
#include <limits>

#include "vcl/Classes.h"
#include "vcl/LayoutParserPrivate.h"

namespace vcl_layout {

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void Fail(int line, const std::string& what) {
  throw EReadError("Line " + std::to_string(line) + ": " + what);
}

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

struct Token {
  enum TKind { End, Ident, Integer, String, Symbol };
  TKind Kind = End;
  int Line = 1;
  std::string Text;  // Ident: the name; String: the decoded bytes; Symbol: the character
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
