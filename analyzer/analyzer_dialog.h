// The analyzer's dialog 102 (Analyze, Show Log, the report path and the result line) and its
// about box 100, over the program-wide analysis object.
#pragma once

#include "analyzer/analyze.h"
#include "foundation/ps_path.h"
#include "platform/classlib/dialogs.h"

namespace qm {

class CQMRAnalyzerDlg : public CDialog {
 public:
  CQMRAnalyzerDlg(CQMRAnalyze& analysis, const CPsPath& reportPath);

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;

  // Show Log is enabled exactly when an analysis has completed in this run.
  void EnableOKButton();
  void OnAnalyze();
  void OnShowLog();

 private:
  CQMRAnalyze& m_analysis;
  CPsPath m_reportPath;
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  BOOL OnInitDialog() override;
};

// The interactive run: dialog 102 as the application's main window, modal.
void RunAnalyzerDialog(CQMRAnalyze& analysis, const CPsPath& reportPath);

}  // namespace qm
