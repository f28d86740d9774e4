// Loading the two store modules, binding their root entries and the folder operations the pages
// use. Each operation on the desktop store module starts with a trace step named after it.
#include "config/store_modules.h"

#include <cstdio>
#include <string>

#include "config/config_context.h"
#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/version_info.h"
#include "platform/com/com.h"
#include "samplugins/ol_root.h"

namespace qm::config {
namespace {

constexpr const char* kSource = "OlBrowse.cpp";
#define QM_OL_STEP(name) TraceStep(name, kSource, __LINE__)

int32_t FolderType(int32_t dataKind) {
  const ConduitRow* row = FindConduitRow(dataKind);
  return row ? row->folderType : kOlFolderNotes;
}

// A text the root returned (null reads as empty), freed.
std::string TakeText(BSTR text) {
  if (!text) return {};
  std::string out(reinterpret_cast<const char*>(text), SysStringByteLen(text));
  SysFreeString(text);
  return out;
}

void SetStore(CPsCtrl& ctrl, int32_t i, const std::string& name, const std::string& ref) {
  CPsDataStore* store = ctrl.GetDataStore(i);
  if (!store) return;
  store->m_name = name;
  store->m_ref = ref;
  ctrl.m_dataStoreKind = int32_t(ctrl.m_storeCode);  // "DataStoreKIND": the kind of the last change
  if (i == 0) ctrl.m_storesCode = ctrl.m_storeCode;  // "StoresKIND": the conduits check the folder against it
}

std::string ModulePath(const char* file) {
  std::string folder;
  RegGetProgramPath(&folder);
  return JoinPath(folder, file);
}

std::string SystemErrorText(DWORD error) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "System Error = %ld (0x%08X)", long(int32_t(error)), unsigned(error));
  return buffer;
}

void PostOrReport(int32_t code, CPsCtrl& ctrl, const std::string& path) {
  if (code == 0) return;
  if (Ctx().flags.ProcessMode != 0)
    RecordEndError(code, &ctrl, path.c_str());
  else
    ReportError(code, &ctrl, nullptr, path.c_str(), 0);
}

// The release entry called with 0; -1 when module or root is missing or the entry is absent. The
// root is forgotten either way.
int32_t ReleaseRoot(HMODULE module, IOLRoot** root, const char* entry) {
  if (!module || !*root) return -1;
  auto release = reinterpret_cast<OlReleaseRootFn>(GetProcAddress(module, entry));
  *root = nullptr;
  return release ? release(0) : -1;
}

// The result of freeing, 0 when nothing was loaded.
int32_t FreeModule(HMODULE* module) {
  const int32_t result = *module ? FreeLibrary(*module) : 0;
  *module = nullptr;
  return result;
}

}  // namespace

bool IsDisplayOLErrorDlg(int32_t code) { return !(Ctx().flags.ProcessMode != 0 && IsReportableError(code)); }

int32_t GetOLRoot() {
  ConfigContext& ctx = Ctx();
  if (!ctx.outlookModule) return -1;
  auto get = reinterpret_cast<OlGetRootFn>(GetProcAddress(ctx.outlookModule, kOlGetRootName));
  if (!get) return -1;
  return get(&ctx.outlookRoot, &ctx.outlookHandle, nullptr, 2);
}

int32_t ReleaseOLRoot() { return ReleaseRoot(Ctx().outlookModule, &Ctx().outlookRoot, kOlReleaseRootName); }

void ReleaseOutlookStore() {
  ReleaseOLRoot();
  FreeModule(&Ctx().outlookModule);
}

int32_t LoadOutlookStore(CPsCtrl& ctrl) {
  QM_OL_STEP("LoadOutlookSAM");
  ConfigContext& ctx = Ctx();
  SetTemplateForControl(&ctrl);
  RecordEndError(0, nullptr, nullptr);
  SaveAndReloadUserControls();
  const std::string path = ModulePath(kOutlookModuleFile);
  int32_t code = 0;
  if (!ctx.outlookModule) {
    ctx.outlookModule = LoadLibrary(path.c_str());
    if (!ctx.outlookModule) {
      const DWORD error = GetLastError();
      CPsEnvCheck check;
      code = check.CheckEnvironment(path, 421);
      ctrl.m_lastError = code;
      if (IsDisplayOLErrorDlg(code)) {
        if (IsReportableError(code)) {
          ShowErrorBox(code, nullptr, BoxText(2159));
        } else {
          std::string text = SystemErrorText(error) + "\r\n";
          static const char* const kMailClients[] = {"Eudora", "NetScape", "Outlook Express"};
          switch (code) {
            case 541:
              text += LoadText(2150);
              break;
            case 542:
              text += LoadText(2158);
              break;
            case 543:
              text += LoadText(2154);
              break;
            case 544:
            case 545:
            case 546:
              ctx.messageTemplate.SetText(0, kMailClients[code - 544]);
              text += LoadText(2155) + LoadText(2156);
              break;
            case 547:
              text += LoadText(2157) + LoadText(2151) + LoadText(2152);
              break;
            default:
              text += LoadText(2151) + LoadText(2152);
              break;
          }
          ShowErrorBox(code, nullptr, BoxText(2101), path.c_str(), text.c_str());
        }
      }
    }
  }
  if (ctx.outlookModule && !ctx.outlookRoot) {
    const int32_t result = GetOLRoot();
    if (!ctx.outlookRoot) {
      code = result;
      ctrl.m_lastError = code;
      if (IsDisplayOLErrorDlg(code)) {
        if (IsReportableError(code)) {
          ShowErrorBox(code, nullptr, BoxText(2159));
        } else if (code == 522) {
          ShowErrorBox(code, nullptr, BoxText(1060));
        } else if (code == 523) {
          ShowErrorBox(code, nullptr, BoxText(1065));
        } else if (code >= 524 && code <= 526) {
          ctx.supportLine = false;
          ShowErrorBox(code, nullptr, BoxText(1075), BoxText(1076), BoxText(1077));
        } else {
          ShowErrorBox(code, nullptr, BoxText(2102), BoxText(2103));
        }
      }
    }
  }
  PostOrReport(code, ctrl, path);
  return ctx.outlookModule && ctx.outlookRoot ? 1 : 0;
}

int32_t DoGetOutlookFolder(CPsCtrl& ctrl) {
  QM_OL_STEP("DoGetOutlookFolder");
  SetStore(ctrl, 0, "", "");
  if (!LoadOutlookStore(ctrl)) return 0;
  BSTR name = nullptr, id = nullptr;
  const int32_t found = Ctx().outlookRoot->GetDefaultFolder(FolderType(ctrl.m_conduitType), &name, &id);
  const std::string folderName = TakeText(name), folderId = TakeText(id);
  if (found) SetStore(ctrl, 0, folderName, folderId);
  return found;
}

int32_t OLSAMOutlookBrowse(int32_t store, CPsCtrl& ctrl) {
  QM_OL_STEP("OLSAMOutlookBrowse");
  if (!LoadOutlookStore(ctrl)) return 2;
  std::string current;
  ctrl.GetStoreRef(store, &current);
  BSTR name = nullptr, id = nullptr;
  const int32_t result = Ctx().outlookRoot->BrowseForFolder(FolderType(ctrl.m_conduitType),
                                                            store == 1 ? 1 : 0, current.c_str(), &name, &id);
  const std::string folderName = TakeText(name), folderId = TakeText(id);
  if (result == kBrowseChosen) SetStore(ctrl, store, folderName, folderId);
  if (result == 5) {
    SetStore(ctrl, store, "", "");
    ctrl.SetStoreEnabled(store, 0);
  }
  return result;
}

uint32_t GetOutlookPermissions(int32_t store, CPsCtrl& ctrl) {
  QM_OL_STEP("GetOutlookPermissions");
  ConfigContext& ctx = Ctx();
  const CPsDataStore* data = ctrl.GetDataStore(store);
  if (!ctx.outlookRoot || !data || data->m_ref.empty()) return 0;
  uint32_t rights = 0;
  int32_t access = 0;
  BSTR path = nullptr;
  const int32_t usable =
      ctx.outlookRoot->GetFolderInfo(data->m_ref.c_str(), data->m_name.c_str(), &rights, &access, &path);
  TakeText(path);
  // A folder the module cannot use grants nothing.
  return usable ? rights : 0;
}

int32_t GetSPRoot(CPsCtrl& ctrl) {
  ConfigContext& ctx = Ctx();
  auto get = ctx.schedModule ? reinterpret_cast<OlGetRootFn>(GetProcAddress(ctx.schedModule, kSpGetRootName))
                             : nullptr;
  if (!get) return ctx.schedResult = -1;
  tagSyncTypeArray types{20, 2, 1, 4, 0};
  ctx.schedResult = get(&ctx.schedRoot, &ctx.schedHandle, &types, ctrl.m_conduitType);
  return ctx.schedResult;
}

int32_t ReleaseSPRoot() { return ReleaseRoot(Ctx().schedModule, &Ctx().schedRoot, kSpReleaseRootName); }

int32_t ReleaseSchedulePlusStore() {
  ReleaseSPRoot();
  return FreeModule(&Ctx().schedModule);
}

int32_t LoadSchedulePlusStore(CPsCtrl& ctrl) {
  ConfigContext& ctx = Ctx();
  SetTemplateForControl(&ctrl);
  RecordEndError(0, nullptr, nullptr);
  SaveAndReloadUserControls();
  const std::string path = ModulePath(kSchedModuleFile);
  if (!ctx.schedModule) {
    ctx.schedModule = LoadLibrary(path.c_str());
    if (!ctx.schedModule) {
      const DWORD error = GetLastError();
      ctrl.m_lastError = 421;
      std::string text = SystemErrorText(error) + "\r\n";
      text += FileExists(path) ? LoadText(2151) + LoadText(2152) : LoadText(2150);
      ShowErrorBox(421, nullptr, BoxText(2101), path.c_str(), text.c_str());
      PostOrReport(421, ctrl, path);
      return 0;
    }
  }
  if (!ctx.schedRoot) {
    const int32_t code = GetSPRoot(ctrl);
    if (!ctx.schedRoot) {
      if (code == 522) {
        ShowErrorBox(0, nullptr, BoxText(1060));
      } else if (code == 523) {
        ShowErrorBox(0, nullptr, BoxText(1065));
      } else if (code >= 524 && code <= 526) {
        ctx.supportLine = false;
        ShowErrorBox(code, nullptr, BoxText(1075), BoxText(1076), BoxText(1077));
      } else {
        ShowErrorBox(0, nullptr, BoxText(2125), BoxText(2126));
      }
      PostOrReport(code, ctrl, path);
    }
  }
  return ctx.schedModule && ctx.schedRoot ? 1 : 0;
}

int32_t GetSPDefaultLocation(CPsCtrl& ctrl) {
  if (ctrl.m_storeCode != kStoreSchedPlus) return 0;
  SetStore(ctrl, 0, "", "");
  SetTemplateForControl(&ctrl);
  if (!LoadSchedulePlusStore(ctrl)) return 0;
  BSTR name = nullptr, id = nullptr;
  IOLRoot* root = Ctx().schedRoot;
  const int32_t found = root->BrowseForFolderByType(FolderType(ctrl.m_conduitType), 0, &name, &id, 0);
  const std::string location = TakeText(name), locationId = TakeText(id);
  if (found) SetStore(ctrl, 0, location, locationId);
  return found ? 1 : 0;
}

void ReleaseStoreModules() {
  ReleaseOutlookStore();
  ReleaseSchedulePlusStore();
}

}  // namespace qm::config
