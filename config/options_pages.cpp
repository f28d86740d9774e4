/*
 * Builds two property pages and a small dialog from static control tables and carries out the
 * actions behind their buttons. On activation a page fills its controls from the control in slot 0
 * and from the user list. A change by the user goes straight through ForEachCurrent to the current
 * controls, or to the user list, and the page is then marked modified. The Expert page's handler
 * also calls the free functions that start programs or do maintenance. The maintenance actions ask
 * first, delete, and then reload the settings, which activates the visible page again so that it
 * shows the new state.
 */
#include "config/options_pages.h"

#include <cstdio>
#include <string>

#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "config/tz_dialog.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_process.h"

namespace qm::config {
namespace {

using qm::ControlKind;

// The ids must match the enum of COptionsPropPage; entries with -1 are labels that no code
// addresses. Ids are unique only within a page: 1216 is the Memo Pad box here but the Date Book
// button in the Expert table.
const qm::ControlTemplate kOptionsControls[] = {
    {1082, ControlKind::kStatic, ""},
    {-1, ControlKind::kStatic, "History Level"},
    {1162, ControlKind::kDropDownList, ""},
    {-1, ControlKind::kStatic, "Backup Level"},
    {1169, ControlKind::kDropDownList, ""},
    {-1, ControlKind::kStatic, "Synchronize Clocks"},
    {1223, ControlKind::kDropDownList, ""},
    {1130, ControlKind::kCheckBox, "&Copy handheld data to Palm Desktop after synchronization"},
    {1239, ControlKind::kCheckBox, "Sho&w Progress during synchronization"},
    {-1, ControlKind::kStatic, "Deactivate Conduits (All Users)"},
    {1214, ControlKind::kCheckBox, "Address Book"},
    {1215, ControlKind::kCheckBox, "Date Book"},
    {1217, ControlKind::kCheckBox, "To Do List"},
    {1216, ControlKind::kCheckBox, "Memo Pad"},
    {1222, ControlKind::kPushButton, "&Defaults"},
    {1270, ControlKind::kPushButton, "&E-Mail Resolver", qm::kHidden}};
// Each letter reaches one control: the page's own are chosen apart from the spelled ones and from
// the sheet's "&Apply" and "&Help".
const qm::ControlTemplate kExpertControls[] = {{-1, ControlKind::kStatic, "Trace"},
                                               {1168, ControlKind::kDropDownList, ""},
                                               {-1, ControlKind::kStatic, "Trap"},
                                               {1213, ControlKind::kDropDownList, ""},
                                               {1212, ControlKind::kCheckBox, "Use Pa&lm Edit"},
                                               {1245, ControlKind::kCheckBox, "I&gnore disk space warning"},
                                               {1247, ControlKind::kCheckBox, "Don't c&heck clocks"},
                                               {-1, ControlKind::kStatic, "Ver:"},
                                               {1220, ControlKind::kStatic, ""},
                                               {1203, ControlKind::kPushButton, "&Defaults"},
                                               {1232, ControlKind::kPushButton, "&Test"},
                                               {-1, ControlKind::kStatic, "Remove Folders"},
                                               {1215, ControlKind::kPushButton, "Add&ress Book"},
                                               {1216, ControlKind::kPushButton, "Date B&ook"},
                                               {1218, ControlKind::kPushButton, "To Do Li&st"},
                                               {1217, ControlKind::kPushButton, "&Memo Pad"},
                                               {1224, ControlKind::kPushButton, "Time Adjustme&nts"},
                                               {-1, ControlKind::kStatic, "Remove Controls"},
                                               {1243, ControlKind::kPushButton, "Control F&ile"},
                                               {1244, ControlKind::kPushButton, "Registry &Keys"},
                                               {1246, ControlKind::kPushButton, "&Both"},
                                               {1210, ControlKind::kPushButton, "Start QMR &Utility"},
                                               {1211, ControlKind::kPushButton, "Start QMR Anal&yzer"},
                                               {1221, ControlKind::kPushButton, "&E-Mail Resolver"},
                                               {1271, ControlKind::kPushButton, "Install &Zorbrite"}};
// The empty texts are filled in by CRemoveHistoryDlg::OnInitDialog from the message texts; only
// the map box and the two buttons keep the wording given here.
const qm::ControlTemplate kRemoveHistoryControls[] = {{1255, ControlKind::kStatic, ""},
                                                      {1253, ControlKind::kStatic, ""},
                                                      {1251, ControlKind::kCheckBox, ""},
                                                      {1252, ControlKind::kCheckBox, "Delete &Map File?"},
                                                      {IDYES, ControlKind::kDefPushButton, "&Yes"},
                                                      {IDNO, ControlKind::kPushButton, "&No"}};

}  // namespace
}  // namespace qm::config

QM_DIALOG_TABLE({qm::config::kOptionsPage, "Options", nullptr, 0, QM_CONTROLS(qm::config::kOptionsControls)},
                {qm::config::kExpertPage, "Expert", nullptr, 0, QM_CONTROLS(qm::config::kExpertControls)},
                {qm::config::CRemoveHistoryDlg::kTemplate, "Remove Folder", nullptr, 0,
                 QM_CONTROLS(qm::config::kRemoveHistoryControls)})

namespace qm::config {
namespace {

// The position of a text is the value kept in m_clockSetting, 0 to 4, so reordering the entries
// would change the meaning of stored settings. The Expert page's clock box writes 0 and 1 into the
// same field.
const char* const kClockTexts[] = {"Don't Sync Clocks", "Log Day Differences", "Log Hour Differences",
                                   "Log 5 Min Differences", "Synchronize Clocks"};
// Here too the position is the stored value, m_traceLevel from 0 to 5.
const char* const kTraceTexts[] = {
    "Off", "  1 - Errors only", "  2 - System Info", "  3 - Procedures", "  4 - Records", "  5 - Full Trace"};
// The Options page's deactivation boxes, in the conduits' fixed order.
const int kSwitchOffBoxes[4] = {COptionsPropPage::kOffAddress, COptionsPropPage::kOffDate,
                                COptionsPropPage::kOffTask, COptionsPropPage::kOffMemo};

// The control in slot 0 stands for all of them when a page shows a value, since changes are
// written to the current controls together. It can be null, so callers test it.
const CPsCtrl* Address() { return Ctx().current[0]; }

// Gives an empty string when there is no user list.
std::string CurrentUserName() {
  std::string user;
  if (CPsUserList* users = Ctx().userList.get()) users->GetUserName(users->CurrentIndex(), &user);
  return user;
}

// Clears the list before filling it, so a page can be activated repeatedly without doubling its
// entries. A stored value outside the list selects nothing: level 11 with the eleven texts of
// LevelTexts, 0 to 10, becomes -1.
void FillList(CComboBox& combo, const std::vector<std::string>& texts, int selected) {
  combo.ResetContent();
  for (size_t i = 0; i < texts.size(); ++i)
    combo.SetItemData(combo.AddString(texts[i].c_str()), DWORD_PTR(i));
  combo.SetCurSel(selected >= 0 && size_t(selected) < texts.size() ? selected : -1);
}

// Gives eleven texts whose index equals the level, so a list selection can be stored as it is.
// Levels below 10 get two leading spaces: index 3 is "  3" and index 10 is "10".
std::vector<std::string> LevelTexts() {
  std::vector<std::string> texts{"Off"};
  char text[8];
  for (int i = 1; i <= 10; ++i) {
    std::snprintf(text, sizeof text, i < 10 ? "  %d" : "%d", i);
    texts.push_back(text);
  }
  return texts;
}

// Gives 21 texts with "None" at index 0, so the index is again the stored value. Only some numbers
// carry a name: 6 gives "  6 - No Progress Updates" and 7 gives just "  7".
std::vector<std::string> TrapTexts() {
  std::vector<std::string> texts{"None"};
  char text[40];
  for (int i = 1; i <= 20; ++i) {
    const char* name = i == 1    ? " - Crash"
                       : i == 6  ? " - No Progress Updates"
                       : i == 8  ? " - Progress High Priority"
                       : i == 18 ? " - Public Folders Offline"
                       : i == 19 ? " - All Folders Offline"
                       : i == 20 ? " - No Permissions"
                                 : "";
    std::snprintf(text, sizeof text, i < 10 ? "  %d%s" : "%d%s", i, name);
    texts.push_back(text);
  }
  return texts;
}

// Asks the Yes/No question of a maintenance action, its texts expanded.
bool AskMaintenance(UINT title, UINT text) {
  std::string caption = LoadText(title), body = LoadText(text);
  Ctx().messageTemplate.Expand(&caption);
  Ctx().messageTemplate.Expand(&body);
  return MessageBox(nullptr, body.c_str(), caption.c_str(), MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

// Attributes can be read for files and folders alike, which lets VerifyRemoved use this for both.
bool PathPresent(const std::string& path) {
  return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Removes the current user's control file and its backup; without a current user nothing happens.
// Each file is checked right after its own deletion, so a failure on the first is reported and the
// second is still tried.
void DeleteControlFiles() {
  ConfigContext& ctx = Ctx();
  if (!ctx.currentUser) return;
  const std::string path = ctx.currentUser->m_controlPath;
  DeleteFileIfExists(path);
  VerifyRemoved(path);
  DeleteFileIfExists(path + kBackupSuffix);
  VerifyRemoved(path + kBackupSuffix);
}

// The settings read again: the list is replaced by a fresh one (which keeps the backups the run
// made), or, when the user library fails, the previous list stays and is registered again.
void ReloadSettings() {
  ReloadUserSettings();
  // The pages fill their controls in OnSetActive, so without this call the visible page would go
  // on showing the old values. With no sheet open, only the reload takes place.
  if (CAllControlsSheet* sheet = GetPropSheet())
    if (CPropertyPage* page = sheet->GetActivePage()) page->OnSetActive();
}

}  // namespace

// ---- program starts ----

void ShowWinExecError(const char* title, UINT code, const char* path) {
  // WinExec reports success with a value above 31, so such codes are not errors.
  if (code > 31) return;
  // A code without a name here still gets its box, with nothing after the dash: code 8 ends in
  // "Error Code = 8 - ".
  const char* name = code == 0    ? "Out of memory or resources"
                     : code == 2  ? "ERROR_FILE_NOT_FOUND"
                     : code == 3  ? "ERROR_PATH_NOT_FOUND"
                     : code == 11 ? "ERROR_BAD_FORMAT"
                                  : "";
  const char* caption = title ? title : "WinExec Error";
  char text[1200];
  std::snprintf(text, sizeof text,
                "%s:  Unable to execute this program.\r\n\r\nPath = %s \r\n\r\nError Code = %ld - %s",
                caption, path ? path : "<No Path>", long(code), name);
  MessageBox(nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

// Needs the control in slot 0 for the program folder; without it, or with an empty folder, a trace
// line is the only result.
void StartSupportUtility() {
  const CPsCtrl* address = Address();
  if (!address || address->m_programFolder.empty()) {
    TracePrintf(1, "StartSupportUtility: no program folder");
    return;
  }
  const std::string path = JoinPath(address->m_programFolder, kSupportUtilityProgram);
  const UINT result = WinExec(BuildCommandLine(path, {}, true).c_str(), SW_SHOW);
  if (result <= 31) ShowWinExecError("Start QMRUtil", result, path.c_str());
}

// Passes a bare program name, so Windows looks for it along its usual search path. With no folder
// to show, the error box gets the whole command line as its path.
void StartAnalyzer() {
  const std::string command = BuildCommandLine("Probwick.exe", {"/P"}, false);
  const UINT result = WinExec(command.c_str(), SW_SHOW);
  if (result <= 31) ShowWinExecError("Start QMRAnalyzer", result, command.c_str());
}

void StartResolver() {
  std::string folder;
  // The folder comes from the registry here and not from a control, so the resolver can start even
  // when slot 0 is empty.
  ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Path", &folder);
  if (folder.empty()) {
    TracePrintf(1, "StartResolver: no program folder");
    return;
  }
  // The search compares the whole window title, so kResolverTitle must equal the resolver's
  // caption exactly, or a second copy would start.
  if (FindWindow(nullptr, kResolverTitle)) return;
  const CPsCtrl* address = Address();
  // The name from the control in slot 0 wins; the user list is asked only when that control is
  // missing.
  const std::string user = address ? address->m_userName : CurrentUserName();
  const std::string command =
      BuildCommandLine(JoinPath(folder, kResolverProgram), {"/C2", SwitchArgument("/U", user)}, true);
  // A failed start shows no box here. After a successful one the caller is held for 200 ms.
  if (WinExec(command.c_str(), SW_SHOW) > 31) Sleep(200);
}

// ---- maintenance ----

bool VerifyRemoved(const std::string& path) {
  if (!PathPresent(path)) return true;
  SetCursor(LoadCursor(nullptr, MAKEINTRESOURCE(32514)));  // the wait cursor
  // Windows drops a deleted file only when its last handle is closed, so a path can linger
  // briefly. The wait is paid only when the first look still finds it.
  Sleep(1000);
  // One read serves two decisions: whether the path is still there, and whether the file or the
  // folder wording applies.
  const DWORD attributes = GetFileAttributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // The path has to be in the message template before the box is shown, because the box names it.
  Ctx().messageTemplate.SetFile(path);
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ShowErrorBox(0, BoxText(folder ? 678 : 681), BoxText(folder ? 680 : 679), nullptr, nullptr, nullptr,
               MB_ICONSTOP);
  return false;
}

// Only the control file and its backup go; the registrations stay and the HotSync manager is not
// told to exit. The answer No returns before anything is deleted or reloaded.
void RemoveControlFile() {
  if (!AskMaintenance(672, 673)) return;
  DeleteControlFiles();
  ReloadSettings();
}

// The manager is told to exit before the keys go, so that it is not working with them meanwhile.
// The reload at the end writes the registrations again.
void RebuildRegistrations() {
  if (!AskMaintenance(674, 675)) return;
  ExitHotSyncManager();
  RemoveAllConduitKeys();
  ReloadSettings();
}

// Does both removals under one question and one reload. Calling the two actions above in turn
// would ask twice, and the first reload would come between the deletions.
void RemoveControlFileAndRegistrations() {
  if (!AskMaintenance(676, 677)) return;
  ExitHotSyncManager();
  RemoveAllConduitKeys();
  DeleteControlFiles();
  ReloadSettings();
}

bool ConfirmCompanionInstall() {
  // The space after \xAE ends the escape; a hexadecimal digit directly behind it would be read as
  // part of the character code.
  const char* text =
      "Morlith Zorbrite is an application for the PalmOS\xAE handheld.\n\n"
      "It gives you a single, concise view of all your daily appointments and ToDos, similar to \"Outlook "
      "Today\".\n\n"
      "Do you want to install Morlith Zorbrite?";
  if (MessageBox(nullptr, text, "Install Zorbrite?", MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) return false;
  // Only the result 1 counts as installed; after any other the Expert page leaves its button
  // enabled for another try.
  return InstallZorbrite() == 1;
}

// ---- dialog 216 ----

BOOL CRemoveHistoryDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Must come before the texts are loaded: they are expanded through this shared template, which
  // has to hold the values of this dialog's control by then.
  SetTemplateForControl(&m_ctrl);
  CPsMessageTemplate& tmpl = Ctx().messageTemplate;
  auto text = [&tmpl](UINT id) {
    std::string s = LoadText(id);
    tmpl.Expand(&s);
    return s;
  };
  SetWindowText(text(668).c_str());
  SetDlgItemText(kQuestion, text(669).c_str());
  SetDlgItemText(kExplain, text(670).c_str());
  SetDlgItemText(kFolderBox, text(671).c_str());
  // With these defaults a plain Yes removes the folder and keeps the map file.
  CheckDlgButton(kFolderBox, BST_CHECKED);
  CheckDlgButton(kMapBox, BST_UNCHECKED);
  return TRUE;
}

// Yes and No are handled here and become the dialog's result; other commands go to the base class.
// The dialog closes after Yes even when something could not be deleted, as VerifyRemoved has
// reported it by then.
BOOL CRemoveHistoryDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDYES || LOWORD(wParam) == IDNO)) {
    if (LOWORD(wParam) == IDYES) {
      if (IsDlgButtonChecked(kFolderBox) == BST_CHECKED) {
        const std::string folder = m_ctrl.GetConduitFolder();
        CPsPath(folder).RemoveDirectoryTree(3);
        // RemoveDirectory takes only an empty folder, so the tree below it has to be cleared
        // first.
        RemoveDirectory(folder.c_str());
        VerifyRemoved(folder);
      }
      if (IsDlgButtonChecked(kMapBox) == BST_CHECKED) {
        const std::string map = m_ctrl.GetMapFilePath();
        // The map file and its backup are deleted and checked separately, so one that is stuck
        // does not keep the other.
        for (const std::string& path : {map, map + kBackupSuffix}) {
          DeleteFileIfExists(path);
          VerifyRemoved(path);
        }
      }
    }
    EndDialog(LOWORD(wParam));
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// ---- Options page ----

void COptionsPropPage::SetSwitchedOff(size_t conduit, bool off) {
  CPsUserList* users = Ctx().userList.get();
  if (!users) return;
  // The index must be 0 to 3, in the order of kSwitchOffBoxes. The new state is applied at once
  // and not only when the sheet is closed.
  users->m_switchedOff[conduit] = off;
  users->ApplyHotSyncState();
}

BOOL COptionsPropPage::OnSetActive() {
  // The flag stays false while the controls are filled, so that filling can be told apart from a
  // change by the user. The Defaults button and ReloadSettings also come through here.
  m_ready = false;
  BOOL result = CSheetPage::OnSetActive();
  SetDlgItemText(kUserText, (LoadText(535) + CurrentUserName()).c_str());
  const CPsCtrl* address = Address();
  if (address) {
    FillList(Combo(kHistoryCombo), LevelTexts(), address->m_histLevel);
    FillList(Combo(kBackupCombo), LevelTexts(), address->m_backupLevel);
    FillList(Combo(kClockCombo), {std::begin(kClockTexts), std::end(kClockTexts)}, address->m_clockSetting);
    CheckDlgButton(kArchiveBox, address->m_pdtArchive ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kProgressBox, address->m_showProgress ? BST_CHECKED : BST_UNCHECKED);
  }
  if (const CPsUserList* users = Ctx().userList.get())
    for (size_t i = 0; i < 4; ++i)
      CheckDlgButton(kSwitchOffBoxes[i], users->m_switchedOff[i] ? BST_CHECKED : BST_UNCHECKED);
  // The resolver starts from the Expert page; the hidden button leaves its letter to the sheet's
  // Alt+E.
  GetDlgItem(kResolverButton)->ShowWindow(SW_HIDE);
  GetDlgItem(kResolverButton)->EnableWindow(FALSE);
  m_ready = true;
  return result;
}

BOOL COptionsPropPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  // The index in each of these lists is the value to store. GetCurSel gives -1 when nothing is
  // selected, and then no control is written.
  if (code == CBN_SELCHANGE && (id == kHistoryCombo || id == kBackupCombo || id == kClockCombo)) {
    const int32_t value = Combo(id).GetCurSel();
    if (value >= 0)
      ForEachCurrent([id, value](CPsCtrl& c) {
        (id == kHistoryCombo  ? c.m_histLevel
         : id == kBackupCombo ? c.m_backupLevel
                              : c.m_clockSetting) = value;
      });
    MarkModified();
    return TRUE;
  }
  if (code != BN_CLICKED) return CSheetPage::OnCommand(wParam, lParam);
  // Read before the kind of control is known; for the push buttons the value is simply not used.
  const int32_t checked = IsDlgButtonChecked(id) == BST_CHECKED ? 1 : 0;
  switch (id) {
    case kArchiveBox:
      ForEachCurrent([checked](CPsCtrl& c) { c.m_pdtArchive = checked; });
      break;
    case kProgressBox:
      ForEachCurrent([checked](CPsCtrl& c) { c.m_showProgress = checked; });
      break;
    // Sets history 3, backup 5, no archive copy and progress on, and switches all four conduits on
    // again; the clock setting is left alone. OnSetActive then reloads the controls, so the backup
    // list shows "  5".
    case kDefaults:
      ForEachCurrent([](CPsCtrl& c) {
        c.m_histLevel = 3;
        c.m_backupLevel = 5;
        c.m_pdtArchive = 0;
        c.m_showProgress = 1;
      });
      for (size_t i = 0; i < 4; ++i) SetSwitchedOff(i, false);
      SetModified(TRUE);
      OnSetActive();
      return TRUE;
    case kResolverButton:
      StartResolver();
      return TRUE;
    default: {
      // The position of the box is the conduit's index: 1217 is the third entry, so it switches
      // conduit 2. A checked box means switched off.
      const int* box = std::find(std::begin(kSwitchOffBoxes), std::end(kSwitchOffBoxes), id);
      if (box == std::end(kSwitchOffBoxes)) return CSheetPage::OnCommand(wParam, lParam);
      SetSwitchedOff(size_t(box - kSwitchOffBoxes), checked != 0);
    }
  }
  MarkModified();
  return TRUE;
}

// ---- Expert page ----

BOOL CExpertPropPage::OnSetActive() {
  // Fills in the values first and leaves the enabling of controls to RefreshExpert at the end.
  m_ready = false;
  BOOL result = CSheetPage::OnSetActive();
  SetDlgItemText(kBuildText, "D172");
  if (const CPsCtrl* address = Address()) {
    FillList(Combo(kTraceCombo), {std::begin(kTraceTexts), std::end(kTraceTexts)}, address->m_traceLevel);
    FillList(Combo(kTrapCombo), TrapTexts(), address->m_diagnostic);
    CheckDlgButton(kDiskSpaceBox, (address->m_expertFlags & 1) ? BST_CHECKED : BST_UNCHECKED);
    // This box is another view of the Options page's clock list: it is checked exactly when the
    // setting is 0, "Don't Sync Clocks".
    CheckDlgButton(kClockBox, address->m_clockSetting == 0 ? BST_CHECKED : BST_UNCHECKED);
  }
  const CPsUserList* users = Ctx().userList.get();
  CheckDlgButton(kPalmEditBox, users && users->m_palmEdit ? BST_CHECKED : BST_UNCHECKED);
  m_ready = true;
  RefreshExpert();
  return result;
}

// Works out the enabled states afresh from the flags, the registry and the disk, so it can run
// after any command without knowing what changed. The Palm Edit box needs test mode, and also the
// module on disk or the option already on; thus an option left on can still be turned off after
// the module is gone.
void CExpertPropPage::RefreshExpert() {
  const ConfigContext& ctx = Ctx();
  const bool test = ctx.flags.TestMode != 0;
  std::string folder;
  ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Path", &folder);
  const bool palmEditPresent = !folder.empty() && FileExists(JoinPath(folder, kPalmEditModule));
  const bool palmEditOn = ctx.userList && ctx.userList->m_palmEdit;
  GetDlgItem(kTrapCombo)->EnableWindow(test);
  GetDlgItem(kPalmEditBox)->EnableWindow(test && (palmEditPresent || palmEditOn));
  GetDlgItem(kZorbrite)->EnableWindow(!m_zorbriteInstalled);
}

// Returns true when the command was dealt with, which makes OnCommand refresh the page; false
// passes it to the base class.
bool CExpertPropPage::Handle(int id, int code) {
  ConfigContext& ctx = Ctx();
  if (code == CBN_SELCHANGE && (id == kTraceCombo || id == kTrapCombo)) {
    const int32_t value = Combo(id).GetCurSel();
    if (value >= 0)
      ForEachCurrent(
          [id, value](CPsCtrl& c) { (id == kTraceCombo ? c.m_traceLevel : c.m_diagnostic) = value; });
    MarkModified();
    return true;
  }
  if (code != BN_CLICKED) return false;
  const int32_t checked = IsDlgButtonChecked(id) == BST_CHECKED ? 1 : 0;
  // Pairs each button with its slot in Ctx().current. The ids do not follow the slot order: 1218
  // is slot 2 and 1217 is slot 3.
  const size_t removeSlots[][2] = {{kRemoveAddress, 0}, {kRemoveDate, 1}, {kRemoveTask, 2}, {kRemoveMemo, 3}};
  for (const auto& [button, slot] : removeSlots)
    if (id == int(button)) {
      // An empty slot opens no dialog, but the click still counts as handled.
      if (CPsCtrl* ctrl = ctx.current[slot]) CRemoveHistoryDlg(*ctrl, this).DoModal();
      return true;
    }
  switch (id) {
    case kPalmEditBox:
      if (ctx.userList) ctx.userList->m_palmEdit = checked != 0;
      MarkModified();
      ExitHotSyncManager();
      return true;
    case kDiskSpaceBox:
      // Replaces only the lowest bit and keeps the others: flags 6 become 7 when the box is
      // checked and 6 again when it is cleared.
      ForEachCurrent([checked](CPsCtrl& c) { c.m_expertFlags = (c.m_expertFlags & ~1) | checked; });
      MarkModified();
      return true;
    case kClockBox:
      // Clearing the box gives 1, "Log Day Differences", and not the earlier value: a setting of 4
      // that is checked and cleared ends as 1.
      ForEachCurrent([checked](CPsCtrl& c) { c.m_clockSetting = checked ? 0 : 1; });
      MarkModified();
      return true;
    // Resets the values this page edits, with the full trace level 5, and shows them again through
    // OnSetActive. Test mode stays as it is.
    case kDefaults:
      ForEachCurrent([](CPsCtrl& c) {
        c.m_traceLevel = 5;
        c.m_diagnostic = 0;
        c.m_expertFlags &= ~1;
        c.m_clockSetting = 1;
      });
      if (ctx.userList) ctx.userList->m_palmEdit = false;
      MarkModified();
      OnSetActive();
      return true;
    case kTest:
      // Nothing on this page sets the flag back to 0. The refresh after this command makes the
      // trap list usable at once.
      ctx.flags.TestMode = 1;
      return true;
    case kTimeAdjust:
      // The dialog stores its own values; the page only has to be marked when it was left with OK.
      if (CTimeZoneDlg(this).DoModal() == IDOK) SetModified(TRUE);
      return true;
    case kRemoveControl:
      RemoveControlFile();
      return true;
    case kRebuildKeys:
      RebuildRegistrations();
      return true;
    case kRemoveBoth:
      RemoveControlFileAndRegistrations();
      return true;
    case kSupportUtility:
      StartSupportUtility();
      return true;
    case kAnalyzer:
      StartAnalyzer();
      return true;
    case kResolver:
      StartResolver();
      return true;
    case kZorbrite:
      // The flag only ever goes from false to true and belongs to the page object, so a newly
      // created page offers the button again.
      if (ConfirmCompanionInstall()) m_zorbriteInstalled = true;
      return true;
    default:
      return false;
  }
}

BOOL CExpertPropPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (!Handle(LOWORD(wParam), HIWORD(wParam))) return CSheetPage::OnCommand(wParam, lParam);
  RefreshExpert();
  return TRUE;
}

}  // namespace qm::config
