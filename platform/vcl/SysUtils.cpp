// Exceptions with the platform's error texts, and date/time values and their text in the user's
// locale.
#include "vcl/SysUtils.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>

#include "vcl/BackEndPrivate.h"

EOleSysError::EOleSysError(HRESULT errorCode)
    : Exception(HResultText(errorCode)), FErrorCode(errorCode) {}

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

year_month_day DateOf(std::int64_t day) { return year_month_day{DateDelta + days{day}}; }

std::string DateText(std::int64_t day) {
  const year_month_day ymd = DateOf(day);
  return vcl_backend::ShortDateText(static_cast<int>(ymd.year()),
                                    static_cast<int>(static_cast<unsigned>(ymd.month())),
                                    static_cast<int>(static_cast<unsigned>(ymd.day())));
}

std::string TimeText(std::int64_t msecs) {
  return vcl_backend::LongTimeText(
      static_cast<int>(msecs / 3600000), static_cast<int>(msecs / 60000 % 60),
      static_cast<int>(msecs / 1000 % 60), static_cast<int>(msecs % 1000));
}

}  // namespace

TDateTime Now() {
  const vcl_backend::LocalTime t = vcl_backend::LocalTimeNow();
  const year_month_day ymd{year{t.Year}, month{static_cast<unsigned>(t.Month)},
                           day{static_cast<unsigned>(t.Day)}};
  const std::int64_t msecs =
      ((t.Hour * 60LL + t.Minute) * 60 + std::min(t.Second, 59)) * 1000 + t.Millisecond;
  return static_cast<double>((sys_days{ymd} - DateDelta).count()) +
         static_cast<double>(msecs) / static_cast<double>(MSecsPerDay);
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

// The text changes once a second at most, and a log line wants it for every change: the last one
// is kept, for as long as the user's formats stay the same.
std::string DateTimeToStr(TDateTime value) {
  struct Text {
    std::string Formats;
    std::int64_t Day = INT64_MIN;
    std::int64_t Second = -1;
    std::string Value;
  };
  thread_local Text cached;
  const DayAndTime parts = Split(value);
  const std::int64_t second = parts.MSecs / 1000;
  std::string formats = vcl_backend::DateTimeFormatsKey();
  if (parts.Day != cached.Day || second != cached.Second || formats != cached.Formats) {
    std::string text = DateText(parts.Day);
    // The time is left out when it shows 00:00:00, which the whole first second after midnight
    // does: the long time format stops at the seconds.
    if (second != 0) text += " " + TimeText(parts.MSecs);
    cached = Text{std::move(formats), parts.Day, second, std::move(text)};
  }
  return cached.Value;
}

std::string DateToStr(TDateTime value) { return DateText(Split(value).Day); }

std::string TimeToStr(TDateTime value) { return TimeText(Split(value).MSecs); }
