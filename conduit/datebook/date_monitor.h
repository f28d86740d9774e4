// The Date Book's sync monitor over the engine's table-record slots: the handheld's appointment
// database against the table library's CDateBkTable, through CKrDateConverter. It adds the record
// trace and check, the engine's record decision over the Date Book's record operations, and the
// log description.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "conduit/datebook/date_converter.h"
#include "conduit/engine/table_monitor.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

class CKrDateMonitor : public CKrTableMonitor<CDateBkTable, CDateBkRecord> {
 public:
  CKrDateMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance);

  LONG ObtainLocalTables() override;
  void DescribeRecord(const CBaseRecord& record, std::string& text) override;

 protected:
  void CheckPassRecord(CBaseRecord& record, bool toHandheld) override;
  int32_t ProcessPassRecord(CBaseRecord& handheld) override;
  bool SameRecord(CBaseRecord& a, CBaseRecord& b) override;

 private:
  // The handheld's copy of an appointment the handheld can no longer hold (the load made a deleted
  // record of its id): unchanged since the last HotSync it goes; changed there, it stays, and goes
  // to the desktop as an appointment of its own beside the desktop's, both versions named in the
  // log. kRecFlagDeleted, or 0 when the base decides.
  int32_t SettleCopyLeftBehind(CBaseRecord& handheld);
  // The handheld records whose alarm the check corrected on their way in: the corrected alarm goes
  // back to the handheld too, so both sides hold the same.
  std::set<DWORD> m_alarmCorrected;
};

// The Date Book conduit's profile (date_profile.cpp).
const CConduitProfile& DateBookProfile();

}  // namespace qm
