// The pages' shared helpers on a dialog of their own: the code-list combos (the "Not Configured"
// item, the template expansion, the public conflict lists by permission), the user combo, and the
// schedule-file choice through the file-open dialog.
#include "config/combo_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_context.h"
#include "config/config_test_support.h"
#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "foundation/ps_path.h"
#include "platform/classlib/dialogs.h"
#include "platform/win32/win32.h"

namespace qm::config {
namespace {

constexpr UINT kComboTestDialog = 9901;
constexpr int kCombo = 1001;
const ControlTemplate kComboControls[] = {{kCombo, ControlKind::kDropDownList, ""}};

}  // namespace
}  // namespace qm::config

QM_DIALOG_TABLE({qm::config::kComboTestDialog, "Combo", nullptr, 0, QM_CONTROLS(qm::config::kComboControls)})

namespace qm::config {
namespace {

// Gives each test a real dialog with one drop-down list, so the helpers run against a live window.
// The base class is set up first and torn down last, because the dialog and the user list are
// built on top of it.
class ComboHelpersTest : public ConfigMachineTest {
 protected:
  void SetUp() override {
    ConfigMachineTest::SetUp();
    ASSERT_TRUE(LoadUserList());
    ASSERT_TRUE(dialog.Create(kComboTestDialog, nullptr));
    // The combo object only borrows the handle; the window belongs to the dialog.
    combo.m_hWnd = ::GetDlgItem(dialog.m_hWnd, kCombo);
    ASSERT_NE(combo.m_hWnd, nullptr);
  }
  void TearDown() override {
    // The borrowed handle is dropped before the dialog destroys the window, so the combo object
    // never refers to a dead one.
    combo.m_hWnd = nullptr;
    dialog.DestroyWindow();
    // The handler set by the file dialog test captures that test's local variables by reference,
    // so it must not stay installed for a later test.
    ui::SetFileDialogHandler({});
    ConfigMachineTest::TearDown();
  }
  // Each item as "text=code".
  std::vector<std::string> Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < combo.GetCount(); ++i) {
      std::string text;
      combo.GetLBText(i, text);
      items.push_back(text + "=" + std::to_string(combo.GetItemData(i)));
    }
    return items;
  }

  CDialog dialog;
  CComboBox combo;
};

TEST_F(ComboHelpersTest, CodeListsFillAndSelect) {
  SetTemplateForControl(Ctx().current[0]);
  Ctx().messageTemplate.SetPimNameText("Outlook");
  // "Not Configured" comes first only for a page whose program is not configured.
  FillProgramCombo(combo, kStoreNotConfigured, true);
  std::vector<std::string> items = Items();
  // "Not Configured" plus the four programs of the list with "Multiple".
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], LoadText(509) + "=" + std::to_string(kStoreNotConfigured));
  EXPECT_EQ(items[4], LoadText(507) + "=" + std::to_string(kStoreCustom));
  FillProgramCombo(combo, kStoreOutlook, false);
  EXPECT_EQ(Items().size(), 3u);
  // The Palm Desktop code overrides withMultiple: even with true the list has its single entry.
  FillProgramCombo(combo, kStorePsDT, true);
  EXPECT_EQ(Items(), std::vector<std::string>{LoadText(505) + "=" + std::to_string(kStorePsDT)});

  // The conflict texts pass the template when the code is not 0; "^PIM" stays for code 0.
  FillCodeCombo(combo, CodeList::kConflicts, kStoreOutlook);
  EXPECT_EQ(Items()[1], "Use Outlook Data=2");
  FillCodeCombo(combo, CodeList::kConflicts, 0);
  EXPECT_NE(Items()[1].find("^PIM"), std::string::npos) << Items()[1];

  // The calendar store's list with "Multiple" holds codes 1 to 6 in order, so code 6 sits at index
  // 5 and code 7 is missing.
  FillSyncMethodCombo(combo, kStoreSchedPlus, true);
  EXPECT_EQ(combo.GetCount(), 6);
  EXPECT_EQ(GetComboCode(combo), 0u) << "nothing selected";
  SelectComboCode(combo, 3);
  EXPECT_EQ(GetComboCode(combo), 3u);
  EXPECT_EQ(FindComboItem(combo, 6), 5);
  EXPECT_EQ(FindComboItem(combo, 7), -1);
  // A missing code gives index -1, which clears the earlier selection of 3 instead of keeping it.
  SelectComboCode(combo, 7);
  EXPECT_EQ(GetComboCode(combo), 0u);
}

TEST_F(ComboHelpersTest, PublicConflictListFollowsThePermissions) {
  struct Case {
    uint32_t permissions;
    std::vector<uint32_t> codes;
  };
  // The create bit alone (0x02) still gives only rule 2, because edit rights are tested first.
  // Either edit bit adds rule 3, and rule 1 needs create as well: 0x0A is 0x08 plus 0x02. In 0x1FB
  // both edit bits and the create bit are set among others.
  const Case cases[] = {{0x00, {2}},       {0x02, {2}},       {0x08, {2, 3}},    {0x20, {2, 3}},
                        {0x0A, {1, 2, 3}}, {0x22, {1, 2, 3}}, {0x1FB, {1, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions);
    FillPublicConflictCombo(combo, kStoreOutlook, c.permissions);
    std::vector<uint32_t> codes;
    for (int i = 0; i < combo.GetCount(); ++i) codes.push_back(uint32_t(combo.GetItemData(i)));
    EXPECT_EQ(codes, c.codes);
  }
}

TEST_F(ComboHelpersTest, UserComboSelectsTheCurrentUser) {
  FillUserCombo(combo);
  ASSERT_EQ(combo.GetCount(), Ctx().userList->Count());
  EXPECT_EQ(combo.GetCurSel(), Ctx().userList->CurrentIndex());
  // The item data is the user's index in the list, so the code read back equals the current index.
  EXPECT_EQ(GetComboCode(combo), uint32_t(Ctx().userList->CurrentIndex()));
}

// Replaces the file-open dialog with a handler that records each request, so both the question
// asked and its effect on the conduit can be checked.
TEST_F(ComboHelpersTest, ScheduleFileChosenThroughTheFileDialog) {
  std::vector<ui::FileDialogRequest> asked;
  std::string chosenFile = "C:\\Data\\mine.scd";
  ui::SetFileDialogHandler([&](const ui::FileDialogRequest& r, std::string* path) {
    asked.push_back(r);
    // An empty choice plays the part of the user cancelling.
    if (chosenFile.empty()) return false;
    *path = chosenFile;
    return true;
  });
  CPsCtrl& date = *Ctx().current[1];
  date.m_storeCode = kStoreSchedPlus;
  date.SetStoreNameAndRef(0, "C:\\Old.scd", "ref");
  ASSERT_EQ(BrowseScheduleFile(date), 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, LoadText(154));
  ASSERT_EQ(asked[0].filters.size(), 2u);
  EXPECT_EQ(asked[0].filters[0].second, "*.scd");
  EXPECT_EQ(asked[0].filters[1].second, "*.*");
  EXPECT_NE(asked[0].flags & OFN_HIDEREADONLY, 0u);
  EXPECT_EQ(date.GetDataStore(0)->m_name, chosenFile);
  // The old reference "ref" belonged to the old file, so choosing a new file must empty it.
  EXPECT_EQ(date.GetDataStore(0)->m_ref, "");
  EXPECT_EQ(date.m_storesCode, kStoreSchedPlus);

  // Cancel changes nothing; another program only gets the plain file choice.
  chosenFile.clear();
  EXPECT_EQ(BrowseScheduleFile(date), 0);
  EXPECT_EQ(date.GetDataStore(0)->m_name, "C:\\Data\\mine.scd");
  chosenFile = "C:\\Data\\other.txt";
  CPsCtrl& address = *Ctx().current[0];
  address.m_storeCode = kStoreOutlook;
  address.SetStoreNameAndRef(0, "\\Contacts", "id");
  EXPECT_EQ(BrowseScheduleFile(address), 1);
  EXPECT_EQ(asked.back().title, LoadText(151));
  EXPECT_EQ(asked.back().filters.size(), 1u);
  // The Outlook conduit keeps its folder name although the dialog returned a path and the call
  // returned 1.
  EXPECT_EQ(address.GetDataStore(0)->m_name, "\\Contacts");
}

}  // namespace
}  // namespace qm::config
