// Date and time where no toolkit is linked: the formats of the C library, in the user's time
// locale (LC_TIME, LC_ALL, LANG); the clock and zone are its too (linux/LocalTime.cpp).
#include <langinfo.h>
#include <locale.h>
#include <time.h>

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
