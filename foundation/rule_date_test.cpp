// The rule date: the n-th or last weekday of a month in a given year, and absolute dates kept.
#include "foundation/rule_date.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

SYSTEMTIME RuleOn(WORD month, WORD week, WORD weekday, WORD hour = 2) {
  SYSTEMTIME r{};
  r.wMonth = month;
  r.wDay = week;
  r.wDayOfWeek = weekday;
  r.wHour = hour;
  return r;
}

TEST(RuleDate, WeekdaysOfTheMonth) {
  const struct {
    SYSTEMTIME rule;
    int year;
    WORD month, day;
  } cases[] = {
      {RuleOn(10, 5, 0), 2021, 10, 31},  // October 31 is a Sunday: the last Sunday is that day
      {RuleOn(10, 5, 0), 2024, 10, 27}, {RuleOn(4, 1, 0), 2024, 4, 7},  // the first Sunday of April
      {RuleOn(3, 2, 0), 2024, 3, 10},                                   // the second Sunday of March
      {RuleOn(11, 1, 5), 2024, 11, 1},                                  // the first Friday is the 1st
      {RuleOn(12, 5, 3), 2024, 12, 25},  // the last Wednesday of December (the next January gives the week)
      {RuleOn(2, 4, 4), 2024, 2, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.rule.wMonth << "/" << c.rule.wDay << "/" << c.rule.wDayOfWeek << " " << c.year);
    const SYSTEMTIME d = NthWeekdayOfMonth(c.rule, c.year);
    EXPECT_EQ(d.wYear, c.year);
    EXPECT_EQ(d.wMonth, c.month);
    EXPECT_EQ(d.wDay, c.day);
    EXPECT_EQ(d.wDayOfWeek, c.rule.wDayOfWeek);
    EXPECT_EQ(d.wHour, 2);
  }
}

TEST(RuleDate, AbsoluteDatesAndMissingRules) {
  SYSTEMTIME absolute{2023, 6, 0, 15, 1, 0, 0, 0};
  const SYSTEMTIME kept = NthWeekdayOfMonth(absolute, 2024);
  EXPECT_EQ(kept.wYear, 2023);
  EXPECT_EQ(kept.wDay, 15);
  const SYSTEMTIME none = NthWeekdayOfMonth(SYSTEMTIME{}, 2024);
  EXPECT_EQ(none.wYear, 0);
  EXPECT_EQ(none.wMonth, 0);
}

}  // namespace
}  // namespace qm
