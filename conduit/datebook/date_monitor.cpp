#include "conduit/datebook/date_monitor.h"

#include <new>

#include "conduit/datebook/date_records.h"
#include "conduit/datebook/datebook_strings.h"
#include "conduit/engine/session.h"
#include "foundation/trace.h"

namespace qm {

namespace {
constexpr const char* kSource = "krDatMon";
}  // namespace

CKrDateMonitor::CKrDateMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    : CKrBaseMonitor(host, properties, instance) {
  LinkDateBookStrings();
  m_pConverter = std::make_unique<CKrDateConverter>();
  m_readBufferSize = kDateRecordBufferSize;
}

LONG CKrDateMonitor::ObtainRemoteTables() {
  if (LONG status = OpenHandheldDatabase(kSource)) return status;
  m_pRemoteTable.reset(new (std::nothrow) CDateBkTable);
  if (!m_pRemoteTable) {
    SyncCloseDB(DbHandle());
    return TraceError(int32_t(kMonErrNoRemoteTable), kSource, __LINE__);
  }
  return 0;
}

LONG CKrDateMonitor::ObtainLocalTables() {
  auto local = std::make_unique<CDateBkTable>();
  if (Mode() != kModeHandheldOverwrites) {
    const MonitorHooks& hooks = Profile().monitor;
    if (hooks.getRemPriorTable) hooks.getRemPriorTable(*this);
    const LONG status = hooks.loadLocalTable ? LONG(hooks.loadLocalTable(*this, *local)) : LONG(-1);
    if (status) {
      TraceMsg("Return from OpenFromPsFile", 1);
      TraceError(int32_t(status), kSource, __LINE__);
      m_pLocalTable = std::move(local);
      return kMonErrLocalTables;
    }
  }
  m_pLocalTable = std::move(local);
  m_pArchiveTable = std::make_unique<CDateBkTable>();
  if (Mode() == kModeFast || Mode() == kModeSlow) m_pBackupTable = std::make_unique<CDateBkTable>();
  return 0;
}

LONG CKrDateMonitor::AppendRecord(CBaseRecord& record, CBaseTable& table) {
  return AppendCleanCopy(record, table);
}

LONG CKrDateMonitor::AddRemoteRecord(CBaseRecord& record) {
  record.SetRecordId(0);
  return WriteToHandheld(record);
}

LONG CKrDateMonitor::ChangeRemoteRecord(CBaseRecord& record) { return WriteToHandheld(record); }

LONG CKrDateMonitor::CopyRecordsHHtoPC() { return CopyAllHandheldToLocal(kSource); }

// A record that cannot be written is logged and the others still go.
LONG CKrDateMonitor::CopyRecordsPCtoHH() { return CopyAllLocalToHandheld(kSource, true); }

LONG CKrDateMonitor::FastSyncRecords() { return SyncRecordsPass(false, kSource); }

LONG CKrDateMonitor::SlowSyncRecords() { return SyncRecordsPass(true, kSource); }

LONG CKrDateMonitor::CreateTable(CBaseTable*& table) {
  table = new (std::nothrow) CDateBkTable;
  return table ? 0 : -1;
}

void CKrDateMonitor::CheckPassRecord(CBaseRecord& record, bool) {
  TraceMsg(RecordDumpLine(static_cast<CDateBkRecord&>(record), false).c_str(), 3);
}

void CKrDateMonitor::DescribeRecord(const CBaseRecord& record, std::string& text) {
  CDateBkRecord copy(static_cast<const CDateBkRecord&>(record));
  text = RecordLogDescription(copy);
}

}  // namespace qm
