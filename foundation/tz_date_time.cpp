// The time-zone code's date-time value and the time-of-day operations with their day carry.
#include "foundation/tz_date_time.h"

#include "foundation/record_match.h"
#include "platform/crt/win_timezone.h"

namespace qm {

namespace {

// Converts times of day to counts of seconds or minutes and back, and hands whatever lies outside
// one day back as a signed number of days. Carry does that split for both units;
// AddMinutesToDateTime and CTzDateTime::PlusMinutes add its result to the date's day number, so
// month ends and leap days are left to the calendar functions. CTzDateTime keeps the fields as
// signed 16-bit words and works out the weekday again whenever its constructor or SetSystemTime
// sets the date.
constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kMinutesPerDay = 1440;

// Splits a signed count into a count within [0, perDay) and the carry of whole days.
int32_t Carry(int64_t* count, int64_t perDay) {
  int64_t carry = 0;
  if (*count < 0) {
    // Rounds the days up so that the rest is not negative. With 86400 a day, -1 gives carry -1 and
    // rest 86399, -86400 gives -1 and 0, and -86401 gives -2 and 86399.
    carry = -((perDay - 1 - *count) / perDay);
    *count -= carry * perDay;
  }
  if (*count >= perDay) {
    carry += *count / perDay;
    *count %= perDay;
  }
  return int32_t(carry);
}

}  // namespace

// The fields are checked one by one, so 24:01 passes too. They are unsigned, which makes a lower
// bound needless.
bool IsValidPsTime(const PsTime& t) { return t.hour <= 24 && t.minute <= 60 && t.third <= 60; }

void MakePsTime(PsTime* time, int32_t hour, int32_t minute, int32_t second) {
  if (!time) return;
  // No range check: the values are narrowed to 16 unsigned bits, so -1 would be stored as 65535,
  // which IsValidPsTime rejects.
  time->hour = uint16_t(hour);
  time->minute = uint16_t(minute);
  time->third = uint16_t(second);
}

int32_t PsTimeToSeconds(const PsTime& t) { return int32_t(t.hour) * 3600 + t.minute * 60 + t.third; }
int32_t PsTimeToMinutes(const PsTime& t) { return int32_t(t.hour) * 60 + t.minute; }

int32_t SecondsToPsTime(int32_t seconds, PsTime* time) {
  int64_t s = seconds;
  // The carry is returned even when time is null, as MakePsTime then just skips the store.
  const int32_t carry = Carry(&s, kSecondsPerDay);
  MakePsTime(time, int32_t(s / 3600), int32_t(s % 3600 / 60), int32_t(s % 60));
  return carry;
}

int32_t MinutesToPsTime(int32_t minutes, PsTime* time) {
  int64_t m = minutes;
  const int32_t carry = Carry(&m, kMinutesPerDay);
  MakePsTime(time, int32_t(m / 60), int32_t(m % 60), 0);
  return carry;
}

void AddMinutesToDateTime(const PsDate& date, const PsTime& time, int32_t minutes, PsDate* outDate,
                          PsTime* outTime) {
  PsTime moved;
  // A stored 24:00 counts as 86400 seconds and so comes out as 00:00 of the next day. The sum is
  // made in 64 bits but must fit in 32.
  const int32_t carry = SecondsToPsTime(int32_t(int64_t(minutes) * 60 + PsTimeToSeconds(time)), &moved);
  if (outTime) *outTime = moved;
  if (outDate) *outDate = DayNumberToDate(DateToDayNumber(date) + carry);
}

int32_t MinutesBetween(const PsDate& date1, const PsTime& time1, const PsDate& date2, const PsTime& time2) {
  const int64_t days = int64_t(DateToDayNumber(date2)) - DateToDayNumber(date1);
  // The division cuts toward zero: 90 seconds give 1 and -90 give -1.
  return int32_t((days * kSecondsPerDay + PsTimeToSeconds(time2) - PsTimeToSeconds(time1)) / 60);
}

CTzDateTime::CTzDateTime(const PsDate& date, const PsTime& time)
    : m_hour(int16_t(time.hour)),
      m_minute(int16_t(time.minute)),
      m_second(int16_t(time.third)),
      m_timeValid(1),
      m_year(int16_t(date.year)),
      m_month(int16_t(date.month)),
      m_day(int16_t(date.day)),
      m_dateValid(1) {
  UpdateWeekday();
}

void CTzDateTime::UpdateWeekday() { m_weekday = DayOfWeek(m_year, m_month, m_day); }

void CTzDateTime::SetSystemTime(const SYSTEMTIME& st) {
  m_year = int16_t(st.wYear);
  m_month = int16_t(st.wMonth);
  m_day = int16_t(st.wDay);
  m_hour = int16_t(st.wHour);
  m_minute = int16_t(st.wMinute);
  m_second = int16_t(st.wSecond);
  m_dateValid = m_timeValid = 1;
  UpdateWeekday();
}

int32_t CTzDateTime::GetDate(PsDate* date) const {
  if (date) *date = PsDate{uint16_t(m_year), uint16_t(m_month), uint16_t(m_day)};
  return m_dateValid == 1 ? 0 : -1;
}

int32_t CTzDateTime::GetTime(PsTime* time) const {
  if (time) MakePsTime(time, m_hour, m_minute, m_second);
  return m_timeValid == 1 ? 0 : -1;
}

int32_t CTzDateTime::GetDateTime(PsDate* date, PsTime* time) const {
  // Both parts are fetched before the results are looked at, so an invalid date does not keep the
  // time from being copied.
  const int32_t d = GetDate(date);
  const int32_t t = GetTime(time);
  return d == 0 && t == 0 ? 0 : -1;
}

int32_t CTzDateTime::Equal(const CTzDateTime& a, const CTzDateTime& b) {
  return a.m_year == b.m_year && a.m_month == b.m_month && a.m_day == b.m_day && a.m_hour == b.m_hour &&
         a.m_minute == b.m_minute && a.m_second == b.m_second;
}

int32_t CTzDateTime::Greater(const CTzDateTime& a, const CTzDateTime& b) {
  // Ordered from year down to second, so the first field that differs decides.
  const int16_t left[] = {a.m_year, a.m_month, a.m_day, a.m_hour, a.m_minute, a.m_second};
  const int16_t right[] = {b.m_year, b.m_month, b.m_day, b.m_hour, b.m_minute, b.m_second};
  for (int i = 0; i < 6; ++i)
    if (left[i] != right[i]) return left[i] > right[i];
  return 0;
}

int32_t CTzDateTime::Less(const CTzDateTime& a, const CTzDateTime& b) {
  return !Greater(a, b) && !Equal(a, b);
}

CTzDateTime CTzDateTime::PlusMinutes(const CTzDateTime& value, int32_t minutes) {
  PsDate date;
  PsTime time;
  value.GetDate(&date);
  value.GetTime(&time);
  PsTime moved;
  // 23:00:30 plus 90 minutes is 1380 + 90 = 1470, which gives 00:30 and a carry of 1. The 30
  // seconds are lost here, since PsTimeToMinutes does not count them.
  const int32_t carry = MinutesToPsTime(PsTimeToMinutes(time) + minutes, &moved);
  return CTzDateTime(DayNumberToDate(DateToDayNumber(date) + carry), moved);
}

}  // namespace qm
