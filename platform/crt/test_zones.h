// Zone records the time tests share: transition rules, records built from them, and instants.
#pragma once

#include <cstdint>

#include "platform/crt/win_timezone.h"
#include "platform/win32/win_clock.h"

namespace qm::testzones {

// A transition rule: the week-th (5 = last) weekday of the month at hour:minute; a year makes it
// an absolute date (week is then the day of the month).
inline SYSTEMTIME Rule(WORD month, WORD week, WORD hour, WORD weekday = 0, WORD year = 0, WORD minute = 0) {
  SYSTEMTIME r{};
  r.wYear = year;
  r.wMonth = month;
  r.wDay = week;
  r.wDayOfWeek = weekday;
  r.wHour = hour;
  r.wMinute = minute;
  return r;
}

// A record with a daylight bias of -60 when it has a daylight rule.
inline TIME_ZONE_INFORMATION Record(LONG bias, const char* standard, SYSTEMTIME standardDate,
                                    const char* daylight, SYSTEMTIME daylightDate) {
  TIME_ZONE_INFORMATION info{};
  info.Bias = bias;
  SetZoneName(info.StandardName, standard);
  info.StandardDate = standardDate;
  SetZoneName(info.DaylightName, daylight);
  info.DaylightDate = daylightDate;
  info.DaylightBias = daylightDate.wMonth ? -60 : 0;
  return info;
}

// Second Sunday of March to first Sunday of November, 2:00.
inline TIME_ZONE_INFORMATION Eastern() { return Record(300, "EST", Rule(11, 1, 2), "EDT", Rule(3, 2, 2)); }
// Daylight time from the first Sunday of October 2:00 to the first Sunday of April 3:00.
inline TIME_ZONE_INFORMATION Sydney() { return Record(-600, "AEST", Rule(4, 1, 3), "AEDT", Rule(10, 1, 2)); }

// Seconds since 1970 of a universal (or wall-clock) date and time.
inline int64_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace qm::testzones
