// Fonts and colours.
#pragma once

#include <functional>
#include <string>

#include "vcl/Classes.h"

using TColor = int;
// System colours, as the class library names them (stored by name in layouts).
constexpr TColor clWindowText = static_cast<int>(0x80000008u);
constexpr TColor clWindow = static_cast<int>(0x80000005u);
constexpr TColor clBtnFace = static_cast<int>(0x8000000Fu);
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
extern const std::vector<TIdentMapEntry> ColorIdents;

using TFontCharset = int;
// The system's headers on Windows define these already, with the same values.
#ifndef ANSI_CHARSET
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset RUSSIAN_CHARSET = 204;
#endif
extern const std::vector<TIdentMapEntry> CharsetIdents;

// The tallest text, in pixels, that a font is drawn with: font engines scale glyphs in 16 bits.
constexpr int MaxFontHeight = 0xFFFF;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
extern const TEnumTypeInfo FontStyleType;
using TFontStyles = unsigned;  // bit n = TFontStyle n

class TFont : public TPersistent {
  VCL_DECLARE_CLASS
 public:
  TFont();
  int Charset() const { return FCharset; }
  void SetCharset(int value);
  int Color() const { return FColor; }
  void SetColor(int value);
  // Negative: the character height in pixels; positive: the cell height in pixels. Kept within
  // MaxFontHeight either way, as control bounds are kept within what can be drawn.
  int Height() const { return FHeight; }
  void SetHeight(int value);
  std::string Name() const { return FName; }
  void SetName(const std::string& value);
  unsigned Style() const { return FStyle; }
  void SetStyle(unsigned value);
  void Assign(const TFont& other);

  // Called after each change (the control that owns the font applies it to its widget).
  std::function<void()> OnChange;

 private:
  void Changed();
  int FCharset = DEFAULT_CHARSET;
  int FColor = clWindowText;
  int FHeight = -11;
  std::string FName = "Tahoma";
  unsigned FStyle = 0;
};
