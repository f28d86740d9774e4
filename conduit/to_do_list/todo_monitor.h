// The To Do List's sync monitor over the engine's table-record slots, the hooks the base monitor
// and the course call by name, and what the conduit holds for one HotSync.
#pragma once

#include <string>

#include "conduit/engine/record_layer.h"
#include "conduit/engine/table_monitor.h"
#include "conduit/to_do_list/todo_converter.h"
#include "conduit/to_do_list/todo_fields.h"
#include "platform/handheld/todo_table.h"

namespace qm::todo {

class CKrToDoMonitor : public CKrTableMonitor<CToDoTable, CToDoRecord> {
 public:
  CKrToDoMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance);
  ~CKrToDoMonitor() override;
  void DescribeRecord(const CBaseRecord& record, std::string& text) override;
  bool SameRecord(CBaseRecord& a, CBaseRecord& b) override;
  void TakeHandheldForm(CBaseRecord& handheld, CBaseRecord& desktop) override;

 protected:
  void CheckPassRecord(CBaseRecord& record, bool toHandheld) override;
  // The record decision of the shared compare rules over the To Do operations.
  int32_t ProcessPassRecord(CBaseRecord& handheld) override;
};

// What the conduit holds for one HotSync: the record files and the previous handheld table, and
// the desktop tasks' own status.
struct ToDoState : RecordFiles {
  CTaskStatusMemory statuses;
};
ToDoState& State();
// The To Do List's conduit profile.
const CConduitProfile& ToDoProfile();
const RecordLayerRows& ToDoRecordLayer();

// The field map's option word of the completed-task option (byte 256): 1 keeps completed tasks off
// the handheld.
constexpr int kMapWordCompletedTasks = 64;
bool CompletedTaskOption();

// ---- hooks ----
// The engine's record-file hooks over the To Do table, state and rows.
struct ToDoRecordFiles {
  using Table = CToDoTable;
  static RecordFiles& Files() { return State(); }
  static const RecordLayerRows& Rows() { return ToDoRecordLayer(); }
};
using ToDoHooks = RecordFileHooks<ToDoRecordFiles>;
constexpr auto ToDoOpenPsFile = &ToDoHooks::OpenPsFile;
constexpr auto ToDoGetRemPriorTable = &ToDoHooks::GetRemPriorTable;
constexpr auto ToDoLoadLocalTable = &ToDoHooks::LoadLocalTable;
constexpr auto ToDoRecoverPrivateRecordsHook = &ToDoHooks::RecoverPrivate;
constexpr auto ToDoCopyToPsFileHook = &ToDoHooks::CopyToPsFile;
constexpr auto ToDoWritePsFile = &ToDoHooks::WritePsFile;
// After \"SyncResetSyncFlags\": the records whose change was deferred are marked changed again.
Status ToDoMarkDeferredRecords(CKrBaseMonitor& monitor);
void ToDoTraceRecordHook(CKrBaseMonitor& monitor, const CBaseRecord& record);
constexpr auto ToDoIsPrivateSkip = &ToDoHooks::IsPrivateSkip;
void ToDoReleaseTables();
bool ToDoRebuildForCompletedTasks(const CPsCtrl& ctrl);
bool ToDoIgnoreOnSend(CKrBaseMonitor& monitor, const CBaseRecord& record);

// The record's trace line (description, due date, status word and id), made the trace's current
// record and the progress detail.
void ToDoTraceRecord(const CToDoRecord& record);
// Under private handling, a private record the record file does not hold as private is kept on
// the handheld side.
bool ToDoKeepsPrivateRecord(const CToDoRecord& record);

}  // namespace qm::todo
