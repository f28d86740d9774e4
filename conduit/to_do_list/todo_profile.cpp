// The To Do List's profile: the identity, the switches by which its course differs from the
// Address Book's (the TZ guard, no resolver), its monitor and the hooks of its record layer.
#include "conduit/engine/tz_conversion.h"
#include "conduit/to_do_list/todo_monitor.h"
#include "conduit/to_do_list/todo_strings.h"

namespace qm::todo {

namespace {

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
  p.sessionStart = BeginTimeZoneGuard;
  p.sessionEnd = EndTimeZoneGuard;
  p.createMonitor = MakeMonitor;
  p.releaseTables = ToDoReleaseTables;
  MonitorHooks& h = p.monitor;
  h.openPsFile = ToDoOpenPsFile;
  h.getRemPriorTable = ToDoGetRemPriorTable;
  h.priorTable = [] { return State().prior.get(); };
  h.recoverPrivateRecords = ToDoRecoverPrivateRecordsHook;
  h.markDeferredRecords = ToDoMarkDeferredRecords;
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

const CConduitProfile& ToDoProfile() { return kToDoProfile; }

}  // namespace qm::todo
