// Custom-action configuration. The configuration program is started through the argument-vector
// start: the quoted program path and one argument "/C0" + the user folder path, so a folder text
// holding a quote stays one argument; an empty install folder starts nothing.
#include "conduit/engine/custom_config.h"

#include "conduit/engine/custom_sync_dialog.h"
#include "conduit/engine/engine_strings.h"
#include "foundation/control_file.h"
#include "foundation/error_report.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"

namespace qm {
namespace {

// Runs the custom-action set-up of a conduit and turns its outcome into HotSync sync types.
// RunCustomConfiguration loads the user's control file, then either sends the user to the
// configuration program or lets the dialog behind g_dialog edit the method and once flag. A
// changed choice goes into the control and is saved before SyncChoiceFor converts it. g_dialog is
// shared by the whole module, so a replacement stays until SetCustomSyncDialog is called again;
// null brings the built-in dialog back.
CustomSyncDialogFn g_dialog = RunCustomSyncDialog;

// The user's control of this conduit from the control file below the user folder path.
bool LoadConfigured(const CConduitProfile& profile, const std::string& userFolderPath, CPsUserCtrl* user,
                    CPsCtrl** ctrl) {
  std::string path = JoinPath(JoinPath(JoinPath(userFolderPath, "Quillmere"), "MapFiles"), kControlFileName);
  *ctrl = nullptr;
  if (user->LoadFile(path) != kOk) return false;
  // The path is kept only after a successful load, because RunCustomConfiguration later saves the
  // control back to it.
  user->m_controlPath = path;
  *ctrl = user->GetCtrl(profile.kind->typeWord);
  return *ctrl && ((*ctrl)->m_storeCode == kStoreOutlook || (*ctrl)->m_storeCode == kStoreSchedPlus);
}

void StartConfigProgram(const std::string& userFolderPath) {
  std::string folder;
  GetInstallPath(&folder, "", true);
  if (folder.empty()) {
    TraceMsg("Configuration program not started: no install folder", 1);
    return;
  }
  StartProgram(
      BuildCommandLine(JoinPath(folder, kConfigProgram), {SwitchArgument("/C0", userFolderPath)}, true),
      SW_SHOW);
}

}  // namespace

void SetCustomSyncDialog(CustomSyncDialogFn dialog) { g_dialog = dialog ? dialog : RunCustomSyncDialog; }

// The table gives the base type, and a method outside it stays kSyncTypeFast. Method 3 with once
// gives type 2 and word 2, so permanent is 0 and temporary 2; method 5 without once gives 6 in
// both, with word 1.
SyncChoice SyncChoiceFor(int32_t method, bool once) {
  struct Row {
    int32_t method, syncType;
  };
  static const Row kRows[] = {{kSyncSynchronize, kSyncTypeFast},
                              {kSyncDesktopToHandheld, kSyncTypePcToHandheld},
                              {kSyncHandheldToDesktop, kSyncTypeHandheldToPc},
                              {kSyncResyncOnce, kSyncTypeFast},
                              {kSyncOff, kSyncTypeDoNothing}};
  int32_t mapped = kSyncTypeFast;
  for (const Row& row : kRows)
    if (row.method == method) mapped = row.syncType;
  SyncChoice choice;
  if (once) {
    if (mapped == kSyncTypeDoNothing)
      mapped = kSyncTypeFast;
    else
      choice.word = 2;
  }
  choice.permanent = choice.word == 1 ? mapped : 0;
  choice.temporary = mapped;
  return choice;
}

int RunCustomConfiguration(const CConduitProfile& profile, const std::string& userFolderPath,
                           SyncChoice* choice) {
  CPsUserCtrl user;
  CPsCtrl* ctrl = nullptr;
  bool configured = LoadConfigured(profile, userFolderPath, &user, &ctrl);
  HWND program = FindWindow(nullptr, kConfigProgramTitle);
  if (program || !configured) {
    if (program)
      SetForegroundWindow(program);
    else
      StartConfigProgram(userFolderPath);
    MessageBox(nullptr, EngineText(configured ? 685 : 686).c_str(), EngineText(680).c_str(),
               (configured ? MB_ICONEXCLAMATION : MB_ICONSTOP) | MB_SETFOREGROUND);
    // The box blocks until it is closed, which leaves the user time to finish the set-up. Only
    // when the program's window is gone and a fresh load finds a usable control does the call
    // start over; otherwise choice stays untouched.
    if (FindWindow(nullptr, kConfigProgramTitle)) return -1;
    CPsUserCtrl again;
    if (!LoadConfigured(profile, userFolderPath, &again, &ctrl)) return -1;
    return RunCustomConfiguration(profile, userFolderPath, choice);
  }
  int32_t method = ctrl->m_syncMethod, once = ctrl->m_syncOnce;
  // Cancel, a failed dialog and an unchanged OK skip the save; the values already in the control
  // are still converted below.
  if (g_dialog(profile, ctrl->m_storeCode, &method, &once) == IDOK &&
      (method != ctrl->m_syncMethod || once != ctrl->m_syncOnce)) {
    ctrl->m_syncMethod = method;
    ctrl->m_syncOnce = once;
    TraceError(user.SaveFile(user.m_controlPath), "CustomSync", __LINE__);
  }
  *choice = SyncChoiceFor(ctrl->m_syncMethod, ctrl->m_syncOnce != 0);
  return 0;
}

}  // namespace qm
