// Date and time on Qt: the formats of Qt's locale (the user's, unless the program chose another
// default); the clock and zone are the C library's (linux/LocalTime.cpp).
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <cstdint>

#include "vcl/BackEndPrivate.h"

namespace {

// The class library's long time format is the clock time in the locale's style; the time zone
// that the locale's long format adds ("HH:mm:ss t", "h:mm:ss AP, t", "H:mm:ss (t)", "t HH:mm:ss")
// is no part of it. Drops the zone fields outside quoted text, with the brackets around them and
// the blank or comma that sets them off.
QString WithoutTimeZone(const QString& format) {
  auto isSeparator = [](QChar c) { return c.isSpace() || c == u','; };
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    if (c == u'\'') quoted = !quoted;
    if (quoted || c != u't') {
      out += c;
      continue;
    }
    while (i + 1 < format.size() && format[i + 1] == u't') ++i;
    bool bracketed = i + 1 < format.size() && ((out.endsWith(u'(') && format[i + 1] == u')') ||
                                               (out.endsWith(u'[') && format[i + 1] == u']'));
    if (bracketed) {
      out.chop(1);
      ++i;
    }
    while (!out.isEmpty() && isSeparator(out.back())) out.chop(1);
    if (out.isEmpty())
      while (i + 1 < format.size() && isSeparator(format[i + 1])) ++i;
  }
  return out;
}

}  // namespace

namespace vcl_backend {

// A locale's formats follow from its language, script and territory. Asked for once per log line:
// the key is made again only when the default locale is another.
std::string DateTimeFormatsKey() {
  auto keyOf = [](const QLocale& l) {
    return l.name().toStdString() + '/' + std::to_string(static_cast<int>(l.script()));
  };
  thread_local QLocale last;
  thread_local std::string key = keyOf(last);
  const QLocale locale;
  if (!(locale == last)) {
    last = locale;
    key = keyOf(locale);
  }
  return key;
}

std::string ShortDateText(int year, int month, int day) {
  const QLocale locale;
  return locale.toString(QDate(year, month, day), locale.dateFormat(QLocale::ShortFormat))
      .toStdString();
}

std::string LongTimeText(int hour, int minute, int second, int millisecond) {
  const QLocale locale;
  return locale
      .toString(QTime(hour, minute, second, millisecond),
                WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)))
      .toStdString();
}

// COM is the platform's bookkeeping alone here.
void ComInitialize() {}
void ComUninitialize() {}

}  // namespace vcl_backend
