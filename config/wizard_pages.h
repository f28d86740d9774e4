// The set-up wizard's pages: a failed synchronisation, the handheld user, the desktop program for
// all four conduits, the questions on where the newest data is, and the final page; and the
// reminder that guards the conduits' Advanced Options.
#pragma once

#include <cstdint>

#include "config/prop_sheet.h"

namespace qm::config {

// Gives the four conduits the wizard's program: 0 none, "Cust" each keeps its own, else the code
// for all (the choice becomes "Cust" when one conduit cannot take it). Conduits left without a
// program get "None" under "Cust" or 0. Returns the code in effect.
uint32_t ApplyWizardProgram(uint32_t code);

// The base of the wizard's pages: the sheet's wizard buttons.
class CWizardPage : public CSheetPage {
 public:
  using CSheetPage::CSheetPage;

 protected:
  void SetButtons(DWORD buttons);
  // The current user's name ("" when none).
  static std::string CurrentUserName();
};

class CUpgradeWizPage : public CWizardPage {
 public:
  enum : int { kFailedList = 1204, kFixedText = 1201, kOverwriteDesktop = 1205, kOverwriteHandheld = 1206 };
  CUpgradeWizPage() : CWizardPage(kUpgradeWizPage) {}
  BOOL OnSetActive() override;
};

class CPalmUserWizPage : public CWizardPage {
 public:
  enum : int { kUserList = 1267 };
  CPalmUserWizPage() : CWizardPage(kUserWizPage) {}
  BOOL OnSetActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CListBox& List();
  void UpdateButtons();
  CListBox m_list;
};

class CGeneralWizPage : public CWizardPage {
 public:
  enum : int { kVersionText = 1101, kUserCombo = 1209, kProgramList = 1268 };
  CGeneralWizPage() : CWizardPage(kGeneralWizPage) {}
  BOOL OnSetActive() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void Activate();
  void UpdateButtons();
  CListBox m_list;
  CComboBox m_users;
};

class CSyncQuestions : public CWizardPage {
 public:
  enum : int {
    kUserText = 1082,
    kDesktopAnswer = 1179,
    kHandheldAnswer = 1180,
    kMergeAnswer = 1181,
    kCustomAnswer = 1182
  };
  CSyncQuestions() : CWizardPage(kSyncQuestionsPage) {}
  BOOL OnSetActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnAnswer();

 private:
  int CheckedAnswer() const;
  void UpdateButtons();
};

class CFinalWizPage : public CWizardPage {
 public:
  enum : int { kUserText = 1082, kInstalledText = 1176, kFinishText = 1185, kRunNowButton = 1177 };
  CFinalWizPage() : CWizardPage(kFinalWizPage) {}
  BOOL OnSetActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

// Dialog 121: after changing Advanced Options the next HotSync should overwrite one side.
class CReminderDlg : public CDialog {
 public:
  enum : int { kReminderText = 1198, kDontRemind = 1073 };
  explicit CReminderDlg(uint32_t storeCode, CWnd* parent = nullptr)
      : CDialog(kReminderDialog, parent), m_storeCode(storeCode) {}
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  uint32_t m_storeCode;
};

// True when the user asked not to be reminded, or confirms the reminder for the store `value`.
bool ConfirmAdvancedOptions(CWnd* parent, uint32_t value);

}  // namespace qm::config
