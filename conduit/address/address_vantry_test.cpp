// The Address Book conduit against the real desktop store module: a demo machine (the product
// installed, the mail client's default store with a contact, the handheld with an address, the
// demo user's Address Book configured and Pellory registered), then HotSync.exe; the handheld
// address reaches the contacts folder and the contact reaches the handheld.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_process.h"

namespace qm::testing {
namespace {

using AddressVantryTest = DemoMachineTest;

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
