// The conduit pages: one class, four profiles. Each activation fills the page from the current
// user's control of its conduit, so that changes made on other pages show; every handler edits
// that control directly and ends with the refresh rule.
#include "config/conduit_page.h"

#include <string>

#include "config/combo_helpers.h"
#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "config/store_modules.h"
#include "config/wizard_pages.h"
#include "foundation/hotsync_registry.h"
#include "foundation/trace.h"

namespace qm::config {
namespace {

using qm::ControlKind;

// The Memo Pad page's template adds its note (the last control) to the other pages' controls.
const qm::ControlTemplate kConduitControls[] = {
    {1082, ControlKind::kStatic, ""},
    {1085, ControlKind::kDropDownList, "Sync handheld ... with"},
    {1088, ControlKind::kDropDownList, "Synchronization Method"},
    {1094, ControlKind::kCheckBox, "Do &Once, then Synchronize"},
    {-1, ControlKind::kStatic, "Data Location:"},
    {1086, ControlKind::kEdit, "", ES_READONLY},
    {1087, ControlKind::kPushButton, "&Browse..."},
    {1089, ControlKind::kDropDownList, "Conflict Resolution"},
    {1090, ControlKind::kPushButton, "Ad&vanced Options..."},
    {1096, ControlKind::kCheckBox, "Use &Public Folder"},
    {-1, ControlKind::kStatic, "Public Folder Location:"},
    {1091, ControlKind::kEdit, "", ES_READONLY},
    {1092, ControlKind::kPushButton, "B&rowse..."},
    {1093, ControlKind::kDropDownList, "Public Conflict Resolution"},
    {1095, ControlKind::kCheckBox, "Allow &Deletion of public records"},
    {1097, ControlKind::kCheckBox, "Add &New records to public folder"},
    {1168, ControlKind::kStatic, ""}};
// Leaves out the memo note, so the first 16 of the 17 controls go to the other pages. The note
// must stay last in the array, or these pages would lose a different control.
constexpr size_t kConduitControlCount = std::size(kConduitControls) - 1;

// FindConduitPageProfile searches this table by dialog id. The pair at the end of a row lists the
// slots OnBrowse checks after a calendar store change: the Date Book page, in slot 1, names slots
// 0 and 2.
const ConduitPageProfile kProfiles[] = {
    {kAddressPage, 2, 0, "Address Book", "AddrPropPage.cpp", true, false, false, {1, 2}},
    {kDatePage, 1, 1, "Date Book", "DatePropPage.cpp", true, false, true, {0, 2}},
    {kTaskPage, 4, 2, "To Do List", "TaskPropPage.cpp", true, false, true, {0, 1}},
    {kMemoPage, 8, 3, "Memo Pad", "MemoPropPage.cpp", false, true, false, {0, 0}},
};

// Permission bits of the public folder. Edit and delete are each granted by either of two bits, so
// they are tested for a non-zero result and not for the whole mask.
constexpr uint32_t kPermCreate = 0x02;
constexpr uint32_t kPermEdit = 0x08 | 0x20;
constexpr uint32_t kPermDelete = 0x10 | 0x40;

// A public folder counts as in use only when store 1 is both enabled and named; unticking the box
// keeps the name but ends the use.
bool PublicNameInUse(const CPsCtrl& ctrl) {
  return ctrl.GetStoreEnabled(1) != 0 && !ctrl.IsStoreNameEmpty(1);
}

// The public folder as it was saved: what a switch the switching box refused leaves.
void RestoreSavedPublicFolder(CPsCtrl& ctrl, const CPsCtrl& saved) {
  // Without a saved public store there is nothing to go back to, and the control stays as it is.
  // Otherwise name, reference, enabled state, permissions and conflict rule go back together,
  // since the last two belong to that folder.
  const CPsDataStore* before = saved.GetDataStore(1);
  if (!before) return;
  ctrl.SetStoreNameAndRef(1, before->m_name, before->m_ref);
  ctrl.SetStoreEnabled(1, before->m_enabled);
  ctrl.m_pubFoldPerms = saved.m_pubFoldPerms;
  ctrl.m_pubConfRes = saved.m_pubConfRes;
}

}  // namespace

}  // namespace qm::config

QM_DIALOG_TABLE({qm::config::kAddressPage, "Address Book", nullptr, 0, qm::config::kConduitControls,
                 qm::config::kConduitControlCount},
                {qm::config::kDatePage, "Date Book", nullptr, 0, qm::config::kConduitControls,
                 qm::config::kConduitControlCount},
                {qm::config::kTaskPage, "To Do List", nullptr, 0, qm::config::kConduitControls,
                 qm::config::kConduitControlCount},
                {qm::config::kMemoPage, "Memo Pad", nullptr, 0, QM_CONTROLS(qm::config::kConduitControls)})

namespace qm::config {

const ConduitPageProfile* FindConduitPageProfile(UINT templateId) {
  for (const ConduitPageProfile& profile : kProfiles)
    if (profile.templateId == templateId) return &profile;
  return nullptr;
}

// Works out which controls are enabled from the conduit and the three choices passed in, without
// touching a window. It starts from the struct's defaults, and later steps build on earlier ones,
// so the order matters: the public folder part reads the conflict, location and browse results.
// Refresh applies the outcome.
ConduitPageEnabling ConduitPageRule(const CPsCtrl& ctrl, uint32_t method, bool once, bool publicChecked) {
  ConduitPageEnabling e;
  const uint32_t kind = ctrl.m_storeCode;
  const CPsUserList* users = Ctx().userList.get();
  const bool palmEdit = users && users->m_palmEdit;
  if (kind == kStorePsDT || kind == kStorePsEd || palmEdit) e.program = false;
  // Only Outlook and Schedule+ conduits can be edited here, and not while m_palmEdit is set; for
  // the rest this clears everything but the program choice.
  if (!((kind == kStoreOutlook || kind == kStoreSchedPlus) && !palmEdit)) {
    e.browse = e.method = e.once = e.conflict = e.advanced = e.location = false;
    e.publicUse = e.publicLocation = e.publicBrowse = e.publicConflict = e.deletion = e.addNew = false;
  }
  // No selection arrives as method 0 and is handled here too. A synchronizing method fixes the
  // once box but leaves the conflict rule open; another method has conflicts to settle only when
  // it is done once and synchronizing follows.
  if (method < 1 || method > 5) {
    e.once = e.conflict = e.deletion = e.addNew = false;
  } else if (method == uint32_t(kSyncSynchronize) || method == uint32_t(kSyncResyncOnce)) {
    e.once = false;
  } else if (!once) {
    e.conflict = e.deletion = false;
  }
  // Comes after the general switch-off so that test mode can open the location again for
  // Schedule+, now as an editable field, even when m_palmEdit had closed it.
  if (kind == kStoreSchedPlus && Ctx().flags.TestMode) {
    e.readOnly = false;
    e.browse = e.location = true;
  }
  // Location and browse must both have survived the steps above, so an Outlook conduit closed by
  // m_palmEdit loses its public folder controls as well.
  if (!(kind == kStoreOutlook && e.location && e.browse)) {
    e.publicUse = e.publicLocation = e.publicBrowse = e.publicConflict = e.deletion = e.addNew = false;
  } else {
    const bool named = !ctrl.IsStoreNameEmpty(1);
    e.publicLocation = e.publicBrowse = publicChecked;
    // A rule for the public folder needs the box ticked, a folder named and conflicts possible at
    // all. Outlook set to a one-way method without once has conflict off, so this is off even with
    // a folder chosen.
    e.publicConflict = publicChecked && named && e.conflict;
    e.deletion = e.deletion && publicChecked && named && e.conflict;
  }
  // The folder's rights have the last word. With permissions 0x0A, for example, new records may
  // still be added, but deletion goes off because neither 0x10 nor 0x40 is set.
  const uint32_t perms = uint32_t(ctrl.m_pubFoldPerms);
  if (!(perms & kPermDelete)) e.deletion = false;
  if (!(perms & kPermCreate)) e.addNew = false;
  return e;
}

// The template id must be one of the four in kProfiles, because the lookup result is dereferenced
// at once.
CConduitPropPage::CConduitPropPage(UINT templateId)
    : CSheetPage(templateId), m_profile(*FindConduitPageProfile(templateId)) {}

// Looked up in the context on each call and not kept in the page, so the page follows whatever
// control the slot holds now. It can be null, which OnSetActive, Refresh and OnCommand check.
CPsCtrl* CConduitPropPage::Ctrl() const { return Ctx().current[m_profile.slot]; }
const CPsCtrl* CConduitPropPage::Saved() const { return Ctx().saved[m_profile.slot]; }

void CConduitPropPage::ShowLocation(int32_t store) {
  CPsCtrl* ctrl = Ctrl();
  std::string name;
  ctrl->GetStoreName(store, &name);
  FormatFolderPath(&name, *ctrl, store == 1);
  // Raises the edit's change notification; the handler ignores it while the edit is read-only
  // or the page is filling.
  const bool filled = m_ready;
  // The old value is put back afterwards instead of plain true, because OnSetActive calls this
  // while the page is still filling and must stay not ready.
  m_ready = false;
  SetDlgItemText(store == 0 ? kLocationEdit : kPublicEdit, name.c_str());
  m_ready = filled;
}

// The method list depends on the program, so both combos are refilled and reselected whenever the
// program changes. A stored code that is not in the list leaves its combo without a selection.
void CConduitPropPage::FillMethodAndConflict() {
  CPsCtrl* ctrl = Ctrl();
  FillSyncMethodCombo(Combo(kMethodCombo), ctrl->m_storeCode, false);
  SelectComboCode(Combo(kMethodCombo), uint32_t(ctrl->m_syncMethod));
  CheckDlgButton(kOnceBox, ctrl->m_syncOnce ? BST_CHECKED : BST_UNCHECKED);
  FillCodeCombo(Combo(kConflictCombo), CodeList::kConflicts, ctrl->m_storeCode);
  SelectComboCode(Combo(kConflictCombo), uint32_t(ctrl->m_conflictRule));
}

// Offers only the rules the folder's rights allow. The stored rule is adjusted to those rights
// before it is selected, and only for an Outlook folder in use that has a reference; without a
// folder in use the combo shows no selection.
void CConduitPropPage::FillPublicConflict() {
  CPsCtrl* ctrl = Ctrl();
  const uint32_t perms = uint32_t(ctrl->m_pubFoldPerms);
  CodeList list = !(perms & kPermEdit)    ? CodeList::kPublicConflictsNoEdit
                  : (perms & kPermCreate) ? CodeList::kPublicConflictsCreateAndEdit
                                          : CodeList::kPublicConflictsEditOnly;
  FillCodeCombo(Combo(kPublicConflictCombo), list, ctrl->m_storeCode);
  std::string ref;
  ctrl->GetStoreRef(1, &ref);
  if (ctrl->m_storeCode == kStoreOutlook && PublicNameInUse(*ctrl) && !ref.empty())
    NormalizePublicConflict(*ctrl, perms);
  if (PublicNameInUse(*ctrl))
    SelectComboCode(Combo(kPublicConflictCombo), uint32_t(ctrl->m_pubConfRes));
  else
    Combo(kPublicConflictCombo).SetCurSel(-1);
}

void CConduitPropPage::ShowMemoNote() {
  if (!m_profile.memoNote) return;
  const bool calendar = Ctrl()->m_storeCode == kStoreSchedPlus;
  SetDlgItemText(kMemoNote, calendar ? LoadText(626).c_str() : "");
  GetDlgItem(kMemoNote)->ShowWindow(calendar ? SW_SHOW : SW_HIDE);
}

BOOL CConduitPropPage::OnSetActive() {
  TraceStep("OnSetActive", m_profile.source, __LINE__);
  // Stays false until every control is filled, so that the change notifications raised on the way
  // are not taken for typing. If the slot has no control, the page remains not ready.
  m_ready = false;
  BOOL result = CSheetPage::OnSetActive();
  CPsCtrl* ctrl = Ctrl();
  if (!ctrl) return result;
  // Must come before the combos are filled, since FillCodeCombo expands its texts with this
  // template.
  SetTemplateForControl(ctrl);
  std::string user;
  if (CPsUserList* users = Ctx().userList.get()) users->GetUserName(users->CurrentIndex(), &user);
  SetDlgItemText(kUserText, (LoadText(535) + user).c_str());
  ShowLocation(0);
  FillProgramCombo(Combo(kProgramCombo), ctrl->m_storeCode, false);
  SelectComboCode(Combo(kProgramCombo), ctrl->m_storeCode);
  FillMethodAndConflict();
  ShowLocation(1);
  CheckDlgButton(kPublicUseBox, ctrl->GetStoreEnabled(1) ? BST_CHECKED : BST_UNCHECKED);
  // With no public folder named, the deletion choice and the conflict rule go back to their
  // starting values. This happens before the rule list and the deletion box are drawn from them.
  if (ctrl->IsStoreNameEmpty(1)) {
    ctrl->m_pubQmrPerms &= ~1;
    ctrl->m_pubConfRes = kConflictAddBoth;
  }
  FillPublicConflict();
  CheckDlgButton(kDeletionBox, (ctrl->m_pubQmrPerms & 1) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kAddNewBox, ctrl->m_addNewToPublic ? BST_CHECKED : BST_UNCHECKED);
  ShowMemoNote();
  Refresh();
  m_ready = true;
  return result;
}

// Reads the method, once and public folder choices from the windows and not from the control, so a
// handler has to bring those windows up to date before calling this.
void CConduitPropPage::Refresh() {
  CPsCtrl* ctrl = Ctrl();
  if (!ctrl) return;
  const ConduitPageEnabling e =
      ConduitPageRule(*ctrl, GetComboCode(Combo(kMethodCombo)), IsDlgButtonChecked(kOnceBox) == BST_CHECKED,
                      IsDlgButtonChecked(kPublicUseBox) == BST_CHECKED);
  const std::pair<int, bool> states[] = {{kProgramCombo, e.program},
                                         {kMethodCombo, e.method},
                                         {kOnceBox, e.once},
                                         {kConflictCombo, e.conflict},
                                         {kLocationEdit, e.location},
                                         {kBrowseButton, e.browse},
                                         {kAdvancedButton, e.advanced},
                                         {kPublicUseBox, e.publicUse},
                                         {kPublicEdit, e.publicLocation},
                                         {kPublicBrowseButton, e.publicBrowse},
                                         {kPublicConflictCombo, e.publicConflict},
                                         {kDeletionBox, e.deletion},
                                         {kAddNewBox, e.addNew}};
  for (const auto& [id, enabled] : states) GetDlgItem(id)->EnableWindow(enabled);
  m_readOnly = e.readOnly;
  for (int id : {int(kLocationEdit), int(kPublicEdit)})
    ::SendDlgItemMessage(m_hWnd, id, EM_SETREADONLY, e.readOnly ? TRUE : FALSE, 0);
  // A folder without the rights for a choice has that choice forced off.
  const uint32_t perms = uint32_t(ctrl->m_pubFoldPerms);
  // Graying the box is not enough: the stored choice is cleared too, otherwise a tick made for an
  // earlier folder would still be saved for one without the right.
  if (!(perms & kPermDelete)) {
    ctrl->m_pubQmrPerms &= ~1;
    CheckDlgButton(kDeletionBox, BST_UNCHECKED);
  }
  if (!(perms & kPermCreate)) {
    ctrl->m_addNewToPublic = 0;
    CheckDlgButton(kAddNewBox, BST_UNCHECKED);
  }
}

void CConduitPropPage::OnProgramChange() {
  CPsCtrl* ctrl = Ctrl();
  const uint32_t code = GetComboCode(Combo(kProgramCombo));
  // Choosing the same program again must not reset its folder, so it ends here, as does an empty
  // selection.
  if (code == 0 || code == ctrl->m_storeCode) return;
  CPsCtrl before;
  // ApplyProgram edits the control in place, so a full copy is taken first to undo a failed
  // switch.
  before.CopyFrom(*ctrl);
  if (ApplyProgram(*ctrl, Saved(), code) == 0) {
    // No folder could be had for the new program (its box said why): the conduit keeps what it
    // had, and there is no mix of programs to warn of.
    ctrl->CopyFrom(before);
    SelectComboCode(Combo(kProgramCombo), ctrl->m_storeCode);
  } else {
    WarnStoreMix(code, *ctrl);
  }
  // The template and the lists depend on the program, so they are rebuilt from whichever program
  // the conduit ended up with.
  SetTemplateForControl(ctrl);
  ShowLocation(0);
  if (CPropertySheet* sheet = GetSheet()) sheet->SetForegroundWindow();
  FillMethodAndConflict();
  MarkModified();
  ShowMemoNote();
  Refresh();
}

void CConduitPropPage::OnMethodChange() {
  CPsCtrl* ctrl = Ctrl();
  const int32_t method = int32_t(GetComboCode(Combo(kMethodCombo)));
  // Code 0 means nothing is selected, and the stored method is kept.
  if (method != 0) ctrl->m_syncMethod = method;
  // The method sets the once flag: synchronizing and off clear it, the range up to kSyncResyncOnce
  // sets it. The user can change it afterwards through OnOnceClick where the box is enabled.
  if (method == kSyncSynchronize || method == kSyncOff) ctrl->m_syncOnce = 0;
  if (method >= kSyncDesktopToHandheld && method <= kSyncResyncOnce) ctrl->m_syncOnce = 1;
  CheckDlgButton(kOnceBox, ctrl->m_syncOnce ? BST_CHECKED : BST_UNCHECKED);
  if (const CPsCtrl* saved = Saved()) CheckPublicFolderSwitch(*ctrl, *saved);
  if (m_profile.filterWarning && method == kSyncHandheldToDesktop) CheckFilterOverwrite(*ctrl);
  MarkModified();
  Refresh();
}

void CConduitPropPage::OnOnceClick() {
  Ctrl()->m_syncOnce = IsDlgButtonChecked(kOnceBox) == BST_CHECKED ? 1 : 0;
  MarkModified();
  Refresh();
}

bool CConduitPropPage::CheckChange(CPsCtrl& ctrl, const CPsCtrl& saved, bool showNotice) {
  int32_t methodSetMark = 1;
  const bool changed = CheckStoreChange(ctrl, saved, true, showNotice, nullptr, true, &methodSetMark);
  // The check can change the method and the once flag. Only this page's own conduit is shown here,
  // so a sibling's change stays in its data until that page is activated and fills itself.
  if (changed && &ctrl == Ctrl()) {
    SelectComboCode(Combo(kMethodCombo), uint32_t(ctrl.m_syncMethod));
    CheckDlgButton(kOnceBox, ctrl.m_syncOnce ? BST_CHECKED : BST_UNCHECKED);
  }
  return changed;
}

void CConduitPropPage::OnBrowse() {
  ConfigContext& ctx = Ctx();
  CPsCtrl* ctrl = Ctrl();
  int32_t result = 0;
  const bool calendar = m_profile.calendarStore && ctrl->m_storeCode == kStoreSchedPlus;
  if (ctrl->m_storeCode == kStoreOutlook) {
    if (LoadOutlookStore(*ctrl) == 1) {
      if (CPropertySheet* sheet = GetSheet()) sheet->SetForegroundWindow();
      result = BrowseFolder(0, *ctrl);
    }
  } else if (calendar) {
    // In test mode the store file itself is chosen; otherwise the calendar store's defaults come
    // back for every conduit on it, once the user agrees.
    if (ctx.flags.TestMode)
      result = BrowseScheduleFile(*ctrl);
    else
      result = ResetSchedulePlusLocations(true) != 0 ? 1 : 0;
  }
  if (result == 1) {
    ShowLocation(0);
    bool shown = false;
    if (const CPsCtrl* saved = Saved()) shown = CheckChange(*ctrl, *saved, true);
    if (calendar)
      for (size_t sibling : m_profile.siblings) {
        CPsCtrl* other = ctx.current[sibling];
        const CPsCtrl* otherSaved = ctx.saved[sibling];
        // The reset can move the siblings' stores too, so each one on Schedule+ is checked as
        // well. Once a check has reported a change, the later ones run without their notice, so
        // the user is not told repeatedly.
        if (other && otherSaved && other->m_storeCode == kStoreSchedPlus)
          shown |= CheckChange(*other, *otherSaved, !shown);
      }
    MarkModified();
  }
  Refresh();
}

void CConduitPropPage::OnConflictChange() {
  const int32_t rule = int32_t(GetComboCode(Combo(kConflictCombo)));
  if (rule != 0) Ctrl()->m_conflictRule = rule;
  MarkModified();
  Refresh();
}

void CConduitPropPage::OnAdvancedOptions() {
  CPsCtrl* ctrl = Ctrl();
  const uint32_t kind = ctrl->m_storeCode;
  if (!ConfirmAdvancedOptions(this, kind)) return;
  SaveAndReloadUserControls();
  if (kind == kStoreOutlook) {
    if (LoadOutlookStore(*ctrl) == 1) {
      if (CPropertySheet* sheet = GetSheet()) sheet->SetForegroundWindow();
      EditFieldMapOptions(*ctrl);
    }
  } else if (kind == kStoreSchedPlus && m_profile.calendarStore) {
    EditFieldMapOptions(*ctrl);
  }
  if (m_profile.filterWarning && ctrl->m_syncMethod == kSyncHandheldToDesktop) CheckFilterOverwrite(*ctrl);
  Refresh();
}

// Returns BrowseFolder's result, or 0 when the store is not Outlook or cannot be loaded. It does
// not refresh the page; both callers do that afterwards.
int32_t CConduitPropPage::RunPublicBrowse() {
  CPsCtrl* ctrl = Ctrl();
  if (ctrl->m_storeCode != kStoreOutlook || LoadOutlookStore(*ctrl) != 1) return 0;
  if (CPropertySheet* sheet = GetSheet()) sheet->SetForegroundWindow();
  const int32_t result = BrowseFolder(1, *ctrl);
  if (result == 1) {
    // The rights of the new folder are read first, because the checks and the rule list below work
    // from them.
    ctrl->m_pubFoldPerms = int32_t(GetOutlookPermissions(1, *ctrl));
    ctrl->SetStoreEnabled(1, 1);
    bool refused = false;
    if (const CPsCtrl* saved = Saved()) {
      CheckChange(*ctrl, *saved, true);
      // The box says the folder cannot be changed now: it is not.
      refused = CheckPublicFolderSwitch(*ctrl, *saved);
      // Restoring comes before the controls are drawn, so the box, the rule list and the location
      // show the saved folder again. A refused switch also leaves the page unmarked.
      if (refused) RestoreSavedPublicFolder(*ctrl, *saved);
    }
    CheckDlgButton(kPublicUseBox, ctrl->GetStoreEnabled(1) ? BST_CHECKED : BST_UNCHECKED);
    FillPublicConflict();
    ShowLocation(1);
    if (!refused) MarkModified();
  } else if (result == 5) {
    ShowLocation(1);
    CheckDlgButton(kPublicUseBox, BST_UNCHECKED);
    FillPublicConflict();
    MarkModified();
  }
  return result;
}

void CConduitPropPage::OnPublicBrowse() {
  RunPublicBrowse();
  Refresh();
}

void CConduitPropPage::OnPublicUseClick() {
  CPsCtrl* ctrl = Ctrl();
  const bool checked = IsDlgButtonChecked(kPublicUseBox) == BST_CHECKED;
  bool browsed = false;
  // Ticking the box opens the folder choice even when an old name is still stored, because a
  // disabled store does not count as in use.
  if (checked && !PublicNameInUse(*ctrl)) {
    RunPublicBrowse();
    browsed = true;
  }
  // Unticking only disables the store and keeps its name.
  if (!browsed) ctrl->SetStoreEnabled(1, !ctrl->IsStoreNameEmpty(1) && checked ? 1 : 0);
  if (!browsed) {
    bool refused = false;
    if (const CPsCtrl* saved = Saved()) {
      CheckChange(*ctrl, *saved, true);
      refused = CheckPublicFolderSwitch(*ctrl, *saved);
      if (refused) RestoreSavedPublicFolder(*ctrl, *saved);
    }
    FillPublicConflict();
    if (!refused) MarkModified();
  }
  // Shows what was really stored: if the folder choice was cancelled or the switch refused, the
  // tick the user just made is taken back.
  CheckDlgButton(kPublicUseBox, ctrl->GetStoreEnabled(1) ? BST_CHECKED : BST_UNCHECKED);
  Refresh();
}

void CConduitPropPage::OnPublicConflictChange() {
  const int32_t rule = int32_t(GetComboCode(Combo(kPublicConflictCombo)));
  if (rule != 0) Ctrl()->m_pubConfRes = rule;
  MarkModified();
  Refresh();
}

void CConduitPropPage::OnDeletionClick() {
  CPsCtrl* ctrl = Ctrl();
  if (IsDlgButtonChecked(kDeletionBox) == BST_CHECKED)
    ctrl->m_pubQmrPerms |= 1;
  else
    ctrl->m_pubQmrPerms &= ~1;
  MarkModified();
  Refresh();
}

void CConduitPropPage::OnAddNewClick() {
  Ctrl()->m_addNewToPublic = IsDlgButtonChecked(kAddNewBox) == BST_CHECKED ? 1 : 0;
  MarkModified();
  Refresh();
}

void CConduitPropPage::OnLocationEdit(int32_t store) {
  // Text typed into a read-only edit, or set while the page fills, changes nothing.
  if (m_readOnly || !m_ready) return;
  // A longer text is cut to fit the buffer and still ends in a zero byte.
  char text[kMaxPathLength + 1] = {};
  GetDlgItemText(store == 0 ? kLocationEdit : kPublicEdit, text, int(sizeof text));
  Ctrl()->SetStoreName(store, text);
  // The reference identified the previous folder or file and would no longer match the typed name.
  Ctrl()->ClearStoreRef(store);
  MarkModified();
  Refresh();
}

BOOL CConduitPropPage::OnApply() {
  // When ApplyOnce fails, FALSE goes back before the base class sees the apply.
  if (!ApplyOnce(int32_t(m_profile.templateId))) return FALSE;
  if (CPropertySheet* sheet = GetSheet()) sheet->SetForegroundWindow();
  return CSheetPage::OnApply();
}

// Sends each notification to its handler. Windows raises CBN_SELCHANGE and BN_CLICKED for the
// user's actions and not for SetCurSel or CheckDlgButton, so handlers can set combos and boxes
// without calling themselves again. EN_CHANGE does follow SetDlgItemText, which is why the edits
// need m_ready.
BOOL CConduitPropPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  // The handlers use the control without a null check, so an empty slot has to be caught here.
  if (!Ctrl()) return CSheetPage::OnCommand(wParam, lParam);
  if (code == CBN_SELCHANGE) {
    switch (id) {
      case kProgramCombo:
        OnProgramChange();
        return TRUE;
      case kMethodCombo:
        OnMethodChange();
        return TRUE;
      case kConflictCombo:
        OnConflictChange();
        return TRUE;
      case kPublicConflictCombo:
        OnPublicConflictChange();
        return TRUE;
      default:
        break;
    }
  }
  if (code == EN_CHANGE && (id == kLocationEdit || id == kPublicEdit)) {
    OnLocationEdit(id == kLocationEdit ? 0 : 1);
    return TRUE;
  }
  if (code == BN_CLICKED) {
    switch (id) {
      case kOnceBox:
        OnOnceClick();
        return TRUE;
      case kBrowseButton:
        OnBrowse();
        return TRUE;
      case kAdvancedButton:
        OnAdvancedOptions();
        return TRUE;
      case kPublicUseBox:
        OnPublicUseClick();
        return TRUE;
      case kPublicBrowseButton:
        OnPublicBrowse();
        return TRUE;
      case kDeletionBox:
        OnDeletionClick();
        return TRUE;
      case kAddNewBox:
        OnAddNewClick();
        return TRUE;
      default:
        break;
    }
  }
  return CSheetPage::OnCommand(wParam, lParam);
}

}  // namespace qm::config
