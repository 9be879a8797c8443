// Date/time text on Win32: Now is the system's local time, and DateTimeToStr the user's short date
// and long time exactly as the system formats them.
#include <gtest/gtest.h>

#include <string>

#include "DateTimeSupport.h"
#include "vcl/SysUtils.h"
#include "win/Windows.h"

namespace {

// Gives the expected text by asking the system itself under the user's default locale, so the
// tests hold whatever the regional settings are. The wide result is turned into UTF-8.
std::string SystemText(const SYSTEMTIME& t, bool date) {
  wchar_t text[128];
  const int n = date ? GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, text,
                                       128, nullptr)
                     : GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &t, nullptr, text, 128);
  char out[256];
  // The format calls count the terminating null in n, so n - 1 keeps it out of the string.
  const int m = WideCharToMultiByte(CP_UTF8, 0, text, n - 1, out, sizeof out, nullptr, nullptr);
  return std::string(out, static_cast<std::size_t>(m));
}

// Milliseconds stay zero, so expected texts come from whole seconds.
SYSTEMTIME Of(const Moment& m) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(m.y);
  t.wMonth = static_cast<WORD>(m.mo);
  t.wDay = static_cast<WORD>(m.d);
  t.wHour = static_cast<WORD>(m.h);
  t.wMinute = static_cast<WORD>(m.mi);
  t.wSecond = static_cast<WORD>(m.s);
  return t;
}

TEST(DateTimeTest, NowIsTheSystemsLocalTime) {
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  const Moment now = Decode(Now());
  GetLocalTime(&after);
  auto ms = [](const Moment& m) {
    // Milliseconds on one scale, in 64 bits because a present-day date exceeds 32. The time
    // 14:07:09.000 adds 847 * 60000 + 9000 = 50829000 to its day's start.
    return ((static_cast<long long>(EncodeDate(m.y, m.mo, m.d)) * 24 + m.h) * 60 + m.mi) * 60000LL +
           m.s * 1000 + m.ms;
  };
  auto of = [](const SYSTEMTIME& t) {
    return Moment{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
  };
  // Equality is allowed, as the clock may not advance between the calls.
  EXPECT_LE(ms(of(before)), ms(now)) << Show(now);
  EXPECT_LE(ms(now), ms(of(after))) << Show(now);
}

TEST(DateTimeTest, TextIsTheUsersShortDateThenABlankThenTheLongTimeAsTheSystemFormatsThem) {
  // 23:59:59.999 must not round up into the next day, and one millisecond past midnight still
  // shows a time.
  for (const Moment& m : {Moment{2024, 3, 5, 14, 7, 9, 0}, Moment{2024, 11, 28, 17, 4, 5, 0},
                          Moment{1999, 12, 31, 23, 59, 59, 999}, Moment{2024, 3, 5, 0, 0, 0, 1}}) {
    const SYSTEMTIME t = Of(m);
    const TDateTime value = Encode(m);
    EXPECT_EQ(DateTimeToStr(value), SystemText(t, true) + " " + SystemText(t, false)) << Show(m);
    EXPECT_EQ(DateToStr(value), SystemText(t, true)) << Show(m);
    EXPECT_EQ(TimeToStr(value), SystemText(t, false)) << Show(m);
  }
}

TEST(DateTimeTest, MidnightShowsTheDateAlone) {
  const Moment m{2024, 3, 5, 0, 0, 0, 0};
  EXPECT_EQ(DateTimeToStr(Encode(m)), SystemText(Of(m), true));
}

}  // namespace
