/*
 * Drives the General page through a real run of the property sheet and checks both what the page
 * shows and what reaches the four controls. The fixture loads the users and gives the controls
 * identical settings; a test then changes one or more of them and opens the sheet with OnPage.
 * Expectations inside the callback see the live page, while those after it see what is left once
 * the sheet has closed.
 */
#include "config/general_page.h"

#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/settings_model.h"
#include "foundation/hotsync_registry.h"
#include "foundation/single_instance.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {
namespace {

using General = CGeneralPropPage;

class GeneralPageTest : public ConfigMachineTest {
 protected:
  void SetUp() override {
    ConfigMachineTest::SetUp();
    ASSERT_TRUE(RegisterMainWindowClass(kWindowClass, GetModuleHandle(nullptr)));
    ASSERT_TRUE(LoadUserList());
    // The tests dereference these pointers without checking, so a missing control has to stop the
    // test here.
    for (CPsCtrl* c : Ctx().current) ASSERT_NE(c, nullptr);
    // Identical values give CommonValue a shared answer, so a difference seen later comes from the
    // test's own change.
    SetAll(kStoreOutlook, kSyncSynchronize, 0, kConflictAddBoth);
  }
  void SetAll(uint32_t store, int32_t method, int32_t once, int32_t conflict) {
    for (CPsCtrl* c : Ctx().current) {
      c->m_storeCode = store;
      c->m_syncMethod = method;
      c->m_syncOnce = once;
      c->m_conflictRule = conflict;
    }
  }
  CPsCtrl& Memo() { return *Ctx().current[3]; }
  // Opens the property sheet on the General page and hands it to `drive`; then Cancel.
  void OnPage(std::function<void(ui::Driver&)> drive) {
    // Shows that the callback really ran; without it, a sheet that did not open would let the
    // expectations inside be skipped unnoticed.
    bool driven = false;
    ui::SetDialogHandler([&](ui::Driver& d) {
      // Takes just the dialog with template id 0, the sheet itself, and leaves other dialogs
      // unhandled here.
      if (d.TemplateId() != 0) return false;
      EXPECT_EQ(d.ActivePageId(), kGeneralPage);
      drive(d);
      driven = true;
      return true;
    });
    RunControlsSheet();
    EXPECT_TRUE(driven);
  }
};

// Checks the Memo Pad exception from both sides. With control 3 on kStoreSchedPlus and its method
// off, the shared method is still synchronize, yet the program comparison that includes it finds a
// difference. Back on Outlook, the same method counts again and the result is empty.
TEST_F(GeneralPageTest, CommonValuesLeaveOutAMemoPadOnTheCalendarStore) {
  Memo().m_storeCode = kStoreSchedPlus;
  Memo().m_syncMethod = kSyncOff;
  auto method = [](const CPsCtrl& c) { return int64_t(c.m_syncMethod); };
  auto program = [](const CPsCtrl& c) { return int64_t(c.m_storeCode); };
  EXPECT_EQ(CommonValue(method), kSyncSynchronize);
  EXPECT_EQ(CommonValue(program, true), std::nullopt);
  Memo().m_storeCode = kStoreOutlook;
  EXPECT_EQ(CommonValue(method), std::nullopt);
  // Moves the difference to control 1 while the Memo Pad agrees, showing that a mismatch outside
  // the Memo Pad counts too.
  Ctx().current[1]->m_syncMethod = kSyncOff;
  Memo().m_syncMethod = kSyncSynchronize;
  EXPECT_EQ(CommonValue(method), std::nullopt);

  // Restores the left-out Memo Pad, so the page must show synchronize as the method but "Multiple"
  // as the program.
  Memo().m_storeCode = kStoreSchedPlus;
  Memo().m_syncMethod = kSyncOff;
  Ctx().current[1]->m_syncMethod = kSyncSynchronize;
  OnPage([](ui::Driver& d) {
    EXPECT_EQ(d.ItemData(General::kMethodCombo)[size_t(d.Selection(General::kMethodCombo))],
              kSyncSynchronize);
    EXPECT_EQ(d.SelectedText(General::kProgramCombo), "Multiple");
    EXPECT_EQ(d.Text(General::kVersionText), kBuildText);
    EXPECT_EQ(d.Text(General::kConflictLabel), "&Conflict Resolution:");
  });
}

// Runs through the methods and checks the box, the enabled states and the stored values together.
// Off leaves the box clear but enabled, so the conflict combo is disabled; handheld-to-desktop
// ticks it, which enables the combo.
TEST_F(GeneralPageTest, MethodChoiceSetsTheDoOnceBoxAndTheControls) {
  struct Case {
    int32_t method;
    int once;
    bool onceEnabled, conflictEnabled;
  } cases[] = {
      {kSyncOff, BST_UNCHECKED, true, false},
      {kSyncHandheldToDesktop, BST_CHECKED, true, true},
      {kSyncResyncOnce, BST_CHECKED, false, true},
      {kSyncSynchronize, BST_UNCHECKED, false, true},
  };
  OnPage([&](ui::Driver& d) {
    for (const Case& c : cases) {
      ASSERT_TRUE(d.SelectData(General::kMethodCombo, c.method));
      EXPECT_EQ(d.Check(General::kOnceBox), c.once) << c.method;
      EXPECT_EQ(d.IsEnabled(General::kOnceBox), c.onceEnabled) << c.method;
      EXPECT_EQ(d.IsEnabled(General::kConflictCombo), c.conflictEnabled) << c.method;
      for (CPsCtrl* ctrl : Ctx().current) {
        EXPECT_EQ(ctrl->m_syncMethod, c.method);
        // Comparing the stored flag with a button state works because BST_UNCHECKED is 0 and
        // BST_CHECKED is 1.
        EXPECT_EQ(ctrl->m_syncOnce, c.once);
      }
    }
    // Clicking the box past checked goes to clear, never to the indeterminate state.
    ASSERT_TRUE(d.SelectData(General::kMethodCombo, kSyncDesktopToHandheld));
    // Choosing the overwrite method ticked the box, so this click starts from the checked state.
    ASSERT_TRUE(d.Click(General::kOnceBox));
    EXPECT_EQ(d.Check(General::kOnceBox), BST_UNCHECKED);
    EXPECT_FALSE(d.IsEnabled(General::kConflictCombo));  // overwrite without do once
    EXPECT_EQ(Memo().m_syncOnce, 0);
  });
}

TEST_F(GeneralPageTest, IndeterminateDoOnceShowsDifferingConduits) {
  // The flags are now 0, 0, 0, 1, which have no common value.
  Memo().m_syncOnce = 1;
  OnPage([](ui::Driver& d) { EXPECT_EQ(d.Check(General::kOnceBox), BST_INDETERMINATE); });
}

// Follows one warning through a refusal and a second try. Cancel must bring back both the combo
// entry and the stored rule. The second choice reaches all four controls although the prepared
// answer is still Cancel, because the warning is not shown again.
TEST_F(GeneralPageTest, PublicFolderWarningOncePerRunAndCancelKeepsTheChoice) {
  CPsCtrl& address = *Ctx().current[0];
  address.SetStoreNameAndRef(1, "Public Contacts", "PUBREF");
  address.GetDataStore(1)->m_enabled = 1;
  // Checks the setup first: without a public folder in use there would be no warning to test.
  ASSERT_TRUE(UsesPublicFolder(address));
  answer = IDCANCEL;
  OnPage([&](ui::Driver& d) {
    EXPECT_EQ(d.Text(General::kConflictLabel), "&Conflict Resolution for Personal data:");
    ASSERT_TRUE(d.SelectData(General::kConflictCombo, kConflictUseHandheld));
    EXPECT_EQ(d.ItemData(General::kConflictCombo)[size_t(d.Selection(General::kConflictCombo))],
              kConflictAddBoth);
    EXPECT_EQ(address.m_conflictRule, kConflictAddBoth);
    ASSERT_TRUE(d.SelectData(General::kConflictCombo, kConflictUseHandheld));  // no second warning
    for (CPsCtrl* ctrl : Ctx().current) EXPECT_EQ(ctrl->m_conflictRule, kConflictUseHandheld);
  });
  // Exactly one title proves that the second choice opened no box.
  ASSERT_EQ(boxes, std::vector<std::string>{"Conflict Resolution Change Warning"});
  // The eight leading spaces match the indent the page puts before a conduit's name, so this finds
  // the list entry and not a mention elsewhere in the text.
  EXPECT_NE(texts[0].find("        Outlook Contacts\r\n"), std::string::npos);
}

TEST_F(GeneralPageTest, HiddenExpertAndTestButtonsAnswerTheirMnemonics) {
  OnPage([](ui::Driver& d) {
    EXPECT_FALSE(d.IsVisible(General::kExpertButton));
    // One key press is enough for both flags below, since the test command switches expert mode on
    // first.
    EXPECT_TRUE(d.Key("Alt+T"));
  });
  EXPECT_EQ(Ctx().flags.ExpertMode, 1);
  EXPECT_EQ(Ctx().flags.TestMode, 1);
}

TEST_F(GeneralPageTest, ConduitTitlesFollowThePrograms) {
  Memo().m_storeCode = kStoreSchedPlus;
  Ctx().current[2]->m_storeCode = kStoreNone;
  // The callback is empty because activating the page is what refreshes the titles.
  OnPage([](ui::Driver&) {});
  const char* titles[] = {"Outlook Contacts", "Outlook Calendar", "Tasks", "Sched+ Notes N/A"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Ctx().current[i]->m_condTitle, titles[i]);
}

// The made machine's mail client cannot give its folders: every conduit keeps its program and
// the combo shows that program again.
TEST_F(GeneralPageTest, AFailedProgramChoiceShowsTheProgramKept) {
  // The failed choice restores from the saved controls, so they need the same program as the
  // current ones for "None" to be the kept value.
  for (size_t i = 0; i < 4; ++i) Ctx().saved[i]->m_storeCode = kStoreNone;
  SetAll(kStoreNone, kSyncSynchronize, 0, kConflictAddBoth);
  OnPage([](ui::Driver& d) {
    EXPECT_EQ(d.SelectedText(General::kProgramCombo), "None");
    ASSERT_TRUE(d.SelectData(General::kProgramCombo, kStoreOutlook));
    EXPECT_EQ(d.SelectedText(General::kProgramCombo), "None");
  });
  // The failure must be reported to the user as well as undone.
  EXPECT_FALSE(boxes.empty());
  for (CPsCtrl* c : Ctx().current) EXPECT_EQ(c->m_storeCode, kStoreNone);
}

}  // namespace
}  // namespace qm::config
