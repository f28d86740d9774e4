// `CMarletDlg`: the support utility's dialog (template 102). It runs the start steps when it
// opens, keeps Save enabled only while a data kind is checked, and on Save shows what
// support_utility.cpp's save reports.
#pragma once

#include "platform/classlib/dialogs.h"
#include "supportutil/support_utility.h"
#include "supportutil/xceed_zip.h"

namespace qm::support {

class CMarletDlg : public CDialog {
 public:
  CMarletDlg();
  ~CMarletDlg() override;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;

  // Tests: the longest wait of a save for the analyzer (the machine's milliseconds).
  DWORD m_analyzerWait = kAnalyzerWait;

 private:
  void UpdateSave();
  void OnSave();

  SupportFolders m_folders;
  CXceedZip m_zip;
  HANDLE m_analyzer = nullptr;
};

}  // namespace qm::support
