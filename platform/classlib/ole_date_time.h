// The class library's automation date-time value: an automation DATE (days since 1899-12-30, the
// time of day as the fraction) with a status that says whether it holds a valid date, an invalid
// one or none at all. The item side and the store side exchange dates with the mail client in it.
#pragma once

#include "platform/win32/win_types.h"

using DATE = double;

class QM_PLATFORM_API COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTime() = default;
  explicit COleDateTime(DATE date) : m_dt(date) {}
  COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
  }

  // 0 and status valid for a date of the years 100..9999 with a time of day; otherwise 1, the
  // status invalid and the value unchanged.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  // The calendar parts of a valid value (false otherwise).
  bool GetAsSystemTime(SYSTEMTIME* st) const;

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }

  DATE m_dt = 0;
  DateTimeStatus m_status = valid;
};
