// The repeat block's byte layout and the repeat-occurrence engine: each repeat kind's dates over
// month, leap-year and week-of-month edges, the rules that yield nothing, occurrence limits against
// the window, occurrences before the start date (passed over uncounted), the window taken from the
// machine's local date, the end-date fix-up and the day arithmetic the Date Book uses.
#include "foundation/repeat_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_clock.h"
#include "samplugins/desktopstore/items/recurrence_testing.h"

namespace qm {
namespace {

using testing::D;

std::string Text(const RepeatDate& d) {
  // Three 16-bit numbers take at most six characters each, so with two dashes and the zero the
  // text needs no more than 21.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// A rule with nothing marked: each pattern is filled with dashes up to its terminating zero (7 +
// 1, 31 + 1 and 5 * 8 bytes). Fields not set here, such as limit and end, keep the defaults of a
// new block, and the tests add just what their rule needs.
RepeatBlock Rule(uint16_t kind, RepeatDate start, uint16_t interval = 1) {
  RepeatBlock b;
  b.start = start;
  b.kind = kind;
  b.interval = interval;
  std::memcpy(b.weekDays.data(), "-------", 8);
  std::memcpy(b.monthDays.data(), "-------------------------------", 32);
  std::memcpy(b.grid.data(), kEmptyRepeatGrid, 40);
  return b;
}
// Marks week days (Monday first) from a seven-letter pattern such as "M-W-F--".
RepeatBlock Weekly(RepeatDate start, const char* days, uint16_t interval = 1) {
  RepeatBlock b = Rule(kRepeatWeekly, start, interval);
  // Copies seven letters only; the terminating zero is already there from Rule.
  std::memcpy(b.weekDays.data(), days, 7);
  return b;
}
RepeatBlock MonthlyOn(RepeatDate start, std::vector<int> days) {
  RepeatBlock b = Rule(kRepeatMonthlyDate, start);
  // Day 1 is at index 0, so |days| must lie within 1 to 31.
  for (int d : days) b.monthDays[size_t(d - 1)] = 'X';
  return b;
}
// The meaning of |weekBitOrDay| depends on the kind. With kRepeatYearlyDate, 3 and 15 mean 15
// March; with kRepeatYearlyWeekDay, 9, 1 and week day 0 mean the first Monday of September. Week
// bits go from 1 for the first week to 8 for the fourth, and 16 is the last. Week days count from
// Monday as 0.
RepeatBlock Yearly(uint16_t kind, RepeatDate start, uint16_t month, uint16_t weekBitOrDay,
                   uint16_t weekDay = 0, int16_t nth = 0) {
  RepeatBlock b = Rule(kind, start);
  b.month = month;
  if (kind == kRepeatYearlyDate) b.dayOfMonth = weekBitOrDay;
  if (kind == kRepeatYearlyWeekDay) b.weekBit = weekBitOrDay;
  b.weekDay = weekDay;
  b.nth = nth;
  return b;
}

// Both ends belong to the window: an occurrence on |latest| is still returned.
OccurrenceWindow Window(RepeatDate earliest, RepeatDate latest) {
  OccurrenceWindow w;
  w.earliest = earliest;
  w.latest = latest;
  return w;
}
// Wide enough to cut off none of the dates expected below. It is passed explicitly because an
// unset window would depend on the machine's date.
const OccurrenceWindow kWide = Window(D(1601, 1, 1), D(4500, 1, 1));

// At most |n| occurrences of a fresh run, as text.
std::vector<std::string> Occurrences(RepeatBlock b, size_t n, const OccurrenceWindow& window = kWide) {
  // The engine keeps its progress inside the block, so the run works on a copy. The same rule can
  // then be run again with another window or limit.
  std::vector<std::string> out;
  // Clears the progress, so that the first call below starts from the rule's start date.
  ResetOccurrences(b);
  while (out.size() < n && ComputeNextOccurrence(b, window)) out.push_back(Text(b.current));
  return out;
}
using Dates = std::vector<std::string>;

// The base class supplies UseVirtualClock, which the test of the unset window needs to fix the
// local date.
class RepeatEngineTest : public testing::MachineTest {};

TEST_F(RepeatEngineTest, EachKindStepsThroughItsDates) {
  RepeatBlock grid = Rule(kRepeatMonthlyGrid, D(2000, 1, 1));
  // Each week takes eight characters, seven days and a separator, and Friday is the fifth day, at
  // index 4. The fifth week stands for the last one: in January 2000 it gives the 28th, which is
  // only the fourth Friday.
  grid.grid[8 + 4] = 'F';      // second Friday
  grid.grid[4 * 8 + 4] = 'F';  // last Friday
  RepeatBlock lastWeekend = Rule(kRepeatMonthlyClass, D(2000, 1, 1));
  lastWeekend.weekDay = kDayClassWeekend;
  // An nth of -1 counts from the month's end. The last weekend day of January 2000 is Sunday the
  // 30th.
  lastWeekend.nth = -1;
  RepeatBlock secondWeekDayOfMarch = Rule(kRepeatYearlyClass, D(2000, 1, 1));
  secondWeekDayOfMarch.weekDay = kDayClassWeekDay;
  secondWeekDayOfMarch.month = 3;
  // In 2002, 1 March is a Friday, so the second week day is Monday the 4th.
  secondWeekDayOfMarch.nth = 2;
  // Some rows worth tracing: weeks start on Monday, so a two-week rule from Wednesday 2000-01-12
  // first finishes its own week with the 14th, then skips one week and goes on with Monday the
  // 24th. A day the month lacks is cut to its last day, so the 31st becomes 29 February 2000, and
  // the 30th in April.
  struct Case {
    const char* name;
    RepeatBlock block;
    Dates want;
  } cases[] = {
      {"daily every 3 days",
       Rule(kRepeatDaily, D(2000, 2, 27), 3),
       {"2000-02-27", "2000-03-01", "2000-03-04"}},
      {"weekly Mon/Wed/Fri every 2 weeks",
       Weekly(D(2000, 1, 12), "M-W-F--", 2),
       {"2000-01-12", "2000-01-14", "2000-01-24", "2000-01-26", "2000-01-28", "2000-02-07"}},
      {"weekly start on an unmarked day", Weekly(D(2000, 1, 11), "------S"), {"2000-01-16", "2000-01-23"}},
      {"monthly on the 31st cut to each month",
       MonthlyOn(D(2000, 1, 1), {31}),
       {"2000-01-31", "2000-02-29", "2000-03-31", "2000-04-30", "2000-05-31"}},
      {"monthly on the 5th and 20th",
       MonthlyOn(D(2000, 1, 10), {5, 20}),
       {"2000-01-20", "2000-02-05", "2000-02-20"}},
      {"second and last Friday", grid, {"2000-01-14", "2000-01-28", "2000-02-11", "2000-02-25"}},
      {"yearly on 29 February",
       Yearly(kRepeatYearlyDate, D(2000, 2, 29), 2, 29),
       {"2000-02-29", "2001-02-28", "2002-02-28", "2003-02-28", "2004-02-29"}},
      {"yearly date before the start waits a year",
       Yearly(kRepeatYearlyDate, D(2000, 6, 1), 3, 15),
       {"2001-03-15", "2002-03-15"}},
      {"first Monday of September (week day 0)",
       Yearly(kRepeatYearlyWeekDay, D(2000, 1, 1), 9, 1, 0),
       {"2000-09-04", "2001-09-03"}},
      {"last weekend day of each month",
       lastWeekend,
       {"2000-01-30", "2000-02-27", "2000-03-26", "2000-04-30"}},
      {"second week day of March", secondWeekDayOfMarch, {"2000-03-02", "2001-03-02", "2002-03-04"}},
      {"no repetition", Rule(kRepeatNone, D(2000, 5, 5)), {"2000-05-05"}},
      {"kind 6 does not repeat", Rule(6, D(2000, 5, 5)), {"2000-05-05"}},
      {"kind 11 does not repeat", Rule(11, D(2000, 5, 5)), {"2000-05-05"}},
      {"interval 0 counts as 1", Rule(kRepeatDaily, D(2000, 12, 31), 0), {"2000-12-31", "2001-01-01"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rule expected to give one date is asked for two, which proves that it stops. The others
    // would run on, so they are cut at the number of expected dates.
    EXPECT_EQ(Occurrences(c.block, c.want.size() + (c.want.size() == 1 ? 1 : 0)), c.want);
  }
}

TEST_F(RepeatEngineTest, OccurrencesBeforeTheStartArePassedOverUncounted) {
  // The rule's day of the start year lies before the start: the first occurrence is next year,
  // and a limit of two still yields two dates.
  RepeatBlock lastSundayOfOctober = Yearly(kRepeatYearlyWeekDay, D(2000, 11, 1), 10, 16, 6);
  // If the October day before the start counted, the limit would be used up after 2001-10-28.
  lastSundayOfOctober.limit = 2;
  EXPECT_EQ(Occurrences(lastSundayOfOctober, 5), (Dates{"2001-10-28", "2002-10-27"}));

  // The first week day of January 2000 is Monday the 3rd, before the start on the 15th, so the
  // rule begins in February.
  RepeatBlock firstWeekDay = Rule(kRepeatMonthlyClass, D(2000, 1, 15));
  firstWeekDay.weekDay = kDayClassWeekDay;
  firstWeekDay.nth = 1;
  firstWeekDay.limit = 2;
  EXPECT_EQ(Occurrences(firstWeekDay, 5), (Dates{"2000-02-01", "2000-03-01"}));

  RepeatBlock thirdOfMarch = Rule(kRepeatYearlyClass, D(2000, 3, 10));
  thirdOfMarch.weekDay = kDayClassAny;
  thirdOfMarch.month = 3;
  // With the class that takes any day, the third one is simply 3 March. That lies before the 10th,
  // so the rule waits for 2001.
  thirdOfMarch.nth = 3;
  EXPECT_EQ(Occurrences(thirdOfMarch, 1), (Dates{"2001-03-03"}));
}

TEST_F(RepeatEngineTest, YearlyRulesOfTheMailClientStepOneYear) {
  // The mail client's yearly rules carry their period in months (12); the handheld's count years.
  // A series of 1965 seen from 1970 on (the handheld's first year) starts in 1970.
  const OccurrenceWindow from1970 = Window(D(1970, 1, 1), D(2031, 12, 31));
  RepeatBlock byDate = Yearly(kRepeatYearlyDate, D(1965, 3, 20), 3, 20);
  RepeatBlock byWeekDay = Yearly(kRepeatYearlyWeekDay, D(1965, 1, 1), 9, 1, 0);
  RepeatBlock byClass = Rule(kRepeatYearlyClass, D(1965, 1, 1));
  byClass.weekDay = kDayClassAny;
  byClass.month = 3;
  byClass.nth = 1;
  // Taken as years, 12 would lead from 1965 to 1977 and miss both expected dates.
  for (RepeatBlock* b : {&byDate, &byWeekDay, &byClass}) b->interval = 12;
  EXPECT_EQ(Occurrences(byDate, 2, from1970), (Dates{"1970-03-20", "1971-03-20"}));
  EXPECT_EQ(Occurrences(byWeekDay, 2, from1970), (Dates{"1970-09-07", "1971-09-06"}));
  EXPECT_EQ(Occurrences(byClass, 2, from1970), (Dates{"1970-03-01", "1971-03-01"}));
  // Any other interval counts years.
  byDate.interval = 2;
  // The steps are counted from the start year and not from the window: 1965, 1967 and 1969 are
  // passed over, and 1971 is the first date inside.
  EXPECT_EQ(Occurrences(byDate, 2, from1970), (Dates{"1971-03-20", "1973-03-20"}));
  RepeatBlock threeTimes = Yearly(kRepeatYearlyDate, D(1990, 3, 20), 3, 20);
  threeTimes.interval = 12;
  threeTimes.limit = 3;
  RepeatDate last;
  // LastOccurrence must read the 12 in the same way: 1990, 1991, 1992.
  ASSERT_TRUE(LastOccurrence(threeTimes, &last));
  EXPECT_EQ(Text(last), "1992-03-20") << "the last of three yearly occurrences";
}

// The last seven days of October are the 25th to the 31st, so exactly one Sunday falls among them.
// The list reaches both edges, with the 31st in 2004 and the 25th in 2009.
TEST_F(RepeatEngineTest, LastSundayOfOctoberForTenYears) {
  // Kind 7 with the last-week bit: the 25th (a day of the fourth week too) and the 31st both answer.
  EXPECT_EQ(Occurrences(Yearly(kRepeatYearlyWeekDay, D(2000, 1, 1), 10, 16, 6), 10),
            (Dates{"2000-10-29", "2001-10-28", "2002-10-27", "2003-10-26", "2004-10-31", "2005-10-30",
                   "2006-10-29", "2007-10-28", "2008-10-26", "2009-10-25"}));
  // The fourth-week bit takes the fourth Sunday, also when it is among the last seven days.
  EXPECT_EQ(Occurrences(Yearly(kRepeatYearlyWeekDay, D(2009, 1, 1), 10, 8, 6), 1), (Dates{"2009-10-25"}));
}

TEST_F(RepeatEngineTest, RulesWithoutOccurrencesEndAtTheFirstCall) {
  RepeatBlock classless = Rule(kRepeatMonthlyClass, D(2000, 1, 1));
  // One above the highest day class, so no day can belong to it.
  classless.weekDay = 104;
  classless.nth = 1;
  RepeatBlock noNth = Rule(kRepeatMonthlyClass, D(2000, 1, 1));
  noNth.weekDay = kDayClassAny;
  RepeatBlock yearlyClassNoMonth = Rule(kRepeatYearlyClass, D(2000, 1, 1));
  yearlyClassNoMonth.weekDay = kDayClassAny;
  yearlyClassNoMonth.nth = 1;
  // Most of these rules lack a value or have one out of range; two have a start that cannot be
  // used. The daily rule from 1600-12-31 would reach the window one day later, so its empty result
  // shows that the start itself is refused.
  struct Case {
    const char* name;
    RepeatBlock block;
  } cases[] = {
      {"weekly without a day", Weekly(D(2000, 1, 1), "-------")},
      {"monthly grid without a mark", Rule(kRepeatMonthlyGrid, D(2000, 1, 1))},
      {"monthly by date without a mark", Rule(kRepeatMonthlyDate, D(2000, 1, 1))},
      {"yearly without month", Yearly(kRepeatYearlyDate, D(2000, 1, 1), 0, 5)},
      {"yearly without day", Yearly(kRepeatYearlyDate, D(2000, 1, 1), 5, 0)},
      {"yearly month 13", Yearly(kRepeatYearlyDate, D(2000, 1, 1), 13, 5)},
      {"yearly week day without week bit", Yearly(kRepeatYearlyWeekDay, D(2000, 1, 1), 5, 0, 1)},
      {"yearly week day 7", Yearly(kRepeatYearlyWeekDay, D(2000, 1, 1), 5, 1, 7)},
      {"day class outside 101-103", classless},
      {"n of 0", noNth},
      {"yearly class without month", yearlyClassNoMonth},
      {"invalid start", Rule(kRepeatDaily, D(2000, 2, 30))},
      {"start before 1601", Rule(kRepeatDaily, D(1600, 12, 31))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatBlock b = c.block;
    ResetOccurrences(b);
    EXPECT_EQ(ComputeNextOccurrence(b, kWide), 0);
    // The flag is set along with the 0 result, so the block itself records that the run is over.
    EXPECT_EQ(b.finished, 1);
  }
}

TEST_F(RepeatEngineTest, LimitsEndDatesAndTheWindow) {
  // Occurrences before the window count towards the limit.
  RepeatBlock three = Rule(kRepeatDaily, D(2000, 1, 1));
  three.limit = 3;
  // The 1st lies before the window but uses up one of the three, which leaves two. This differs
  // from days before the rule's start, which are not counted.
  EXPECT_EQ(Occurrences(three, 5, Window(D(2000, 1, 2), D(2031, 12, 31))),
            (Dates{"2000-01-02", "2000-01-03"}));
  EXPECT_EQ(Occurrences(three, 5), (Dates{"2000-01-01", "2000-01-02", "2000-01-03"}));

  RepeatBlock ending = Weekly(D(2000, 1, 3), "M------");
  // The end date is itself a possible occurrence: Monday the 17th is still returned.
  ending.end = D(2000, 1, 17);
  EXPECT_EQ(Occurrences(ending, 5), (Dates{"2000-01-03", "2000-01-10", "2000-01-17"}));
  EXPECT_EQ(Occurrences(Rule(kRepeatDaily, D(2000, 1, 1)), 5, Window(D(1999, 1, 1), D(2000, 1, 2))),
            (Dates{"2000-01-01", "2000-01-02"}));
}

TEST_F(RepeatEngineTest, AnUnsetWindowFollowsTheMachinesLocalDate) {
  // Noon UTC, so the local date is the same in any zone less than twelve hours away.
  UseVirtualClock(1142424000);  // 2006-03-15 12:00 UTC
  RepeatBlock daily = Rule(kRepeatDaily, D(2005, 1, 1));
  ResetOccurrences(daily);
  ASSERT_EQ(ComputeNextOccurrence(daily, OccurrenceWindow{}), 1);
  // The rule began in 2005, so the first date returned is the first day of the window. The window
  // starts with the month two months back, here January, and ends with the month 29 months ahead,
  // here August 2008.
  EXPECT_EQ(Text(daily.current), "2006-01-01");
  // The window worked out from the clock is kept in the block, where it can be read after the
  // first call.
  EXPECT_EQ(Text(daily.window.latest), "2008-08-31");
  RepeatDate last;
  while (ComputeNextOccurrence(daily, OccurrenceWindow{})) last = daily.current;
  EXPECT_EQ(Text(last), "2008-08-31");

  UseVirtualClock(1162987200);  // 2006-11-08 12:00 UTC: the window wraps both ways
  RepeatBlock again = Rule(kRepeatDaily, D(2005, 1, 1));
  ResetOccurrences(again);
  ASSERT_EQ(ComputeNextOccurrence(again, OccurrenceWindow{}), 1);
  // November less two months is September of the same year, while 29 months ahead is April 2009.
  EXPECT_EQ(Text(again.window.earliest), "2006-09-01");
  EXPECT_EQ(Text(again.window.latest), "2009-04-30");
}

TEST_F(RepeatEngineTest, LastOccurrenceAndTheEndDateFixUp) {
  RepeatBlock tenThousand = Rule(kRepeatDaily, D(2000, 1, 1));
  tenThousand.limit = 10000;
  RepeatDate last;
  ASSERT_TRUE(LastOccurrence(tenThousand, &last));
  // The first day counts as one, so this is 9999 days after the start.
  EXPECT_EQ(Text(last), "2027-05-18");
  FixEndDate(tenThousand);
  EXPECT_EQ(Text(tenThousand.end), "2027-05-18");
  // Finding the end date runs the engine, but no step is left behind in the block.
  EXPECT_EQ(tenThousand.stepKind, 0);

  RepeatBlock one = Weekly(D(2000, 1, 3), "M------");
  one.limit = 1;
  FixEndDate(one);
  EXPECT_EQ(Text(one.end), "2000-01-03");

  RepeatBlock none = Weekly(D(2000, 1, 3), "-------");
  none.limit = 5;
  // |last| still holds 2027-05-18 from above, so the next check shows that a failed search
  // overwrites it with an empty date.
  EXPECT_FALSE(LastOccurrence(none, &last));
  EXPECT_EQ(last, RepeatDate{});
  FixEndDate(none);
  EXPECT_EQ(none.end, RepeatDate{});

  // A count that runs past the handheld's last year ends where it runs out; the last occurrence
  // within the handheld's dates is another thing.
  RepeatBlock everyOtherYear = Rule(kRepeatYearlyDate, D(2026, 12, 1));
  everyOtherYear.month = 12;
  everyOtherYear.dayOfMonth = 1;
  everyOtherYear.interval = 2;
  everyOtherYear.limit = 5;
  ASSERT_TRUE(LastOccurrence(everyOtherYear, &last));
  // Five occurrences would fall in 2026, 2028, 2030, 2032 and 2034. LastOccurrence stops at the
  // handheld's last year and gives 2030, while FixedEndDate counts all five.
  EXPECT_EQ(Text(last), "2030-12-01");
  EXPECT_EQ(Text(FixedEndDate(everyOtherYear)), "2034-12-01");
  RepeatBlock weekly300 = Weekly(D(2026, 12, 1), "-T-----");
  weekly300.limit = 300;
  // 299 weeks after the first Tuesday.
  EXPECT_EQ(Text(FixedEndDate(weekly300)), "2032-08-24");

  RepeatBlock kept = Rule(kRepeatDaily, D(2000, 1, 1));
  kept.limit = 5;
  kept.end = D(2001, 1, 1);
  // The limit of 5 would give 2000-01-05, but an end date that is already set is left alone.
  FixEndDate(kept);
  EXPECT_EQ(Text(kept.end), "2001-01-01");
}

TEST_F(RepeatEngineTest, DayArithmetic) {
  // The only check on the absolute count; the differences below would hold with any first day.
  EXPECT_EQ(DayNumber(D(1990, 1, 1)), 726834);
  EXPECT_EQ(DayDifference(D(2000, 1, 1), D(2000, 3, 1)), 60);
  EXPECT_EQ(DayDifference(D(2000, 3, 1), D(2000, 1, 1)), -60);
  // 30 February does not exist, and the result is 0, the same as for two equal days. A 0 alone
  // therefore does not prove that the dates match.
  EXPECT_EQ(DayDifference(D(2000, 2, 30), D(2000, 3, 1)), 0);
  // The fourth week is the 22nd to the 28th and the last week is the month's final seven days, so
  // in March the 25th to the 28th carry both bits. In a February of 28 days the two weeks are the
  // same.
  EXPECT_EQ(WeekBits(D(2000, 3, 25)), 8 + 16);
  EXPECT_EQ(WeekBits(D(2000, 3, 24)), 8);
  EXPECT_EQ(WeekBits(D(2000, 3, 29)), 16);
  EXPECT_EQ(WeekBits(D(2001, 2, 22)), 8 + 16);
  EXPECT_EQ(WeekDay(D(1990, 1, 1)), 0);
  EXPECT_EQ(WeekDay(D(2000, 1, 16)), 6);
  RepeatDate d = D(2000, 3, 1);
  AddDays(d, -1);
  EXPECT_EQ(Text(d), "2000-02-29");
  // 366 days from 29 February 2000 go past 28 February 2001 to 1 March, as 2001 has no 29th.
  AddDays(d, 366);
  EXPECT_EQ(Text(d), "2001-03-01");
  EXPECT_LT(CompareDates(D(2000, 12, 31), D(2001, 1, 1)), 0);
  EXPECT_EQ(CompareDates(D(2000, 5, 5), D(2000, 5, 5)), 0);
  EXPECT_TRUE(IsDayOfClass(D(2000, 1, 15), kDayClassWeekend));
  EXPECT_FALSE(IsDayOfClass(D(2000, 1, 14), kDayClassWeekend));
  EXPECT_FALSE(IsDayOfClass(D(2000, 1, 14), 104));
}

// Bytes laid out by offset, as a hand-made block of a weekly rule would carry them.
std::vector<uint8_t> HandMadeWeeklyBlock() {
  // Starts with zeros, so each offset not written below is 0 and must come back as 0 when the
  // block is encoded again.
  std::vector<uint8_t> b(kRepeatBlockSize, 0);
  // Writes the low byte first, whatever the byte order of the machine that runs the test.
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  put16(0, 2000), put16(2, 1), put16(4, 12);   // start 2000-01-12
  put16(6, 2000), put16(8, 6), put16(10, 30);  // end 2000-06-30
  // The kind and the interval are both 2 here, and the 1 at offset 18 is the exceptions flag.
  put16(12, 0), put16(14, 2), put16(16, 2), put16(18, 1);
  // The three patterns follow each other without a gap, each with its terminating zero: 20 + 8 =
  // 28, 28 + 32 = 60.
  std::memcpy(&b[20], "M-W-F--", 8);
  std::memcpy(&b[28], "-------------------------------", 32);
  std::memcpy(&b[60], kEmptyRepeatGrid, 40);
  // Read as a signed 16-bit number this is -1, the nth of the block.
  put16(122, 0xFFFF);
  put16(126, 2000), put16(128, 1), put16(130, 14);  // engine state: current date
  put16(152, 2);
  return b;
}

TEST(RepeatBlockBytes, FieldsSitAtTheirOffsetsAndRoundTrip) {
  std::vector<uint8_t> bytes = HandMadeWeeklyBlock();
  RepeatBlock b;
  ASSERT_TRUE(DecodeRepeatBlock(bytes.data(), bytes.size(), &b));
  EXPECT_EQ(b.start, D(2000, 1, 12));
  EXPECT_EQ(b.end, D(2000, 6, 30));
  EXPECT_EQ(b.kind, kRepeatWeekly);
  EXPECT_EQ(b.interval, 2);
  EXPECT_EQ(b.hasExceptions, 1);
  EXPECT_STREQ(b.weekDays.data(), "M-W-F--");
  EXPECT_EQ(b.nth, -1);
  EXPECT_EQ(b.current, D(2000, 1, 14));
  EXPECT_EQ(b.found, 2);
  auto back = EncodeRepeatBlock(b);
  // The comparison covers the whole block, so the engine's state has to survive the round trip as
  // well as the rule.
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), bytes);

  RepeatBlock untouched;
  untouched.kind = 77;
  // The size must match exactly: one byte less and one byte more are both refused, and the 77
  // shows that a refused block does not overwrite the kind.
  EXPECT_FALSE(DecodeRepeatBlock(bytes.data(), bytes.size() - 1, &untouched));
  bytes.push_back(0);
  EXPECT_FALSE(DecodeRepeatBlock(bytes.data(), bytes.size(), &untouched));
  EXPECT_EQ(untouched.kind, 77);
}

TEST(RepeatBlockBytes, ExceptionBlock) {
  // Four 16-bit numbers, low byte first: 0x07D0 is 2000, then month 2, day 0x1D = 29 and kind 2
  // for a changed occurrence.
  const uint8_t bytes[8] = {0xD0, 0x07, 0x02, 0x00, 0x1D, 0x00, 0x02, 0x00};
  ExceptionBlock e;
  ASSERT_TRUE(DecodeExceptionBlock(bytes, 8, &e));
  EXPECT_EQ(e.date, D(2000, 2, 29));
  EXPECT_EQ(e.kind, kExceptionChanged);
  auto back = EncodeExceptionBlock(e);
  EXPECT_EQ(std::memcmp(back.data(), bytes, 8), 0);
  EXPECT_FALSE(DecodeExceptionBlock(bytes, 7, &e));
}

}  // namespace
}  // namespace qm
