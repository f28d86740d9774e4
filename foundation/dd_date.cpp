// The date classes. Adding days walks month by month the way the stored dates expect (a date
// may leave 1601..4500 and then turns invalid); loading a stored date keeps its flags as they
// were written. Local time comes from the platform runtime, never the host's zone.
#include "foundation/dd_date.h"

#include <cstdio>

#include "platform/crt/crt_time.h"
#include "platform/win32/win_clock.h"

namespace qm {

// Both ends count as valid. The upper one lies below 2^31, which is what lets LocalParts narrow a
// checked value to 32 bits.
bool IsValidTimeValue(int64_t value) { return value >= 1 && value <= kMaxDateTimeValue; }

namespace {

constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The local time of a valid time value (the platform runtime takes 32-bit values, which every
// valid one is).
bool LocalParts(int64_t value, struct tm* out) {
  // This check has to come before the cast: a larger value would lose its high bits and could pass
  // for some other time.
  if (!IsValidTimeValue(value)) return false;
  const crt::time32_t t = crt::time32_t(value);
  const struct tm* parts = crt::localtime(&t);
  if (!parts) return false;
  *out = *parts;
  return true;
}

int32_t Sign(int32_t a, int32_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

}  // namespace

}  // namespace qm

// The run-time chain leads from CDDateTime straight to CObject, so IsKindOf does not report a
// CDDateTime as a CDDate although the C++ class derives from it.
IMPLEMENT_SERIAL(CDDate, CObject, 1)
IMPLEMENT_SERIAL(CDDateTime, CObject, 1)

void CDDate::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // The stored form is five 32-bit words, 20 bytes. Their order is the file format and must
    // match the loading branch.
    ar << LONG(m_year) << LONG(m_month) << LONG(m_day) << LONG(m_valid) << LONG(m_leap);
  } else {
    LONG words[5];
    for (LONG& w : words) ar >> w;
    m_year = words[0];
    m_month = words[1];
    m_day = words[2];
    m_valid = words[3];
    m_leap = words[4];
  }
}

void CDDate::Clear() { m_year = m_month = m_day = m_valid = m_leap = 0; }

int32_t CDDate::CopyFrom(const CDDate& other) {
  m_year = other.m_year;
  m_month = other.m_month;
  m_day = other.m_day;
  m_valid = other.m_valid;
  m_leap = other.m_leap;
  return m_valid;
}

void CDDate::UpdateLeap() {
  // Years outside 1601..4500 are never marked leap, so even 1600 gets 0. Within the range 1900
  // fails the century rule and 2000 passes it.
  m_leap = m_year >= 1601 && m_year <= 4500 && m_year % 4 == 0 && (m_year % 100 != 0 || m_year % 400 == 0);
}

void CDDate::Validate() {
  // DaysInMonth reads m_leap, so the leap flag must be current before this runs; with a stale 0,
  // 29 February 2000 would be rejected.
  m_valid = m_year >= 1601 && m_year <= 4500 && m_month >= 1 && m_month <= 12 && m_day >= 1 &&
            m_day <= DaysInMonth(m_month);
}

// The fields are kept even when the date is invalid: Set(2000, 2, 30) returns 0 and leaves
// 2000-2-30 in place.
int32_t CDDate::Set(int32_t year, int32_t month, int32_t day) {
  m_year = year;
  m_month = month;
  m_day = day;
  UpdateLeap();
  Validate();
  return m_valid;
}

int32_t CDDate::SetFromWords(const uint16_t* words) {
  // Null leaves the old date untouched, so a return of 0 here does not mean the object was
  // cleared.
  if (!words) return 0;
  return Set(words[0], words[1], words[2]);
}

int32_t CDDate::SetSpecial(int32_t kind) {
  switch (kind) {
    case qm::kDateNow:
    case qm::kDateToday: {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      return Set(now.wYear, now.wMonth, now.wDay);
    }
    case qm::kDateFirst:
      return Set(1601, 1, 1);
    case qm::kDateLast:
      return Set(4500, 12, 31);
    default:
      Clear();
      return 0;
  }
}

int32_t CDDate::SetFromTime(int64_t timeValue) {
  struct tm parts {};
  if (!qm::LocalParts(timeValue, &parts)) {
    Clear();
    return 0;
  }
  // The tm fields count years from 1900 and months from 0, so 100, 2, 7 becomes 2000-3-7.
  return Set(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

int32_t CDDate::IsValid() {
  // Only a flag of 0 is worked out again. After a direct write to the public fields, a flag of 1
  // stays 1 whatever they hold.
  if (!m_valid) Validate();
  return m_valid;
}

int32_t CDDate::Compare(const CDDate& other) const {
  // The flags are read as they stand, unlike in IsValid. A loaded date with good fields but flag 0
  // ranks as invalid until IsValid has been called on it.
  if (!m_valid) return other.m_valid ? -1 : 0;
  if (!other.m_valid) return 1;
  if (int32_t c = qm::Sign(m_year, other.m_year)) return c;
  if (int32_t c = qm::Sign(m_month, other.m_month)) return c;
  return qm::Sign(m_day, other.m_day);
}

void CDDate::NormaliseMonth() {
  while (m_month > 12) {
    ++m_year;
    m_month -= 12;
    // The leap flag must follow each year step, because AddDays asks for the month's length
    // straight afterwards.
    UpdateLeap();
  }
  while (m_month < 1) {
    --m_year;
    m_month += 12;
    UpdateLeap();
  }
}

int32_t CDDate::AddDays(int32_t count) {
  if (!m_valid) return 0;
  // The sum is made in 64 bits so that a large count cannot overflow it.
  int64_t day = int64_t(m_day) + count;
  // Going forward, the current month's length is taken off before the month advances. 2000-1-31
  // plus 366 starts at day 397 and, after twelve months totalling 366 days, stops at 31 in January
  // 2001.
  while (day > DaysInMonth(m_month)) {
    day -= DaysInMonth(m_month);
    ++m_month;
    NormaliseMonth();
  }
  // Going back, the month steps first and the new month's length is added: 2000-3-1 minus 1 gives
  // day 0, then February's 29.
  while (day < 1) {
    --m_month;
    NormaliseMonth();
    day += DaysInMonth(m_month);
  }
  m_day = int32_t(day);
  // Leaving the range keeps the new fields but drops the flag: 4500-12-31 plus 1 is 4501-1-1,
  // invalid, and further AddDays calls then refuse to move it.
  Validate();
  return m_valid;
}

CDDate CDDate::MinusDays(int32_t count) const {
  CDDate result(*this);
  result.AddDays(-count);
  return result;
}

int32_t CDDate::DaysInMonth(int32_t month) const {
  // Returning 0 keeps a bad month from indexing outside the table.
  if (month < 1 || month > 12) return 0;
  return qm::kMonthDays[month - 1] + (month == 2 && m_leap ? 1 : 0);
}

void CDDate::Format(std::string* out, int32_t style) const {
  if (!out) return;
  char text[64];
  const int32_t y2 = m_year % 100;
  switch (style) {
    case qm::kDateStyleMdy2:
      std::snprintf(text, sizeof text, "%02d/%02d/%02d", m_month, m_day, y2);
      break;
    case qm::kDateStyleYmd:
    case qm::kDateStyleYmd10:
      std::snprintf(text, sizeof text, "%04d/%02d/%02d", m_year, m_month, m_day);
      break;
    case qm::kDateStyleDmy:
      std::snprintf(text, sizeof text, "%02d/%02d/%04d", m_day, m_month, m_year);
      break;
    case qm::kDateStyleDmy2:
      std::snprintf(text, sizeof text, "%02d/%02d/%02d", m_day, m_month, y2);
      break;
    default:
      std::snprintf(text, sizeof text, "%02d/%02d/%04d", m_month, m_day, m_year);
      break;
  }
  *out = text;
}

// ---- CDTime ----

void CDTime::Validate() {
  // Minute or second 60 is accepted and never carried over, so 12:60:60 stays as it is and sorts
  // between 12:59:59 and 13:00:00.
  m_valid = m_hour >= 0 && m_hour <= 23 && m_minute >= 0 && m_minute <= 60 && m_second >= 0 && m_second <= 60;
}

int32_t CDTime::Set(int32_t hour, int32_t minute, int32_t second) {
  m_hour = hour;
  m_minute = minute;
  m_second = second;
  Validate();
  return m_valid;
}

int32_t CDTime::SetFromWords(const uint16_t* words) {
  if (!words) return 0;
  return Set(words[0], words[1], words[2]);
}

// The flag is stored as given, without Validate; CDDateTime::Serialize needs this to restore a
// time exactly as written.
void CDTime::SetAll(int32_t hour, int32_t minute, int32_t second, int32_t valid) {
  m_hour = hour;
  m_minute = minute;
  m_second = second;
  m_valid = valid;
}

void CDTime::GetAll(int32_t* hour, int32_t* minute, int32_t* second, int32_t* valid) const {
  if (hour) *hour = m_hour;
  if (minute) *minute = m_minute;
  if (second) *second = m_second;
  if (valid) *valid = m_valid;
}

int32_t CDTime::SetSpecial(int32_t kind) {
  switch (kind) {
    case qm::kDateNow:
    // "Today" also takes the current time of day, not midnight, so both kinds give a CDDateTime
    // the same result.
    case qm::kDateToday: {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      return Set(now.wHour, now.wMinute, now.wSecond);
    }
    case qm::kDateFirst:
      return Set(0, 0, 0);
    case qm::kDateLast:
      return Set(23, 59, 59);
    default:
      Clear();
      return 0;
  }
}

int32_t CDTime::SetFromTime(int64_t timeValue) {
  struct tm parts {};
  if (!qm::LocalParts(timeValue, &parts)) {
    Clear();
    return 0;
  }
  return Set(parts.tm_hour, parts.tm_min, parts.tm_sec);
}

int32_t CDTime::IsValid() {
  if (!m_valid) Validate();
  return m_valid;
}

int32_t CDTime::Compare(const CDTime& other) const {
  if (!m_valid) return other.m_valid ? -1 : 0;
  if (!other.m_valid) return 1;
  if (int32_t c = qm::Sign(m_hour, other.m_hour)) return c;
  if (int32_t c = qm::Sign(m_minute, other.m_minute)) return c;
  return qm::Sign(m_second, other.m_second);
}

// ---- CDDateTime ----

void CDDateTime::Serialize(CArchive& ar) {
  // The date's 20 bytes come first and the time's 16 follow, in both directions.
  CDDate::Serialize(ar);
  if (ar.IsStoring()) {
    ar << LONG(m_time.m_hour) << LONG(m_time.m_minute) << LONG(m_time.m_second) << LONG(m_time.m_valid);
  } else {
    LONG words[4];
    for (LONG& w : words) ar >> w;
    m_time.SetAll(words[0], words[1], words[2], words[3]);
  }
}

void CDDateTime::Clear() {
  CDDate::Clear();
  m_time.Clear();
}

int32_t CDDateTime::SetSpecial(int32_t kind) {
  const int32_t date = CDDate::SetSpecial(kind);
  const int32_t time = m_time.SetSpecial(kind);
  return date && time ? 1 : 0;
}

int32_t CDDateTime::SetFromTime(int64_t timeValue) {
  // Testing the value up front clears both halves together.
  if (!qm::IsValidTimeValue(timeValue)) {
    Clear();
    return 0;
  }
  const int32_t date = CDDate::SetFromTime(timeValue);
  const int32_t time = m_time.SetFromTime(timeValue);
  return date && time ? 1 : 0;
}

int32_t CDDateTime::IsValid() {
  // Both calls run before the results are joined, so each half's flag is refreshed. The inherited
  // m_valid speaks for the date alone.
  const int32_t date = CDDate::IsValid();
  const int32_t time = m_time.IsValid();
  return date && time ? 1 : 0;
}

int32_t CDDateTime::Compare(const CDDateTime& other) const {
  const int32_t c = CDDate::Compare(other);
  // Times decide only between two equal valid dates; two invalid dates compare equal whatever
  // their times are.
  if (c != 0 || !m_valid || !other.m_valid) return c;
  return m_time.Compare(other.m_time);
}
