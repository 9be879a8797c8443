// Exceptions with the platform's error texts, and date/time values and their text in the user's
// locale.
#include "vcl/SysUtils.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>

EOleSysError::EOleSysError(HRESULT errorCode) : Exception(HResultText(errorCode)), FErrorCode(errorCode) {}

HRESULT OleCheck(HRESULT result) {
  if (FAILED(result)) throw EOleSysError(result);
  return result;
}

// ---------------------------------------------------------------------------------------------
namespace {

using namespace std::chrono;

constexpr std::int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;
constexpr sys_days DateDelta = sys_days{year{1899} / December / 30};

// A value split into whole days and milliseconds of the day. Rounded once, to the millisecond,
// so that 23:59:59.999 stays on its own day; days are counted down from the epoch for earlier
// values, the time of day always running forward (a continuous scale, so date + time adds up).
struct DayAndTime {
  std::int64_t Day;
  std::int64_t MSecs;
};

DayAndTime Split(TDateTime value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid date/time value");
  auto ms = static_cast<std::int64_t>(std::llround(value * static_cast<double>(MSecsPerDay)));
  std::int64_t day = ms / MSecsPerDay;
  std::int64_t rest = ms % MSecsPerDay;
  if (rest < 0) {
    rest += MSecsPerDay;
    --day;
  }
  return {day, rest};
}

year_month_day DateOf(std::int64_t day) {
  return year_month_day{DateDelta + days{day}};
}

QDate ToQDate(std::int64_t day) {
  year_month_day ymd = DateOf(day);
  return QDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())));
}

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

std::string DateText(const QLocale& locale, std::int64_t day) {
  return locale.toString(ToQDate(day), locale.dateFormat(QLocale::ShortFormat)).toStdString();
}

std::string TimeText(const QLocale& locale, std::int64_t msecs) {
  return locale
      .toString(QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)),
                WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)))
      .toStdString();
}

}  // namespace

// The log asks for the time once per change, so the local date and time of the current second is
// worked out once and only the milliseconds are added after that.
TDateTime Now() {
  struct Second {
    std::int64_t Epoch = INT64_MIN;  // seconds since 1970, in UTC
    std::int64_t Day = 0;            // the local date, as TDateTime days
    std::int64_t MSecs = 0;          // the local time of day at the start of that second
  };
  thread_local Second cached;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cached.Epoch) {
    tm local{};
    const time_t t = ts.tv_sec;
    localtime_r(&t, &local);
    const year_month_day ymd{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                             day{static_cast<unsigned>(local.tm_mday)}};
    cached.Epoch = ts.tv_sec;
    cached.Day = (sys_days{ymd} - DateDelta).count();
    cached.MSecs = ((local.tm_hour * 60LL + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000;
  }
  const std::int64_t msecs = cached.MSecs + ts.tv_nsec / 1000000;
  return static_cast<double>(cached.Day) + static_cast<double>(msecs) / static_cast<double>(MSecsPerDay);
}

TDateTime EncodeDate(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31)
    throw EConvertError("Invalid argument to date encode");
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) throw EConvertError("Invalid argument to date encode");
  return static_cast<double>((sys_days{ymd} - DateDelta).count());
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    throw EConvertError("Invalid argument to time encode");
  std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

void DecodeDate(TDateTime value, int& y, int& m, int& d) {
  year_month_day ymd = DateOf(Split(value).Day);
  y = static_cast<int>(ymd.year());
  m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  std::int64_t ms = Split(value).MSecs;
  millisecond = static_cast<int>(ms % 1000);
  second = static_cast<int>(ms / 1000 % 60);
  minute = static_cast<int>(ms / 60000 % 60);
  hour = static_cast<int>(ms / 3600000);
}

// The default locale is the user's, unless the program chose another. The text changes once a
// second at most, and a log line wants it for every change: the last one is kept.
std::string DateTimeToStr(TDateTime value) {
  struct Text {
    QLocale Locale;
    std::int64_t Day = INT64_MIN;
    std::int64_t Second = -1;  // -1: the time is exactly midnight and is left out
    std::string Value;
  };
  thread_local Text cached;
  const DayAndTime parts = Split(value);
  const std::int64_t second = parts.MSecs == 0 ? -1 : parts.MSecs / 1000;
  const QLocale locale;
  if (parts.Day != cached.Day || second != cached.Second || !(locale == cached.Locale)) {
    std::string text = DateText(locale, parts.Day);
    if (parts.MSecs != 0) text += " " + TimeText(locale, parts.MSecs);
    cached = Text{locale, parts.Day, second, std::move(text)};
  }
  return cached.Value;
}

std::string DateToStr(TDateTime value) { return DateText(QLocale(), Split(value).Day); }

std::string TimeToStr(TDateTime value) { return TimeText(QLocale(), Split(value).MSecs); }
