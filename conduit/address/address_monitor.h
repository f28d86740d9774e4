// The Address Book's sync monitor and record converter over the base monitor, the Address hooks
// the base calls by name, the record files the conduit holds for one HotSync, and the per-record
// step that runs before the base's own decision (the field merge and its rules).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/record_layer.h"
#include "conduit/engine/table_monitor.h"
#include "foundation/key_list.h"
#include "foundation/record_model.h"
#include "platform/handheld/address_table.h"

namespace qm::address {

// Monitor statuses of the Address Book.
constexpr LONG kErrNoRemoteTable = kMonErrNoRemoteTable;
constexpr LONG kErrLocalTables = kMonErrLocalTables;
constexpr LONG kErrToRemote = kMonErrRecordToHandheld;
constexpr LONG kErrFromRemote = kMonErrRecordFromHandheld;
constexpr size_t kRawBufferSize = 9000;
// The longest note (with its CR LF line ends) the desktop takes from the handheld.
constexpr size_t kNoteLimit = 4192;

class CKrAddrConverter : public CKrRecordConverter {
 public:
  LONG ConvertToRemote(CBaseRecord& record, SyncRawRecord& raw) override;
  LONG ConvertFromRemote(CBaseRecord& record, const SyncRawRecord& raw) override;
  // Past the phone labels, the field flags and the company offset.
  size_t TextOffset(const SyncRawRecord&) const override { return 9; }
  LONG ConvertToAppInfo(CCategoryMgr& categories, std::vector<BYTE>& block) override;
  LONG SynchronizeAppInfoBlock(SyncDbInfoBlock& info, CBaseTable* local, int mode, int firstSync) override;

 private:
  std::vector<BYTE> m_raw = std::vector<BYTE>(kRawBufferSize);
  std::vector<BYTE> m_tail;  // the application-info block's Address part as last read
};

// The Address Book's monitor over the engine's table-record slots; it adds the record trace and
// check, the per-record step before the base's decision, and the log description. The Address
// Book reads no position map.
class CKrAddrMonitor : public CKrTableMonitor<CAddressTable, CAddressRecord> {
 public:
  CKrAddrMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance);

  LONG ReadPositionMap() override { return 0; }
  void DescribeRecord(const CBaseRecord& record, std::string& text) override;

 protected:
  bool SameRecord(CBaseRecord& a, CBaseRecord& b) override;
  void TakeHandheldForm(CBaseRecord& handheld, CBaseRecord& desktop) override;
  void CheckPassRecord(CBaseRecord& record, bool toHandheld) override;
  int32_t ProcessPassRecord(CBaseRecord& handheld) override;
};

// The Address Book's string table (address_strings.cpp); the monitor links it.
void LinkAddressStrings();

// ---- what the conduit holds for one HotSync ----
struct AddressState : RecordFiles {
  const CAddressRecord* checked = nullptr;  // the record under the field check
  // The desktop records without a handheld id yet, by the table record made of each: the copy
  // back finds a new contact's record-file record here, as the id it gets is not its key yet.
  std::unordered_map<const CBaseRecord*, const CPsRecord*> keylessDesktop;
  std::unordered_set<const CPsRecord*> keylessClaimed;  // found by content by a table made anew
};
AddressState& State();

// ---- hooks (by name from the base monitor's course) ----
// The engine's record-file hooks over the Address table, state and rows.
const RecordLayerRows& AddressRecordLayer();
struct AddressRecordFiles {
  using Table = CAddressTable;
  static RecordFiles& Files() { return State(); }
  static const RecordLayerRows& Rows() { return AddressRecordLayer(); }
};
using AddressHooks = RecordFileHooks<AddressRecordFiles>;
// "OpenPsFile": the phone-slot list of this HotSync, then the record file.
Status AddrOpenPsFile(CKrBaseMonitor& monitor);
// After "SyncResetSyncFlags": the records whose change was deferred are marked changed again.
Status AddrMarkDeferredRecords(CKrBaseMonitor& monitor);
Status SetDesktopCustomLabels(CKrBaseMonitor& monitor);
// The record's trace line (name, first name, company, status word and id), which also becomes the
// trace step and the progress detail.
void TraceAddressRecord(const CAddressRecord& record);
void TraceAddressRecord(CKrBaseMonitor& monitor, const CBaseRecord& record);
void AddrReleaseTables();

// ---- field check ----
LONG CheckAddressRecordFields(CAddressRecord& record, int32_t mode, CPsRecord* cutMarks = nullptr);
std::string DescribeCurrentAddressRecord();
std::string DescribeAddressRecord(const CAddressRecord& record);  // 7 blanks, name, first, company

// ---- the per-record step ----
// Flag word of the step.
constexpr int32_t kFlagConflict = kRecFlagConflict;
constexpr int32_t kFlagToHandheld = kRecFlagToHandheld;
constexpr int32_t kFlagToDesktop = kRecFlagToDesktop;
constexpr int32_t kFlagDeleted = kRecFlagDeleted;
constexpr int32_t kFlagDesktopWins = kRecFlagDesktopWins;
constexpr int32_t kFlagDeferredOffline = kRecFlagDeferredOffline;
constexpr int32_t kFlagDeferredLocked = kRecFlagDeferredLocked;

int32_t AddrProcessRecord(CAddressRecord& handheld, CBaseTable* local, CBaseTable* prior);
bool AddrFindRecordById(DWORD id, CAddressRecord*& record, CBaseTable* table);
using IdIndexScope = RecordIdIndexScope;
bool AddrMatchNewRecord(CAddressRecord& handheld, CAddressRecord*& record, CBaseTable* local);
int32_t AddrMergeFields(CAddressRecord& h, CAddressRecord& d, const CAddressRecord* p, bool apply);

// The merge's inputs for one record (tests set them through the session as the passes do).
struct MergeContext {
  CPsRecord* desktop = nullptr;  // the record-file record of D's key
  int32_t folderType = 0;
  uint32_t permissions = 15;
  int32_t conflictRule = 1;
  int32_t syncMethod = 1;
};
const MergeContext& CurrentMergeContext();
// Back to no record (the record files are released).
void ResetMergeContext();

}  // namespace qm::address
