// "Brenlow.exe" run as its own process on a demo machine (the demo user's Address Book configured
// for the mail client's store, Pellory registered), then a real HotSync: after the installer's
// silent run the Address Book still moves records both ways; after the remove-settings switch
// HotSync.exe loads no conduit of the product and neither side changes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::testing {
namespace {

constexpr const char* kBrenlow = "C:\\Program Files\\Quillmere\\Brenlow.exe";
constexpr const char* kAddressConduit = "QMR Address Book";

class ConfigHotSyncTest : public DemoMachineTest {
 protected:
  // The program to its end, started the way the machine's HotSync is in RunHotSync; only what it
  // starts in turn (the analyzer) is journaled, not run.
  bool RunBrenlow(const std::string& switches) {
    const std::string command = "QM_JOURNAL_ONLY=1 '" + Host(kBrenlow) + "' " + switches + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(ConfigHotSyncTest, AfterTheSilentInstallRunTheAddressBookStillSyncs) {
  const std::set<std::string> handheldBefore = HandheldNames(), contactsBefore = Contacts();
  ASSERT_FALSE(handheldBefore.empty());
  ASSERT_FALSE(contactsBefore.empty());
  ASSERT_TRUE(RunBrenlow("/I /S"));
  size_t analyzer = 0;
  for (const JournalEntry& e : JournalOf("start"))
    analyzer += e.Get("cmd").find("Probwick.exe") != std::string::npos;
  EXPECT_EQ(analyzer, 2u) << "before and after the installation";
  EXPECT_TRUE(JournalOf("dialog-open").empty());

  // The run registers all four conduits; only the Address Book's is judged here (the other three
  // modules are not conduits yet, so HotSync.exe reports them and ends with errors).
  HotSync();
  EXPECT_NE(summary_.find(std::string(kAddressConduit) + ": slow sync: OK (0)"), std::string::npos)
      << summary_;
  const std::set<std::string> handheld = HandheldNames(), contacts = Contacts();
  for (const std::string& name : contactsBefore) EXPECT_TRUE(handheld.count(name)) << name;
  for (const std::string& name : handheldBefore) EXPECT_TRUE(contacts.count(name)) << name;
}

TEST_F(ConfigHotSyncTest, AfterRemoveSettingsHotSyncRunsNoProductConduit) {
  const std::set<std::string> handheldBefore = HandheldNames(), contactsBefore = Contacts();
  ASSERT_TRUE(RunBrenlow("/R"));
  EXPECT_TRUE(JournalOf("dialog-open").empty());
  EXPECT_TRUE(JournalOf("msgbox").empty());

  HotSync();
  EXPECT_EQ(summary_.find(kAddressConduit), std::string::npos) << summary_;
  EXPECT_EQ(summary_.find("Quillmere"), std::string::npos) << "no module of the product loaded: " << summary_;
  EXPECT_EQ(HandheldNames(), handheldBefore);
  EXPECT_EQ(Contacts(), contactsBefore);
}

}  // namespace
}  // namespace qm::testing
