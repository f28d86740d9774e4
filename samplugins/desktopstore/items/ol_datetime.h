// The date-time operations with which every item converter moves dates between the translation
// manager's 6-byte dates and times, MAPI file times, system time records, minute counts since
// 1601 and the mail client's automation dates (COleDateTime: valid, invalid or null). Counts and
// spans are computed from the calendar parts, never from the raw doubles, so dates before
// 1899-12-30 (whose time of day counts forward from midnight) behave like any other.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/ole_date_time.h"
#include "platform/win32/win_types.h"

namespace qm {

struct Date6 {
  uint16_t year, month, day;
};
struct Time6 {
  uint16_t hour, minute, second;
};

// A valid date-time's calendar parts; false for an invalid or null one.
bool DateTimeParts(const COleDateTime& value, SYSTEMTIME* st);
void DateTimeFromParts(COleDateTime* value, int year, int month, int day, int hour, int minute, int second);
void DateTimeFromDate6(COleDateTime* value, const Date6& date);
void DateTimeFromMinutes(COleDateTime* value, int64_t minutes);
int DateTimeToDate6(const COleDateTime& value, Date6* date);
int DateTimeToTime6(const COleDateTime& value, Time6* time);
int DateTimeToSystemTime(const COleDateTime& value, SYSTEMTIME* st);
int DateTimeToFileTime(const COleDateTime& value, FILETIME* ft);
int DateTimeSetDate6(COleDateTime* value, const Date6& date);
int DateTimeSetTime6(COleDateTime* value, const Time6& time);
int DateTimeSetDateParts(COleDateTime* value, int year, int month, int day);
int DateTimeSetTimeParts(COleDateTime* value, int hour, int minute, int second);
int DateTimeFromFileTime(COleDateTime* value, const FILETIME& ft);
int DateTimeSetMinutes(COleDateTime* value, int64_t minutes);
// Whole minutes since 1601-01-01 00:00, to the nearest minute; 0 for a value that is not valid.
int64_t DateTimeToMinutes(const COleDateTime& value);
// A minute count as a FILETIME's ticks and back (whole minutes, the rest dropped).
FILETIME FileTimeOfMinutes(uint32_t minutes);
uint32_t MinutesOfFileTime(const FILETIME& ft);
int DateTimeMinuteOfDay(const COleDateTime& value);
void DateTimeAddDays(COleDateTime* value, int32_t days);
// The same day |months| later, at 00:00; invalid when that day does not exist in the month.
void DateTimeAddMonths(COleDateTime* value, int32_t months);
void DateTimeSetDay(COleDateTime* value, int day);
int DateTimeDayOfWeek(const COleDateTime& value);
// The mail client's no-date value, 4501-01-01 00:00:00.
int DateTimeIsNoDate(const COleDateTime& value);
COleDateTime NoDate();
std::string DumpDateTime(const COleDateTime& value);
// Sets |date| to the system time; 1 when the date is valid, else 0.
int SystemTimeToOleDate(COleDateTime* date, const SYSTEMTIME& st);

}  // namespace qm
