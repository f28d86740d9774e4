// A small monitor over the table library's Address table for the base monitor's tests: records
// go to the simulated handheld as their name text alone, and every slot the base calls is
// recorded in order.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "platform/handheld/address_table.h"

namespace qm::testing {

// Turns address rows into raw handheld records and back, and runs whole copies and sync passes
// over them with simple linear loops. Reads go through ReadAll, which converts raw records into a
// table; writes go through Write, which converts, sends and takes back the id. A pass pairs rows
// by id and leaves the outcome to the base's DecideRecord. The database handle and the local table
// must be set up before a copy or pass runs.
class NameConverter : public CKrRecordConverter {
 public:
  LONG ConvertToRemote(CBaseRecord& record, SyncRawRecord& raw) override {
    static_cast<CAddressRecord&>(record).GetName(text_);
    // Points into the member text_, so the bytes outlive this call, but the next conversion
    // overwrites them: send one record before converting another.
    raw.data = reinterpret_cast<BYTE*>(text_.data());
    // Counts the terminating zero: "Ann" gives 4, an empty name 1.
    raw.recordSize = DWORD(text_.size() + 1);
    int category = 0;
    record.GetCategoryId(category);
    raw.category = SHORT(category);
    DWORD id = 0;
    record.GetRecordId(id);
    raw.recordId = id;
    raw.attributes = 0;
    return 0;
  }
  LONG ConvertFromRemote(CBaseRecord& record, const SyncRawRecord& raw) override {
    auto& r = static_cast<CAddressRecord&>(record);
    r.SetRecordId(raw.recordId);
    r.SetCategoryId(raw.category);
    // Without data the name is left untouched. strnlen stops at recordSize, so text lacking its
    // terminator is not read past its end.
    if (raw.data && raw.recordSize)
      r.SetName(std::string(reinterpret_cast<const char*>(raw.data),
                            strnlen(reinterpret_cast<const char*>(raw.data), raw.recordSize)));
    int status = kRecStatusNone;
    // Deleted is tested first, so a record both deleted and dirty reads as a delete.
    if (raw.attributes & kSyncRecDeleted)
      status = kRecStatusDelete;
    else if (raw.attributes & kSyncRecDirty)
      status = kRecStatusUpdate;
    r.SetStatus(status);
    if (raw.attributes & kSyncRecArchived) r.SetArchiveBit();
    return 0;
  }

 private:
  std::string text_;
};

class TestMonitor : public CKrBaseMonitor {
 public:
  TestMonitor(const CSyncProperties* properties) : CKrBaseMonitor(nullptr, properties, nullptr) {
    m_pConverter = std::make_unique<NameConverter>();
  }
  std::vector<std::string> calls;
  bool handheld = true;  // false: every handheld slot only records

  LONG ObtainRemoteTables() override {
    calls.push_back("remote");
    if (!handheld) return 0;
    BYTE db = 0;
    if (LONG s = SyncOpenDB(RemoteName(), 0, &db, 0xE0)) return s;
    SetDbHandle(db);
    return 0;
  }
  LONG ObtainLocalTables() override {
    calls.push_back("local");
    // An existing table is kept, so rows put in beforehand survive this call.
    if (!m_pLocalTable) m_pLocalTable = std::make_unique<CAddressTable>();
    if (!m_pArchiveTable) m_pArchiveTable = std::make_unique<CAddressTable>();
    return 0;
  }
  LONG AppendRecord(CBaseRecord& record, CBaseTable& table) override {
    CBaseRecord* copy = nullptr;
    if (table.AppendCopy(record, &copy)) return kMonErrAppend;
    // The copy starts with no pending change; the source record keeps its own status and archive
    // bit.
    copy->SetStatus(kRecStatusNone);
    copy->ClearArchiveBit();
    return 0;
  }
  LONG Write(CBaseRecord& record) {
    SyncRawRecord raw;
    m_pConverter->ConvertToRemote(record, raw);
    raw.dbHandle = DbHandle();
    if (LONG s = SyncWriteRec(&raw)) return s;
    // Stores the id the handheld gave a new record, by which later passes find this row. A failed
    // write returns before this.
    record.SetRecordId(raw.recordId);
    return 0;
  }
  LONG AddRemoteRecord(CBaseRecord& record) override {
    // Id 0 asks the handheld for a new record with an id of its own.
    record.SetRecordId(0);
    return Write(record);
  }
  LONG ChangeRemoteRecord(CBaseRecord& record) override { return Write(record); }
  LONG ReadAll(CBaseTable& into, bool modifiedOnly) {
    for (WORD i = 0;; ++i) {
      BYTE buffer[512];
      SyncRawRecord raw;
      raw.dbHandle = DbHandle();
      raw.recordIndex = i;
      raw.data = buffer;
      raw.bufferSize = sizeof buffer;
      LONG s = modifiedOnly ? SyncReadNextModifiedRec(&raw) : SyncReadRecordByIndex(&raw);
      // Not found is the normal end of the loop; any other status aborts, leaving the rows read so
      // far in the table.
      if (s == kSyncErrNotFound) return 0;
      if (s) return s;
      CBaseRecord* r = nullptr;
      into.AppendBlankRecord(&r);
      m_pConverter->ConvertFromRemote(*r, raw);
    }
  }
  LONG CopyRecordsHHtoPC() override {
    calls.push_back("HHtoPC");
    if (!handheld) return 0;
    m_pLocalTable->PurgeAllRecords();
    LONG s = ReadAll(*m_pLocalTable, false);
    // Conversion marks dirty records as updates; clearing that keeps the copied rows from counting
    // as local changes.
    for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) m_pLocalTable->GetRecord(i)->SetStatus(0);
    return s;
  }
  // Rebuilds the handheld; a record with an id keeps it.
  LONG CopyRecordsPCtoHH() override {
    calls.push_back("PCtoHH");
    if (!handheld) return 0;
    if (LONG s = SyncDeleteAllRecords(DbHandle())) return s;
    for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i)
      if (LONG s = Write(*m_pLocalTable->GetRecord(i))) return s;
    return 0;
  }
  LONG Pass(bool slow) {
    CAddressTable remote;
    if (LONG s = ReadAll(remote, !slow)) return s;
    for (LONG i = 0; i < remote.GetRecordCount(); ++i) {
      CBaseRecord* h = remote.GetRecord(i);
      DWORD id = 0;
      h->GetRecordId(id);
      CBaseRecord* d = nullptr;
      // Stops at the first match; with local id 5 and handheld ids 5 and 9, record 9 reaches
      // DecideRecord with a null local record.
      for (LONG j = 0; j < m_pLocalTable->GetRecordCount() && !d; ++j) {
        DWORD local = 0;
        m_pLocalTable->GetRecord(j)->GetRecordId(local);
        if (local == id) d = m_pLocalTable->GetRecord(j);
      }
      if (LONG s = DecideRecord(h, d, nullptr, slow)) return s;
    }
    // Runs only once every handheld record read has been decided; an earlier error returns without
    // sending local changes.
    return SendRemoteChanges(m_pLocalTable.get());
  }
  LONG FastSyncRecords() override {
    calls.push_back("fast");
    return handheld ? Pass(false) : 0;
  }
  LONG SlowSyncRecords() override {
    calls.push_back("slow");
    return handheld ? Pass(true) : 0;
  }
  LONG CreateTable(CBaseTable*& table) override {
    table = new CAddressTable;
    return 0;
  }
  LONG SynchronizeCategories() override {
    calls.push_back("categories");
    return handheld ? CKrBaseMonitor::SynchronizeCategories() : 0;
  }
  LONG FlushPCRecordIDs() override {
    calls.push_back("flush");
    // Reaches the base even when handheld is false, unlike the categories and positions slots.
    return CKrBaseMonitor::FlushPCRecordIDs();
  }
  LONG ReadPositionMap() override {
    calls.push_back("positions");
    return handheld ? CKrBaseMonitor::ReadPositionMap() : 0;
  }
  LONG ArchiveByCategory() override {
    calls.push_back("archive");
    return CKrBaseMonitor::ArchiveByCategory();
  }
  LONG SaveLocalTables(const char* path) override {
    calls.push_back("save");
    return CKrBaseMonitor::SaveLocalTables(path);
  }
  void DescribeRecord(const CBaseRecord& record, std::string& text) override {
    static_cast<const CAddressRecord&>(record).GetName(text);
  }
  void GetConduitTitle(char* buffer, size_t size) override { std::snprintf(buffer, size, "Test Book"); }
};

}  // namespace qm::testing
