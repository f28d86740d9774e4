// The time-zone code's date-time value, the day carry of the time operations and the rule date
// of a transition in a year.
#include "foundation/tz_date_time.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Checks the time operations at the places where a day, a leap February or a year ends, with
// counts of both signs, and the rule dates of several years. Text turns a date and time into
// fixed-width text, so that a failed comparison prints something readable; the time begins at
// character 11, which is where tests that look at the time alone cut it.
std::string Text(const PsDate& d, const PsTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, t.hour, t.minute,
                t.third);
  return buf;
}

TEST(TzDateTimeTest, DayCarryOfSecondsAndMinutes) {
  struct Case {
    int32_t seconds, carry;
    // One step to either side of a day boundary, and exactly on it: -86400 is a full day back at
    // 00:00:00, while -86401 already needs a carry of -2.
    const char* time;
  } cases[] = {{-1, -1, "23:59:59"},     {86400, 1, "00:00:00"},   {0, 0, "00:00:00"},
               {-86400, -1, "00:00:00"}, {-86401, -2, "23:59:59"}, {3 * 86400 + 61, 3, "00:01:01"}};
  for (const Case& c : cases) {
    PsTime t;
    EXPECT_EQ(SecondsToPsTime(c.seconds, &t), c.carry) << c.seconds;
    EXPECT_EQ(Text(PsDate{}, t).substr(11), c.time) << c.seconds;
  }
  PsTime t;
  EXPECT_EQ(MinutesToPsTime(-1, &t), -1);
  EXPECT_EQ(Text(PsDate{}, t).substr(11), "23:59:00");

  PsTime time;
  MakePsTime(&time, 24, 0, 0);
  EXPECT_TRUE(IsValidPsTime(time));
  // 24:01 passes because hour and minute are checked separately.
  MakePsTime(&time, 24, 1, 0);
  EXPECT_TRUE(IsValidPsTime(time));
  MakePsTime(&time, 25, 0, 0);
  EXPECT_FALSE(IsValidPsTime(time));
}

TEST(TzDateTimeTest, MovesByMinutesAcrossDays) {
  PsTime start;
  MakePsTime(&start, 23, 0, 30);
  const CTzDateTime value(PsDate{2000, 2, 28}, start);
  EXPECT_EQ(value.GetWeekday(), 1);  // a Monday
  const CTzDateTime later = CTzDateTime::PlusMinutes(value, 90);
  PsDate d;
  PsTime t;
  EXPECT_EQ(later.GetDateTime(&d, &t), 0);
  // 23:00 plus 90 minutes passes midnight into the leap day, and the 30 seconds of the start are
  // gone.
  EXPECT_EQ(Text(d, t), "2000-02-29 00:30:00");
  EXPECT_EQ(later.GetWeekday(), 2);
  EXPECT_TRUE(CTzDateTime::Greater(later, value));
  EXPECT_TRUE(CTzDateTime::Less(value, later));
  EXPECT_FALSE(CTzDateTime::Less(value, value));
  // Both sides went through PlusMinutes and lost their seconds, so they meet at 23:00:00; value
  // itself still has 30 seconds and would not be equal.
  EXPECT_TRUE(CTzDateTime::Equal(CTzDateTime::MinusMinutes(later, 90), CTzDateTime::PlusMinutes(value, 0)));

  PsDate outDate;
  PsTime outTime;
  // AddMinutesToDateTime keeps the seconds. 1500 minutes are one day and one hour, so 23:00:30
  // lands two dates later at 00:00:30.
  AddMinutesToDateTime(PsDate{2000, 12, 31}, start, 60 * 24 + 60, &outDate, &outTime);
  EXPECT_EQ(Text(outDate, outTime), "2001-01-02 00:00:30");
  EXPECT_EQ(MinutesBetween(PsDate{2000, 12, 31}, start, outDate, outTime), 1500);
  EXPECT_EQ(MinutesBetween(outDate, outTime, PsDate{2000, 12, 31}, start), -1500);

  // A default value has its valid flags at 0, hence the -1.
  CTzDateTime empty;
  EXPECT_EQ(empty.GetDate(&d), -1);
  EXPECT_EQ(empty.GetYear(), 0);
}

TEST(TzDateTimeTest, RuleDateOfATransition) {
  // With year 0 the fourth word is the occurrence of the weekday in the month, and 5 means the
  // last one: December 2005 has just four Sundays, and 5 still gives the 25th.
  struct Case {
    SYSTEMTIME rule;
    int year;
    int y, m, d, hour;
  } cases[] = {
      {{0, 4, 0, 1, 2, 0, 0, 0}, 2000, 2000, 4, 2, 2},     // first Sunday of April
      {{0, 10, 0, 5, 2, 0, 0, 0}, 2000, 2000, 10, 29, 2},  // last Sunday of October
      {{0, 12, 0, 5, 3, 0, 0, 0}, 2005, 2005, 12, 25, 3},  // last Sunday of December
      {{0, 3, 0, 2, 2, 0, 0, 0}, 2007, 2007, 3, 11, 2},    // second Sunday of March
      {{1999, 5, 0, 9, 1, 0, 0, 0}, 2004, 1999, 5, 9, 1},  // an absolute date stays as it is
  };
  for (const Case& c : cases) {
    SYSTEMTIME when = DstRuleToSystemTime(c.rule, c.year);
    EXPECT_EQ(when.wYear, c.y);
    EXPECT_EQ(when.wMonth, c.m);
    EXPECT_EQ(when.wDay, c.d) << c.rule.wMonth << "/" << c.year;
    EXPECT_EQ(when.wHour, c.hour);
    CTzDateTime value;
    value.SetSystemTime(when);
    EXPECT_EQ(value.GetMonth(), c.m);
    EXPECT_EQ(value.GetDay(), c.d);
  }
}

}  // namespace
}  // namespace qm
