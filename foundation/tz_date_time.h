// The date-time value of the time-zone code (CTzDateTime: the record file's 6-byte date and time
// with their valid flags and the weekday), the time-of-day operations on 6-byte times with their
// day carry, and the names under which callers know the rule date of rule_date.h. The calendar
// itself (day numbers from 1601) is record_match.h's.
#pragma once

#include <cstdint>

#include "foundation/record_model.h"
#include "foundation/rule_date.h"
#include "platform/win32/win_types.h"

namespace qm {

// The date of a time-zone transition rule in `year` (a rule with a year is returned as it is).
// The same rule date under the names its callers use.
inline SYSTEMTIME DstRuleToSystemTime(const SYSTEMTIME& rule, int year) {
  return NthWeekdayOfMonth(rule, year);
}
inline void RuleDate(SYSTEMTIME* out, const SYSTEMTIME& rule, int year) {
  if (out) *out = NthWeekdayOfMonth(rule, year);
}

// Time-of-day operations on the record file's times (the seconds are the third word). The time
// check lets 24:00 and minute 60 pass, as stored times may carry them.
bool IsValidPsTime(const PsTime& time);
void MakePsTime(PsTime* time, int32_t hour, int32_t minute, int32_t second);
int32_t PsTimeToSeconds(const PsTime& time);
int32_t PsTimeToMinutes(const PsTime& time);
// The time of a signed count of seconds (minutes) in a day; the result is the day carry.
int32_t SecondsToPsTime(int32_t seconds, PsTime* time);
int32_t MinutesToPsTime(int32_t minutes, PsTime* time);
// Date and time moved by signed minutes.
void AddMinutesToDateTime(const PsDate& date, const PsTime& time, int32_t minutes, PsDate* outDate,
                          PsTime* outTime);
// Signed minutes from the first date and time to the second, truncated.
int32_t MinutesBetween(const PsDate& date1, const PsTime& time1, const PsDate& date2, const PsTime& time2);

class CTzDateTime {
 public:
  CTzDateTime() = default;
  CTzDateTime(const PsDate& date, const PsTime& time);
  ~CTzDateTime() {}

  void SetSystemTime(const SYSTEMTIME& st);
  // 0 when the part is valid, else -1; the part is copied either way.
  int32_t GetDate(PsDate* date) const;
  int32_t GetTime(PsTime* time) const;
  int32_t GetDateTime(PsDate* date, PsTime* time) const;

  int16_t GetYear() const { return m_year; }
  int16_t GetMonth() const { return m_month; }
  int16_t GetDay() const { return m_day; }
  int32_t GetWeekday() const { return m_weekday; }

  // Field by field (year, month, day, hour, minute, second); the flags are not compared.
  static int32_t Equal(const CTzDateTime& a, const CTzDateTime& b);
  static int32_t Greater(const CTzDateTime& a, const CTzDateTime& b);
  static int32_t Less(const CTzDateTime& a, const CTzDateTime& b);
  // Moved by signed minutes; the seconds are dropped.
  static CTzDateTime PlusMinutes(const CTzDateTime& value, int32_t minutes);
  static CTzDateTime MinusMinutes(const CTzDateTime& value, int32_t minutes) {
    return PlusMinutes(value, -minutes);
  }

  int16_t m_hour = 0;
  int16_t m_minute = 0;
  int16_t m_second = 0;
  int32_t m_timeValid = 0;
  int16_t m_year = 0;
  int16_t m_month = 0;
  int16_t m_day = 0;
  int32_t m_dateValid = 0;
  int32_t m_weekday = 0;  // 0 Sunday .. 6 Saturday

 private:
  void UpdateWeekday();
};

}  // namespace qm
