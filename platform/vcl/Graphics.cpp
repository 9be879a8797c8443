#include "vcl/Graphics.h"

#include <algorithm>

const std::vector<TIdentMapEntry> ColorIdents = {
    {clBlack, "clBlack"},   {clWhite, "clWhite"},     {clWindowText, "clWindowText"},
    {clWindow, "clWindow"}, {clBtnFace, "clBtnFace"},
};

const std::vector<TIdentMapEntry> CharsetIdents = {
    {ANSI_CHARSET, "ANSI_CHARSET"}, {DEFAULT_CHARSET, "DEFAULT_CHARSET"},
    {2, "SYMBOL_CHARSET"},          {77, "MAC_CHARSET"},
    {128, "SHIFTJIS_CHARSET"},      {129, "HANGEUL_CHARSET"},
    {134, "GB2312_CHARSET"},        {136, "CHINESEBIG5_CHARSET"},
    {161, "GREEK_CHARSET"},         {162, "TURKISH_CHARSET"},
    {177, "HEBREW_CHARSET"},        {178, "ARABIC_CHARSET"},
    {186, "BALTIC_CHARSET"},        {RUSSIAN_CHARSET, "RUSSIAN_CHARSET"},
    {222, "THAI_CHARSET"},          {238, "EASTEUROPE_CHARSET"},
    {255, "OEM_CHARSET"},
};

const TEnumTypeInfo FontStyleType{"TFontStyle",
                                  {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}};

const TClassInfo& TFont::StaticClass() {
  static const TClassInfo info =
      MakeClassInfo("TFont", TPersistent::StaticClass(), nullptr,
                    {
                        IntegerProperty<TFont>("Charset", &TFont::Charset, &TFont::SetCharset,
                                               std::nullopt, &CharsetIdents),
                        IntegerProperty<TFont>("Color", &TFont::Color, &TFont::SetColor,
                                               std::nullopt, &ColorIdents),
                        IntegerProperty<TFont>("Height", &TFont::Height, &TFont::SetHeight),
                        StringProperty<TFont>("Name", &TFont::Name, &TFont::SetName),
                        SetProperty<TFont>("Style", FontStyleType, &TFont::Style, &TFont::SetStyle),
                    });
  return info;
}

TFont::TFont() = default;

namespace {
template <class T>
bool AssignField(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}
}  // namespace

void TFont::SetCharset(int value) {
  if (AssignField(FCharset, value)) Changed();
}
void TFont::SetColor(int value) {
  if (AssignField(FColor, value)) Changed();
}
void TFont::SetHeight(int value) {
  // Clamped before the comparison, so that setting 70000 twice stores 65535 and notifies once.
  if (AssignField(FHeight, std::clamp(value, -MaxFontHeight, MaxFontHeight))) Changed();
}
void TFont::SetName(const std::string& value) {
  if (AssignField(FName, value)) Changed();
}
void TFont::SetStyle(unsigned value) {
  if (AssignField(FStyle, value)) Changed();
}

void TFont::Assign(const TFont& other) {
  if (&other == this) return;
  // Joined with |= and not ||, which would skip the remaining assignments once one field had
  // changed.
  bool changed = AssignField(FCharset, other.FCharset);
  changed |= AssignField(FColor, other.FColor);
  changed |= AssignField(FHeight, other.FHeight);
  changed |= AssignField(FName, other.FName);
  changed |= AssignField(FStyle, other.FStyle);
  if (changed) Changed();
}

void TFont::Changed() {
  if (OnChange) OnChange();
}
