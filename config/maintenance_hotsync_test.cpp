// The Expert page's maintenance between real HotSync runs on a demo machine (the demo user's
// Address Book configured with the mail client): removing the Address Book's history folder and
// map file leaves the next HotSync to match both sides afresh, and nothing is duplicated; the
// companion application queued for the handheld is installed by the next HotSync.
#include <gtest/gtest.h>

#include <cstdio>

#include "config/config_context.h"
#include "config/options_pages.h"
#include "config/settings_model.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {
namespace {

class MaintenanceHotSyncTest : public testing::DemoMachineTest {
 protected:
  void TearDown() override {
    ui::SetDialogHandler({});
    ResetConfigContext();
    DemoMachineTest::TearDown();
  }
  static size_t HandheldAddresses() {
    handheld::HandheldDatabase db;
    if (handheld::LoadHandheldDatabase(
            handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "AddressDB"),
            &db) != handheld::PdbStatus::kOk)
      return 0;
    size_t count = 0;
    for (const auto& rec : db.records) count += (rec.attributes & handheld::kAttrDeleted) ? 0 : 1;
    return count;
  }
  static size_t Contacts() {
    size_t count = 0;
    HRESULT hr = S_OK;
    for (const mail::StoreInfo& info : mail::ListStores(mail::DefaultProfile())) {
      if (!info.isDefault) continue;
      auto store = mail::OpenStore(info, &hr);
      const int64_t folder = store ? store->MetaInt("default." + std::to_string(mail::kFolderContacts)) : 0;
      if (store) count += store->Children(folder, mail::kMessage).size();
    }
    mail::CloseStores();
    return count;
  }
};

TEST_F(MaintenanceHotSyncTest, RemovedHistoryLeadsToAFreshMatchWithoutDuplicates) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const size_t handheld = HandheldAddresses(), contacts = Contacts();
  ASSERT_GT(handheld, 0u);
  ASSERT_EQ(handheld, contacts);

  ResetConfigContext();
  Ctx().startingUp = false;
  ASSERT_TRUE(LoadUserList());
  CPsCtrl& address = *Ctx().current[0];
  const std::string folder = address.GetConduitFolder(), map = address.GetMapFilePath();
  ASSERT_TRUE(FileExists(folder));
  PutFile(map + ".CFG", "old");
  ui::SetDialogHandler([](ui::Driver& d) {
    if (d.TemplateId() != CRemoveHistoryDlg::kTemplate) return false;
    d.Click(CRemoveHistoryDlg::kMapBox);
    d.Click(IDYES);
    return true;
  });
  EXPECT_EQ(CRemoveHistoryDlg(address).DoModal(), IDYES);
  EXPECT_FALSE(FileExists(folder));
  EXPECT_FALSE(FileExists(map));
  EXPECT_FALSE(FileExists(map + ".CFG"));
  ResetConfigContext();

  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(HandheldAddresses(), handheld);
  EXPECT_EQ(Contacts(), contacts);
  EXPECT_TRUE(FileExists(folder));  // the history starts again
}

// The companion application queued by the configuration program's /Z is installed on the
// handheld by the next HotSync, which empties the queue; the handheld tool then lists it.
TEST_F(MaintenanceHotSyncTest, TheQueuedCompanionIsInstalledOnTheHandheldByTheNextHotSync) {
  ASSERT_TRUE(testing::RunProgramToEnd("\"C:\\Program Files\\Quillmere\\Brenlow.exe\" /I /W /S /Z"));
  const std::string folder = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder");
  ASSERT_FALSE(folder.empty());
  const std::string queued = "C:\\Palm\\" + folder + "\\Install\\MorlithZorbrite.prc";
  ASSERT_TRUE(FileExists(queued));

  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(summary_.find("Install MorlithZorbrite.prc: installed as MorlithZorbrite\n"), std::string::npos)
      << summary_;
  EXPECT_FALSE(FileExists(queued)) << "the queue is empty";
  FILE* tool = popen(("'" + testing::BuiltFile("qm-handheld") + "' dbs 2>&1").c_str(), "r");
  ASSERT_NE(tool, nullptr);
  std::string listed;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, tool)) listed += buffer;
  pclose(tool);
  EXPECT_NE(listed.find("MorlithZorbrite  creator 'MZrb' type 'appl' resource database\n"), std::string::npos)
      << listed;
  EXPECT_NE(listed.find("AddressDB"), std::string::npos) << listed;
  EXPECT_NE(FileText("C:\\Palm\\" + folder + "\\HotSync.Log").find("Install MorlithZorbrite.prc - OK"),
            std::string::npos);

  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(summary_.find("Install"), std::string::npos) << "nothing left to install: " << summary_;
}

}  // namespace
}  // namespace qm::config
