/*
 * Runs the real sheet and wizard against a scripted user and checks which pages appear, under
 * which title and window class, and what help and the apply gate do. Tests set the flags in the
 * shared context first, because the sheet picks its pages while it is constructed. Most then pass
 * a lambda to the fixture's Run, which plays the user inside the modal loop and hands back the
 * dialog's result. Help calls are not observed directly but read back from the journal.
 */
#include "config/prop_sheet.h"

#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/settings_model.h"
#include "foundation/single_instance.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {
namespace {

class PropSheetTest : public ConfigMachineTest {
 protected:
  void SetUp() override {
    ConfigMachineTest::SetUp();
    ASSERT_TRUE(RegisterMainWindowClass(kWindowClass, GetModuleHandle(nullptr)));
  }
  // Runs the sheet with `drive` as the user; the pages seen on each activation are kept.
  int Run(std::function<void(ui::Driver&)> drive) {
    ui::SetDialogHandler([&](ui::Driver& d) {
      // The sheet is recognised by template id 0; a dialog with a template is declined here, so
      // the script is not run on a message box or notice that opens above the sheet.
      if (d.TemplateId() != 0) return false;
      title = d.Caption();
      className.resize(64);
      // GetClassName returns the length without the terminating null, so the second resize cuts
      // the 64-character buffer to the name itself.
      className.resize(size_t(GetClassName(d.Window(), className.data(), int(className.size()))));
      drive(d);
      return true;
    });
    return RunControlsSheet();
  }
  std::vector<std::string> HelpData() const {
    std::vector<std::string> out;
    for (const JournalEntry& e : JournalOf("help")) out.push_back(e.Get("data"));
    return out;
  }
  std::string title, className;
};

TEST_F(PropSheetTest, WizardRunsItsPagesInOrderUnderTheSheetTitle) {
  Ctx().flags.ProcessMode = 1;
  std::vector<UINT> pages;
  int result = Run([&](ui::Driver& d) {
    pages.push_back(d.ActivePageId());
    EXPECT_EQ(d.Caption(), kWindowTitle);
    EXPECT_FALSE(d.IsVisible(ID_WIZFINISH));
    EXPECT_FALSE(d.IsEnabled(ID_WIZNEXT));  // no program chosen yet
    d.Select(1268, "Customize the selection by conduit");
    d.Click(ID_WIZNEXT);
    pages.push_back(d.ActivePageId());
    d.Click(1181);
    d.Click(ID_WIZNEXT);
    pages.push_back(d.ActivePageId());
    EXPECT_EQ(d.Caption(), kWindowTitle);
    EXPECT_FALSE(d.IsEnabled(ID_WIZFINISH));  // customized: the settings are reviewed first
    // The review button ends the wizard with kWizardFinish and puts ProcessMode back to 0, as the
    // checks below expect.
    d.Click(1177);
  });
  EXPECT_EQ(Ctx().flags.ProcessMode, 0);
  EXPECT_EQ(result, kWizardFinish);
  EXPECT_EQ(pages, (std::vector<UINT>{kGeneralWizPage, kSyncQuestionsPage, kFinalWizPage}));
  EXPECT_EQ(className, kWindowClass);
}

TEST_F(PropSheetTest, WizardPagesFollowTheFlags) {
  struct Case {
    int32_t mode, upgrade, user;
    std::vector<UINT> pages;
    UINT first;
  } cases[] = {
      {1,
       1,
       1,
       {kUpgradeWizPage, kUserWizPage, kGeneralWizPage, kSyncQuestionsPage, kFinalWizPage},
       kUpgradeWizPage},
      {2, 0, 0, {kGeneralWizPage, kSyncQuestionsPage, kFinalWizPage}, kFinalWizPage},
      {2, 0, 1, {kUserWizPage, kGeneralWizPage, kSyncQuestionsPage, kFinalWizPage}, kUserWizPage},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh context, so flags of the case before cannot add pages. The
    // sheet must be constructed after the flags are set.
    ResetConfigContext();
    Ctx().flags.ProcessMode = c.mode;
    Ctx().flags.UpgradePageNeeded = c.upgrade;
    Ctx().flags.UserPageNeeded = c.user;
    CAllControlsSheet sheet(kWindowTitle);
    std::vector<UINT> pages;
    for (int i = 0; i < sheet.GetPageCount(); ++i)
      pages.push_back(static_cast<CSheetPage*>(sheet.GetPage(i))->TemplateId());
    EXPECT_EQ(pages, c.pages) << c.mode;
    UINT first = 0;
    ui::SetDialogHandler([&](ui::Driver& d) {
      first = d.ActivePageId();
      // Starting on the last page must not cut off the earlier ones: Back from 198 has to lead to
      // 107.
      if (c.mode == 2 && !c.user) {
        d.Click(ID_WIZBACK);
        EXPECT_EQ(d.ActivePageId(), kSyncQuestionsPage);
      }
      return true;
    });
    // The script presses no closing button, and the run is then expected to end as a cancel.
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(first, c.first) << c.mode;
  }
}

TEST_F(PropSheetTest, PropertySheetHelpAndApplyButton) {
  int result = Run([&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kGeneralPage);
    EXPECT_TRUE(d.Exists(ID_APPLY_NOW));
    EXPECT_EQ(d.Text(1100), kBuildText);
    d.Key("F1");
    d.Click(IDHELP);
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(title, kWindowTitle);
  EXPECT_EQ(className, kWindowClass);
  EXPECT_EQ(HelpData(), (std::vector<std::string>{"100", "100"}));
}

TEST_F(PropSheetTest, HelpContextsAndCurrentPage) {
  EXPECT_EQ(HelpContextFor(kGeneralPage), 100);
  EXPECT_EQ(HelpContextFor(kFinalWizPage), 903);
  EXPECT_EQ(HelpContextFor(kExpertPage), 0);
  SetCurrentPage(kSyncQuestionsPage);
  // The return value is the previous id from before the call, still 0 here, not the page just
  // left; the call with -1 below returns 107 and makes it current again.
  EXPECT_EQ(SetCurrentPage(kExpertPage), 0);
  ShowPageHelp(0);  // no context: the contents
  EXPECT_EQ(SetCurrentPage(-1), kSyncQuestionsPage);
  EXPECT_EQ(Ctx().currentPage, kSyncQuestionsPage);
  ShowPageHelp(0);
  ShowPageHelp(-1);
  std::vector<JournalEntry> help = JournalOf("help");
  ASSERT_EQ(help.size(), 3u);
  EXPECT_EQ(help[1].Get("data"), "902");
  // The commands differ because one call opens the contents and the other a topic; the call with
  // -1 must match the first.
  EXPECT_NE(help[0].Get("command"), help[1].Get("command"));
  EXPECT_EQ(help[2].Get("command"), help[0].Get("command"));
  EXPECT_TRUE(Ctx().helpShown);
}

// A second "Brenlow.exe" while the sheet is open and minimised: the sheet comes back restored and
// in front, and the second process ends without doing anything.
TEST_F(PropSheetTest, SecondStartBringsTheMinimisedSheetForward) {
  unsetenv("QM_JOURNAL_ONLY");  // the second program really starts
  bool ended = false;
  // The second program is started from within the script, while the first sheet's modal loop is
  // still running.
  Run([&](ui::Driver& d) {
    HWND sheet = d.Window();
    ShowWindow(sheet, SW_MINIMIZE);
    SetForegroundWindow(nullptr);
    ASSERT_TRUE(IsIconic(sheet));
    ended = testing::RunProgramToEnd("\"C:\\Program Files\\Quillmere\\Brenlow.exe\"");
    EXPECT_FALSE(IsIconic(sheet));
    EXPECT_EQ(GetForegroundWindow(), sheet);
    EXPECT_TRUE(d.IsOpen());
    d.Click(IDCANCEL);
  });
  EXPECT_TRUE(ended);
  // Only the test's own sheet was ever shown: the second process opened no dialog of its own.
  for (const JournalEntry& e : JournalOf("dialog-open")) EXPECT_NE(e.Get("caller"), "Brenlow.exe");
}

TEST_F(PropSheetTest, SingleConduitSheetHasNoApplyButton) {
  Ctx().flags.SingleConduit = 1;
  Run([&](ui::Driver& d) { EXPECT_FALSE(d.Exists(ID_APPLY_NOW)); });
}

TEST_F(PropSheetTest, ApplyGateSavesForTheFirstPageOnly) {
  ASSERT_TRUE(LoadUserList());
  EXPECT_TRUE(ApplyOnce(kAddressPage));
  EXPECT_EQ(Ctx().applyGatePage, int32_t(kAddressPage));
  // TRUE here does not mean a second save: the gate still belongs to page 139, as the next check
  // shows.
  EXPECT_TRUE(ApplyOnce(kGeneralPage));
  EXPECT_EQ(Ctx().applyGatePage, int32_t(kAddressPage));
}

}  // namespace
}  // namespace qm::config
