// The automation date value: days since 1899-12-30 with the time as the fraction (counting
// forward from midnight also before that day), and the invalid status for impossible dates.
#include "platform/classlib/ole_date_time.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Checks known dates in both directions, including days before the zero day and the lowest
// accepted year, then checks that rejected parts change the status but not the value.
TEST(OleDateTime, PartsToDateAndBack) {
  // 1900-01-01 is day 2, so noon is 2.5; six in the morning on day -1 is -1.25.
  const struct {
    int y, mo, d, h, mi, s;
    double date;
  } cases[] = {{1899, 12, 30, 0, 0, 0, 0.0},
               {1900, 1, 1, 12, 0, 0, 2.5},
               {1899, 12, 29, 6, 0, 0, -1.25},
               {2024, 3, 5, 6, 0, 0, 45356.25},
               {100, 1, 1, 0, 0, 0, -657434.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    COleDateTime value;
    ASSERT_EQ(value.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), 0);
    EXPECT_EQ(value.GetStatus(), COleDateTime::valid);
    EXPECT_DOUBLE_EQ(value.m_dt, c.date);
    SYSTEMTIME st{};
    ASSERT_TRUE(value.GetAsSystemTime(&st));
    EXPECT_EQ(st.wYear, c.y);
    EXPECT_EQ(st.wMonth, c.mo);
    EXPECT_EQ(st.wDay, c.d);
    EXPECT_EQ(st.wHour, c.h);
  }
}

TEST(OleDateTime, ImpossibleDatesAreInvalidAndKeepTheValue) {
  COleDateTime value(2.5);
  // 2023 has no 29 February, year 99 is just below the range, and month 13 and hour 24 are just
  // above theirs.
  for (auto parts : {std::array<int, 6>{2023, 2, 29, 0, 0, 0}, std::array<int, 6>{99, 1, 1, 0, 0, 0},
                     std::array<int, 6>{2024, 13, 1, 0, 0, 0}, std::array<int, 6>{2024, 1, 1, 24, 0, 0}}) {
    EXPECT_EQ(value.SetDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]), 1);
    EXPECT_EQ(value.GetStatus(), COleDateTime::invalid);
    EXPECT_DOUBLE_EQ(value.m_dt, 2.5);
  }
  SYSTEMTIME st{};
  EXPECT_FALSE(value.GetAsSystemTime(&st));
  // A null status blocks the conversion just as invalid does, although m_dt still holds 2.5.
  value.SetStatus(COleDateTime::null);
  EXPECT_FALSE(value.GetAsSystemTime(&st));
}

}  // namespace
