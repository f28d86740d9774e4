// The one "rule date": the day on which a recurring rule of the form "the n-th (or last) weekday of
// a month" falls in a given year, as time-zone transitions and yearly repeats state it.
#pragma once

#include "platform/win32/win_types.h"

namespace qm {

// |rule| is a transition date of TIME_ZONE_INFORMATION: a year of 0 makes it relative (month,
// weekday in wDayOfWeek, week 1..5 in wDay where 5 is the last, time of day); a non-zero year is an
// absolute date and comes back unchanged. A rule without a month gives an all-zero date.
SYSTEMTIME NthWeekdayOfMonth(const SYSTEMTIME& rule, int year);

}  // namespace qm
