// Calendar and daylight-time arithmetic of the simulated machine: civil dates as day counts, the
// date of a time-zone transition rule in a year, and a zone's bias at a universal or local instant.
// Pure: it reads no clock, registry or environment; time_zone.cpp and crt_time.cpp feed it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win_types.h"

namespace qm::tz {

constexpr int64_t kSecondsPerDay = 86400;

// The day counts and SYSTEMTIME forms are the clock's (win_clock.h); these add what rules need.
QM_PLATFORM_API bool IsLeapYear(int64_t year);
QM_PLATFORM_API int DaysInMonth(int64_t year, int month);
// Weekday (0 = Sunday) of a day counted from 1970-01-01.
QM_PLATFORM_API int WeekdayFromDays(int64_t days);
// Seconds since 1970-01-01 00:00 of a SYSTEMTIME's date and time (milliseconds and weekday
// ignored, fields not checked), and the SYSTEMTIME of such a count (weekday filled in).
QM_PLATFORM_API int64_t SecondsFromSystemTime(const SYSTEMTIME& st);
QM_PLATFORM_API SYSTEMTIME SystemTimeFromSeconds(int64_t seconds);
// True when the fields form a real date and time in years 1601..30827 (weekday not checked).
QM_PLATFORM_API bool IsValidSystemTime(const SYSTEMTIME& st);

// The wall-clock moment a transition rule of a zone record falls on in `year`. A rule with wYear 0
// recurs: wMonth, wDayOfWeek (0 = Sunday) and wDay as the week 1..5, 5 meaning the last such
// weekday of the month; wHour/wMinute/wSecond the time. A rule with a year is an absolute date and
// applies in that year only. False when the rule does not apply (month 0, another year, bad fields).
QM_PLATFORM_API bool TransitionInYear(const SYSTEMTIME& rule, int year, SYSTEMTIME* when);

// A zone as the conversions use it: the minutes of a Win32 zone record (UTC = local + bias +
// the standard or daylight bias), or a zone string of the runtime, whose daylight rules follow the
// year the way the runtime's rules for zone strings do.
struct QM_PLATFORM_API Zone {
  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 0;
  SYSTEMTIME standardDate{};  // change to standard time, on the daylight wall clock
  SYSTEMTIME daylightDate{};  // change to daylight time, on the standard wall clock
  bool stringRules = false;   // a zone string: rules by year, standardDate/daylightDate unused
  bool hasDaylight = false;
  std::string standardName;
  std::string daylightName;

  // The two rules in force in `year`; false when the zone keeps standard time that year.
  bool RulesFor(int year, SYSTEMTIME* daylightStart, SYSTEMTIME* standardStart) const;
};

// Bias in minutes (UTC = local + bias) at a universal instant, in seconds since 1970.
QM_PLATFORM_API int32_t BiasAtUtc(const Zone& zone, int64_t utcSeconds, bool* daylight = nullptr);

// Bias in minutes for a local wall-clock time. A time that occurs twice (the hour before the change
// to standard time) counts as daylight time; a time skipped by the change to daylight time counts
// as standard time, so it lands after the change.
QM_PLATFORM_API int32_t BiasAtLocal(const Zone& zone, int64_t localSeconds, bool* daylight = nullptr);

// A zone string of the runtime: standard name (letters), hours west of UTC with an optional sign
// and ":minutes[:seconds]", then an optional daylight name; anything after it is ignored. A string
// that does not start with a letter gives false.
QM_PLATFORM_API bool ParseZoneString(const std::string& text, Zone* zone);

}  // namespace qm::tz
