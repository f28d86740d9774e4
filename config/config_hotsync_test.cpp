// "Brenlow.exe" run as its own process on a demo machine (the demo user's conduits configured
// for the mail client's store and registered), then a real HotSync: after the installer's silent
// run every working conduit still moves records both ways; after the remove-settings switch
// HotSync.exe loads no conduit of the product and neither side changes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config/hotsync_test_support.h"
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

TEST_F(ConfigHotSyncTest, AfterTheSilentInstallRunEveryConduitStillSyncs) {
  const std::vector<config::BothSides> before = config::WorkingConduitSides();
  ASSERT_TRUE(RunBrenlow("/I /S"));
  size_t analyzer = 0;
  for (const JournalEntry& e : JournalOf("start"))
    analyzer += e.Get("cmd").find("Probwick.exe") != std::string::npos;
  EXPECT_EQ(analyzer, 2u) << "before and after the installation";
  EXPECT_TRUE(JournalOf("dialog-open").empty());

  // The run registers all four conduits; those that move records end to end are judged here.
  EXPECT_EQ(HotSync(), 0) << summary_;
  config::ExpectRecordsCrossedBothWays(before, summary_);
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
