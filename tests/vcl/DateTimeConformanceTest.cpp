// Date/time text on either back end: Now is the local time, and DateTimeToStr the user's short
// date and long time as the user's settings write them, the date alone while the time shows
// 00:00:00.
#include <gtest/gtest.h>

#include <string>

#include "BackEndProbe.h"
#include "DateTimeSupport.h"
#include "vcl/SysUtils.h"

namespace {

long long Milliseconds(const Moment& m) {
  return ((static_cast<long long>(EncodeDate(m.y, m.mo, m.d)) * 24 + m.h) * 60 + m.mi) * 60000LL +
         static_cast<long long>(m.s) * 1000 + m.ms;
}

TEST(DateTimeTest, NowIsTheLocalTime) {
  const Moment before = Probe::LocalNow();
  const Moment now = Decode(Now());
  const Moment after = Probe::LocalNow();
  // Both are read to the millisecond from the same clock.
  EXPECT_LE(Milliseconds(before), Milliseconds(now)) << Show(now);
  EXPECT_LE(Milliseconds(now), Milliseconds(after)) << Show(now);
}

// Each moment, and whether its text shows the time: left out while the time shows 00:00:00, which
// it does for the whole first second after midnight, the long time format having no milliseconds.
struct DateTimeTextRow {
  Moment At;
  bool ShowsTime;
};

TEST(DateTimeTest, TextIsTheUsersShortDateThenABlankThenTheLongTimeUnlessItShowsMidnight) {
  [[maybe_unused]] const Probe::UserFormats formats;
  const DateTimeTextRow rows[] = {
      {{2024, 3, 5, 14, 7, 9, 0}, true},       {{2024, 11, 28, 17, 4, 5, 0}, true},
      {{1999, 12, 31, 23, 59, 59, 999}, true}, {{2024, 3, 5, 0, 0, 0, 0}, false},
      {{2024, 3, 5, 0, 0, 0, 1}, false},       {{2024, 3, 5, 0, 0, 0, 999}, false},
      {{2024, 3, 5, 0, 0, 1, 0}, true},        {{2024, 3, 5, 0, 1, 0, 0}, true},
      {{2024, 3, 5, 12, 0, 0, 0}, true},
  };
  for (const DateTimeTextRow& row : rows) {
    const Moment& m = row.At;
    const TDateTime value = Encode(m);
    const std::string date = Probe::UserDate(m);
    EXPECT_EQ(DateTimeToStr(value), row.ShowsTime ? date + " " + Probe::UserTime(m) : date)
        << Show(m);
    EXPECT_EQ(DateToStr(value), date) << Show(m);
    // The time on its own is always shown.
    EXPECT_EQ(TimeToStr(value), Probe::UserTime(m)) << Show(m);
  }
}

}  // namespace
