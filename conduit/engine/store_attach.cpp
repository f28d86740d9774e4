// Store attach and folder map. The map is keyed by the data store's reference, the folder id text
// the records carry: the root's folder query answers with the folder's path, which is only traced,
// and a query that fails sets the entry's error flag. The module is freed once per entry of the
// sync-type array (the loads made for the conduits), and a kept handle is checked with the loader
// before it is reused.
#include "conduit/engine/store_attach.h"

#include <cstring>

#include "foundation/bin_obj.h"
#include "foundation/control_file.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_log.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"
#include "foundation/version_info.h"
#include "platform/mailclient/com.h"

namespace qm {
namespace {

constexpr uint32_t kRightReadAny = 0x1, kRightCreate = 0x2, kRightEditOwn = 0x8, kRightDeleteOwn = 0x10,
                   kRightEditAny = 0x20, kRightDeleteAny = 0x40;
constexpr uint32_t kRightOffline = 0x1000000;

// A text the root returned: the root's BSTRs carry the ANSI bytes themselves (allocated by byte
// length), not UTF-16; null reads as empty. Freed.
std::string Take(BSTR text) {
  if (!text) return {};
  std::string out(reinterpret_cast<const char*>(text), SysStringByteLen(text));
  SysFreeString(text);
  return out;
}

std::string ModulePath(const AttachHooks& h, const char* file) {
  std::string folder = h.installFolder;
  if (folder.empty()) GetInstallPath(&folder, "", true);
  return JoinPath(folder, file);
}

// A kept handle is used only while the loader still has that module loaded.
void ForgetUnloaded(StoreAttach& a, const char* file) {
  if (a.module && GetModuleHandle(file) != a.module) {
    a.module = nullptr;
    a.root = nullptr;
  }
}

void FillTypes(const AttachHooks& h, uint32_t storeCode, StoreAttach& a) {
  a.types = tagSyncTypeArray{20, 0, 0, 0, 0};
  auto entry = [&](int32_t type) -> uint32_t {
    CPsCtrl* ctrl =
        h.userCtrl ? h.userCtrl->GetCtrl(type) : (h.ctrl && h.ctrl->m_conduitType == type ? h.ctrl : nullptr);
    return ctrl && ctrl->m_storeCode == storeCode && ctrl->CheckStoreSettings() ? uint32_t(type) : 0;
  };
  a.types.addressBook = entry(2);
  a.types.dateBook = entry(1);
  a.types.toDoList = entry(4);
  if (storeCode == kStoreOutlook) a.types.memoPad = entry(8);
}

// The log lines of a non-zero root status.
// The log's lines for a module environment `found` (541 .. 547, or another status: the store did
// not open), naming `path`, with `code` as the log's error code.
void LogEnvironmentLines(int32_t found, int32_t code, const std::string& path, UINT otherSecond = 0) {
  struct Lines {
    int32_t status;
    UINT first, second;
    const char* product;
  };
  static const Lines kLines[] = {{541, 1301, 1311, nullptr},    {542, 1302, 1311, nullptr},
                                 {543, 1303, 0, nullptr},       {544, 1304, 1312, "Eudora"},
                                 {545, 1304, 1312, "NetScape"}, {546, 1304, 1312, "Outlook Express"},
                                 {547, 1305, 0, nullptr}};
  Lines lines{found, 1306, otherSecond, nullptr};
  for (const Lines& l : kLines)
    if (l.status == found) lines = l;
  CPsMessageTemplate& t = GetLogTemplate();
  t.SetErrorCode(code);
  t.SetFile(path);
  if (lines.product) t.SetText(0, lines.product);
  AddHotSyncLogString(lines.first, kLogWarning);
  if (lines.second) AddHotSyncLogString(lines.second, kLogWarning);
}

// A desktop store module that did not load: the log says what the module's environment check finds
// (the module missing or of another version, the mail system's library missing or another's)
// rather than blaming the mail client; the status stays the load's.
void LogModuleNotLoaded(const std::string& path, Status status) {
  CPsEnvCheck check;
  const int32_t found = check.CheckEnvironment(path, status);
  TraceValue("CheckEnvironment", found, 3);
  LogEnvironmentLines(found, status, path, 1311);
  LogSupportHintOnce();
}

void LogRootStatus(const AttachHooks& h, int32_t status, const std::string& path) {
  LogEnvironmentLines(status, status, path);
  // A file status (the store held by another program) says why the store did not open.
  if (HasFileErrorLines(status)) LogDataAccessError(h.ctrl ? h.ctrl->m_storeCode : kStoreOutlook, status);
  ReportError(status, h.ctrl, path.c_str(), nullptr, 0);
}

void RebuildFolderMap(const AttachHooks& h, IOLRoot* root) {
  if (!h.folderMap || !h.ctrl) return;
  h.folderMap->clear();
  bool publicDeletes = h.ctrl->m_pubQmrPerms & 1;
  for (int32_t i = 0; i < 2; ++i) {
    CPsKeyEntry e;
    h.ctrl->GetStoreRef(i, &e.m_storeRef);
    if (e.m_storeRef.empty()) continue;
    h.ctrl->GetStoreName(i, &e.m_storeName);
    e.m_folderName = e.m_storeName;
    uint32_t rights = 0;
    int32_t type = 0;
    BSTR path = nullptr;
    int32_t found = root->GetFolderInfo(e.m_storeRef.c_str(), e.m_storeName.c_str(), &rights, &type, &path);
    std::string folderPath = Take(path);
    e.m_folderId.SetFromHex(e.m_storeRef);
    if (h.ctrl->m_diagnostic == kDiagnosticPublicOffline && type == 1) rights |= kRightOffline;
    e.m_permissions = rights;
    e.m_folderType = uint32_t(type);
    e.m_access = ConduitPermissions(uint32_t(type), rights, publicDeletes);
    e.m_folderFlag = rights & kRightOffline ? 1 : 0;
    e.m_notReported = found ? 0 : 1;
    if (!folderPath.empty()) TracePrintf(3, "Folder path: %s", folderPath.c_str());
    (*h.folderMap)[e.m_storeRef] = e;
  }
  TraceMsg("FolderMap:", 3);
  int32_t index = 0;
  for (const auto& [key, e] : *h.folderMap) {
    TracePrintf(3, "Folder [%d]: %s", index++, e.m_folderName.c_str());
    std::string error = e.m_notReported ? "Error = " + std::to_string(e.m_notReported) : "";
    TracePrintf(3, "Type %d, OutlPerms 0x%08x, CondPerms 0x%08x, MapiIDLen %d %s %s", int32_t(e.m_folderType),
                e.m_permissions, e.m_access, int32_t(e.m_folderId.GetLength()),
                e.m_folderFlag ? "OffLine" : "", error.c_str());
    TraceMsg(key.c_str(), 3);
  }
}

void ReadStoreUser(const AttachHooks& h, IOLRoot* root) {
  BSTR name = nullptr, id = nullptr;
  root->GetUser(&name, &id);
  std::string userName = Take(name), userId = Take(id);
  if (h.storeUserName) *h.storeUserName = userName;
  if (h.storeUserId) *h.storeUserId = userId;
}

// Loads a store module and takes its root; the status of the first failing step.
Status Attach(const AttachHooks& h, StoreAttach& a, const char* file, const char* getRoot, uint32_t storeCode,
              const char* event) {
  ForgetUnloaded(a, file);
  if (a.module && a.root) return kOk;  // kept from an earlier session: no second root call
  std::string path = ModulePath(h, file);
  if (!a.module) a.module = LoadLibrary(path.c_str());
  if (!a.module) {
    DWORD error = GetLastError();
    TracePrintf(3, "%s: LoadLibrary failed for %s", event, path.c_str());
    TraceValue("GetLastError", int32_t(error), 3);
    if (storeCode == kStoreOutlook) LogModuleNotLoaded(path, kSamNotLoaded);
    return TraceError(kSamNotLoaded, h.source, __LINE__);
  }
  FillTypes(h, storeCode, a);
  auto entry = reinterpret_cast<OlGetRootFn>(GetProcAddress(a.module, getRoot));
  if (!entry) return TraceError(kEntryPointNotFound, h.source, __LINE__);
  a.root = nullptr;
  a.releaseValue = 0;
  int32_t status = entry(&a.root, &a.releaseValue, &a.types, h.dataType);
  a.lastStatus = status;
  TraceError(status, h.source, __LINE__);
  if (status) {
    LogRootStatus(h, status, path);
    return Status(status) ? Status(status) : Status(-1);
  }
  return a.root ? kOk : TraceError(Status(-1), h.source, __LINE__);
}

// Frees the module once per set entry of its sync-type array and forgets it.
void FreeModule(StoreAttach& a) {
  for (uint32_t entry : {a.types.addressBook, a.types.dateBook, a.types.toDoList, a.types.memoPad})
    if (entry && a.module) FreeLibrary(a.module);
  a.module = nullptr;
  a.root = nullptr;
}

}  // namespace

uint32_t ConduitPermissions(uint32_t folderType, uint32_t rights, bool publicDeletes) {
  if (!(rights & kRightReadAny)) return 0;
  if (folderType == 0 || folderType == 2) return 15;
  uint32_t permissions = rights & kRightCreate ? 3 : 1;
  if (rights & kRightEditAny)
    permissions += 4;
  else if (rights & kRightEditOwn)
    permissions += kAccessExtraWrite;
  if (publicDeletes) {
    if (rights & kRightDeleteAny)
      permissions += 8;
    else if (rights & kRightDeleteOwn)
      permissions += kAccessExtraDelete;
  }
  return permissions;
}

Status LoadOutlookSAM(const AttachHooks& h) {
  if (!h.ctrl || h.ctrl->m_storeCode != kStoreOutlook) return kOk;
  StoreAttach& a = Engine().kept.desktopStore;
  bool kept = a.module && a.root && GetModuleHandle(kDesktopStoreFile) == a.module;
  Status status = Attach(h, a, kDesktopStoreFile, kOlGetRootName, kStoreOutlook, "LoadOutlookSAM");
  if (status || !a.root) return status;
  if (!kept || (h.folderMap && h.folderMap->empty())) {
    RebuildFolderMap(h, a.root);
    ReadStoreUser(h, a.root);
  }
  return kOk;
}

Status ReleaseOutlookSAM(const AttachHooks& h, Status sessionStatus) {
  if (!h.ctrl || h.ctrl->m_storeCode != kStoreOutlook) return Status(h.ctrl ? h.ctrl->m_storeCode : 0);
  if (h.folderMap) h.folderMap->clear();
  StoreAttach& a = Engine().kept.desktopStore;
  if (sessionStatus) a.releaseValue = 1;
  if (!a.module || !a.releaseValue) return kOk;
  Status status = kOk;
  auto release = reinterpret_cast<OlReleaseRootFn>(GetProcAddress(a.module, kOlReleaseRootName));
  if (!release || !a.root)
    status = TraceError(Status(-1), h.source, __LINE__);
  else
    release(0);
  a.root = nullptr;
  FreeModule(a);
  return status;
}

Status LoadSchedulePlusSAM(const AttachHooks& h) {
  if (!h.ctrl || h.ctrl->m_storeCode != kStoreSchedPlus) return kOk;
  return Attach(h, Engine().kept.secondStore, kSecondStoreFile, kSpGetRootName, kStoreSchedPlus,
                "LoadSchedulePlusSAM");
}

Status ReleaseSchedulePlusSAM(const AttachHooks& h, Status sessionStatus) {
  if (!h.ctrl || h.ctrl->m_storeCode != kStoreSchedPlus) return kOk;
  StoreAttach& a = Engine().kept.secondStore;
  if (sessionStatus || a.releaseValue) a.releaseLatched = true;
  if (!a.module || !a.releaseLatched) return kOk;
  if (auto release = reinterpret_cast<OlReleaseRootFn>(GetProcAddress(a.module, kSpReleaseRootName)))
    release(0);
  FreeModule(a);
  return kOk;
}

Status CheckMappedFolders(const AttachHooks& h) {
  if (!h.folderMap || !h.ctrl) return kOk;
  int32_t usable = 0;
  bool error = false;
  for (const auto& [key, e] : *h.folderMap) {
    if (e.m_folderFlag) {
      AddHotSyncLogString(736, kLogWarning);
      AddHotSyncLogEntry(e.m_folderName, kLogWarning);
      AddHotSyncLogString(h.ctrl->m_syncMethod == kSyncDesktopToHandheld ? 740 : 739, kLogWarning);
    } else if (e.m_notReported) {
      AddHotSyncLogString(1223, kLogWarning);
      AddHotSyncLogEntry(e.m_folderName, kLogWarning);
      error = true;
    } else if (e.m_access) {
      ++usable;
    } else {
      AddHotSyncLogString(1221, kLogWarning);
      AddHotSyncLogEntry(e.m_folderName, kLogWarning);
      AddHotSyncLogString(1222, kLogWarning);
      AddHotSyncLogString(1220, kLogWarning);
      h.ctrl->m_longUnload = 1;
      h.ctrl->m_oneTimeFlags |= 0x1 | 0x8;
      h.ctrl->SetStoreEnabled(1, 0);
    }
  }
  if (!usable) AddHotSyncLogString(738, kLogWarning);
  if (error) usable = 0;
  return usable ? kOk : TraceError(kNoFoldersAvailable, h.source, __LINE__);
}

}  // namespace qm
