// The user-configuration step: the control file it writes loads through the foundation's control
// classes, and the HotSync Manager's own reader lists the registration.
#include "conduit/engine/user_setup.h"

#include <gtest/gtest.h>

#include "conduit/engine/testdata/engine_fixture.h"
#include "foundation/hotsync_registry.h"
#include "platform/hotsync/hotsync_manager.h"

namespace qm::testing {
namespace {

// Configures conduits through ConfigureUserConduit and reads the outcome back by separate routes:
// CPsUserCtrl for the control file, ReadRegistrations for the registry and LoadUsers for the
// HotSync preferences. Where a test checks a registration, it finds the entry by the slot that the
// call returned, so other conduits in the list do not disturb it.
class UserSetupTest : public EngineTest {};

TEST_F(UserSetupTest, WritesTheControlAndARegistrationTheHotSyncManagerLists) {
  UserSetup setup;
  setup.programFolder = "C:\\Quill";
  setup.storeName = "Contacts";
  setup.storeRef = "C:\\Data\\people.txt";
  setup.syncMethod = kSyncHandheldToDesktop;
  // The callback runs after the store and the sync method are set and before the control file is
  // saved, so the archive setting must be in the file loaded below.
  setup.settings = [](CPsCtrl& c) { c.m_pdtArchive = 1; };
  int slot = -1;
  ASSERT_EQ(ConfigureUserConduit(2, setup, &slot), 0);

  // A fresh object loads the file, so the checks see what was saved and not what the call held in
  // memory.
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  CPsCtrl& c = *user.GetCtrl(2);
  EXPECT_EQ(c.m_storeCode, kStoreOutlook);
  int32_t storesKind = 0;
  ASSERT_TRUE(GetCtrlWord(c, "StoresKIND", &storesKind));
  EXPECT_EQ(uint32_t(storesKind), kStoreOutlook);
  EXPECT_EQ(c.m_syncMethod, kSyncHandheldToDesktop);
  EXPECT_EQ(c.m_pdtArchive, 1);
  std::string name, ref;
  c.GetStoreName(0, &name);
  c.GetStoreRef(0, &ref);
  EXPECT_EQ(name, "Contacts");
  EXPECT_EQ(ref, "C:\\Data\\people.txt");
  EXPECT_TRUE(c.CheckStoreSettings());

  std::vector<hotsync::ConduitRegistration> list;
  ASSERT_EQ(hotsync::ReadRegistrations(&list), 0);
  auto mine = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.slot == slot; });
  ASSERT_NE(mine, list.end());
  EXPECT_EQ(mine->conduit, "C:\\Quill\\Pellory.dll");
  // The creator is the conduit's tag because the store is not kStorePsDT, for which 0 is
  // registered.
  EXPECT_EQ(mine->creator, FourCC("addr"));
  EXPECT_EQ(mine->remote, "AddressDB");
  EXPECT_EQ(mine->directory, "address");
  EXPECT_EQ(mine->file, "address.dat");
  EXPECT_EQ(mine->module, "Pellory.dll");
  int32_t id = 0;
  // A second call recognises its own registration by this value, so the check of the unchanged
  // slot below depends on it.
  ASSERT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, mine->key, "Morlith", &id), 0);
  EXPECT_EQ(uint32_t(id), kConduitIdAddr);

  // Configuring again keeps the one registration.
  int again = -1;
  ASSERT_EQ(ConfigureUserConduit(2, setup, &again), 0);
  EXPECT_EQ(again, slot);
  // Type 3 has no setup row, so the call returns before it loads or writes anything.
  EXPECT_NE(ConfigureUserConduit(3, setup), 0);
}

// The user's HotSync preference for the conduit follows the sync method, replacing what was there
// ("do nothing" for Jo), when the program folder holds the user library.
TEST_F(UserSetupTest, SetsTheUsersHotSyncPreferenceForTheConduit) {
  UserSetup setup;
  setup.programFolder = "C:\\Palm";
  setup.storeName = "Contacts";
  setup.storeRef = kStoreFile;
  // Pairs of sync method and expected preference. The three numbers differ, so a call that left
  // the former preference in place would fail the next case.
  const std::pair<int32_t, int32_t> cases[] = {
      {kSyncHandheldToDesktop, 2}, {kSyncDesktopToHandheld, 1}, {kSyncSynchronize, 0}};
  for (auto [method, preference] : cases) {
    SCOPED_TRACE(method);
    setup.syncMethod = method;
    ASSERT_EQ(ConfigureUserConduit(2, setup), 0);
    std::vector<hotsync::HotSyncUser> users;
    ASSERT_TRUE(hotsync::LoadUsers(&users));
    // Guards the access to users[0] below.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].permanent[FourCC("addr")], preference);
  }
}

TEST_F(UserSetupTest, TheDateBookRowRegistersCalmothBesideTheAddressBook) {
  UserSetup setup;
  setup.programFolder = "C:\\Quill";
  setup.storeName = "Calendar";
  setup.storeRef = "C:\\Data\\calendar.txt";
  int address = -1, date = -1;
  ASSERT_EQ(ConfigureUserConduit(2, setup, &address), 0);
  ASSERT_EQ(ConfigureUserConduit(1, setup, &date), 0);
  // The address key exists but holds another conduit id, so it counts neither as a match nor as
  // free.
  EXPECT_NE(date, address);
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  int32_t storesKind = 0;
  ASSERT_TRUE(GetCtrlWord(*user.GetCtrl(1), "StoresKIND", &storesKind));
  EXPECT_EQ(uint32_t(storesKind), kStoreOutlook);
  std::vector<hotsync::ConduitRegistration> list;
  ASSERT_EQ(hotsync::ReadRegistrations(&list), 0);
  auto mine = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.slot == date; });
  ASSERT_NE(mine, list.end());
  EXPECT_EQ(mine->conduit, "C:\\Quill\\Calmoth.dll");
  EXPECT_EQ(mine->creator, FourCC("date"));
  EXPECT_EQ(mine->remote, "DatebookDB");
  EXPECT_EQ(mine->directory, "datebook");
  EXPECT_EQ(mine->file, "datebook.dat");
}

}  // namespace
}  // namespace qm::testing
