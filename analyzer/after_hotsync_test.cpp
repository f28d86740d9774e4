// The analyzer on what a real HotSync leaves: a demo machine as the machine maker configures it
// (the demo user's Address Book set up and its conduit registered), HotSync.exe run to its end as
// a program of the machine, then "Probwick.exe /U /S" the same way, and the utility report's bytes
// checked.
#include <gtest/gtest.h>

#include <string>

#include "analyzer/analyzer_test_support.h"
#include "foundation/hotsync_registry.h"
#include "platform/hotsync/user_list.h"

namespace qm::testing {
namespace {

class AfterHotSyncTest : public AnalyzerTest {
 protected:
  void TearDown() override {
    // The mail client the desktop store module started during the HotSync goes with the test.
    StopStartedMailClients();
    AnalyzerTest::TearDown();
  }
  // Starts `line` on the machine; the program's exit code, or -1 when it did not end.
  static long Run(std::string line) {
    STARTUPINFO startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process))
      return -1;
    DWORD exitCode = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
      GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return long(int32_t(exitCode));
  }
};

TEST_F(AfterHotSyncTest, UtilityReportDescribesTheSynchronisedDemoMachine) {
  MakeMadeMachine(true);
  // HotSync.exe runs as the demo does it, from a shell on the machine's folder.
  std::string summary;
  ASSERT_EQ(RunHotSync(&summary), 0) << summary;
  ASSERT_EQ(Run("\"C:\\Program Files\\Quillmere\\Probwick.exe\" /U /S"), 0);

  const std::string folder =
      hotsync::CoreFolder() + "\\" + hotsync::FolderForUser("Demo User", {}) + "\\Quillmere";
  const std::string path = folder + "\\QMRInfo_Util.txt";
  const std::string report = Read(path);
  ASSERT_FALSE(report.empty()) << path;
  EXPECT_EQ(path, "C:\\Palm\\DemoUser\\Quillmere\\QMRInfo_Util.txt");

  // The Address Book, Date Book and To Do List conduits are registered, so the Memo Pad's is what
  // the registry section misses; nothing else is found.
  const std::string top = report.substr(0, report.find("********"));
  const std::string tooFew =
      "// WARNING:   //////////\r\nToo few Creators:\r\n    Memo = 0\r\n"
      "////////////////////////\r\n\r\n";
  const std::string missing =
      "// ERROR:     //////////\r\n1 Morlith conduits missing\r\n////////////////////////\r\n\r\n";
  EXPECT_EQ(top, "* " + path + " at 12/31/2005 19:00\r\n\r\n* Probwick: 2.507 (172) (2,5,0,172)\r\n\r\n" +
                     tooFew + missing);
  EXPECT_EQ(Count(report, tooFew), 2u);
  EXPECT_EQ(Count(report, missing), 2u);
  EXPECT_EQ(Count(report, "// WARNING"), 2u);
  EXPECT_EQ(Count(report, "// ERROR"), 2u);

  const char* parts[] = {
      kDemoSummary,
      "Current QMR User:         \"Demo User\" in C:\\Palm\\DemoUser\r\n",
      "    Address Book: Synchronize (Synchronize)\r\n",
      "  O/S:           Windows 2000 5.0 (0x08930005 2195)\r\n",
      "  1998 DS Dates: 3/8/1998  11/1/1998\r\n",
      "  2005 DS Dates: 3/13/2005  11/6/2005\r\n",
      "   TZ = <Not Found>\r\n",
      // The conduits the machine maker registered, and the desktop id the HotSync left behind.
      "      [Application0]  \r\n        Conduit         C:\\Program Files\\Quillmere\\Pellory.dll\r\n"
      "        Creator         0x61646472\r\n",
      "        Module          Pellory.dll\r\n        Morlith         0x61646472\r\n",
      "      [Core]          \r\n        Path            C:\\Palm\r\n"
      "        HotSyncPath     C:\\Palm\\HotSync.exe\r\n        PCID            ",
      "Registry Info for Morlith HKEY_LOCAL_MACHINE:\r\n  Can not open SubKey Software\\Morlith RegError = "
      "2\r\n\r\n",
  };
  for (const char* part : parts) EXPECT_NE(report.find(part), std::string::npos) << part;
  EXPECT_EQ(report.find("Gap in Application list"), std::string::npos);
  EXPECT_NE(report.find("[Application2]"), std::string::npos);
  EXPECT_EQ(report.find("[Application3]"), std::string::npos);
  // The HotSync wrote its log into the user's folder, which the report lists.
  EXPECT_TRUE(Exists("C:\\Palm\\DemoUser\\HotSync.Log"));
}

}  // namespace
}  // namespace qm::testing
