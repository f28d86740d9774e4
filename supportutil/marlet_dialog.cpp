// The support utility's dialog and its about box: the templates, the start steps, the boxes and
// radio buttons, and Save. The work itself is support_utility.cpp's; this file moves choices and
// texts between it and the controls.
#include "supportutil/marlet_dialog.h"

namespace qm::support {
namespace {

// Builds the dialog from a control table and connects its events to the support steps. Opening it
// reads the core folder, works out the other folders from that, sets the default choices, attaches
// the zip control and starts the analyzer, whose handle is kept for Save to wait on. Clicks on a
// data kind recompute the Save button; the other choices are read from the controls when Save is
// pressed. The order of the start steps matters, since the analyzer start and the report copy both
// use the folders computed before them.
constexpr int kSave = 1001;
constexpr int kZipControl = 1002;
constexpr int kResults = 1003;
constexpr int kAddressBook = 1004;
constexpr int kDateBook = 1005;
constexpr int kToDoList = 1006;
constexpr int kMemoPad = 1007;
constexpr int kLogsOnlyButton = 1008;
constexpr int kRecentButton = 1009;
constexpr int kFullHistoryButton = 1010;
constexpr int kWarning = 1011;
constexpr int kVersion = 1012;
constexpr int kPalmBackups = 1013;
constexpr UINT kAboutCommand = 16;

// WS_GROUP on the first radio button opens a group and on the box after the third closes it, so
// the automatic radio buttons clear one another and leave the check boxes alone. Id -1 marks
// controls that the code never looks up.
const qm::ControlTemplate kSupportControls[] = {
    {-1, qm::ControlKind::kGroupBox, "Save files for:"},
    {kAddressBook, qm::ControlKind::kCheckBox, "&Address Book", WS_GROUP},
    {kDateBook, qm::ControlKind::kCheckBox, "&Date Book"},
    {kToDoList, qm::ControlKind::kCheckBox, "&ToDo List"},
    {kMemoPad, qm::ControlKind::kCheckBox, "&Memo Pad"},
    {-1, qm::ControlKind::kGroupBox, "Save these files:"},
    {kLogsOnlyButton, qm::ControlKind::kAutoRadio, "&Logs only", WS_GROUP},
    {kRecentButton, qm::ControlKind::kAutoRadio, "Most &Recent sync"},
    {kFullHistoryButton, qm::ControlKind::kAutoRadio, "Full &History"},
    {kPalmBackups, qm::ControlKind::kCheckBox, "&Palm Backups", WS_GROUP},
    {kSave, qm::ControlKind::kPushButton, "&Save"},
    {IDOK, qm::ControlKind::kDefPushButton, "Done"},
    {-1, qm::ControlKind::kStatic, "Results:"},
    {kResults, qm::ControlKind::kMultiLineEdit, "", ES_READONLY},
    {kWarning, qm::ControlKind::kStatic, ""},
    {kVersion, qm::ControlKind::kStatic, "2.507 (172)"},
    {kZipControl, qm::ControlKind::kActiveX, "{B26F6246-4C7D-11D1-910E-00600807163F}"},
};
const qm::ControlTemplate kAboutControls[] = {
    {kVersion, qm::ControlKind::kStatic, "2.507 (172)"},
    {IDOK, qm::ControlKind::kDefPushButton, "OK"},
};

}  // namespace
}  // namespace qm::support

// The numbers 102 and 100 are the template ids that the CDialog constructors below ask for. The
// table stands outside the namespace, hence the qualified names.
QM_DIALOG_TABLE({102, "Quillmere\xAE Support Utility", nullptr, 0,
                 QM_CONTROLS(qm::support::kSupportControls)},
                {100, "About Quillmere\xAE Support Utility", nullptr, 0,
                 QM_CONTROLS(qm::support::kAboutControls)})

namespace qm::support {

CMarletDlg::CMarletDlg() : CDialog(102) {}

// Closing the handle does not end the analyzer; it may outlive the dialog.
CMarletDlg::~CMarletDlg() {
  if (m_analyzer) CloseHandle(m_analyzer);
}

BOOL CMarletDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, kAboutCommand, "&About Quillmere\xAE Support Utility...");
  }
  std::string core, box;
  if (!ReadCoreFolder(&core, &box)) {
    AfxMessageBox(box.c_str());
    // Posted rather than sent, so Done is handled after this method has returned. The remaining
    // start steps still run, with an empty core folder.
    PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  m_folders = LocateFolders(core, m_hWnd);
  for (int kind : {kAddressBook, kDateBook, kToDoList, kMemoPad}) CheckDlgButton(kind, BST_CHECKED);
  CheckDlgButton(kPalmBackups, BST_UNCHECKED);
  // Clears ids 1008 to 1010 and checks 1009, so the three radio ids must stay consecutive.
  CheckRadioButton(kLogsOnlyButton, kFullHistoryButton, kRecentButton);
  UpdateSave();
  // The zip control the placeholder holds; without one every call of a save fails.
  if (CWnd* site = GetDlgItem(kZipControl)) {
    // QueryInterface adds a reference, which passes to m_zip with the pointer; that is why there
    // is no Release here.
    IDispatch* control = nullptr;
    if (IUnknown* object = site->GetControlUnknown();
        object && SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&control))))
      m_zip.AttachDispatch(control);
  }
  m_analyzer = StartAnalyzer(m_folders);
  CopyInstallReports(m_folders);
  return TRUE;
}

void CMarletDlg::UpdateSave() {
  const bool any = IsDlgButtonChecked(kAddressBook) || IsDlgButtonChecked(kDateBook) ||
                   IsDlgButtonChecked(kToDoList) || IsDlgButtonChecked(kMemoPad);
  if (CWnd* save = GetDlgItem(kSave)) save->EnableWindow(any);
}

// Clicks not handled here, such as Done and the radio buttons, go on to the base class.
BOOL CMarletDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case kAddressBook:
      case kDateBook:
      case kToDoList:
      case kMemoPad:
        UpdateSave();
        return TRUE;
      case kSave:
        OnSave();
        return TRUE;
      default:
        break;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CMarletDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command itself, so they are masked off first. The
  // About id 16 (0x10) has them clear and survives the mask.
  if ((id & 0xFFF0) == kAboutCommand) {
    CDialog(100, this).DoModal();
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CMarletDlg::OnSave() {
  CWnd* save = GetDlgItem(kSave);
  // Save may wait seconds for the analyzer, so the button stays disabled until UpdateSave sets it
  // again from the boxes.
  if (save) save->EnableWindow(FALSE);
  SetDlgItemText(kResults, "");
  SetDlgItemText(kWarning, "");
  SaveChoices choices;
  choices.addressBook = IsDlgButtonChecked(kAddressBook) == BST_CHECKED;
  choices.dateBook = IsDlgButtonChecked(kDateBook) == BST_CHECKED;
  choices.toDoList = IsDlgButtonChecked(kToDoList) == BST_CHECKED;
  choices.memoPad = IsDlgButtonChecked(kMemoPad) == BST_CHECKED;
  choices.palmBackups = IsDlgButtonChecked(kPalmBackups) == BST_CHECKED;
  // With the middle radio button checked neither line applies, and the mode keeps the default of
  // SaveChoices.
  if (IsDlgButtonChecked(kLogsOnlyButton) == BST_CHECKED) choices.mode = kLogsOnly;
  if (IsDlgButtonChecked(kFullHistoryButton) == BST_CHECKED) choices.mode = kFullHistory;
  const SaveOutcome outcome = Save(m_zip, m_folders, choices, m_analyzer, m_analyzerWait);
  // A save that found no files also counts as written; its message then appears in the results
  // box, not in a message box.
  if (outcome.written) {
    SetDlgItemText(kResults, outcome.results.c_str());
    SetDlgItemText(kWarning, outcome.warning.c_str());
  } else {
    AfxMessageBox(outcome.failure.c_str(), MB_ICONEXCLAMATION);
  }
  UpdateSave();
}

}  // namespace qm::support
