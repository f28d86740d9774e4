// A conduit made of the engine and a test profile, for the engine's tests: the Address Book's data
// kind with a recording monitor. Its Engage writes the update file from the current file and hands
// the engine the loaded record file, as a conduit does; every call is recorded, and the test can
// make Engage fail.
#include <memory>
#include <string>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/monitor.h"
#include "foundation/control_file.h"
#include "foundation/record_model.h"
#include "platform/classlib/exceptions.h"

namespace {

using namespace qm;

std::string g_record;
constexpr Status kThrowInEngage = 9999;  // Engage throws a file exception
Status g_engageStatus = kOk;

class RecordingMonitor final : public CConduitMonitor {
 public:
  explicit RecordingMonitor(const MonitorArgs& args) : ctrl_(args.ctrl) { g_record += "create;"; }
  ~RecordingMonitor() override {
    SetEngineRecordFile(nullptr);
    g_record += "delete;";
  }
  Status Engage() override {
    g_record += "engage;";
    if (g_engageStatus == kThrowInEngage)
      AfxThrowFileException(CFileException::fileNotFound, 2, "C:\\gone.PSA");
    if (g_engageStatus) return g_engageStatus;
    if (Status s = file_.Load(ctrl_->GetCurrentFilePath(), 0)) return s;
    if (Status s = file_.Save(ctrl_->GetUpdateFilePath(), 0)) return s;
    SetEngineRecordFile(&file_);
    return kOk;
  }

 private:
  CPsCtrl* ctrl_;
  CPsFile file_;
};

CConduitMonitor* MakeMonitor(const CConduitProfile&, const MonitorArgs& args) {
  return new RecordingMonitor(args);
}
void ReleaseTables() { g_record += "tables;"; }
void SessionStart() { g_record += "start;"; }
void SessionEnd() { g_record += "end;"; }

const CConduitProfile kProfile = [] {
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kAddressBook);
  p.traceFileName = "Trace_Engine.TXT";
  p.traceTitle = "Morlith Engine Test Conduit";
  p.courseSource = "EngineTest";
  for (int i = 0; i < kCheckPointCount; ++i) p.checkPointLines[i] = 100 + i;
  p.sources = {"CtlTMgr",  "OlAttach", "ThreadCalls", "FileHistory",
               "PilotCtl", "KrCats",   "krCompar",    "krBasMon"};
  p.archiveExtension = "PSA";
  p.categoryField = 1006;
  p.createMonitor = MakeMonitor;
  p.releaseTables = ReleaseTables;
  p.sessionStart = SessionStart;
  p.sessionEnd = SessionEnd;
  return p;
}();

}  // namespace

QM_CONDUIT_EXPORTS(kProfile)

QM_STRING_TABLE({601, "QMR Engine Test"}, {602, "Morlith Engine Test conduit:"},
                {1041, "Morlith unexpected error = %ld < 0x%08x > occurred during %s."})

// Test controls.
QM_EXPORT const char* EngineConduitRecord() { return g_record.c_str(); }
QM_EXPORT void EngineConduitFailEngage(int16_t status) { g_engageStatus = status; }
