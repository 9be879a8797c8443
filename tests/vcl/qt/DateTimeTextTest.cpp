// Date/time text on Qt: the locale's formats, in chosen locales so that the expectations hold on
// any machine.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <string>

#include "DateTimeSupport.h"
#include "vcl/SysUtils.h"

namespace {

TEST(DateTimeTest, NowIsTheLocalTime) {
  QDateTime before = QDateTime::currentDateTime();
  Moment now = Decode(Now());
  QDateTime after = QDateTime::currentDateTime();
  QDateTime seen(QDate(now.y, now.mo, now.d), QTime(now.h, now.mi, now.s, now.ms));
  // Both are read to the millisecond from the same clock.
  EXPECT_LE(before.msecsTo(seen), before.msecsTo(after)) << Show(now);
  EXPECT_GE(before.msecsTo(seen), 0) << Show(now);
}

// ---------------------------------------------------------------------------------------------
// Texts in a chosen locale, so that the expectations hold on any machine.
class DateTimeTextTest : public ::testing::Test {
 protected:
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
  static void Use(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
};

TEST_F(DateTimeTextTest, ShortDateThenBlankThenLongTimeWithoutZone) {
  Use("en_US");
  EXPECT_EQ(DateTimeToStr(Encode({2024, 3, 5, 14, 7, 9, 0})), "3/5/24 2:07:09 PM");
  EXPECT_EQ(DateTimeToStr(Encode({2024, 3, 5, 23, 59, 59, 999})), "3/5/24 11:59:59 PM");
  Use("de_DE");
  EXPECT_EQ(DateTimeToStr(Encode({2024, 3, 5, 14, 7, 9, 0})), "05.03.24 14:07:09");
}

TEST_F(DateTimeTextTest, MidnightShowsTheDateAlone) {
  Use("en_US");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "3/5/24");
  // The least bit past midnight is a time of its own.
  EXPECT_EQ(DateTimeToStr(Encode({2024, 3, 5, 0, 0, 0, 1})), "3/5/24 12:00:00 AM");
  EXPECT_EQ(DateToStr(Encode({2024, 3, 5, 14, 7, 9, 0})), "3/5/24");
  EXPECT_EQ(TimeToStr(EncodeDate(2024, 3, 5)), "12:00:00 AM");
}

TEST_F(DateTimeTextTest, FollowsTheLocalesFormatsWhereverItPutsTheZone) {
  struct Case {
    const char* locale;
    const char* timeFormat;  // the locale's long time format, zone taken out
  };
  for (const Case& c :
       {Case{"en_US", "h:mm:ss AP"}, Case{"de_DE", "HH:mm:ss"}, Case{"sq_AL", "h:mm:ss AP"},
        Case{"eu_ES", "HH:mm:ss"}, Case{"zh_TW", "Bh:mm:ss"}, Case{"my_MM", "HH:mm:ss"},
        Case{"bg_BG", "H:mm:ss 'ч'."}, Case{"fr_CA", "HH 'h' mm 'min' ss 's'"}}) {
    Use(c.locale);
    QLocale locale;
    // Only where the locale's own format carries a zone is there anything to take out.
    ASSERT_TRUE(locale.timeFormat(QLocale::LongFormat).contains(u't')) << c.locale;
    TDateTime value = Encode({2024, 11, 28, 17, 4, 5, 0});
    std::string date = locale.toString(QDate(2024, 11, 28), QLocale::ShortFormat).toStdString();
    std::string time =
        locale.toString(QTime(17, 4, 5), QString::fromUtf8(c.timeFormat)).toStdString();
    EXPECT_EQ(TimeToStr(value), time) << c.locale;
    EXPECT_EQ(DateTimeToStr(value), date + " " + time) << c.locale;
  }
}

}  // namespace
