// Exceptions with the platform's error texts; date/time values and their text in the locale.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <cstdio>
#include <string>
#include <thread>

#include "vcl/ComObj.h"
#include "vcl/SysUtils.h"

namespace {

TEST(OleSysErrorTest, CarriesTheCodeAndThePlatformsTextForIt) {
  EOleSysError e(E_NOINTERFACE);
  EXPECT_EQ(e.ErrorCode(), E_NOINTERFACE);
  EXPECT_EQ(e.Message(), HResultText(E_NOINTERFACE));
  EXPECT_FALSE(e.Message().empty());
  EXPECT_NE(e.Message(), EOleSysError(E_FAIL).Message());
}

TEST(OleSysErrorTest, OleCheckRaisesOnlyForFailures) {
  EXPECT_EQ(OleCheck(S_OK), S_OK);
  EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
  try {
    OleCheck(E_POINTER);
    FAIL() << "failure passed";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), E_POINTER);
    EXPECT_EQ(e.Message(), HResultText(E_POINTER));
  }
}

TEST(ComScopeTest, ComIsInitialisedOnTheThreadThatStartedTheClassLibraryOnly) {
  // The test program runs inside the class library's scope.
  EXPECT_TRUE(IsComInitialized());
  bool elsewhere = true;
  std::thread([&elsewhere] { elsewhere = IsComInitialized(); }).join();
  EXPECT_FALSE(elsewhere);
}

// ---------------------------------------------------------------------------------------------
struct Moment {
  int y, mo, d, h, mi, s, ms;
};

TDateTime Encode(const Moment& m) { return EncodeDate(m.y, m.mo, m.d) + EncodeTime(m.h, m.mi, m.s, m.ms); }

Moment Decode(TDateTime value) {
  Moment m{};
  DecodeDate(value, m.y, m.mo, m.d);
  DecodeTime(value, m.h, m.mi, m.s, m.ms);
  return m;
}

std::string Show(const Moment& m) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", m.y, m.mo, m.d, m.h, m.mi, m.s, m.ms);
  return text;
}

TEST(DateTimeTest, DaysCountFromTheEndOf1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(DateTimeTest, EncodeAndDecodeRoundTripAtTheEdges) {
  for (const Moment& m : {Moment{1899, 12, 30, 0, 0, 0, 0}, Moment{2024, 2, 29, 23, 59, 59, 999},
                          Moment{2023, 12, 31, 23, 59, 59, 999}, Moment{2024, 1, 1, 0, 0, 0, 1},
                          Moment{1900, 2, 28, 12, 30, 15, 500}, Moment{2000, 2, 29, 0, 0, 0, 0},
                          Moment{1, 1, 1, 0, 0, 0, 0}, Moment{9999, 12, 31, 23, 59, 59, 999},
                          Moment{1899, 12, 29, 6, 0, 0, 0}, Moment{1600, 3, 1, 18, 45, 1, 2}}) {
    EXPECT_EQ(Show(Decode(Encode(m))), Show(m));
  }
}

TEST(DateTimeTest, InvalidPartsAreRefused) {
  for (const Moment& m : {Moment{2023, 2, 29, 0, 0, 0, 0}, Moment{1900, 2, 29, 0, 0, 0, 0},
                          Moment{2024, 13, 1, 0, 0, 0, 0}, Moment{2024, 4, 31, 0, 0, 0, 0},
                          Moment{0, 1, 1, 0, 0, 0, 0}, Moment{2024, 0, 1, 0, 0, 0, 0}})
    EXPECT_THROW(EncodeDate(m.y, m.mo, m.d), EConvertError) << Show(m);
  for (const Moment& m : {Moment{0, 0, 0, 24, 0, 0, 0}, Moment{0, 0, 0, 0, 60, 0, 0},
                          Moment{0, 0, 0, 0, 0, 60, 0}, Moment{0, 0, 0, 0, 0, 0, 1000},
                          Moment{0, 0, 0, -1, 0, 0, 0}})
    EXPECT_THROW(EncodeTime(m.h, m.mi, m.s, m.ms), EConvertError) << Show(m);
}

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
  for (const Case& c : {Case{"en_US", "h:mm:ss AP"}, Case{"de_DE", "HH:mm:ss"},
                        Case{"sq_AL", "h:mm:ss AP"}, Case{"eu_ES", "HH:mm:ss"},
                        Case{"zh_TW", "Bh:mm:ss"}, Case{"my_MM", "HH:mm:ss"},
                        Case{"bg_BG", "H:mm:ss 'ч'."}, Case{"fr_CA", "HH 'h' mm 'min' ss 's'"}}) {
    Use(c.locale);
    QLocale locale;
    // Only where the locale's own format carries a zone is there anything to take out.
    ASSERT_TRUE(locale.timeFormat(QLocale::LongFormat).contains(u't')) << c.locale;
    TDateTime value = Encode({2024, 11, 28, 17, 4, 5, 0});
    std::string date = locale.toString(QDate(2024, 11, 28), QLocale::ShortFormat).toStdString();
    std::string time = locale.toString(QTime(17, 4, 5), QString::fromUtf8(c.timeFormat)).toStdString();
    EXPECT_EQ(TimeToStr(value), time) << c.locale;
    EXPECT_EQ(DateTimeToStr(value), date + " " + time) << c.locale;
  }
}

}  // namespace
