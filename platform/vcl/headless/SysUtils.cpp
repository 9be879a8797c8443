// Date and time where no toolkit is linked: the clock, zone and formats of the C library, in the
// user's time locale (LC_TIME, LC_ALL, LANG).
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "vcl/BackEndPrivate.h"

namespace {

// The user's time formats, taken once from the environment, apart from the rest of the process's
// locale (numbers stay as the program writes them).
locale_t UserTimeLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

std::string Formatted(const char* format, const tm& fields) {
  char text[128];
  const std::size_t n = strftime_l(text, sizeof text, format, &fields, UserTimeLocale());
  return std::string(text, n);
}

}  // namespace

namespace vcl_backend {

// The log asks for the time once per change, so the local date and time of the current second is
// worked out once and only the milliseconds are added after that.
LocalTime LocalTimeNow() {
  struct Second {
    time_t Epoch = -1;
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

// The formats are read once: they are the same for the whole run.
std::string DateTimeFormatsKey() { return "headless"; }

std::string ShortDateText(int year, int month, int day) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  return Formatted("%x", fields);
}

std::string LongTimeText(int hour, int minute, int second, int) {
  tm fields{};
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return Formatted("%X", fields);
}

// COM is the platform's bookkeeping alone here.
void ComInitialize() {}
void ComUninitialize() {}

}  // namespace vcl_backend
