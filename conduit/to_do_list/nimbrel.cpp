// "Nimbrel.dll", the To Do List conduit: the engine over the To Do profile, with the To Do
// converter, fields and texts.
#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/tz_conversion.h"
#include "conduit/to_do_list/todo_fields.h"
#include "conduit/to_do_list/todo_monitor.h"
#include "conduit/to_do_list/todo_strings.h"
#include "platform/handheld/category_mgr.h"
#include "platform/handheld/todo_table.h"

namespace {

using namespace qm;
using namespace qm::todo;

// Content matching of new tasks leaves the category out.
constexpr int16_t kContentExclusions[] = {kFidCategory, 0};

CConduitMonitor* MakeMonitor(const CConduitProfile&, const MonitorArgs& args) {
  return new CKrToDoMonitor(args.host, args.properties, args.instance);
}

const CConduitProfile kToDoProfile = [] {
  LinkToDoStrings();
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kToDoList);
  p.traceFileName = "Trace_Nimbrel.TXT";
  p.traceTitle = "Morlith To Do List Conduit";
  p.courseSource = "Nimbrel";
  const int32_t lines[kCheckPointCount] = {298, 341, 399, 420, 441, 494, 527, 553, 585, 614, 641, 654, 688};
  for (int i = 0; i < kCheckPointCount; ++i) p.checkPointLines[i] = lines[i];
  p.sources = {"CtlTMgr",  "OlAttach", "ThreadCalls", "FileHistory",
               "PilotCtl", "KrCats",   "krCompar",    "krBasMon"};
  p.archiveExtension = ".TDA";
  p.categoryField = kFidCategory;
  p.compare.contentExclusions = kContentExclusions;
  p.compare.privateField = kFidPrivate;
  p.compare.categoryField = kFidCategory;
  p.compare.deletedAsNewMethods = (1u << kSyncHandheldToDesktop) | (1u << kSyncResyncOnce);
  p.sessionStart = BeginTimeZoneGuard;
  p.sessionEnd = EndTimeZoneGuard;
  p.createMonitor = MakeMonitor;
  p.releaseTables = ToDoReleaseTables;
  MonitorHooks& h = p.monitor;
  h.openPsFile = ToDoOpenPsFile;
  h.getRemPriorTable = ToDoGetRemPriorTable;
  h.recoverPrivateRecords = ToDoRecoverPrivateRecordsHook;
  h.copyTableToPsFile = ToDoCopyToPsFileHook;
  h.loadLocalTable = ToDoLoadLocalTable;
  h.writePsFile = ToDoWritePsFile;
  h.traceRecord = ToDoTraceRecordHook;
  h.privateRecordRule = ToDoIsPrivateSkip;
  h.rebuildForCompletedTasks = ToDoRebuildForCompletedTasks;
  h.ignoreOnSend = ToDoIgnoreOnSend;
  h.movedTo1970Text = 3356;
  h.deleteAllFailure = int32_t(kMonErrPurge);
  h.baseMonitorLine = 1;
  return p;
}();

}  // namespace

QM_CONDUIT_EXPORTS(kToDoProfile)

// The engine's category dump is one of the module's exports.
[[gnu::used]] static LONG (CCategoryMgr::*const kRunCategories)() = &CCategoryMgr::RunCategories;

// A diagnostic member the table library declares for the conduit to define: it does nothing here.
LONG CToDoTable::RunToDos() { return 0; }
