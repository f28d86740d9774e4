// The setup libraries end to end through the setup host, on machines the machine maker made with
// the simulated HotSync installation and mail client but without the product: a fresh install,
// the folder check, an upgrade over an earlier installation with the user's field maps, and an
// uninstall after the user's data, conduit registrations and a running HotSync Manager were
// planted as a configuration and a HotSync would leave them.
#include "platform/setup/setup_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/machine/machine_maker.h"
#include "platform/machine/product_files.h"
#include "platform/testing/machine_fixture.h"
#include "setup/map_fixtures.h"

namespace qm::setup_host {
namespace {

using namespace qm::setup_testing;

constexpr const char* kNew = "C:\\Program Files\\Quillmere";
constexpr const char* kOld = "C:\\Program Files\\Morlith\\Quillmere\\PalmPilot";
constexpr const char* kCommonGroup = "C:\\WINDOWS\\Profiles\\All Users\\Start Menu\\Programs\\Quillmere";

class SetupHostTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    machine::MakeOptions options{QM_BIN_DIR, false};
    options.product = false;
    std::string error;
    ASSERT_TRUE(machine::MakeMachine(Root(), options, &error)) << error;
    host_.binFolder = QM_BIN_DIR;
    host_.hostProgram = qm::testing::BuiltFile("qm-setup");
  }
  bool Exists(const std::string& windowsPath) const {
    return GetFileAttributes(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  bool KeyExists(HKEY root, const std::string& key) const {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
  }
  int Install(const std::string& folder, bool overWarning = false) {
    host_.output.clear();
    InstallOptions options;
    options.folder = folder;
    options.overWarning = overWarning;
    const int result = setup_host::Install(host_, options);
    // The installation ends by handing over to the configuration program's install run, which
    // registers conduits and runs the analyzer while the test goes on: let them finish first.
    EXPECT_TRUE(qm::testing::WaitForStartedPrograms()) << "programs the installation started still run";
    return result;
  }
  HostContext host_;
};

TEST_F(SetupHostTest, FreshInstall) {
  ASSERT_EQ(Install(kNew), 0) << host_.output;
  for (const machine::ProductFile& file : machine::ProductFiles()) {
    if (machine::BuiltProductFile(QM_BIN_DIR, file).empty()) continue;
    EXPECT_TRUE(Exists(std::string(kNew) + "\\" + file.name)) << file.name;
  }
  EXPECT_TRUE(Exists(std::string(kNew) + "\\Quenton.dll"));
  EXPECT_TRUE(Exists(std::string(kNew) + "\\Errors\\Err522.txt"));
  EXPECT_FALSE(Exists(std::string(kNew) + "\\Setterly.dll"));  // the setup's own library stays in its folder
  EXPECT_TRUE(Exists("C:\\TEMP\\QmSetup\\Setterly.dll") ||
              Exists("C:\\WINDOWS\\TEMP\\QmSetup\\Setterly.dll"));
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::string path;
    EXPECT_EQ(RegReadString(root, kProductKey, "Path", &path), ERROR_SUCCESS);
    EXPECT_EQ(path, kNew);
  }
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathsKey));
  std::string uninstall;
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &uninstall), ERROR_SUCCESS);
  EXPECT_NE(uninstall.find("-c\"C:\\Program Files\\Quillmere\\Quenton.dll\""), std::string::npos)
      << uninstall;
  std::vector<LogEntry> log;
  ASSERT_TRUE(ReadInstallLog(std::string(kNew) + "\\DeIsL1.isu", &log));
  EXPECT_GT(log.size(), 5u);
  EXPECT_TRUE(Exists(std::string(kCommonGroup) + "\\Quillmere Settings.lnk"));
  // Every call is journaled, and the configuration program's install mode is started last.
  bool sawWarning = false, sawStart = false;
  for (const JournalEntry& e : ReadJournal()) {
    if (e.kind == "setup-call" && e.Get("export") == "DirectoryWarning") sawWarning = e.Get("result") == "0";
    if (e.kind == "start" && e.Get("cmd").find("Brenlow.exe\" /I /S") != std::string::npos) sawStart = true;
  }
  EXPECT_TRUE(sawWarning);
  EXPECT_TRUE(sawStart);
  EXPECT_EQ(host_.output.find("earlier installation"), std::string::npos) << host_.output;
}

TEST_F(SetupHostTest, FolderWarningsStopTheInstall) {
  const std::pair<const char*, int> cases[] = {{"C:\\WINDOWS\\x", 1},
                                               {"C:\\TEMP", 2},
                                               {"C:\\Program Files", 3},
                                               {"C:\\", 4},
                                               {"\\\\server\\share", 5}};
  SetMachineSetting("Environment", "TMP", "C:\\TEMP");
  for (auto [folder, code] : cases) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Install(folder), 1);
    EXPECT_NE(host_.output.find("DirectoryWarning result " + std::to_string(code)), std::string::npos)
        << host_.output;
    std::string path;
    EXPECT_NE(RegReadString(HKEY_CURRENT_USER, kProductKey, "Path", &path), ERROR_SUCCESS);
  }
  EXPECT_FALSE(Exists("C:\\WINDOWS\\x"));
  EXPECT_EQ(Install("C:\\WINDOWS\\x", true), 0) << host_.output;  // the user insisted
  EXPECT_TRUE(Exists("C:\\WINDOWS\\x\\Brenlow.exe"));
}

TEST_F(SetupHostTest, CallsOneExportAtATime) {
  ASSERT_EQ(Install(kNew), 0) << host_.output;
  const std::string setterly = "C:\\TEMP\\QmSetup\\Setterly.dll";
  ASSERT_TRUE(Exists(setterly)) << host_.output;
  host_.output.clear();
  EXPECT_EQ(CallExport(host_, setterly, "GetNewPath", {"C:\\A;C:\\B"}), 0);
  EXPECT_EQ(host_.output, "GetNewPath result 0\nGetNewPath path C:\\A\n");
  host_.output.clear();
  EXPECT_EQ(CallExport(host_, setterly, "SETTERLY_CreateWorkspace", {"C:\\ws.rvc", "W", "C:\\Missing\\"}), 0);
  EXPECT_EQ(host_.output, "SETTERLY_CreateWorkspace result 0\nSETTERLY_CreateWorkspace copyError 3\n");
  EXPECT_EQ(CallExport(host_, setterly, "NoSuchExport", {}), 2);
  EXPECT_EQ(CallExport(host_, "C:\\Nowhere\\Setterly.dll", "Exit_Apps", {}), 2);
  // Redraw records a repaint without erase.
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "SetupWindow";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND window = CreateWindow("SetupWindow", "Setup", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(PendingRepaint(window), 0);
  EXPECT_EQ(CallExport(host_, std::string(kNew) + "\\Quenton.dll", "Redraw",
                       {std::to_string(reinterpret_cast<uintptr_t>(window))}),
            0);
  EXPECT_EQ(PendingRepaint(window), 1);
  DestroyWindow(window);
}

TEST_F(SetupHostTest, WorkspaceThroughTheHost) {
  SetMachineSetting("Drives", "CLabel", "QMDISK");
  SetMachineSetting("Drives", "CSerial", "0x1234ABCD");
  PutFile("C:\\Work\\Sites\\readme.txt", "");
  PutFile("C:\\Copies\\readme.txt", "");
  InstallOptions options;
  options.folder = kNew;
  options.workspace = true;
  options.workspaceLocation = "C:\\Work\\Sites\\team.rvc";
  options.workspaceName = "Team Site";
  options.workspaceCopyFolder = "C:\\Copies\\";
  ASSERT_EQ(setup_host::Install(host_, options), 0) << host_.output;
  std::ifstream golden(std::string(QM_SOURCE_DIR) + "/setup/testdata/team_site.rvc", std::ios::binary);
  std::stringstream bytes;
  bytes << golden.rdbuf();
  EXPECT_EQ(FileText("C:\\Work\\Sites\\Team Site.RVC"), bytes.str());
  EXPECT_EQ(FileText("C:\\Copies\\Team Site.RVC"), bytes.str());
}

// ---- upgrade ----

class UpgradeTest : public SetupHostTest {
 protected:
  void PlantEarlierInstallation() {
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", kOld);
    for (const char* name :
         {"Brenlow.exe", "Pellory.dll", "Calmoth.dll", "Vantry.SAM", "Quenton.dll", "CORVENNA.DLL",
          "krTrace.ini", "Tips and Tricks.url", "FieldMap.txt", "Revision History.txt",
          "Technical Support.txt", "DeIsL1.isu", "DeIsL2.isu", "ReadMe.txt", "QMRInfo.txt"})
      PutFile(std::string(kOld) + "\\" + name, "old");
    PutFile(std::string(kOld) + "\\Errors\\Err1.txt", "e");
    PutFile(std::string(kOld) + "\\SavedMaps\\V2\\Ps_Outlook_Addr_MAP.ADR", "m");
    // The loose files of an earlier version that had been installed in the new folder.
    for (const char* name : {"krTrace.ini", "Tips and Tricks.url", "FieldMap.txt", "Revision History.txt",
                             "Technical Support.txt"})
      PutFile(std::string(kNew) + "\\" + name, "loose");
    user_ = PlantUser(kOld);
    WriteUpgradeMaps(*user_);
  }
  std::unique_ptr<CPsUserCtrl> user_;
};

TEST_F(UpgradeTest, InstallOverAnEarlierInstallation) {
  PlantEarlierInstallation();
  ASSERT_EQ(Install(kNew), 0) << host_.output;
  EXPECT_NE(host_.output.find("earlier installation in " + std::string(kOld)), std::string::npos)
      << host_.output;
  EXPECT_NE(host_.output.find("field map level 2"), std::string::npos) << host_.output;
  const std::string saved = std::string(kNew) + "\\SavedMaps\\";
  for (const char* file :
       {"V3\\Ps_Outlook_Addr_MAP.ADR", "V3\\Ps_Outlook_ToDo_MAP.TSK", "V2\\Ps_Outlook_Date_MAP.CAL"}) {
    EXPECT_TRUE(Exists(saved + file)) << file;
    EXPECT_TRUE(Exists(saved + file + ".TXT")) << file;
  }
  // The dump of the Date Book map, but for the line with the time of the dump.
  std::string dump = FileText(saved + "V2\\Ps_Outlook_Date_MAP.CAL.TXT");
  const size_t at = dump.find("// Dump of Field Map file at ");
  ASSERT_NE(at, std::string::npos);
  dump.erase(at + 29, dump.find('\r', at) - at - 29);
  std::ifstream golden(std::string(QM_SOURCE_DIR) + "/setup/testdata/date_map_dump.txt", std::ios::binary);
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(dump, expected.str());

  EXPECT_FALSE(Exists(kOld));
  EXPECT_FALSE(Exists("C:\\Program Files\\Morlith\\Quillmere"));
  for (const char* name : {"krTrace.ini", "Tips and Tricks.url", "FieldMap.txt", "Revision History.txt",
                           "Technical Support.txt"})
    EXPECT_FALSE(Exists(std::string(kNew) + "\\" + name)) << name;

  // A second install over the first copies and dumps nothing new.
  DeleteFile((saved + "V3\\Ps_Outlook_Addr_MAP.ADR.TXT").c_str());
  ASSERT_EQ(Install(kNew), 0) << host_.output;
  EXPECT_NE(host_.output.find("earlier installation in " + std::string(kNew)), std::string::npos)
      << host_.output;
  EXPECT_FALSE(Exists(saved + "V3\\Ps_Outlook_Addr_MAP.ADR.TXT"));
  EXPECT_TRUE(Exists(std::string(kNew) + "\\Brenlow.exe"));  // the same folder is never removed
}

TEST_F(UpgradeTest, AUserFileKeepsTheOldFolder) {
  PlantEarlierInstallation();
  PutFile(std::string(kOld) + "\\My Notes.doc", "mine");
  ASSERT_EQ(Install(kNew), 0) << host_.output;
  EXPECT_EQ(FileText(std::string(kOld) + "\\My Notes.doc"), "mine");
  EXPECT_FALSE(Exists(std::string(kOld) + "\\Pellory.dll"));
  EXPECT_TRUE(Exists("C:\\Program Files\\Morlith\\Quillmere"));
}

// ---- uninstall ----

std::string Checksum(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return std::to_string(std::hash<std::string>{}(text.str())) + "/" + std::to_string(text.str().size());
}

// Checksums of every file under a host folder.
std::map<std::string, std::string> Checksums(const std::string& hostFolder) {
  std::map<std::string, std::string> sums;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(hostFolder, ec))
    if (entry.is_regular_file()) sums[entry.path().string()] = Checksum(entry.path().string());
  return sums;
}

TEST_F(SetupHostTest, UninstallRemovesWhatTheProductMade) {
  ASSERT_EQ(Install(kNew), 0) << host_.output;
  auto user = PlantUser(kNew);
  // What a configuration, a HotSync and an analyzer run leave.
  auto address = StandardMap(2);
  WriteUserMap(*user, 2, *address);
  PutFile("C:\\Palm\\JoP\\Quillmere\\AddrBook\\Ps_Outlook_Addr_Current.PSA", "records");
  PutFile("C:\\Palm\\Morlith\\Trace.txt", "t");
  PutFile("C:\\Palm\\JoP\\Install\\MorlithZorbrite.prc", "prc");
  PutFile(std::string(kNew) + "\\QMRInfo_20060101.txt", "analyzer report");
  PutFile(std::string(kNew) + "\\Errors\\Err1.txt", "e");
  PutFile(std::string(kNew) + "\\SavedMaps\\V3\\Ps_Outlook_Addr_MAP.ADR", "m");
  PutFile("C:\\Palm\\HotSync.Log", "HotSync log");
  PutFile("C:\\Palm\\JoP\\datebook\\datebook.dat", "handheld");
  const std::string root = "Software\\U.S. Robotics\\Pilot Desktop";
  // The configuration program's install run registered the product's conduits; a known layout of
  // ours and other makers' entries takes their place.
  for (int n = 0; n < 100; ++n)
    RegDeleteTree(HKEY_CURRENT_USER, (root + "\\Application" + std::to_string(n)).c_str());
  for (int n = 0; n < 6; ++n) {
    const std::string key = root + "\\Application" + std::to_string(n);
    const bool ours = n == 0 || n == 2 || n == 3 || n == 4;
    RegWriteString(HKEY_CURRENT_USER, key, "Name",
                   ours ? "QM" + std::to_string(n) : "Vendor" + std::to_string(n));
    if (ours) RegWriteDword(HKEY_CURRENT_USER, key, "Morlith", 1);
  }
  const auto keptPalm = Checksums(Host("C:\\Palm\\JoP\\datebook"));
  const auto keptMail = Checksums(Root() + "/mail");
  const std::string keptLog = Checksum(Host("C:\\Palm\\HotSync.Log"));

  // The HotSync Manager runs and exits without asking.
  RegWriteDword(HKEY_CURRENT_USER, root + "\\Core", "ConfirmExit", 0);
  STARTUPINFO startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION hotSync{};
  char line[] = "C:\\Palm\\HotSync.exe";
  ASSERT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &hotSync));
  // A failed assertion below must not leave the HotSync Manager running.
  struct Ender {
    HANDLE process;
    ~Ender() {
      if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 1);
    }
  } ender{hotSync.hProcess};
  ASSERT_EQ(WaitForInputIdle(hotSync.hProcess, 60000), 0u);

  host_.output.clear();
  ASSERT_EQ(Uninstall(host_), 0) << host_.output;
  EXPECT_EQ(WaitForSingleObject(hotSync.hProcess, 60000), WAIT_OBJECT_0);
  bool askedToExit = false;
  for (const JournalEntry& e : ReadJournal())
    if (e.kind == "setup-call" && e.Get("export") == "UninstInitialize") askedToExit = e.Get("result") == "0";
  EXPECT_TRUE(askedToExit);

  EXPECT_FALSE(Exists("C:\\Palm\\JoP\\Quillmere"));
  EXPECT_FALSE(Exists("C:\\Palm\\Morlith"));
  EXPECT_FALSE(Exists("C:\\Palm\\JoP\\Install\\MorlithZorbrite.prc"));
  EXPECT_EQ(Checksum(Host("C:\\Palm\\HotSync.Log")), keptLog);
  EXPECT_EQ(Checksums(Host("C:\\Palm\\JoP\\datebook")), keptPalm);
  EXPECT_EQ(Checksums(Root() + "/mail"), keptMail);
  for (int n = 0; n < 6; ++n) {
    std::string name;
    const LONG rc =
        RegReadString(HKEY_CURRENT_USER, root + "\\Application" + std::to_string(n), "Name", &name);
    if (n < 2) {
      EXPECT_EQ(rc, ERROR_SUCCESS) << n;
      EXPECT_EQ(name, n == 0 ? "Vendor1" : "Vendor5");
    } else {
      EXPECT_NE(rc, ERROR_SUCCESS) << n;
    }
  }
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Morlith"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Morlith"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathsKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_FALSE(Exists(kNew)) << host_.output;
  EXPECT_FALSE(Exists(kCommonGroup));
}

}  // namespace
}  // namespace qm::setup_host
