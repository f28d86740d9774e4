// The repeat rule between repeat block and recurrence blob fields: the alignment of the first
// date-time for each kind, the end kinds, a day the aligned month lacks, blob patterns to repeat
// kinds, and round trips of every kind the block shares with the blob.
#include "samplugins/desktopstore/items/repeat_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/machine_fixture.h"
#include "samplugins/desktopstore/items/recurrence_testing.h"

namespace qm {
namespace {

using testing::D;

// Checks the conversions against hand-worked dates and then against each other. Small builders
// make the blocks, and From runs the forward conversion and reports a refusal as a test failure.
// Two tests look at one direction each, field by field; the last sends blocks through both and
// compares whole blocks, so a field lost either way shows up. Start dates there are chosen to be
// real occurrences of their rules, and for yearly kinds the month set in the block has to match
// the start date, from which the way back takes it.
RepeatBlock Block(uint16_t kind, RepeatDate start, uint16_t interval = 1) {
  RepeatBlock b;
  b.kind = kind;
  b.start = start;
  b.interval = interval;
  return b;
}
// Copies eight bytes, so the text needs seven letters and its terminator.
RepeatBlock WeeklyBlock(RepeatDate start, const char* letters, uint16_t interval = 1) {
  RepeatBlock b = Block(kRepeatWeekly, start, interval);
  std::memcpy(b.weekDays.data(), letters, 8);
  return b;
}
// Days count from 1 to 31; a value outside that range would write beyond the marks set here.
RepeatBlock MonthlyBlock(RepeatDate start, std::vector<int> days, uint16_t interval = 1) {
  RepeatBlock b = Block(kRepeatMonthlyDate, start, interval);
  std::memset(b.monthDays.data(), '-', 31);
  for (int d : days) b.monthDays[size_t(d - 1)] = 'X';
  return b;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a refusal
// the test goes on with zeroed pattern fields.
RecurrenceFields From(const RepeatBlock& b) {
  RecurrenceFields f;
  EXPECT_TRUE(FromRepeatBlock(b, &f));
  return f;
}

class RepeatMappingTest : public testing::MachineTest {};

TEST_F(RepeatMappingTest, BlockToBlobFields) {
  RecurrenceFields daily = From(Block(kRepeatDaily, D(2000, 1, 11), 3));
  EXPECT_EQ(daily.frequency, kRecurDaily);
  EXPECT_EQ(daily.period, 4320u);
  EXPECT_EQ(daily.firstDateTime, 1440u);
  EXPECT_EQ(daily.endType, kRecurNeverEnds);
  EXPECT_EQ(daily.endDate, kLastBlobDate);
  EXPECT_EQ(daily.occurrenceCount, 10u);
  EXPECT_EQ(daily.readerVersion, kRecurVersion);
  EXPECT_EQ(daily.writerVersion2, kRecurVersion2);

  RepeatBlock biweekly = WeeklyBlock(D(2000, 1, 12), "M-W-F--", 2);
  biweekly.limit = 10;
  RecurrenceFields weekly = From(biweekly);
  EXPECT_EQ(weekly.frequency, kRecurWeekly);
  EXPECT_EQ(weekly.dayMask, 0x2Au);
  EXPECT_EQ(weekly.period, 2u);
  // The Sunday before 12 January 2000 is the 9th, day 145739 after 1 January 1601; modulo 14 days
  // that leaves 13 days, or 18720 minutes.
  EXPECT_EQ(weekly.firstDateTime, 18720u);
  EXPECT_EQ(weekly.endType, kRecurEndsAfterCount);
  EXPECT_EQ(weekly.occurrenceCount, 10u);
  // The ten fall on 12 and 14 January, 24, 26 and 28 January, 7, 9 and 11 February, then 21 and 23
  // February.
  EXPECT_EQ(weekly.endDate, BlobMinutesOfDate(D(2000, 2, 23)));
  EXPECT_EQ(weekly.startDate, BlobMinutesOfDate(D(2000, 1, 12)));

  EXPECT_EQ(From(WeeklyBlock(D(2000, 1, 16), "------S")).dayMask, 0x01u);
  EXPECT_EQ(From(MonthlyBlock(D(2000, 1, 1), {5, 20})).dayOfMonth, 20u);

  // The 31st of December 2000, every four months, aligns into April 1601: its last day.
  RecurrenceFields april = From(MonthlyBlock(D(2000, 12, 1), {31}, 4));
  EXPECT_EQ(april.firstDateTime, BlobMinutesOfDate(D(1601, 4, 30)));

  RepeatBlock until = Block(kRepeatDaily, D(2000, 1, 11));
  until.end = D(2000, 3, 1);
  RecurrenceFields ends = From(until);
  EXPECT_EQ(ends.endType, kRecurEndsOnDate);
  EXPECT_EQ(ends.endDate, BlobMinutesOfDate(D(2000, 3, 1)));

  RecurrenceFields none;
  EXPECT_FALSE(FromRepeatBlock(Block(kRepeatNone, D(2000, 1, 1)), &none));
  // A repeating kind with no day marked has no occurrence, so it is refused like the kind that
  // does not repeat.
  EXPECT_FALSE(FromRepeatBlock(WeeklyBlock(D(2000, 1, 1), "-------"), &none));
  EXPECT_EQ(none.frequency, 0);
}

TEST_F(RepeatMappingTest, BlobFieldsToBlock) {
  RecurrenceFields f;
  f.startDate = BlobMinutesOfDate(D(2000, 10, 1));
  f.frequency = kRecurYearly;
  f.patternType = kPatternMonthNth;
  f.period = 12;
  // Bit 0x04 is Tuesday, which the block numbers 1; week 5 becomes bit 1 << 4, that is 16.
  f.dayMask = 0x04;
  f.weekNumber = 5;
  f.endType = kRecurNeverEnds;
  RepeatBlock b;
  ASSERT_TRUE(ToRepeatBlock(f, &b));
  EXPECT_EQ(b.kind, kRepeatYearlyWeekDay);
  EXPECT_EQ(b.weekBit, 16);
  EXPECT_EQ(b.weekDay, 1);
  // The pattern fields name no month; October comes from the start date.
  EXPECT_EQ(b.month, 10);
  EXPECT_EQ(b.interval, 12);

  RecurrenceFields weekDays;
  weekDays.startDate = f.startDate;
  weekDays.frequency = kRecurDaily;
  weekDays.patternType = kPatternWeek;
  weekDays.dayMask = 0x3E;
  weekDays.deleted = {f.startDate};
  ASSERT_TRUE(ToRepeatBlock(weekDays, &b));
  EXPECT_EQ(b.kind, kRepeatWeekly);
  EXPECT_STREQ(b.weekDays.data(), "MTWTF--");
  EXPECT_EQ(b.hasExceptions, 1);

  RecurrenceFields monthEnd = f;
  monthEnd.frequency = kRecurMonthly;
  monthEnd.patternType = kPatternMonthEnd;
  // The block still holds the weekly rule from above, so a kind of 0 also shows that nothing of an
  // earlier result survives.
  EXPECT_FALSE(ToRepeatBlock(monthEnd, &b));
  EXPECT_EQ(b.kind, 0);
  // With Saturday and Sunday both set, Sunday wins as the lowest bit.
  EXPECT_EQ(WeekdayFromDayMask(0x41), 6);
  EXPECT_EQ(WeekdayFromDayMask(0x40), 5);
}

TEST_F(RepeatMappingTest, BlocksComeBackFromTheirBlobFields) {
  RepeatBlock grid = Block(kRepeatMonthlyGrid, D(2000, 1, 14), 2);
  std::memcpy(grid.grid.data(), kEmptyRepeatGrid, sizeof kEmptyRepeatGrid);
  // Rows are eight characters apart, so this marks Friday in the second row; 14 January 2000 is
  // the second Friday.
  grid.grid[8 + 4] = 'F';
  RepeatBlock lastWeekend = Block(kRepeatMonthlyClass, D(2000, 1, 30), 3);
  lastWeekend.weekDay = kDayClassWeekend;
  // Travels as week number 5 and has to come back as -1.
  lastWeekend.nth = -1;
  struct Case {
    const char* name;
    RepeatBlock block;
    uint16_t interval;  // as it comes back
  } cases[] = {
      {"daily", Block(kRepeatDaily, D(2000, 1, 11), 3), 3},
      {"weekly", WeeklyBlock(D(2000, 1, 12), "M-W-F--", 2), 2},
      {"monthly class", lastWeekend, 3},
      {"monthly date", MonthlyBlock(D(2000, 1, 15), {15}, 1), 1},
      {"monthly grid", grid, 2},
  };
  for (auto& c : cases) {
    for (int end = 0; end < 3; ++end) {
      SCOPED_TRACE(std::string(c.name) + (end == 0   ? " without end"
                                          : end == 1 ? " with end date"
                                                     : " with limit"));
      // A fresh copy for each ending, so that the end date of one round does not reach the next.
      RepeatBlock block = c.block;
      if (end == 1) block.end = D(2001, 6, 30);
      if (end == 2) block.limit = 7;
      RepeatBlock back;
      ASSERT_TRUE(ToRepeatBlock(From(block), &back));
      block.interval = c.interval;
      // With a limit, the fields carry a computed end date as well; equality demands that it stays
      // out of the returned block.
      EXPECT_EQ(back, block);
    }
  }

  RepeatBlock yearlyDate = Block(kRepeatYearlyDate, D(2000, 3, 15));
  yearlyDate.month = 3;
  yearlyDate.dayOfMonth = 15;
  // The fifth and last Sunday of October 2000, matching week bit 16 and week day 6.
  RepeatBlock yearlyWeekDay = Block(kRepeatYearlyWeekDay, D(2000, 10, 29));
  yearlyWeekDay.month = 10;
  yearlyWeekDay.weekBit = 16;
  yearlyWeekDay.weekDay = 6;
  RepeatBlock yearlyClass = Block(kRepeatYearlyClass, D(2000, 3, 2));
  yearlyClass.month = 3;
  yearlyClass.weekDay = kDayClassWeekDay;
  yearlyClass.nth = 2;
  for (RepeatBlock block : {yearlyDate, yearlyWeekDay, yearlyClass}) {
    SCOPED_TRACE(block.kind);
    // Every year or every other year, counted in years or in months: the blob's period and the
    // block that comes back count months.
    for (const auto& [interval, months] : {std::pair{1, 12}, {12, 12}, {2, 24}, {24, 24}}) {
      SCOPED_TRACE(interval);
      block.interval = uint16_t(interval);
      EXPECT_EQ(From(block).period, uint32_t(months));
      RepeatBlock back;
      ASSERT_TRUE(ToRepeatBlock(From(block), &back));
      RepeatBlock expected = block;
      // The interval is the one field allowed to differ: 1 comes back as 12 and 2 as 24, while 12
      // and 24 stay.
      expected.interval = uint16_t(months);
      EXPECT_EQ(back, expected);
    }
  }
}

}  // namespace
}  // namespace qm
