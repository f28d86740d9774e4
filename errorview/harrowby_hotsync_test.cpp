// The viewer at the end of a real HotSync: a demo machine (the product installed, the demo user's
// Address Book configured, Pellory registered), a first HotSync that succeeds, then the Address
// Book's keys file removed while its sync file stays, so the second HotSync ends the Address Book
// with 253 and hands the report to "Harrowby.exe". The start HotSync.exe journaled is then run
// and worked by a script: what it shows, prints and starts is read from the transcript, the
// print file and the journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "errorview/testdata/viewer_transcript.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::testing {
namespace {

constexpr const char* kInstall = "C:\\Program Files\\Quillmere";

class HarrowbyHotSyncTest : public DemoMachineTest {
 protected:
  void TearDown() override {
    unsetenv("QM_JOURNAL_ONLY");
    DemoMachineTest::TearDown();
  }
  // The one file of the Address Book's conduit folder whose name starts with `prefix`.
  std::filesystem::path ConduitFile(const std::string& folder, const std::string& prefix) {
    std::filesystem::path found;
    for (const auto& entry : std::filesystem::directory_iterator(Host(folder)))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        EXPECT_TRUE(found.empty()) << "two " << prefix << " files";
        found = entry.path();
      }
    return found;
  }
};

TEST_F(HarrowbyHotSyncTest, AMissingArchiveReportedByTheAddressBookIsShownPrintedAndLeadsToExpertMode) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
  EXPECT_TRUE(JournalOf("start").empty() ||
              JournalOf("start").back().Get("cmd").find("Harrowby.exe") == std::string::npos)
      << "a clean HotSync reports nothing";

  const std::string userFolder = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder");
  ASSERT_FALSE(userFolder.empty());
  const std::string dataFolder = "C:\\Palm\\" + userFolder + "\\Quillmere";
  const std::string conduitFolder = dataFolder + "\\AddrBook";
  const std::filesystem::path keys = ConduitFile(conduitFolder, "Ps_Outlook_Addr_Keys");
  ASSERT_FALSE(keys.empty()) << "the first HotSync leaves the keys file";
  std::filesystem::path sync = ConduitFile(conduitFolder, "Ps_Outlook_Addr_SYNC");
  if (sync.empty()) {
    // The sync file is to survive a successful HotSync; put it back if the conduit removed it.
    const std::filesystem::path archive = ConduitFile(conduitFolder, "Ps_Outlook_Addr_Archive");
    ASSERT_FALSE(archive.empty());
    sync = keys.parent_path() / ("Ps_Outlook_Addr_SYNC" + archive.extension().string());
    std::ofstream(sync) << "s";
  }
  std::filesystem::remove(keys);

  // HotSync.exe inherits this: the viewer it starts is journaled, not run. The failure comes
  // before the desktop store is opened, so no mail client needs to start.
  setenv("QM_JOURNAL_ONLY", "1", 1);
  HotSync();
  EXPECT_NE(FileText(conduitFolder + "\\Trace_Pellory.TXT").find("LastError: 253"), std::string::npos)
      << summary_;
  std::vector<JournalEntry> viewer;
  for (const JournalEntry& e : JournalOf("start"))
    if (e.Get("cmd").find("Harrowby.exe") != std::string::npos) viewer.push_back(e);
  ASSERT_EQ(viewer.size(), 1u) << summary_;
  const std::string line = viewer[0].Get("cmd");
  EXPECT_EQ(line, std::string(kInstall) + "\\Harrowby.exe /C1 /P1 /E253");
  EXPECT_NE(viewer[0].Get("show"), "0") << "shown";
  EXPECT_FALSE(viewer[0].Get("show").empty());

  unsetenv("QM_JOURNAL_ONLY");
  const size_t startsBefore = JournalOf("start").size(), opensBefore = JournalOf("dialog-open").size(),
               closesBefore = JournalOf("dialog-close").size();
  for (const char* step : {"102 click 1013", "102 click 1004", "102 click 1"}) ui::QueueDialogScript(step);
  EXPECT_TRUE(RunProgramToEnd(line)) << "Done ends the program";

  std::vector<JournalEntry> opened = JournalOf("dialog-open"), closed = JournalOf("dialog-close");
  opened.erase(opened.begin(), opened.begin() + opensBefore);
  closed.erase(closed.begin(), closed.begin() + closesBefore);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Get("id"), "102");
  EXPECT_EQ(opened[0].Get("caller"), "Harrowby.exe");
  // Err253.txt filled in: its first line, numbered steps, the shared pieces expanded.
  const std::string text = ExpectAddressBook253Shown(closed);
  EXPECT_EQ(text.rfind("The archive file of the last HotSync is missing\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("The Address Book keeps a file"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n1. "), std::string::npos) << text;
  EXPECT_EQ(text.find("INCLUDE<"), std::string::npos) << text;
  EXPECT_EQ(text.find("NOTE"), std::string::npos) << text;

  const std::string printed = FileText(dataFolder + "\\ErrPrint.txt");
  EXPECT_EQ(printed.rfind("Error 253 reported by Address Book for Outlook -- on ", 0), 0u) << printed;
  EXPECT_NE(printed.find("\r\n======================\r\n\r\n" + text.substr(0, 40)), std::string::npos)
      << printed;
  const std::vector<JournalEntry> shell = JournalOf("shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0].Get("verb"), "print");
  EXPECT_EQ(shell[0].Get("file"), dataFolder + "\\ErrPrint.txt");

  const std::vector<JournalEntry> starts = JournalOf("start");
  ASSERT_EQ(starts.size(), startsBefore + 2) << "the viewer, then the configuration program";
  EXPECT_EQ(starts.back().Get("cmd"), "\"" + std::string(kInstall) + "\\Brenlow.exe\" /E");
  EXPECT_EQ(starts.back().Get("show"), "1");
  EXPECT_TRUE(JournalOf("dialog-script-error").empty());
}

}  // namespace
}  // namespace qm::testing
