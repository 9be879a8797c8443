// What the window's suites share on every platform: the component unit alive for the whole run,
// how long to wait, and what a log line must say.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "Wendrel.h"
#include "WendrelMain.h"
#include "vcl/SysUtils.h"

// The browser calls back with the system's standard calling convention; a callback of another
// would leave the stack off on 32-bit Windows.
static_assert(std::is_same_v<decltype(&BrowseCallback), BFFCALLBACK>);

// How long to wait for what the loop brings: generous, as the machine may be busy.
constexpr int kWaitMs = 20000;

// The component unit's start-up and shutdown, around every test as in the program.
class WendrelUnitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { FUnit = std::make_unique<WendrelUnit>(); }
  void TearDown() override { FUnit.reset(); }

 private:
  std::unique_ptr<WendrelUnit> FUnit;
};

inline ::testing::Environment* const WendrelUnitForAllTests =
    ::testing::AddGlobalTestEnvironment(new WendrelUnitEnvironment);

// The line: the exact text around the folder as it was typed, then a date-time text of a moment
// between `before` and `after`.
inline void ExpectLogLine(const std::string& line, const std::string& folder, TDateTime before,
                          TDateTime after) {
  constexpr TDateTime kOneSecond = 1.0 / 86400.0;
  const std::string prefix = "Content of \"" + folder + "\" was changed at ";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  std::set<std::string> texts;
  for (TDateTime t = before; t < after; t += kOneSecond) texts.insert(DateTimeToStr(t));
  texts.insert(DateTimeToStr(after));
  const std::string when = line.substr(prefix.size());
  EXPECT_TRUE(texts.count(when)) << "'" << when << "' is not the date and time of the change, "
                                 << DateTimeToStr(before) << " .. " << DateTimeToStr(after);
}
