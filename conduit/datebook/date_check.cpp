/*
 * Checks one appointment field by field, corrects bad values in the record itself and reports each
 * correction. The record check fixes the description, dates, times, alarm and note, then hands the
 * corrected start date to the repeat check. That check either ends a repetition with a bad pattern
 * or passes a usable stop date to the exception check, which drops exceptions outside the window.
 * The field check's state is reset first, since the reports and the final result depend on it.
 */
#include "conduit/datebook/date_check.h"

#include <cstdio>

#include "conduit/datebook/date_records.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/record_match.h"
#include "foundation/tz_date_time.h"

namespace qm {

namespace {

constexpr size_t kDescriptionLimit = 256;
constexpr size_t kNoteLimit = 4192;
// A pass removes at most one exception, so this bounds both the passes and the removals.
constexpr int kMaxExceptionPasses = 100;

// DescribeChecked takes no argument, so the record reaches it through this pointer, which is null
// outside a check.
CDateBkRecord* g_checked = nullptr;  // the record under the check, for the header line

std::string DescribeChecked() { return g_checked ? RecordLogDescription(*g_checked) : std::string(); }

// Both ends count as inside, and only whole days are compared.
bool InWindow(const PsDate& d, const PsDate& first, const PsDate& last) {
  return DayOf(d) >= DayOf(first) && DayOf(d) <= DayOf(last);
}
bool TimeBefore(const PsTime& a, const PsTime& b) { return PsTimeToSeconds(a) < PsTimeToSeconds(b); }

PsDate DateOfHandheld(LONG t) {
  PsDate date;
  PsTime time;
  HandheldTimeToDesktop(&date, &time, int32_t(t));
  return date;
}

}  // namespace

// An exception count that cannot be read is treated like an empty list: nothing is removed and the
// result is 0.
int32_t CheckDateBookExceptionDates(CDateBkRecord& r, const PsDate& startDate, const PsDate& stopDate) {
  int count = 0;
  if (r.GetNumExceptions(count) || !count) return 0;
  bool removed = false;
  for (int pass = 0; pass < kMaxExceptionPasses; ++pass) {
    LONG date = 0;
    bool removedThisPass = false;
    // The date is both the cursor of the walk and the key for the removal. After a removal the
    // walk starts again from 0 rather than going on through a list that has just changed.
    for (LONG s = r.FindFirstException(date); s == 0; s = r.FindNextException(date)) {
      const PsDate d = DateOfHandheld(date);
      if (InWindow(d, startDate, stopDate)) continue;
      ReportBadDate("ExceptionDate", kFieldExceptionRemoved, d.year, d.month, d.day);
      r.RemoveException(date);
      removedThisPass = removed = true;
      break;
    }
    // Stops once a pass removed nothing, the count cannot be read or no exceptions are left.
    if (!removedThisPass || r.GetNumExceptions(count) || !count) break;
  }
  return removed ? kFieldExceptionRemoved : 0;
}

// A bad value is not repaired on its own: whichever test sets a reason, the event stops repeating.
// A failed read returns at once and leaves the pattern as it is.
int32_t CheckDateBookRepeatFields(CDateBkRecord& r, const PsDate& startDate) {
  bool repeating = false;
  if (r.IsRepeatingEvt(repeating) || !repeating) return 0;
  CRepeateDayInfo* info = nullptr;
  if (LONG s = r.GetRepeateInfo(info)) return ReportFieldAccessError(int32_t(s));
  if (!info) return 0;
  int32_t reason = 0;
  LONG end = 0;
  if (LONG s = info->GetEndDate(end)) return ReportFieldAccessError(int32_t(s));
  PsDate stop = DateOfHandheld(end);
  // An open-ended series gets the last handheld date as its stop, so the range test below and the
  // exception window have a real day to work with.
  if (stop.year == 0 || end >= maxDate) stop = kHandheldLastDate;
  if (!IsValidDate(stop) || DayOf(stop) < DayOf(startDate) || !IsInHandheldRange(stop)) {
    reason = kFieldBadDate;
    ReportBadDate("StopDate", kFieldBadDate, stop.year, stop.month, stop.day);
  }
  int interval = 0;
  if (LONG s = info->GetInterval(interval)) return ReportFieldAccessError(int32_t(s));
  if (interval < 1 || interval > 99) reason = ReportBadFieldNumber("Interval", kFieldBadInterval, interval);
  bool is = false;
  // The comma operator runs the query and then tests the flag it filled. The matching branch also
  // decides which class the repeat info is cast to, so cast and query must stay paired.
  if (r.IsRepDaily(is), is) {
  } else if (r.IsRepWeekly(is), is) {
    BYTE mask = 0;
    if (LONG s = static_cast<CWeekly*>(info)->GetWeekDays(mask)) return ReportFieldAccessError(int32_t(s));
    // Only the low seven bits count as days: a mask of 0x80 gives 0 and is reported, while 0x41
    // passes.
    if (!(mask & 0x7F)) reason = ReportBadFieldNumber("RepeatWeekly", kFieldNoDays, mask);
  } else if (r.IsRepMonthlyByDay(is), is) {
    int week = 0, day = 0;
    if (LONG s = static_cast<CDayOfMonth*>(info)->GetWeekNum(week)) return ReportFieldAccessError(int32_t(s));
    if (LONG s = info->GetDayIndex(day)) return ReportFieldAccessError(int32_t(s));
    if (week < 0 || week > 4) reason = ReportBadFieldNumber("Repeat MonthlyByDay", kFieldNoWeek, week);
    if (day < 0 || day > 6) reason = ReportBadFieldNumber("Repeat MonthlyByDay", kFieldNoDay, day);
  } else if (r.IsRepMonthlyByDate(is), is) {
    int day = 0;
    if (LONG s = static_cast<CDateOfMonth*>(info)->GetDayNumber(day))
      return ReportFieldAccessError(int32_t(s));
    if (day < 1 || day > 31) reason = ReportBadFieldNumber("Repeat MonthlyByDate", kFieldBadDay, day);
  } else if (r.IsRepYearlyByDate(is), is) {
    int month = 0, day = 0;
    auto* yearly = static_cast<CDateOfYear*>(info);
    if (LONG s = yearly->GetMonthIndex(month)) return ReportFieldAccessError(int32_t(s));
    if (LONG s = yearly->GetDayNumber(day)) return ReportFieldAccessError(int32_t(s));
    // The month is an index from 0 but is logged from 1, so index 12 with day 5 is reported as
    // 13/5.
    if (month < 0 || month > 11 || day < 1 || day > 31) {
      char text[64];
      std::snprintf(text, sizeof text, "mm/dd = %ld/%ld", long(month + 1), long(day));
      reason = ReportBadField("Repeat YearlyByDate", kFieldBadRepeat, text);
    }
  }
  // Returns before the exception check, which runs only for a pattern that is kept.
  if (reason) {
    r.StopRepeatingEvt();
    ReportBadField("Repeat Pattern", kFieldBadRepeat, "Changed to Non-Repeating event");
    return kFieldBadRepeat;
  }
  return CheckDateBookExceptionDates(r, startDate, stop);
}

int32_t CheckDateBookRecordFields(CDateBkRecord& r, int32_t mode) {
  ResetFieldCheck(mode, &DescribeChecked);
  g_checked = &r;
  // Clears the pointer on every return path, including the early ones after a failed read or
  // write.
  struct Clear {
    ~Clear() { g_checked = nullptr; }
  } clear;
  std::string text;
  if (LONG s = r.GetDescription(text)) return ReportFieldAccessError(int32_t(s));
  if (int32_t s = TruncateFieldText(text, kDescriptionLimit)) {
    ReportBadField("Description", s, text);
    r.SetDescription(text);
  }
  int status = 0;
  if (LONG s = r.GetStatus(status)) return ReportFieldAccessError(int32_t(s));
  // A deleted record has only its description checked.
  if (status == kRecStatusDelete) return 0;
  bool untimed = false;
  if (LONG s = r.IsUnTimed(untimed)) return ReportFieldAccessError(int32_t(s));
  LONG start = 0, end = 0;
  if (LONG s = r.GetStartTime(start)) return ReportFieldAccessError(int32_t(s));
  if (LONG s = r.GetEndTime(end)) return ReportFieldAccessError(int32_t(s));
  PsDate startDate, endDate;
  PsTime startTime, endTime;
  HandheldTimeToDesktop(&startDate, &startTime, int32_t(start));
  HandheldTimeToDesktop(&endDate, &endTime, int32_t(end));
  bool changed = false;
  // Validity is tested before the day comparison. An invalid or too early start moves to the first
  // handheld date, a too late one to the last.
  if (!IsValidDate(startDate) || DayOf(startDate) < DayOf(kHandheldFirstDate)) {
    ReportBadDate("StartDate", kFieldBadDate, startDate.year, startDate.month, startDate.day);
    startDate = kHandheldFirstDate;
    changed = true;
  } else if (DayOf(startDate) > DayOf(kHandheldLastDate)) {
    ReportBadDate("StartDate", kFieldBadDate, startDate.year, startDate.month, startDate.day);
    startDate = kHandheldLastDate;
    changed = true;
  }
  // The event must end on its start day, and the start is already corrected here, so a moved start
  // takes the end with it. An event from 7/9 10:00 to 7/10 11:30 becomes 7/9 10:00 to 11:30.
  if (DayOf(endDate) != DayOf(startDate)) {
    ReportBadDate("EndDate", kFieldBadDate, endDate.year, endDate.month, endDate.day);
    endDate = startDate;
    changed = true;
  }
  if (!untimed) {
    if (!IsValidPsTime(startTime)) {
      ReportBadTime("StartTime", kFieldBadTime, startTime.hour, startTime.minute, startTime.third);
      MakePsTime(&startTime, 12, 0, 0);
      changed = true;
    }
    // Runs after the start time is settled: if a bad start became 12:00, an end of 11:30 becomes
    // 12:00 too. Equal times are accepted.
    if (TimeBefore(endTime, startTime)) {
      ReportBadTime("EndTime", kFieldBadTime, endTime.hour, endTime.minute, endTime.third);
      endTime = startTime;
      changed = true;
    }
  }
  if (changed) {
    int32_t s32 = 0, e32 = 0;
    DesktopTimeToHandheld(startDate, startTime, &s32);
    DesktopTimeToHandheld(endDate, endTime, &e32);
    if (LONG s = r.SetStartTime(s32)) return ReportFieldAccessError(int32_t(s));
    if (LONG s = r.SetEndTime(e32)) return ReportFieldAccessError(int32_t(s));
    char line[96];
    std::snprintf(line, sizeof line, "%d/%d/%d from %d:%02d to %d:%02d", startDate.month, startDate.day,
                  startDate.year, startTime.hour, startTime.minute, endTime.hour, endTime.minute);
    ReportBadField("DateTimeFields", kFieldTimeCorrected, line);
  }
  bool alarm = false;
  if (LONG s = r.IsAlarmSet(alarm)) return ReportFieldAccessError(int32_t(s));
  if (alarm) {
    int unit = 0, amount = 0;
    if (LONG s = r.GetAlarmAdvUnit(unit)) return ReportFieldAccessError(int32_t(s));
    r.GetAlarmAdvTime(amount);
    bool fixed = false;
    // A bad unit replaces the amount as well, because the old amount was counted in that unit; the
    // new 5 then passes the range test below.
    if (unit < 0 || unit > 2) {
      ReportBadFieldNumber("AdvUnits", kFieldBadAlarmUnit, unit);
      unit = 0;
      amount = 5;
      fixed = true;
    }
    if (amount < 0 || amount > 99) {
      ReportBadFieldNumber("AdvTime", kFieldBadAlarmTime, amount);
      amount = 5;
      fixed = true;
    }
    if (fixed) {
      if (LONG s = r.SetAlarmAdvUnit(unit)) return ReportFieldAccessError(int32_t(s));
      if (LONG s = r.SetAlarmAdvTime(amount)) return ReportFieldAccessError(int32_t(s));
    }
  }
  if (LONG s = r.GetNote(text)) return ReportFieldAccessError(int32_t(s));
  if (int32_t s = TruncateFieldText(text, kNoteLimit)) {
    ReportBadField("Notes", s, text);
    r.SetNote(text);
  }
  // Uses the corrected start date, so the stop date and exceptions are measured against what the
  // record now holds. The return value is not needed, as the result comes from the field check's
  // state.
  CheckDateBookRepeatFields(r, startDate);
  return GetFieldCheckState();
}

}  // namespace qm
