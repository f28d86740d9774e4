// The Address Book conduit against the real desktop store module: a demo machine (the product
// installed, the mail client's default store with a contact, the handheld with an address, the
// demo user's Address Book configured and Pellory registered), then HotSync.exe; the handheld
// address reaches the contacts folder and the contact reaches the handheld.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_process.h"

namespace qm::testing {
namespace {

class AddressVantryTest : public DemoMachineTest {
 protected:
  std::set<std::string> HandheldNames() {
    handheld::HandheldDatabase db;
    std::set<std::string> names;
    if (handheld::LoadHandheldDatabase(
            handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "AddressDB"),
            &db) != handheld::PdbStatus::kOk)
      return names;
    for (const auto& rec : db.records) {
      handheld::AddressRecord a;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackAddress(rec.data, &a))
        names.insert(a.fields[handheld::kAddrFirstName] + " " + a.fields[handheld::kAddrName]);
    }
    return names;
  }
  std::set<std::string> Contacts() {
    std::set<std::string> names;
    HRESULT hr = S_OK;
    for (const mail::StoreInfo& info : mail::ListStores(mail::DefaultProfile())) {
      if (!info.isDefault) continue;
      auto store = mail::OpenStore(info, &hr);
      const int64_t folder = store ? store->MetaInt("default." + std::to_string(mail::kFolderContacts)) : 0;
      for (const mail::ObjRow& row :
           store ? store->Children(folder, mail::kMessage) : std::vector<mail::ObjRow>{}) {
        mail::PropMap props = store->LoadProps(row.id);
        auto name = props.find(PROP_ID(PR_DISPLAY_NAME));
        if (name != props.end()) names.insert(name->second.s);
      }
    }
    mail::CloseStores();
    return names;
  }
};

TEST_F(AddressVantryTest, AddressesCrossBothWays) {
  const std::set<std::string> handheldBefore = HandheldNames(), contactsBefore = Contacts();
  ASSERT_FALSE(handheldBefore.empty());
  ASSERT_FALSE(contactsBefore.empty());
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(summary_.find("QMR Address Book"), std::string::npos) << summary_;
  EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
  const std::set<std::string> handheld = HandheldNames(), contacts = Contacts();
  for (const std::string& name : contactsBefore) EXPECT_TRUE(handheld.count(name)) << name;
  for (const std::string& name : handheldBefore) EXPECT_TRUE(contacts.count(name)) << name;

  // A HotSync without changes changes neither side.
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(HandheldNames(), handheld);
  EXPECT_EQ(Contacts(), contacts);
}

}  // namespace
}  // namespace qm::testing
