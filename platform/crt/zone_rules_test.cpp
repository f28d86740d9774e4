// Calendar and daylight-rule arithmetic, against dates known from the calendar.
#include "platform/crt/zone_rules.h"

#include <gtest/gtest.h>

#include "platform/crt/test_zones.h"
#include "platform/win32/win_clock.h"

namespace qm::tz {
namespace {

using testzones::At;
using testzones::Rule;

// Checks the zone arithmetic against fixed calendar dates, working up from weekdays and leap years
// through transition rules to a zone's bias, then zone strings. The bias tests take their zones
// from Win32 records passed through ZoneFromRecord, so they cover that conversion as well. One
// zone starts daylight time before it ends within a year and the other ends it first, which drives
// both branches of the daylight comparison. An hourly sweep then ties the universal and local
// lookups together.
Zone Eastern() { return ZoneFromRecord(testzones::Eastern()); }
Zone Sydney() { return ZoneFromRecord(testzones::Sydney()); }

TEST(Calendar, WeekdaysAndLeapYears) {
  EXPECT_EQ(WeekdayFromDays(0), 4);                            // 1970-01-01, Thursday
  EXPECT_EQ(WeekdayFromDays(DaysFromCivil(1601, 1, 1)), 1);    // Monday
  EXPECT_EQ(WeekdayFromDays(DaysFromCivil(2031, 12, 30)), 2);  // Tuesday
  // A negative day count leaves a negative remainder in C++; the 11 added before the second modulo
  // lifts it back. For day -1 that is (-1 + 11) % 7 = 3.
  EXPECT_EQ(WeekdayFromDays(DaysFromCivil(1969, 12, 31)), 3);  // before 1970 too
  struct {
    int year;
    bool leap;
  } const kLeap[] = {{1600, true}, {1700, false}, {1900, false}, {1970, false}, {1972, true},
                     {2000, true}, {2023, false}, {2024, true},  {2100, false}};
  // The table has centuries on both sides of the 400-year exception: 1600 and 2000 are leap years,
  // while 1700, 1900 and 2100 are not.
  for (const auto& c : kLeap) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
  }
}

TEST(Calendar, SystemTimeChecksItsFields) {
  SYSTEMTIME st = SystemTimeFromSeconds(At(2000, 2, 29, 23, 59, 58));
  EXPECT_TRUE(IsValidSystemTime(st));
  EXPECT_EQ(st.wDayOfWeek, 2);  // Tuesday
  EXPECT_EQ(SecondsFromSystemTime(st), At(2000, 2, 29, 23, 59, 58));
  SYSTEMTIME bad = st;
  // 2000 is a leap year and 1900 is not, so changing only the year makes day 29 exceed the month's
  // 28 days.
  bad.wYear = 1900;  // no 29 February
  EXPECT_FALSE(IsValidSystemTime(bad));
  bad = st;
  // 1600 does have a 29 February, so only the lower year limit of 1601 can refuse this one.
  bad.wYear = 1600;
  EXPECT_FALSE(IsValidSystemTime(bad));
  bad = st;
  bad.wMilliseconds = 1000;
  EXPECT_FALSE(IsValidSystemTime(bad));
}

TEST(TransitionRules, FirstNthAndLastWeekdays) {
  struct {
    SYSTEMTIME rule;
    int year;
    int month, day;
  } const kCases[] = {
      {Rule(4, 1, 2, 0), 2000, 4, 2},     // first Sunday of April
      {Rule(10, 5, 2, 0), 2000, 10, 29},  // last Sunday of October (a month with five Sundays)
      {Rule(10, 5, 2, 0), 2021, 10, 31},  // the last Sunday on the 31st
      {Rule(10, 4, 2, 0), 2021, 10, 24},  // week 4 is not week 5 then
      {Rule(3, 2, 2, 0), 2007, 3, 11},    // second Sunday of March
      {Rule(11, 1, 2, 0), 2007, 11, 4},
      {Rule(3, 5, 2, 0), 2024, 3, 31},   // last Sunday of March
      {Rule(10, 1, 2, 0), 2024, 10, 6},  // southern start
      {Rule(4, 1, 3, 0), 2024, 4, 7},    // southern end
      {Rule(2, 5, 0, 4), 2024, 2, 29},   // last Thursday of a leap February
      {Rule(2, 5, 0, 4), 2023, 2, 23},
      {Rule(2, 5, 0, 1), 2024, 2, 26},
      {Rule(12, 5, 23, 6), 2031, 12, 27},
      {Rule(1, 1, 0, 4), 1970, 1, 1},          // first Thursday is the first day
      {Rule(6, 15, 0, 0, 2010), 2010, 6, 15},  // an absolute date in its own year
  };
  // Week 5 is computed as four weeks after the first match, then pulled back if it leaves the
  // month. In February 2023 the first Thursday is the 2nd; 2 + 28 = 30 is past the 28th, so the
  // result is the 23rd. In October 2021 the first Sunday is the 3rd and 3 + 28 = 31 stands.
  for (const auto& c : kCases) {
    SYSTEMTIME when{};
    ASSERT_TRUE(TransitionInYear(c.rule, c.year, &when)) << c.year << "-" << c.rule.wMonth;
    EXPECT_EQ(when.wYear, c.year);
    EXPECT_EQ(when.wMonth, c.month);
    EXPECT_EQ(when.wDay, c.day) << c.year << "-" << c.month;
    EXPECT_EQ(when.wHour, c.rule.wHour);
    // An absolute rule's weekday field is not consulted, so it need not match: the 2010 row
    // carries 0 there, but 15 June 2010 is a Tuesday.
    if (c.rule.wYear == 0) {
      EXPECT_EQ(when.wDayOfWeek, c.rule.wDayOfWeek);
    }
  }
  SYSTEMTIME when{};
  EXPECT_FALSE(TransitionInYear(Rule(0, 1, 2, 0), 2024, &when));         // no rule
  EXPECT_FALSE(TransitionInYear(Rule(4, 6, 2, 0), 2024, &when));         // no week 6
  EXPECT_FALSE(TransitionInYear(Rule(4, 1, 2, 7), 2024, &when));         // no eighth weekday
  EXPECT_FALSE(TransitionInYear(Rule(6, 15, 0, 0, 2010), 2011, &when));  // absolute, other year
}

// Each change is converted to universal time with the bias in force before it. Eastern's spring
// change at 2:00 standard time is 2:00 + 300 minutes = 7:00 UTC, and its autumn change at 2:00
// daylight time is 2:00 + 240 minutes = 6:00 UTC. The paired rows sit one second before a change
// and exactly on it.
TEST(ZoneBias, TransitionHoursInBothHemispheres) {
  struct {
    const char* what;
    Zone zone;
    int64_t utc;
    int32_t bias;
  } const kCases[] = {
      {"east winter", Eastern(), At(2024, 1, 15, 17), 300},
      {"east before spring", Eastern(), At(2024, 3, 10, 6, 59, 59), 300},
      {"east spring", Eastern(), At(2024, 3, 10, 7), 240},
      {"east before fall", Eastern(), At(2024, 11, 3, 5, 59, 59), 240},
      {"east fall", Eastern(), At(2024, 11, 3, 6), 300},
      {"sydney summer", Sydney(), At(2024, 1, 15, 2), -660},
      {"sydney new year", Sydney(), At(2023, 12, 31, 13, 30), -660},
      {"sydney winter", Sydney(), At(2024, 7, 1), -600},
      {"sydney before end", Sydney(), At(2024, 4, 6, 15, 59, 59), -660},
      {"sydney end", Sydney(), At(2024, 4, 6, 16), -600},
      {"sydney before start", Sydney(), At(2024, 10, 5, 15, 59, 59), -600},
      {"sydney start", Sydney(), At(2024, 10, 5, 16), -660},
  };
  for (const auto& c : kCases) {
    bool daylight = false;
    EXPECT_EQ(BiasAtUtc(c.zone, c.utc, &daylight), c.bias) << c.what;
    // The expected flag is derived from the bias, which works only while the zone's standard bias
    // is 0 and its base bias is therefore the standard-time one.
    EXPECT_EQ(daylight, c.bias != c.zone.bias) << c.what;
  }
}

// The local time is first tried as daylight time. Eastern 2:30 on 10 March gives 6:30 UTC, before
// the 7:00 change, so it counts as standard; 1:30 on 3 November gives 5:30 UTC, before the 6:00
// change, so it counts as daylight.
TEST(ZoneBias, LocalTimesSkippedOrRepeated) {
  struct {
    const char* what;
    Zone zone;
    int64_t local;
    bool daylight;
  } const kCases[] = {
      {"east before gap", Eastern(), At(2024, 3, 10, 1, 59, 59), false},
      {"east in gap", Eastern(), At(2024, 3, 10, 2, 30), false},
      {"east after gap", Eastern(), At(2024, 3, 10, 3), true},
      {"east before repeat", Eastern(), At(2024, 11, 3, 0, 59, 59), true},
      {"east repeated", Eastern(), At(2024, 11, 3, 1, 30), true},
      {"east after repeat", Eastern(), At(2024, 11, 3, 2), false},
      {"sydney in gap", Sydney(), At(2024, 10, 6, 2, 30), false},
      {"sydney after gap", Sydney(), At(2024, 10, 6, 3), true},
      {"sydney repeated", Sydney(), At(2024, 4, 7, 2, 30), true},
      {"sydney after repeat", Sydney(), At(2024, 4, 7, 3), false},
  };
  for (const auto& c : kCases) {
    // Starts as the opposite of the expected answer, so a flag that is never written fails the
    // check.
    bool daylight = !c.daylight;
    BiasAtLocal(c.zone, c.local, &daylight);
    EXPECT_EQ(daylight, c.daylight) << c.what;
  }
}

// Every hour from 1970 to 2031: two changes a year, each on a Sunday at the rule's wall-clock
// hour and in the rule's month, and local time converts back to the same instant.
TEST(ZoneBias, SweepOf1970To2031) {
  for (const Zone& zone : {Eastern(), Sydney()}) {
    bool wasDaylight = false;
    // Seeds the state from the hour before the sweep; otherwise a zone already in daylight time on
    // 1 January 1970 would count a change that did not happen.
    BiasAtUtc(zone, At(1970, 1, 1) - 3600, &wasDaylight);
    int changes = 0;
    for (int64_t utc = At(1970, 1, 1); utc < At(2032, 1, 1); utc += 3600) {
      bool daylight = false;
      const int32_t bias = BiasAtUtc(zone, utc, &daylight);
      const int64_t local = utc - bias * 60;
      if (daylight != wasDaylight) {
        ++changes;
        // The wall clock just before the change shows the rule's hour.
        const SYSTEMTIME& rule = daylight ? zone.daylightDate : zone.standardDate;
        // Undoes the one-hour shift to read the clock with the old bias. At 7:00 UTC on 10 March
        // 2024 Eastern's new bias is 240, so 240 + 60 = 300 gives 2:00, the rule's hour.
        const SYSTEMTIME before = SystemTimeFromSeconds(utc - (bias + (daylight ? 60 : -60)) * 60);
        ASSERT_EQ(before.wDayOfWeek, 0) << utc;
        ASSERT_EQ(before.wHour, rule.wHour) << utc;
        ASSERT_EQ(before.wMonth, rule.wMonth) << utc;
      }
      wasDaylight = daylight;
      bool localDaylight = false;
      const int32_t back = BiasAtLocal(zone, local, &localDaylight);
      // The second pass of the repeated hour is standard time with daylight time one hour earlier.
      // BiasAtLocal picks the first pass for it, so converting back lands an hour early and the
      // round trip cannot hold.
      const bool repeatedHour = !daylight && [&] {
        bool d = false;
        BiasAtUtc(zone, utc - 3600, &d);
        return d;
      }();
      if (!repeatedHour) {
        ASSERT_EQ(local + back * 60, utc) << utc;
      }
    }
    EXPECT_EQ(changes, 62 * 2);
  }
}

TEST(ZoneStrings, ParsedAsTheRuntimeDoes) {
  struct {
    const char* text;
    bool ok;
    int32_t bias;
    const char* standard;
    const char* daylight;
  } const kCases[] = {
      {"EST5EDT", true, 300, "EST", "EDT"},
      {"PST8PDT", true, 480, "PST", "PDT"},
      {"EST+5", true, 300, "EST", ""},
      {"CET-1CEST", true, -60, "CET", "CEST"},
      {"IST-5:30", true, -330, "IST", ""},
      {"NST3:30NDT", true, 210, "NST", "NDT"},
      {"GMT0BST", true, 0, "GMT", "BST"},
      {"UTC", true, 0, "UTC", ""},
      {"EST5EDT,M3.2.0,M11.1.0", true, 300, "EST", "EDT"},  // a rule part is not the runtime's
      {"5EST", false, 0, "", ""},
      {"Europe/Berlin", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const auto& c : kCases) {
    Zone z;
    ASSERT_EQ(ParseZoneString(c.text, &z), c.ok) << c.text;
    // A refused string leaves the zone unwritten, so there are no parsed fields to compare.
    if (!c.ok) continue;
    EXPECT_EQ(z.bias, c.bias) << c.text;
    EXPECT_EQ(z.standardName, c.standard) << c.text;
    EXPECT_EQ(z.daylightName, c.daylight) << c.text;
    EXPECT_EQ(z.hasDaylight, *c.daylight != '\0') << c.text;
  }
}

TEST(ZoneStrings, DaylightRulesFollowTheYear) {
  Zone z;
  ASSERT_TRUE(ParseZoneString("EST5EDT", &z));
  struct {
    int year;
    int startMonth, startDay, endMonth, endDay;
  } const kCases[] = {{1980, 4, 27, 10, 26},
                      {2000, 4, 2, 10, 29},
                      {2006, 4, 2, 10, 29},
                      {2007, 3, 11, 11, 4},
                      {2031, 3, 9, 11, 2}};
  // 2006 and 2007 pin the switch from April and October to March and November; 1980 takes the
  // older rule, the last Sunday of April.
  for (const auto& c : kCases) {
    SYSTEMTIME start{}, end{};
    ASSERT_TRUE(z.RulesFor(c.year, &start, &end));
    // Packs month and day into one number, so 11 March compares as 311.
    EXPECT_EQ(start.wMonth * 100 + start.wDay, c.startMonth * 100 + c.startDay) << c.year;
    EXPECT_EQ(end.wMonth * 100 + end.wDay, c.endMonth * 100 + c.endDay) << c.year;
  }
  EXPECT_EQ(BiasAtUtc(z, At(2010, 3, 14, 7)), 240);
  EXPECT_EQ(BiasAtUtc(z, At(2010, 3, 14, 6, 59, 59)), 300);
}

}  // namespace
}  // namespace qm::tz
