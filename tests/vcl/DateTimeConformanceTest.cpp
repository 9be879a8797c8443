// Date/time text on either back end: Now is the local time, and DateTimeToStr the user's short
// date and long time as the user's settings write them, the date alone at midnight.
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

TEST(DateTimeTest, TextIsTheUsersShortDateThenABlankThenTheLongTime) {
  [[maybe_unused]] const Probe::UserFormats formats;
  for (const Moment& m : {Moment{2024, 3, 5, 14, 7, 9, 0}, Moment{2024, 11, 28, 17, 4, 5, 0},
                          Moment{1999, 12, 31, 23, 59, 59, 999}, Moment{2024, 3, 5, 0, 0, 0, 1}}) {
    const TDateTime value = Encode(m);
    EXPECT_EQ(DateTimeToStr(value), Probe::UserDate(m) + " " + Probe::UserTime(m)) << Show(m);
    EXPECT_EQ(DateToStr(value), Probe::UserDate(m)) << Show(m);
    EXPECT_EQ(TimeToStr(value), Probe::UserTime(m)) << Show(m);
  }
}

TEST(DateTimeTest, MidnightShowsTheDateAlone) {
  [[maybe_unused]] const Probe::UserFormats formats;
  const Moment m{2024, 3, 5, 0, 0, 0, 0};
  EXPECT_EQ(DateTimeToStr(Encode(m)), Probe::UserDate(m));
  EXPECT_EQ(TimeToStr(Encode(m)), Probe::UserTime(m));
}

}  // namespace
