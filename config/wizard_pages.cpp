// The set-up wizard's pages and the Advanced Options reminder.
#include "config/wizard_pages.h"

#include <string>

#include "config/combo_helpers.h"
#include "config/general_page.h"
#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"

namespace qm::config {
namespace {

constexpr const char* kDontRemindValue = "DontRemindMe";
// Indexed by conduit slot, in the same order as ctx.current and ctx.saved.
constexpr UINT kFailedConduitNames[4] = {612, 613, 614, 615};

// kStoreNone is not tested here: it is a choice already made, and ApplyWizardProgram assigns it to
// conduits that pass this test.
bool HasNoProgram(uint32_t code) { return code == 0 || code == kStoreNotConfigured; }

// The program all four conduits share; nothing when they differ or one is missing.
std::optional<uint32_t> SharedProgram() {
  std::optional<int64_t> code = CommonValue([](const CPsCtrl& c) { return int64_t(c.m_storeCode); }, true);
  if (!code) return std::nullopt;
  return uint32_t(*code);
}

// "^PIM" for a program code; "Desktop"-like defaults when there is none.
void SetPimForProgram(std::optional<uint32_t> code, UINT defaultId) {
  if (code) {
    // A throwaway control carries just the code, because SetTemplateForControl works on a control.
    // The default words are set after it so that they have the last say.
    CPsCtrl probe;
    probe.m_storeCode = *code;
    SetTemplateForControl(&probe);
  }
  // "None" or no program at all is no place data could be in: the default words stand for it.
  if (!code || (*code != kStoreOutlook && *code != kStoreSchedPlus && *code != kStorePsDT))
    Ctx().messageTemplate.SetPimNameText(LoadText(defaultId));
}

// The result depends on the shared message template, so SetPimForProgram must run before this for
// the right program name to appear.
std::string Expanded(UINT id) {
  std::string text = LoadText(id);
  Ctx().messageTemplate.Expand(&text);
  return text;
}

}  // namespace

// Returns the program that took effect, which is kStoreCustom when some conduit refused the
// choice. Code 0 leaves wizCustomize alone and only gives kStoreNone to conduits without a
// program.
uint32_t ApplyWizardProgram(uint32_t code) {
  ConfigContext& ctx = Ctx();
  if (code == kStoreCustom) {
    ctx.wizCustomize = true;
  } else if (code != 0) {
    ctx.wizCustomize = false;
    for (size_t i = 0; i < 4; ++i) {
      if (!ctx.current[i]) continue;
      // Remembered before the attempt, for the case that ApplyProgram fails. If slot 2 refuses,
      // slots 0 and 1 keep the new program, slot 2 gets its old one back and slot 3 is not tried.
      const uint32_t before = ctx.current[i]->m_storeCode;
      if (ApplyProgram(*ctx.current[i], ctx.saved[i], code) == 0) {
        // A conduit that cannot take the program keeps what it had, and the choice is left to
        // each conduit.
        ctx.current[i]->SetPimCode(before);
        code = kStoreCustom;
        ctx.wizCustomize = true;
        break;
      }
    }
  }
  // After a success each present conduit gets the code. After a refusal or a custom choice, those
  // that already have a program are left as they are.
  for (CPsCtrl* ctrl : ctx.current) {
    if (!ctrl) continue;
    if (code != 0 && code != kStoreCustom)
      ctrl->SetPimCode(code);
    else if (HasNoProgram(ctrl->m_storeCode))
      ctrl->SetPimCode(kStoreNone);
  }
  return code;
}

void CWizardPage::SetButtons(DWORD buttons) {
  if (CPropertySheet* sheet = GetSheet()) sheet->SetWizardButtons(buttons);
}

std::string CWizardPage::CurrentUserName() {
  ConfigContext& ctx = Ctx();
  std::string name;
  if (ctx.userList) ctx.userList->GetUserName(ctx.userList->CurrentIndex(), &name);
  return name;
}

// ---- a previous synchronisation failed ------------------------------------------------------

BOOL CUpgradeWizPage::OnSetActive() {
  // Works on the saved controls, not the edited ones, and lists those with a recorded failure. The
  // text names a program only if all the failed conduits share it; with differing programs or no
  // failure at all the default words are used.
  CWizardPage::OnSetActive();
  ConfigContext& ctx = Ctx();
  std::string list;
  std::optional<uint32_t> shared;
  bool first = true, differ = false;
  for (size_t i = 0; i < 4; ++i) {
    const CPsCtrl* saved = ctx.saved[i];
    if (!saved || ConduitFailure(*saved) == 0) continue;
    list += first ? "        " : ",  ";
    list += LoadText(kFailedConduitNames[i]);
    // Compared before the first code is stored, so each later failed conduit is measured against
    // the first one.
    if (shared && *shared != saved->m_storeCode) differ = true;
    if (first) shared = saved->m_storeCode;
    first = false;
  }
  SetDlgItemText(kFailedList, list.c_str());
  if (!ctx.flags.RecoveryApplied) SetDlgItemText(kFixedText, "");
  SetPimForProgram(differ ? std::nullopt : shared, 632);
  SetDlgItemText(kOverwriteDesktop, Expanded(634).c_str());
  SetDlgItemText(kOverwriteHandheld, Expanded(635).c_str());
  // There is no Back button on this page.
  SetButtons(PSWIZB_NEXT);
  return TRUE;
}

// ---- the principal handheld user ------------------------------------------------------------

CListBox& CPalmUserWizPage::List() {
  // The handle is looked up on each call, so the wrapper follows the page's present window.
  m_list.m_hWnd = ::GetDlgItem(m_hWnd, kUserList);
  return m_list;
}

BOOL CPalmUserWizPage::OnSetActive() {
  CWizardPage::OnSetActive();
  ConfigContext& ctx = Ctx();
  CListBox& list = List();
  list.ResetContent();
  const std::string current = CurrentUserName();
  for (int32_t i = 0; ctx.userList && i < ctx.userList->Count(); ++i) {
    std::string name;
    ctx.userList->GetUserName(i, &name);
    int index = list.AddString(name.c_str());
    // The user's index travels with the row, so OnCommand does not depend on the row order of the
    // list box.
    list.SetItemData(index, DWORD_PTR(ctx.userList->FindUserByName(name)));
  }
  // If the current user is not in the list the search gives -1, which clears the selection and so
  // leaves Next disabled.
  list.SetCurSel(list.FindStringExact(-1, current.c_str()));
  UpdateButtons();
  return TRUE;
}

void CPalmUserWizPage::UpdateButtons() { SetButtons(List().GetCurSel() >= 0 ? PSWIZB_NEXT : 0); }

BOOL CPalmUserWizPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kUserList && HIWORD(wParam) == LBN_SELCHANGE) {
    int index = List().GetCurSel();
    if (index >= 0) SwitchToUser(int32_t(List().GetItemData(index)));
    UpdateButtons();
    return TRUE;
  }
  return CWizardPage::OnCommand(wParam, lParam);
}

// ---- the desktop program --------------------------------------------------------------------

BOOL CGeneralWizPage::OnSetActive() {
  CWizardPage::OnSetActive();
  Activate();
  return TRUE;
}

// Rebuilds the whole page from the context. It runs on activation and again after a program choice
// or a user switch, so what is shown reflects what the conduits accepted.
void CGeneralWizPage::Activate() {
  ConfigContext& ctx = Ctx();
  SetDlgItemText(kVersionText, kBuildText);
  m_users.m_hWnd = ::GetDlgItem(m_hWnd, kUserCombo);
  FillUserCombo(m_users);
  RefreshConduitTitles();

  // Stays 0 while any conduit is missing or has no program. If all four share one program it
  // becomes that code; if they differ it becomes kStoreCustom and wizCustomize is set.
  uint32_t common = 0;
  ctx.wizNoProgram = false;
  for (CPsCtrl* ctrl : ctx.current)
    if (!ctrl || HasNoProgram(ctrl->m_storeCode)) ctx.wizNoProgram = true;
  if (!ctx.wizNoProgram) {
    std::optional<uint32_t> shared = SharedProgram();
    common = shared.value_or(kStoreCustom);
    if (!shared) ctx.wizCustomize = true;
  }

  m_list.m_hWnd = ::GetDlgItem(m_hWnd, kProgramList);
  m_list.ResetContent();
  uint32_t code = 0;
  std::string text;
  for (size_t i = 0; GetCodeListEntry(CodeList::kWizardPrograms, i, &code, &text); ++i)
    m_list.SetItemData(m_list.AddString(text.c_str()), code);
  // An earlier decision to customise wins even when the four programs happen to agree.
  const uint32_t selected = ctx.wizCustomize ? kStoreCustom : common;
  int index = -1;
  for (int i = 0; i < m_list.GetCount(); ++i)
    if (uint32_t(m_list.GetItemData(i)) == selected) index = i;
  // Without a row for the selected code the index is still -1, which clears the selection and
  // disables Next.
  m_list.SetCurSel(index);
  UpdateButtons();
}

void CGeneralWizPage::UpdateButtons() {
  const SheetFlags& flags = Ctx().flags;
  const bool selected = m_list.GetCurSel() >= 0;
  // Back is offered only when one of the two earlier pages is part of the wizard.
  if (flags.UpgradePageNeeded || flags.UserPageNeeded)
    SetButtons(PSWIZB_BACK | (selected ? PSWIZB_NEXT : 0));
  else
    SetButtons(selected ? PSWIZB_NEXT : 0);
}

BOOL CGeneralWizPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kProgramList && HIWORD(wParam) == LBN_SELCHANGE) {
    int index = m_list.GetCurSel();
    // No selection is passed as 0, "no choice". Activate must follow, because a refused program
    // turns the selection into the custom entry. Its SetCurSel sends no LBN_SELCHANGE, so this
    // handler is not entered again.
    ApplyWizardProgram(index < 0 ? 0 : uint32_t(m_list.GetItemData(index)));
    for (CPsCtrl* ctrl : Ctx().current)
      if (ctrl) ctrl->ResetIfUnconfigured();
    Activate();
    return TRUE;
  }
  if (LOWORD(wParam) == kUserCombo && HIWORD(wParam) == CBN_SELCHANGE) {
    int index = m_users.GetCurSel();
    // The page is refreshed only when the switch succeeded.
    if (index >= 0 && SwitchToUser(int32_t(m_users.GetItemData(index)))) Activate();
    return TRUE;
  }
  return CWizardPage::OnCommand(wParam, lParam);
}

BOOL CGeneralWizPage::OnApply() {
  // A failed program choice must not leave half of the wizard's settings saved.
  if (GetEndError() == 0) SaveAllSettings();
  // The base class is called, and gives the result, whether or not the settings were saved.
  return CWizardPage::OnApply();
}

// ---- where the newest data is ---------------------------------------------------------------

BOOL CSyncQuestions::OnSetActive() {
  CWizardPage::OnSetActive();
  ConfigContext& ctx = Ctx();
  SetDlgItemText(kUserText, (LoadText(535) + CurrentUserName()).c_str());
  std::optional<uint32_t> shared = SharedProgram();
  // With customising chosen, the answers use the default words even if the programs are equal.
  if (ctx.wizCustomize) shared.reset();
  SetPimForProgram(shared, 633);
  SetDlgItemText(kDesktopAnswer, Expanded(522).c_str());
  SetDlgItemText(kHandheldAnswer, Expanded(523).c_str());
  SetDlgItemText(kMergeAnswer, Expanded(524).c_str());

  // The first conduit suggests the answer, and the check below replaces it with kCustomAnswer when
  // the methods differ. A method outside the four cases leaves 0, no answer.
  int answer = 0;
  if (ctx.current[0]) {
    switch (ctx.current[0]->m_syncMethod) {
      case kSyncDesktopToHandheld:
        answer = kDesktopAnswer;
        break;
      case kSyncHandheldToDesktop:
        answer = kHandheldAnswer;
        break;
      case kSyncSynchronize:
      case kSyncResyncOnce:
        answer = kMergeAnswer;
        break;
      default:
        break;
    }
  }
  // A Memo Pad on the calendar store does nothing whatever the answer: it is left out here too.
  if (!CommonValue([](const CPsCtrl& c) { return int64_t(c.m_syncMethod); }) || ctx.wizQuestionsCustomize)
    answer = kCustomAnswer;
  // CheckDlgButton changes one button only, so the others are cleared first. This loop,
  // CheckedAnswer and OnCommand need the answer ids to be consecutive from kDesktopAnswer to
  // kCustomAnswer.
  for (int id = kDesktopAnswer; id <= kCustomAnswer; ++id) CheckDlgButton(id, BST_UNCHECKED);
  // While a conduit lacks a program and the user has not answered yet, nothing is preselected, so
  // Next waits for a real choice.
  if ((!ctx.wizNoProgram || ctx.wizAnswered) && answer != 0) CheckDlgButton(answer, BST_CHECKED);
  UpdateButtons();
  return TRUE;
}

int CSyncQuestions::CheckedAnswer() const {
  for (int id = kDesktopAnswer; id <= kCustomAnswer; ++id)
    if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
  return 0;
}

void CSyncQuestions::UpdateButtons() { SetButtons(PSWIZB_BACK | (CheckedAnswer() ? PSWIZB_NEXT : 0)); }

// Writes the answer straight into the working controls. The customise flag is cleared first, so
// choosing another answer takes back an earlier custom one.
void CSyncQuestions::OnAnswer() {
  ConfigContext& ctx = Ctx();
  ctx.wizQuestionsCustomize = false;
  int32_t method = 0, once = 0;
  switch (CheckedAnswer()) {
    case kDesktopAnswer:
      method = kSyncDesktopToHandheld, once = 1;
      break;
    case kHandheldAnswer:
      method = kSyncHandheldToDesktop, once = 1;
      break;
    case kCustomAnswer:
      // Custom starts all conduits on the merge method. The flag is what lets OnSetActive show the
      // custom answer again, since the methods then agree.
      ctx.wizQuestionsCustomize = true;
      [[fallthrough]];
    case kMergeAnswer:
      method = kSyncSynchronize, once = 0;
      break;
    default:
      break;  // no answer: the conduits keep their method
  }
  if (method != 0) {
    for (size_t i = 0; i < 4; ++i) {
      CPsCtrl* ctrl = ctx.current[i];
      if (!ctrl) continue;
      // The fourth conduit on kStoreSchedPlus is switched off whatever the answer. For
      // kDesktopAnswer, slots 0 to 2 get kSyncDesktopToHandheld with m_syncOnce 1, while such a
      // slot 3 gets kSyncOff with 0.
      const bool memoOnCalendar = i == 3 && ctrl->m_storeCode == kStoreSchedPlus;
      ctrl->m_syncMethod = memoOnCalendar ? kSyncOff : method;
      ctrl->m_syncOnce = memoOnCalendar ? 0 : once;
    }
  }
  // From now on OnSetActive shows the answer when the user returns to this page, even if
  // wizNoProgram is set.
  ctx.wizAnswered = true;
  UpdateButtons();
}

BOOL CSyncQuestions::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED && id >= kDesktopAnswer && id <= kCustomAnswer) {
    OnAnswer();
    return TRUE;
  }
  return CWizardPage::OnCommand(wParam, lParam);
}

// ---- ready ----------------------------------------------------------------------------------

BOOL CFinalWizPage::OnSetActive() {
  CWizardPage::OnSetActive();
  ConfigContext& ctx = Ctx();
  SetDlgItemText(kUserText, (LoadText(535) + CurrentUserName()).c_str());
  if (ctx.flags.ProcessMode == 2) SetDlgItemText(kInstalledText, LoadText(146).c_str());
  if (CountDisabledConduits() > 0) {
    std::string list;
    for (size_t i = 0; i < 4; ++i) {
      if (!ctx.current[i] || IsConduitSynchronized(*ctx.current[i])) continue;
      if (!list.empty()) list += "^L";
      // The text ids follow the slots: slot 0 uses 1001 and slot 3 uses 1004.
      list += "      " + LoadText(1001 + UINT(i));
    }
    // After a recorded error the end message tells the user what went wrong instead.
    if (GetEndError() == 0)
      ShowErrorBox(0, BoxText(660), BoxText(661), list.c_str(), BoxText(662), nullptr, MB_ICONEXCLAMATION);
  }
  // A custom choice on either page still needs settings the wizard does not ask for, so Finish is
  // withheld and its text blanked.
  if (ctx.wizCustomize || ctx.wizQuestionsCustomize) {
    SetDlgItemText(kFinishText, "");
    SetButtons(PSWIZB_BACK);
  } else {
    SetButtons(PSWIZB_BACK | PSWIZB_FINISH);
  }
  return TRUE;
}

BOOL CFinalWizPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kRunNowButton && HIWORD(wParam) == BN_CLICKED) {
    // Finish saves the wizard's settings; the program then opens the property sheet.
    Ctx().flags.ProcessMode = 0;
    // Pressing Finish from code takes the same path as the user's own click, so ProcessMode has to
    // be set before it.
    if (CPropertySheet* sheet = GetSheet()) sheet->PressButton(PSBTN_FINISH);
    return TRUE;
  }
  return CWizardPage::OnCommand(wParam, lParam);
}

// ---- the Advanced Options reminder ----------------------------------------------------------

BOOL CReminderDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetPimForProgram(m_storeCode, 632);
  SetDlgItemText(kReminderText, Expanded(521).c_str());
  // Starts at 0, and only exactly 1 checks the box.
  int32_t dontRemind = 0;
  ReadRegistryDword(HKEY_CURRENT_USER, kProductKey, kDontRemindValue, &dontRemind);
  CheckDlgButton(kDontRemind, dontRemind == 1 ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

void CReminderDlg::OnOK() {
  const int32_t dontRemind = IsDlgButtonChecked(kDontRemind) == BST_CHECKED ? 1 : 0;
  // Both states are written, so clearing the box brings the reminder back.
  WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, kDontRemindValue, dontRemind);
  CDialog::OnOK();
}

BOOL CReminderDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDHELP && HIWORD(wParam) == BN_CLICKED) {
    ShowPageHelp(HelpContextFor(kReminderDialog));
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// Returns true at once, without a dialog, when the user has switched the reminder off. Otherwise
// only OK gives true; closing the dialog any other way gives false.
bool ConfirmAdvancedOptions(CWnd* parent, uint32_t value) {
  int32_t dontRemind = 0;
  ReadRegistryDword(HKEY_CURRENT_USER, kProductKey, kDontRemindValue, &dontRemind);
  if (dontRemind == 1) return true;
  CReminderDlg dialog(value, parent);
  return dialog.DoModal() == IDOK;
}

}  // namespace qm::config
