// Date arithmetic of the mail client, on the machine's clock, calendar and time zone.
#include "platform/mailclient/mail_time.h"

#include <cmath>

#include "platform/crt/win_timezone.h"
#include "platform/win32/win_clock.h"

namespace qm::mail {
namespace {

// Days from 1601-01-01 to 1899-12-30, and from 1970-01-01 to 1899-12-30.
constexpr int64_t kDaysTo1899 = 109205;
// The two constants together shift between the 1601 and 1970 epochs: 109205 + 25569 = 134774 days.
constexpr int64_t kDays1899From1970 = -25569;

}  // namespace

int64_t NowFileTimeTicks() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// An automation date's integer part counts days and its fraction, always taken as positive,
// the time of day; -1.25 is 1899-12-29 06:00.
bool TicksFromDate(DATE date, int64_t* ticks) {
  // The lower bound is 1601-01-01, tick 0, and the upper is the last second of 9999. NaN and
  // infinities are refused first, since the integer casts below cannot hold them.
  if (!std::isfinite(date) || date < -109205.0 || date > 2958465.99999) return false;
  double whole = std::trunc(date);
  double frac = std::fabs(date - whole);
  int64_t day = static_cast<int64_t>(whole) + kDaysTo1899;
  // Rounding to whole milliseconds absorbs the error of the binary fraction. A fraction that
  // rounds up to 86400000 ms carries into the next day by the addition.
  int64_t t = day * kTicksPerDay + static_cast<int64_t>(std::llround(frac * 86400000.0)) * 10000;
  if (t < 0) return false;
  *ticks = t;
  return true;
}

DATE DateFromTicks(int64_t ticks) {
  // Milliseconds are the finest unit an automation date keeps reliably.
  int64_t ms = ticks / 10000;
  int64_t day = ms / 86400000 - kDaysTo1899;
  double frac = static_cast<double>(ms % 86400000) / 86400000.0;
  // Before 1899-12-30 the fraction is subtracted, the reverse of TicksFromDate: day -1 with 0.25
  // gives -1.25, not -0.75.
  return day >= 0 ? day + frac : day - frac;
}

bool DateToParts(DATE date, SYSTEMTIME* st) {
  int64_t ticks = 0;
  if (!TicksFromDate(date, &ticks)) return false;
  int64_t ms = ticks / 10000;
  int64_t days = ms / 86400000 - kDaysTo1899 + kDays1899From1970;
  int64_t y;
  unsigned m, d;
  qm::CivilFromDays(days, &y, &m, &d);
  int64_t rest = ms % 86400000;
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // 11 is Thursday's 4 plus 7, which keeps the sum positive for days before 1970: day -1 gives 10
  // % 7 = 3, Wednesday.
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(rest / 3600000);
  st->wMinute = static_cast<WORD>(rest / 60000 % 60);
  st->wSecond = static_cast<WORD>(rest / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rest % 1000);
  return true;
}

bool DateFromParts(const SYSTEMTIME& st, DATE* date) {
  // The weekday is not looked at. Day 31 passes here for each month; the round trip below settles
  // the month's real length.
  if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59)
    return false;
  int64_t days = qm::DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  int64_t y;
  unsigned m, d;
  qm::CivilFromDays(days, &y, &m, &d);
  // 31 April counts on to 1 May, so the day comes back as 1 and differs.
  if (d != st.wDay) return false;  // 31 April and the like
  // Days since 1899-12-30: 1900-01-01 is day -25567 from 1970, so rel is 2, and noon makes the
  // date 2.5.
  int64_t rel = days - kDays1899From1970;
  int64_t ms = ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000LL + st.wMilliseconds;
  double frac = static_cast<double>(ms) / 86400000.0;
  *date = rel >= 0 ? rel + frac : rel - frac;
  return true;
}

namespace {
FILETIME ToFileTime(int64_t ticks) {
  return {static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
          static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}
int64_t FromFileTime(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
}  // namespace

int64_t LocalToUtc(int64_t localTicks) {
  FILETIME local = ToFileTime(localTicks), utc;
  // When the conversion fails the ticks come back unshifted, so callers get no sign of it;
  // UtcToLocal does the same.
  return LocalFileTimeToFileTime(&local, &utc) ? FromFileTime(utc) : localTicks;
}

int64_t UtcToLocal(int64_t utcTicks) {
  FILETIME utc = ToFileTime(utcTicks), local;
  return FileTimeToLocalFileTime(&utc, &local) ? FromFileTime(local) : utcTicks;
}

}  // namespace qm::mail
