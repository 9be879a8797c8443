// Fonts on Qt: the class library's font as a Qt font, and on a widget.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cstdint>

#include "vcl/Graphics.h"
#include "vcl/qt/QtSupport.h"

namespace {

QString SansSerifFamily() {
  QFont probe(QStringLiteral("sans-serif"));
  probe.setStyleHint(QFont::SansSerif);
  return QFontInfo(probe).family();
}

}  // namespace

QFont ToQFont(const TFont& font) {
  // The charset needs no mapping: text is UTF-8 throughout, and Qt picks glyphs per character.
  QFont f;
  const QString name = ToQString(font.Name());
  if (!name.isEmpty() && QFontDatabase::hasFamily(name)) {
    f.setFamily(name);
  } else {
    f.setStyleHint(QFont::SansSerif);
    f.setFamily(SansSerifFamily());
  }
  const int height = std::clamp(font.Height(), -MaxFontHeight, MaxFontHeight);
  if (height < 0) {
    f.setPixelSize(-height);
  } else if (height > 0) {
    // A positive height is the whole cell, leading included: shrink the character height until
    // the cell fits.
    f.setPixelSize(height);
    const int cell = QFontMetrics(f).height();
    if (cell > height)
      f.setPixelSize(
          static_cast<int>(std::max<std::int64_t>(1, std::int64_t{height} * height / cell)));
  }
  const unsigned style = font.Style();
  f.setBold((style & (1u << fsBold)) != 0);
  f.setItalic((style & (1u << fsItalic)) != 0);
  f.setUnderline((style & (1u << fsUnderline)) != 0);
  f.setStrikeOut((style & (1u << fsStrikeOut)) != 0);
  return f;
}

void ApplyFont(QWidget* widget, const TFont& font) {
  if (!widget) return;
  widget->setFont(ToQFont(font));
  // System colours are the palette's own; only an explicit colour (0x00BBGGRR) replaces it.
  const int color = font.Color();
  if (color >= 0) {
    QPalette palette = widget->palette();
    const QColor c(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    palette.setColor(QPalette::WindowText, c);
    palette.setColor(QPalette::Text, c);
    palette.setColor(QPalette::ButtonText, c);
    widget->setPalette(palette);
  } else {
    widget->setPalette(QPalette());
  }
}
