// The course of one HotSync (OpenConduit) and the other conduit exports. The course is one
// function; every exit after the translator is installed runs the one release chain (progress
// dialog, store module, monitor, field map, user control, translator, session-end hook, trace
// closed with the result), so an early end leaves no thread, module or hook behind.
#include <cstring>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/custom_config.h"
#include "conduit/engine/damaged_files.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/engine_strings.h"
#include "conduit/engine/file_history.h"
#include "conduit/engine/keep_alive_thread.h"
#include "conduit/engine/monitor.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/session.h"
#include "conduit/engine/store_attach.h"
#include "foundation/archive.h"
#include "foundation/control_file.h"
#include "foundation/crash_report.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_log.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"
#include "foundation/trace_dumps.h"

namespace qm {
namespace {

constexpr int64_t kMinimumFreeSpace = 6000000;
constexpr LONG kConduitInfoBadType = 4208;
constexpr const char* kMailClientWindowClass = "rctrl_renwnd32";  // the mail client's main window

void (*g_unregister)() = nullptr;

std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

class Course {
 public:
  Course(const CConduitProfile& p, void* host, const CSyncProperties& props)
      : p_(p), host_(host), props_(props) {}
  LONG Run();
  // The sync type the monitor ran by; -1 when it did not engage.
  int UsedSyncType() const { return usedSyncType_; }
  // The release chain; runs what is still held. Returns the failure's own status when one is
  // given, else the result.
  LONG Finish(LONG result, LONG status = 0);

 private:
  void CheckPoint(CheckPoint point) {
    if (error_) return;
    if (int32_t e = CheckHandheldCommTimed(false, p_.courseSource, p_.checkPointLines[point])) Fail(e);
  }
  // `result` is the session's result as it is reported, traced and marked (-1 where a step only
  // logs its failure); `status` the failure's own, which OpenConduit returns so that the HotSync
  // Manager can tell the user why.
  void Fail(int32_t result, int32_t status) {
    if (!error_) error_ = result;
    result_ = result;
    status_ = status ? status : result;
  }
  void Fail(int32_t status) { Fail(status, status); }
  int32_t Step(const char* event, Status status) {
    TraceError(status, p_.courseSource, __LINE__);
    TraceEventValue("Returned", kTraceReturn, status, 2);
    (void)event;
    return status;
  }
  bool DiskShort();
  void StoreStep();
  void PassFailed(Status status, int step);
  void Engage();
  void StartKeepAlive(Status* status) {
    if (int s = StartProgressWait(p_)) *status = Status(s);
  }
  CPsCtrl& C() { return *Session().ctrl; }

  const CConduitProfile& p_;
  void* host_;
  const CSyncProperties& props_;
  std::string userName_;
  int32_t error_ = 0;  // the first error: later guarded steps are skipped
  LONG result_ = 0;
  LONG status_ = 0;  // what OpenConduit returns for result_
  bool traceOpen_ = false;
  bool storeLoaded_ = false;
  std::unique_ptr<CConduitMonitor> monitor_;
  int usedSyncType_ = -1;
};

bool Course::DiskShort() {
  CPsCtrl& c = C();
  if (c.m_expertFlags & 1) return false;
  std::string folder = p_.diskCheckConduitFolder ? c.GetConduitFolder() : c.GetUserDataFolder();
  int64_t required = std::max<int64_t>(2 * GetFolderSize(folder, false), kMinimumFreeSpace);
  double available = GetDiskSpace((folder + "\\").c_str(), false);
  if (available < 0 || available >= double(required)) return false;  // an unreadable drive passes
  AddHotSyncLogString(1201, kLogErrorEnd);
  AddHotSyncLogString(1202, kLogErrorEnd);
  if (p_.diskShort == DiskShortAction::kReportAndFail) ReportError(kDiskFull, &c, nullptr, nullptr, 0);
  TraceError(kDiskFull, p_.courseSource, __LINE__);
  return true;
}

void Course::StoreStep() {
  EngineSessionState& s = Session();
  AttachHooks h;
  h.ctrl = s.ctrl;
  h.userCtrl = s.userCtrl.get();
  h.dataType = s.dataType;
  h.source = p_.sources.olAttach ? p_.sources.olAttach : "OlAttach";
  h.installFolder = Engine().kept.installFolder;
  h.folderMap = &s.folderMap;
  h.storeUserName = &s.storeUserName;
  h.storeUserId = &s.storeUserId;
  bool outlook = s.desktopKind == kStoreOutlook;
  if (!outlook && !(s.desktopKind == kStoreSchedPlus && p_.servesSchedulePlus)) return;
  // The store module starts the mail client when it does not run, and waits for it: the user sees
  // why the HotSync stands still.
  if (outlook && !FindWindow(kMailClientWindowClass, nullptr)) SetProgressDetail(&p_, 625);
  Status status = kOk;
  StartKeepAlive(&status);
  if (status) {
    Fail(status);
    return;
  }
  TraceEvent(outlook ? "LoadOutlookSAM" : "LoadSchedulePlusSAM", kTraceCall, 2);
  status = outlook ? LoadOutlookSAM(h) : LoadSchedulePlusSAM(h);
  ReportError(status, s.ctrl, nullptr, nullptr, 0);
  Step("", status);
  EndProgressWait();
  storeLoaded_ = true;
  if (status) {
    // Statuses that reached the root call were logged by the attach, and so was a desktop store
    // module that did not load.
    if (status == kEntryPointNotFound || (status == kSamNotLoaded && !outlook)) {
      if (outlook)
        LogOutlookError(status);
      else
        LogSchedulePlusError(status);
    }
    if (!outlook) C().SetErrorCode(kSchedPlusProfileError);
    Fail(-1, status);
    return;
  }
  if (outlook) {
    status = CheckMappedFolders(h);
    ReportError(status, s.ctrl, nullptr, nullptr, 0);
    if (status) Fail(-1, status);
  }
}

// A file a pass or the compare could not read, write or make is one of the conduit's own, in its
// folder: the log names that folder after the lines that explain the status.
void NoteFolderFault(const CPsCtrl& ctrl, Status status) {
  if (status == kDiskFull || status == kIoError || status == kPermissionDenied)
    NoteFailedFile(ctrl.GetConduitFolder(), status);
}

void Course::PassFailed(Status status, int step) {
  int32_t comm = GetLatchedCommError();
  if (comm) {
    ReportError(comm, &C(), nullptr, nullptr, 0);
    LogCommError(uint32_t(comm));
    Fail(comm);
    return;
  }
  uint32_t kind = Session().desktopKind;
  // A conduit without the second store records every failure as the mail store's. A file fault
  // (a full disk, a locked file) is no fault of the store's profile: the session's general mark
  // stands for it.
  if (!HasFileErrorLines(status))
    C().SetErrorCode(kind == kStoreSchedPlus && p_.servesSchedulePlus ? kSchedPlusProfileError
                                                                      : kOutlookProfileError);
  NoteFolderFault(C(), status);
  if (step == kStepUnload)
    LogDataAccessError(kind, status);
  else
    LogStepError(step, status, step == kStepUpdate);  // the handheld was synchronised by then
  Fail(-1, status);
}

LONG Course::Finish(LONG result, LONG status) {
  EngineSessionState& s = Session();
  CloseProgressDialog(&p_);
  if (storeLoaded_ && s.ctrl) {
    AttachHooks h;
    h.ctrl = s.ctrl;
    h.userCtrl = s.userCtrl.get();
    h.dataType = s.dataType;
    h.installFolder = Engine().kept.installFolder;
    h.folderMap = &s.folderMap;
    if (s.desktopKind == kStoreSchedPlus)
      ReleaseSchedulePlusSAM(h, Status(result ? -1 : 0));
    else
      ReleaseOutlookSAM(h, Status(result ? -1 : 0));
    storeLoaded_ = false;
  }
  EndProgressWait();
  monitor_.reset();
  SaveAndReleaseFieldMap(0);
  s.recordFile = nullptr;
  UninstallKeepAliveHook();
  RestoreSeTranslator();
  if (p_.sessionEnd) p_.sessionEnd();
  if (traceOpen_) CloseTraceFile(result);
  traceOpen_ = false;
  ReleaseUserControl();
  return result && status ? status : result;
}

LONG Course::Run() {
  int anchor = 0;
  InstallSeTranslator(reinterpret_cast<uintptr_t>(&anchor));
  SetLogModule(QM_THIS_MODULE());  // the log and progress texts come from this module's tables
  ProgressDialogAttach(&p_);
  InstallKeepAliveHook();
  CheckPoint(kCpStart);
  EngineSessionState& s = Session();
  userName_ = Bounded(props_.m_UserName, sizeof props_.m_UserName);
  std::string localPath = Bounded(props_.m_PathName, sizeof props_.m_PathName);
  if (Status status = OpenSession(p_, QM_THIS_MODULE(), localPath, userName_)) {
    SetLogPlaceholderText(0, userName_);
    LogSetupError(status);
    ReportError(status, nullptr, nullptr, nullptr, 0);
    return Finish(-1, status);
  }
  if (Engine().kept.installFolder.empty()) GetInstallPath(&Engine().kept.installFolder, "", true);
  InitLogPlaceholders(s.ctrl);
  if (p_.sessionStart) p_.sessionStart();
  if (props_.m_FirstSync == kFirstSyncHandheldReset) C().m_handheldReset = 1;
  bool valid = C().CheckStoreSettings();
  if (valid) {
    SetAsideFolderFile(C());
    if (DiskShort()) return Finish(-1, kDiskFull);
    int32_t method = C().m_syncMethod;
    SetProgressTitleText(&p_, method == kSyncDesktopToHandheld   ? 622
                              : method == kSyncHandheldToDesktop ? 621
                                                                 : 620);
    SetProgressVersion(&p_, kTraceBuildText);
    std::string current;
    RegGetCurrentUser(&current);
    SetLogPlaceholderText(0, current);
    SetProgressStep(&p_, 623);
    SetProgressDiagnostic(C().m_diagnostic);
    if (C().m_showProgress) OpenProgressDialog(&p_, s.instance);
    std::string tracePath = C().GetConduitFolder() + "\\" + p_.traceFileName;
    CheckPoint(kCpTracePath);
    std::string log = JoinPath(FolderOf(localPath), C().m_logFile);
    int32_t seconds =
        SaveHistoricalFiles(C().GetConduitFolder(), C().m_historyFolder, C().m_histLevel, {log});
    SetTraceLevelClamped(C().m_traceLevel);
    // A trace that cannot be written costs the HotSync nothing, but the log says so: support
    // would otherwise look for a file that is not there.
    if (!OpenTraceFile(tracePath, p_.traceTitle)) {
      AddHotSyncLogString(1240, kLogWarning);
      AddHotSyncLogEntry("   " + tracePath, kLogWarning);
      AddHotSyncLogString(1241, kLogWarning);
    }
    traceOpen_ = true;
    DumpControls(C());
    TraceLabeled("User Name", userName_.c_str(), 2);
    TraceLabeled("Palm Path", localPath.c_str(), 2);
    TraceLabeled("Palm Registry", Bounded(props_.m_RegistryPath, sizeof props_.m_RegistryPath).c_str(), 2);
    if (seconds < 0 || seconds == kHistoryNameEmpty)
      TraceValue("SaveHistoricalFiles Error", seconds, 1);
    else
      TraceValue("SaveHistoricalFiles (seconds)", seconds, 2);
    if (DiskShort()) return Finish(-1, kDiskFull);
    if (!C().CheckHandheldUser(userName_)) {
      LogUnexpectedUserError(userName_);
      ReportError(kUserNameChanged, &C(), nullptr, nullptr, 0);
      return Finish(-1, kUserNameChanged);
    }
  }
  // Before the decision: a damaged file set aside counts as missing there.
  if (valid) SetAsideDamagedFiles(C());
  SaveControlFileBackup(C());
  if (valid && p_.createMonitor) {
    MonitorArgs args{host_, &props_, s.instance, s.ctrl};
    monitor_.reset(p_.createMonitor(p_, args));
  }
  // A handheld that lost only its settings still holds the records of the last HotSync: paired
  // by their ids as before, a record changed on either side since is carried as a change, where
  // the Re-Synchronize of a new handheld would pair only the records nobody changed.
  if (monitor_ && C().m_handheldReset && monitor_->KeepsLastHotSyncRecords()) {
    TraceMsg("The handheld kept its records: its reset needs no ReSynchronize", 3);
    C().m_handheldReset = 0;
  }
  Status decision = DecideSyncMethod();
  CheckPoint(kCpDecided);
  if (!valid && C().m_syncMethod == kSyncOff) {
    // "Do Nothing", for good or for this HotSync: the HotSync Manager says so, as it does when its
    // own setting for the conduit is to do nothing.
    usedSyncType_ = kSyncTypeDoNothing;
    if (C().m_syncOnce) RestoreSyncMethod(false);
  }
  if (decision) {
    LogSetupError(decision);
    ReportError(decision, &C(), nullptr, nullptr, 0);
    if (decision == kPublicFolderConflict || decision == kMissingArchiveFile) {
      if (decision == kMissingArchiveFile) C().SetErrorCode(kMissingArchiveFile);
      monitor_.reset();
      Fail(-1, decision);
    }
  }
  if (monitor_ && !error_) {
    MarkSessionUnderway();
    Engage();
  }
  // Step 9.
  RemoveTemporaryFiles();
  DumpDataFiles(C());
  DumpLastError(C());
  CheckPoint(kCpTempFiles);
  TraceMsg("ClearMorlithTables", 2);
  if (p_.releaseTables) p_.releaseTables();
  SaveAndReleaseFieldMap(0);
  CheckPoint(kCpFieldMap);
  if (g_unregister) g_unregister();
  TraceMsg("End of try loop", 2);
  // Step 10.
  MarkSessionIncomplete(result_);
  SaveStoreLogFile(C());
  ReportError(int32_t(result_), &C(), nullptr, nullptr, 0);
  if (!result_ && p_.afterSuccess) p_.afterSuccess(p_, C(), userName_.c_str());
  LONG result = result_;
  if (traceOpen_) CloseTraceFile(result);
  traceOpen_ = false;
  CheckPoint(kCpEnd);
  return Finish(result, status_);
}

void Course::Engage() {
  EngineSessionState& s = Session();
  CheckPoint(kCpRemoveHistory);
  int32_t method = C().m_syncMethod;
  if (!error_ && (method == kSyncResyncOnce || method == kSyncDesktopToHandheld)) {
    TraceMsg("Removing History files", 3);
    C().DeleteDataFiles();
    DumpDataFiles(C());
  }
  SaveDesktopOriginals(C(), Bounded(props_.m_PathName, sizeof props_.m_PathName));
  SetProgressDetail(&p_, 624);
  if (!error_) StoreStep();
  CheckPoint(kCpUnload);
  if (!error_) {
    TraceEvent("UnloadToPilot", kTraceCall, 2);
    C().NeedsFullSync();
    Status status = kOk;
    StartKeepAlive(&status);
    if (!status) status = UnloadToPilot();
    ReportError(status, s.ctrl, nullptr, nullptr, 0);
    Step("UnloadToPilot", status);
    EndProgressWait();
    if (status) PassFailed(status, kStepUnload);
  }
  if (!error_) {
    if (Status status = LoadFieldMap()) {
      TraceValue("Can not find Function Map", status, 1);
      ReportError(kHistoryNameEmpty, s.ctrl, nullptr, nullptr, 0);
      Fail(-1, kHistoryNameEmpty);
      return;
    }
  }
  CheckPoint(kCpArchiveDelete);
  if (!error_ && (method == kSyncResyncOnce || method == kSyncDesktopToHandheld))
    DeleteFileIfExists(C().GetArchiveFilePath());
  if (!error_) {
    TraceEvent("CompareUnloadedFiles", kTraceCall, 2);
    SetProgressStep(&p_, 630);
    Status status = CompareUnloadedFiles();
    ReportError(status, s.ctrl, nullptr, nullptr, 0);
    Step("CompareUnloadedFiles", status);
    if (status) {
      NoteFolderFault(C(), status);
      LogStepError(kStepCompare, status);
      Fail(-1, status);
    }
  }
  // The archive stays until the computed one replaces it: a HotSync that stops halfway leaves the
  // last common state for a slow sync to compare against, rather than a missing archive that only
  // a Re-Synchronize (which doubles every record changed on one side) gets past.
  if (!error_) {
    TraceEvent("Engage Synchronize", kTraceCall, 2);
    Status status = monitor_->Engage();
    usedSyncType_ = monitor_->UsedSyncType();
    ReportError(status, s.ctrl, nullptr, nullptr, 0);
    TraceEventValue("End Synchronize", kTraceEnd, status, 2);
    if (status) Fail(status);
  }
  CheckPoint(kCpUpdate);
  if (!error_) {
    TraceEvent("UpdatePilotToDesktop", kTraceCall, 2);
    Status status = kOk;
    StartKeepAlive(&status);
    SetProgressStep(&p_, 639);
    if (!status) status = UpdatePilotToDesktop();
    ReportError(status, s.ctrl, nullptr, nullptr, 0);
    Step("UpdatePilotToDesktop", status);
    EndProgressWait();
    if (status) PassFailed(status, kStepUpdate);
  }
  CheckPoint(kCpArchive);
  if (!error_) {
    TraceEvent("WriteComputedArchiveFile", kTraceCall, 2);
    SetProgressStep(&p_, 641);
    SetProgressDetail(&p_, 642);
    ArchiveInputs in;
    in.conduitType = s.dataType;
    in.conduitFolder = C().GetConduitFolder();
    in.keysFile = C().GetKeysFilePath();
    in.archiveFile = C().GetArchiveFilePath();
    in.current = s.recordFile;
    // Private records kept from the handheld by the setting keep their last carried version in
    // the archive: a desktop change to one meets the handheld once the setting lets it.
    const int16_t privateField = s.profile ? s.profile->compare.privateField : int16_t(0);
    if (privateField && s.fieldMap && s.fieldMap->OptionWord(2) == 1)
      in.heldBack = [privateField](const CPsRecord& r) {
        return r.m_disposition == kDispDeferred && r.GetFieldByte(privateField) != 0;
      };
    // The mail store's module keeps a key archive of each folder; the second calendar store none.
    if (s.desktopKind == kStoreOutlook)
      in.keyArchivePath = [ctrl = s.ctrl](int32_t folder) { return ctrl->GetArchRefFilePath(folder); };
    Status status = BuildComputedArchive(in);
    ReportError(status, s.ctrl, nullptr, nullptr, 0);
    Step("WriteComputedArchiveFile", status);
    if (status) {
      LogStepError(kStepArchive, status, true);
      Fail(-1, status);
    }
  }
  if (result_) {
    MarkSessionIncomplete(result_);
  } else {
    C().SetErrorCode(0);
    monitor_->Completed();
    RestoreSyncMethod(false);
  }
  CheckPoint(kCpRelease);
  SetProgressStep(&p_, 651);
  SetProgressDetail(&p_, 652);
  if (storeLoaded_) {
    bool outlook = s.desktopKind == kStoreOutlook;
    TraceEvent(outlook ? "ReleaseOutlookSAM" : "ReleaseSchedulePlusSAM", kTraceCall, 2);
    Status status = kOk;
    StartKeepAlive(&status);
    AttachHooks h;
    h.ctrl = s.ctrl;
    h.dataType = s.dataType;
    h.source = p_.sources.olAttach ? p_.sources.olAttach : "OlAttach";
    h.folderMap = &s.folderMap;
    Status session = Status(result_ ? -1 : 0);
    status = outlook ? ReleaseOutlookSAM(h, session) : ReleaseSchedulePlusSAM(h, session);
    Step("Release", status);
    EndProgressWait();
    storeLoaded_ = false;
  }
  CheckPoint(kCpDatedCopy);
  if (!error_) {
    SaveDatedPalmFile(C());
    PruneDatedPalmFiles(C());
  }
  monitor_.reset();
  s.recordFile = nullptr;
}

}  // namespace

void SetEngineRecordFile(CPsFile* file) { Session().recordFile = file; }
CPsFile* GetEngineRecordFile() { return Session().recordFile; }
void SetSyncUnregistration(void (*unregister)()) { g_unregister = unregister; }
void RunSyncUnregistration() {
  if (g_unregister) g_unregister();
}

LONG EngineOpenConduit(const CConduitProfile& profile, void* host, CSyncProperties* properties) {
  LinkEngineStrings();
  LinkEngineDialogs();
  if (!host || !properties) return -1;
  if (properties->m_SyncType == kSyncTypeDoNothing) return 0;
  ResetSessionState();
  Course course(profile, host, *properties);
  // The outermost handlers: a fault or a class-library exception is reported with the conduit's
  // title and ends the HotSync through the same release chain.
  HMODULE module = QM_THIS_MODULE();
  const char* title = profile.traceTitle;
  std::string folder = Session().ctrl ? Session().ctrl->GetConduitFolder() : std::string();
  auto reportFolder = [&] {
    folder = Session().ctrl ? Session().ctrl->GetConduitFolder() : folder;
    return folder.c_str();
  };
  try {
    const LONG result = course.Run();
    // The HotSync Manager names the sync type the conduit ran by, which the conduit's own method
    // (Re-Synchronize, an overwrite) may have changed.
    const int used = course.UsedSyncType();
    if ((used >= kSyncTypeFast && used <= kSyncTypePcToHandheld) || used == kSyncTypeDoNothing)
      properties->m_SyncType = used;
    return result;
  } catch (CSEException* e) {
    e->ShowReport(nullptr, title);
    e->WriteCrashReport(module, title, reportFolder(), kTraceBuildText);
    delete e;
  } catch (CMemoryException* e) {
    ReportMemoryException(e, module, title, reportFolder(), kTraceBuildText);
    e->Delete();
  } catch (CFileException* e) {
    ReportFileException(e, module, title, reportFolder(), kTraceBuildText);
    e->Delete();
  } catch (CResourceException* e) {
    ReportResourceException(e, module, title, reportFolder(), kTraceBuildText);
    e->Delete();
  } catch (COleDispatchException* e) {
    ReportOleDispatchException(e, module, title, reportFolder(), kTraceBuildText);
    e->Delete();
  } catch (COleException* e) {
    ReportOleException(e, module, title, reportFolder(), kTraceBuildText);
    e->Delete();
  } catch (CException* e) {
    e->Delete();
  } catch (const std::bad_alloc&) {
    ReportMemoryException(nullptr, module, title, reportFolder(), kTraceBuildText);
  }
  return course.Finish(-1);
}

LONG EngineGetConduitName(const CConduitProfile& profile, char* buffer, WORD size) {
  (void)profile;
  if (!buffer || !size) return 0;
  if (!LoadString(QM_THIS_MODULE(), 601, buffer, size)) buffer[0] = '\0';
  return 0;
}

DWORD EngineGetConduitVersion() { return kConduitVersion; }

LONG EngineTicklePilot() {
  ++Engine().kept.ticklePilotCount;
  return 0;
}

LONG EngineKrConduitMsg(uint32_t id, intptr_t value, int32_t flag, const char* module) {
  EngineKeptState& k = Engine().kept;
  ++k.messageCount;
  const char* name = module ? module : "Unknown module";
  const char* text = reinterpret_cast<const char*>(value);
  const void* owner = Session().profile;
  switch (id) {
    case kMsgNone:
      break;
    case kMsgLog:
      // Traced as a log event too. A warning is the conduit's own: under its banner, as every
      // other line of the conduit (a store that failed to open says so before the engine does).
      if (text && flag)
        AddHotSyncLogEntry(text, kLogWarning);
      else if (text)
        AddHotSyncLogLine(text, kLogPlain);
      break;
    case kMsgTrace:
      if (text) TraceMsg(text, 3);
      break;
    case kMsgPostError: {
      int32_t code = int32_t(value), old = k.postedError;
      if (old && code) {
        TracePrintf(3, "Received Error Code %d, Error Code %d still posted", code, old);
      } else {
        k.postedError = code;
        TracePrintf(3, "Posted Error Code %d", code);
      }
      break;
    }
    case kMsgTickle: {
      int32_t count = ++k.tickleCount;
      if (GetTraceLevel() > 4)
        TracePrintf(5, "%s:  TickleCB %d %s", name, count, value ? "Timer" : "Immediate");
      CheckHandheldCommTimed(value != 0, name, __LINE__);
      break;
    }
    case kMsgProgressStep:
      if (text && IsProgressDialogOpen()) SetProgressStepText(owner, text);
      CheckHandheldCommTimed(false, name, __LINE__);
      break;
    case kMsgProgressDetail:
      if (text && IsProgressDialogOpen()) SetProgressDetailText(owner, std::string(text).substr(0, 80));
      CheckHandheldCommTimed(true, name, __LINE__);
      break;
    default:
      TracePrintf(1, "%s sent Unknown Message ID = %d", name, int32_t(id));
      break;
  }
  return 0;
}

int32_t GetPostedErrorCode() { return Engine().kept.postedError; }
int32_t GetTickleCount() { return Engine().kept.tickleCount; }

LONG EngineConfigureConduit(const CConduitProfile& profile, CSyncPreference* preference) {
  if (!preference) return 0;
  SyncChoice choice;
  std::string path = Bounded(preference->m_PathName, kMaxOldHostText);
  choice.permanent = int32_t(preference->m_SyncType);
  if (RunCustomConfiguration(profile, path, &choice) == 0) {
    preference->m_Preference = uint32_t(choice.word);
    preference->m_SyncType = uint32_t(choice.word == 2 ? choice.temporary : choice.permanent);
  }
  return 0;
}

LONG EngineCfgConduit(const CConduitProfile& profile, int32_t kind, void* record, DWORD* size) {
  if (!record) return kConduitInfoNullBlock;
  if (!size) return kConduitInfoNullSize;
  if (*size != sizeof(CCfgConduitInfo)) return kConduitInfoBadSize;
  if (kind != 0) return kConduitInfoBadKind;
  auto* info = static_cast<CCfgConduitInfo*>(record);
  SyncChoice choice;
  choice.permanent = int32_t(info->m_PermanentSyncType);
  if (RunCustomConfiguration(profile, Bounded(info->m_PathName, kMaxHostText), &choice) == 0) {
    info->m_PermanentSyncType = DWORD(choice.permanent);
    info->m_TemporarySyncType = DWORD(choice.temporary);
    info->m_Preference = DWORD(choice.word);
  }
  return 0;
}

LONG EngineGetConduitInfo(const CConduitProfile& profile, int32_t type, void* request, void* out,
                          DWORD* size) {
  (void)profile;
  if (!out) return kConduitInfoNullBlock;
  if (!size) return kConduitInfoNullOutput;
  switch (type) {
    case kConduitInfoName: {
      auto* words = static_cast<const DWORD*>(request);
      if (!words || words[0] != 1 || words[1] != 80) return kConduitInfoBadObject;
      char* text = static_cast<char*>(out);
      if (*size == 0) return 0;
      char name[256] = {};
      LoadString(QM_THIS_MODULE(), 601, name, sizeof name);
      size_t n = std::min<size_t>(strlen(name), *size >= 2 ? *size - 2 : 0);
      memcpy(text, name, n);
      text[n] = '\0';
      return 0;
    }
    case kConduitInfoMfcVersion:
    case kConduitInfoDefaultAction:
      if (*size != 4) return kConduitInfoBadVersionSize;
      *static_cast<DWORD*>(out) = type == kConduitInfoMfcVersion ? kMfcVersion : 0;
      return 0;
    default:
      return kConduitInfoBadType;
  }
}

}  // namespace qm
