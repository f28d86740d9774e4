/*
 * Moves automation dates to and from 6-byte dates and times, system times, file times and minute
 * counts by way of their calendar parts. Conversions read a value through DateTimeParts, which
 * refuses one that is not valid; only the dump reads it regardless. Setters hand the new parts to
 * SetDateTime, which leaves the value invalid when they name no real date. Nothing is kept between
 * calls, and after a void setter the value's status is the only sign of failure.
 */
#include "samplugins/desktopstore/items/ol_datetime.h"

#include <cstdio>

#include "platform/crt/win_timezone.h"
#include "platform/win32/win_clock.h"

namespace qm {
namespace {

constexpr int64_t kDayMinutes = 1440;
constexpr int64_t kTicksPerMinute = 600000000LL;

// SetDateTime answers 0 for success; this turns it into the 1 for done, 0 for refused that the
// setters return.
int Set(COleDateTime* value, int year, int month, int day, int hour, int minute, int second) {
  return value->SetDateTime(year, month, day, hour, minute, second) == 0 ? 1 : 0;
}

int64_t Days1601(int64_t year, unsigned month, unsigned day) {
  return DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
}

}  // namespace

bool DateTimeParts(const COleDateTime& value, SYSTEMTIME* st) {
  return value.GetStatus() == COleDateTime::valid && value.GetAsSystemTime(st);
}

void DateTimeFromParts(COleDateTime* value, int year, int month, int day, int hour, int minute, int second) {
  Set(value, year, month, day, hour, minute, second);
}

void DateTimeFromDate6(COleDateTime* value, const Date6& date) {
  *value = COleDateTime();
  Set(value, date.year, date.month, date.day, 0, 0, 0);
}

void DateTimeFromMinutes(COleDateTime* value, int64_t minutes) {
  *value = COleDateTime();
  DateTimeSetMinutes(value, minutes);
}

int DateTimeToDate6(const COleDateTime& value, Date6* date) {
  SYSTEMTIME st{};
  if (!date || !DateTimeParts(value, &st)) return 0;
  *date = Date6{st.wYear, st.wMonth, st.wDay};
  return 1;
}

int DateTimeToTime6(const COleDateTime& value, Time6* time) {
  SYSTEMTIME st{};
  if (!time || !DateTimeParts(value, &st)) return 0;
  *time = Time6{st.wHour, st.wMinute, st.wSecond};
  return 1;
}

int DateTimeToSystemTime(const COleDateTime& value, SYSTEMTIME* st) {
  return st && DateTimeParts(value, st) ? 1 : 0;
}

int DateTimeToFileTime(const COleDateTime& value, FILETIME* ft) {
  SYSTEMTIME st{};
  if (!ft || !DateTimeParts(value, &st)) return 0;
  return SystemTimeToFileTime(&st, ft) ? 1 : 0;
}

int DateTimeSetDate6(COleDateTime* value, const Date6& date) {
  return DateTimeSetDateParts(value, date.year, date.month, date.day);
}

int DateTimeSetTime6(COleDateTime* value, const Time6& time) {
  return DateTimeSetTimeParts(value, time.hour, time.minute, time.second);
}

int DateTimeSetDateParts(COleDateTime* value, int year, int month, int day) {
  SYSTEMTIME st{};
  // Without a valid old value there is no time of day to keep; clearing st makes the new date
  // start at 00:00.
  if (!DateTimeParts(*value, &st)) st = SYSTEMTIME{};
  return Set(value, year, month, day, st.wHour, st.wMinute, st.wSecond);
}

int DateTimeSetTimeParts(COleDateTime* value, int hour, int minute, int second) {
  SYSTEMTIME st{};
  // Unlike the date setter, this needs a valid value: there is no day to put the time on
  // otherwise, and the value stays as it was.
  if (!DateTimeParts(*value, &st)) return 0;
  return Set(value, st.wYear, st.wMonth, st.wDay, hour, minute, second);
}

int DateTimeFromFileTime(COleDateTime* value, const FILETIME& ft) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&ft, &st)) return 0;
  return SystemTimeToOleDate(value, st);
}

int DateTimeSetMinutes(COleDateTime* value, int64_t minutes) {
  // Rounds down rather than towards zero, so that the minute of the day stays in 0..1439: -1 gives
  // day -1 and minute 1439, which is 1600-12-31 23:59.
  const int64_t days = minutes >= 0 ? minutes / kDayMinutes : -((-minutes + kDayMinutes - 1) / kDayMinutes);
  const int64_t minuteOfDay = minutes - days * kDayMinutes;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(DaysFromCivil(1601, 1, 1) + days, &year, &month, &day);
  // An automation date holds the years 100 to 9999; a count beyond them marks the value invalid
  // before the parts are narrowed to int.
  if (year < 100 || year > 9999) {
    value->SetStatus(COleDateTime::invalid);
    return 0;
  }
  return Set(value, int(year), int(month), int(day), int(minuteOfDay / 60), int(minuteOfDay % 60), 0);
}

int64_t DateTimeToMinutes(const COleDateTime& value) {
  SYSTEMTIME st{};
  if (!DateTimeParts(value, &st)) return 0;
  const int64_t seconds =
      Days1601(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  // Adding half a minute before dividing rounds to the nearest: 89 seconds give 119 / 60 = 1, 90
  // give 120 / 60 = 2.
  return (seconds + 30) / 60;
}

int DateTimeMinuteOfDay(const COleDateTime& value) {
  SYSTEMTIME st{};
  return DateTimeParts(value, &st) ? st.wHour * 60 + st.wMinute : 0;
}

void DateTimeAddDays(COleDateTime* value, int32_t days) {
  // The trip through whole minutes rounds the seconds away: 08:15:30 comes out as 08:16:00 on the
  // new day.
  DateTimeSetMinutes(value, DateTimeToMinutes(*value) + int64_t(days) * kDayMinutes);
}

void DateTimeAddMonths(COleDateTime* value, int32_t months) {
  SYSTEMTIME st{};
  if (!DateTimeParts(*value, &st)) return;
  // Counts months with January of year 1 as 0. January 2026 is 24300; 13 months earlier is 24287,
  // so the year is 24287 / 12 + 1 = 2024 and the remainder 11 makes month 12.
  const int64_t index = int64_t(st.wYear) * 12 + st.wMonth - 13 + months;
  const int64_t year = index >= 0 ? index / 12 + 1 : -((-index + 11) / 12) + 1;
  const int month = int(index - (year - 1) * 12) + 1;
  Set(value, int(year), month, st.wDay, 0, 0, 0);
}

void DateTimeSetDay(COleDateTime* value, int day) {
  SYSTEMTIME st{};
  if (!DateTimeParts(*value, &st)) return;
  Set(value, st.wYear, st.wMonth, day, 0, 0, 0);
}

int DateTimeDayOfWeek(const COleDateTime& value) {
  FILETIME ft{};
  SYSTEMTIME st{};
  // Going through a file time has FileTimeToSystemTime work out the weekday, Sunday being 0; a
  // value that is not valid gives 0 as well.
  if (!DateTimeToFileTime(value, &ft) || !FileTimeToSystemTime(&ft, &st)) return 0;
  return st.wDayOfWeek;
}

int DateTimeIsNoDate(const COleDateTime& value) {
  SYSTEMTIME st{};
  return DateTimeParts(value, &st) && st.wYear == 4501 && st.wMonth == 1 && st.wDay == 1 && st.wHour == 0 &&
                 st.wMinute == 0 && st.wSecond == 0
             ? 1
             : 0;
}

FILETIME FileTimeOfMinutes(uint32_t minutes) {
  // Widened before multiplying, since 8 minutes already make 4800000000 ticks, more than 32 bits
  // hold.
  const uint64_t ticks = uint64_t(minutes) * kTicksPerMinute;
  return FILETIME{uint32_t(ticks), uint32_t(ticks >> 32)};
}

uint32_t MinutesOfFileTime(const FILETIME& ft) {
  return uint32_t(((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / kTicksPerMinute);
}

COleDateTime NoDate() { return COleDateTime(4501, 1, 1, 0, 0, 0); }

std::string DumpDateTime(const COleDateTime& value) {
  SYSTEMTIME st{};
  value.GetAsSystemTime(&st);
  const char* prefix = value.GetStatus() == COleDateTime::invalid ? "INVALID "
                       : value.GetStatus() == COleDateTime::null  ? "NULL "
                                                                  : "";
  char text[96];
  std::snprintf(text, sizeof text, "%s%d/%d/%d %d:%d:%d", prefix, st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return text;
}

int SystemTimeToOleDate(COleDateTime* date, const SYSTEMTIME& st) {
  if (!date) return 0;
  return date->SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond) == 0 ? 1 : 0;
}

}  // namespace qm
