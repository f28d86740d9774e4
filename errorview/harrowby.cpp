// The error report viewer's application object, command line and dialogs. One modal dialog shows
// one report; ShowReport is the only path that changes what it shows. Printing writes the report
// into the user's data folder (else the temporary folder) and hands only a file written whole to
// the shell; expert mode starts the configuration program shown normally.
#include "errorview/harrowby.h"

#include "errorview/error_text.h"
#include "foundation/control_file.h"
#include "foundation/error_report.h"
#include "foundation/message_template.h"
#include "foundation/ps_path.h"
#include "foundation/report_file.h"
#include "foundation/single_instance.h"
#include "foundation/text_utils.h"

namespace qm {

namespace {

// The three hidden controls still have their uses: OnCommand shows the report again for
// kShowButton and opens the Parameters dialog for kParametersButton, while IDCANCEL goes on to
// CDialog.
const ControlTemplate kViewerControls[] = {
    {kHeading, ControlKind::kStatic, ""},
    {kCodeList, ControlKind::kDropDown, ""},
    {kReportText, ControlKind::kMultiLineEdit, "", ES_READONLY},
    {kPrintButton, ControlKind::kPushButton, "&Print"},
    {IDOK, ControlKind::kDefPushButton, "&Done"},
    {kExpertButton, ControlKind::kPushButton, "Quillmere\xAE in &Expert Mode"},
    {IDCANCEL, ControlKind::kPushButton, "Cancel", kHidden},
    {kShowButton, ControlKind::kCheckBox, "&S", kHidden},
    {kParametersButton, ControlKind::kCheckBox, "&R", kHidden}};
// The first three captions name placeholders that the report texts use, so a maintainer can see
// which field feeds ^ERR, ^APP or ^PIM.
const ControlTemplate kParametersControls[] = {
    {-1, ControlKind::kStatic, "^&ERR:"},      {kCodeEdit, ControlKind::kEdit, ""},
    {-1, ControlKind::kStatic, "^&APP:"},      {kCallerList, ControlKind::kDropDownList, ""},
    {-1, ControlKind::kStatic, "^&PIM:"},      {kProgramList, ControlKind::kDropDownList, ""},
    {-1, ControlKind::kStatic, "^&FILE:"},     {kFileEdit, ControlKind::kEdit, ""},
    {IDOK, ControlKind::kDefPushButton, "OK"}, {IDCANCEL, ControlKind::kPushButton, "Cancel"}};
const ControlTemplate kAboutControls[] = {{-1, ControlKind::kIcon, ""},
                                          {-1, ControlKind::kStatic, "Quillmere\xAE Error Display"},
                                          {kBuildText, ControlKind::kStatic, ""},
                                          {kLegalLine, ControlKind::kStatic, ""},
                                          {IDOK, ControlKind::kDefPushButton, "OK"}};

// The items of the Parameters dialog's lists belong to the dialog: codes 1 and up in this order.
const char* const kCallerItems[] = {"Address Book", "Date Book", "To Do List", "Memo Pad"};
// The order is part of the meaning: the item at index 1 becomes program 2, the value
// SetErrorVariant tests for.
const char* const kProgramItems[] = {"Outlook", "Schedule+"};

// Indexed by the code itself, with the general name at 0, whereas the items above start at code 1.
// Caller 2 is "Date Book" here and item 1 in the dialog's list.
const char* const kCallerNames[] = {"Synchronizer", "Address Book", "Date Book", "ToDo List", "Memo Pad"};
const char* const kProgramNames[] = {"Desktop PIM", "Outlook", "Schedule+"};

constexpr const char* kLegalNotice = "Copyright \xA9 Morlith. All rights reserved.";
constexpr const char* kPrintFileName = "ErrPrint.txt";
constexpr const char* kConfigurationProgram = "Brenlow.exe";

std::string Number(int32_t value) { return FormatText("%d", value); }

// The array's size is deduced, so a name added to a table extends the accepted range by itself. A
// code outside it stays visible in the result: caller 7 gives "Unknown Caller 7".
template <size_t N>
std::string NameOf(const char* const (&names)[N], int32_t code, const char* unknown) {
  if (code >= 0 && size_t(code) < N) return names[code];
  return FormatText("%s %d", unknown, code);
}

// Items must keep the array's order in the control, because the Parameters dialog turns an index
// into a code by adding 1.
template <size_t N>
void FillList(CWnd* dialog, int id, const char* const (&items)[N]) {
  for (const char* item : items)
    dialog->SendDlgItemMessage(id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
}

// Selects item `index`; an index outside the list leaves it without a selection.
void SelectItem(CWnd* dialog, int id, int32_t index) {
  // CB_SETCURSEL with -1 clears the selection. With four items, index 3 is selected and index 4 or
  // -1 clears it.
  const LRESULT count = dialog->SendDlgItemMessage(id, CB_GETCOUNT);
  dialog->SendDlgItemMessage(id, CB_SETCURSEL, WPARAM(index >= 0 && index < count ? index : -1));
}

// Reads the chosen item from the list, not from the edit part: when CBN_SELCHANGE arrives, the
// edit part still holds the previous text. No selection gives an empty string.
std::string SelectedItemText(CWnd* dialog, int id) {
  const LRESULT index = dialog->SendDlgItemMessage(id, CB_GETCURSEL);
  if (index < 0) return {};
  const LRESULT length = dialog->SendDlgItemMessage(id, CB_GETLBTEXTLEN, WPARAM(index));
  if (length < 0) return {};
  // One byte more than the reported length, for the terminator that CB_GETLBTEXT writes.
  std::string text(size_t(length) + 1, '\0');
  dialog->SendDlgItemMessage(id, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
  // CB_GETLBTEXTLEN may report more than the text really has, so the string is cut at the
  // terminator.
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

// An empty result means that no install folder is known. SearchFolder and OnExpertMode both test
// for it before they build a path.
std::string InstallFolder() {
  std::string folder;
  GetInstallPath(&folder, "", true);
  return folder;
}

// The current handheld user's data folder when it exists, then the temporary folder.
std::vector<std::string> PrintFolders() {
  // The order is the order of preference, since OnPrint stops at the first folder that takes the
  // file. The list may be empty, and then nothing is printed.
  std::vector<std::string> folders;
  CPsCtrl user;
  user.m_hotSyncUserRoot = LoadHotSyncUserRoot();
  if (!user.m_hotSyncUserRoot.empty() && RegGetCurrentFolder(&user.m_userFolder) &&
      CPsPath(user.GetUserDataFolder()).IsDirectory())
    folders.push_back(user.GetUserDataFolder());
  // GetTempPath returns the size it needs when the buffer is too small, so a length of sizeof temp
  // or more means that temp holds no usable path. Zero means failure.
  char temp[MAX_PATH] = {};
  const DWORD length = GetTempPath(sizeof temp, temp);
  if (length > 0 && length < sizeof temp) folders.emplace_back(temp, length);
  return folders;
}

// Replaces the file with `content`; true only when all of it was written and closed.
bool WriteWholeFile(const std::string& path, const std::string& content) {
  // Close counts as part of writing, because data still held back can fail at that point. A false
  // result makes OnPrint try the next folder.
  CPsReportFile file(path, CPsReportFile::kModeCreate, 0);
  if (file.Open(0) != 0) return false;
  if (file.WriteText(content) != 0) return false;
  return file.Close() == 0;
}

}  // namespace

}  // namespace qm

// Only the viewer has a window class of its own. InitInstance looks for a running viewer by that
// class and registers it before the dialog is created.
QM_DIALOG_TABLE({qm::kViewerDialog, "Quillmere\xAE Error Display", qm::kViewerWindowClass, 0,
                 QM_CONTROLS(qm::kViewerControls)},
                {qm::kParametersDialog, "Parameters", nullptr, 0, QM_CONTROLS(qm::kParametersControls)},
                {qm::kAboutDialog, "Quillmere\xAE Error Display", nullptr, 0,
                 QM_CONTROLS(qm::kAboutControls)})
QM_STRING_TABLE({qm::kAboutMenuString, "&About Quillmere\xAE Error Display..."})

namespace qm {

// ---- command line ---------------------------------------------------------------------------

void CHarrowbyCommandLine::ParseParam(const char* param, BOOL isFlag, BOOL) {
  // Plain arguments and empty switches are ignored. The value follows the letter directly, so
  // "/E524" sets the code to 524; a switch given twice keeps its last value.
  if (!isFlag || !param || !*param) return;
  const char* value = param + 1;
  switch (Upper1252(param[0])) {
    case 'C':
      m_values.m_caller = ReadInt32(value);
      break;
    case 'P':
      m_values.m_program = ReadInt32(value);
      break;
    case 'E':
      m_values.m_code = ReadInt32(value);
      break;
    case 'F':
      m_values.m_file = value;
      break;
    case 'N':
      // The first digit picks the slot and the rest is the number: "/N2100" stores 100 in slot 2.
      // The range test keeps the index within the five slots and also drops a bare "/N", whose
      // value is empty.
      if (value[0] >= '0' && value[0] <= '4')
        m_values.m_numbers[size_t(value[0] - '0')] = ReadInt32(value + 1);
      break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
      // The switch character is itself the slot, so "/3Inbox" puts "Inbox" into text 3.
      m_values.m_texts[size_t(param[0] - '0')] = value;
      break;
    default:
      break;
  }
}

// Returns what follows the program name, trying three forms in turn: a quoted name, the unquoted
// full path, and a first word ended by a blank. The leading blank stays in the result.
std::string CommandLineTail(const std::string& commandLine, const std::string& programPath) {
  const size_t start = commandLine.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  if (commandLine[start] == '"') {
    const size_t close = commandLine.find('"', start + 1);
    return close == std::string::npos ? std::string() : commandLine.substr(close + 1);
  }
  // The starter may name the program unquoted, blanks and all.
  const size_t end = start + programPath.size();
  // For "C:\My Tools\v.exe /E5" this gives " /E5", where cutting at the first blank would give "
  // Tools\v.exe /E5". The length test must come before the character at `end` is read, and that
  // character must be a blank so that a longer name with the same beginning does not match.
  if (!programPath.empty() && end <= commandLine.size() &&
      CompareNoCase(commandLine.substr(start, programPath.size()), programPath) == 0 &&
      (end == commandLine.size() || commandLine[end] == ' ' || commandLine[end] == '\t'))
    return commandLine.substr(end);
  const size_t blank = commandLine.find_first_of(" \t", start);
  return blank == std::string::npos ? std::string() : commandLine.substr(blank);
}

CReportValues ParseViewerCommandLine(const std::string& commandLine, const std::string& programPath) {
  CHarrowbyCommandLine info;
  ParseCommandLine(CommandLineTail(commandLine, programPath), info);
  return info.m_values;
}

// ---- application ----------------------------------------------------------------------------

BOOL CHarrowbyApp::InitInstance() {
  // A viewer that runs already keeps its report; it is not brought forward.
  if (!FindRunningInstance(kViewerWindowClass, kViewerLookupTitle, false)) return FALSE;
  // The class must exist before DoModal creates the window. The result is kept so that
  // ExitInstance unregisters only a class that was registered here.
  m_registeredClass = RegisterMainWindowClass(kViewerWindowClass, AfxGetInstanceHandle());
  char program[MAX_PATH] = {};
  GetModuleFileName(nullptr, program, sizeof program);
  m_values = ParseViewerCommandLine(GetCommandLine(), program);
  CHarrowbyDlg dialog(m_values);
  m_pMainWnd = &dialog;
  dialog.DoModal();
  // The dialog is a local object, so the pointer must not outlive it; MFC would otherwise use it
  // after InitInstance returns FALSE.
  m_pMainWnd = nullptr;
  // The modal dialog was the whole run. FALSE makes MFC skip the message loop and go to
  // ExitInstance.
  return FALSE;
}

int CHarrowbyApp::ExitInstance() {
  if (m_registeredClass) UnregisterClass(kViewerWindowClass, AfxGetInstanceHandle());
  m_registeredClass = false;
  return CWinApp::ExitInstance();
}

// ---- the report dialog ----------------------------------------------------------------------

CHarrowbyDlg::CHarrowbyDlg(const CReportValues& values, CWnd* parent)
    : CDialog(kViewerDialog, parent), m_values(values) {}

BOOL CHarrowbyDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  char about[256] = {};
  // Without the string the system menu gets neither the separator nor the About command.
  if (LoadString(QM_THIS_MODULE(), kAboutMenuString, about, sizeof about) > 0) {
    if (CMenu* menu = GetSystemMenu(FALSE)) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, kAboutCommand, about);
    }
  }
  HICON icon = LoadIcon(QM_THIS_MODULE(), MAKEINTRESOURCE(kViewerIcon));
  SetIcon(icon, TRUE);
  SetIcon(icon, FALSE);
  SetErrorVariant();
  FillCodeList();
  SetDlgItemText(kCodeList, Number(m_values.m_code).c_str());
  // A viewer started with a code reports that one error, so the list is hidden. The Parameters
  // dialog can still change the code.
  if (m_values.m_code != 0) GetDlgItem(kCodeList)->ShowWindow(SW_HIDE);
  // The only call with `intro` true: the introduction and the long not-found text belong to the
  // first display. Later calls show an empty box or the short text instead.
  ShowReport(true);
  return TRUE;
}

BOOL CHarrowbyDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if (id == kCodeList && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
    // True tells OnCodeChanged to read the list item, false to read the typed text.
    OnCodeChanged(code == CBN_SELCHANGE);
    return TRUE;
  }
  if (code == BN_CLICKED) {
    switch (id) {
      case kPrintButton:
        OnPrint();
        return TRUE;
      case kExpertButton:
        OnExpertMode();
        return TRUE;
      case kShowButton:
        ShowReport(false);
        return TRUE;
      case kParametersButton:
        OnParameters();
        return TRUE;
      default:
        break;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CHarrowbyDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command for itself, so they are masked off before
  // comparing. kAboutCommand must therefore have those bits clear.
  if ((id & 0xFFF0) == kAboutCommand) {
    CAboutDlg(this).DoModal();
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CHarrowbyDlg::SetCallerName() {
  m_callerName = NameOf(kCallerNames, m_values.m_caller, "Unknown Caller");
}

void CHarrowbyDlg::SetProgramName() {
  m_programName = NameOf(kProgramNames, m_values.m_program, "Unknown PIM");
}

void CHarrowbyDlg::SetErrorVariant() {
  // The second calendar store has its own texts for the codes it shares with the mail client.
  m_variant = (m_values.m_code == 524 || m_values.m_code == 717) && m_values.m_program == 2 ? 1 : 0;
}

// A given name wins over the code. Otherwise code 524 gives "Err524.txt", or "Err524_1.txt" when
// SetErrorVariant chose variant 1, so the variant must be set first.
std::string CHarrowbyDlg::MakeErrorFileName(int32_t code, int32_t variant, const char* name) {
  if (name && *name) return name;
  return variant != 0 ? FormatText("Err%d_%d.txt", code, variant) : FormatText("Err%d.txt", code);
}

void CHarrowbyDlg::FillCodeList() {
  for (int32_t code : ReportableErrorCodes())
    SendDlgItemMessage(kCodeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Number(code).c_str()));
}

// Derives everything shown from m_values, so callers change those first. The steps build on each
// other: the variant decides the file name, the name decides the search, and the search result
// decides the text.
void CHarrowbyDlg::ShowReport(bool intro) {
  SetCallerName();
  SetProgramName();
  m_found = 0;
  SetErrorVariant();
  m_fileName = MakeErrorFileName(m_values.m_code, m_variant, nullptr);
  m_found = FindErrorFile() ? 1 : 0;
  // A caller alone is enough for a heading: code 0 with caller 2 and program 0 reads "Error 0
  // reported by Date Book for Desktop PIM".
  if (m_values.m_code != 0 || m_values.m_caller != 0) {
    const std::string heading =
        "Error " + Number(m_values.m_code) + " reported by " + m_callerName + " for " + m_programName;
    SetDlgItemText(kHeading, heading.c_str());
  } else {
    // No code any more (the code box cleared): a heading naming the earlier code would be wrong.
    SetDlgItemText(kHeading, "");
  }
  BuildErrorText(intro);
  // Must come last, as it looks at the text now in the box and at m_noInformation, both set by
  // BuildErrorText.
  UpdatePrintButton();
}

// A file directly in the current directory wins over one in the install folder. Only the install
// folder is searched with its subfolders. m_foundPath is emptied first so that no earlier report's
// path survives a failed search.
bool CHarrowbyDlg::FindErrorFile() {
  m_foundPath.clear();
  CPsPath here;
  if (here.GetCurrentDirectory() && here.Append(m_fileName) && here.IsFile()) {
    m_foundPath = here.Text();
    return true;
  }
  return SearchFolder(InstallFolder());
}

bool CHarrowbyDlg::SearchFolder(const std::string& folder) {
  // An empty install folder would mean the drive root: no search at all.
  if (folder.empty()) return false;
  m_foundPath = SearchFolderFor(folder, m_fileName);
  return !m_foundPath.empty();
}

void CHarrowbyDlg::BuildErrorText(bool intro) {
  CPsMessageTemplate values;
  values.SetPimNameText(m_programName);
  values.SetTitleText(m_callerName);
  values.SetAppNameText(m_callerName);
  values.SetFile(m_values.m_file);
  values.SetErrorCode(m_values.m_code);
  // The five texts and numbers are those of the switches /0 to /4 and /N0 to /N4.
  for (int i = 0; i < 5; ++i) {
    values.SetText(i, m_values.m_texts[size_t(i)]);
    values.SetNumber(i, m_values.m_numbers[size_t(i)]);
  }
  std::string text;
  m_noInformation = false;
  if (m_values.m_code == 0) {
    if (intro) text = ViewerIntroduction();
  } else if (m_found) {
    CPsReportFile file(m_foundPath, 1, 0);
    file.ReadAll(text);  // an unreadable file shows as a line break
    // The added line break also ends a last line that has none, so a ^NOTE there has the CR that
    // RemoveNotes needs to delete it.
    text += "\r\n";
    // Includes come before notes so that the notes inside included files are removed too. The
    // found path is passed because included names are looked up in that file's folder.
    ExpandIncludes(&text, m_foundPath);
    RemoveNotes(&text);
  } else if (intro) {
    text = NotFoundText(m_fileName);
  } else {
    // A code typed or chosen later without a file: a word, not an empty box.
    text = NoInformationText();
    m_noInformation = true;
  }
  // Expanding last fills the placeholders of included files as well, and keeps directives from
  // being looked for in the inserted values.
  values.Expand(&text);
  SetDlgItemText(kReportText, text.c_str());
}

void CHarrowbyDlg::UpdatePrintButton() {
  // The long not-found text can be printed, since it holds details for the user to pass on. The
  // introduction and the short text cannot.
  GetDlgItem(kPrintButton)
      ->EnableWindow(m_values.m_code != 0 && !m_noInformation &&
                     GetDlgItem(kReportText)->GetWindowTextLength() > 0);
}

// Runs for every change while typing, each time with a new search: entering 717 looks for
// Err7.txt, Err71.txt and then the file for 717.
void CHarrowbyDlg::OnCodeChanged(bool selection) {
  std::string text;
  if (selection)
    text = SelectedItemText(this, kCodeList);
  else
    GetDlgItemText(kCodeList, text);
  m_values.m_code = ReadInt32(text.c_str());
  ShowReport(false);
}

void CHarrowbyDlg::OnPrint() {
  // The texts are read back from the controls, so the printout matches the display, placeholders
  // filled.
  std::string heading, report;
  GetDlgItemText(kHeading, heading);
  GetDlgItemText(kReportText, report);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string when =
      FormatText(" -- on %d/%d/%d at %d:%02d\r\n", now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute);
  const std::string content = heading + when + "======================\r\n\r\n" + report;
  // Stays empty when no folder takes the file. Otherwise it names the file handed to the shell,
  // which does not tell whether it was printed.
  m_printedPath.clear();
  for (const std::string& folder : PrintFolders()) {
    const std::string path = JoinPath(folder, kPrintFileName);
    if (!WriteWholeFile(path, content)) continue;
    ShellExecute(m_hWnd, "print", path.c_str(), nullptr, nullptr, SW_HIDE);
    m_printedPath = path;
    return;
  }
}

void CHarrowbyDlg::OnExpertMode() {
  const std::string folder = InstallFolder();
  if (folder.empty()) return;  // the program would be looked for at the drive root
  StartProgram(BuildCommandLine(JoinPath(folder, kConfigurationProgram), {"/E"}, true), SW_SHOWNORMAL);
}

void CHarrowbyDlg::OnParameters() {
  // The dialog works on copies, so Cancel leaves the report and its values untouched.
  CParametersDlg parameters(this);
  parameters.m_caller = m_values.m_caller;
  parameters.m_program = m_values.m_program;
  parameters.m_code = m_values.m_code;
  parameters.m_file = m_values.m_file;
  if (parameters.DoModal() != IDOK) return;
  m_values.m_caller = parameters.m_caller;
  m_values.m_program = parameters.m_program;
  m_values.m_code = parameters.m_code;
  SetErrorVariant();
  m_values.m_file = parameters.m_file;
  ShowReport(false);
  // The code box is not the source of this change, so it is brought into step here, even while it
  // is hidden.
  SetDlgItemText(kCodeList, Number(m_values.m_code).c_str());
}

// ---- Parameters and About -------------------------------------------------------------------

BOOL CParametersDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Filling the edit fields raises EN_CHANGE. While the flag is set, OnCommand ignores such
  // messages for the file and the lists; the code is read back unguarded, which returns the number
  // just written.
  m_initialising = true;
  FillList(this, kCallerList, kCallerItems);
  FillList(this, kProgramList, kProgramItems);
  // The lists have no item for code 0, so it becomes 1 and OK returns the item shown. A code above
  // the list, such as caller 9, shows no selection and is kept until the user picks an item.
  if (m_caller < 1) m_caller = 1;
  if (m_program < 1) m_program = 1;
  SelectItem(this, kCallerList, m_caller - 1);
  SelectItem(this, kProgramList, m_program - 1);
  SetDlgItemText(kCodeEdit, Number(m_code).c_str());
  SetDlgItemText(kFileEdit, m_file.c_str());
  m_initialising = false;
  return TRUE;
}

BOOL CParametersDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if ((id == kCallerList || id == kProgramList) && code == CBN_SELCHANGE) {
    const LRESULT index = SendDlgItemMessage(id, CB_GETCURSEL);
    if (!m_initialising && index >= 0) (id == kCallerList ? m_caller : m_program) = int32_t(index) + 1;
    return TRUE;
  }
  // The members follow each keystroke, so they are already current when OK reaches CDialog and
  // OnParameters reads them.
  if ((id == kCodeEdit || id == kFileEdit) && code == EN_CHANGE) {
    std::string text;
    GetDlgItemText(id, text);
    if (id == kCodeEdit)
      m_code = ReadInt32(text.c_str());
    else if (!m_initialising)
      m_file = text;
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// The template leaves both text lines empty, so they are filled here before the dialog appears.
BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(kBuildText, kViewerBuildText);
  SetDlgItemText(kLegalLine, kLegalNotice);
  return TRUE;
}

}  // namespace qm
