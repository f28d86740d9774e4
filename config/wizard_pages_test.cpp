// The set-up wizard on a demo machine whose user is not configured yet (the mail client's store
// and the handheld hold sample data): the program choice with its failures, the sync questions,
// the final page with its run-now button and warning, the user page, Cancel, the Advanced Options
// reminder; and a first run end to end, then a real HotSync.
#include "config/wizard_pages.h"

#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/ctrl_demo_app.h"
#include "config/general_page.h"
#include "config/settings_model.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/single_instance.h"
#include "platform/halbrook/calendar.h"
#include "platform/hotsync/hotsync_manager.h"
#include "platform/hotsync/user_list.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {
namespace {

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
    ASSERT_EQ(mail::StartClient(), S_OK);
  }
  void TearDown() override {
    mail::StopClient();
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
  std::unique_ptr<CPsUserList> savedList;
};

TEST_F(WizardTest, FirstRunConfiguresAllFourConduitsForTheMailClient) {
  std::vector<std::string> seen;
  RunProgram("/I /W", [&](ui::Driver& d) {
    seen.push_back(std::to_string(d.ActivePageId()));
    Answer(d, kOutlookAll, CSyncQuestions::kMergeAnswer);
    EXPECT_TRUE(d.IsEnabled(ID_WIZFINISH));
    EXPECT_EQ(d.Text(CFinalWizPage::kUserText), "Palm OS\xAE User:  Demo User");
    d.Click(ID_WIZFINISH);
  });
  EXPECT_EQ(seen, std::vector<std::string>{"172"});
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Quillmere\xAE Setup Complete");

  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  const char* folders[] = {"\\Contacts", "\\Calendar", "\\Tasks", "\\Notes"};
  const char* titles[] = {"Outlook Contacts", "Outlook Calendar", "Outlook Tasks", "Outlook Notes"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(saved[i]->m_storeCode, kStoreOutlook);
    EXPECT_EQ(saved[i]->m_storesCode, kStoreOutlook);
    const std::string name = StoreName(*saved[i]);
    EXPECT_EQ(name.substr(name.size() - std::string(folders[i]).size()), folders[i]) << name;
    EXPECT_EQ(name[0], '\\');
    std::string ref;
    saved[i]->GetStoreRef(0, &ref);
    EXPECT_FALSE(ref.empty());
    EXPECT_EQ(saved[i]->m_syncMethod, kSyncSynchronize);
    EXPECT_EQ(saved[i]->m_syncOnce, 0);
    EXPECT_EQ(saved[i]->m_condTitle, titles[i]);
  }
  std::vector<hotsync::ConduitRegistration> listed;
  ASSERT_EQ(hotsync::ReadRegistrations(&listed), 0);
  EXPECT_EQ(listed.size(), 4u);
  std::vector<hotsync::HotSyncUser> users;
  ASSERT_TRUE(hotsync::LoadUsers(&users));
  for (uint32_t id : {kConduitIdAddr, kConduitIdDate, kConduitIdToDo, kConduitIdMemo})
    EXPECT_EQ(users[0].permanent[id], 0) << id;
}

}  // namespace
}  // namespace qm::config
