// The Date Book's profile: the identity, the switches by which its course differs from the Address
// Book's, and its monitor.
#include "conduit/datebook/date_compare.h"
#include "conduit/datebook/date_merge.h"
#include "conduit/datebook/date_monitor.h"
#include "conduit/datebook/date_tables.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/control_file.h"
#include "foundation/record_model.h"

namespace qm {

namespace {

// Content matching of new events leaves the alarm and the category out.
constexpr int16_t kContentExclusions[] = {kFidDbAlarmOn, kFidDbAlarmDate, kFidDbAlarmTime, kFidDbCategory, 0};

CConduitMonitor* MakeMonitor(const CConduitProfile&, const MonitorArgs& args) {
  return new CKrDateMonitor(args.host, args.properties, args.instance);
}

Status CheckClocks(CKrBaseMonitor&) { return Status(SynchronizeClocks()); }

const CConduitProfile kDateBookProfile = [] {
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kDateBook);
  p.traceFileName = "Trace_Calmoth.TXT";
  p.traceTitle = "Morlith Date Book Conduit";
  p.courseSource = "Calmoth";
  const int32_t lines[kCheckPointCount] = {296, 338, 396, 417, 438, 493, 526, 552, 584, 613, 641, 654, 688};
  for (int i = 0; i < kCheckPointCount; ++i) p.checkPointLines[i] = lines[i];
  p.sources = {"CtlTMgr.cpp",  "OlAttach.cpp", "ThreadCalls.cpp", "FileHistory.cpp",
               "PilotCtl.cpp", "KrCats.cpp",   "dvDtCompar.cpp",  "krBasMon"};
  p.archiveExtension = ".DBA";
  p.categoryField = kFidDbCategory;
  p.compare.contentExclusions = kContentExclusions;
  p.compare.privateField = kFidDbPrivate;
  p.compare.examineRecord = DateExamineRecord;
  p.compare.passOverField = DatePassOverField;
  p.compare.unclaimedRecord = DateUnclaimedRecord;
  p.compare.categoryField = kFidDbCategory;
  // A short disk in the user data folder is logged and ends the HotSync without a report.
  p.diskCheckConduitFolder = false;
  p.diskShort = DiskShortAction::kLogAndStop;
  p.createMonitor = MakeMonitor;
  p.sessionStart = BeginTimeZoneGuard;
  p.sessionEnd = EndTimeZoneGuard;
  p.releaseTables = DateReleaseTables;
  MonitorHooks& h = p.monitor;
  h.openPsFile = DateOpenPsFile;
  h.getRemPriorTable = DateGetRemPriorTable;
  h.priorTable = DatePriorTable;
  h.loadLocalTable = DateLoadLocalTable;
  h.recoverPrivateRecords = DateRecoverPrivateRecordsHook;
  h.markDeferredRecords = DateMarkDeferredRecords;
  h.copyTableToPsFile = DateCopyToPsFileHook;
  h.writePsFile = DateWritePsFile;
  h.traceRecord = DateTraceRecordHook;
  h.privateRecordRule = DateIsPrivateSkip;
  h.ignoreOnSend = DateIgnoreOnSend;
  h.keepWhatTheHandheldCannotHold = KeepAlarmBeforeHandheld;
  h.afterObtainLocalTables = CheckClocks;
  h.rebuildIndexAfterCategories = DateRebuildIndex;
  h.baseMonitorLine = 1;
  return p;
}();

}  // namespace

const CConduitProfile& DateBookProfile() { return kDateBookProfile; }

}  // namespace qm
