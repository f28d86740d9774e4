// The set-up wizard's fixture: a demo machine whose user is not configured yet (the mail client's
// store and the handheld hold sample data), the program run in process under a test's answers,
// the control files as saved, and real HotSync runs. Shared by the wizard's tests and the runs
// that start from a machine the wizard configured.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/ctrl_demo_app.h"
#include "config/general_page.h"
#include "config/wizard_pages.h"
#include "foundation/user_list.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {

constexpr const char* kOutlookAll = "Outlook 97, 98, 2000 for all conduits";
constexpr const char* kSchedAll = "Schedule+ 7.0, 7.5 for all conduits";
constexpr const char* kCustomize = "Customize the selection by conduit";

class WizardTest : public ConfigMachineTest {
 protected:
  WizardTest() {
    makeOptions.demo = true;
    makeOptions.configured = false;
  }
  void SetUp() override {
    ConfigMachineTest::SetUp();
    if (HasFatalFailure()) return;
    // The mail client runs during the wizard: the default folders are found without starting it.
    if (clientRuns) {
      ASSERT_EQ(mail::StartClient(), S_OK);
    }
  }
  void TearDown() override {
    if (clientRuns) mail::StopClient();
    ConfigMachineTest::TearDown();
  }
  // Runs the program with `switches`; `drive` answers each dialog (sheet or not) that waits.
  void RunProgram(const std::string& switches, std::function<void(ui::Driver&)> drive) {
    ui::SetDialogHandler([&](ui::Driver& d) {
      drive(d);
      return true;
    });
    ParseConfigCommandLine(switches);
    CCtrlDemoApp app;
    app.RunSetup();
  }
  // The wizard's way through: program, answer, Finish.
  static void Answer(ui::Driver& d, const char* program, int answer) {
    ASSERT_EQ(d.ActivePageId(), kGeneralWizPage);
    ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, program));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    ASSERT_EQ(d.ActivePageId(), kSyncQuestionsPage);
    if (answer) {
      ASSERT_TRUE(d.Click(answer));
    }
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    ASSERT_EQ(d.ActivePageId(), kFinalWizPage);
  }
  // The demo user's four controls as saved (Address Book, Date Book, To Do List, Memo Pad).
  std::vector<const CPsCtrl*> SavedControls(int32_t user = 0) {
    savedList = std::make_unique<CPsUserList>();
    savedList->Load("C:\\Palm");
    std::vector<const CPsCtrl*> out;
    CPsUserCtrl* ctrl = savedList->GetUserCtrl(user);
    if (!ctrl || ctrl->LoadExisting() != kOk) return out;
    for (int32_t kind : {2, 1, 4, 8}) out.push_back(ctrl->GetCtrl(kind));
    return out;
  }
  static std::string StoreName(const CPsCtrl& ctrl) {
    std::string name;
    ctrl.GetStoreName(0, &name);
    return name;
  }
  // A real HotSync; its store module starts the mail client itself, as on a user's machine.
  // What HotSync.exe printed (the second form returns its exit code).
  std::string HotSyncStartingTheClient() {
    std::string summary;
    HotSyncStartingTheClient(&summary);
    return summary;
  }
  int HotSyncStartingTheClient(std::string* summary) {
    savedList.reset();
    if (clientRuns) mail::StopClient();
    clientRuns = false;
    unsetenv("QM_JOURNAL_ONLY");
    return RunHotSync(summary);
  }
  std::unique_ptr<CPsUserList> savedList;
  bool clientRuns = true;
};

class ConfiguredWizardTest : public WizardTest {
 protected:
  ConfiguredWizardTest() { makeOptions.configured = true; }  // the demo user's Address Book is set up
};

class WizardWithoutClientTest : public WizardTest {
 protected:
  WizardWithoutClientTest() { clientRuns = false; }  // starting one is only journaled
};

}  // namespace qm::config
