// Session control. The decision runs in its fixed order; the compare block's fast flag is the
// mode the unload pass actually used; the restore pushes the preferences through the user library
// found in the HotSync folder or, failing that, the product folder.
#include "conduit/engine/session.h"

#include <cstring>

#include "comparer/compare_param.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/keep_alive_thread.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/translation_driver.h"
#include "foundation/control_file.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"
#include "foundation/user_data_lib.h"

namespace qm {
namespace {

// Names the source for this file's trace lines; a session without a profile, or a profile without
// its own name, falls back to "PilotCtl".
const char* ControlSource() {
  const CConduitProfile* p = Session().profile;
  return p && p->sources.pilotCtl ? p->sources.pilotCtl : "PilotCtl";
}

// The folder is looked up once and kept in the engine state. An empty result is not remembered as
// an answer, so the next call looks again.
std::string InstallFolder() {
  EngineKeptState& k = Engine().kept;
  if (k.installFolder.empty()) GetInstallPath(&k.installFolder, "", true);
  return k.installFolder;
}

// The whole status block is overwritten in place, so nothing from the previous pass carries over,
// and the pointer that MakeDriverHooks hands out still refers to it.
void SetPhase(int32_t phase) {
  Session().translation = TranslationStatus{};
  Session().translation.phase = phase;
}

void ProgressStep(UINT id) { SetProgressStep(Session().profile, id); }

int32_t DriverCheck(const char* source, int32_t line) { return CheckHandheldCommTimed(false, source, line); }

}  // namespace

// "C:\Palm\Jo\AddrBook" gives "C:\Palm\Jo", without the closing backslash.
std::string FolderOf(const std::string& path) {
  size_t at = path.rfind('\\');
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

Status OpenSession(const CConduitProfile& profile, HINSTANCE instance, const std::string& localPath,
                   const std::string& userName) {
  EngineSessionState& s = Session();
  // Only the address is kept, so the profile must outlive the session; its kind must be set, since
  // it is read just below.
  s.profile = &profile;
  s.instance = instance;
  s.handheldKind = kHandheldPilot;
  s.dataType = profile.kind->typeWord;
  // The user's folder is the name part of the local path's parent.
  std::string folder = FolderOf(localPath), rest;
  // A second cut takes the last name: "C:\Palm\Jo" gives "Jo". A parent without a backslash is
  // used whole.
  size_t at = folder.rfind('\\');
  std::string userFolder = at == std::string::npos ? folder : folder.substr(at + 1);
  // Both registry values are written before the load, because LoadForCurrentUser is given no user
  // name.
  RegSetCurrentUser(userName);
  RegSetCurrentFolder(userFolder);
  s.userCtrl = std::make_unique<CPsUserCtrl>();
  Status status = s.userCtrl->LoadForCurrentUser();
  s.ctrl = status ? nullptr : s.userCtrl->GetCtrl(s.dataType);
  // A control marked as not configured is treated like a missing one. Clearing the pointer matters
  // because the restore, the marks and the file lookup test it for null before they act.
  if (!s.ctrl || s.ctrl->m_storeCode == kStoreNotConfigured) {
    s.ctrl = nullptr;
    return TraceError(kMissingControlFile, ControlSource(), __LINE__);
  }
  s.desktopKind = s.ctrl->m_storeCode;
  // RestoreSyncMethod compares the final error code with this one to see whether the control file
  // needs saving.
  s.errorCodeAtStart = s.ctrl->m_lastError;
  // CreateDirectory makes one level only, so the user data folder has to come before the folders
  // inside it. Its result is ignored because it also fails for a folder that already exists.
  for (const std::string& f :
       {s.ctrl->GetUserDataFolder(), s.ctrl->GetConduitFolder(), s.ctrl->GetMapFilesFolder()})
    CreateDirectory(f.c_str(), nullptr);
  SetPhase(kTmPhaseUnload);
  return kOk;
}

// Settles the method first, then the rate flags, then the conflict check. The flags are only ever
// raised here, so a value of 1 already in the control stays. The changes are made to the session's
// control in memory; needs a successful OpenSession.
Status DecideSyncMethod() {
  CPsCtrl& c = *Session().ctrl;
  bool archive = FileExists(c.GetArchiveFilePath()), keys = FileExists(c.GetKeysFilePath()),
       sync = FileExists(c.GetSyncFilePath());
  Status status = kOk;
  if (c.m_syncMethod == kSyncSynchronize && (!archive || !keys)) {
    // A sync file without its archive or keys ends the decision at once, with the method and both
    // rate flags untouched. Without a sync file the session is turned into an initial sync
    // instead.
    if (sync) return kMissingArchiveFile;
    c.m_syncMethod = kSyncResyncOnce;
    TraceMsg("Archive or Key file missing and Sync file not present", 3);
    TraceMsg("Change Synchronize to ReSynchronize; treat as initial sync.", 3);
    status = kSetupInitialSync;
  }
  int32_t method = c.m_syncMethod;
  if (c.m_handheldReset && (method == kSyncSynchronize || method == kSyncHandheldToDesktop)) {
    c.m_syncMethod = kSyncResyncOnce;
    TraceMsg("The Palm handheld has been reset", 3);
    TraceMsg("Change Synch Method to ReSynchronize; treat as initial sync.", 3);
    status = kSetupInitialSync;
  }
  if (method == kSyncResyncOnce) {
    TraceMsg("ReSynchronize: Use Slow Sync", 3);
    c.m_syncRateSlow = 1;
  } else if (method == kSyncHandheldToDesktop) {
    TraceMsg("HandheldUpdatesDesktop: Use Slow Sync", 3);
    c.m_syncRateSlow = 1;
  }
  // The two low one-time flags are independent: 0x1 asks for the long unload and 0x2 for slow
  // sync, so 0x3 raises both and still returns 0.
  if (c.m_oneTimeFlags & 0x1) {
    TraceMsg("IsOneTimeLongUnload: Use Long Unload", 3);
    c.m_longUnload = 1;
  }
  if (c.m_oneTimeFlags & 0x2) {
    TraceMsg("IsOneTimeSlowSync: Use Slow Sync", 3);
    c.m_syncRateSlow = 1;
  }
  CPsMapFile map;
  // Word 5 holds the value of word 2 that SaveAndReleaseFieldMap last stored. A difference means
  // the option has changed since, so everything is unloaded and compared. An unreadable map skips
  // the test.
  if (map.ReadMapFile(c.GetMapFilePath()) == kOk && map.OptionWord(2) != map.OptionWord(5)) {
    c.m_longUnload = 1;
    c.m_syncRateSlow = 1;
    TraceMsg("Private Sync Changed: Use Long Unload and Slow Sync", 3);
  }
  // The conflict is reported only when no initial sync was decided above, and it looks at the
  // method as it stands now, after any change.
  if (!status && (c.m_oneTimeFlags & 0x8) && c.m_syncMethod == kSyncHandheldToDesktop)
    status = kPublicFolderConflict;
  return status;
}

// Undoes the one-time settings after a success and saves the control if something changed or the
// caller forces it. Must run before ReleaseUserControl, since it does nothing without a control.
void RestoreSyncMethod(bool force) {
  EngineSessionState& s = Session();
  if (!s.ctrl) return;
  CPsCtrl& c = *s.ctrl;
  bool reset = false;
  if (c.m_syncMethod == kSyncResyncOnce) {
    TraceMsg("SyncMethod is ReSynchronize", 3);
    reset = true;
  }
  if (c.m_syncOnce) {
    TraceMsg("SyncOnce is ON", 3);
    reset = true;
  }
  bool save = c.m_lastError != s.errorCodeAtStart || c.m_userChanged || force;
  // After an error the method and the one-time flags stay as they are, so the next HotSync still
  // sees them. Only an error code of 0 lets them be cleared.
  if (c.m_lastError) {
    reset = false;
  } else if (c.m_oneTimeFlags) {
    c.m_oneTimeFlags = 0;
    save = true;
  }
  if (reset) {
    TraceMsg("Change SyncMethod to Synchronize", 3);
    c.m_syncMethod = kSyncSynchronize;
    c.m_syncOnce = 0;
    save = true;
  }
  if (save) TraceError(s.userCtrl->SaveFile(s.userCtrl->m_controlPath), ControlSource(), __LINE__);
  CPsUserDataLib library;
  std::string hotSync, program;
  bool bound = GetHotSyncPath(&hotSync) && library.BindUserDataLibrary(FolderOf(hotSync));
  if (!bound && GetProgramPath(&program)) bound = library.BindUserDataLibrary(program);
  // The preferences are pushed whether or not the file was saved above; without a bound library
  // the step is skipped silently.
  if (bound) s.userCtrl->PushSyncPreferences(&library, s.userCtrl->m_userId, s.dataType);
  library.Unload();
}

namespace {
constexpr int32_t kOneTimeCompareAll = 0x3;  // long unload and slow sync once

// Writes the session's marks (error code, one-time flags) to the control file where it holds
// others, and nothing else of the session's control: what the decision changed for this HotSync
// only (a method turned into Re-Synchronize, the rate flags) stays out of the file.
void SaveMarks(const CPsCtrl& c) {
  EngineSessionState& s = Session();
  if (!s.userCtrl) return;
  CPsUserCtrl file;
  const std::string& path = s.userCtrl->m_controlPath;
  const Status status = file.LoadFile(path);
  CPsCtrl* stored = status ? nullptr : file.GetCtrl(s.dataType);
  if (!stored) {
    TraceError(status ? status : kMissingControlFile, ControlSource(), __LINE__);
    return;
  }
  // Equal marks mean no write, so marking a session incomplete after it was marked underway
  // rewrites the file only if the error code changed.
  if (stored->m_lastError == c.m_lastError && stored->m_oneTimeFlags == c.m_oneTimeFlags) return;
  stored->m_lastError = c.m_lastError;
  stored->m_oneTimeFlags = c.m_oneTimeFlags;
  TraceError(file.SaveFile(path), ControlSource(), __LINE__);
}
}  // namespace

// DecideSyncMethod reads these same flags, so calling this before it would force the long unload
// and slow sync on the current session too. The flags are added with OR, which keeps others such
// as 0x8.
void MarkSessionUnderway() {
  CPsCtrl* c = Session().ctrl;
  if (!c) return;
  c->m_oneTimeFlags |= kOneTimeCompareAll;
  SaveMarks(*c);
}

void MarkSessionIncomplete(int32_t status) {
  CPsCtrl* c = Session().ctrl;
  if (!status || !c) return;
  // The first error code wins: the general code 299 is set only where none is recorded yet.
  if (c->m_lastError == 0) c->SetErrorCode(kPilotGeneralError);
  // The archive is kept (see the course) and the next HotSync compares everything once, so what
  // this one left half done on either side is found again; a success clears the flags. Both
  // marks go to the control file, or the next HotSync would not know.
  c->m_oneTimeFlags |= kOneTimeCompareAll;
  SaveMarks(*c);
}

void ReleaseUserControl() {
  Session().ctrl = nullptr;
  Session().userCtrl.reset();
}

// The hooks hold plain pointers into the session, so build them after the control and field map
// are loaded, and keep both until the pass ends. The driver reports its unload mode through
// modeUsed, which CompareUnloadedFiles reads later.
DriverHooks MakeDriverHooks() {
  EngineSessionState& s = Session();
  DriverHooks h;
  h.ctrl = s.ctrl;
  h.status = &s.translation;
  h.folderMap = &s.folderMap;
  h.fieldMap = s.fieldMap.get();
  h.check = DriverCheck;
  h.setProgressStep = ProgressStep;
  h.source = s.profile && s.profile->sources.tmgr ? s.profile->sources.tmgr : "CtlTMgr";
  h.installFolder = InstallFolder();
  h.modeUsed = &s.unloadModeUsed;
  return h;
}

// Translates from the desktop store into the current file. The control is used without a null
// test, so OpenSession must have succeeded.
Status UnloadToPilot() {
  EngineSessionState& s = Session();
  SetPhase(kTmPhaseUnload);
  std::string store;
  s.ctrl->GetStoreName(0, &store);
  DriverHooks h = MakeDriverHooks();
  return RunTranslation(h, s.desktopKind, kPilotFormat, s.dataType, store, s.ctrl->GetCurrentFilePath(),
                        s.ctrl->GetMapFilePath());
}

// The opposite direction: the update file is the source and the desktop store the target, with the
// same map file.
Status UpdatePilotToDesktop() {
  EngineSessionState& s = Session();
  SetPhase(kTmPhaseUpdate);
  std::string store;
  s.ctrl->GetStoreName(0, &store);
  DriverHooks h = MakeDriverHooks();
  return RunTranslation(h, kPilotFormat, s.desktopKind, s.dataType, s.ctrl->GetUpdateFilePath(), store,
                        s.ctrl->GetMapFilePath());
}

Status LoadFieldMap() {
  EngineSessionState& s = Session();
  s.fieldMap = std::make_unique<CPsMapFile>();
  return s.fieldMap->ReadMapFile(s.ctrl->GetMapFilePath());
}

// Hands the caller's status back unchanged, so a failed map write is traced but does not replace
// the session's result.
int32_t SaveAndReleaseFieldMap(int32_t passThrough) {
  EngineSessionState& s = Session();
  if (!s.fieldMap) return passThrough;
  if (s.fieldMap->OptionWord(2) != s.fieldMap->OptionWord(5)) {
    // Copying word 2 to word 5 ends the difference DecideSyncMethod looks for. Done before that
    // decision, it would hide the change and the full compare would not happen.
    s.fieldMap->SetOptionWord(5, s.fieldMap->OptionWord(2));
    if (s.ctrl) TraceError(s.fieldMap->WriteMapFile(s.ctrl->GetMapFilePath()), ControlSource(), __LINE__);
  }
  s.fieldMap.reset();
  return passThrough;
}

void RemoveTemporaryFiles() {
  CPsCtrl* c = Session().ctrl;
  // The reference files of slot 1 are deleted only when that slot has no store name.
  if (!c || !c->IsStoreNameEmpty(1)) return;
  DeleteFileIfExists(c->GetCurrRefFilePath(1));
  DeleteFileIfExists(c->GetArchRefFilePath(1));
}

Status CompareUnloadedFiles() {
  EngineSessionState& s = Session();
  CompareParamDef block{};
  // The parameter block keeps pointers to these local buffers, so they must stay in scope until
  // the comparer returns.
  char current[260], archive[260], keys[260], sync[260], map[260];
  s.ctrl->CopyCurrentFilePath(current, sizeof current);
  s.ctrl->CopyArchiveFilePath(archive, sizeof archive);
  s.ctrl->CopyKeysFilePath(keys, sizeof keys);
  s.ctrl->CopySyncFilePath(sync, sizeof sync);
  s.ctrl->CopyMapFilePath(map, sizeof map);
  block.dataType = uint32_t(s.dataType);
  block.desktopKind = s.desktopKind;
  block.handheldKind = kHandheldPilot;
  block.fastUnload = s.unloadModeUsed == kTmFast ? 1 : 0;
  block.freshPath = current;
  block.previousPath = archive;
  block.keysPath = keys;
  block.resultPath = sync;
  block.mapPath = map;
  char library[260] = {};
  std::string path = JoinPath(InstallFolder(), kComparerFile);
  snprintf(library, sizeof library, "%s", path.c_str());
  // Starting from the error covers both failures, a library that does not load and an entry point
  // that is not found; only a completed call replaces it.
  Status status = kEntryPointNotFound;
  if (HMODULE module = LoadLibrary(library)) {
    if (auto entry = reinterpret_cast<PsCompareEntryProc>(GetProcAddress(module, "PsCompareEntryPt")))
      status = entry(&block);
    FreeLibrary(module);
  }
  return TraceError(status, ControlSource(), kCompareLogLine);
}

Status GetSessionFileName(int32_t type, char* buffer, size_t size) {
  CPsCtrl* c = Session().ctrl;
  std::string path;
  Status status = kOk;
  // Without an open control the type becomes 0, which has no case, so the caller gets "ERROR" and
  // 404 instead of a null access.
  switch (c ? type : 0) {
    case kFileCurrent:
      path = c->GetCurrentFilePath();
      break;
    case kFileUpdate:
      path = c->GetUpdateFilePath();
      break;
    case kFileArchive:
      path = c->GetArchiveFilePath();
      break;
    case kFileKeys:
      path = c->GetKeysFilePath();
      break;
    case kFileMap:
      path = c->GetMapFilePath();
      break;
    case kFileSync:
      path = c->GetSyncFilePath();
      break;
    case kFileConduitFolder:
      path = c->GetConduitFolder();
      break;
    case kFileHandheldArchive:
      path = c->GetPilotArchiveFilePath();
      break;
    default:
      path = "ERROR";
      status = kUnknownFileType;
  }
  // A path too long for the buffer is cut and still returns 0, so callers must pass enough room. A
  // null buffer or size 0 skips the copy but keeps the status.
  if (buffer && size) snprintf(buffer, size, "%s", path.c_str());
  return status;
}

}  // namespace qm
