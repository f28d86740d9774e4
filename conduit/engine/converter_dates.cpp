// The converter base's packed handheld dates: a handheld time broken down in the runtime's local
// time, and a packed date built back into a handheld time under the caller's clamp policy.
#include "conduit/engine/base_monitor.h"
#include "conduit/engine/tz_conversion.h"
#include "platform/crt/crt_time.h"

namespace {

// Converts between handheld times and a packed 16-bit date with years since 1904 in the top seven
// bits, then four bits of month and five of day. Seven bits reach 1904 + 127 = 2031, hence the
// last year. Both directions go through the runtime's local time.
constexpr int kFirstYear = 1970, kLastYear = 2031;

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool CKrRecordConverter::HandheldTimeToLocal(LONG handheldTime, struct tm* local) {
  const qm::crt::time32_t value = handheldTime;
  const struct tm* t = qm::crt::localtime(&value);
  if (!t) return false;
  *local = *t;
  return true;
}

void CKrRecordConverter::HandheldTimeToPacked(LONG handheldTime, WORD* date, BYTE* hour, BYTE* minute) {
  int32_t t = handheldTime;
  qm::FixLongDate(&t);
  struct tm parts {};
  const bool ok = HandheldTimeToLocal(t, &parts);
  // A time that cannot be broken down becomes 31 December 2031, 12:00.
  int year = ok ? parts.tm_year + 1900 : kLastYear, month = ok ? parts.tm_mon + 1 : 12;
  int day = ok ? parts.tm_mday : 31;
  if (year > kLastYear) year = kLastYear, month = 12, day = 31;
  if (year < kFirstYear) year = kFirstYear, month = 1, day = 1;
  // 15 March 2001 packs as 97 << 9 | 3 << 5 | 15 = 49775.
  if (date) *date = WORD((year - 1904) << 9 | month << 5 | day);
  if (hour) *hour = BYTE(ok ? parts.tm_hour : 12);
  if (minute) *minute = BYTE(ok ? parts.tm_min : 0);
}

bool CKrRecordConverter::IsPossiblePackedDate(WORD date) {
  const int year = 1904 + (date >> 9), month = (date >> 5) & 0x0F, day = date & 0x1F;
  // The month is tested first because DaysInMonth uses it as an array index.
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

LONG CKrRecordConverter::PackedToHandheldTime(WORD date, int hour, int minute, const PackedDatePolicy& policy,
                                              LONG* handheldTime) {
  LONG status = 0;
  int year = 1904 + (date >> 9), month = (date >> 5) & 0x0F, day = date & 0x1F;
  if (year < kFirstYear) year = kFirstYear, status = kConvDateClamped;
  // Corrects a part in every case but reports it only when the policy asks; a raised year is
  // reported regardless.
  auto moved = [&](int* part, int value) {
    *part = value;
    if (policy.reportDayAndTime) status = kConvDateClamped;
  };
  // Month comes before day, so the day is limited by the corrected month: 31 April becomes 30
  // April.
  if (month < 1 || month > 12) moved(&month, 12);
  if (day < 1) moved(&day, 1);
  const int last = DaysInMonth(year, month);
  if (day > last && !(month == 2 && day == 29 && year % 4 == 0)) moved(&day, last);
  if (hour < 0 || hour > 23) moved(&hour, hour < 0 ? 0 : 23);
  if (minute < 0 || minute > 59) moved(&minute, minute < 0 ? 0 : 59);
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // Lets mktime work out whether daylight saving applies on that date.
  t.tm_isdst = -1;
  if (handheldTime) *handheldTime = LONG(qm::crt::mktime(&t));
  return status;
}
