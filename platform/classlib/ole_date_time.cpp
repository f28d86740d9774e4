// Automation dates: whole days since 1899-12-30; before that day the fraction still counts
// forward from midnight, so -1.25 is 1899-12-29 06:00.
#include "platform/classlib/ole_date_time.h"

#include <cmath>

#include "platform/win32/win_clock.h"

namespace {

// Converts calendar parts to a day number with a time fraction and back, counting whole days with
// the civil calendar helpers and the time in seconds. A failed SetDateTime marks the value
// invalid, and GetAsSystemTime then refuses it.
constexpr int64_t kSecondsPerDay = 86400;

int64_t EpochDays() { return qm::DaysFromCivil(1899, 12, 30); }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The month is checked before DaysInMonth uses it as a table index, so the order of these tests
  // matters.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    m_status = invalid;
    return 1;
  }
  const int64_t days = qm::DaysFromCivil(year, unsigned(month), unsigned(day)) - EpochDays();
  const double fraction = double(hour * 3600 + minute * 60 + second) / double(kSecondsPerDay);
  // Day -1 at 06:00 is -1 - 0.25 = -1.25; adding the fraction would give -0.75, which is day 0 at
  // 18:00.
  m_dt = days >= 0 ? double(days) + fraction : double(days) - fraction;
  m_status = valid;
  return 0;
}

bool COleDateTime::GetAsSystemTime(SYSTEMTIME* st) const {
  if (!st || m_status != valid) return false;
  double whole = std::trunc(m_dt);
  double fraction = std::fabs(m_dt - whole);
  int64_t seconds = std::llround(fraction * double(kSecondsPerDay));
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    whole += m_dt >= 0 ? 1 : -1;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  qm::CivilFromDays(EpochDays() + int64_t(whole), &year, &month, &day);
  *st = SYSTEMTIME{};
  st->wYear = WORD(year);
  st->wMonth = WORD(month);
  st->wDay = WORD(day);
  // The remainder can be as low as -6, so 11 (4 + 7) keeps the sum positive; day 0 gives 4, a
  // Thursday.
  st->wDayOfWeek = WORD(((EpochDays() + int64_t(whole)) % 7 + 11) % 7);
  st->wHour = WORD(seconds / 3600);
  st->wMinute = WORD(seconds / 60 % 60);
  st->wSecond = WORD(seconds % 60);
  return true;
}
