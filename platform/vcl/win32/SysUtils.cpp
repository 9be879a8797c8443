// Date and time on Windows: the system's local time, and the user's short date and long time
// formats as the system renders them; COM for the thread that starts the class library.
#include <objbase.h>

#include "vcl/BackEndPrivate.h"
#include "vcl/win32/Win32Support.h"

namespace {

std::string LocaleString(LCTYPE type) {
  wchar_t value[128];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, value, 128);
  return n > 0 ? FromWide(value, n - 1) : std::string();
}

}  // namespace

namespace vcl_backend {

LocalTime LocalTimeNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

// The formats themselves: a user who changes them sees the change at the next line.
std::string DateTimeFormatsKey() {
  return LocaleString(LOCALE_SSHORTDATE) + '|' + LocaleString(LOCALE_STIMEFORMAT);
}

std::string ShortDateText(int year, int month, int day) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  wchar_t text[128];
  const int n =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, text, 128, nullptr);
  return n > 0 ? FromWide(text, n - 1) : std::string();
}

std::string LongTimeText(int hour, int minute, int second, int millisecond) {
  SYSTEMTIME t{};
  t.wYear = 2000;
  t.wMonth = 1;
  t.wDay = 1;
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  t.wMilliseconds = static_cast<WORD>(millisecond);
  wchar_t text[128];
  const int n = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &t, nullptr, text, 128);
  return n > 0 ? FromWide(text, n - 1) : std::string();
}

void ComInitialize() { CoInitialize(nullptr); }
void ComUninitialize() { CoUninitialize(); }

}  // namespace vcl_backend
