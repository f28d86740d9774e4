// For the engine's tests: a fresh machine with the product installed in C:\Quill (the translation
// manager, the data-file module, the comparer, the recording fake desktop store as "Vantry.SAM"
// and the test conduit), the handheld user "Jo" whose Address Book uses the desktop store with one
// folder, a connected handheld, and the user in the HotSync user list.
#pragma once

#include <filesystem>
#include <string>

#include "conduit/engine/engine_context.h"
#include "conduit/engine/profile.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/test_support.h"
#include "foundation/trace.h"
#include "platform/handheld/device.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/hotsync/user_list.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/testdata/handheld_user.h"

namespace qm::testing {

class EngineTest : public FoundationTest {
 public:
  static constexpr const char* kInstall = "C:\\Quill";
  static constexpr const char* kStoreFile = "C:\\Data\\contacts.txt";

  void SetUp() override {
    FoundationTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(Host("C:\\Quill"));
    for (const char* name :
         {"CORVENNA.DLL", "Fennick.dll", "Dunmere.SAM", "Tollick.dll", "EngineConduit.dll"})
      fs::copy_file(BuiltFile(name), Host(std::string("C:\\Quill\\") + name));
    fs::copy_file(BuiltFile("FakeSam.SAM"), Host("C:\\Quill\\Vantry.SAM"));
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", kInstall);
    ASSERT_TRUE(MakeHandheldUser());
    fs::copy_file(BuiltFile("UserData.dll"), Host("C:\\Palm\\UserData.dll"));
    std::vector<hotsync::HotSyncUser> users(1);
    users[0].name = users[0].folder = "Jo";
    users[0].permanent[FourCC("addr")] = 3;
    PutFile("C:\\Palm\\Users.dat", hotsync::UsersText(users));
    std::string error;
    ASSERT_TRUE(handheld::CreateHandheld("hh", "Jo", 0, &error)) << error;
    ConfigureAddressBook([](CPsCtrl&) {});
    PutFile(kStoreFile, "1|2:15=E1|1102:1=Smith|1103:1=Ann\n1|2:15=E2|1102:1=Jones|1103:1=Bo\n");
    ResetEngineForTests();
    ResetHotSyncLog();
  }

  // Changes the Address Book control in the user's control file.
  template <typename Change>
  void ConfigureAddressBook(Change change) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsCtrl& c = *user.GetCtrl(2);
    CPsDataStore* store = c.GetStoreCount() ? c.GetDataStore(0) : c.AddDataStore(0, 1);
    if (store->m_name.empty()) {
      store->m_name = "Contacts";
      store->m_ref = kStoreFile;
      store->m_enabled = 1;
      c.m_storesCode = kStoreOutlook;
    }
    change(c);
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }

  std::unique_ptr<CPsUserCtrl> LoadUser() {
    auto user = std::make_unique<CPsUserCtrl>();
    EXPECT_EQ(user->LoadForCurrentUser(), 0);
    return user;
  }

  static CSyncProperties Properties() {
    CSyncProperties p;
    snprintf(p.m_PathName, sizeof p.m_PathName, "C:\\Palm\\Jo\\AddrBook");
    snprintf(p.m_UserName, sizeof p.m_UserName, "Jo");
    snprintf(p.m_RegistryPath, sizeof p.m_RegistryPath,
             "Software\\U.S. Robotics\\Pilot Desktop\\Application20");
    snprintf(p.m_UserFolder, sizeof p.m_UserFolder, "C:\\Palm\\Jo");
    return p;
  }

  static constexpr const char* kConduitFolder = "C:\\Palm\\Jo\\Quillmere\\AddrBook";
};

}  // namespace qm::testing
