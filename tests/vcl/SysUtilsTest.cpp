// Exceptions with the platform's error texts; date/time values. Their text in the user's formats is
// each back end's own (qt/, win32/).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "DateTimeSupport.h"
#include "vcl/ComObj.h"
#include "vcl/SysUtils.h"

namespace {

TEST(OleSysErrorTest, CarriesTheCodeAndThePlatformsTextForIt) {
  EOleSysError e(E_NOINTERFACE);
  EXPECT_EQ(e.ErrorCode(), E_NOINTERFACE);
  // The expected text comes from HResultText, not a literal, so the test holds whatever wording
  // the platform uses. The last check rules out one fixed text for every code.
  EXPECT_EQ(e.Message(), HResultText(E_NOINTERFACE));
  EXPECT_FALSE(e.Message().empty());
  EXPECT_NE(e.Message(), EOleSysError(E_FAIL).Message());
}

TEST(OleSysErrorTest, OleCheckRaisesOnlyForFailures) {
  EXPECT_EQ(OleCheck(S_OK), S_OK);
  // S_FALSE is 1, a success code that is not S_OK: the check must go by the sign, and the code
  // comes back unchanged.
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
  // Starts as true so that the expectation fails if the thread never writes it; the join orders
  // that write before the read.
  bool elsewhere = true;
  std::thread([&elsewhere] { elsewhere = IsComInitialized(); }).join();
  EXPECT_FALSE(elsewhere);
}

// ---------------------------------------------------------------------------------------------
TEST(DateTimeTest, DaysCountFromTheEndOf1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  // 1 January 1900 is 2; a hundred years of 365 days plus 24 leap days (1900 has none) add 36524.
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(DateTimeTest, EncodeAndDecodeRoundTripAtTheEdges) {
  // The last millisecond of a day must not round into the next, and 6:00 on 29 December 1899 must
  // survive a negative day number.
  for (const Moment& m : {Moment{1899, 12, 30, 0, 0, 0, 0}, Moment{2024, 2, 29, 23, 59, 59, 999},
                          Moment{2023, 12, 31, 23, 59, 59, 999}, Moment{2024, 1, 1, 0, 0, 0, 1},
                          Moment{1900, 2, 28, 12, 30, 15, 500}, Moment{2000, 2, 29, 0, 0, 0, 0},
                          Moment{1, 1, 1, 0, 0, 0, 0}, Moment{9999, 12, 31, 23, 59, 59, 999},
                          Moment{1899, 12, 29, 6, 0, 0, 0}, Moment{1600, 3, 1, 18, 45, 1, 2}}) {
    EXPECT_EQ(Show(Decode(Encode(m))), Show(m));
  }
}

TEST(DateTimeTest, InvalidPartsAreRefused) {
  // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one.
  for (const Moment& m : {Moment{2023, 2, 29, 0, 0, 0, 0}, Moment{1900, 2, 29, 0, 0, 0, 0},
                          Moment{2024, 13, 1, 0, 0, 0, 0}, Moment{2024, 4, 31, 0, 0, 0, 0},
                          Moment{0, 1, 1, 0, 0, 0, 0}, Moment{2024, 0, 1, 0, 0, 0, 0}})
    EXPECT_THROW(EncodeDate(m.y, m.mo, m.d), EConvertError) << Show(m);
  // One part at a time lies just outside its range; EncodeTime never sees the zero date fields.
  for (const Moment& m :
       {Moment{0, 0, 0, 24, 0, 0, 0}, Moment{0, 0, 0, 0, 60, 0, 0}, Moment{0, 0, 0, 0, 0, 60, 0},
        Moment{0, 0, 0, 0, 0, 0, 1000}, Moment{0, 0, 0, -1, 0, 0, 0}})
    EXPECT_THROW(EncodeTime(m.h, m.mi, m.s, m.ms), EConvertError) << Show(m);
}

}  // namespace
