// Property sheets and wizards: the sheet is a dialog whose buttons the sheet adds at run time;
// each page is a child dialog made from its template on first activation and hidden while
// another page is active.
#include <algorithm>

#include "platform/classlib/dialogs.h"

namespace {

// Runs a sheet or wizard as a modal dialog whose template DoModal builds in memory. SheetProc
// binds the window to the object, adds the tabs and activates the start page; button presses then
// arrive in OnCommand and sheet messages in OnWndMsg. Page changes go through Activate, which may
// ask the old page, creates the new page's window on first use and marks it as shown. m_pages and
// m_shown run in parallel, and m_active indexes both or is -1.
constexpr int kTabId = 0x3020;

using qm::ControlKind;

std::string LoadText(UINT id) {
  // Zeroed, so a load that writes nothing yields an empty string.
  char text[512] = {};
  LoadString(AfxGetResourceHandle(), id, text, sizeof text);
  return text;
}

}  // namespace

// ---- CPropertyPage -----------------------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), m_nCaptionId(captionId) {
  m_psp.dwSize = sizeof m_psp;
  if (captionId) m_psp.dwFlags |= PSP_USETITLE;
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
BOOL CPropertyPage::OnKillActive() { return TRUE; }
// Goes through OnOK, so a page that overrides only OnOK has its data taken on Apply as well.
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}
void CPropertyPage::OnOK() { m_bModified = false; }
void CPropertyPage::OnCancel() {}
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
// For both wizard steps 0 means the neighbouring page, -1 means stay, and another value is the
// template id of the page to go to.
LRESULT CPropertyPage::OnWizardBack() { return 0; }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
// Finish does not run OnApply, so OnKillActive is where a page can check its data or refuse.
BOOL CPropertyPage::OnWizardFinish() { return OnKillActive(); }

void CPropertyPage::SetModified(BOOL changed) {
  m_bModified = changed;
  if (m_pSheet) m_pSheet->PageModified();
}

// An explicit title wins over the string resource, and that over the template's caption; with none
// of them the result is empty.
std::string CPropertyPage::Caption() const {
  if (m_psp.pszTitle) return m_psp.pszTitle;
  if (m_nCaptionId) return LoadText(m_nCaptionId);
  HINSTANCE module = nullptr;
  const qm::DialogTemplate* t = FindTemplate(&module);
  return t && t->caption ? t->caption : "";
}

// ---- CPropertySheet ----------------------------------------------------------------------------

CPropertySheet::CPropertySheet(const char* caption, CWnd* parent, UINT selectPage)
    : m_caption(caption ? caption : ""), m_pParentWnd(parent) {
  m_psh.dwSize = sizeof m_psh;
  m_psh.nStartPage = selectPage;
  // Points into m_caption, so it has to be set again whenever that string changes, as SetTitle
  // does.
  m_psh.pszCaption = m_caption.c_str();
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(LoadText(captionId).c_str(), parent, selectPage) {}

CPropertySheet::~CPropertySheet() = default;

// Only the pointer is kept and the sheet never deletes it, so a page must outlive its time in the
// sheet.
void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page) return;
  page->m_pSheet = this;
  m_pages.push_back(page);
  m_shown.push_back(false);
  if (m_hWnd) InsertTab(GetPageCount() - 1);
}

void CPropertySheet::InsertTab(int index) {
  HWND tabs = ::GetDlgItem(m_hWnd, kTabId);
  if (!tabs) return;  // a wizard has no tabs
  std::string caption = m_pages[size_t(index)]->Caption();
  TCITEM item{};
  item.mask = TCIF_TEXT;
  item.pszText = caption.data();
  ::SendMessage(tabs, TCM_INSERTITEM, WPARAM(index), reinterpret_cast<LPARAM>(&item));
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
  int index = GetPageIndex(page);
  if (index < 0) return;
  if (page->m_hWnd) ::DestroyWindow(page->m_hWnd);
  if (m_hWnd) ::SendDlgItemMessage(m_hWnd, kTabId, TCM_DELETEITEM, WPARAM(index), 0);
  m_pages.erase(m_pages.begin() + index);
  m_shown.erase(m_shown.begin() + index);
  if (m_active == index) {
    // Cleared first so that Activate sees no current page to hide. The page that moved into this
    // index takes over, or the new last one: removing page 2 of 0..2 activates page 1.
    m_active = -1;
    if (m_hWnd && !m_pages.empty()) Activate(std::min(index, GetPageCount() - 1), false);
  } else if (m_active > index) {
    // Later pages move down by one: with page 3 active, removing page 1 makes it page 2.
    --m_active;
  }
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[size_t(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i] == page) return int(i);
  return -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(m_active); }

BOOL CPropertySheet::SetActivePage(int index) {
  // Without a window only the start page is recorded, for SheetProc to activate; afterwards the
  // current page may refuse the change.
  if (!m_hWnd) {
    if (index < 0 || index >= GetPageCount()) return FALSE;
    m_psh.nStartPage = UINT(index);
    return TRUE;
  }
  return Activate(index, true);
}

void CPropertySheet::SetTitle(const char* caption) {
  m_caption = caption ? caption : "";
  m_psh.pszCaption = m_caption.c_str();
  if (m_hWnd) UpdateCaption();
}

void CPropertySheet::UpdateCaption() {
  // A wizard carries its active page's caption (the sheet's own when the page has none).
  std::string caption = m_caption;
  if (IsWizardMode())
    if (CPropertyPage* page = GetActivePage(); page && !page->Caption().empty()) caption = page->Caption();
  ::SetWindowText(m_hWnd, caption.c_str());
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
  // Stored even without a window, so that SheetProc can apply flags set before DoModal.
  m_wizardButtons = flags;
  if (!m_hWnd || !IsWizardMode()) return;
  // Finish takes the place of Next even when disabled, so just one of the two is visible, and that
  // one is the default button.
  bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
  ::EnableWindow(::GetDlgItem(m_hWnd, ID_WIZBACK), (flags & PSWIZB_BACK) != 0);
  ::ShowWindow(::GetDlgItem(m_hWnd, ID_WIZNEXT), finish ? SW_HIDE : SW_SHOW);
  ::EnableWindow(::GetDlgItem(m_hWnd, ID_WIZNEXT), (flags & PSWIZB_NEXT) != 0);
  ::ShowWindow(::GetDlgItem(m_hWnd, ID_WIZFINISH), finish ? SW_SHOW : SW_HIDE);
  ::EnableWindow(::GetDlgItem(m_hWnd, ID_WIZFINISH), (flags & PSWIZB_FINISH) != 0);
  ::SendMessage(m_hWnd, DM_SETDEFID, WPARAM(finish ? ID_WIZFINISH : ID_WIZNEXT), 0);
}

void CPropertySheet::PressButton(int button) {
  // The order has to match the PSBTN_ values, which index this table.
  static const int kIds[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
  if (button < 0 || button > PSBTN_HELP || !m_hWnd) return;
  ::PostMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(kIds[button], BN_CLICKED), 0);
}

void CPropertySheet::PageModified() {
  if (!m_hWnd) return;
  bool any = false;
  // Apply stays enabled while at least one page is modified, so one page clearing its flag does
  // not grey it for the others.
  for (CPropertyPage* page : m_pages) any = any || page->m_bModified;
  ::EnableWindow(::GetDlgItem(m_hWnd, ID_APPLY_NOW), any);
}

// With askActive the current page can refuse to be left. It is false for the start page, for Back,
// after a removal, and when Apply turns to the page that refused.
bool CPropertySheet::Activate(int index, bool askActive) {
  CPropertyPage* page = GetPage(index);
  if (!page) return false;
  if (index == m_active) return true;
  CPropertyPage* current = GetActivePage();
  if (current && askActive && !current->OnKillActive()) return false;
  if (current) ::ShowWindow(current->m_hWnd, SW_HIDE);
  // The window is made once and then only hidden, so a page keeps its control contents between
  // visits.
  if (!page->m_hWnd) {
    HINSTANCE module = nullptr;
    const qm::DialogTemplate* t = page->FindTemplate(&module);
    if (!t || !qm::CreateDialogIndirectParam(module, t, m_hWnd, CDialog::DialogProc,
                                             reinterpret_cast<LPARAM>(page), true)) {
      if (!t) DialogBoxParam(module, MAKEINTRESOURCE(page->m_nIDTemplate), nullptr, nullptr, 0);  // journaled
      // m_active has not changed yet, so showing the old page again restores the sheet.
      if (current) ::ShowWindow(current->m_hWnd, SW_SHOW);
      return false;
    }
  }
  ::ShowWindow(page->m_hWnd, SW_SHOW);
  m_active = index;
  ::SendDlgItemMessage(m_hWnd, kTabId, TCM_SETCURSEL, WPARAM(index), 0);
  // Marks the page for OnApply and OnCancel; pages never shown get neither call.
  m_shown[size_t(index)] = true;
  // Reads the caption through m_active, so it has to come after the assignment above.
  if (IsWizardMode()) UpdateCaption();
  page->OnSetActive();
  return true;
}

// OK and Apply: the active page may refuse to be left; then every page shown at least once
// applies, in page order; a page that refuses becomes the active one and the sheet stays.
bool CPropertySheet::Apply() {
  CPropertyPage* current = GetActivePage();
  if (current && !current->OnKillActive()) return false;
  for (size_t i = 0; i < m_pages.size(); ++i) {
    if (!m_shown[i]) continue;
    // Pages before the refusing one have already applied and are not rolled back: if page 2
    // refuses, page 0 keeps its changes.
    if (!m_pages[i]->OnApply()) {
      Activate(int(i), false);
      return false;
    }
    m_pages[i]->m_bModified = false;
  }
  PageModified();
  return true;
}

INT_PTR CPropertySheet::DoModal() {
  CREATESTRUCT cs{};
  cs.lpszName = m_caption.c_str();
  // Lets a derived sheet choose the window class before the template is built.
  PreCreateWindow(cs);
  std::string className = cs.lpszClass ? cs.lpszClass : "";
  std::vector<qm::ControlTemplate> controls;
  bool wizard = IsWizardMode();
  if (wizard) {
    controls = {{ID_WIZBACK, ControlKind::kPushButton, "< &Back"},
                {ID_WIZNEXT, ControlKind::kDefPushButton, "&Next >"},
                {ID_WIZFINISH, ControlKind::kPushButton, "Finish", qm::kHidden},
                {IDCANCEL, ControlKind::kPushButton, "Cancel"}};
  } else {
    controls = {{kTabId, ControlKind::kTab, ""},
                {IDOK, ControlKind::kDefPushButton, "OK"},
                {IDCANCEL, ControlKind::kPushButton, "Cancel"}};
    if (!(m_psh.dwFlags & PSH_NOAPPLYNOW))
      controls.push_back({ID_APPLY_NOW, ControlKind::kPushButton, "&Apply", WS_DISABLED});
  }
  if (m_psh.dwFlags & PSH_HASHELP)
    controls.push_back({IDHELP, ControlKind::kPushButton, "Help"});  // F1 reaches it, no letter
  // The template is given pointers to m_caption, className and controls, so these have to stay
  // unchanged until the dialog returns.
  qm::DialogTemplate t{0, m_caption.c_str(), className.empty() ? nullptr : className.c_str(),
                       0, controls.data(),   controls.size()};
  // Forgets the previous run, so the same sheet object can be shown again.
  m_active = -1;
  std::fill(m_shown.begin(), m_shown.end(), false);
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  INT_PTR result = qm::DialogBoxIndirectParam(GetModuleHandle(nullptr), &t, owner, SheetProc,
                                              reinterpret_cast<LPARAM>(this));
  // The page windows went with the sheet; a stale handle would stop Activate from creating them in
  // the next run.
  for (CPropertyPage* page : m_pages) page->m_hWnd = nullptr;
  Detach();
  return result;
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  int id = LOWORD(wParam);
  CPropertyPage* page = GetActivePage();
  switch (id) {
    case IDOK:
      if (Apply()) EndDialog(IDOK);
      return TRUE;
    case ID_APPLY_NOW:
      Apply();
      return TRUE;
    case IDCANCEL:
      // Only the active page can veto Cancel; after that each page that was shown is told.
      if (page && !page->OnQueryCancel()) return TRUE;
      for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_shown[i]) m_pages[i]->OnCancel();
      EndDialog(IDCANCEL);
      return TRUE;
    case IDHELP:
      // Passed on as if the page's own Help button had been clicked.
      if (page) ::SendMessage(page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 0);
      return TRUE;
    case ID_WIZBACK:
    case ID_WIZNEXT: {
      if (!page) return TRUE;
      LRESULT target = id == ID_WIZBACK ? page->OnWizardBack() : page->OnWizardNext();
      if (target == -1) return TRUE;
      // May fall outside the pages: Back on page 0 gives -1, which Activate rejects, so the wizard
      // stays where it is.
      int index = m_active + (id == ID_WIZBACK ? -1 : 1);
      // An id that matches no page leaves the neighbour chosen above; if several pages share the
      // id, the last one wins.
      if (target != 0)
        for (size_t i = 0; i < m_pages.size(); ++i)
          if (m_pages[i]->m_nIDTemplate == UINT(target)) index = int(i);
      // Only Next asks OnKillActive, so the user can go back from a page that is not complete.
      Activate(index, id == ID_WIZNEXT);
      return TRUE;
    }
    case ID_WIZFINISH:
      if (!page || page->OnWizardFinish()) EndDialog(ID_WIZFINISH);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CPropertySheet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case PSM_SETCURSEL:
      *result = Activate(int(wParam), true);
      return TRUE;
    case PSM_PRESSBUTTON:
      PressButton(int(wParam));
      return TRUE;
    case PSM_SETWIZBUTTONS:
      SetWizardButtons(DWORD(lParam));
      return TRUE;
    case PSM_CHANGED:
      PageModified();
      return TRUE;
    default:
      return CWnd::OnWndMsg(message, wParam, lParam, result);
  }
}

INT_PTR CPropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* sheet = reinterpret_cast<CPropertySheet*>(lParam);
    // Has to come first, because the calls below work through m_hWnd.
    sheet->Attach(window);
    if (sheet->m_psh.dwFlags & PSH_USEHICON) {
      ::SendMessage(window, WM_SETICON, 1, reinterpret_cast<LPARAM>(sheet->m_psh.hIcon));
      ::SendMessage(window, WM_SETICON, 0, reinterpret_cast<LPARAM>(sheet->m_psh.hIcon));
    }
    int start = int(sheet->m_psh.nStartPage);
    if (start < 0 || start >= sheet->GetPageCount()) start = 0;
    if (sheet->IsWizardMode()) sheet->SetWizardButtons(sheet->m_wizardButtons);
    // The tabs have to exist before Activate selects one; in a wizard InsertTab finds no tab
    // control and returns.
    for (int i = 0; i < sheet->GetPageCount(); ++i) sheet->InsertTab(i);
    sheet->Activate(start, false);
    return sheet->OnInitDialog();
  }
  return CDialog::DialogProc(window, message, wParam, lParam);
}
