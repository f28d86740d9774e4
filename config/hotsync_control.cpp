// HotSync Manager control, module checks and maintenance actions. Every action reports through
// a box and never stops the program; registry and file operations that fail are skipped.
#include "config/hotsync_control.h"

#include <cstdio>

#include "conduit/engine/file_history.h"
#include "conduit/engine/translation_driver.h"
#include "config/config_context.h"
#include "config/settings_model.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"
#include "foundation/version_info.h"

namespace qm::config {
namespace {

// Finds and starts the HotSync Manager, checks its version and the product's module files, and
// carries out maintenance on registry values, stray files and the handheld companion. The
// functions share the state behind Ctx(): the current controls, the user list, and one message
// template whose slots keep their text until overwritten. A function that shows a templated box
// therefore fills the slots first and fetches the box texts afterwards. Most int32_t results are 1
// to carry on and 0 when the step failed or the user cancelled. A missing control, user list or
// file usually ends an action quietly.
const char* const kCustomTitles[] = {"Custom", "Personnalisation", "Benutzerdefiniert", "Personalizar",
                                     nullptr};

// Compared by version; the first ten are also the stray modules of the HotSync folder.
const char* const kVersionedModules[] = {"Pellory.dll",  "Calmoth.dll",  "Scrivane.dll", "Nimbrel.dll",
                                         "Fennick.dll",  "Vantry.SAM",   "Dunmere.SAM",  "Tollick.dll",
                                         "Halbrook.SAM", "Corvenna.dll", "Probwick.exe", "Harrowby.exe",
                                         "Marlet.exe",   "Gorsel.exe"};
// Counts from the front of the table, so Pellory.dll through Corvenna.dll are covered and the four
// .exe names are not. Reordering the table or inserting a name near the top changes which files
// RemoveStrayModules deletes.
constexpr size_t kStrayModuleCount = 10;
const char* const kPresentModules[] = {"Instaide.dll", "UserData.dll", "Xcdzip35.ocx"};

const char* const kOldConduitValues[] = {"DesktopKIND",
                                         "DataStoreKIND",
                                         "DataStoreUse",
                                         "DataStore",
                                         "DataStoreUse1",
                                         "DataStore1",
                                         "DataStoreREF",
                                         "DoSyncOnce",
                                         "Exp",
                                         "SyncMethod",
                                         "ConflictRes",
                                         "LastError",
                                         "OneTime",
                                         "HistLevel",
                                         "TraceLevel",
                                         "Trap",
                                         "PDTArchive",
                                         "QMRCondTitle",
                                         "UserName",
                                         "QMRVersion",
                                         "PubFoldPerms",
                                         "PubConfRes",
                                         "PubQMRPerms",
                                         "EMailAction",
                                         "DateRangeAction",
                                         "OutOfRangeAction",
                                         "FromDaysBefore",
                                         "ToDaysAfter",
                                         "TaskCompletedAction",
                                         "TZBiasToPilot",
                                         "TZBiasToPilotDST",
                                         "TZBiasToPIM",
                                         "TZBiasToPIMDST",
                                         "TZVariable"};

struct PimName {
  uint32_t code;
  UINT string;
};
const PimName kPimNames[] = {{kStoreNone, 641},
                             {kStoreNotConfigured, 509},
                             {kStorePsDT, 631},
                             {kStoreOutlook, 611},
                             {kStoreSchedPlus, 621}};

// The file version text of a file; false when it has none or cannot be read.
bool ReadFileVersion(const std::string& path, std::string* version) {
  CPsVersionInfo info;
  // On failure *version is left as it was, so callers pass an empty string or clear it beforehand.
  if (!info.Load(path) || info.m_fileVersion.empty()) return false;
  *version = info.m_fileVersion;
  return true;
}

void DeleteProductKey2(HKEY root) {
  const std::string parent = "Software\\Morlith\\Quillmere";
  DeleteRegistryKey(root, parent + "\\2.0", "PalmPilot");
  // The 2.0 key goes only once nothing is counted in it, so entries other than PalmPilot keep it
  // alive.
  if (CountRegistryEntries(root, parent + "\\2.0") == 0) DeleteRegistryKey(root, parent, "2.0");
}

}  // namespace

HWND FindHotSyncCustomDialog() { return FindWindowByTitles(kCustomTitles); }
bool IsHotSyncRunning() { return FindHotSyncManager() != nullptr; }
// The manager is tested first because the dialog is sought by title alone: a window titled
// "Custom" does not count while no manager runs.
bool IsHotSyncCustomOpen() { return IsHotSyncRunning() && FindHotSyncCustomDialog() != nullptr; }

void StartHotSyncManager() {
  std::string path;
  // The running test comes first, so a second call while the manager is up starts nothing.
  if (IsHotSyncRunning() || !GetHotSyncPath(&path)) return;
  StartProgram(BuildCommandLine(path, {}, true), SW_HIDE);
}

bool GetHotSyncVersionText(std::string* version) {
  // Cleared first so that a failed read leaves an empty text, which CheckHotSyncVersion then puts
  // into the message template.
  version->clear();
  std::string path;
  return GetHotSyncPath(&path) && ReadFileVersion(path, version);
}

int32_t CheckHotSyncVersion() {
  std::string version;
  const bool read = GetHotSyncVersionText(&version);
  // Version 2.0 itself passes. An unreadable version fails like an old one but gets a different
  // box below.
  if (read && !IsVersionBefore(version, "2.0")) return 1;
  ConfigContext& ctx = Ctx();
  ctx.messageTemplate.SetText(0, version);
  ctx.supportLine = false;
  if (read)
    ShowErrorBox(0, BoxText(731), BoxText(733), BoxText(734));
  else
    ShowErrorBox(0, BoxText(731), BoxText(732));
  return 0;
}

int32_t WaitForHotSyncCustomDialog() {
  // Any answer but Cancel tests again, so pressing OK with the dialog still open brings the box
  // back. The loop ends by itself once the dialog or the manager is gone.
  while (IsHotSyncCustomOpen()) {
    Ctx().supportLine = false;
    if (ShowErrorBox(0, "Quillmere\xAE", BoxText(191), nullptr, nullptr, nullptr, MB_ICONSTOP, MB_OKCANCEL) ==
        IDCANCEL)
      return 0;
  }
  return 1;
}

void CheckModuleVersions() {
  ConfigContext& ctx = Ctx();
  const CPsCtrl* address = ctx.current[0];
  const std::string folder = address ? address->m_programFolder : std::string();
  std::string reference;
  // The result is ignored on purpose of the comparison below: with no readable reference the text
  // stays empty, and every readable module whose version has no '+' is listed as different.
  ReadFileVersion(JoinPath(folder, "Brenlow.exe"), &reference);
  std::string lines;
  // Appends one expanded message to the list. It overwrites template slots 0 and 1 on each call.
  auto line = [&](UINT id, const std::string& name, const std::string& version) {
    ctx.messageTemplate.SetText(0, name);
    ctx.messageTemplate.SetText(1, version);
    std::string text = LoadText(id);
    ctx.messageTemplate.Expand(&text);
    lines += text;
  };
  for (const char* name : kVersionedModules) {
    std::string version;
    // Versions are compared as exact text, and a '+' in either one exempts the module. Against a
    // reference of "2.1", a module at "2.0" is listed, while one at "2.0+" is not.
    if (!ReadFileVersion(JoinPath(folder, name), &version))
      line(725, name, "");
    else if (version != reference && version.find('+') == std::string::npos &&
             reference.find('+') == std::string::npos)
      line(726, name, version);
  }
  for (const char* name : kPresentModules) {
    std::string version;
    // Only readability counts here, whatever the version. A file that exists without a version
    // text is reported with the same message as a missing one.
    if (!ReadFileVersion(JoinPath(folder, name), &version)) line(725, name, "");
  }
  if (lines.empty()) return;
  // The slots still hold the last listed module's name and version, so they must be refilled
  // before the introduction is expanded.
  ctx.messageTemplate.SetText(0, reference);
  ctx.messageTemplate.SetText(1, folder);
  std::string intro = LoadText(721);
  ctx.messageTemplate.Expand(&intro);
  ctx.supportLine = false;
  ShowErrorBox(0, BoxText(720), intro.c_str(), lines.c_str(), BoxText(722));
}

void SaveControlFiles() {
  if (CPsUserList* list = Ctx().userList.get()) list->BackupControlFiles();
}

void RestoreControlFiles(bool restore) {
  if (CPsUserList* list = Ctx().userList.get()) list->RestoreControlFileBackups(restore);
}

void RemoveOldSettings() {
  ConfigContext& ctx = Ctx();
  for (int i : {0, 1, 3, 2}) {  // Address Book, Date Book, Memo Pad, To Do List
    const CPsCtrl* ctrl = ctx.current[size_t(i)];
    // An empty key path must be skipped: RegOpenKeyEx would then open HKEY_CURRENT_USER itself,
    // and the loop below would delete values from its root.
    if (!ctrl || ctrl->m_conduitKey.empty()) continue;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, ctrl->m_conduitKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      continue;
    // Values that do not exist simply fail to delete. The conduit's key and its other values stay.
    for (const char* name : kOldConduitValues) RegDeleteValue(key, name);
    RegCloseKey(key);
  }
  DeleteProductKey2(HKEY_CURRENT_USER);
  DeleteProductKey2(HKEY_LOCAL_MACHINE);
}

void RemoveStrayModules() {
  std::string hotSyncFolder, programFolder;
  if (!GetHotSyncFolder(&hotSyncFolder) || !RegGetProgramPath(&programFolder)) return;
  std::string a = hotSyncFolder, b = programFolder;
  // Both copies get a trailing backslash so that "C:\Palm" and "c:\palm\" compare as equal. If the
  // same folder passed as two different ones, the program's own modules would be deleted.
  SetTrailingBackslash(&a, true);
  SetTrailingBackslash(&b, true);
  if (CompareNoCase(a, b) == 0) return;
  for (size_t i = 0; i < kStrayModuleCount; ++i) DeleteMatchingFiles(hotSyncFolder, kVersionedModules[i]);
}

int32_t InstallZorbrite() {
  ConfigContext& ctx = Ctx();
  const CPsCtrl* address = ctx.current[0];
  CPsUserList* list = ctx.userList.get();
  std::string user;
  // These early exits return 0 without a box; the failures further down are shown to the user.
  if (!address || !list || !list->GetUserName(list->CurrentIndex(), &user)) return 0;
  const std::string file = JoinPath(address->m_programFolder, "MorlithZorbrite.prc");
  // Stays empty as long as nothing has failed; the end of the function takes an empty message as
  // success.
  std::string message;
  // Longer paths are cut by snprintf to fit, which shortens the message only.
  char buffer[700];
  if (!FileExists(file)) {
    std::snprintf(buffer, sizeof buffer, "Can not find %s", file.c_str());
    message = buffer;
  } else {
    const std::string aide = JoinPath(address->m_programFolder, "Instaide.dll");
    HMODULE module = LoadLibrary(aide.c_str());
    if (!module) {
      std::snprintf(buffer, sizeof buffer, "Can not load %s", aide.c_str());
      message = buffer;
    } else {
      using InstallFn = int (*)(const char*, const char*);
      auto remove = reinterpret_cast<InstallFn>(GetProcAddress(module, "PltRemoveInstallFile"));
      auto install = reinterpret_cast<InstallFn>(GetProcAddress(module, "PltInstallFile"));
      // Only the install entry point is required. The remove one is optional, and its result is
      // not looked at.
      if (!install) {
        std::snprintf(buffer, sizeof buffer, "Can not find entry point %s in %s", "PltInstallFile",
                      file.c_str());
        message = buffer;
      } else {
        if (remove) remove(user.c_str(), file.c_str());
        // Zero means success; any other code goes into the message.
        if (const int rc = install(user.c_str(), file.c_str())) {
          std::snprintf(buffer, sizeof buffer, "Error %ld trying to install Zorbrite", long(rc));
          message = buffer;
        }
      }
      // Released only after both calls, since the function pointers are invalid once the module is
      // unloaded.
      FreeLibrary(module);
    }
  }
  if (message.empty()) return 1;
  TracePrintf(1, "InstallZorbrite: %s", message.c_str());
  MessageBox(nullptr, message.c_str(), "Error Installing Morlith Zorbrite",
             MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
  return 0;
}

Status EditFieldMapOptions(CPsCtrl& ctrl) {
  // Mode 4 (the field map's set-up) with both following words 1.
  TranslationStatus status;
  status.phase = 4;
  status.fieldMapMode = 1;
  status.skipReconcile = 1;
  // CreateDirectory makes a single level and its result is ignored, so folders that already exist
  // do no harm. The order matters where one of them lies inside another.
  for (const std::string& folder :
       {ctrl.GetUserDataFolder(), ctrl.GetMapFilesFolder(), ctrl.GetConduitFolder()})
    CreateDirectory(folder.c_str(), nullptr);
  std::string source;
  ctrl.GetStoreName(0, &source);
  source = source.substr(0, kMaxPathLength);
  // The hooks hold plain pointers to the control and to the local status, so both must outlive the
  // RunTranslation call.
  DriverHooks hooks;
  hooks.ctrl = &ctrl;
  hooks.status = &status;
  hooks.check = CheckCommunication;
  hooks.source = "PilotCtl.cpp";
  return RunTranslation(hooks, ctrl.m_storeCode, FourCC("Pilt"), ctrl.m_conduitType, source,
                        ctrl.GetCurrentFilePath(), ctrl.GetMapFilePath());
}

void CheckFilterOverwrite(const CPsCtrl& ctrl) {
  // Type 1 is the Date Book and type 4 the To Do List; other conduits, and other sync methods, get
  // no warning.
  if ((ctrl.m_conduitType != 1 && ctrl.m_conduitType != 4) || ctrl.m_syncMethod != kSyncHandheldToDesktop)
    return;
  CPsMapFile map;
  // A map that cannot be read, for instance before one has been made, counts as having no filter.
  if (map.ReadMapFile(ctrl.GetMapFilePath()) != kOk) return;
  // Only a map that leaves records out of the handheld loses them when the handheld overwrites.
  const bool dateBook = ctrl.m_conduitType == 1;
  if (map.OptionWord(dateBook ? kMapOptRangeLimited : kMapOptSkipCompleted) != 1) return;
  CPsMessageTemplate& tmpl = Ctx().messageTemplate;
  // Slot 0 names the filter concerned, and the control's own placeholders follow; both must be set
  // before the box texts are fetched.
  tmpl.SetText(0, LoadText(dateBook ? 657 : 658));
  SetTemplateForControl(&ctrl);
  ShowErrorBox(0, BoxText(650), BoxText(651), BoxText(652), BoxText(653), nullptr, MB_ICONEXCLAMATION);
}

void SetTemplateForControl(const CPsCtrl* ctrl) {
  CPsMessageTemplate& tmpl = Ctx().messageTemplate;
  // Fallback name, kept when there is no control or its store code is not in the table.
  UINT pim = 632;
  if (ctrl)
    for (const PimName& row : kPimNames)
      if (row.code == ctrl->m_storeCode) pim = row.string;
  tmpl.SetPimNameText(LoadText(pim));
  const ConduitRow* row = ctrl ? FindConduitRow(ctrl->m_conduitType) : nullptr;
  tmpl.SetTitleText(row ? LoadText(row->titleString) : std::string("????"));
}

}  // namespace qm::config
