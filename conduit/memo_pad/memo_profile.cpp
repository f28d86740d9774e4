// The Memo Pad's profile: the identity, the switches by which its course differs from the To Do
// List's (no time-zone guard, no second store), its monitor and the hooks of its record layer.
#include "conduit/memo_pad/memo_monitor.h"
#include "conduit/memo_pad/memo_strings.h"

namespace qm::memo {

namespace {

// Content matching of new notes leaves the category out.
constexpr int16_t kContentExclusions[] = {kFidCategory, 0};

CConduitMonitor* MakeMonitor(const CConduitProfile&, const MonitorArgs& args) {
  return new CKrMemoMonitor(args.host, args.properties, args.instance);
}

const CConduitProfile kMemoProfile = [] {
  LinkMemoStrings();
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kMemoPad);
  p.traceFileName = "Trace_Scrivane.TXT";
  p.traceTitle = "Morlith Memo Pad Conduit";
  p.courseSource = "Scrivane.cpp";
  const int32_t lines[kCheckPointCount] = {211, 260, 273, 324, 362, 404, 443, 485, 508, 530, 547, 565, 625};
  for (int i = 0; i < kCheckPointCount; ++i) p.checkPointLines[i] = lines[i];
  p.sources = {"CtlTMgr",  "OlAttach", "ThreadCalls", "FileHistory",
               "PilotCtl", "KrCats",   "krCompar",    "krMemMon.cpp"};
  p.archiveExtension = ".MPA";
  p.categoryField = kFidCategory;
  p.compare.contentExclusions = kContentExclusions;
  p.compare.privateField = kFidPrivate;
  p.compare.categoryField = kFidCategory;
  p.servesSchedulePlus = false;
  p.createMonitor = MakeMonitor;
  p.releaseTables = MemoReleaseTables;
  p.sessionStart = MemoReadLastKeys;
  p.sessionEnd = MemoForgetLastKeys;
  MonitorHooks& h = p.monitor;
  h.openPsFile = MemoOpenPsFile;
  h.getRemPriorTable = MemoGetRemPriorTable;
  h.priorTable = [] { return static_cast<CBaseTable*>(State().prior.get()); };
  h.recoverPrivateRecords = MemoRecoverPrivateRecords;
  h.copyTableToPsFile = MemoCopyToPsFileHook;
  h.loadLocalTable = MemoLoadLocalTable;
  h.writePsFile = MemoSaveUpdateFile;
  h.traceRecord = MemoTraceRecordHook;
  h.privateRecordRule = MemoIsPrivateSkip;
  h.markDeferredRecords = MemoMarkDeferredRecords;
  h.baseMonitorLine = 561;
  return p;
}();

}  // namespace

const CConduitProfile& MemoProfile() { return kMemoProfile; }

}  // namespace qm::memo
