// Date and time on Linux: the clock and zone of the C library, the formats of Qt's locale (the
// user's, unless the program chose another default).
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <time.h>

#include <algorithm>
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

// The log asks for the time once per change, so the local date and time of the current second is
// worked out once and only the milliseconds are added after that.
LocalTime LocalTimeNow() {
  struct Second {
    time_t Epoch = -1;  // seconds since 1970, in UTC
    tm Local{};
  };
  thread_local Second cached;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cached.Epoch) {
    const time_t t = ts.tv_sec;
    localtime_r(&t, &cached.Local);
    cached.Epoch = ts.tv_sec;
  }
  const tm& l = cached.Local;
  return {l.tm_year + 1900,
          l.tm_mon + 1,
          l.tm_mday,
          l.tm_hour,
          l.tm_min,
          std::min(l.tm_sec, 59),
          static_cast<int>(ts.tv_nsec / 1000000)};
}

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
