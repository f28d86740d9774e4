/*
 * Shifts date values between universal and wall-clock time under one captured zone record, and
 * clears the item-side members for a fresh start. A shift turns the value into seconds, moves it
 * by the bias in force and writes it back only when the result is a valid date. Both directions
 * read the rules that CaptureZone derives from the record, so the capture has to come first.
 */
#include "samplugins/desktopstore/items/sam_items.h"

#include "foundation/rule_date.h"
#include "platform/crt/zone_rules.h"

namespace qm {
namespace {

// Seconds since 1970 of a valid value's calendar parts; false for any other value.
bool ValueSeconds(const COleDateTime& value, int64_t* seconds) {
  SYSTEMTIME st{};
  if (value.GetStatus() != COleDateTime::valid || !value.GetAsSystemTime(&st)) return false;
  *seconds = tz::SecondsFromSystemTime(st);
  return true;
}

bool SetValueSeconds(COleDateTime* value, int64_t seconds) {
  const SYSTEMTIME st = tz::SystemTimeFromSeconds(seconds);
  // Built aside, so that a result SetDateTime refuses leaves the caller's value untouched.
  COleDateTime result;
  if (result.SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond) != 0) return false;
  *value = result;
  return true;
}

}  // namespace

bool COLSamItems::UtcToLocal(COleDateTime* value) const {
  int64_t utc = 0;
  if (!value || !ValueSeconds(*value, &utc)) return false;
  // The bias counts minutes from local to universal time: with 300, 14:00 universal becomes 09:00
  // local.
  return SetValueSeconds(value, utc - int64_t(tz::BiasAtUtc(m_rules, utc)) * 60);
}

bool COLSamItems::LocalToUtc(COleDateTime* value) const {
  int64_t local = 0;
  if (!value || !ValueSeconds(*value, &local)) return false;
  return SetValueSeconds(value, local + int64_t(tz::BiasAtLocal(m_rules, local)) * 60);
}

bool COLSamItems::GetZoneChangeDates(int year, SYSTEMTIME* daylightStart, SYSTEMTIME* standardStart) const {
  if (m_zone.DaylightDate.wMonth == 0 || m_zone.StandardDate.wMonth == 0) return false;
  if (daylightStart) *daylightStart = NthWeekdayOfMonth(m_zone.DaylightDate, year);
  if (standardStart) *standardStart = NthWeekdayOfMonth(m_zone.StandardDate, year);
  return true;
}

void COLSamItems::CaptureZone(const TIME_ZONE_INFORMATION& record, bool disableAutoDaylight) {
  m_zone = record;
  // The change dates stay in the record, so GetZoneChangeDates still gives them although both
  // halves of the year now shift alike.
  if (disableAutoDaylight) m_zone.DaylightBias = m_zone.StandardBias;
  m_rules = ZoneFromRecord(m_zone);
}

void COLSamItems::ResetItemHalf() {
  m_hInstance = nullptr;
  m_lpoFields.reset();
  m_itemType = 0;
  m_reservedLabel.clear();
  m_zone = TIME_ZONE_INFORMATION{};
  // Derived again here, or the shifts would go on using the zone just cleared.
  m_rules = ZoneFromRecord(m_zone);
  m_connectTime = COleDateTime();
  m_putContext = nullptr;
  m_newIdCallback = nullptr;
  m_getContext = nullptr;
  m_changeStatus = 1;
  m_disableCheckNames = false;
  m_keyArchive = nullptr;
  m_resolveList.RemoveAll();
  m_resolvePending = false;
  m_lastEmailSlot = 0;
  m_contactOptions = ContactOptions{};
  m_clientVersion = 0;
  m_folderIndex = 0;
  m_folder = nullptr;
  ResetSeries();
}

}  // namespace qm
