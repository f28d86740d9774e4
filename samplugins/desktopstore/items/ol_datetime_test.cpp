// Date-time operations: dates of 1601, 1899 and 4500 through every conversion, the time of day
// before 1899-12-30, month arithmetic that lands on no day, the no-date value and the dump.
#include "samplugins/desktopstore/items/ol_datetime.h"

#include <gtest/gtest.h>

#include "platform/crt/win_timezone.h"
#include "platform/testing/machine_fixture.h"

namespace qm::testing {
namespace {

using DateTimeTest = MachineTest;

// The dates carry no seconds because the minute count would round them, and the comparison of
// dumps at the end of each trip is to the second.
TEST_F(DateTimeTest, EveryConversionRoundTrips) {
  const struct {
    int y, m, d, h, mi, s;
  } kDates[] = {{1601, 1, 1, 0, 0, 0},    {1601, 12, 31, 23, 59, 0}, {1899, 5, 1, 13, 0, 0},
                {1899, 12, 29, 6, 0, 0},  {1899, 12, 30, 0, 0, 0},   {1900, 1, 1, 0, 0, 0},
                {2000, 2, 29, 12, 34, 0}, {4500, 12, 31, 23, 59, 0}, {4501, 1, 1, 0, 0, 0}};
  for (const auto& c : kDates) {
    SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d);
    COleDateTime value;
    DateTimeFromParts(&value, c.y, c.m, c.d, c.h, c.mi, c.s);
    ASSERT_EQ(value.GetStatus(), COleDateTime::valid);
    Date6 date{};
    Time6 time{};
    ASSERT_EQ(DateTimeToDate6(value, &date), 1);
    ASSERT_EQ(DateTimeToTime6(value, &time), 1);
    EXPECT_EQ(date.year, c.y);
    EXPECT_EQ(date.month, c.m);
    EXPECT_EQ(date.day, c.d);
    EXPECT_EQ(time.hour, c.h);
    EXPECT_EQ(time.minute, c.mi);

    COleDateTime back;
    // The date alone gives a valid value at 00:00, which DateTimeSetTime6 needs before it can put
    // the time on it.
    DateTimeFromDate6(&back, date);
    ASSERT_EQ(DateTimeSetTime6(&back, time), 1);
    EXPECT_EQ(DumpDateTime(back), DumpDateTime(value));

    FILETIME ft{};
    ASSERT_EQ(DateTimeToFileTime(value, &ft), 1);
    ASSERT_EQ(DateTimeFromFileTime(&back, ft), 1);
    EXPECT_EQ(DumpDateTime(back), DumpDateTime(value));

    const int64_t minutes = DateTimeToMinutes(value);
    DateTimeFromMinutes(&back, minutes);
    EXPECT_EQ(DumpDateTime(back), DumpDateTime(value));
    EXPECT_EQ(DateTimeMinuteOfDay(value), c.h * 60 + c.mi);
    // The weekday from the file time is checked against DayOfWeek, which works from the same
    // calendar date without the conversion.
    EXPECT_EQ(DateTimeDayOfWeek(value), DayOfWeek(c.y, c.m, c.d));
  }
  EXPECT_EQ(DateTimeToMinutes(COleDateTime(1601, 1, 1, 0, 1, 30)), 2);  // to the nearest minute
}

TEST_F(DateTimeTest, EdgeCases) {
  COleDateTime value(1899, 12, 29, 6, 0, 0);
  // The day is -1 and the quarter day is added away from zero, so 06:00 on the day before
  // 1899-12-30 is -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(value.m_dt, -1.25);
  // A span across 1899-12-30 counts from the parts.
  COleDateTime after(1899, 12, 30, 6, 0, 0);
  // Subtracting the raw doubles would give 0.25 - -1.25 = 1.5 days, or 2160 minutes; the parts
  // give the true 1440.
  EXPECT_EQ(DateTimeToMinutes(after) - DateTimeToMinutes(value), 1440);
  DateTimeAddDays(&value, 2);
  EXPECT_EQ(DumpDateTime(value), "1899/12/31 6:0:0");

  COleDateTime month(2026, 1, 31, 10, 0, 0);
  DateTimeAddMonths(&month, 1);  // 31 February
  EXPECT_EQ(month.GetStatus(), COleDateTime::invalid);
  // Set afresh because DateTimeAddMonths returns at once on the invalid value the last call left.
  month = COleDateTime(2026, 1, 31, 10, 0, 0);
  // Going back 13 months crosses two year ends, from January 2026 to December 2024, where a 31st
  // exists; the 10:00 is dropped.
  DateTimeAddMonths(&month, -13);
  EXPECT_EQ(DumpDateTime(month), "2024/12/31 0:0:0");
  DateTimeSetDay(&month, 5);
  EXPECT_EQ(DumpDateTime(month), "2024/12/5 0:0:0");

  COleDateTime keep(2026, 4, 1, 8, 15, 0);
  EXPECT_EQ(DateTimeSetDateParts(&keep, 2026, 4, 31), 0);  // no date
  EXPECT_EQ(keep.GetStatus(), COleDateTime::invalid);
  // The refused date left the value invalid, and a date set on that would lose the 08:15 expected
  // below.
  keep = COleDateTime(2026, 4, 1, 8, 15, 0);
  EXPECT_EQ(DateTimeSetDateParts(&keep, 2026, 5, 2), 1);
  EXPECT_EQ(DumpDateTime(keep), "2026/5/2 8:15:0");

  EXPECT_EQ(DateTimeIsNoDate(COleDateTime(4501, 1, 1, 0, 0, 0)), 1);
  EXPECT_EQ(DateTimeIsNoDate(COleDateTime(4501, 1, 1, 0, 0, 1)), 0);
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  // Only the prefix is compared, so the test does not depend on the numbers dumped for a value
  // without a date.
  EXPECT_EQ(DumpDateTime(invalid).rfind("INVALID ", 0), 0u);
  invalid.SetStatus(COleDateTime::null);
  EXPECT_EQ(DumpDateTime(invalid).rfind("NULL ", 0), 0u);
  Date6 date{};
  EXPECT_EQ(DateTimeToDate6(invalid, &date), 0);
  EXPECT_EQ(DateTimeToMinutes(invalid), 0);
  EXPECT_EQ(DateTimeDayOfWeek(invalid), 0);
}

}  // namespace
}  // namespace qm::testing
