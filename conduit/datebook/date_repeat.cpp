/*
 * Converts repeat rules between the record file's block and the handheld table record, in both
 * directions. RepeatBlockToTable normalises the dates and interval and then sets one table repeat
 * by kind; TableToRepeatBlock finds the kind from the class of the repeat information and rebuilds
 * the block, which WriteRepeatBlock encodes into a field. Exception dates travel apart from the
 * rule, as records placed after the series' event, so reading them walks the file onward from its
 * current position. Events of several days are held as daily repeats of interval 1, which the last
 * two functions create and recognise.
 */
#include "conduit/datebook/date_repeat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "conduit/datebook/date_fields.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/trace.h"
#include "samplugins/desktopstore/items/repeat_engine.h"

namespace qm {
namespace {

// Passed to TraceError together with one of the numbers below, which tells the reporting steps
// apart.
constexpr const char* kRepeatSource = "KrDates";
constexpr int32_t kLineBuildRepeat = 2035;
constexpr int32_t kLineMultiDay = 2114;
constexpr int32_t kLineWriteBlock = 2253;
constexpr int32_t kLineExceptionMemory = 2330;
constexpr int32_t kLineExceptions = 2355;

constexpr RepeatDate kFirstDate{1970, 1, 1};
constexpr RepeatDate kLastDate{2031, 12, 31};
constexpr RepeatDate kFallbackStart{1997, 1, 1};
constexpr char kDayLetters[] = "MTWTFSS";  // Monday first
// The longest whole number of years in months that the handheld's interval (1..99) holds.
constexpr int kLongestYearlyMonths = 96;

PsDate ToPsDate(const RepeatDate& d) { return PsDate{uint16_t(d.year), uint16_t(d.month), uint16_t(d.day)}; }
RepeatDate ToRepeatDate(const PsDate& d) {
  return RepeatDate{int16_t(d.year), int16_t(d.month), int16_t(d.day)};
}

// The handheld time of a date at 00:00:00, held to the handheld's range.
LONG DateToHandheld(const RepeatDate& date) {
  PsTime midnight;
  MakePsTime(&midnight, 0, 0, 0);
  int32_t t = 0;
  DesktopTimeToHandheld(ToPsDate(date), midnight, &t);
  // Midnight is taken in the local zone, so a late date can pass the limit: eight hours west of
  // UTC, 2031-12-31 lies three hours beyond kLatestRepeatTime and is held to it, which reads back
  // as 2031-12-30.
  return std::clamp<int32_t>(t, 0, kLatestRepeatTime);
}

RepeatDate HandheldToDate(LONG t) {
  PsDate date;
  HandheldTimeToDesktop(&date, nullptr, t);
  return ToRepeatDate(date);
}

// Block week days count Monday as 0; the table's count Sunday as 0.
int BlockDayToTable(int day) { return (day + 1) % 7; }
// Adding 6 steps back one day without going negative: Sunday, 0 in the table, becomes 6.
int TableDayToBlock(int day) { return (day + 6) % 7; }

// Inverse of the shift in TableToRepeatBlock: bit 2 is week index 1, bit 16 is index 4. Bit 1,
// zero and combined bits give the first week.
int WeekIndexOfBit(uint16_t bit) {
  switch (bit) {
    case 2:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    case 16:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

int32_t RepeatInterval(const RepeatBlock& block) {
  const bool yearly = block.kind == kRepeatYearlyDate || block.kind == kRepeatYearlyWeekDay;
  // An interval of 0 becomes 1 and 500 becomes 99.
  return std::clamp<int32_t>(yearly ? YearlyInterval(block) : block.interval, 1, 99);
}

LONG RepeatBlockToTable(RepeatBlock block, CDateBkRecord* record) {
  if (!record) return kTblErrBadArgument;
  const int interval = RepeatInterval(block);
  // Works on the by-value copy and must come before start and end are read, because it turns an
  // occurrence limit into an end date: a daily series from 2026-03-02 with limit 3 ends on
  // 2026-03-04.
  FixEndDate(block);
  RepeatDate start = block.start, end = block.end;
  // A series without end keeps none on the handheld: its last day would read as an end there.
  const bool noEnd = !IsValidRepeatDate(end);
  if (noEnd) end = kLastDate;
  // The start serves only to bound the end here; the record's own start time is not set. With
  // start and end both in 1960, the start becomes 1997-01-01 and the next step raises the end to
  // it.
  if (!IsValidRepeatDate(start) || CompareDates(start, kFirstDate) < 0 || CompareDates(start, kLastDate) > 0)
    start = kFallbackStart;
  if (CompareDates(end, start) < 0) end = start;
  if (CompareDates(end, kLastDate) > 0) end = kLastDate;
  const LONG startTime = DateToHandheld(start);
  const LONG endTime = noEnd ? maxDate : std::max(DateToHandheld(end), startTime);

  // Cleared before the switch, so that a kind without a case leaves the record not repeating and
  // still returns 0.
  record->StopRepeatingEvt();
  LONG s = 0;
  switch (block.kind) {
    case kRepeatDaily:
      s = record->SetRepDaily(interval, endTime, 0, 1);
      break;
    case kRepeatWeekly: {
      // Anything but '-' marks a day; a zero byte or the seventh place ends the scan. "M-W-F--"
      // marks places 0, 2 and 4, which become table bits 1, 3 and 5: 0x2A.
      BYTE mask = 0;
      for (int i = 0; i < 7 && block.weekDays[size_t(i)]; ++i)
        if (block.weekDays[size_t(i)] != '-') mask |= BYTE(1 << BlockDayToTable(i));
      s = record->SetRepWeekly(interval, endTime, 0, mask);
      break;
    }
    case kRepeatMonthlyDate: {
      // One day is passed on, so the first mark wins: marks at places 4 and 19 give day 5. Without
      // a mark it stays day 1.
      int day = 1;
      for (int i = 0; i < 31 && block.monthDays[size_t(i)]; ++i)
        if (block.monthDays[size_t(i)] != '-') {
          day = i + 1;
          break;
        }
      s = record->SetRepMonthlyByDate(interval, endTime, 0, day);
      break;
    }
    case kRepeatMonthlyGrid: {
      // Each week takes eight places, seven days and a separator. A letter at place 19 is week
      // index 2 and block day 3, a third Thursday, sent as table day 4. The first letter wins;
      // without one the rule is the first Monday.
      int week = 0, dayIndex = 1;
      for (int p = 0; p < int(block.grid.size()) && block.grid[size_t(p)]; ++p) {
        const char c = block.grid[size_t(p)];
        if (c == '-' || c == ':' || p % 8 == 7) continue;
        week = std::min(p / 8, 4);
        dayIndex = BlockDayToTable(p % 8);
        break;
      }
      s = record->SetRepMonthlyByDay(interval, endTime, 0, week, dayIndex);
      break;
    }
    case kRepeatYearlyDate:
      // The block counts months from 1 and the table from 0, so February goes out as 1. A month of
      // 0 is held to January.
      s = record->SetRepYearlyByDate(interval, endTime, 0, std::clamp(int(block.month) - 1, 0, 11),
                                     std::clamp(int(block.dayOfMonth), 1, 31));
      break;
    case kRepeatYearlyWeekDay:
      // Yearly on one week day of a month: monthly by week day every twelve months (or twelve times
      // the years), as far as the handheld's interval reaches.
      s = record->SetRepMonthlyByDay(std::min(12 * int(YearlyInterval(block)), kLongestYearlyMonths), endTime,
                                     0, WeekIndexOfBit(block.weekBit),
                                     block.weekDay <= 6 ? BlockDayToTable(block.weekDay) : 1);
      break;
    default:
      break;
  }
  return TraceError(s, kRepeatSource, kLineBuildRepeat);
}

bool TableToRepeatBlock(CDateBkRecord& record, RepeatBlock* block) {
  CRepeateDayInfo* info = nullptr;
  record.GetRepeateInfo(info);
  // Checked before the block is reset, so on false the caller's block is unchanged.
  if (!info || !block) return false;
  *block = RepeatBlock{};
  LONG start = 0, end = maxDate;
  int interval = 1;
  record.GetStartTime(start);
  info->GetEndDate(end);
  info->GetInterval(interval);
  block->start = HandheldToDate(start);
  // The table's largest date is the handheld's "no end"; its last days are real ends (a series
  // that ends later on the desktop gets its end back from there).
  if (end < maxDate) block->end = HandheldToDate(end);
  block->interval = uint16_t(interval);
  if (auto* weekly = dynamic_cast<CWeekly*>(info)) {
    block->kind = kRepeatWeekly;
    BYTE mask = 0;
    weekly->GetWeekDays(mask);
    // Mirrors the mask built in RepeatBlockToTable: 0x2A gives "M-W-F--".
    for (int i = 0; i < 7; ++i)
      block->weekDays[size_t(i)] = (mask >> BlockDayToTable(i)) & 1 ? kDayLetters[i] : '-';
  } else if (auto* byDate = dynamic_cast<CDateOfMonth*>(info)) {
    block->kind = kRepeatMonthlyDate;
    int day = 1;
    byDate->GetDayNumber(day);
    std::fill_n(block->monthDays.begin(), 31, '-');
    block->monthDays[size_t(std::clamp(day, 1, 31) - 1)] = 'X';
  } else if (auto* yearly = dynamic_cast<CDateOfYear*>(info)) {
    // A yearly interval goes out in months: a count of 12 or 24 years would read as one or two.
    block->kind = kRepeatYearlyDate;
    block->interval = uint16_t(12 * std::max(interval, 1));
    int month = 0, day = 1;
    yearly->GetMonthIndex(month);
    yearly->GetDayNumber(day);
    block->month = uint16_t(month + 1);
    block->dayOfMonth = uint16_t(day);
  } else if (auto* byDay = dynamic_cast<CDayOfMonth*>(info)) {
    int week = 0, day = 0;
    byDay->GetWeekNum(week);
    byDay->GetDayIndex(day);
    const int blockDay = TableDayToBlock(day);
    // An interval of 24 is taken as yearly, while 3 or 18 stays a monthly grid.
    if (interval >= 12 && interval % 12 == 0) {
      // Every twelve months (or a multiple) on a week day: yearly, its interval in months.
      block->kind = kRepeatYearlyWeekDay;
      // The table calls here yield only a week and a day, so the month comes from the series'
      // start.
      block->month = uint16_t(block->start.month);
      block->weekBit = uint16_t(1 << std::clamp(week, 0, 4));
      block->weekDay = uint16_t(blockDay);
    } else {
      block->kind = kRepeatMonthlyGrid;
      // The empty grid goes in first, as it would overwrite the letter. Week index 2 and block day
      // 3 put 'T' at place 19.
      std::memcpy(block->grid.data(), kEmptyRepeatGrid, sizeof kEmptyRepeatGrid);
      block->grid[size_t(std::clamp(week, 0, 4) * 8 + blockDay)] = kDayLetters[blockDay];
    }
  } else {
    block->kind = kRepeatDaily;
  }
  int exceptions = 0;
  record.GetNumExceptions(exceptions);
  // Only a flag; the dates themselves are written by WriteExceptionRecords.
  block->hasExceptions = exceptions > 0 ? 1 : 0;
  return true;
}

Status WriteRepeatBlock(CPsRecord* out, CDateBkRecord& record) {
  RepeatBlock block;
  if (!out || !TableToRepeatBlock(record, &block)) return Status(0);
  const auto bytes = EncodeRepeatBlock(block);
  return TraceError(SetDateBookField(out, kFidRepeatRule, kFieldRepeat, bytes.data(), uint32_t(bytes.size())),
                    kRepeatSource, kLineWriteBlock);
}

Status WriteExceptionRecords(CPsFile* file, CDateBkRecord& record, int32_t key,
                             const std::string& description) {
  if (!file) return Status(0);
  std::vector<RepeatDate> dates;
  LONG t = 0;
  // t holds the date just found and is handed to the next search; any nonzero status ends the
  // loop.
  for (LONG s = record.FindFirstException(t); s == 0; s = record.FindNextException(t))
    dates.push_back(HandheldToDate(t));
  std::sort(dates.begin(), dates.end(),
            [](const RepeatDate& a, const RepeatDate& b) { return CompareDates(a, b) < 0; });
  auto add = [&](const ExceptionBlock& link, bool withDescription) -> Status {
    auto r = std::make_unique<CPsRecord>();
    uint8_t keyBytes[4];
    StoreLE32(keyBytes, uint32_t(key));
    const auto linkBytes = EncodeExceptionBlock(link);
    // Each step runs only while the status is 0, so a record missing a field is not added to the
    // file.
    Status s = SetDateBookField(r.get(), kFidKey, kFieldLong, keyBytes, 4);
    if (!s) s = SetDateBookField(r.get(), kFidExceptionLink, kFieldExceptionLink, linkBytes.data(), 8);
    // The size counts the terminating zero, so an empty description still writes one byte.
    if (!s && withDescription)
      s = SetDateBookField(r.get(), kFidDbDescription, kFieldText, description.c_str(),
                           uint32_t(description.size() + 1));
    if (!s) s = file->AddRecord(std::move(r));
    // Whatever step failed, the caller gets kOutOfMemory.
    return s ? TraceError(kOutOfMemory, kRepeatSource, kLineExceptionMemory) : Status(0);
  };
  Status status = 0;
  for (const RepeatDate& d : dates)
    if ((status = add(ExceptionBlock{d, kExceptionDeleted}, true))) break;
  // Added only when every date went in. After a failure the records already added stay in the
  // file, without a closing one.
  if (!status) status = add(ExceptionBlock{RepeatDate{}, kExceptionEnd}, false);
  return TraceError(status, kRepeatSource, kLineExceptions);
}

bool ReadExceptionRecords(CPsFile* file, CDateBkRecord* record, LONG* status) {
  if (status) *status = 0;
  if (!file || !record) return false;
  bool changed = false;
  // Paired with ReturnToBookmark below; the loop is left by break, not return, so that the
  // position is restored each time.
  file->SaveBookmark();
  while (CPsRecord* r = file->NextRecord()) {
    changed |= r->m_header.status != 0;
    PsExceptionLink link;
    if (!r->GetExceptionLink(&link) || link.kind == kExceptionEnd) break;
    // Deleted and changed occurrences both become exception dates; other kinds are passed over
    // without ending the walk.
    if (link.kind != kExceptionDeleted && link.kind != kExceptionChanged) continue;
    PsTime midnight;
    MakePsTime(&midnight, 0, 0, 0);
    int32_t t = 0;
    DesktopTimeToHandheld(PsDate{link.year, link.month, link.day}, midnight, &t);
    if (!IsValidLongDate(t)) continue;
    // A failure ends the walk and is reported through status alone; dates added before it stay on
    // the record.
    if (LONG s = record->AddException(t)) {
      if (status) *status = s;
      break;
    }
  }
  file->ReturnToBookmark();
  int eventStatus = 0;
  record->GetStatus(eventStatus);
  // Only an event without a status is marked as updated, so one already set is not overwritten.
  if (changed && eventStatus == kRecStatusNone) record->SetStatus(kRecStatusUpdate);
  return changed;
}

bool IsMultiDayBanner(CDateBkRecord& record, LONG* end) {
  bool daily = false, untimed = false;
  int exceptions = 0, interval = 0;
  record.IsRepDaily(daily);
  record.IsUnTimed(untimed);
  record.GetNumExceptions(exceptions);
  CRepeateDayInfo* info = nullptr;
  record.GetRepeateInfo(info);
  if (!daily || !untimed || exceptions || !info) return false;
  info->GetInterval(interval);
  LONG start = 0, last = 0;
  record.GetStartTime(start);
  info->GetEndDate(last);
  // Counts both end days: 2 March to 4 March is 2 + 1 = 3. Up to 32 passes. The subtraction is
  // done in 64 bits so that it cannot overflow, and a series without end fails by its length.
  if (interval != 1 || (int64_t(last) - start) / 86400 + 1 >= kMaxMultiDayDays + 1) return false;
  if (end) *end = last;
  return true;
}

LONG MakeMultiDayRepeat(const CPsRecord& in, uint32_t dateFlags, CDateBkRecord* record) {
  // A record with its own repeat block keeps that rule.
  if (!record || !(dateFlags & kDateFixMultiDay) || in.FindField(kFidRepeatRule)) return 0;
  int32_t start = 0, end = 0;
  if (!ReadDateTimeFields(in, kFidDbStartDate, kFidDbStartTime, &start) ||
      !ReadDateTimeFields(in, kFidDbEndDate, kFidDbEndTime, &end))
    return 0;
  // The end field is the day after the last day, so the count is one above the event's days: 31
  // days give 32 and pass, 32 give 33 and set no repeat.
  if ((int64_t(end) - start) / 86400 + 1 > kMaxMultiDayDays) return 0;
  // Steps back from the day after to the last day: an event of 2 to 4 March has its end field on 5
  // March and repeats until 4 March.
  return TraceError(record->SetRepDaily(1, end - 86400, 0, 1), kRepeatSource, kLineMultiDay);
}

}  // namespace qm
