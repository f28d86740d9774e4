// The resolver's application object, its start-up, the HotSync wait, the resolve list and the
// dialogs. The resolving run itself (module, root, boxes) is resolve_run.cpp's.
#include "resolver/gorsel.h"

#include <cstring>

#include "foundation/error_box.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/single_instance.h"
#include "foundation/text_utils.h"
#include "platform/win32/fourcc.h"

namespace qm::gorsel {
namespace {

const ControlTemplate kPromptControls[] = {
    {-1, ControlKind::kStatic,
     "The synchronization is complete, but due to a security feature in Microsoft Outlook, Quillmere\xAE "
     "must "
     "now open contact records in the foreground in order to resolve your Outlook Contact E-Mail addresses "
     "with your Outlook Address Book."},
    {-1, ControlKind::kStatic,
     "Please click Resolve Addresses Now and wait while contacts with unresolved e-mail addresses are "
     "opened, "
     "resolved, and closed."},
    {IDOK, ControlKind::kDefPushButton, "&Resolve Addresses Now"},
    {kAdvancedOptions, ControlKind::kPushButton, "&Advanced Options"},
    {kResolveOnNextSync, ControlKind::kPushButton, "Resolve On &Next Sync"},
    {IDHELP, ControlKind::kPushButton, "&Help"},
    {kAlwaysResolve, ControlKind::kCheckBox, "Al&ways resolve without asking"}};

// Order matters to the radio buttons: WS_GROUP on kDetectAutomatic opens one group, the next
// WS_GROUP closes it, kActionPrompt opens the second and IDHELP closes that. CheckGroup and
// SaveSettings also count on each group having three consecutive ids, in the order of the stored
// values 0, 1, 2.
const ControlTemplate kOptionsControls[] = {
    {-1, ControlKind::kStatic, "Palm &User:"},
    {kUserList, ControlKind::kDropDownList, ""},
    {kCountText, ControlKind::kStatic,
     "You have                 E-Mail addresses in your Outlook Contacts that need to be resolved with your "
     "Outlook Address Book."},
    {kCount, ControlKind::kStatic, ""},
    {kNotice, ControlKind::kStatic, ""},
    {IDOK, ControlKind::kDefPushButton, "&Resolve Addresses"},
    {-1, ControlKind::kStatic, "Resolve all unresolved E-Mail Addresses"},
    {kResolveAll, ControlKind::kPushButton, "R&esolve All"},
    {-1, ControlKind::kStatic, "Scan all Outlook Contacts for unresolved E-Mail Addresses and resolve them"},
    {kSaveOnly, ControlKind::kPushButton, "&Save Settings Only"},
    {-1, ControlKind::kStatic, "Don't resolve addresses now, just save the settings below"},
    {-1, ControlKind::kGroupBox, "Security Update Detection"},
    {kDetectAutomatic, ControlKind::kAutoRadio,
     "&Automatic - Determines if the Outlook E-Mail Security Update is installed", WS_GROUP},
    {kDetectNotInstalled, ControlKind::kAutoRadio,
     "&Not Installed - Lets Outlook resolve E-Mail addresses during the sync, as if the Outlook E-Mail "
     "Security "
     "Update is not installed"},
    {kDetectInstalled, ControlKind::kAutoRadio,
     "&Installed - Defers resolution until the end of the sync, as if the Outlook E-Mail Security Update is "
     "installed"},
    {-1, ControlKind::kGroupBox, "E-Mail Address Resolution", WS_GROUP},
    {kActionPrompt, ControlKind::kAutoRadio, "&Prompt - Prompt me at end of sync to resolve E-Mail addresses",
     WS_GROUP},
    {kActionAutomatic, ControlKind::kAutoRadio,
     "Automati&c - Resolve E-Mail addresses without asking at end of sync"},
    {kActionManual, ControlKind::kAutoRadio,
     "&Manual - Leave E-Mail unresolved.  I will run this Resolver when I need to"},
    {IDHELP, ControlKind::kPushButton, "&Help", WS_GROUP}};

const ControlTemplate kNoticeControls[] = {{IDOK, ControlKind::kDefPushButton, "OK"},
                                           {IDCANCEL, ControlKind::kPushButton, "Cancel"}};

// kNotice and kLegalLine are empty here; CAboutDlg::OnInitDialog fills them.
const ControlTemplate kAboutControls[] = {
    {-1, ControlKind::kIcon, ""},
    {-1, ControlKind::kStatic, "Quillmere\xAE E-Mail Address Resolver"},
    {kNotice, ControlKind::kStatic, ""},
    {kLegalLine, ControlKind::kStatic, ""},
    {-1, ControlKind::kStatic,
     "Microsoft has added protection to Outlook intended to help prevent E-Mail viruses from spreading."},
    {-1, ControlKind::kStatic,
     "The Outlook E-Mail Security Update prevents viruses form accessing your Outlook Address Book without "
     "your "
     "explicit permission."},
    {-1, ControlKind::kStatic,
     "Unfortunately, it also prevents Quillmere\xAE from resolving Outlook Contact E-Mail addresses with "
     "your "
     "Outlook Address Book without interfering with your work."},
    {-1, ControlKind::kStatic,
     "When the Outlook E-Mail Security Update is installed, Quillmere\xAE defers the process of resolving "
     "these "
     "E-Mail addresses until after the synchronization is complete."},
    {-1, ControlKind::kStatic,
     "In most cases, a click on Resolve Addresses is all you need: it resolves every address the last "
     "synchronizations left unresolved."},
    {-1, ControlKind::kStatic, "For those who like to tinker, there are other options available."},
    {IDOK, ControlKind::kDefPushButton, "OK"}};

constexpr const char* kLegalNotice = "Copyright \xA9 Morlith. All rights reserved.";

// The HotSync Manager's windows in its four languages.
const char* const kProgressTitles[] = {"HotSync Progress", "Progression de la HotSync", "HotSync-Status",
                                       "Evoluci\xF3n de HotSync"};
// A hex escape takes in every hex digit that follows it. Here m ends \xE8; a letter from a to f in
// that place would need the literal split in two.
const char* const kProblemTitles[] = {"HotSync Problem", "Probl\xE8me de HotSync", "HotSync-Problem",
                                      "Problema de HotSync"};
const char* const kLogTitles[] = {"HotSync Log", "Journal de HotSync", "HotSync-Protokoll",
                                  "Registro de HotSync"};
constexpr DWORD kPollPause = 100;
constexpr DWORD kSettlePause = 300;

// FindWindow compares the whole title, so a window must carry exactly one of the four texts. The
// parameter is a reference to an array of four, so a list of another length does not compile.
bool AnyWindowTitled(const char* const (&titles)[4]) {
  for (const char* title : titles)
    if (FindWindow(nullptr, title)) return true;
  return false;
}

// A problem window may have more text after the known words, so only the beginning is compared,
// without case: "HotSync Problem - Jo" matches "HotSync Problem". FALSE ends the enumeration at
// the first match; a window without a title gives an empty text and is passed over.
BOOL MatchProblemWindow(HWND window, LPARAM found) {
  char title[256] = {};
  GetWindowText(window, title, sizeof title);
  const std::string text(title);
  for (const char* prefix : kProblemTitles) {
    const size_t n = std::strlen(prefix);
    if (text.size() >= n && CompareNoCase(text.substr(0, n), prefix) == 0) {
      *reinterpret_cast<bool*>(found) = true;
      return FALSE;
    }
  }
  return TRUE;
}

// EnumWindows reports 0 both when the callback stops it and when it fails, so the answer is taken
// from found.
bool AnyProblemWindow() {
  bool found = false;
  EnumWindows(MatchProblemWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The file's last write time and size; false when it does not exist.
bool FileStamp(const std::string& path, FILETIME* time, uint64_t* size) {
  WIN32_FIND_DATA data{};
  // Asks the directory instead of opening the file, so a list that another process holds open can
  // still be stamped.
  HANDLE find = FindFirstFile(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  *time = data.ftLastWriteTime;
  *size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return true;
}

// The combo box's item text ("" for none).
std::string ItemText(CWnd* dialog, int id, int item) {
  const LRESULT length = dialog->SendDlgItemMessage(id, CB_GETLBTEXTLEN, WPARAM(item));
  if (length < 0) return {};
  // The extra byte is for the terminating null that CB_GETLBTEXT writes. The length announced may
  // be larger than the text, so the string is cut at the null afterwards.
  std::string text(size_t(length) + 1, '\0');
  dialog->SendDlgItemMessage(id, CB_GETLBTEXT, WPARAM(item), reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

// Selects the button of `value` in a group of three; a value outside 0 to 2 selects the first.
void CheckGroup(CWnd* dialog, int first, uint32_t value) {
  dialog->CheckRadioButton(first, first + 2, first + int(value <= 2 ? value : 0));
}

}  // namespace
}  // namespace qm::gorsel

QM_DIALOG_TABLE({qm::gorsel::kPromptDialog, qm::kResolverTitle, qm::gorsel::kWindowClass, 0,
                 QM_CONTROLS(qm::gorsel::kPromptControls)},
                {qm::gorsel::kOptionsDialog, qm::gorsel::kOptionsTitle, qm::gorsel::kWindowClass, 0,
                 QM_CONTROLS(qm::gorsel::kOptionsControls)},
                {qm::gorsel::kNoticeDialog, "Quillmere\xAE", qm::gorsel::kWindowClass, 0,
                 QM_CONTROLS(qm::gorsel::kNoticeControls)},
                {qm::gorsel::kAboutDialog, "About Quillmere\xAE E-Mail Resolver", qm::gorsel::kWindowClass, 0,
                 QM_CONTROLS(qm::gorsel::kAboutControls)})

namespace qm::gorsel {

// 0 stands for a dialog without a topic of its own; OpenHelp then shows the contents page.
ULONG_PTR HelpContextOf(UINT templateId) {
  switch (templateId) {
    case kPromptDialog:
      return 651;
    case kOptionsDialog:
      return 652;
    default:
      return 0;
  }
}

// ---- command line ---------------------------------------------------------------------------

void CGorselCommandLine::ParseParam(const char* param, BOOL isFlag, BOOL) {
  if (!isFlag || !param || !*param) return;
  // A switch is one letter, in either case, with its value joined on: "/c1 /UJo" gives call mode 1
  // and user Jo. Mode 1 is the start at the end of a sync. Unknown letters and words without a
  // switch sign are ignored.
  switch (Upper1252(param[0])) {
    case 'C':
      m_callMode = ReadInt32(param + 1);
      break;
    case 'U':
      m_userName = param + 1;
      break;
    default:
      break;
  }
}

// ---- application ----------------------------------------------------------------------------

CGorselApp::CGorselApp() : CWinApp("Gorsel") { m_messages.SetInstance(QM_THIS_MODULE()); }

CGorselApp::~CGorselApp() { ReleaseDesktopStore(); }

BOOL CGorselApp::InitInstance() {
  CGorselCommandLine line;
  ParseCommandLine(line);
  // A resolver that runs already keeps its work; it is not brought forward. Whoever started this
  // one by hand is told why nothing opens; the start at the end of a sync has nobody to tell.
  if (!FindRunningInstance(kWindowClass, kResolverTitle, false)) {
    if (line.m_callMode != 1)
      MessageBox(nullptr, kAlreadyRunningText, kResolverTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    return FALSE;
  }
  m_registeredClass = RegisterMainWindowClass(kWindowClass, AfxGetInstanceHandle());
  char program[MAX_PATH] = {};
  GetModuleFileName(nullptr, program, sizeof program);
  std::string folder;
  CPsPath(program).GetFolder(&folder);
  m_helpFile = JoinPath(folder, kHelpFileName);
  // Points into m_helpFile, which must not change or go away while help can be asked for.
  m_pszHelpFilePath = m_helpFile.c_str();
  Run(line.m_callMode, line.m_userName);
  // The whole program has run inside Run(). FALSE keeps the framework from entering its message
  // loop; it goes straight to ExitInstance.
  return FALSE;
}

int CGorselApp::ExitInstance() {
  if (m_registeredClass) UnregisterClass(kWindowClass, AfxGetInstanceHandle());
  m_registeredClass = false;
  return CWinApp::ExitInstance();
}

// Call mode 1 waits for the HotSync first. If m_setting1 is 1, it then resolves without a prompt
// when the list has entries and ends quietly when it has none. With another setting it opens the
// prompt; a start in another mode goes straight to the options dialog.
void CGorselApp::Run(int32_t callMode, const std::string& userName) {
  m_callMode = callMode;
  m_userName = userName;
  if (m_callMode == 1) WaitForHotSync();
  LoadUserList();
  if (m_callMode == 1 && m_options.m_setting1 == 1) {
    LoadResolveList();
    if (m_listCount > 0) ResolveAndClear(0);
  } else {
    RunPromptLoop(m_callMode == 1);
  }
  m_users.reset();
}

void CGorselApp::WaitForHotSync() {
  // The notice closes itself, so DoModal comes back without a click. PumpMessages then deals with
  // the messages left over, because the loops below sleep without handling any.
  CResolverNoticeDlg notice;
  RunAsMainWindow(notice);
  PumpMessages();
  while (AnyWindowTitled(kProgressTitles)) Sleep(kPollPause);
  // A problem window may open a moment after the progress window closes; looking at once could
  // miss it.
  Sleep(kSettlePause);
  // The log is waited for only after a problem. None of these waits has a time limit: the resolver
  // stays until the windows are gone.
  if (AnyProblemWindow()) {
    while (AnyProblemWindow()) Sleep(kPollPause);
    Sleep(kSettlePause);
    while (AnyWindowTitled(kLogTitles)) Sleep(kPollPause);
  }
}

void CGorselApp::LoadUserList() {
  m_users = std::make_unique<config::CPsUserList>();
  m_users->Load(RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path"), true);
  if (m_userName.empty()) RegGetCurrentUser(&m_userName);
  // -1 sends a missing name the same way as an unknown one. With the list Ann, Bo and the name Cy,
  // nothing is found; if Bo is remembered, index 1 is chosen, and if the remembered name is
  // unknown too, index 0.
  int32_t index = m_userName.empty() ? -1 : m_users->FindUserByName(m_userName);
  if (index < 0) {
    // No user of that name: the one the product remembers, else the last HotSync's, else the first.
    std::string remembered;
    if (!RegGetCurrentUser(&remembered)) config::GetLastHotSyncUser(&remembered);
    index = remembered.empty() ? 0 : m_users->FindUserByName(remembered);
    if (index < 0) index = 0;
  }
  // An empty list has Count() 0, so even index 0 is out of range and no user is selected.
  if (index < m_users->Count()) m_users->SetCurrentUser(index);
  std::string current;
  // From here on m_userName has the list's own spelling. The options are loaded after that, so
  // they belong to the user really selected; with no user in the list the earlier name stays.
  if (m_users->GetUserName(m_users->CurrentIndex(), &current)) m_userName = current;
  m_options.LoadForUser(m_userName);
}

INT_PTR CGorselApp::RunAsMainWindow(CDialog& dialog) {
  CWnd* previous = m_pMainWnd;
  m_pMainWnd = &dialog;
  const INT_PTR result = dialog.DoModal();
  m_pMainWnd = previous;
  return result;
}

// After a sync the prompt comes first; Advanced Options leads to the options dialog, and Cancel
// there leads back to the prompt. In a start by hand no prompt was shown, so the same Cancel ends
// the loop. Any other way out of either dialog ends it too.
void CGorselApp::RunPromptLoop(bool startWithPrompt) {
  bool promptShown = false;
  bool showPrompt = startWithPrompt;
  for (;;) {
    if (showPrompt) {
      CResolverPromptDlg prompt(this);
      prompt.m_userName = m_userName;
      promptShown = true;
      if (RunAsMainWindow(prompt) != kAdvancedOptions) return;
    }
    CResolverOptionsDlg options(this);
    options.m_userName = m_userName;
    const INT_PTR result = RunAsMainWindow(options);
    if (result != IDCANCEL || !promptShown) return;
    PumpMessages();
    showPrompt = true;
  }
}

// Null when there is no user list, no user or no control. LoadResolveList takes that as no list,
// UpdateControls as an address book that cannot be resolved.
CPsCtrl* CGorselApp::CurrentAddressBook() const {
  CPsUserCtrl* user = m_users ? m_users->GetUserCtrl(-1) : nullptr;
  return user ? user->GetCtrl(2) : nullptr;
}

void CGorselApp::LoadResolveList() {
  std::string current;
  if (m_users) m_users->GetUserName(m_users->CurrentIndex(), &current);
  // The list is read once per user, since Run() and both dialogs may call this in turn. After
  // DeleteResolveList the count stays 0 for that user, and the file is not looked at again until
  // the user changes.
  if (m_listLoaded && current == m_listUser) return;
  m_list.RemoveAll();
  m_listLoaded = true;
  m_listUser = current;
  m_listCount = 0;
  m_listExisted = false;
  CPsCtrl* control = CurrentAddressBook();
  m_listPath = control ? control->GetEmailResolveFilePath() : std::string();
  if (m_listPath.empty()) return;
  // The stamp is taken before the reading. If a sync writes in between, the stamp is already out
  // of date and ResolveAndClear keeps the file; the other order could delete entries never read.
  m_listExisted = FileStamp(m_listPath, &m_listTime, &m_listSize);
  // A list that cannot be read counts no entries; it stays until a resolving succeeds.
  if (m_list.ReadFromFile(m_listPath) != kOk) m_list.RemoveAll();
  m_listCount = m_list.GetCount();
}

void CGorselApp::DeleteResolveList() {
  if (m_listPath.empty()) return;
  // DeleteFile refuses a read-only file.
  SetFileAttributes(m_listPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFile(m_listPath.c_str());
  m_list.RemoveAll();
  m_listCount = 0;
  m_listExisted = false;
}

// Needs LoadResolveList to have run, as it has in Run() and in both dialogs' OnInitDialog: the
// path and stamp compared below come from there. A result other than 0 leaves the file for another
// try.
int32_t CGorselApp::ResolveAndClear(int32_t resolveAll) {
  const int32_t result = ResolveForCurrentUser(resolveAll);
  if (result != 0) return result;
  // A sync that queued more contacts since the list was read keeps them for the next run.
  FILETIME time{};
  uint64_t size = 0;
  const bool exists = FileStamp(m_listPath, &time, &size);
  // Size and both halves of the time must agree, and the file must have been there at both
  // moments. If 400 bytes were read and the file now has 460, it stays.
  const bool unchanged = exists && m_listExisted && size == m_listSize &&
                         time.dwLowDateTime == m_listTime.dwLowDateTime &&
                         time.dwHighDateTime == m_listTime.dwHighDateTime;
  if (unchanged) DeleteResolveList();
  return result;
}

// ---- dialogs ------------------------------------------------------------------------------

void CGorselDialog::OpenHelp() const {
  CWinApp* app = AfxGetApp();
  if (!app) return;
  const ULONG_PTR context = HelpContextOf(m_nIDTemplate);
  app->WinHelp(context, context ? HELP_CONTEXT : HELP_CONTENTS);
}

BOOL CGorselDialog::OnHelpInfo(HELPINFO*) {
  OpenHelp();
  return TRUE;
}

// ---- prompt dialog --------------------------------------------------------------------------

BOOL CResolverPromptDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_nIDHelp = kPromptDialog;
  CheckDlgButton(kAlwaysResolve, m_app->m_options.m_setting1 == 1 ? BST_CHECKED : BST_UNCHECKED);
  m_app->LoadResolveList();
  return TRUE;
}

void CResolverPromptDlg::TakeAlwaysResolve() {
  // A cleared box changes nothing, so a stored 2 is not turned into 0.
  if (IsDlgButtonChecked(kAlwaysResolve) == BST_CHECKED) m_app->m_options.m_setting1 = 1;
  m_app->m_options.Save();
}

void CResolverPromptDlg::OnOK() {
  [[maybe_unused]] CWaitCursor wait;
  TakeAlwaysResolve();
  m_app->ResolveAndClear(0);
  EndDialog(IDOK);
}

BOOL CResolverPromptDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // OK is not listed here: it goes on to the base class, which calls OnOK. Advanced Options ends
  // the dialog with its own id, the one result after which RunPromptLoop goes on.
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case kResolveOnNextSync:
        TakeAlwaysResolve();
        EndDialog(kResolveOnNextSync);
        return TRUE;
      case kAdvancedOptions:
        EndDialog(kAdvancedOptions);
        return TRUE;
      case IDHELP:
        OpenHelp();
        return TRUE;
      case kAlwaysResolve:
        return TRUE;  // taken only by the two resolve buttons
      default:
        break;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

// ---- options dialog -------------------------------------------------------------------------

BOOL CResolverOptionsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // OnUserChanged calls this method again for the new user; the guard keeps the About item from
  // being added to the system menu twice.
  if (m_firstInit) {
    std::string about;
    if (m_app->m_messages.LoadText(kAboutMenuString, &about)) {
      if (CMenu* menu = GetSystemMenu(FALSE)) {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, kAboutCommand, about.c_str());
      }
    }
    HICON icon = LoadIcon(QM_THIS_MODULE(), MAKEINTRESOURCE(kProgramIcon));
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
  }
  m_nIDHelp = kOptionsDialog;
  FillUserCombo();
  const int count = int(SendDlgItemMessage(kUserList, CB_GETCOUNT));
  if (!m_userName.empty()) {
    for (int i = 0; i < count; ++i) {
      if (CompareNoCase(ItemText(this, kUserList, i), m_userName) == 0) {
        SendDlgItemMessage(kUserList, CB_SETCURSEL, WPARAM(i));
        break;
      }
    }
  }
  const int selected = int(SendDlgItemMessage(kUserList, CB_GETCURSEL));
  if (selected >= 0) m_userName = ItemText(this, kUserList, selected);
  m_app->m_userName = m_userName;
  m_app->m_options.LoadForUser(m_userName);
  m_app->LoadResolveList();
  SetDlgItemText(kCount, FormatText("%d", m_app->m_listCount).c_str());
  CheckGroup(this, kDetectAutomatic, m_app->m_options.m_setting3);
  CheckGroup(this, kActionPrompt, m_app->m_options.m_setting1);
  // Comes after the steps above because it reads the list's count and the detection button they
  // set.
  UpdateControls();
  m_firstInit = false;
  return TRUE;
}

void CResolverOptionsDlg::FillUserCombo() {
  SendDlgItemMessage(kUserList, CB_RESETCONTENT);
  config::CPsUserList* users = m_app->m_users.get();
  if (!users) return;
  auto add = [&](int32_t index) {
    std::string name;
    if (!users->GetUserName(index, &name)) return;
    const LRESULT item =
        SendDlgItemMessage(kUserList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    // The position in the combo box need not be the index in the list: in call mode 1 the current
    // user, say index 2, is the only item and sits at position 0. OnUserChanged reads the index
    // back from here.
    if (item >= 0) SendDlgItemMessage(kUserList, CB_SETITEMDATA, WPARAM(item), LPARAM(index));
  };
  if (m_app->m_callMode == 1) add(users->CurrentIndex());
  if (SendDlgItemMessage(kUserList, CB_GETCOUNT) == 0)
    for (int32_t i = 0; i < users->Count(); ++i) add(i);
}

void CResolverOptionsDlg::UpdateControls() {
  CPsCtrl* control = m_app->CurrentAddressBook();
  const bool usable = control && control->m_storeCode == kStoreOutlook;
  // Resolve works through the list and needs entries in it; Resolve All scans the contacts, so an
  // empty list does not stop it.
  GetDlgItem(IDOK)->EnableWindow(usable && m_app->m_listCount > 0);
  GetDlgItem(kResolveAll)->EnableWindow(usable);
  GetDlgItem(kCountText)->ShowWindow(usable ? SW_SHOW : SW_HIDE);
  GetDlgItem(kCount)->ShowWindow(usable ? SW_SHOW : SW_HIDE);
  GetDlgItem(kNotice)->ShowWindow(usable ? SW_HIDE : SW_SHOW);
  std::string notice;
  if (!usable) m_app->m_messages.LoadText(kNotConfiguredString, &notice);
  SetDlgItemText(kNotice, notice.c_str());
  // With detection "Not Installed" the sync resolves by itself: the action does not apply.
  const bool actions = IsDlgButtonChecked(kDetectNotInstalled) != BST_CHECKED;
  for (int id : {kActionPrompt, kActionAutomatic, kActionManual}) GetDlgItem(id)->EnableWindow(actions);
}

void CResolverOptionsDlg::SaveSettings() {
  // 0 means that no button is checked, and the stored value is kept. Otherwise the distance from
  // the first id is stored: the second button gives 1.
  const int detection = GetCheckedRadioButton(kDetectAutomatic, kDetectInstalled);
  if (detection) m_app->m_options.m_setting3 = uint32_t(detection - kDetectAutomatic);
  // A greyed button still counts as checked, so the action is kept while detection is set to Not
  // Installed.
  const int action = GetCheckedRadioButton(kActionPrompt, kActionManual);
  if (action) m_app->m_options.m_setting1 = uint32_t(action - kActionPrompt);
  m_app->m_options.Save();
}

void CResolverOptionsDlg::Resolve(int32_t resolveAll) {
  [[maybe_unused]] CWaitCursor wait;
  SaveSettings();
  m_app->ResolveAndClear(resolveAll);
  EndDialog(IDOK);
}

void CResolverOptionsDlg::OnOK() { Resolve(0); }

void CResolverOptionsDlg::OnUserChanged() {
  const LRESULT item = SendDlgItemMessage(kUserList, CB_GETCURSEL);
  if (item < 0) return;
  m_userName = ItemText(this, kUserList, int(item));
  const LRESULT data = SendDlgItemMessage(kUserList, CB_GETITEMDATA, WPARAM(item));
  const int32_t index = data == CB_ERR ? 0 : int32_t(data);
  config::CPsUserList* users = m_app->m_users.get();
  // Picking the same user again returns here, so radio buttons not saved yet keep their state. A
  // real change loads the new user's options over them.
  if (!users || index == users->CurrentIndex()) return;
  if (index >= 0 && index < users->Count()) users->SetCurrentUser(index);
  OnInitDialog();
}

BOOL CResolverOptionsDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if (id == kUserList && code == CBN_SELCHANGE) {
    OnUserChanged();
    return TRUE;
  }
  if (code == BN_CLICKED) {
    switch (id) {
      case kResolveAll:
        Resolve(1);
        return TRUE;
      case kSaveOnly:
        SaveSettings();
        EndDialog(IDOK);
        return TRUE;
      case IDHELP:
        OpenHelp();
        return TRUE;
      // The buttons are automatic and have moved the check already. Only the look follows here;
      // nothing is stored until SaveSettings.
      case kDetectAutomatic:
      case kDetectNotInstalled:
      case kDetectInstalled:
      case kActionPrompt:
      case kActionAutomatic:
      case kActionManual:
        UpdateControls();
        return TRUE;
      default:
        break;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CResolverOptionsDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command for itself, so kAboutCommand can arrive as
  // any of sixteen values.
  if (id >= kAboutCommand && id <= kAboutCommand + 15) {
    CAboutDlg about;
    about.DoModal();
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

// ---- notice and about -----------------------------------------------------------------------

BOOL CResolverNoticeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  EndDialog(IDOK);
  return TRUE;
}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(kNotice, kBuildText);
  SetDlgItemText(kLegalLine, kLegalNotice);
  return TRUE;
}

}  // namespace qm::gorsel
