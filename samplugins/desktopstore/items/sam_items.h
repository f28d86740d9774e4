// The module object's item half: the members of the module object that the item converters read
// and set (module instance, field catalogue, item type, reserved label, the time-zone record and
// connect time, the put and get contexts, the DisableCheckNames flag) and the operations on them
// that every item type shares. The store side's module object derives from it, so there is one
// context object; the item issues that follow add their converters here.
//
// The key archive is reached only through IItemKeyArchive, which the store side's archive
// implements; tests hand in a recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/classlib/object.h"
#include "platform/classlib/ole_date_time.h"
#include "platform/crt/win_timezone.h"
#include "platform/crt/zone_rules.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/items/ol_fields.h"

namespace qm {

// What the converters keep up to date in the current key archive while they write to the store.
class IItemKeyArchive {
 public:
  virtual ~IItemKeyArchive() = default;
  // Files a fresh record for the item (adding or replacing); the MAPI result or E_FAIL.
  virtual HRESULT UpdateRecord(IMAPIFolder* folder, const SBinary* entryId) = 0;
  // Marks the item's record deleted; E_FAIL when there is none.
  virtual HRESULT RemoveRecord(const SBinary* entryId) = 0;
  // Gives the record filed under |recordKey| the item's entry id; E_FAIL when there is none.
  virtual HRESULT MarkRecordSent(const SBinary* recordKey, const SBinary* entryId) = 0;
};

class COLSamItems : public CObject {
 public:
  ~COLSamItems() override = default;

  // Time shift with the zone record captured at connect. UtcToLocal takes off the bias in force at
  // the universal instant, LocalToUtc adds the bias in force at the wall-clock time (a time in the
  // hour skipped by the change to daylight time counts as standard time). Each change date is a
  // moment on its own wall clock: the daylight start on the standard clock, the standard start on
  // the daylight clock. A value that is not valid, or whose result leaves the value's range, comes
  // back unchanged and the result is false.
  bool UtcToLocal(COleDateTime* value) const;
  bool LocalToUtc(COleDateTime* value) const;
  // The daylight and standard start dates of |year| by the zone's rules; false when the zone has
  // no daylight time.
  bool GetZoneChangeDates(int year, SYSTEMTIME* daylightStart, SYSTEMTIME* standardStart) const;

  // The zone record as the store side captures it at connect: the machine's record with
  // "DisableAutoDaylightTimeSet" applied (the daylight bias made the standard bias).
  void CaptureZone(const TIME_ZONE_INFORMATION& record, bool disableAutoDaylight);
  const TIME_ZONE_INFORMATION& Zone() const { return m_zone; }

  // The record as the zone rules use it, made once per capture.
  const tz::Zone& Rules() const { return m_rules; }

  // Back to the state of a freshly loaded module (tests).
  void ResetItemHalf();

  HINSTANCE m_hInstance = nullptr;
  std::unique_ptr<COLFields> m_lpoFields;
  uint32_t m_itemType = 0;
  std::string m_reservedLabel;  // string 201, loaded at connect
  COleDateTime m_connectTime;
  uint32_t m_putContext = 0;
  uint32_t m_getContext = 0;
  bool m_disableCheckNames = false;
  IItemKeyArchive* m_keyArchive = nullptr;  // the current folder's archive, not owned
  int32_t m_folderIndex = 0;                // the current folder's index, 0 for the first

 private:
  TIME_ZONE_INFORMATION m_zone{};
  tz::Zone m_rules;
};

}  // namespace qm
