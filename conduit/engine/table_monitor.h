// The table-record slots of a conduit's monitor over the table library's table and record types:
// the handheld database with its remote table (0), the local tables filled through the profile
// (1), clean copies (5), writes to the handheld (6, 7), the four passes (8-11) and new tables
// (12); look-ups by id are the base's indexed ones. A conduit's monitor derives from it with its
// types and converter and adds only its record trace, check and description.
#pragma once

#include <memory>
#include <new>
#include <string>

#include "conduit/engine/base_monitor.h"
#include "foundation/trace.h"

template <typename Table, typename Record>
class CKrTableMonitor : public CKrBaseMonitor {
 public:
  CKrTableMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance,
                  std::unique_ptr<CKrRecordConverter> converter, const char* source, size_t readBufferSize,
                  bool continueAfterFailedWrite)
      : CKrBaseMonitor(host, properties, instance), m_source(source), m_continue(continueAfterFailedWrite) {
    m_pConverter = std::move(converter);
    m_readBufferSize = readBufferSize;
  }

  LONG ObtainRemoteTables() override {
    if (LONG status = OpenHandheldDatabase(m_source)) return status;
    m_pRemoteTable.reset(new (std::nothrow) Table);
    if (!m_pRemoteTable) {
      SyncCloseDB(DbHandle());
      return qm::TraceError(int32_t(kMonErrNoRemoteTable), m_source, __LINE__);
    }
    return 0;
  }

  LONG ObtainLocalTables() override {
    std::unique_ptr<Table> local(new (std::nothrow) Table);
    if (!local) return qm::TraceError(int32_t(kMonErrLocalTables), m_source, __LINE__);
    if (Mode() != kModeHandheldOverwrites) {
      const qm::MonitorHooks& hooks = Profile().monitor;
      if (hooks.getRemPriorTable) hooks.getRemPriorTable(*this);
      const LONG status = hooks.loadLocalTable ? LONG(hooks.loadLocalTable(*this, *local)) : LONG(-1);
      if (status) {
        qm::TraceMsg("Return from OpenFromPsFile", 1);
        qm::TraceError(int32_t(status), m_source, __LINE__);
        m_pLocalTable = std::move(local);
        return kMonErrLocalTables;
      }
    }
    m_pLocalTable = std::move(local);
    m_pArchiveTable.reset(new (std::nothrow) Table);
    if (!m_pArchiveTable) return qm::TraceError(int32_t(kMonErrLocalTables), m_source, __LINE__);
    if (Mode() == kModeFast || Mode() == kModeSlow) {
      m_pBackupTable.reset(new (std::nothrow) Table);
      if (!m_pBackupTable) return qm::TraceError(int32_t(kMonErrLocalTables), m_source, __LINE__);
    }
    return 0;
  }

  LONG AppendRecord(CBaseRecord& record, CBaseTable& table) override {
    return AppendCleanCopy(record, table);
  }
  LONG AddRemoteRecord(CBaseRecord& record) override {
    record.SetRecordId(0);
    return WriteToHandheld(record);
  }
  LONG ChangeRemoteRecord(CBaseRecord& record) override { return WriteToHandheld(record); }
  LONG CopyRecordsHHtoPC() override { return CopyAllHandheldToLocal(m_source); }
  LONG CopyRecordsPCtoHH() override { return CopyAllLocalToHandheld(m_source, m_continue); }
  LONG FastSyncRecords() override { return SyncRecordsPass(false, m_source); }
  LONG SlowSyncRecords() override { return SyncRecordsPass(true, m_source); }
  LONG CreateTable(CBaseTable*& table) override {
    table = new (std::nothrow) Table;
    return table ? 0 : -1;
  }

 protected:
  std::unique_ptr<CBaseRecord> NewWorkRecord() override {
    return std::unique_ptr<CBaseRecord>(new (std::nothrow) Record);
  }
  const char* m_source;

 private:
  bool m_continue;
};
