/*
 * Shows one setting for four conduits at once and writes a choice back to all of them. OnSetActive
 * fills the page from Ctx().current through CommonValue, which gives nothing when the conduits
 * differ, so a substitute code or an indeterminate box is shown instead. OnCommand routes combo
 * changes and clicks to the handlers. Those for program, method, conflict rule and do-once change
 * the shared controls, mark the page modified and end in EnableOKButton, which works out again
 * what may be edited. A new program or user changes what the lists hold, so those handlers run
 * OnSetActive again.
 */
#include "config/general_page.h"

#include <string>

#include "config/combo_helpers.h"
#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "config/store_modules.h"
#include "foundation/hotsync_registry.h"
#include "foundation/trace.h"

namespace qm::config {
namespace {

constexpr const char* kPageSource = "GeneralPropPage";
// Combo code selected when the conduits' methods differ. It is a display value:
// OnSelchangeGenSyncMethod does not copy it into the controls.
constexpr int32_t kMethodMultiple = 6;
// String ids in the order of Ctx().current, because the public-folder warning uses one index for
// both.
constexpr UINT kConduitNames[4] = {612, 613, 614, 615};

// A missing control fails the test, so one null gives false whatever the other controls hold.
bool AllCurrent(bool (*test)(uint32_t)) {
  for (CPsCtrl* ctrl : Ctx().current)
    if (!ctrl || !test(ctrl->m_storeCode)) return false;
  return true;
}

}  // namespace

// Compares the controls at 1 and 2, and usually 3, with the one at 0. With methods A, A, A, B the
// result is empty, but it is A when control 3 is on kStoreSchedPlus and withMemoAlways is false. A
// null control also gives an empty result, even where control 3 would be left out.
std::optional<int64_t> CommonValue(const std::function<int64_t(const CPsCtrl&)>& get, bool withMemoAlways) {
  const auto& ctrls = Ctx().current;
  for (CPsCtrl* ctrl : ctrls)
    if (!ctrl) return std::nullopt;
  int64_t value = get(*ctrls[0]);
  if (get(*ctrls[1]) != value || get(*ctrls[2]) != value) return std::nullopt;
  bool memoLeftOut = !withMemoAlways && ctrls[3]->m_storeCode == kStoreSchedPlus;
  if (!memoLeftOut && get(*ctrls[3]) != value) return std::nullopt;
  return value;
}

bool SwitchToUser(int32_t user) {
  ConfigContext& ctx = Ctx();
  if (!ctx.userList || user < 0 || user >= ctx.userList->Count() || user == ctx.userList->CurrentIndex())
    return false;
  // Works on the user being left, so it has to run before SelectUser.
  ForEachCurrent([](CPsCtrl& c) { c.ResetIfUnconfigured(); });
  ReleaseStoreModules();
  SelectUser(user);
  FillMissingPrograms();
  return true;
}

void RefreshConduitTitles() {
  ForEachCurrent([](CPsCtrl& c) { SetConduitTitle(c); });
}

BOOL CGeneralPropPage::OnSetActive() {
  TraceStep("CGeneralPropPage::OnSetActive", kPageSource, __LINE__);
  ConfigContext& ctx = Ctx();
  m_ready = false;
  CSheetPage::OnSetActive();
  SetDlgItemText(kVersionText, kBuildText);
  FillUserCombo(Combo(kUserCombo));

  // Conduits on different programs appear as kStoreCustom. Passing true counts the Memo Pad too,
  // since its program is the very thing compared here.
  m_program = uint32_t(
      CommonValue([](const CPsCtrl& c) { return int64_t(c.m_storeCode); }, true).value_or(kStoreCustom));
  // A temporary control carries the shared program code to the template choice; mixed programs
  // have no single code to offer, so null is passed.
  CPsCtrl probe;
  probe.m_storeCode = m_program;
  SetTemplateForControl(m_program == kStoreCustom ? nullptr : &probe);
  FillProgramCombo(Combo(kProgramCombo), m_program, true);
  SelectComboCode(Combo(kProgramCombo), m_program);
  RefreshConduitTitles();

  FillMethodCombo(m_program);
  // The flag's 0 and 1 equal BST_UNCHECKED and BST_CHECKED, so a shared value goes to the box
  // unchanged. Flags 0, 0, 0, 1 give the indeterminate state.
  int64_t once =
      CommonValue([](const CPsCtrl& c) { return int64_t(c.m_syncOnce); }).value_or(BST_INDETERMINATE);
  CheckDlgButton(kOnceBox, UINT(once));
  SetDlgItemText(kConflictLabel, LoadText(CountPublicFolderConduits() == 0 ? 171 : 172).c_str());
  FillConflictCombo(m_program);

  m_ready = true;
  // A pending reset marks the page modified once; clearing the flag keeps later activations from
  // doing so again.
  if (ctx.settingsReset) {
    SetModified(TRUE);
    ctx.settingsReset = false;
  }
  // Reads the method combo and the box, so both must be filled by now.
  EnableOKButton();
  return TRUE;
}

void CGeneralPropPage::FillMethodCombo(uint32_t program) {
  CComboBox& combo = Combo(kMethodCombo);
  FillSyncMethodCombo(combo, program, true);
  SelectComboCode(combo, uint32_t(CommonValue([](const CPsCtrl& c) {
                                    return int64_t(c.m_syncMethod);
                                  }).value_or(kMethodMultiple)));
}

void CGeneralPropPage::FillConflictCombo(uint32_t program) {
  CComboBox& combo = Combo(kConflictCombo);
  // The mixed-program code is passed as 0 here, unlike in FillMethodCombo, which hands it on as it
  // is.
  FillCodeCombo(combo, CodeList::kConflictsWithMultiple, program == kStoreCustom ? 0 : program);
  SelectComboCode(
      combo, uint32_t(CommonValue([](const CPsCtrl& c) { return int64_t(c.m_conflictRule); }).value_or(0)));
  // Remembered so that a refused conflict change can go back to this entry.
  m_conflictSel = combo.GetCurSel();
}

// The conditions build on each other: the method needs an editable program and four mail or
// calendar stores, and the two settings below it need an editable method. For
// kSyncHandheldToDesktop the box is enabled, and the conflict combo follows it: ticked or
// indeterminate enables the combo, clear disables it. Synchronize and resync-once enable the
// conflict combo whatever the box shows.
void CGeneralPropPage::EnableOKButton() {
  TraceStep("CGeneralPropPage::EnableOKButton", kPageSource, __LINE__);
  bool program = !AllCurrent(&IsHandheldSideStore);
  bool method = program && AllCurrent(&IsMailOrCalendarStore);
  uint32_t chosen = GetComboCode(Combo(kMethodCombo));
  bool overwrite = chosen == kSyncDesktopToHandheld || chosen == kSyncHandheldToDesktop || chosen == kSyncOff;
  bool once = method && overwrite;
  bool conflict = method && chosen != 0 && chosen != uint32_t(kMethodMultiple) &&
                  (chosen == kSyncSynchronize || chosen == kSyncResyncOnce ||
                   (overwrite && IsDlgButtonChecked(kOnceBox) != BST_UNCHECKED));
  GetDlgItem(kProgramCombo)->EnableWindow(program);
  GetDlgItem(kMethodCombo)->EnableWindow(method);
  GetDlgItem(kOnceBox)->EnableWindow(once);
  GetDlgItem(kConflictCombo)->EnableWindow(conflict);
}

void CGeneralPropPage::OnSelchangeGenProgram() {
  ConfigContext& ctx = Ctx();
  uint32_t code = GetComboCode(Combo(kProgramCombo));
  if (code != 0 && code != kStoreCustom) {
    int32_t answer = 1;
    // Goes on to the next conduit while the answer is 1. On 0, conduits already changed get their
    // saved program code back too, so the four are not left half switched.
    for (size_t i = 0; i < 4 && answer == 1; ++i)
      if (ctx.current[i]) answer = ApplyProgram(*ctx.current[i], ctx.saved[i], code);
    if (answer == 0) {
      // No folder could be had: every conduit keeps the program it had.
      for (size_t i = 0; i < 4; ++i)
        if (ctx.current[i] && ctx.saved[i]) ctx.current[i]->m_storeCode = ctx.saved[i]->m_storeCode;
      SelectComboCode(Combo(kProgramCombo), kStoreNone);
    }
  }
  SetForegroundWindow();
  FillMethodCombo(code);
  FillConflictCombo(code);
  MarkModified();
  // The reset comes before OnSetActive so that the page is filled from the values that remain
  // after it. That refill also replaces the temporary kStoreNone selection with the program the
  // controls really have.
  ForEachCurrent([](CPsCtrl& c) { c.ResetIfUnconfigured(); });
  OnSetActive();
  EnableOKButton();
}

void CGeneralPropPage::OnSelchangeGenSyncMethod() {
  int32_t method = int32_t(GetComboCode(Combo(kMethodCombo)));
  bool chosen = method != 0 && method != kMethodMultiple;
  if (chosen) ForEachCurrent([method](CPsCtrl& c) { c.m_syncMethod = method; });
  int64_t once =
      CommonValue([](const CPsCtrl& c) { return int64_t(c.m_syncOnce); }).value_or(BST_INDETERMINATE);
  // The second test would override the first, so it relies on synchronize and off lying outside
  // the range from kSyncDesktopToHandheld to kSyncResyncOnce. Other methods keep the flag the
  // conduits share.
  if (method == kSyncSynchronize || method == kSyncOff) once = 0;
  if (method >= kSyncDesktopToHandheld && method <= kSyncResyncOnce) once = 1;
  // The indeterminate value describes a difference between conduits and is not a flag to store, so
  // it stays out of the controls.
  if (chosen && once != BST_INDETERMINATE)
    ForEachCurrent([once](CPsCtrl& c) { c.m_syncOnce = int32_t(once); });
  CheckDlgButton(kOnceBox, UINT(once));
  MarkModified();
  EnableOKButton();
}

bool CGeneralPropPage::ConfirmPublicConflictChange() {
  ConfigContext& ctx = Ctx();
  if (ctx.publicWarningShown || CountPublicFolderConduits() == 0) return true;
  // Set before the box is shown, so a Cancel uses up the warning as well and the next change goes
  // ahead unasked.
  ctx.publicWarningShown = true;
  std::string text = LoadText(161) + "\r\n" + LoadText(162) + "\r\n\r\n" + LoadText(163) + "\r\n";
  for (size_t i = 0; i < 4; ++i)
    if (ctx.current[i] && UsesPublicFolder(*ctx.current[i]))
      text += "        " + LoadText(kConduitNames[i]) + "\r\n";
  text += "\r\n" + LoadText(164);
  return ::MessageBox(m_hWnd, text.c_str(), LoadText(160).c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK;
}

void CGeneralPropPage::OnSelchangeGenConflictRes() {
  CComboBox& combo = Combo(kConflictCombo);
  int32_t rule = int32_t(GetComboCode(combo));
  // Code 0 stands for no shared rule and leaves the controls as they are.
  if (rule != 0) {
    if (ConfirmPublicConflictChange()) {
      ForEachCurrent([rule](CPsCtrl& c) { c.m_conflictRule = rule; });
      m_conflictSel = combo.GetCurSel();
    } else {
      combo.SetCurSel(m_conflictSel);
    }
  }
  MarkModified();
  EnableOKButton();
}

void CGeneralPropPage::OnGenDoOptionOnce() {
  // The box cycles through the indeterminate state, which only shows that the conduits differ.
  if (IsDlgButtonChecked(kOnceBox) == BST_INDETERMINATE) CheckDlgButton(kOnceBox, BST_UNCHECKED);
  int32_t once = IsDlgButtonChecked(kOnceBox) == BST_CHECKED ? 1 : 0;
  ForEachCurrent([once](CPsCtrl& c) { c.m_syncOnce = once; });
  MarkModified();
  EnableOKButton();
}

void CGeneralPropPage::OnSetExpert() {
  SheetFlags& flags = Ctx().flags;
  // Leaving early when the mode is already on keeps the expert page from being added twice.
  if (flags.ExpertMode) return;
  if (auto* sheet = dynamic_cast<CAllControlsSheet*>(GetSheet())) sheet->AddTablePage(kExpertPage);
  flags.ExpertMode = 1;
  ActivateAgain();
}

void CGeneralPropPage::OnSetTest() {
  SheetFlags& flags = Ctx().flags;
  if (flags.TestMode) return;
  // Must run before the flags are set: with ExpertMode already 1, OnSetExpert would return without
  // adding its page.
  OnSetExpert();
  flags.TestMode = flags.ExpertMode = 1;
  ActivateAgain();
}

void CGeneralPropPage::ActivateAgain() {
  // Alt+E and Alt+T reach this page from the others too; only the shown page is filled again.
  CPropertySheet* sheet = GetSheet();
  if (!sheet || sheet->GetActivePage() == this) OnSetActive();
}

void CGeneralPropPage::OnSelchangePilotUser() {
  int index = Combo(kUserCombo).GetCurSel();
  // The item data holds the user's index in the list, which may differ from the combo position.
  // Choosing the current user again makes SwitchToUser return false, and the page is not refilled.
  if (index >= 0 && SwitchToUser(int32_t(Combo(kUserCombo).GetItemData(index)))) OnSetActive();
}

BOOL CGeneralPropPage::OnApply() {
  if (!ApplyOnce(kGeneralPage)) return FALSE;
  if (CPropertySheet* sheet = GetSheet()) sheet->SetForegroundWindow();
  return CSheetPage::OnApply();
}

BOOL CGeneralPropPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  int id = LOWORD(wParam);
  int code = HIWORD(wParam);
  if (code == CBN_SELCHANGE) {
    switch (id) {
      case kUserCombo:
        OnSelchangePilotUser();
        return TRUE;
      case kProgramCombo:
        OnSelchangeGenProgram();
        return TRUE;
      case kMethodCombo:
        OnSelchangeGenSyncMethod();
        return TRUE;
      case kConflictCombo:
        OnSelchangeGenConflictRes();
        return TRUE;
      default:
        break;
    }
  }
  if (code == BN_CLICKED) {
    switch (id) {
      case kOnceBox:
        OnGenDoOptionOnce();
        return TRUE;
      case kExpertButton:
        OnSetExpert();
        return TRUE;
      case kTestButton:
        OnSetTest();
        return TRUE;
      default:
        break;
    }
  }
  return CSheetPage::OnCommand(wParam, lParam);
}

}  // namespace qm::config
