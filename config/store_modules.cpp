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
// A macro rather than a function, so that __LINE__ is the line of the operation being traced.
#define QM_OL_STEP(name) TraceStep(name, kSource, __LINE__)

// Maps a conduit type to the folder type the root expects. A type without a row falls back to the
// notes folder instead of failing.
int32_t FolderType(int32_t dataKind) {
  const ConduitRow* row = FindConduitRow(dataKind);
  return row ? row->folderType : kOlFolderNotes;
}

// A text the root returned (null reads as empty), freed.
std::string TakeText(BSTR text) {
  if (!text) return {};
  // The text is held as bytes, not wide characters, so the length must come from SysStringByteLen.
  // Passing it explicitly also keeps any embedded zero byte.
  std::string out(reinterpret_cast<const char*>(text), SysStringByteLen(text));
  SysFreeString(text);
  return out;
}

std::string ModulePath(const char* file) {
  std::string folder;
  RegGetProgramPath(&folder);
  return JoinPath(folder, file);
}

std::string SystemErrorText(DWORD error) {
  char buffer[80];
  // The code appears as signed decimal and as eight hex digits: 126 reads "System Error = 126
  // (0x0000007E)".
  std::snprintf(buffer, sizeof buffer, "System Error = %ld (0x%08X)", long(int32_t(error)), unsigned(error));
  return buffer;
}

// `told`: a box has just shown the error, so the sheet does not open the error viewer on it too.
void PostOrReport(int32_t code, CPsCtrl& ctrl, const std::string& path, bool told) {
  if (code == 0) return;
  // With ProcessMode set the code is recorded whatever `told` says; `told` matters only when the
  // sheet is shown.
  if (Ctx().flags.ProcessMode != 0)
    RecordEndError(code, &ctrl, path.c_str());
  else if (!told)
    ReportError(code, &ctrl, nullptr, path.c_str(), 0);
}

// The release entry called with 0; -1 when module or root is missing or the entry is absent. The
// root is forgotten either way.
int32_t ReleaseRoot(HMODULE module, IOLRoot** root, const char* entry) {
  if (!module || !*root) return -1;
  // The entry lies inside the module, so this must run while the module is still loaded.
  auto release = reinterpret_cast<OlReleaseRootFn>(GetProcAddress(module, entry));
  *root = nullptr;
  return release ? release(0) : -1;
}

// The result of freeing, 0 when nothing was loaded.
int32_t FreeModule(HMODULE* module) {
  // FreeLibrary gives nonzero on success, so 0 means either that nothing was loaded or that
  // freeing failed. The handle is cleared in both cases.
  const int32_t result = *module ? FreeLibrary(*module) : 0;
  *module = nullptr;
  return result;
}

}  // namespace

// False only when ProcessMode is set and the code is reportable. With ProcessMode 0 it holds for
// every code.
bool IsDisplayOLErrorDlg(int32_t code) { return !(Ctx().flags.ProcessMode != 0 && IsReportableError(code)); }

// Asks the loaded module for its root, which lands in the context. Returns the module's own code,
// or -1 when the module or its entry is missing; LoadOutlookStore judges success by the root
// pointer and uses this code only to pick a message.
int32_t GetOLRoot() {
  ConfigContext& ctx = Ctx();
  if (!ctx.outlookModule) return -1;
  auto get = reinterpret_cast<OlGetRootFn>(GetProcAddress(ctx.outlookModule, kOlGetRootName));
  if (!get) return -1;
  return get(&ctx.outlookRoot, &ctx.outlookHandle, nullptr, 2);
}

int32_t ReleaseOLRoot() { return ReleaseRoot(Ctx().outlookModule, &Ctx().outlookRoot, kOlReleaseRootName); }

void ReleaseOutlookStore() {
  // Root before module: FreeModule would unload the code that the release entry needs.
  ReleaseOLRoot();
  FreeModule(&Ctx().outlookModule);
}

// Makes the module and its root available and returns 1 only when both are. Both stay in the
// context, so later calls skip whatever is already there; if only the root failed, the next call
// keeps the module and tries the root again.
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
      // Read at once, because the environment check below makes calls that could replace the
      // thread's last error.
      const DWORD error = GetLastError();
      CPsEnvCheck check;
      // The check is given 421 and returns the code that selects the message below and is kept in
      // the control.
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
              // Codes 544 to 546 index the names from 0, so 545 picks the second one. A new code
              // in this group needs its own name in the array.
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
  // Also reached when an earlier call loaded the module. After a failed load it is skipped, and
  // `code` keeps the result of the environment check.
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
  // The same test decided whether a box was shown above, so with ProcessMode 0 the user is not
  // told twice.
  PostOrReport(code, ctrl, path, IsDisplayOLErrorDlg(code));
  return ctx.outlookModule && ctx.outlookRoot ? 1 : 0;
}

// Sets location 0 to the default folder for the control's conduit type. The location is emptied
// first, so a failed load or lookup leaves it empty instead of naming the old folder.
int32_t DoGetOutlookFolder(CPsCtrl& ctrl) {
  QM_OL_STEP("DoGetOutlookFolder");
  ctrl.SetStoreNameAndRef(0, "", "");
  if (!LoadOutlookStore(ctrl)) return 0;
  BSTR name = nullptr, id = nullptr;
  const int32_t found = Ctx().outlookRoot->GetDefaultFolder(FolderType(ctrl.m_conduitType), &name, &id);
  // Both strings are taken before `found` is looked at, so they are freed on failure too.
  const std::string folderName = TakeText(name), folderId = TakeText(id);
  if (found) ctrl.SetStoreNameAndRef(0, folderName, folderId);
  return found;
}

// Lets the user pick a folder for one store of the control. Returns 2 when the module cannot be
// loaded, otherwise the browser's own result. Only kBrowseChosen stores a new folder and only 5
// clears the store; every other result leaves the location as it was.
int32_t OLSAMOutlookBrowse(int32_t store, CPsCtrl& ctrl) {
  QM_OL_STEP("OLSAMOutlookBrowse");
  if (!LoadOutlookStore(ctrl)) return 2;
  std::string current;
  ctrl.GetStoreRef(store, &current);
  BSTR name = nullptr, id = nullptr;
  const int32_t result = Ctx().outlookRoot->BrowseForFolder(FolderType(ctrl.m_conduitType),
                                                            store == 1 ? 1 : 0, current.c_str(), &name, &id);
  const std::string folderName = TakeText(name), folderId = TakeText(id);
  if (result == kBrowseChosen) ctrl.SetStoreNameAndRef(store, folderName, folderId);
  // Besides losing its folder, the store is switched off, so it does not stay enabled without a
  // location.
  if (result == 5) {
    ctrl.SetStoreNameAndRef(store, "", "");
    ctrl.SetStoreEnabled(store, 0);
  }
  return result;
}

// Never loads the module itself: without a root, a data store or a folder reference it returns 0,
// the same value as a folder that grants nothing. Callers that need real rights must have loaded
// the store first.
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
  // The path is not used here; the call is made only to free the string.
  TakeText(path);
  // A folder the module cannot use grants nothing.
  return usable ? rights : 0;
}

int32_t GetSPRoot(CPsCtrl& ctrl) {
  ConfigContext& ctx = Ctx();
  auto get = ctx.schedModule ? reinterpret_cast<OlGetRootFn>(GetProcAddress(ctx.schedModule, kSpGetRootName))
                             : nullptr;
  // The result is kept in the context as well as returned, here and after the call below.
  if (!get) return ctx.schedResult = -1;
  tagSyncTypeArray types{20, 2, 1, 4, 0};
  ctx.schedResult = get(&ctx.schedRoot, &ctx.schedHandle, &types, ctrl.m_conduitType);
  return ctx.schedResult;
}

int32_t ReleaseSPRoot() { return ReleaseRoot(Ctx().schedModule, &Ctx().schedRoot, kSpReleaseRootName); }

int32_t ReleaseSchedulePlusStore() {
  ReleaseSPRoot();
  // The result is that of freeing the module; what the release entry returned is dropped.
  return FreeModule(&Ctx().schedModule);
}

// Counterpart of LoadOutlookStore for the second store, with the same caching and the same result.
// It makes no environment check, and its boxes appear whatever ProcessMode is. The root is kept,
// so the conduit type passed for it is that of the control that first needed it.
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
      // A file that is present but will not load gets a different explanation from one that is
      // missing.
      text += FileExists(path) ? LoadText(2151) + LoadText(2152) : LoadText(2150);
      ShowErrorBox(421, nullptr, BoxText(2101), path.c_str(), text.c_str());
      PostOrReport(421, ctrl, path, true);
      return 0;
    }
  }
  if (!ctx.schedRoot) {
    const int32_t code = GetSPRoot(ctrl);
    if (!ctx.schedRoot) {
      if (code == 522) {
        // This box is given 0, while PostOrReport below still receives the real code.
        ShowErrorBox(0, nullptr, BoxText(1060));
      } else if (code == 523) {
        ShowErrorBox(0, nullptr, BoxText(1065));
      } else if (code >= 524 && code <= 526) {
        ctx.supportLine = false;
        ShowErrorBox(code, nullptr, BoxText(1075), BoxText(1076), BoxText(1077));
      } else {
        ShowErrorBox(0, nullptr, BoxText(2125), BoxText(2126));
      }
      PostOrReport(code, ctrl, path, true);
    }
  }
  return ctx.schedModule && ctx.schedRoot ? 1 : 0;
}

int32_t GetSPDefaultLocation(CPsCtrl& ctrl) {
  // A control on another store is left untouched; past this point its location is cleared before
  // the lookup.
  if (ctrl.m_storeCode != kStoreSchedPlus) return 0;
  ctrl.SetStoreNameAndRef(0, "", "");
  SetTemplateForControl(&ctrl);
  if (!LoadSchedulePlusStore(ctrl)) return 0;
  BSTR name = nullptr, id = nullptr;
  IOLRoot* root = Ctx().schedRoot;
  const int32_t found = root->BrowseForFolderByType(FolderType(ctrl.m_conduitType), 0, &name, &id, 0);
  const std::string location = TakeText(name), locationId = TakeText(id);
  if (found) ctrl.SetStoreNameAndRef(0, location, locationId);
  // Reduces the root's result to 0 or 1.
  return found ? 1 : 0;
}

// The machine has no cursor to show waiting with.
int32_t BrowseFolder(int32_t store, CPsCtrl& ctrl) { return OLSAMOutlookBrowse(store, ctrl); }

bool ConfirmSchedulePlusReset(uint32_t flags) {
  std::string text = LoadText(2128);
  const std::pair<uint32_t, UINT> names[] = {{0x1, 1001}, {0x10, 1002}, {0x1000, 1003}};
  // Adds one indented line for each flag that is set: 0x1001 lists texts 1001 and 1003.
  for (const auto& [flag, id] : names)
    if (flags & flag) text += "\n        " + LoadText(id);
  std::string title = LoadText(2127);
  // The text goes straight to MessageBox, so the placeholders are expanded here, after the last
  // line has been added.
  Ctx().messageTemplate.Expand(&title);
  Ctx().messageTemplate.Expand(&text);
  return MessageBox(nullptr, text.c_str(), title.c_str(), MB_OKCANCEL | MB_ICONQUESTION | MB_SETFOREGROUND) ==
         IDOK;
}

// Gives each conduit on the second store its default location again, after a confirmation if `ask`
// is set. Returns 0 when the user cancels, when a lookup fails and also when no conduit uses that
// store.
int32_t ResetSchedulePlusLocations(bool ask) {
  ConfigContext& ctx = Ctx();
  // Address Book, Date Book and To Do List: the Memo Pad never uses the second store.
  const uint32_t flagOf[] = {0x1, 0x10, 0x1000};
  uint32_t flags = 0;
  for (size_t i = 0; i < 3; ++i)
    if (ctx.current[i] && ctx.current[i]->m_storeCode == kStoreSchedPlus) flags |= flagOf[i];
  if (ask && !ConfirmSchedulePlusReset(flags)) return 0;
  int32_t result = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!ctx.current[i] || ctx.current[i]->m_storeCode != kStoreSchedPlus) continue;
    result = GetSPDefaultLocation(*ctx.current[i]);
    // Stops at the first failure. Conduits handled before it keep their new locations, and later
    // ones keep their old.
    if (result == 0) return 0;
  }
  return result;
}

// May be called with nothing loaded, since each step tests its handle first. The next load then
// starts afresh.
void ReleaseStoreModules() {
  ReleaseOutlookStore();
  ReleaseSchedulePlusStore();
}

}  // namespace qm::config
