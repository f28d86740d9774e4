// The e-mail address resolver Gorsel: after a sync it waits for the HotSync windows to close and
// has the desktop store module check the names of the contacts the sync queued in the user's
// resolve list; started by hand it edits the user's resolve options, resolves the queue or scans
// every contact. The application object holds the run's state; the dialogs work on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error_box.h"
#include "foundation/message_template.h"
#include "foundation/resolve_email.h"
#include "foundation/user_list.h"
#include "platform/classlib/dialogs.h"
#include "platform/interfaces/ol_root.h"

namespace qm::gorsel {

constexpr const char* kWindowClass = "CGorselApp";
constexpr const char* kOptionsTitle = "Quillmere\xAE -- Outlook E-Mail Resolver Options";
constexpr const char* kHelpFileName = "Brenlow.HLP";
constexpr const char* kStoreModuleName = "Vantry.SAM";
constexpr const char* kBuildText = "2.507 (172)";
// The box of a start by hand that finds a resolver running.
constexpr const char* kAlreadyRunningText =
    "Quillmere\xAE E-Mail Address Resolver is already active.\n\nPlease finish with it before starting it "
    "again.";

enum : UINT {
  kAboutDialog = 100,
  kOptionsDialog = 102,
  kPromptDialog = 129,
  kNoticeDialog = 130,
  kAboutCommand = 16,
  kProgramIcon = 128,
};
// Strings of the program's table.
enum : UINT {
  kUnexpectedErrorTitle = 2001,
  kSupportLineString = 2140,
  kAboutMenuString = 101,
  kNotConfiguredString = 102,
  kRoot522String = 1060,
  kRoot523String = 1065,
  kRoot524String = 1075,  // 1075 to 1077
  kUnableToFindModule = 2101,
  kUnableToAttach = 2102,
  kCheckOutlookInstalled = 2103,
  kModuleMissingString = 2150,
  kCannotLoadString = 2151,
  kCheckMapiString = 2152,
  kMapiMissingString = 2154,
  kMapiConflictString = 2155,  // and 2156
  kMapiUnknownString = 2157,
  kWrongVersionString = 2158,
};
enum : int {
  kAdvancedOptions = 1021,
  kResolveOnNextSync = 1022,
  kAlwaysResolve = 1023,
  kUserList = 1081,
  kCountText = 1019,
  kCount = 1006,
  kNotice = 1014,
  kResolveAll = 1008,
  kSaveOnly = 1009,
  kDetectAutomatic = 1015,
  kDetectNotInstalled = 1016,
  kDetectInstalled = 1017,
  kActionPrompt = 1010,
  kActionAutomatic = 1011,
  kActionManual = 1012,
  kLegalLine = 1016,
};

// Help context of a dialog's template: 651 prompt, 652 options, 0 (the contents) for others.
ULONG_PTR HelpContextOf(UINT templateId);

class CGorselCommandLine : public CCommandLineInfo {
 public:
  void ParseParam(const char* param, BOOL isFlag, BOOL isLast) override;
  int32_t m_callMode = 0;
  std::string m_userName;
};

class CGorselApp : public CWinApp {
 public:
  CGorselApp();
  ~CGorselApp() override;

  // Ends at once when a resolver runs already; else does the run. Always FALSE.
  BOOL InitInstance() override;
  // Unregisters the window class when this run registered it.
  int ExitInstance() override;

  // The run after start-up and command line: wait (call mode 1), users, options, decision.
  void Run(int32_t callMode, const std::string& userName);
  // Flashes the notice, then waits while the HotSync progress, problem and log windows exist.
  void WaitForHotSync();
  // The user list from the HotSync core path; the /U user when listed exactly; the options.
  void LoadUserList();
  // The prompt loop, starting with the prompt dialog or with the options dialog.
  void RunPromptLoop(bool startWithPrompt);
  // Runs a modal dialog as the program's main window.
  INT_PTR RunAsMainWindow(CDialog& dialog);

  // The current user's resolve list, loaded when the user changed; the entry count.
  void LoadResolveList();
  void DeleteResolveList();
  // ResolveForCurrentUser, then DeleteResolveList when it gave 0 and the list file is as it was
  // loaded.
  int32_t ResolveAndClear(int32_t resolveAll);

  // ---- the resolving run ----
  // 0 when the module resolved or there was nothing to do; the module's result when resolving
  // failed; the failure's code when the module or its root could not be had.
  int32_t ResolveForCurrentUser(int32_t resolveAll);
  bool AttachDesktopStore(CPsCtrl* control);
  void ReleaseDesktopStore();
  int32_t GetStoreRoot();
  int32_t ReleaseStoreRoot();
  void ShowResolveResult(int32_t result);
  // The program's error box (a title or text: a string id through BoxText, or a text; null: none);
  // the support line follows unless a caller turned it off for this box.
  int ShowError(int32_t code, const char* title, const char* text1, const char* text2, const char* text3,
                const char* text4, UINT icon);
  HWND MainWindow() const { return m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr; }
  CPsCtrl* CurrentAddressBook() const;

  int32_t m_callMode = 0;
  std::string m_userName;
  bool m_registeredClass = false;

  std::unique_ptr<config::CPsUserList> m_users;
  CResolveOptions m_options;
  CResolveEmailFile m_list;
  std::string m_listUser;  // whose list is loaded
  bool m_listLoaded = false;
  int32_t m_listCount = 0;
  std::string m_listPath;
  bool m_listExisted = false;  // and its time and size when loaded
  FILETIME m_listTime{};
  uint64_t m_listSize = 0;

  HMODULE m_storeModule = nullptr;
  IOLRoot* m_root = nullptr;
  int32_t m_rootHandle = 0;
  int32_t m_lastError = 0;
  CPsMessageTemplate m_messages;
  bool m_supportLine = true;
};

// Every dialog of the program: F1 opens the help at the dialog's context.
class CGorselDialog : public CDialog {
 public:
  explicit CGorselDialog(UINT templateId) : CDialog(templateId) {}
  BOOL OnHelpInfo(HELPINFO* info) override;
  void OpenHelp() const;
};

class CResolverPromptDlg : public CGorselDialog {
 public:
  explicit CResolverPromptDlg(CGorselApp* app) : CGorselDialog(kPromptDialog), m_app(app) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;

  CGorselApp* m_app;
  std::string m_userName;

 private:
  void TakeAlwaysResolve();
};

class CResolverOptionsDlg : public CGorselDialog {
 public:
  explicit CResolverOptionsDlg(CGorselApp* app) : CGorselDialog(kOptionsDialog), m_app(app) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnOK() override;

  void FillUserCombo();
  void UpdateControls();
  void SaveSettings();
  void OnUserChanged();
  void Resolve(int32_t resolveAll);

  CGorselApp* m_app;
  std::string m_userName;
  bool m_firstInit = true;
};

// Shows for a moment while the resolver starts after a sync: it ends itself at once.
class CResolverNoticeDlg : public CGorselDialog {
 public:
  CResolverNoticeDlg() : CGorselDialog(kNoticeDialog) {}
  BOOL OnInitDialog() override;
};

class CAboutDlg : public CGorselDialog {
 public:
  CAboutDlg() : CGorselDialog(kAboutDialog) {}
  BOOL OnInitDialog() override;
};

}  // namespace qm::gorsel
