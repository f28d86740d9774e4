// Calendar and daylight-time arithmetic: see zone_rules.h.
#include "platform/crt/zone_rules.h"

#include <cctype>

#include "platform/win32/win_clock.h"

namespace qm::tz {
namespace {

SYSTEMTIME Rule(WORD month, WORD week, WORD hour) {
  SYSTEMTIME r{};
  r.wMonth = month;
  r.wDay = week;
  r.wDayOfWeek = 0;  // Sunday
  r.wHour = hour;
  return r;
}

int64_t TimeOfDay(const SYSTEMTIME& st) { return st.wHour * 3600 + st.wMinute * 60 + st.wSecond; }

// Whether the two transitions of the local standard year of `utc` put `utc` in daylight time.
// Each transition is given as a universal instant.
bool InDaylight(int64_t utc, int64_t daylightStart, int64_t standardStart) {
  if (daylightStart < standardStart) return utc >= daylightStart && utc < standardStart;
  return utc >= daylightStart || utc < standardStart;  // southern hemisphere: across the new year
}

}  // namespace

int WeekdayFromDays(int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }  // 1970-01-01: Thursday

bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kLengths[month - 1] + (month == 2 && IsLeapYear(year));
}

int64_t SecondsFromSystemTime(const SYSTEMTIME& st) {
  return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * kSecondsPerDay + TimeOfDay(st);
}

SYSTEMTIME SystemTimeFromSeconds(int64_t seconds) { return SystemTimeFromMillis(seconds * 1000); }

bool IsValidSystemTime(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

bool TransitionInYear(const SYSTEMTIME& rule, int year, SYSTEMTIME* when) {
  if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wHour > 23 || rule.wMinute > 59 || rule.wSecond > 59)
    return false;
  if (rule.wYear != 0) {
    if (rule.wYear != year || rule.wDay < 1 || rule.wDay > DaysInMonth(year, rule.wMonth)) return false;
    *when = SystemTimeFromSeconds(SecondsFromSystemTime(rule));
    return true;
  }
  if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6) return false;
  const int64_t first = DaysFromCivil(year, rule.wMonth, 1);
  int64_t day = first + (rule.wDayOfWeek - WeekdayFromDays(first) + 7) % 7 + (rule.wDay - 1) * 7;
  // Week 5 is the last such weekday, which in most months is the fourth.
  while (day >= first + DaysInMonth(year, rule.wMonth)) day -= 7;
  *when = SystemTimeFromSeconds(day * kSecondsPerDay + TimeOfDay(rule));
  return true;
}

bool Zone::RulesFor(int year, SYSTEMTIME* daylightStart, SYSTEMTIME* standardStart) const {
  if (!hasDaylight) return false;
  if (!stringRules)
    return TransitionInYear(daylightDate, year, daylightStart) &&
           TransitionInYear(standardDate, year, standardStart);
  // The runtime's rules for a zone string are the United States' of the year, at 2:00.
  SYSTEMTIME start, end;
  if (year >= 2007) {
    start = Rule(3, 2, 2);
    end = Rule(11, 1, 2);
  } else if (year >= 1987) {
    start = Rule(4, 1, 2);
    end = Rule(10, 5, 2);
  } else {
    start = Rule(4, 5, 2);
    end = Rule(10, 5, 2);
  }
  return TransitionInYear(start, year, daylightStart) && TransitionInYear(end, year, standardStart);
}

int32_t BiasAtUtc(const Zone& zone, int64_t utc, bool* daylight) {
  const int32_t standard = zone.bias + zone.standardBias;
  const int32_t summer = zone.bias + zone.daylightBias;
  bool isDaylight = false;
  if (zone.hasDaylight) {
    const int year = SystemTimeFromSeconds(utc - standard * 60).wYear;
    SYSTEMTIME start, end;
    if (zone.RulesFor(year, &start, &end))
      isDaylight = InDaylight(utc, SecondsFromSystemTime(start) + standard * 60,
                              SecondsFromSystemTime(end) + summer * 60);
  }
  if (daylight) *daylight = isDaylight;
  return isDaylight ? summer : standard;
}

int32_t BiasAtLocal(const Zone& zone, int64_t local, bool* daylight) {
  const int32_t standard = zone.bias + zone.standardBias;
  const int32_t summer = zone.bias + zone.daylightBias;
  // Read as daylight time the moment must fall in daylight time. That holds for both readings of the
  // hour that occurs twice (the earlier, daylight one wins) and fails in the skipped hour.
  bool result = false;
  BiasAtUtc(zone, local + summer * 60, &result);
  if (daylight) *daylight = result;
  return result ? summer : standard;
}

bool ParseZoneString(const std::string& text, Zone* zone) {
  size_t i = 0;
  auto letters = [&] {
    const size_t start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(start, i - start);
  };
  auto number = [&](int64_t* value) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    *value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && *value < 100000)
      *value = *value * 10 + (text[i++] - '0');
    return true;
  };
  Zone z;
  z.standardName = letters();
  if (z.standardName.empty()) return false;
  // "UTC" alone is a zone string; "Europe/Berlin" is not.
  if (i < text.size() && text[i] != '+' && text[i] != '-' &&
      !std::isdigit(static_cast<unsigned char>(text[i])))
    return false;
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) sign = text[i++] == '-' ? -1 : 1;
  int64_t hours = 0, minutes = 0, seconds = 0;
  if (number(&hours) && i < text.size() && text[i] == ':') {
    ++i;
    if (number(&minutes) && i < text.size() && text[i] == ':') {
      ++i;
      number(&seconds);
    }
  }
  z.bias = static_cast<int32_t>(sign * (hours * 60 + minutes));
  z.daylightName = letters();
  z.hasDaylight = !z.daylightName.empty();
  z.daylightBias = z.hasDaylight ? -60 : 0;
  z.stringRules = true;
  *zone = z;
  return true;
}

}  // namespace qm::tz
