// The settings model: user list and current controls, registrations read at start, the
// store-change rule, save and restore, recovery checks and the text helpers the pages share.
#include "config/settings_model.h"

#include <cstdlib>
#include <vector>

#include "config/code_lists.h"
#include "config/config_context.h"
#include "config/hotsync_control.h"
#include "config/store_modules.h"
#include "foundation/data_kind.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"
#include "foundation/user_list.h"

namespace qm::config {
namespace {

// The Date Book map option that the trace reset makes sure of (bit 24: the field map is fixed).
constexpr int kFixedMapOptionWord = 59;
constexpr uint32_t kFixedMapOptionValue = 0x01000006;
constexpr const char* kFolderPrefix = "\\Pub...";

const ControlTemplate kResyncNoticeControls[] = {
    {IDOK, ControlKind::kDefPushButton, "OK"},
    {CResyncNoticeDlg::kChangeButton, ControlKind::kPushButton, "&Change"},
    {IDHELP, ControlKind::kPushButton, "&Help"}};

// A store missing on one side counts as a difference, missing on both sides as none. Names and
// references come from the getters, not from the fields, so leftover text in two disabled stores
// does not make them differ.
bool StoreDiffers(const CPsCtrl& a, const CPsCtrl& b, int32_t i, bool withEnabled) {
  const CPsDataStore* x = a.GetDataStore(i);
  const CPsDataStore* y = b.GetDataStore(i);
  if (!x || !y) return x != y;
  // A store that takes no part counts as empty.
  std::string nx, rx, ny, ry;
  a.GetStoreName(i, &nx);
  a.GetStoreRef(i, &rx);
  b.GetStoreName(i, &ny);
  b.GetStoreRef(i, &ry);
  return (withEnabled && x->m_enabled != y->m_enabled) || nx != ny || rx != ry;
}

void SeedFromRegistrations(CPsUserCtrl& user) {
  for (const ConduitRow& row : ConduitRows()) ReadConduitRegistry(*user.GetCtrl(row.dataKind));
}

void ShowUserListError() {
  ShowErrorBox(0, "Palm Desktop User List Error",
               "Palm Desktop has no valid users in its user list.\n\nQuillmere can not run.\n\n",
               "Please use Palm Desktop to correct your User List.");
}

}  // namespace

QM_DIALOG_TABLE({CResyncNoticeDlg::kTemplate, "Change of Desktop Data Requires Resynchronization", nullptr, 0,
                 QM_CONTROLS(kResyncNoticeControls)})

BOOL CResyncNoticeDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kChangeButton) {
    EndDialog(kChangeButton);
    return TRUE;
  }
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDHELP) {
    ::WinHelp(m_hWnd, "Brenlow.HLP", HELP_CONTEXT, kHelpTopic);
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// ---- user list ----

bool LoadUserList() {
  ConfigContext& ctx = Ctx();
  auto list = std::make_unique<CPsUserList>();
  // Set before Load, so that it is in place when a missing folder is reported. It captures nothing
  // and fetches the context itself, since the list outlives this function.
  list->m_missingFolderBox = [](const std::string& user, const std::string& folder) {
    ConfigContext& c = Ctx();
    c.messageTemplate.SetText(0, user);
    c.messageTemplate.SetText(1, folder);
    ShowErrorBox(0, BoxText(184), BoxText(185), BoxText(186), BoxText(187), BoxText(188), MB_ICONEXCLAMATION);
  };
  list->Load(LoadHotSyncUserRoot());
  std::string name;
  if (!RegGetCurrentUser(&name)) GetLastHotSyncUser(&name);
  // No name, or a name the list does not know, falls back to the first user. If even index 0 has
  // no control, the list is unusable.
  int32_t index = name.empty() ? 0 : list->FindUserByName(name);
  if (index < 0) index = 0;

  const bool usable = list->GetUserCtrl(index) != nullptr;
  if (!usable) {
    ShowUserListError();
    if (ctx.startingUp) ExitProcess(0);
    // Later in the run: keep the previous list, register from it and put the backups back.
    if (ctx.userList) {
      RegisterAllConduits(*ctx.userList);
      RestoreControlFiles(true);
    }
    return false;
  }
  // The backups must be taken over before the move below, which destroys the old list. That move
  // also leaves the pointers in ctx.current and ctx.saved dangling until SelectUser sets them
  // again.
  if (ctx.userList) list->AdoptBackups(*ctx.userList);
  ctx.userList = std::move(list);
  SelectUser(index);
  CPsUserList& users = *ctx.userList;
  // An installation prefers a user who is already configured. If index is 2 and only user 1 is
  // configured, the loop stops at 1; if nobody is, the selection returns to 2. Each user tried is
  // marked as chosen by SelectUser.
  if (ctx.flags.InstallMode && !IsConfigured()) {
    for (int32_t i = 0; i < users.Count(); ++i) {
      SelectUser(i);
      if (IsConfigured()) break;
    }
    if (!IsConfigured()) SelectUser(index);
  }
  if (const CPsUserList::User* user = users.GetUser(-1); user && user->damaged) {
    // The file is kept as its ".CFG" backup until the run ends; the settings start from the
    // registrations and a save writes a sound file in its place.
    TracePrintf(1, "Control file of %s is damaged; starting from the registrations", user->name.c_str());
    ctx.messageTemplate.SetText(0, user->name);
    ShowErrorBox(0, BoxText(2170), BoxText(2171), nullptr, nullptr, nullptr, MB_ICONEXCLAMATION);
  }
  FillMissingPrograms();
  return true;
}

// Entry i of current and saved belongs to row i of ConduitRows, and other functions rely on that
// pairing. The pointers are borrowed from the user list and are valid until it is replaced or
// released. A bad index leaves the selection as it was.
void SelectUser(int32_t index) {
  ConfigContext& ctx = Ctx();
  CPsUserList* list = ctx.userList.get();
  if (!list || index < 0 || index >= list->Count()) return;
  list->SetCurrentUser(index);
  CPsUserList::User* user = list->GetUser(index);
  user->chosen = true;
  ctx.currentUser = user->working.get();
  const auto& rows = ConduitRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    ctx.current[i] = user->working->GetCtrl(rows[i].dataKind);
    ctx.saved[i] = user->saved->GetCtrl(rows[i].dataKind);
  }
  // Both copies are seeded alike, so values taken from the registrations do not look like edits
  // made by the user.
  if (!user->working->m_loaded) {
    SeedFromRegistrations(*user->working);
    SeedFromRegistrations(*user->saved);
  }
}

void FillMissingPrograms() {
  for (CPsCtrl* ctrl : Ctx().current)
    if (ctrl && ctrl->m_storeCode == 0) ctrl->m_storeCode = kStoreNone;
}

bool ReloadUserSettings() {
  ConfigContext& ctx = Ctx();
  if (!LoadUserList()) return false;
  if (ctx.flags.SingleConduit && !ctx.userText.empty()) {
    // The conduits pass the user's folder path; its last part names the user's folder.
    std::string text = ctx.userText;
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    // For "D:\Sync\User1\" the trailing backslash is gone by now and the text after the last
    // separator, "User1", is looked up. An unknown folder leaves the user chosen by LoadUserList.
    const size_t cut = text.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? text : text.substr(cut + 1);
    const int32_t index = ctx.userList->FindUserByFolder(folder);
    if (index >= 0) SelectUser(index);
  }
  if (ctx.flags.ProcessMode == 0) CheckHotSyncUpgrade();
  // The registrations are read before they are rewritten, so RestartHotSyncIfNeeded can later tell
  // that registering changed them. The upgrade check comes earlier still because it may look up
  // the conduit keys read here.
  ReadConduitRegistrations();
  RegisterAllConduits(*ctx.userList);
  CreateUserFolders(true);
  return true;
}

// Copies the values and leaves the pointers alone, so code that holds a working control sees the
// saved settings again.
void RestoreSavedControls() {
  ConfigContext& ctx = Ctx();
  for (size_t i = 0; i < ctx.current.size(); ++i)
    if (ctx.current[i] && ctx.saved[i]) ctx.current[i]->CopyFrom(*ctx.saved[i]);
}

void ReleaseUserList() {
  ConfigContext& ctx = Ctx();
  // The borrowed pointers are cleared before the list that owns their targets is destroyed.
  ctx.current = {};
  ctx.saved = {};
  ctx.currentUser = nullptr;
  ctx.userList.reset();
}

// ---- registrations ----

void ReadConduitRegistrations() {
  ConfigContext& ctx = Ctx();
  for (size_t i = 0; i < ctx.current.size(); ++i) {
    auto& [creator, conduit] = ctx.registrations[i];
    // Cleared first, so a control without a key, or a value that cannot be read, does not keep the
    // data of an earlier read.
    creator = 0;
    conduit.clear();
    const CPsCtrl* ctrl = ctx.current[i];
    if (!ctrl || ctrl->m_conduitKey.empty()) continue;
    ReadRegistryInt(HKEY_CURRENT_USER, ctrl->m_conduitKey, "Creator", &creator);
    ReadRegistryString(HKEY_CURRENT_USER, ctrl->m_conduitKey, "Conduit", &conduit);
  }
}

// Uses ctx.registrations as the buffer for the new read and then puts the old values back. The
// baseline therefore stays put and the question can be asked again with the same answer.
bool ConduitRegistrationsChanged() {
  ConfigContext& ctx = Ctx();
  const auto before = ctx.registrations;
  ReadConduitRegistrations();
  const bool changed = before != ctx.registrations;
  ctx.registrations = before;
  return changed;
}

void RestartHotSyncIfNeeded(bool askToStart) {
  ConfigContext& ctx = Ctx();
  if (ConduitRegistrationsChanged()) {
    if (ExitHotSyncManager()) {
      // The old manager must be gone before a new one is started; the wait ends early once it is.
      SleepUntil(1000, [] { return !IsHotSyncRunning(); });
      StartHotSyncManager();
    }
    // Moves the baseline to what is registered now, so the next save does not restart HotSync for
    // the same change.
    ReadConduitRegistrations();
  }
  if (askToStart && !ctx.flags.InstallMode && !IsHotSyncRunning()) {
    ctx.supportLine = false;
    if (ShowErrorBox(0, BoxText(180), BoxText(181), nullptr, nullptr, nullptr, MB_ICONQUESTION, MB_YESNO) ==
        IDYES)
      StartHotSyncManager();
  }
}

// ---- queries ----

bool IsMailOrCalendarStore(uint32_t code) {
  const CPsUserList* list = Ctx().userList.get();
  return !(list && list->m_palmEdit) && (code == kStoreOutlook || code == kStoreSchedPlus);
}

// Counterpart of IsMailOrCalendarStore: while the list's m_palmEdit is set, this is true for every
// code and the other false for every code.
bool IsHandheldSideStore(uint32_t code) {
  const CPsUserList* list = Ctx().userList.get();
  return code == kStorePsDT || code == kStorePsEd || (list && list->m_palmEdit);
}

bool UsesPublicFolder(const CPsCtrl& ctrl) {
  const CPsDataStore* store = ctrl.GetDataStore(1);
  return ctrl.m_storeCode == kStoreOutlook && store && store->m_enabled && !store->m_name.empty() &&
         !store->m_ref.empty();
}

int32_t ConduitFailure(const CPsCtrl& ctrl) {
  return IsMailOrCalendarStore(ctrl.m_storeCode) && ctrl.m_syncMethod != kSyncOff ? ctrl.m_lastError : 0;
}

// Looks at the saved controls, so an unsaved edit on a page does not hide a failure.
bool AnyConduitFailed() {
  for (const CPsCtrl* ctrl : Ctx().saved)
    if (ctrl && ConduitFailure(*ctrl)) return true;
  return false;
}

bool IsConfigured() {
  for (const CPsCtrl* ctrl : Ctx().current)
    if (ctrl && ctrl->m_storeCode != kStoreNotConfigured) return true;
  return false;
}

int32_t CountPublicFolderConduits() {
  int32_t count = 0;
  for (const CPsCtrl* ctrl : Ctx().current) count += ctrl && UsesPublicFolder(*ctrl);
  return count;
}

// For Outlook a conduit takes part when its first store has both a name and a reference and its
// method is not off. Schedule+ asks the same except for conduit type 8, to which ApplyProgram
// gives a name with an empty reference, so the test for both would fail. kStorePsDT counts
// whatever its store and method.
bool IsConduitSynchronized(const CPsCtrl& ctrl) {
  const bool named = !ctrl.IsStoreNameEmpty(0) && !ctrl.IsStoreRefEmpty(0) && ctrl.m_syncMethod != kSyncOff;
  switch (ctrl.m_storeCode) {
    case kStorePsDT:
      return true;
    case kStoreOutlook:
      return named;
    case kStoreSchedPlus:
      return ctrl.m_conduitType == 8 || named;
    default:
      return false;
  }
}

// Relies on there being four conduits: with three synchronized the result is 1. A missing control
// counts as disabled.
int32_t CountDisabledConduits() {
  int32_t synchronised = 0;
  for (const CPsCtrl* ctrl : Ctx().current) synchronised += ctrl && IsConduitSynchronized(*ctrl);
  return 4 - synchronised;
}

bool HasSyncHistory(const CPsCtrl& ctrl) {
  return FileExists(ctrl.GetArchiveFilePath()) && FileExists(ctrl.GetKeysFilePath());
}

int32_t NormalizePublicConflict(CPsCtrl& ctrl, uint32_t permissions) {
  if (!UsesPublicFolder(ctrl)) return ctrl.m_pubConfRes;
  int32_t rule = ctrl.m_pubConfRes;
  // Brings the rule into the set that the folder's permissions allow and stores it in the control.
  // Without edit rights the desktop wins. With create and edit rights 1 to 3 are kept and, say, 5
  // becomes kConflictAddBoth. Otherwise a rule other than the handheld's becomes the desktop's.
  switch (PublicConflictListFor(permissions)) {
    case CodeList::kPublicConflictsNoEdit:
      rule = kConflictUseDesktop;
      break;
    case CodeList::kPublicConflictsCreateAndEdit:
      rule = rule >= 1 && rule <= 3 ? rule : kConflictAddBoth;
      break;
    default:
      rule = rule == kConflictUseHandheld ? rule : kConflictUseDesktop;
  }
  return ctrl.m_pubConfRes = rule;
}

int32_t WarnStoreMix(uint32_t code, CPsCtrl& ctrl) {
  ConfigContext& ctx = Ctx();
  const uint32_t kept = ctrl.m_storeCode;
  // The new code is set for the length of the check, so the control counts with its future
  // program. If it is the one Schedule+ conduit and moves to Outlook, no mix is found. The old
  // code is put back below, and the result is 1 with or without a warning: this informs and does
  // not refuse.
  ctrl.m_storeCode = code;
  const uint32_t other = code == kStoreOutlook     ? kStoreSchedPlus
                         : code == kStoreSchedPlus ? kStoreOutlook
                                                   : 0;
  bool mixed = false;
  for (const CPsCtrl* c : ctx.current) mixed |= other && c && c->m_storeCode == other;
  if (mixed) {
    std::string title = LoadText(2131);
    if (!ctx.flags.TestMode) ctx.messageTemplate.Expand(&title);
    ShowErrorBox(0, title.c_str(), BoxText(2132), BoxText(2133), BoxText(2134), BoxText(2135));
  }
  ctrl.m_storeCode = kept;
  return 1;
}

bool CheckPublicFolderSwitch(const CPsCtrl& ctrl, const CPsCtrl& saved) {
  if (ctrl.m_storeCode != kStoreOutlook || ctrl.m_syncMethod != kSyncHandheldToDesktop) return false;
  const CPsDataStore* now = ctrl.GetDataStore(1);
  const CPsDataStore* before = saved.GetDataStore(1);
  if (!now || !before) return false;
  // Name and reference matter only while the second store is enabled. Flag 0x8 is set by
  // PrepareControlsForSave when that store changed, so a switch saved earlier still counts while
  // the flag stands.
  const bool switched = now->m_enabled != before->m_enabled || (ctrl.m_oneTimeFlags & 0x8) ||
                        (now->m_enabled && (now->m_name != before->m_name || now->m_ref != before->m_ref));
  if (!switched) return false;
  std::string text;
  LoadStringRange(&text, 2202, 0);
  ShowErrorBox(0, BoxText(2201), text.c_str());
  return true;
}

void CheckHotSyncUpgrade() {
  const int32_t recorded = ReadPilotVer();
  const int32_t installed = GetHotSyncVersion();
  // With 1 recorded and 3 installed the user is told and the conduit keys are searched again; with
  // 2 recorded nothing happens, whatever is installed.
  if (recorded >= 2 || recorded >= installed) return;
  ShowErrorBox(0, BoxText(147), BoxText(148), nullptr, nullptr, nullptr, MB_ICONEXCLAMATION);
  for (CPsCtrl* ctrl : Ctx().current)
    if (ctrl) ctrl->FindConduitKey();
}

// ---- store changes and save ----

bool CheckStoreChange(CPsCtrl& ctrl, const CPsCtrl& saved, bool setMethod, bool showNotice, bool* proceed,
                      bool fromConduitPage, int32_t* methodSetMark) {
  if (Ctx().flags.TestMode) return false;
  // With no program configured before, there is no earlier store to re-synchronize with. Old data
  // files and the old error are dropped instead, even when the caller passes setMethod as false.
  if (saved.m_storeCode == kStoreNotConfigured) {
    ctrl.DeleteDataFiles();
    ctrl.m_lastError = 0;
    return false;
  }
  bool differs = StoreDiffers(ctrl, saved, 0, true);
  // The second store counts only when a conduit page asks, and not for desktop to handheld.
  if (fromConduitPage && ctrl.m_syncMethod != kSyncDesktopToHandheld)
    differs |= StoreDiffers(ctrl, saved, 1, true);
  // Once the method has been set to kSyncResyncOnce below, a second call for the same control ends
  // here with false.
  if (!differs || ctrl.m_syncMethod != kSyncSynchronize) return false;
  if (setMethod) {
    ctrl.m_syncMethod = kSyncResyncOnce;
    // The notice needs an archive and a keys file, looked for through both copies because the
    // working one may already point elsewhere. A conduit page gets it only while its mark is 1.
    const bool history = HasSyncHistory(ctrl) || HasSyncHistory(saved);
    const bool noticeWanted = !fromConduitPage || (methodSetMark && *methodSetMark == 1);
    if (showNotice && history && noticeWanted &&
        CResyncNoticeDlg().DoModal() == CResyncNoticeDlg::kChangeButton) {
      // On Change a conduit page gets its mark reset to 0 and proceed is left alone; other callers
      // get proceed set to false. The method set above stays in either case.
      if (fromConduitPage && methodSetMark)
        *methodSetMark = 0;
      else if (proceed)
        *proceed = false;
    }
  }
  return true;
}

bool CheckStoreChanges() {
  ConfigContext& ctx = Ctx();
  // The check runs once while storeChangeChecked is set, so after a Change answer the next call
  // returns true without asking again. The flag is set before the notice can open.
  if (ctx.storeChangeChecked) return true;
  ctx.storeChangeChecked = true;
  bool proceed = true;
  bool noticeAllowed = !ctx.flags.InstallMode;
  for (size_t i = 0; i < ctx.current.size(); ++i) {
    if (!ctx.current[i] || !ctx.saved[i]) continue;
    // One changed control switches the notice off for those after it, but the loop goes on, so
    // their methods are still set.
    if (CheckStoreChange(*ctx.current[i], *ctx.saved[i], true, noticeAllowed, &proceed))
      noticeAllowed = false;
  }
  return proceed;
}

void PrepareControlsForSave() {
  ConfigContext& ctx = Ctx();
  for (size_t i = 0; i < ctx.current.size(); ++i) {
    CPsCtrl* ctrl = ctx.current[i];
    const CPsCtrl* saved = ctx.saved[i];
    if (!ctrl || !saved) continue;
    // Applies where the method is still kSyncSynchronize; a control that CheckStoreChanges has
    // moved to kSyncResyncOnce keeps its files here.
    if (CheckStoreChange(*ctrl, *saved, false, false) && !ctx.flags.TestMode) ctrl->DeleteDataFiles();
    // The second store belongs to Outlook alone. It is emptied before the comparisons below, so
    // leaving Outlook with an enabled public folder is noticed as a change of that store.
    if (ctrl->m_storeCode != kStoreOutlook) {
      if (CPsDataStore* store = ctrl->GetDataStore(1)) {
        store->m_enabled = 0;
        store->m_name.clear();
        store->m_ref.clear();
      }
      ctrl->m_pubQmrPerms &= ~1;
    }
    const CPsDataStore* own = ctrl->GetDataStore(0);
    const CPsDataStore* before = saved->GetDataStore(0);
    const bool store0 = own && before && (own->m_name != before->m_name || own->m_ref != before->m_ref);
    const bool store1 = StoreDiffers(*ctrl, *saved, 1, true);
    // Bit 0x1 marks a change of either store and 0x8 one of the second: a new public folder alone
    // gives 0x9. The bits are added to those already there, not cleared first.
    if (ctrl->m_storesCode != saved->m_storesCode || store0 || store1) ctrl->m_oneTimeFlags |= 0x1;
    if (store1) ctrl->m_oneTimeFlags |= 0x8;
  }
}

void SaveAllSettings() {
  ConfigContext& ctx = Ctx();
  for (size_t i = 0; i < ctx.current.size(); ++i) {
    CPsCtrl* ctrl = ctx.current[i];
    const CPsCtrl* saved = ctx.saved[i];
    // 101 and 201 are the errors that CheckProfileChange and CheckScheduleLocationChange ask
    // about. They are dropped only if program or first store differs from the saved copy;
    // otherwise the error is kept and saved again.
    if (!ctrl || !saved || (ctrl->m_lastError != 101 && ctrl->m_lastError != 201)) continue;
    const CPsDataStore* own = ctrl->GetDataStore(0);
    const CPsDataStore* before = saved->GetDataStore(0);
    if (ctrl->m_storeCode != saved->m_storeCode || ctrl->m_storesCode != saved->m_storesCode ||
        (own && before && (own->m_name != before->m_name || own->m_ref != before->m_ref)))
      ctrl->m_lastError = 0;  // the user has chosen another store
  }
  PrepareControlsForSave();
  if (!ctx.userList) return;
  RegisterAllConduits(*ctx.userList);
  ctx.userList->CheckUserFolders();
  ctx.userList->WriteSyncPreferences();
  CreateUserFolders(false);
}

void SaveAndReloadUserControls() {
  ConfigContext& ctx = Ctx();
  if (!ctx.userList || !ctx.currentUser) return;
  ctx.userList->SaveCurrentUser();
  RegisterAllConduits(*ctx.userList);
  // Makes sure the control file exists; the working controls keep their unsaved edits.
  ctx.currentUser->LoadOrCreate();
}

void CreateUserFolders(bool allConduits) {
  ConfigContext& ctx = Ctx();
  // Must come before the folders are created: MoveOldDataFolder renames only when the new data
  // folder does not exist, so creating it first would leave the old data behind.
  if (ctx.flags.InstallMode) MoveOldDataFolder();
  const CPsCtrl* address = ctx.current[0];
  if (!address) return;
  const std::string data = address->GetUserDataFolder();
  CreateDirectory(data.c_str(), nullptr);
  CreateDirectory(address->GetMapFilesFolder().c_str(), nullptr);
  if (allConduits)
    for (const CPsCtrl* ctrl : ctx.current)
      if (ctrl) CreateDirectory(ctrl->GetConduitFolder().c_str(), nullptr);
}

void MoveOldDataFolder() {
  const CPsCtrl* address = Ctx().current[0];
  if (!address) return;
  const std::string userFolder = JoinPath(address->m_hotSyncUserRoot, address->m_userFolder);
  std::string old = JoinPath(userFolder, "Morlith");
  DWORD attributes = GetFileAttributes(old.c_str());
  // The user's own folder is tried first and the HotSync folder second. A plain file of that name
  // does not count as the old folder.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::string hotSync;
    if (!GetHotSyncFolder(&hotSync)) return;
    old = JoinPath(hotSync, "Morlith");
    attributes = GetFileAttributes(old.c_str());
  }
  const std::string data = address->GetUserDataFolder();
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      GetFileAttributes(data.c_str()) == INVALID_FILE_ATTRIBUTES)
    MoveFile(old.c_str(), data.c_str());
}

// ---- recovery checks ----

void SetConduitTitle(CPsCtrl& ctrl) {
  // The three programs have parallel blocks of strings: for sheet number 2 the title is 613 for
  // Outlook, 623 for Schedule+ and 603 for the rest.
  const UINT base = ctrl.m_storeCode == kStoreOutlook ? 611 : ctrl.m_storeCode == kStoreSchedPlus ? 621 : 601;
  ctrl.m_condTitle = LoadText(base + UINT(SheetNumberOfDataKind(ctrl.m_conduitType)));
}

int32_t ApplyProgram(CPsCtrl& ctrl, const CPsCtrl* saved, uint32_t code) {
  // Tests the control's old program, before SetPimCode replaces it. The store is then chosen in
  // order: the present one if it already belongs to the new program, the saved one if the saved
  // program is the same, and last the program's default. The result is 0 when no default is found,
  // although the new code is already set.
  if (IsHandheldSideStore(ctrl.m_storeCode)) return 1;
  ctrl.SetPimCode(code);
  SetTemplateForControl(&ctrl);
  SetConduitTitle(ctrl);
  const CPsDataStore* own = ctrl.GetDataStore(0);
  if (code == ctrl.m_storesCode && own && !own->m_name.empty()) return 1;
  if (saved && saved->m_storeCode == code) {
    const CPsDataStore* before = saved->GetDataStore(0);
    if (before && !before->m_name.empty()) {
      ctrl.SetStoreNameAndRef(0, before->m_name, before->m_ref);
      return 1;
    }
  }
  if (code == kStoreOutlook) return DoGetOutlookFolder(ctrl) ? 1 : 0;
  if (code == kStoreSchedPlus) {
    if (ctrl.m_conduitType != 8) return GetSPDefaultLocation(ctrl) ? 1 : 0;
    ctrl.SetStoreNameAndRef(0, LoadText(625), "");
    return 1;
  }
  if (code == kStoreCustom || code == kStoreNone || code == kStoreNotConfigured || code == kStorePsDT ||
      code == kStorePsEd)
    return 1;
  // For other programs the old store is emptied and m_storesCode cleared, so a later call cannot
  // take it for a fitting one.
  ctrl.m_storesCode = 0;
  ctrl.ClearStoreName(0);
  ctrl.ClearStoreRef(0);
  return 1;
}

// A recovery check over the conduits with `code` and `lastError`: the question box (taken as Yes
// outside the sheet or in test mode) and, on Yes, LastError 0 where the store's default is found.
bool CheckStoreRecovery(uint32_t code, int32_t lastError, size_t conduits, UINT title, UINT firstText,
                        UINT lastText, bool withPublicText, int32_t (*findDefault)(CPsCtrl&)) {
  ConfigContext& ctx = Ctx();
  bool affected = false;
  for (size_t i = 0; i < conduits; ++i)
    affected |=
        ctx.current[i] && ctx.current[i]->m_storeCode == code && ctx.current[i]->m_lastError == lastError;
  if (!affected) return false;
  int answer = IDYES;
  if (ctx.flags.ProcessMode == 0 && !ctx.flags.TestMode) {
    int32_t publicConduits = 0;
    for (const CPsCtrl* c : ctx.current) publicConduits += c && UsesPublicFolder(*c);
    answer = ShowErrorBox(0, BoxText(title), BoxText(firstText), BoxText(firstText + 1),
                          withPublicText && publicConduits > 0 ? BoxText(lastText) : nullptr, nullptr,
                          MB_ICONQUESTION, MB_YESNO);
  }
  if (answer != IDYES) return false;
  // Repeats the test of the first loop, so findDefault runs only for affected controls. Where it
  // finds nothing the error stays, yet settingsReset is set and the result is true.
  for (size_t i = 0; i < conduits; ++i) {
    CPsCtrl* ctrl = ctx.current[i];
    if (ctrl && ctrl->m_storeCode == code && ctrl->m_lastError == lastError && findDefault(*ctrl))
      ctrl->m_lastError = 0;
  }
  ctx.settingsReset = true;
  return true;
}

bool CheckProfileChange() {
  return CheckStoreRecovery(kStoreOutlook, 101, 4, 2110, 2111, 2113, true, DoGetOutlookFolder);
}

bool CheckScheduleLocationChange() {
  // The Memo Pad never uses the second calendar store.
  return CheckStoreRecovery(kStoreSchedPlus, 201, 3, 2120, 2121, 2122, false, GetSPDefaultLocation);
}

bool RunRecoveryChecks() {
  // Each result goes into a variable first: joining the calls directly with || would skip the
  // later checks after the first success.
  const bool profile = CheckProfileChange();
  const bool schedule = CheckScheduleLocationChange();
  const bool missing = CheckMissingFiles();
  return profile || schedule || missing;
}

bool CheckMissingFiles() {
  ConfigContext& ctx = Ctx();
  std::string names;
  uint32_t code = 0;
  bool mixed = false;
  for (size_t i = 0; i < ctx.current.size(); ++i) {
    const CPsCtrl* ctrl = ctx.current[i];
    if (!ctrl || !IsMailOrCalendarStore(ctrl->m_storeCode) || ctrl->m_syncMethod != kSyncSynchronize ||
        ctrl->m_lastError != 253)
      continue;
    // Only one code can be kept, so mixed records that two programs are affected; the box text is
    // then prepared with code 0 instead of naming one of them.
    if (code && code != ctrl->m_storeCode) mixed = true;
    code = ctrl->m_storeCode;
    names += LoadText(ConduitRows()[i].titleString) + "  ";
  }
  if (!code) return false;
  // What the box says: these conduits re-synchronize once, which rebuilds the missing files, and
  // then return to Synchronize. Saved with the settings.
  for (CPsCtrl* ctrl : ctx.current) {
    if (!ctrl || !IsMailOrCalendarStore(ctrl->m_storeCode) || ctrl->m_syncMethod != kSyncSynchronize ||
        ctrl->m_lastError != 253)
      continue;
    ctrl->m_syncMethod = kSyncResyncOnce;
    ctrl->m_syncOnce = 1;
  }
  // Set, like the methods above, in wizard and test mode too; only the box is left out there.
  ctx.settingsReset = true;
  if (ctx.flags.ProcessMode == 0 && !ctx.flags.TestMode) {
    CPsCtrl probe;
    probe.m_storeCode = mixed ? 0 : code;
    SetTemplateForControl(&probe);
    std::string text = LoadText(1021) + names;
    std::string rest;
    LoadStringRange(&rest, 1022, 1027);
    ShowErrorBox(0, BoxText(1020), text.c_str(), rest.c_str(), nullptr, nullptr, MB_ICONSTOP);
  }
  return true;
}

void ResetTraceSettings() {
  ConfigContext& ctx = Ctx();
  for (CPsCtrl* ctrl : ctx.current) {
    if (!ctrl) continue;
    ctrl->m_expertFlags = 0;
    const std::string folder = ctrl->GetConduitFolder();
    const DataKindRow* kind = FindDataKind(ctrl->m_conduitType);
    if (!kind) continue;
    const std::string tag = kind->fileTag;
    DeleteFileIfExists(folder + "\\Trace_" + tag + "_SYNC.TXT");
    DeleteFileIfExists(folder + "\\Trace_" + tag + "_UPDATE.TXT");
    ctrl->m_traceLevel = 5;
    ctrl->m_diagnostic = 0;
  }
  const CPsCtrl* date = ctx.current[1];
  if (!date) return;
  CPsMapFile map;
  const std::string path = date->GetMapFilePath();
  if (map.ReadMapFile(path) != kOk) return;
  // Bit 24 alone decides, so a map that has it keeps its other option bits. Without it the whole
  // word is replaced by 0x01000006 and the file written back.
  if (!(map.OptionWord(kFixedMapOptionWord) & 0x01000000)) {
    map.SetOptionWord(kFixedMapOptionWord, kFixedMapOptionValue);
    map.WriteMapFile(path);
  }
}

// ---- text helpers ----

void FormatFolderPath(std::string* path, const CPsCtrl& ctrl, bool shorten) {
  if (ctrl.m_storeCode != kStoreOutlook || path->empty()) return;
  if ((*path)[0] != '\\') path->insert(path->begin(), '\\');
  const std::string prefix = LoadText(321).empty() ? std::string(kFolderPrefix) : LoadText(321);
  if (!shorten || path->size() <= 36) return;
  // Drop the first part, then further leading parts while the result is too long and the rest
  // still holds more than one backslash.
  std::string rest = path->substr(1);
  // Example with the built-in prefix of 7 characters: "\Public Folders\All Public
  // Folders\Sales\Contacts" has 49. Dropping the first part leaves 33, and 7 + 1 + 33 = 41 is over
  // 36 with two backslashes left, so another part goes. "Sales\Contacts" gives 22 and the result
  // "\Pub...\Sales\Contacts". Long last parts can still exceed 36, since one backslash is kept.
  size_t cut = rest.find('\\');
  rest = cut == std::string::npos ? rest : rest.substr(cut + 1);
  while (prefix.size() + 1 + rest.size() > 36 && CountBackslashes(rest) > 1)
    rest = rest.substr(rest.find('\\') + 1);
  *path = prefix + "\\" + rest;
}

int32_t BrowseScheduleFile(CPsCtrl& ctrl) {
  const bool schedule = ctrl.m_storeCode == kStoreSchedPlus;
  const std::string filter =
      std::string(schedule ? "Schedule+ (*.scd)|*.scd|" : "") + "All Files (*.*)|*.*||";
  const std::string title = LoadText(schedule ? 154 : 151);
  CFileDialog browse(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, filter.c_str());
  // The dialog writes into this buffer through a bare pointer, so it and the title must live until
  // DoModal returns. The zero at its start means no file name is proposed.
  std::vector<char> path(520, '\0');
  browse.m_ofn.lpstrFile = path.data();
  browse.m_ofn.nMaxFile = DWORD(path.size());
  browse.m_ofn.lpstrTitle = title.c_str();
  if (browse.DoModal() != IDOK) return 0;
  // For other programs the choice is not stored, but the result is still 1; 0 means cancelled.
  if (schedule) ctrl.SetStoreNameAndRef(0, browse.GetPathName(), "");
  return 1;
}

bool EndsWithSlash(const std::string& text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

// Switching on adds nothing after an existing slash of either kind; switching off removes all of
// them, so "C:\" becomes "C:".
void SetTrailingBackslash(std::string* text, bool on) {
  if (on && !EndsWithSlash(*text)) *text += '\\';
  if (!on)
    while (EndsWithSlash(*text)) text->pop_back();
}

int32_t CountBackslashes(const std::string& text) {
  int32_t n = 0;
  for (char c : text) n += c == '\\';
  return n;
}

void LoadStringRange(std::string* text, UINT firstId, UINT lastId) {
  // A last id of 0 means up to ten further strings: 2202 runs to 2212. The first empty string ends
  // the text, so a gap in the ids hides what follows it.
  if (lastId == 0) lastId = firstId + 10;
  for (UINT id = firstId; id <= lastId; ++id) {
    const std::string part = LoadText(id);
    if (part.empty()) break;
    *text += part;
  }
}

}  // namespace qm::config
