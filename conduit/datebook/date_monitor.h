// The Date Book's sync monitor over the base monitor: the handheld's appointment database against
// the table library's CDateBkTable, through CKrDateConverter. The passes are the base monitor's
// table passes; this fills in the record type, the record trace and the log description.
#pragma once

#include <memory>
#include <string>

#include "conduit/datebook/date_converter.h"
#include "conduit/engine/base_monitor.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

class CKrDateMonitor : public CKrBaseMonitor {
 public:
  CKrDateMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance);

  LONG ObtainRemoteTables() override;
  LONG ObtainLocalTables() override;
  LONG AppendRecord(CBaseRecord& record, CBaseTable& table) override;
  LONG AddRemoteRecord(CBaseRecord& record) override;
  LONG ChangeRemoteRecord(CBaseRecord& record) override;
  LONG CopyRecordsHHtoPC() override;
  LONG CopyRecordsPCtoHH() override;
  LONG FastSyncRecords() override;
  LONG SlowSyncRecords() override;
  LONG CreateTable(CBaseTable*& table) override;
  void DescribeRecord(const CBaseRecord& record, std::string& text) override;

 protected:
  std::unique_ptr<CBaseRecord> NewWorkRecord() override { return std::make_unique<CDateBkRecord>(); }
  void CheckPassRecord(CBaseRecord& record, bool toHandheld) override;
};

// The Date Book conduit's profile (date_profile.cpp).
const CConduitProfile& DateBookProfile();

}  // namespace qm
