// The property sheet and wizard: the templates of the sheet's own pages, help by page and the
// apply gate. The page table is in sheet_pages.cpp.
#include "config/prop_sheet.h"

#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "foundation/trace.h"

namespace qm::config {
namespace {

#define QM_SHEET_STEP(name) TraceStep(name, kSheetSource, __LINE__)

using qm::ControlKind;

const qm::ControlTemplate kGeneralControls[] = {
    {-1, ControlKind::kStatic, "Palm OS\xAE User:"},
    {1081, ControlKind::kDropDownList, ""},
    {1085, ControlKind::kDropDownList, "Synchronize &Handheld User with:"},
    {1088, ControlKind::kDropDownList, "Synchronization Method"},
    {1094, ControlKind::kThreeState, "Do &Once, then Synchronize"},
    {1202, ControlKind::kStatic, "&Conflict Resolution:"},
    {1089, ControlKind::kDropDownList, ""},
    {1100, ControlKind::kStatic, ""},
    {1174, ControlKind::kPushButton, "&E", qm::kHidden},
    {1176, ControlKind::kPushButton, "&T", qm::kHidden}};
// Every wizard page repeats its caption as a heading: the window keeps the sheet's title.
const qm::ControlTemplate kUpgradeControls[] = {
    {-1, ControlKind::kStatic, kWizardCaption},
    {1204, ControlKind::kStatic, ""},
    {1201, ControlKind::kStatic, "...  and has attempted to fix it."},
    {1205, ControlKind::kStatic, ""},
    {1206, ControlKind::kStatic, ""}};
const qm::ControlTemplate kUserWizControls[] = {
    {-1, ControlKind::kStatic, kWizardCaption},
    {-1, ControlKind::kStatic, "Please select the principal Palm OS\xAE User for synchronization:"},
    {1267, ControlKind::kListBox, ""}};
// The question stands right above the list it asks for; the user combo has its own label.
const qm::ControlTemplate kGeneralWizControls[] = {
    {-1, ControlKind::kStatic, kWizardCaption},
    {1101, ControlKind::kStatic, ""},
    {1209, ControlKind::kDropDownList, "Palm OS\xAE User"},
    {-1, ControlKind::kStatic,
     "Select the desktop application you wish to synchronize with your Palm OS\xAE handheld:"},
    {1268, ControlKind::kListBox, ""}};
// WS_GROUP on the first radio button opens the group that the other three belong to, so choosing
// one clears the rest.
const qm::ControlTemplate kSyncQuestionsControls[] = {
    {-1, ControlKind::kStatic, kWizardCaption},
    {1082, ControlKind::kStatic, ""},
    {1179, ControlKind::kAutoRadio, "", WS_GROUP},
    {1180, ControlKind::kAutoRadio, ""},
    {1181, ControlKind::kAutoRadio, ""},
    {1182, ControlKind::kAutoRadio, "&Customize the synchronization by conduit."}};
const qm::ControlTemplate kFinalControls[] = {
    {-1, ControlKind::kStatic, kWizardCaption},
    {-1, ControlKind::kStatic, "You are now ready to do a synchronization using Quillmere\xAE."},
    {1082, ControlKind::kStatic, ""},
    {1176, ControlKind::kStatic, ""},
    {1185, ControlKind::kStatic, "Choose \"Finish\" to complete the installation."},
    {1177, ControlKind::kPushButton, "&Review settings now"}};
const qm::ControlTemplate kReminderControls[] = {{1198, ControlKind::kStatic, ""},
                                                 {1073, ControlKind::kCheckBox, "&Don't remind me again"},
                                                 {IDOK, ControlKind::kDefPushButton, "OK"},
                                                 {IDCANCEL, ControlKind::kPushButton, "Cancel"},
                                                 {IDHELP, ControlKind::kPushButton, "&Help"}};

}  // namespace
}  // namespace qm::config

QM_DIALOG_TABLE({qm::config::kGeneralPage, "General", nullptr, 0, QM_CONTROLS(qm::config::kGeneralControls)},
                {qm::config::kUpgradeWizPage, qm::config::kWizardCaption, nullptr, 0,
                 QM_CONTROLS(qm::config::kUpgradeControls)},
                {qm::config::kUserWizPage, qm::config::kWizardCaption, nullptr, 0,
                 QM_CONTROLS(qm::config::kUserWizControls)},
                {qm::config::kGeneralWizPage, qm::config::kWizardCaption, nullptr, 0,
                 QM_CONTROLS(qm::config::kGeneralWizControls)},
                {qm::config::kSyncQuestionsPage, qm::config::kWizardCaption, nullptr, 0,
                 QM_CONTROLS(qm::config::kSyncQuestionsControls)},
                {qm::config::kFinalWizPage, qm::config::kWizardCaption, nullptr, 0,
                 QM_CONTROLS(qm::config::kFinalControls)},
                {qm::config::kReminderDialog, "Quillmere\xAE Advanced Options Warning!", nullptr, 0,
                 QM_CONTROLS(qm::config::kReminderControls)})

namespace qm::config {
namespace {

// Not an owner. OnInitDialog sets it and the destructor clears it, so a sheet under construction
// is not yet found through it, and code that reads it must allow for null.
CAllControlsSheet* g_runningSheet = nullptr;

// The sheet's own copies of the General page's hidden buttons.
const qm::ControlTemplate kSheetHiddenButtons[] = {
    {kGeneralExpertButton, ControlKind::kPushButton, "&E", qm::kHidden},
    {kGeneralTestButton, ControlKind::kPushButton, "&T", qm::kHidden}};

// Pairs of template id and help context. A template without a row, such as the Expert page's 197,
// yields 0, which ShowPageHelp turns into the contents; a page needs a row here to get its own
// topic.
const std::pair<int32_t, int32_t> kHelpContexts[] = {{106, 100}, {139, 200}, {143, 300}, {144, 400},
                                                     {169, 500}, {202, 601}, {172, 901}, {107, 902},
                                                     {198, 903}, {186, 13},  {121, 210}};

}  // namespace

// The page is recorded before the base class runs, so both help and FinishWizard know it whatever
// the base returns. ApplyOnce also calls this directly to refill the active page, so it must bear
// being run again without a page change.
BOOL CSheetPage::OnSetActive() {
  m_wasShown = true;
  SetCurrentPage(int32_t(m_nIDTemplate));
  BOOL result = CPropertyPage::OnSetActive();
  CPropertySheet* sheet = GetSheet();
  if (sheet && sheet->IsWizardMode() && sheet->m_hWnd) ::SetWindowText(sheet->m_hWnd, kWindowTitle);
  return result;
}

// The reference stays valid while other ids are added, since std::map does not move its elements.
// The handle is looked up on each call, so a recreated window is still reached; an id without a
// control gives a null handle.
CComboBox& CSheetPage::Combo(int id) {
  CComboBox& combo = m_combos[id];
  combo.m_hWnd = ::GetDlgItem(m_hWnd, id);
  return combo;
}

void CSheetPage::MarkModified() {
  if (m_ready) SetModified(TRUE);
}

// The pages are chosen here from the flags in the context, so the flags must be set before the
// sheet is constructed.
CAllControlsSheet::CAllControlsSheet(const char* caption, CWnd* parent, UINT firstPage)
    : CPropertySheet(caption, parent, firstPage) {
  QM_SHEET_STEP("CAllControlsSheet::CAllControlsSheet(LPCTSTR pszCaption");
  AddControlPages();
}

CAllControlsSheet::~CAllControlsSheet() {
  if (g_runningSheet == this) g_runningSheet = nullptr;
}

void CAllControlsSheet::AddControlPages() {
  const SheetFlags& flags = Ctx().flags;
  QM_SHEET_STEP("CAllControlsSheet::AddControlPages");
  m_icon = ::LoadIcon(GetModuleHandle(nullptr), MAKEINTRESOURCE(kSheetIcon));
  m_psh.hIcon = m_icon;
  m_psh.dwFlags |= PSH_USEHICON | PSH_HASHELP;
  if (flags.SingleConduit) m_psh.dwFlags |= PSH_NOAPPLYNOW;
  QM_SHEET_STEP("ProcessMode");
  bool wizard = flags.ProcessMode == 1 || flags.ProcessMode == 2;
  QM_SHEET_STEP(wizard ? "eUpgradeMode" : "Construct");
  if (!wizard) QM_SHEET_STEP("AddPage");
  for (const SheetPageEntry& entry : SheetPageTable()) {
    if (entry.wizard != wizard || (entry.condition && !entry.condition(flags))) continue;
    // The sheet owns the page and AddPage gets the bare pointer. Growing the vector moves the
    // unique_ptrs, not the pages, so earlier pointers stay valid.
    m_ownedPages.push_back(entry.make());
    AddPage(m_ownedPages.back().get());
  }
  if (wizard) {
    SetWizardMode();
    // Mode 2 without the user page opens on the last page: with pages 172, 107 and 198 the count
    // is 3, index 2 is activated and the wizard starts on 198, the others being reached with Back.
    if (!flags.UserPageNeeded && flags.ProcessMode == 2 && GetPageCount() > 0)
      SetActivePage(GetPageCount() - 1);
  }
}

// Being owned is not enough: GetPageIndex must also find the page in the sheet. The sheet keeps
// ownership of the result.
CSheetPage* CAllControlsSheet::FindPage(UINT templateId) const {
  for (const auto& page : m_ownedPages)
    if (page->TemplateId() == templateId && GetPageIndex(page.get()) >= 0) return page.get();
  return nullptr;
}

// Neither the row's mode nor its condition is checked, so this can add a page that AddControlPages
// left out. A page already in the sheet is returned as it is; a template without a row gives null.
CSheetPage* CAllControlsSheet::AddTablePage(UINT templateId) {
  if (CSheetPage* page = FindPage(templateId)) return page;
  for (const SheetPageEntry& entry : SheetPageTable()) {
    if (entry.templateId != templateId) continue;
    m_ownedPages.push_back(entry.make());
    AddPage(m_ownedPages.back().get());
    return m_ownedPages.back().get();
  }
  return nullptr;
}

BOOL CAllControlsSheet::PreCreateWindow(CREATESTRUCT& cs) {
  cs.lpszClass = kWindowClass;
  return CPropertySheet::PreCreateWindow(cs);
}

BOOL CAllControlsSheet::OnInitDialog() {
  // Set before the base class runs, so code reached from its OnInitDialog already gets this sheet
  // from GetPropSheet.
  g_runningSheet = this;
  TracePrintf(2, "CAllControlsSheet::OnInitDialog");
  SetIcon(m_icon, TRUE);
  SetIcon(m_icon, FALSE);
  TracePrintf(2, "CPropertySheet::OnInitDialog");
  BOOL ok = CPropertySheet::OnInitDialog();
  TracePrintf(2, ok ? "Returned from CPropertySheet::OnInitDialog (OK = TRUE)"
                    : "Returned from CPropertySheet::OnInitDialog (OK = FALSE)");
  ::SetWindowText(m_hWnd, kWindowTitle);
  // Alt+E and Alt+T belong to the whole sheet: the General page's hidden buttons answer them
  // from every page, before a button of the page shown that happens to carry the same letter.
  if (!IsWizardMode() && FindPage(kGeneralPage))
    for (const qm::ControlTemplate& hidden : kSheetHiddenButtons) qm::AddDialogControl(m_hWnd, hidden);
  return ok;
}

HICON CAllControlsSheet::OnQueryDragIcon() {
  TracePrintf(2, "CAllControlsSheet::OnQueryDragIcon");
  return m_icon;
}

BOOL CAllControlsSheet::OnHelpInfo(HELPINFO*) {
  ShowPageHelp(0);
  return TRUE;
}

BOOL CAllControlsSheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDHELP) {
      ShowPageHelp(0);
      return TRUE;
    }
    if (LOWORD(wParam) == kGeneralExpertButton || LOWORD(wParam) == kGeneralTestButton) {
      // The page's handler is called directly, not through its window, so the click is answered
      // while another page is shown. Without a General page the click is swallowed.
      if (CSheetPage* general = FindPage(kGeneralPage)) general->OnCommand(wParam, lParam);
      return TRUE;
    }
    if (LOWORD(wParam) == ID_WIZFINISH && IsWizardMode()) {
      // Finish does not reach the base class: the wizard closes here once FinishWizard agrees, and
      // on a refusal the window stays open.
      if (FinishWizard()) EndDialog(ID_WIZFINISH);
      return TRUE;
    }
  }
  return CPropertySheet::OnCommand(wParam, lParam);
}

// The active page answers through OnWizardFinish, so OnKillActive is asked of the other shown
// pages only. Each page is applied before the next is looked at, so pages ahead of one that
// refuses have been applied already. A refused OnApply brings that page to the front, a refused
// OnKillActive does not. The cast relies on every page being a CSheetPage, as those made from the
// table are.
bool CAllControlsSheet::FinishWizard() {
  CPropertyPage* active = GetActivePage();
  if (active && !active->OnWizardFinish()) return false;
  for (int i = 0; i < GetPageCount(); ++i) {
    auto* page = static_cast<CSheetPage*>(GetPage(i));
    if (!page->WasShown()) continue;
    if (page != active && !page->OnKillActive()) return false;
    if (!page->OnApply()) {
      SetActivePage(i);
      return false;
    }
  }
  return true;
}

CAllControlsSheet* GetPropSheet() {
  TracePrintf(2, "GetPropSheet");
  return g_runningSheet;
}

// Remembers one step back. With 107 current and 0 before it, a call with 197 returns 0 and leaves
// 197 current and 107 previous; a call with -1 then returns 107, makes 107 current and sets the
// previous id to 0. A second -1 in a row would therefore leave no current page.
int32_t SetCurrentPage(int32_t templateId) {
  ConfigContext& ctx = Ctx();
  int32_t previous = ctx.previousPage;
  if (templateId == -1) {
    ctx.currentPage = ctx.previousPage;
    ctx.previousPage = 0;
  } else {
    ctx.previousPage = ctx.currentPage;
    ctx.currentPage = templateId;
  }
  return previous;
}

int32_t HelpContextFor(int32_t templateId) {
  for (const auto& [page, context] : kHelpContexts)
    if (page == templateId) return context;
  return 0;
}

void ShowPageHelp(int32_t contextId) {
  ConfigContext& ctx = Ctx();
  // The lookup comes before -1 is folded into 0, so -1 skips it and opens the contents. On page
  // 107 a call with 0 finds context 902; on page 197 it finds none and opens the contents too.
  if (contextId == 0) contextId = HelpContextFor(ctx.currentPage);
  if (contextId == -1) contextId = 0;
  HWND owner = g_runningSheet ? g_runningSheet->m_hWnd : nullptr;
  if (contextId != 0)
    ::WinHelp(owner, kHelpFile, HELP_CONTEXT, ULONG_PTR(contextId));
  else
    ::WinHelp(owner, kHelpFile, HELP_CONTENTS, 0);
  ctx.helpShown = true;
}

// The template id that arrives first takes the gate. If page 139 comes first, applyGatePage
// becomes 139 and that call does the work, while a call from page 106 returns TRUE without saving.
// FALSE tells the calling page that nothing was saved.
BOOL ApplyOnce(int32_t templateId) {
  ConfigContext& ctx = Ctx();
  if (ctx.applyGatePage == 0) ctx.applyGatePage = templateId;
  // Every page edits the same controls: the first page's save covers the others.
  if (ctx.applyGatePage != templateId) return TRUE;
  if (!WaitForHotSyncCustomDialog()) return FALSE;
  if (CheckStoreChanges()) {
    // Whether to start HotSync is asked once for a change: not again on the OK after an Apply,
    // nor on an OK that changed nothing.
    bool changed = g_runningSheet == nullptr;
    // Without a running sheet there are no pages to ask, so changed starts as true and the loop is
    // skipped.
    for (int i = 0; g_runningSheet && i < g_runningSheet->GetPageCount(); ++i)
      changed = changed || g_runningSheet->GetPage(i)->IsModified();
    SaveAllSettings();
    // Has to follow the save, which registers the conduits again: it compares the registry with
    // the values read earlier.
    RestartHotSyncIfNeeded(changed);
    return TRUE;
  }
  // The user chose to change the method: the active page shows the current values again.
  if (g_runningSheet)
    if (CPropertyPage* page = g_runningSheet->GetActivePage()) page->OnSetActive();
  return FALSE;
}

int RunControlsSheet() {
  CAllControlsSheet sheet(kWindowTitle, nullptr, 0);
  return int(sheet.DoModal());
}

}  // namespace qm::config
