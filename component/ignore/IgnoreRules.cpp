#include "ignore/IgnoreRules.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

// Hash lookups by a view of the caller's path, without making a string of it.
struct TViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view Text) const noexcept {
    return std::hash<std::string_view>{}(Text);
  }
};
template <class V>
using TViewMap = std::unordered_map<std::string, V, TViewHash, std::equal_to<>>;

// ---------------------------------------------------------------------------------------------
// One pattern, compiled

enum class TTokenKind : std::uint8_t {
  Char,           // this byte
  Any,            // '?': one byte but '/'
  Class,          // '[...]': one byte of the set ('/' never, in a path)
  Star,           // '*': any run of bytes without '/'
  StarStar,       // "**" after a '/', at the end or before "\/": anything, '/' included
  StarStarSlash,  // "**/" after a '/' or at the start: nothing, or anything ending in '/'
};

struct TToken {
  TTokenKind Kind;
  std::uint8_t Char;
  std::uint16_t Index;  // of a class in the pattern's sets, of a star in its stars
};

using TByteSet = std::array<std::uint64_t, 4>;

bool InSet(const TByteSet& Set, unsigned char C) { return (Set[C >> 6] >> (C & 63)) & 1U; }
void AddToSet(TByteSet& Set, unsigned char C) { Set[C >> 6] |= std::uint64_t{1} << (C & 63); }

// How a pattern is matched, the cheap shapes first.
enum class TShape : std::uint8_t {
  Literal,  // Text is the whole name (or the whole path below the layer's folder)
  Suffix,   // "*Text" against a name
  Glob,     // Tokens
};

struct TPattern {
  TShape Shape = TShape::Glob;
  bool Negated = false;
  bool FolderOnly = false;  // it ended in '/'
  bool OnName = false;      // no '/' in it: matched against the last name at any depth
  std::string Text;
  std::vector<TToken> Tokens;
  std::vector<TByteSet> Sets;
  std::uint16_t Stars = 0;
  // What a text must have for Tokens to match it, looked at first, as most texts have not: its
  // plain start and end, the longest plain run anywhere, and its least length.
  std::string Lead, Tail, Inner;
  std::size_t MinLength = 0;
};

// The names git's bracket expressions take, on ASCII alone and as git defines them (a byte from
// 0x80 up is in none).
std::optional<TByteSet> NamedClass(std::string_view Name) {
  TByteSet set{};
  auto take = [&](auto Pred) {
    for (int c = 0; c < 128; ++c)
      if (Pred(c)) AddToSet(set, static_cast<unsigned char>(c));
    return set;
  };
  auto upper = [](int c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto alpha = [&](int c) { return upper(c) || lower(c); };
  auto alnum = [&](int c) { return alpha(c) || digit(c); };
  // git's own: no vertical tab, no form feed.
  auto space = [](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto print = [](int c) { return c >= 0x20 && c < 0x7f; };
  if (Name == "alnum") return take(alnum);
  if (Name == "alpha") return take(alpha);
  if (Name == "blank") return take([](int c) { return c == ' ' || c == '\t'; });
  if (Name == "cntrl") return take([](int c) { return c < 0x20 || c == 0x7f; });
  if (Name == "digit") return take(digit);
  if (Name == "graph") return take([&](int c) { return print(c) && c != ' '; });
  if (Name == "lower") return take(lower);
  if (Name == "print") return take(print);
  if (Name == "punct") return take([&](int c) { return print(c) && c != ' ' && !alnum(c); });
  if (Name == "space") return take(space);
  if (Name == "upper") return take(upper);
  if (Name == "xdigit")
    return take(
        [&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  return std::nullopt;
}

// The bracket expression at Text[At] == '['; At ends just past its ']'. Nothing when it has no
// end or names a class that does not exist: git then matches the pattern nowhere.
std::optional<TByteSet> ParseClass(std::string_view Text, std::size_t& At) {
  std::size_t i = At + 1;
  bool negated = false;
  if (i < Text.size() && (Text[i] == '!' || Text[i] == '^')) {
    negated = true;
    ++i;
  }
  TByteSet set{};
  // The byte just taken, which a '-' after it makes the start of a range; none after a range or
  // a named class.
  int previous = -1;
  bool first = true;
  for (;; first = false) {
    if (i >= Text.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c == ']' && !first) break;
    if (c == '\\') {
      if (i + 1 >= Text.size()) return std::nullopt;
      previous = static_cast<unsigned char>(Text[i + 1]);
      AddToSet(set, static_cast<unsigned char>(previous));
      i += 2;
      continue;
    }
    if (c == '-' && previous >= 0 && i + 1 < Text.size() && Text[i + 1] != ']') {
      std::size_t e = i + 1;
      if (Text[e] == '\\') {
        if (e + 1 >= Text.size()) return std::nullopt;
        ++e;
      }
      const auto last = static_cast<unsigned char>(Text[e]);
      for (int b = previous; b <= last; ++b) AddToSet(set, static_cast<unsigned char>(b));
      previous = -1;
      i = e + 1;
      continue;
    }
    if (c == '[' && i + 1 < Text.size() && Text[i + 1] == ':') {
      // "[:name:]" up to the first ']'; without the ":]" the '[' is a byte like any other.
      const std::size_t close = Text.find(']', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      if (close >= i + 3 && Text[close - 1] == ':') {
        const auto named = NamedClass(Text.substr(i + 2, close - 1 - (i + 2)));
        if (!named) return std::nullopt;
        for (std::size_t w = 0; w < set.size(); ++w) set[w] |= (*named)[w];
        previous = -1;
        i = close + 1;
        continue;
      }
    }
    AddToSet(set, c);
    previous = c;
    ++i;
  }
  At = i + 1;
  if (negated)
    for (auto& w : set) w = ~w;
  return set;
}

// The pattern's text after its '!', its leading and its trailing '/' came off. Nothing when git
// would match it nowhere (a bracket expression without its end, a lone '\' at the end).
std::optional<TPattern> Compile(std::string_view Text, TPattern Pattern) {
  const bool onPath = !Pattern.OnName;
  // git compares a path pattern's lead up to its first wildcard as plain text and matches the
  // rest as a pattern of its own, so a "**" just after that lead counts as starting a pattern:
  // "foo**/bar" matches foo/bar, foobar and foox/y/bar alike.
  const std::size_t lead = Text.find_first_of("*?[\\");
  for (std::size_t i = 0; i < Text.size();) {
    const char c = Text[i];
    if (c == '\\') {
      if (i + 1 >= Text.size()) return std::nullopt;
      Pattern.Tokens.push_back({TTokenKind::Char, static_cast<unsigned char>(Text[i + 1]), 0});
      i += 2;
    } else if (c == '?') {
      Pattern.Tokens.push_back({TTokenKind::Any, 0, 0});
      ++i;
    } else if (c == '[') {
      auto set = ParseClass(Text, i);
      if (!set) return std::nullopt;
      if (onPath) (*set)[0] &= ~(std::uint64_t{1} << '/');
      Pattern.Tokens.push_back(
          {TTokenKind::Class, 0, static_cast<std::uint16_t>(Pattern.Sets.size())});
      Pattern.Sets.push_back(*set);
    } else if (c == '*') {
      std::size_t end = i;
      while (end < Text.size() && Text[end] == '*') ++end;
      const bool afterSlash = i == 0 || Text[i - 1] == '/' || i == lead;
      const bool atEnd = end == Text.size();
      const bool beforeSlash =
          !atEnd && (Text[end] == '/' ||
                     (Text[end] == '\\' && end + 1 < Text.size() && Text[end + 1] == '/'));
      TTokenKind kind = TTokenKind::Star;
      if (onPath && end - i >= 2 && afterSlash && (atEnd || beforeSlash)) {
        // "**/" may match nothing at all; "**\/" (the slash written escaped) must match a '/'.
        if (!atEnd && Text[end] == '/') {
          kind = TTokenKind::StarStarSlash;
          ++end;
        } else {
          kind = TTokenKind::StarStar;
        }
      }
      Pattern.Tokens.push_back({kind, 0, Pattern.Stars++});
      i = end;
    } else {
      Pattern.Tokens.push_back({TTokenKind::Char, static_cast<unsigned char>(c), 0});
      ++i;
    }
  }

  const auto isChar = [](const TToken& t) { return t.Kind == TTokenKind::Char; };
  const auto& tokens = Pattern.Tokens;
  if (std::all_of(tokens.begin(), tokens.end(), isChar)) {
    Pattern.Shape = TShape::Literal;
  } else if (Pattern.OnName && tokens.front().Kind == TTokenKind::Star &&
             std::all_of(tokens.begin() + 1, tokens.end(), isChar)) {
    Pattern.Shape = TShape::Suffix;
    Pattern.Tokens.erase(Pattern.Tokens.begin());
  } else {
    std::string run;
    bool leading = true;
    for (const TToken& t : tokens) {
      if (t.Kind == TTokenKind::Char) {
        run.push_back(static_cast<char>(t.Char));
        ++Pattern.MinLength;
        continue;
      }
      if (leading) Pattern.Lead = run;
      leading = false;
      if (run.size() > Pattern.Inner.size()) Pattern.Inner = run;
      run.clear();
      if (t.Kind == TTokenKind::Any || t.Kind == TTokenKind::Class) ++Pattern.MinLength;
    }
    Pattern.Tail = run;
    return Pattern;
  }
  for (const TToken& t : Pattern.Tokens) Pattern.Text.push_back(static_cast<char>(t.Char));
  Pattern.Tokens.clear();
  return Pattern;
}

// Spaces at the end of a line count only when a backslash escapes them.
std::string_view TrimTrailingSpaces(std::string_view Line) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < Line.size(); ++i) {
    if (Line[i] == ' ') continue;
    if (Line[i] == '\\') {
      if (++i == Line.size()) return Line;  // a lone '\' at the end keeps everything
    }
    keep = i + 1;
  }
  return Line.substr(0, keep);
}

// One line of an ignore file; nothing for a blank line, a comment, or a pattern that matches
// nowhere.
std::optional<TPattern> ParseLine(std::string_view Line) {
  if (Line.empty() || Line.front() == '#') return std::nullopt;
  Line = TrimTrailingSpaces(Line);
  TPattern pattern;
  if (!Line.empty() && Line.front() == '!') {
    pattern.Negated = true;
    Line.remove_prefix(1);
  }
  if (!Line.empty() && Line.back() == '/') {
    pattern.FolderOnly = true;
    Line.remove_suffix(1);
  }
  if (Line.empty()) return std::nullopt;
  pattern.OnName = Line.find('/') == std::string_view::npos;
  if (Line.front() == '/') Line.remove_prefix(1);
  if (Line.empty()) return std::nullopt;
  return Compile(Line, std::move(pattern));
}

// Whether Tokens[T..] match Text[S..]; Failed remembers, for each star and place in the text,
// where that star was tried in vain, so that no pattern takes more than stars x length steps.
class TGlobMatch {
 public:
  TGlobMatch(const TPattern& Pattern, std::string_view Text)
      : FPattern(Pattern), FText(Text), FWidth(Text.size() + 1) {
    const std::size_t bits = Pattern.Stars * FWidth;
    if (bits > FLocal.size() * 64) FHeap.resize((bits + 63) / 64);
  }

  bool From(std::size_t T, std::size_t S) {
    const auto& tokens = FPattern.Tokens;
    for (;; ++T, ++S) {
      if (T == tokens.size()) return S == FText.size();
      const TToken& t = tokens[T];
      if (t.Kind == TTokenKind::Star || t.Kind == TTokenKind::StarStar ||
          t.Kind == TTokenKind::StarStarSlash)
        return FromStar(T, S);
      if (S == FText.size()) return false;
      const auto c = static_cast<unsigned char>(FText[S]);
      switch (t.Kind) {
        case TTokenKind::Char:
          if (c != t.Char) return false;
          break;
        case TTokenKind::Any:
          if (c == '/' && !FPattern.OnName) return false;
          break;
        default:
          if (!InSet(FPattern.Sets[t.Index], c)) return false;
          break;
      }
    }
  }

 private:
  bool FromStar(std::size_t T, std::size_t S) {
    const TToken& t = FPattern.Tokens[T];
    const std::size_t bit = t.Index * FWidth + S;
    std::uint64_t* words = FHeap.empty() ? FLocal.data() : FHeap.data();
    if ((words[bit >> 6] >> (bit & 63)) & 1U) return false;
    const std::size_t n = FText.size();
    bool matched = false;
    if (t.Kind == TTokenKind::StarStarSlash) {
      matched = From(T + 1, S);
      for (std::size_t k = S; !matched && k < n; ++k)
        if (FText[k] == '/') matched = From(T + 1, k + 1);
    } else {
      const bool crossesSlash = t.Kind == TTokenKind::StarStar || FPattern.OnName;
      for (std::size_t k = S;; ++k) {
        if (From(T + 1, k)) {
          matched = true;
          break;
        }
        if (k == n || (FText[k] == '/' && !crossesSlash)) break;
      }
    }
    if (!matched) words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    return matched;
  }

  const TPattern& FPattern;
  std::string_view FText;
  std::size_t FWidth;
  std::array<std::uint64_t, 8> FLocal{};
  std::vector<std::uint64_t> FHeap;
};

// Whether a pattern matches: Path is below the layer's folder, Name its last name.
bool Matches(const TPattern& Pattern, std::string_view Path, std::string_view Name) {
  const std::string_view text = Pattern.OnName ? Name : Path;
  switch (Pattern.Shape) {
    case TShape::Literal: return text == Pattern.Text;
    case TShape::Suffix:
      return text.size() >= Pattern.Text.size() &&
             text.substr(text.size() - Pattern.Text.size()) == Pattern.Text;
    case TShape::Glob: break;
  }
  if (text.size() < Pattern.MinLength || !text.starts_with(Pattern.Lead) ||
      !text.ends_with(Pattern.Tail) ||
      (!Pattern.Inner.empty() && text.find(Pattern.Inner) == std::string_view::npos))
    return false;
  return TGlobMatch(Pattern, text).From(0, 0);
}

// ---------------------------------------------------------------------------------------------
// A layer: the patterns of one folder, in their order, the later deciding

// The last pattern of a plain name or path: one that matches any entry, one for folders only.
struct TLast {
  int Any = -1;
  int Folder = -1;
};

// What a wildcard pattern needs of a text, next to its place in the layer: most texts fail it
// without the pattern being looked at.
struct TQuick {
  int Index;
  std::uint32_t MinLength;
  std::int16_t First;  // the byte the text must start with, -1 for any
  std::int16_t Last;   // the byte it must end with, -1 for any
  bool FolderOnly;
  bool OnName;
};

// A bit for each length of the plain names or paths in a map (the last bit for all the longer
// ones): a text of another length need not be hashed.
std::uint64_t LengthBit(std::size_t Length) {
  return std::uint64_t{1} << std::min<std::size_t>(Length, 63);
}

struct TLayer {
  std::vector<TPattern> Patterns;
  TViewMap<TLast> Names;  // the plain-name patterns ("node_modules", "build/")
  TViewMap<TLast> Paths;  // the plain-path ones ("/build", "doc/out/")
  std::uint64_t NameLengths = 0;
  std::uint64_t PathLengths = 0;
  std::vector<TQuick> Wildcards;  // the rest, in their order

  void Add(std::string_view Line) {
    auto pattern = ParseLine(Line);
    if (!pattern) return;
    const int index = static_cast<int>(Patterns.size());
    const TPattern& p = *pattern;
    if (p.Shape == TShape::Literal) {
      TLast& last = (p.OnName ? Names : Paths)[p.Text];
      (p.FolderOnly ? last.Folder : last.Any) = index;
      (p.OnName ? NameLengths : PathLengths) |= LengthBit(p.Text.size());
    } else {
      const bool suffix = p.Shape == TShape::Suffix;
      const std::string& lead = suffix ? std::string() : p.Lead;
      const std::string& tail = suffix ? p.Text : p.Tail;
      const auto byte = [](const std::string& s, bool front) -> std::int16_t {
        if (s.empty()) return -1;
        return static_cast<unsigned char>(front ? s.front() : s.back());
      };
      Wildcards.push_back({index, static_cast<std::uint32_t>(suffix ? p.Text.size() : p.MinLength),
                           byte(lead, true), byte(tail, false), p.FolderOnly, p.OnName});
    }
    Patterns.push_back(std::move(*pattern));
  }

  // The pattern that decides for Path (below this layer's folder), or nothing.
  const TPattern* Decide(std::string_view Path, std::string_view Name, bool IsFolder) const {
    int best = -1;
    const auto take = [&](const TViewMap<TLast>& Map, std::string_view Key) {
      const auto it = Map.find(Key);
      if (it == Map.end()) return;
      best = std::max({best, it->second.Any, IsFolder ? it->second.Folder : -1});
    };
    if (NameLengths & LengthBit(Name.size())) take(Names, Name);
    if (PathLengths & LengthBit(Path.size())) take(Paths, Path);
    // Only a later pattern can overrule the plain one found.
    for (auto it = Wildcards.rbegin(); it != Wildcards.rend() && it->Index > best; ++it) {
      const TQuick& q = *it;
      if (q.FolderOnly && !IsFolder) continue;
      const std::string_view text = q.OnName ? Name : Path;
      if (text.size() < q.MinLength) continue;
      // Set only where MinLength is at least one.
      if (q.Last >= 0 && static_cast<unsigned char>(text.back()) != q.Last) continue;
      if (q.First >= 0 && static_cast<unsigned char>(text.front()) != q.First) continue;
      if (Matches(Patterns[static_cast<std::size_t>(q.Index)], Path, Name)) {
        best = q.Index;
        break;
      }
    }
    return best < 0 ? nullptr : &Patterns[static_cast<std::size_t>(best)];
  }
};

void AddLines(TLayer& Layer, std::string_view Text) {
  for (const std::string& line : TIgnoreRules::SplitLines(Text)) Layer.Add(line);
}

// How many .gitignore files on one path are collected without the heap; more go on it.
constexpr std::size_t kNestedOnStack = 16;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIgnoreRules

struct TIgnoreRules::TState {
  std::vector<std::string> Patterns;
  std::string ExcludeText;
  std::string TopText;
  // The .gitignore files below the watched folder's own, by folder, sorted so that a folder's
  // subtree is a range.
  std::map<std::string, std::shared_ptr<const TLayer>, std::less<>> Files;

  // The watch's patterns, the exclude file and the watched folder's .gitignore share the watched
  // folder as their anchor: one layer, in that order, the last match deciding as across layers.
  TLayer Top;
  // Every folder on the way to a deeper .gitignore, with the file's layer where it has one: a
  // walk down a path stops at the first folder not in it.
  TViewMap<const TLayer*> Nested;

  void RebuildTop() {
    Top = TLayer{};
    for (const std::string& line : Patterns) Top.Add(line);
    AddLines(Top, ExcludeText);
    AddLines(Top, TopText);
  }

  void RebuildNested() {
    Nested.clear();
    for (const auto& [folder, layer] : Files) {
      Nested[folder] = layer.get();
      for (std::size_t slash = folder.find('/'); slash != std::string::npos;
           slash = folder.find('/', slash + 1))
        Nested.try_emplace(folder.substr(0, slash), nullptr);
    }
  }
};

TIgnoreRules::TIgnoreRules() : FState(std::make_unique<TState>()) {}
TIgnoreRules::~TIgnoreRules() = default;
TIgnoreRules::TIgnoreRules(const TIgnoreRules& Other)
    : FState(std::make_unique<TState>(*Other.FState)) {
  FState->RebuildNested();
}
TIgnoreRules& TIgnoreRules::operator=(const TIgnoreRules& Other) {
  if (this != &Other) {
    FState = std::make_unique<TState>(*Other.FState);
    FState->RebuildNested();
  }
  return *this;
}
TIgnoreRules::TIgnoreRules(TIgnoreRules&& Other) noexcept = default;
TIgnoreRules& TIgnoreRules::operator=(TIgnoreRules&& Other) noexcept = default;

std::vector<std::string> TIgnoreRules::SplitLines(std::string_view Text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (Text.substr(0, bom.size()) == bom) Text.remove_prefix(bom.size());
  std::vector<std::string> lines;
  while (!Text.empty()) {
    const std::size_t end = std::min(Text.find('\n'), Text.size());
    std::string_view line = Text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    Text.remove_prefix(std::min(end + 1, Text.size()));
  }
  return lines;
}

void TIgnoreRules::SetPatterns(const std::vector<std::string>& Lines) {
  FState->Patterns = Lines;
  FState->RebuildTop();
}

void TIgnoreRules::SetExcludeFile(std::string_view Text) {
  FState->ExcludeText = Text;
  FState->RebuildTop();
}

void TIgnoreRules::SetIgnoreFile(std::string_view Folder, std::string_view Text) {
  if (Folder.empty()) {
    FState->TopText = Text;
    FState->RebuildTop();
    return;
  }
  const auto it = FState->Files.find(Folder);
  if (Text.empty()) {
    if (it == FState->Files.end()) return;
    FState->Files.erase(it);
  } else {
    auto layer = std::make_shared<TLayer>();
    AddLines(*layer, Text);
    if (it == FState->Files.end())
      FState->Files.emplace(std::string(Folder), std::move(layer));
    else
      it->second = std::move(layer);
  }
  FState->RebuildNested();
}

void TIgnoreRules::RemoveIgnoreFilesBelow(std::string_view Folder) {
  if (Folder.empty()) {
    FState->TopText.clear();
    FState->RebuildTop();
    FState->Files.clear();
  } else {
    // The folder, then its subtree: the names that go on with '/' ('0' is the byte after it).
    auto& files = FState->Files;
    if (const auto it = files.find(Folder); it != files.end()) files.erase(it);
    std::string from(Folder);
    from += '/';
    std::string to(Folder);
    to += '0';
    files.erase(files.lower_bound(from), files.lower_bound(to));
  }
  FState->RebuildNested();
}

bool TIgnoreRules::IsEmpty() const {
  if (!FState->Top.Patterns.empty()) return false;
  return std::all_of(FState->Files.begin(), FState->Files.end(),
                     [](const auto& F) { return F.second->Patterns.empty(); });
}

bool TIgnoreRules::IsExcludedEntry(std::string_view Path, bool IsFolder) const {
  if (Path.empty()) return false;
  const TState& state = *FState;
  const std::size_t slash = Path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? Path : Path.substr(slash + 1);

  // The deeper .gitignore files on the way, outermost first, with where each one's folder ends.
  using TOnPath = std::pair<const TLayer*, std::size_t>;
  std::array<TOnPath, kNestedOnStack> onStack;
  std::vector<TOnPath> onHeap;
  std::size_t count = 0;
  if (state.Nested.empty() || slash == std::string_view::npos) {
    const TPattern* p = state.Top.Decide(Path, name, IsFolder);
    return p && !p->Negated;
  }
  {
    for (std::size_t end = Path.find('/');; end = Path.find('/', end + 1)) {
      const auto it = state.Nested.find(Path.substr(0, end));
      if (it == state.Nested.end()) break;
      if (it->second) {
        if (count == onStack.size()) onHeap.assign(onStack.begin(), onStack.end());
        const TOnPath layer{it->second, end + 1};
        if (count < onStack.size())
          onStack[count] = layer;
        else
          onHeap.push_back(layer);
        ++count;
      }
      if (end == slash) break;
    }
  }
  const TOnPath* layers = onHeap.empty() ? onStack.data() : onHeap.data();
  for (std::size_t i = count; i-- > 0;) {
    if (const TPattern* p = layers[i].first->Decide(Path.substr(layers[i].second), name, IsFolder))
      return !p->Negated;
  }
  if (const TPattern* p = state.Top.Decide(Path, name, IsFolder)) return !p->Negated;
  return false;
}

bool TIgnoreRules::IsExcluded(std::string_view Path, bool IsFolder) const {
  for (std::size_t slash = Path.find('/'); slash != std::string_view::npos;
       slash = Path.find('/', slash + 1))
    if (IsExcludedEntry(Path.substr(0, slash), true)) return true;
  return IsExcludedEntry(Path, IsFolder);
}
