// The analyzer's dialogs. Their templates and the about-box string are the program's own: ids
// and captions are fixed, the layout is the platform's business.
#include "analyzer/analyzer_dialog.h"

#include "analyzer/call_tracker.h"
#include "analyzer/program.h"

namespace {

// Runs the analyzer interactively over an analysis object that the caller owns. RunAnalyzerDialog
// shows the main dialog modally. The dialog's button clicks reach the handlers through OnCommand,
// and its about entry, added to the system menu at start-up, comes back through OnSysCommand.
// Analyze runs to its end inside the click handler, and the handler then copies the result into
// the edit fields. The analysis object's m_completion decides whether the log can be opened, so
// the button state is refreshed after each run. The ids below tie the control tables to these
// handlers.
constexpr int kStaticId = -1;
constexpr int kAnalyzeId = 1000;
constexpr int kShowLogId = 1001;
constexpr int kLogFileId = 1002;
constexpr int kVersionId = 1003;
constexpr int kResultId = 1004;
constexpr int kAboutVersionId = 1005;
constexpr int kAboutNoticeId = 1006;
// A multiple of 16, because Windows uses the low four bits of a system command id itself and
// OnSysCommand masks them off.
constexpr UINT kAboutCommand = 16;
constexpr UINT kAboutString = 101;
constexpr UINT kIconId = 128;

const qm::ControlTemplate kAnalyzerControls[] = {
    {kStaticId, qm::ControlKind::kIcon, "128"},
    {kStaticId, qm::ControlKind::kStatic,
     "The Quillmere\xAE Analyzer will scan your system to determine if the product is properly installed, "
     "and "
     "will look for and report potential problems."},
    {kStaticId, qm::ControlKind::kStatic,
     "The resulting log will be written to your Palm OS\xAE User Quillmere folder."},
    {kAnalyzeId, qm::ControlKind::kPushButton, "&Analyze"},
    {kShowLogId, qm::ControlKind::kPushButton, "&Show Log"},
    {IDOK, qm::ControlKind::kDefPushButton, "&Done"},
    {IDCANCEL, qm::ControlKind::kPushButton, "Cancel"},
    {kStaticId, qm::ControlKind::kStatic, "Log File:  "},
    {kLogFileId, qm::ControlKind::kEdit, "", ES_READONLY},
    {kStaticId, qm::ControlKind::kStatic, "Result:  "},
    {kResultId, qm::ControlKind::kEdit, "", ES_READONLY},
    {kVersionId, qm::ControlKind::kStatic, "{Version}"},
};

const qm::ControlTemplate kAboutControls[] = {
    {kStaticId, qm::ControlKind::kIcon, "128"},
    {kStaticId, qm::ControlKind::kStatic, "Quillmere\xAE Analyzer"},
    {kAboutNoticeId, qm::ControlKind::kStatic, ""},
    {kAboutVersionId, qm::ControlKind::kStatic, ""},
    {IDOK, qm::ControlKind::kDefPushButton, "OK"},
};

}  // namespace

// The template numbers 102 and 100 must match the ones the two constructors pass to CDialog.
QM_DIALOG_TABLE({102, "Quillmere\xAE Analyzer", nullptr, 0, QM_CONTROLS(kAnalyzerControls)},
                {100, "About Quillmere\xAE Analyzer", nullptr, 0, QM_CONTROLS(kAboutControls)})
QM_STRING_TABLE({kAboutString, "&About Quillmere\xAE Analyzer..."})

namespace qm {

// The analysis is held by reference and must outlive the dialog; the path is copied.
CQMRAnalyzerDlg::CQMRAnalyzerDlg(CQMRAnalyze& analysis, const CPsPath& reportPath)
    : CDialog(102), m_analysis(analysis), m_reportPath(reportPath) {}

BOOL CQMRAnalyzerDlg::OnInitDialog() {
  QMR_TRACE("CQMRAnalyzerDlg::OnInitDialog");
  CDialog::OnInitDialog();
  char about[256] = {};
  if (LoadString(QM_THIS_MODULE(), kAboutString, about, sizeof about) > 0) {
    // FALSE asks for this window's own copy of the system menu, which may be changed; TRUE would
    // reset it to the default.
    if (CMenu* menu = GetSystemMenu(FALSE)) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, kAboutCommand, about);
    }
  }
  HICON icon = ::LoadIcon(QM_THIS_MODULE(), MAKEINTRESOURCE(kIconId));
  SetIcon(icon, TRUE);
  SetIcon(icon, FALSE);
  SetDlgItemText(kVersionId, kAnalyzerVersion);
  EnableOKButton();
  return TRUE;
}

BOOL CQMRAnalyzerDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == kAnalyzeId) {
      OnAnalyze();
      return TRUE;
    }
    if (LOWORD(wParam) == kShowLogId) {
      OnShowLog();
      return TRUE;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CQMRAnalyzerDlg::OnSysCommand(UINT id, LPARAM lParam) {
  QMR_TRACE("CQMRAnalyzerDlg::OnSysCommand");
  // With the low four bits masked, 0x0013 still matches 16. Other ids must reach the base class,
  // or moving and closing from the system menu would stop working.
  if ((id & 0xFFF0) == kAboutCommand) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

void CQMRAnalyzerDlg::EnableOKButton() {
  QMR_TRACE("CQMRAnalyzerDlg::EnableOKButton");
  // Acts on Show Log, not on the button with id IDOK, which stays usable whatever the state of the
  // analysis.
  if (CWnd* button = GetDlgItem(kShowLogId)) button->EnableWindow(m_analysis.m_completion == 0);
}

void CQMRAnalyzerDlg::OnAnalyze() {
  QMR_TRACE("CQMRAnalyzerDlg::OnAnalyze");
  BeginWaitCursor();
  // Both fields are emptied first so that they don't show the previous run's values as the new
  // one's.
  SetDlgItemText(kResultId, "");
  SetDlgItemText(kLogFileId, "");
  m_analysis.m_reportPath = m_reportPath.Text();
  m_analysis.Analyze();
  SetDlgItemText(kResultId, ResultText(m_analysis).c_str());
  SetDlgItemText(kLogFileId, m_reportPath.Text().c_str());
  EnableOKButton();
  EndWaitCursor();
}

void CQMRAnalyzerDlg::OnShowLog() { ShowReportLog(m_reportPath.Text()); }

CAboutDlg::CAboutDlg() : CDialog(100) {}

BOOL CAboutDlg::OnInitDialog() {
  QMR_TRACE("CAboutDlg::OnInitDialog");
  CDialog::OnInitDialog();
  // The template leaves this control and the version control empty, so both are filled once the
  // base class has initialized the dialog.
  SetDlgItemText(kAboutNoticeId,
                 "Examines the installation of Quillmere\xAE and writes what it finds to a report.");
  SetDlgItemText(kAboutVersionId, kAnalyzerVersion);
  return TRUE;
}

void RunAnalyzerDialog(CQMRAnalyze& analysis, const CPsPath& reportPath) {
  QMR_TRACE("RunAnalyzerDialog");
  CQMRAnalyzerDlg dialog(analysis, reportPath);
  CWinApp* app = AfxGetApp();
  if (app) app->m_pMainWnd = &dialog;
  dialog.DoModal();
  // The dialog is a local object, so the application's pointer to it must be cleared before this
  // function returns.
  if (app) app->m_pMainWnd = nullptr;
}

}  // namespace qm
