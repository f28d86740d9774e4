/*
 * Works out a relative rule by starting from the first of a month, moving forward to the wanted
 * weekday and then by whole weeks, with FILETIME arithmetic carrying across month and year ends.
 */
#include "foundation/rule_date.h"

#include "platform/crt/win_timezone.h"

namespace qm {

namespace {

constexpr int64_t kTicksPerDay = 864000000000LL;

void AddDays(FILETIME* ft, int64_t days) {
  uint64_t v = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  // A negative day count wraps in unsigned arithmetic, so adding it subtracts.
  v += uint64_t(days * kTicksPerDay);
  ft->dwLowDateTime = DWORD(v);
  ft->dwHighDateTime = DWORD(v >> 32);
}

}  // namespace

SYSTEMTIME NthWeekdayOfMonth(const SYSTEMTIME& rule, int year) {
  if (rule.wYear != 0) return rule;
  SYSTEMTIME none{};
  if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6)
    return none;
  SYSTEMTIME day{};
  day.wYear = WORD(year);
  day.wMonth = rule.wMonth;
  day.wDay = 1;
  day.wHour = rule.wHour;
  day.wMinute = rule.wMinute;
  day.wSecond = rule.wSecond;
  day.wMilliseconds = rule.wMilliseconds;
  const bool last = rule.wDay == 5;
  if (last) {  // the first day of the next month, then back a week
    if (day.wMonth == 12) {
      day.wMonth = 1;
      day.wYear = WORD(year + 1);
    } else {
      day.wMonth = WORD(day.wMonth + 1);
    }
  }
  FILETIME ft{};
  if (!SystemTimeToFileTime(&day, &ft) || !FileTimeToSystemTime(&ft, &day)) return none;
  // For the last Sunday of October 2024 the start is Friday, November 1: shift 0 - 5 + 7 = 2 gives
  // November 3, and a week back is October 27.
  if (rule.wDayOfWeek != day.wDayOfWeek) {
    int64_t shift = int64_t(rule.wDayOfWeek) - int64_t(day.wDayOfWeek);
    if (rule.wDayOfWeek < day.wDayOfWeek) shift += 7;
    AddDays(&ft, shift);
  }
  if (last)
    AddDays(&ft, -7);
  else if (rule.wDay > 1)
    AddDays(&ft, int64_t(rule.wDay - 1) * 7);
  SYSTEMTIME out{};
  if (!FileTimeToSystemTime(&ft, &out)) return none;
  return out;
}

}  // namespace qm
