// The HotSync checker on a made machine: the version rule, the folders when only "Path" is set,
// the folder listing, and the dependency search with its doubled, missing and faulty copies.
#include "analyzer/hotsync_checker.h"

#include <sys/stat.h>
#include <unistd.h>

#include "analyzer/analyze.h"
#include "analyzer/analyzer_test_support.h"
#include "foundation/hotsync_registry.h"

namespace qm {
namespace {

constexpr const char* kSystem = "C:\\WINDOWS\\SYSTEM32";

class HotSyncCheckerTest : public testing::AnalyzerTest {
 protected:
  void SetUp() override {
    AnalyzerTest::SetUp();
    MakeMadeMachine();
  }
  void Stamp(const std::string& path, const std::string& fileVersion) {
    ASSERT_TRUE(WriteVersionBlock(Host(path), StandardVersionBlock(fileVersion, fileVersion, "Maker", "Desc",
                                                                   "x", "(c)", "x", "Product")));
  }
  static std::string Run() {
    CQMRAnalyzeHotSync checker(kSectionHotSync);
    return Entries(&checker);
  }
};

TEST_F(HotSyncCheckerTest, VersionsAreComparedAsNumbers) {
  struct Case {
    const char* version;  // null: the program removed
    bool invalid;
  } cases[] = {{"1.0", true},  {"1.99", true},  {"2.0", false}, {"2.01", false},
               {"3.0", false}, {"10.0", false}, {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "missing");
    if (c.version)
      Stamp("C:\\Palm\\HotSync.exe", c.version);
    else
      ASSERT_TRUE(DeleteFile("C:\\Palm\\HotSync.exe"));
    const std::string text = Run();
    const std::string error = std::string("3:Invalid HotSync Version ") + (c.version ? c.version : "") +
                              ".  Version 2.0 or later is required.\r\n";
    EXPECT_EQ(text.find(error) != std::string::npos, c.invalid) << text;
    EXPECT_EQ(Count(text, "3:Invalid HotSync"), c.invalid ? 1u : 0u);
  }
}

TEST_F(HotSyncCheckerTest, FoldersModulesAndListing) {
  PutFile("C:\\Palm\\big.bin", std::string(3000, 'x'));
  PutFile("C:\\Palm\\small.dll", "MZ");
  Stamp("C:\\Palm\\small.dll", "1.5");
  ASSERT_TRUE(CreateDirectory("C:\\Palm\\Sub", nullptr));
  ASSERT_EQ(symlink((Root() + "/drive_c/Palm").c_str(), Host("C:\\Palm\\loop").c_str()), 0);
  const std::string text = Run();
  EXPECT_NE(text.find("1:Palm Directory:           C:\\Palm\r\nPalm Data Directory:      C:\\Palm\r\n"
                      "HotSync Path:             C:\\Palm\\HotSync.exe\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1:HotSync\xAE installed Modules:\r\n  HotSync.exe     \"3.0\" (3.0) "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n  Palm.exe        File Not Found, error = 0x00000000  C:\\Palm\\Palm.exe\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("1:Files in the Palm directory:\r\n \r\n"
                      "  File                         Last Modified    Size              Version\r\n"),
            std::string::npos);
  // Name padded to 28, local time (17 bytes), the size right-aligned in 6 with its kilobytes; the
  // version at column 63; folders by name; a link listed, not followed.
  const std::string big = "\r\n  big.bin                      ";
  ASSERT_NE(text.find(big), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find(big) + big.size() + 17, 16), "   3000 ( 2 K)\r\n");
  const std::string stamped = "\r\n  small.dll                    ";
  const size_t at = text.find(stamped);
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find("\r\n", at + 2);
  EXPECT_EQ(text.substr(at + 2 + 2 + 63, end - (at + 2 + 2 + 63)), " V=1.5");
  EXPECT_NE(text.find(" V=3.0\r\n"), std::string::npos);  // HotSync.exe's longer line is not cut
  EXPECT_NE(text.find("\r\n  Sub Directory\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n  loop                         "), std::string::npos);

  // Only "Path" set: the HotSync Manager is in that folder, not in its parent.
  RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "HotSyncPath", "");
  EXPECT_NE(Run().find("1:Palm Directory:           C:\\Palm\r\n"), std::string::npos);
}

TEST_F(HotSyncCheckerTest, DependencySearch) {
  // A sound machine: every library found once, no finding.
  std::string text = Run();
  for (const char* module : {"ADVAPI32.DLL", "MFC42.DLL", "VERSION.DLL", "WSOCK32.DLL"})
    EXPECT_EQ(Count(text, std::string("\r\n  ") + module), 1u) << module;
  CQMRAnalyzeHotSync sound(kSectionHotSync);
  EXPECT_EQ(Entries(&sound, kLevelWarning), "");
  EXPECT_NE(
      text.find("\r\nFull Path:          C:\\Palm;C:\\WINDOWS\\SYSTEM32;C:\\WINDOWS\\SYSTEM;C:\\WINDOWS"),
      std::string::npos)
      << text;

  // The system folder twice on the path (App Paths) counts once; a second copy elsewhere is a
  // duplicate; a copy without a version block does not count.
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HotSync.exe",
                 "Path", kSystem);
  PutFile("C:\\Palm\\VERSION.DLL", "MZ");
  Stamp("C:\\Palm\\VERSION.DLL", "5.0");
  PutFile(std::string(kSystem) + "\\WINMM.DLL", "MZ");
  PutFile("C:\\Palm\\WS2HELP.DLL", "MZ");  // no block: the system folder's copy is the only one
  RegWriteString(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs",
                 "OLE32", "ole32.dll");
  CQMRAnalyzeHotSync checker(kSectionHotSync);
  EXPECT_EQ(Entries(&checker, kLevelWarning),
            "2:Duplicated Dependent Module: VERSION.DLL\r\n3:Missing Dependent Module: WINMM.DLL\r\n");
  text = Run();
  EXPECT_EQ(Count(text, "\r\n  ADVAPI32.DLL    \""), 1u);
  EXPECT_EQ(Count(text, "\r\n  VERSION.DLL     \""), 2u);
  EXPECT_NE(text.find("\r\n  Duplicated Dependent Module: VERSION.DLL\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n  Missing Dependent Module: WINMM.DLL\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n    KnownDLLs: OLE32 = ole32.dll\r\n"), std::string::npos) << text;
}

TEST_F(HotSyncCheckerTest, SystemKindsDecideTheNtFolderAndTheRuntimeCheck) {
  Stamp(std::string(kSystem) + "\\MSVCRT40.DLL", "4.20 - OS use only. DO NOT DISTRIBUTE");
  struct Case {
    const char* version;
    bool ntFolder;
    bool table20;
  } cases[] = {{"0xC0000004", false, true},   // 95
               {"0xC0000A04", false, true},   // 98
               {"0x08930005", true, false},   // 2000 follows the NT rules
               {"0x05650004", true, false}};  // NT
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SetMachineSetting("System", "Version", c.version);
    const std::string text = Run();
    EXPECT_EQ(text.find("\r\nWindows NT SYSTEM:  C:\\WINDOWS\\SYSTEM\r\n") != std::string::npos, c.ntFolder);
    EXPECT_EQ(Count(text, "Incorrect Module: MSVCRT40.DLL (Table20 error)\r\n"), c.table20 ? 2u : 0u) << text;
  }
}

}  // namespace
}  // namespace qm
