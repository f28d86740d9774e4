// Repeat blocks to the table library's repeats and back, exception records and multi-day events,
// in a pinned zone.
#include "conduit/datebook/date_repeat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/testdata/datebook_test_support.h"

namespace qm {
namespace {

using testing::LocalTime;

template <size_t N>
void Put(std::array<char, N>& field, const char* text) {
  std::memcpy(field.data(), text, std::min(N, std::strlen(text)));
}

RepeatBlock Block(uint16_t kind, uint16_t interval, RepeatDate end = {}) {
  RepeatBlock b;
  b.start = {2026, 3, 2};
  b.end = end;
  b.kind = kind;
  b.interval = interval;
  return b;
}

class DateRepeatTest : public testing::DateBookTest {};

// What the handheld makes of each block, and the block it gives back.
TEST_F(DateRepeatTest, BlocksToHandheldRepeatsAndBack) {
  struct Case {
    const char* name;
    RepeatBlock block;
    const char* table;  // brand interval end-date first/second detail
    RepeatBlock back;   // the rule part written back
  };
  auto weekly = Block(kRepeatWeekly, 2, {2026, 12, 28});
  Put(weekly.weekDays, "M-W-F--");
  auto monthly = Block(kRepeatMonthlyDate, 1);
  Put(monthly.monthDays, "----X--------------X-----------");
  auto monthlyBack = monthly;
  std::fill_n(monthlyBack.monthDays.begin(), 31, '-');
  monthlyBack.monthDays[4] = 'X';  // one day of the month on the handheld
  auto grid = Block(kRepeatMonthlyGrid, 3);
  Put(grid.grid, kEmptyRepeatGrid);
  grid.grid[2 * 8 + 3] = 'T';  // third Thursday
  auto lastSunday = Block(kRepeatMonthlyGrid, 1);
  Put(lastSunday.grid, kEmptyRepeatGrid);
  lastSunday.grid[4 * 8 + 6] = 'S';
  auto yearlyWeek = Block(kRepeatYearlyWeekDay, 12);  // second Tuesday of March
  yearlyWeek.month = 3;
  yearlyWeek.weekBit = 2;
  yearlyWeek.weekDay = 1;
  auto everyOtherYearWeek = yearlyWeek;
  everyOtherYearWeek.interval = 24;
  auto yearly = Block(kRepeatYearlyDate, 1, {2030, 2, 14});
  yearly.month = 2;
  yearly.dayOfMonth = 14;
  // A yearly interval is written back in months: no count of years can be taken for it.
  auto yearlyBack = yearly;
  yearlyBack.interval = 12;
  auto everyOtherYear = yearly;
  everyOtherYear.interval = 2;
  auto everyOtherYearBack = yearly;
  everyOtherYearBack.interval = 24;
  const Case cases[] = {
      {"weekly", weekly, "2 i2 2026-12-28 w0x2A", weekly},
      {"monthly by date", monthly, "4 i1 2031-12-31 d5", monthlyBack},
      {"grid", grid, "3 i3 2031-12-31 k2 d4", grid},
      {"last week", lastSunday, "3 i1 2031-12-31 k4 d0", lastSunday},
      {"yearly by week day", yearlyWeek, "3 i12 2031-12-31 k1 d2", yearlyWeek},
      {"yearly by week day, every other year", everyOtherYearWeek, "3 i24 2031-12-31 k1 d2",
       everyOtherYearWeek},
      {"yearly by date", yearly, "5 i1 2030-2-14 m1 d14", yearlyBack},
      {"yearly by date, every other year", everyOtherYear, "5 i2 2030-2-14 m1 d14", everyOtherYearBack},
      {"yearly by date, every other year in months", everyOtherYearBack, "5 i2 2030-2-14 m1 d14",
       everyOtherYearBack},
      {"daily, interval 0", Block(kRepeatDaily, 0), "1 i1 2031-12-31 d1", Block(kRepeatDaily, 1)},
      {"daily, interval 500", Block(kRepeatDaily, 500), "1 i99 2031-12-31 d1", Block(kRepeatDaily, 99)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDateBkRecord r;
    r.SetStartTime(LocalTime(2026, 3, 2, 9));
    ASSERT_EQ(RepeatBlockToTable(c.block, &r), 0);
    CRepeateDayInfo* info = nullptr;
    r.GetRepeateInfo(info);
    ASSERT_NE(info, nullptr);
    int interval = 0, a = 0, b = 0;
    LONG end = 0;
    info->GetInterval(interval);
    info->GetEndDate(end);
    PsDate endDate;
    HandheldTimeToDesktop(&endDate, nullptr, end);
    std::string detail;
    if (auto* w = dynamic_cast<CWeekly*>(info)) {
      BYTE mask = 0;
      w->GetWeekDays(mask);
      char text[16];
      std::snprintf(text, sizeof text, "w0x%02X", mask);
      detail = text;
    } else if (auto* m = dynamic_cast<CDayOfMonth*>(info)) {
      m->GetWeekNum(a), info->GetDayIndex(b);
      detail = "k" + std::to_string(a) + " d" + std::to_string(b);
    } else if (auto* y = dynamic_cast<CDateOfYear*>(info)) {
      y->GetMonthIndex(a), y->GetDayNumber(b);
      detail = "m" + std::to_string(a) + " d" + std::to_string(b);
    } else if (auto* d = dynamic_cast<CDateOfMonth*>(info)) {
      d->GetDayNumber(a);
      detail = "d" + std::to_string(a);
    } else {
      info->GetDayIndex(a);
      detail = "d" + std::to_string(a);
    }
    EXPECT_EQ(std::to_string(info->GetMyBrand()) + " i" + std::to_string(interval) + " " +
                  std::to_string(endDate.year) + "-" + std::to_string(endDate.month) + "-" +
                  std::to_string(endDate.day) + " " + detail,
              c.table);
    RepeatBlock back;
    ASSERT_TRUE(TableToRepeatBlock(r, &back));
    RepeatBlock expected = c.back;
    expected.interval = c.back.interval ? c.back.interval : 1;
    EXPECT_EQ(back, expected);
  }
}

TEST_F(DateRepeatTest, KindsTheHandheldLacksAndEndsThatMeanNoEnd) {
  for (uint16_t kind : {0, 6, 8, 9, 10, 11}) {
    CDateBkRecord r;
    r.SetRepDaily(1, maxDate, 0, 0);
    EXPECT_EQ(RepeatBlockToTable(Block(kind, 1), &r), 0);
    bool repeating = true;
    r.IsRepeatingEvt(repeating);
    EXPECT_FALSE(repeating) << kind;
  }
  // The table's largest date alone is no end: the handheld's last days are ends of their own.
  struct Case {
    LONG end;
    RepeatDate written;
  } const cases[] = {
      {LocalTime(2031, 12, 29), {2031, 12, 29}},
      {LocalTime(2031, 12, 30), {2031, 12, 30}},
      {LocalTime(2031, 12, 31, 12), {2031, 12, 31}},
      {maxDate, {}},
  };
  for (const Case& c : cases) {
    CDateBkRecord r;
    r.SetStartTime(LocalTime(2026, 3, 2, 9));
    r.SetRepDaily(1, c.end, 0, 1);
    RepeatBlock b;
    ASSERT_TRUE(TableToRepeatBlock(r, &b));
    EXPECT_EQ(b.end, c.written) << c.end;
  }
  CDateBkRecord r;
  r.SetStartTime(LocalTime(2026, 3, 2, 9));
  r.SetRepDaily(1, LocalTime(2032, 1, 1, 12), 0, 1);  // seen from the east of universal time
  RepeatBlock b;
  ASSERT_TRUE(TableToRepeatBlock(r, &b));
  EXPECT_EQ(b.end, RepeatDate{});
  // An occurrence limit becomes the end date; a start outside the handheld's range becomes 1997.
  RepeatBlock limited = Block(kRepeatDaily, 1);
  limited.limit = 3;
  ASSERT_EQ(RepeatBlockToTable(limited, &r), 0);
  CRepeateDayInfo* info = nullptr;
  r.GetRepeateInfo(info);
  LONG end = 0;
  info->GetEndDate(end);
  EXPECT_EQ(end, LocalTime(2026, 3, 4));
  RepeatBlock early = Block(kRepeatDaily, 1, {1960, 1, 1});
  early.start = {1960, 1, 1};
  ASSERT_EQ(RepeatBlockToTable(early, &r), 0);
  r.GetRepeateInfo(info);
  info->GetEndDate(end);
  EXPECT_EQ(end, LocalTime(1997, 1, 1));  // an end before the start is the start
}

TEST_F(DateRepeatTest, ExceptionRecordsFollowTheSeries) {
  CDateBkRecord series;
  series.SetStartTime(LocalTime(2026, 3, 2, 9));
  series.SetRepDaily(1, maxDate, 0, 1);
  for (LONG t : {LocalTime(2026, 3, 9), LocalTime(2026, 3, 4), LocalTime(2026, 3, 5)}) series.AddException(t);
  CPsFile file;
  file.Header().type = TypeWord(DataKind::kDateBook);
  auto event = std::make_unique<CPsRecord>();
  ASSERT_EQ(WriteRepeatBlock(event.get(), series), Status(0));
  file.AddRecord(std::move(event));
  ASSERT_EQ(WriteExceptionRecords(&file, series, 7, "Walk"), Status(0));
  auto after = std::make_unique<CPsRecord>();
  after->m_header.status = kRecModified;
  file.AddRecord(std::move(after));
  ASSERT_EQ(file.GetCount(), 6);
  std::vector<std::string> lines;
  file.BeginRecords();
  while (CPsRecord* r = file.NextRecord()) {
    PsExceptionLink link;
    if (!r->GetExceptionLink(&link)) continue;
    int32_t key = 0;
    r->GetFieldLong(kFidKey, &key);
    lines.push_back(std::to_string(link.year) + "-" + std::to_string(link.month) + "-" +
                    std::to_string(link.day) + " " + std::to_string(link.kind) + " " + std::to_string(key) +
                    " " + r->GetFieldText(kFidDbDescription));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"2026-3-4 1 7 Walk", "2026-3-5 1 7 Walk", "2026-3-9 1 7 Walk",
                                             "0-0-0 4 7 "}));

  // Read back from the event on: the dates return, the position stays, and the walk stops at the
  // closing record (the changed record after it is not the series').
  file.BeginRecords();
  CPsRecord* first = file.NextRecord();
  uint8_t block[kPsRepeatBlockSize];
  ASSERT_EQ(first->GetRepeatBlock(block), 1);
  CDateBkRecord back;
  LONG status = -1;
  EXPECT_FALSE(ReadExceptionRecords(&file, &back, &status));
  EXPECT_EQ(status, 0);
  int count = 0;
  back.GetNumExceptions(count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(file.NextRecord(), &**std::next(file.Records().begin()));
}

TEST_F(DateRepeatTest, MultiDayEventsAreShortDailyRepeats) {
  // The end field of an untimed event is the day after its last day.
  struct Case {
    int days;
    bool repeats;
  } const cases[] = {{3, true}, {31, true}, {32, false}, {40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    CPsRecord in;
    WriteDateTimeFields(&in, kFidDbStartDate, kFidDbStartTime, LocalTime(2026, 3, 2));
    WriteDateTimeFields(&in, kFidDbEndDate, kFidDbEndTime, LocalTime(2026, 3, 2) + c.days * 86400);
    CDateBkRecord r;
    r.SetStartTime(LocalTime(2026, 3, 2));
    r.SetUnTimed(true);
    EXPECT_EQ(MakeMultiDayRepeat(in, 0, &r), 0);  // not flagged: nothing
    bool repeating = true;
    r.IsRepeatingEvt(repeating);
    EXPECT_FALSE(repeating);
    EXPECT_EQ(MakeMultiDayRepeat(in, kDateFixMultiDay, &r), 0);
    r.IsRepeatingEvt(repeating);
    EXPECT_EQ(repeating, c.repeats);
    LONG end = 0;
    EXPECT_EQ(IsMultiDayBanner(r, &end), c.repeats);
    if (c.repeats) {
      EXPECT_EQ(end, LocalTime(2026, 3, 2) + (c.days - 1) * 86400);
    }
  }
}

TEST_F(DateRepeatTest, NewRepeatInfoGivesADailyRepeatOnce) {
  CDateBkRecord r;
  EXPECT_EQ(r.NewRepeateInfo(), 0);
  bool daily = false;
  r.IsRepDaily(daily);
  EXPECT_TRUE(daily);
  r.SetRepWeekly(2, maxDate, 0, 0x2A);
  EXPECT_EQ(r.NewRepeateInfo(), 0);
  bool weekly = false;
  r.IsRepWeekly(weekly);
  EXPECT_TRUE(weekly);  // an existing repeat stays
  CDateBkTable table;
  CBaseRecord* added = nullptr;
  table.AppendBlankRecord(&added);
  EXPECT_EQ(table.RunDates(), 0);
}

// Day strings and grids without any letter or without their terminator: the scans stay inside the
// block and the defaults hold.
TEST_F(DateRepeatTest, DayStringsWithoutLettersOrTerminators) {
  RepeatBlock noLetters = Block(kRepeatMonthlyGrid, 1);
  noLetters.grid.fill('-');
  RepeatBlock full = Block(kRepeatMonthlyDate, 1);
  full.monthDays.fill('-');
  RepeatBlock weekly = Block(kRepeatWeekly, 1);
  weekly.weekDays.fill('W');  // no terminator: seven days are read
  for (const RepeatBlock& b : {noLetters, full, weekly}) {
    CDateBkRecord r;
    r.SetStartTime(LocalTime(2026, 3, 2, 9));
    ASSERT_EQ(RepeatBlockToTable(b, &r), 0);
    CRepeateDayInfo* info = nullptr;
    r.GetRepeateInfo(info);
    ASSERT_NE(info, nullptr);
    int a = -1, day = -1;
    BYTE mask = 0;
    if (auto* grid = dynamic_cast<CDayOfMonth*>(info)) {
      grid->GetWeekNum(a);
      info->GetDayIndex(day);
      EXPECT_EQ(a * 10 + day, 1);  // first week, Monday
    } else if (auto* date = dynamic_cast<CDateOfMonth*>(info)) {
      date->GetDayNumber(a);
      EXPECT_EQ(a, 1);
    } else if (auto* w = dynamic_cast<CWeekly*>(info)) {
      w->GetWeekDays(mask);
      EXPECT_EQ(mask, 0x7F);
    }
  }
}

// West of the handheld's latest repeat time the last day's midnight lies beyond it: the end is held
// to that time. A series without end keeps none, whatever the zone.
TEST_F(DateRepeatTest, RepeatEndsAreHeldToTheLatestHandheldTime) {
  Pin(testzones::Record(480, "PST", testzones::Rule(11, 1, 2), "PDT", testzones::Rule(3, 2, 2)));
  const struct {
    RepeatDate end;
    LONG held;
    RepeatDate back;
  } kCases[] = {{{2031, 12, 31}, 1956459600, {2031, 12, 30}}, {{}, maxDate, {}}};
  for (const auto& c : kCases) {
    CDateBkRecord r;
    r.SetStartTime(LocalTime(2026, 3, 2, 9));
    RepeatBlock block = Block(kRepeatDaily, 1);
    block.end = c.end;
    ASSERT_EQ(RepeatBlockToTable(block, &r), 0);
    CRepeateDayInfo* info = nullptr;
    r.GetRepeateInfo(info);
    LONG held = 0;
    info->GetEndDate(held);
    EXPECT_EQ(held, c.held);
    RepeatBlock back;
    ASSERT_TRUE(TableToRepeatBlock(r, &back));
    EXPECT_EQ(back.end, c.back);
  }
}

}  // namespace
}  // namespace qm
