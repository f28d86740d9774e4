// CCustomSyncDlg, dialog 111: the sync method of this conduit for the next HotSyncs and the
// "do once" flag, with the store's name put into its texts and a warning when the once flag asks
// for something the HotSync Manager cannot show.
#include "conduit/engine/custom_sync_dialog.h"

#include "foundation/message_template.h"
#include "foundation/ps_path.h"

namespace qm {
namespace {

// Shows the modal dialog in which the user picks a sync method and the once flag. The radio
// buttons 1006 to 1010 stand for methods 1 to 5 in order, so both directions of the conversion are
// plain offsets. Proc finds its object through the dialog's user data, OnInit fills the controls
// from the members, and Refresh brings the once box and the warning in line after a click. OK
// copies the controls into the members, from which RunCustomSyncDialog hands them to the caller.
constexpr int kFirstMethodButton = 1006, kLastMethodButton = 1010;
constexpr int kOnceBox = 1011, kNameLabel = 1013, kHelpButton = 1014, kWarning = 1015;

// Expand fills in the store name, so SetPimName has to run before a text that carries the
// placeholder is fetched.
std::string Text(CPsMessageTemplate& t, UINT id) {
  std::string text;
  t.LoadText(id, &text);
  t.Expand(&text);
  return text;
}

}  // namespace

CCustomSyncDlg::CCustomSyncDlg(uint32_t desktopKind, int32_t conduitType, int32_t method, int32_t once)
    : m_desktopKind(desktopKind),
      m_conduitType(conduitType),
      m_method(method),
      m_once(once),
      m_template(QM_THIS_MODULE()) {}

INT_PTR CCustomSyncDlg::DoModal(HWND owner) {
  return DialogBoxParam(QM_THIS_MODULE(), MAKEINTRESOURCE(kCustomDialogTemplate), owner, Proc,
                        reinterpret_cast<LPARAM>(this));
}

int CCustomSyncDlg::SelectedButton(HWND dialog) const {
  for (int id = kFirstMethodButton; id <= kLastMethodButton; ++id)
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) return id;
  return kFirstMethodButton;
}

void CCustomSyncDlg::OnInit(HWND dialog) {
  bool knownStore = m_desktopKind == kStoreOutlook || m_desktopKind == kStoreSchedPlus;
  if (knownStore) {
    m_template.SetPimName(m_desktopKind == kStoreOutlook ? 603 : 604);
    SetDlgItemText(dialog, 1007, Text(m_template, 681).c_str());
    SetDlgItemText(dialog, 1008, Text(m_template, 682).c_str());
  }
  if (const DataKindRow* row = FindDataKind(m_conduitType)) {
    std::string name;
    m_template.LoadText(row->appNameString, &name);
    SetDlgItemText(dialog, kNameLabel, name.c_str());
  }
  // Method 3 selects 1006 + 3 - 1 = 1008; method 1 and values outside 2 to 5 select the first
  // button.
  int button = m_method >= 2 && m_method <= 5 ? kFirstMethodButton + m_method - 1 : kFirstMethodButton;
  CheckRadioButton(dialog, kFirstMethodButton, kLastMethodButton, button);
  CheckDlgButton(dialog, kOnceBox, m_once || m_method == kSyncResyncOnce ? BST_CHECKED : BST_UNCHECKED);
  Refresh(dialog);
}

void CCustomSyncDlg::Refresh(HWND dialog) {
  int selected = SelectedButton(dialog);
  // Synchronize (1006) and the one-time re-synchronize (1009) fix the once flag, cleared for the
  // first and set for the second, so the user may change the box only for the other three.
  EnableWindow(GetDlgItem(dialog, kOnceBox), selected != 1006 && selected != 1009);
  std::string warning;
  if (IsDlgButtonChecked(dialog, kOnceBox) == BST_CHECKED) {
    // While the user clicks, m_method still holds the method the dialog was opened with, and the
    // second warning depends on that one, not on the selection. Opened with method 1, a click on
    // 1008 checks the box without a warning; opened with method 2 it shows text 692.
    if (selected == 1010)
      warning = Text(m_template, 691);
    else if (m_method != kSyncSynchronize && m_method != kSyncResyncOnce)
      warning = Text(m_template, 692);
  }
  SetDlgItemText(dialog, kWarning, warning.c_str());
}

void CCustomSyncDlg::Help(HWND dialog) {
  std::string folder;
  GetInstallPath(&folder, "", true);
  WinHelp(dialog, JoinPath(folder, kConfigHelpFile).c_str(), HELP_CONTEXT, kConfigHelpContext);
}

INT_PTR CCustomSyncDlg::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_INITDIALOG carries the object in lParam, and later messages read it from the user data
  // stored there. Messages that arrive before it find a null pointer and get the default handling.
  auto* self = reinterpret_cast<CCustomSyncDlg*>(
      message == WM_INITDIALOG ? lParam : GetWindowLongPtr(dialog, DWLP_USER));
  if (!self) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      self->OnInit(dialog);
      return TRUE;
    case WM_HELP:
      self->Help(dialog);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      // The box is set before Refresh, which reads it to choose the warning. A click on the box
      // itself (1011) passes both lines, so the user's own setting stands.
      if (id == 1006 || id == 1010) CheckDlgButton(dialog, kOnceBox, BST_UNCHECKED);
      if (id >= 1007 && id <= 1009) CheckDlgButton(dialog, kOnceBox, BST_CHECKED);
      if (id >= kFirstMethodButton && id <= kOnceBox) self->Refresh(dialog);
      if (id == kHelpButton) self->Help(dialog);
      if (id == IDOK) {
        self->m_method = self->SelectedButton(dialog) - kFirstMethodButton + 1;
        self->m_once = IsDlgButtonChecked(dialog, kOnceBox) == BST_CHECKED ? 1 : 0;
        self->Refresh(dialog);
        EndDialog(dialog, IDOK);
      }
      if (id == IDCANCEL) EndDialog(dialog, IDCANCEL);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

int RunCustomSyncDialog(const CConduitProfile& profile, uint32_t desktopKind, int32_t* method,
                        int32_t* once) {
  CCustomSyncDlg dialog(desktopKind, profile.kind ? profile.kind->typeWord : 0, *method, *once);
  INT_PTR result = dialog.DoModal(nullptr);
  // On cancel or when the dialog cannot open, the caller's values stay as they were.
  if (result == IDOK) {
    *method = dialog.m_method;
    *once = dialog.m_once;
  }
  return int(result);
}

}  // namespace qm
