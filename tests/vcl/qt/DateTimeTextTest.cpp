// Date/time text on Qt: the texts of chosen locales spelt out, and the zone taken out of the long
// time wherever a locale puts it. What either back end shows is in DateTimeConformanceTest.
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QTime>

#include <string>

#include "DateTimeSupport.h"
#include "vcl/SysUtils.h"

namespace {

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
    EXPECT_EQ(DateTimeToStr(value), date.append(" ").append(time)) << c.locale;
  }
}

}  // namespace
