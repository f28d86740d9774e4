// The setup libraries end to end through the setup host, on machines the machine maker made with
// the simulated HotSync installation and mail client but without the product: a fresh install,
// the folder check, an upgrade over an earlier installation with the user's field maps, an
// uninstall after the user's data, conduit registrations and a running HotSync Manager were
// planted as a configuration and a HotSync would leave them, and an uninstall after a real
// configuration, HotSync and analyzer run on a demo machine, with the HotSync Manager running and
// exiting with or without its confirmation window.
#include "platform/setup/setup_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/machine/product_files.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/machine_fixture.h"
#include "setup/map_fixtures.h"

namespace qm::setup_host {
namespace {

using namespace qm::setup_testing;

constexpr const char* kNew = "C:\\Program Files\\Quillmere";
constexpr const char* kOld = "C:\\Program Files\\Morlith\\Quillmere\\PalmPilot";
constexpr const char* kHotSyncRoot = "Software\\U.S. Robotics\\Pilot Desktop";
constexpr const char* kCommonGroup = "C:\\WINDOWS\\Profiles\\All Users\\Start Menu\\Programs\\Quillmere";

class SetupHostTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    machine::MakeOptions options{QM_BIN_DIR, Demo()};
    options.product = false;
    std::string error;
    ASSERT_TRUE(machine::MakeMachine(Root(), options, &error)) << error;
    mail::CloseStores();
    host_.binFolder = QM_BIN_DIR;
    host_.hostProgram = qm::testing::BuiltFile("qm-setup");
  }
  // A demo machine: sample records on the handheld and items in the mail client's store.
  virtual bool Demo() const { return false; }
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
  // A HotSync Manager the test started goes with the test, even after a failed assertion.
  void TearDown() override {
    EndHotSync();
    MachineTest::TearDown();
  }
  void EndHotSync() {
    if (!hotSync_.hProcess) return;
    if (WaitForSingleObject(hotSync_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(hotSync_.hProcess, 1);
    CloseHandle(hotSync_.hProcess);
    CloseHandle(hotSync_.hThread);
    hotSync_ = {};
  }
  // Starts the HotSync Manager resident and waits until it is up.
  void StartHotSync(DWORD confirmExit) {
    EndHotSync();
    RegWriteDword(HKEY_CURRENT_USER, std::string(kHotSyncRoot) + "\\Core", "ConfirmExit", confirmExit);
    STARTUPINFO startup{};
    startup.cb = sizeof startup;
    char line[] = "C:\\Palm\\HotSync.exe";
    ASSERT_TRUE(
        CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &hotSync_));
    ASSERT_EQ(WaitForInputIdle(hotSync_.hProcess, 60000), 0u);
  }
  // The HotSync Manager has ended by itself (code 0), its windows gone, and the journal holds the
  // exit requests it answered, each with its "ConfirmExit" setting.
  void ExpectHotSyncEnded(const std::vector<std::string>& requests) {
    ASSERT_EQ(WaitForSingleObject(hotSync_.hProcess, 60000), WAIT_OBJECT_0) << "HotSync.exe still runs";
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(hotSync_.hProcess, &code));
    EXPECT_EQ(code, 0u);
    std::vector<std::string> asked;
    for (const JournalEntry& e : JournalOf("hotsync-exit-request")) asked.push_back(e.Get("confirm"));
    EXPECT_EQ(asked, requests);
    EXPECT_EQ(FindWindow("KittyHawk", nullptr), nullptr);
    EXPECT_EQ(FindWindow(nullptr, "Exit HotSync Manager"), nullptr);
  }
  HostContext host_;
  PROCESS_INFORMATION hotSync_{};
};

TEST_F(SetupHostTest, FreshInstall) {
  ASSERT_EQ(Install(kNew), 0) << host_.output;
  for (const machine::ProductFile& file : machine::ProductFiles()) {
    if (machine::BuiltProductFile(QM_BIN_DIR, file).empty()) continue;
    EXPECT_TRUE(Exists(std::string(kNew) + "\\" + file.name)) << file.name;
  }
  EXPECT_TRUE(Exists(std::string(kNew) + "\\Quenton.dll"));
  EXPECT_TRUE(Exists(std::string(kNew) + "\\Errors\\Err522.txt"));
  // The setup's own library never reaches the program folder, and its setup folder goes with it.
  EXPECT_FALSE(Exists(std::string(kNew) + "\\Setterly.dll"));
  EXPECT_FALSE(Exists("C:\\TEMP\\QmSetup"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\TEMP\\QmSetup"));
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
  std::filesystem::create_directories(Host("C:\\TEMP\\QmSetup"));
  std::filesystem::copy_file(std::string(QM_BIN_DIR) + "/Setterly.dll", Host(setterly));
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
  StartHotSync(0);
  host_.output.clear();
  ASSERT_EQ(Uninstall(host_), 0) << host_.output;
  ExpectHotSyncEnded({"0"});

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

// ---- uninstall after a real configuration, HotSync and analyzer run ----

constexpr const char* kDemoUser = "Demo User";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string ApplicationKey(int n) { return std::string(kHotSyncRoot) + "\\Application" + std::to_string(n); }

// The values of a registry key, in their order.
struct Value {
  std::string name;
  DWORD type = 0;
  std::string data;
};
std::vector<Value> ReadValues(HKEY root, const std::string& key) {
  std::vector<Value> values;
  HKEY handle = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return values;
  char name[600];
  BYTE data[2048];
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    if (RegEnumValue(handle, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    values.push_back(
        {std::string(name, nameSize), type, std::string(reinterpret_cast<char*>(data), dataSize)});
  }
  RegCloseKey(handle);
  return values;
}
void WriteValues(HKEY root, const std::string& key, const std::vector<Value>& values) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyEx(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  for (const Value& v : values)
    EXPECT_EQ(RegSetValueEx(handle, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                            DWORD(v.data.size())),
              ERROR_SUCCESS);
  RegCloseKey(handle);
}

// A registry key as text, its values and then its sub-keys in turn; "" when the key is missing
// (or empty).
std::string KeyText(HKEY root, const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
  std::vector<std::string> subKeys;
  char name[600];
  for (DWORD i = 0; RegEnumKey(handle, i, name, sizeof name) == ERROR_SUCCESS; ++i) subKeys.push_back(name);
  RegCloseKey(handle);
  std::string text;
  for (const Value& v : ReadValues(root, key)) {
    text += v.name + " " + std::to_string(v.type) + ":";
    for (unsigned char c : v.data) text += " " + std::to_string(c);
    text += "\n";
  }
  for (const std::string& sub : subKeys) text += "[" + sub + "]\n" + KeyText(root, key + "\\" + sub);
  return text;
}

// Checksums of every file of the HotSync core folder that the product did not make: neither in a
// "Quillmere" or "Morlith" folder nor the companion handheld application.
std::map<std::string, std::string> CoreChecksums(const std::string& hostCore) {
  std::map<std::string, std::string> sums;
  for (const auto& [path, sum] : Checksums(hostCore)) {
    const std::string relative = std::filesystem::path(path).lexically_relative(hostCore).generic_string();
    const std::string name = std::filesystem::path(path).filename().string();
    if (("/" + relative).find("/Quillmere/") == std::string::npos &&
        ("/" + relative).find("/Morlith/") == std::string::npos && name != "MorlithZorbrite.prc")
      sums[relative] = sum;
  }
  return sums;
}

// A demo machine without the product: the setup host installs it, the demo user is configured
// through the engine's user-configuration step as the demo machine is, and a HotSync and the
// analyzer run to their ends. The HotSync Manager then started stays running for the uninstall.
class UninstallAfterHotSyncTest : public SetupHostTest {
 protected:
  bool Demo() const override { return true; }
  void TearDown() override {
    // The mail client the desktop store module started during the HotSync goes with the test.
    StopMailClient();
    mail::CloseStores();
    SetupHostTest::TearDown();
  }
  // Once only: the killed client's process id may serve another process afterwards.
  void StopMailClient() {
    if (!mailClientStopped_) StopStartedMailClients();
    mailClientStopped_ = true;
  }
  std::string UserFolder() const {
    return hotsync::CoreFolder() + "\\" + hotsync::FolderForUser(kDemoUser, {});
  }
  void InstallConfigureAndSync() {
    ASSERT_EQ(Install(kNew), 0) << host_.output;
    std::string error;
    ASSERT_TRUE(machine::ConfigureDemoUser(kNew, &error)) << error;
    std::string summary;
    ASSERT_EQ(RunHotSync(&summary), 0) << summary;
    // Every conduit ran a HotSync of its own, none was left at "do nothing".
    EXPECT_EQ(Count(summary, ": slow sync: OK (0)"), 4u) << summary;
    // The companion handheld application queued for the next HotSync through the install aide of
    // the program folder, as the configuration program queues it (a HotSync would install it).
    HMODULE aide = LoadLibrary((std::string(kNew) + "\\Instaide.dll").c_str());
    ASSERT_NE(aide, nullptr);
    auto install =
        reinterpret_cast<int (*)(const char*, const char*)>(GetProcAddress(aide, "PltInstallFile"));
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install(kDemoUser, (std::string(kNew) + "\\MorlithZorbrite.prc").c_str()), 0);
    FreeLibrary(aide);
    // The mail client the desktop store module started is done with the store.
    StopMailClient();
    ASSERT_TRUE(qm::testing::RunProgramToEnd("\"" + std::string(kNew) + "\\Probwick.exe\" /U /S"));
  }
  bool mailClientStopped_ = false;
};

TEST_F(UninstallAfterHotSyncTest, RemovesWhatTheProductMadeAndKeepsTheUsersData) {
  std::vector<hotsync::HotSyncUser> usersBefore;
  ASSERT_TRUE(hotsync::LoadUsers(&usersBefore));
  ASSERT_EQ(usersBefore.size(), 1u);
  InstallConfigureAndSync();
  // What the run left, which the uninstall is to remove.
  const std::string data = UserFolder() + "\\Quillmere";
  for (const char* file : {"QMRInfo_Util.txt", "AddrBook\\Ps_Outlook_Addr_Current.PSA",
                           "DateBook\\Ps_Outlook_Date_Current.PSD", "ToDoList\\Ps_Outlook_ToDo_Current.PSK",
                           "Notes\\Ps_Outlook_Note_Current.PSN", "MapFiles\\Ps_Outlook_Addr_MAP.ADR"})
    ASSERT_TRUE(Exists(data + "\\" + file)) << file;
  ASSERT_TRUE(Exists(UserFolder() + "\\Install\\MorlithZorbrite.prc"));

  // The product's four conduits at Application0, 2, 3 and 4, another vendor's two at 1 and 5.
  std::vector<std::vector<Value>> ours;
  for (int n = 0; n < 100; ++n) {
    int32_t id = 0;
    if (ReadRegistryDword(HKEY_CURRENT_USER, ApplicationKey(n), "Morlith", &id) == ERROR_SUCCESS)
      ours.push_back(ReadValues(HKEY_CURRENT_USER, ApplicationKey(n)));
    RegDeleteTree(HKEY_CURRENT_USER, ApplicationKey(n).c_str());
  }
  ASSERT_EQ(ours.size(), 4u);
  for (int n : {0, 2, 3, 4}) WriteValues(HKEY_CURRENT_USER, ApplicationKey(n), ours[n == 0 ? 0 : n - 1]);
  const std::pair<int, const char*> vendors[] = {{1, "Expense"}, {5, "Mail"}};
  std::vector<std::string> theirs;
  for (auto [n, name] : vendors) {
    const std::string key = ApplicationKey(n);
    RegWriteString(HKEY_CURRENT_USER, key, "Conduit", std::string("C:\\Palm\\") + name + ".dll");
    RegWriteString(HKEY_CURRENT_USER, key, "Name", name);
    RegWriteDword(HKEY_CURRENT_USER, key, "Priority", 2);
    RegWriteString(HKEY_CURRENT_USER, key + "\\Settings", "Folder", name);
    theirs.push_back(KeyText(HKEY_CURRENT_USER, key));
  }

  StartHotSync(0);
  const std::string core = Host(hotsync::CoreFolder());
  const auto keptCore = CoreChecksums(core);
  const auto keptHandheld = Checksums(Root() + "/handheld");
  const auto keptMail = Checksums(Root() + "/mail");
  // The user's HotSync log and the user list are among the files kept.
  ASSERT_TRUE(keptCore.count(hotsync::FolderForUser(kDemoUser, {}) + "/HotSync.Log"));
  ASSERT_TRUE(keptCore.count("Users.dat"));
  ASSERT_FALSE(keptHandheld.empty());
  ASSERT_FALSE(keptMail.empty());

  host_.output.clear();
  ASSERT_EQ(Uninstall(host_), 0) << host_.output;
  ExpectHotSyncEnded({"0"});

  // Nothing of the product's is left in the core folder; everything else there is unchanged.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(entry.is_directory() && (name == "Quillmere" || name == "Morlith")) << entry.path();
    EXPECT_NE(name, "MorlithZorbrite.prc") << entry.path();
  }
  // The user list is kept apart: its sync preferences of the four databases go back to what they
  // were before the product came, and the rest stays as the HotSync left it.
  auto coreNow = CoreChecksums(core);
  coreNow.erase("Users.dat");
  auto keptWithoutUsers = keptCore;
  keptWithoutUsers.erase("Users.dat");
  EXPECT_EQ(coreNow, keptWithoutUsers);
  EXPECT_EQ(Checksums(Root() + "/handheld"), keptHandheld);
  EXPECT_EQ(Checksums(Root() + "/mail"), keptMail);
  std::vector<hotsync::HotSyncUser> users;
  ASSERT_TRUE(hotsync::LoadUsers(&users));
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, kDemoUser);
  EXPECT_EQ(users[0].folder, usersBefore[0].folder);
  EXPECT_TRUE(users[0].synced);
  EXPECT_EQ(users[0].permanent, usersBefore[0].permanent);
  EXPECT_EQ(users[0].temporary, usersBefore[0].temporary);

  // The other vendor's conduits, in their old order, with nothing above them.
  EXPECT_EQ(KeyText(HKEY_CURRENT_USER, ApplicationKey(0)), theirs[0]);
  EXPECT_EQ(KeyText(HKEY_CURRENT_USER, ApplicationKey(1)), theirs[1]);
  for (int n = 2; n < 100; ++n) EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ApplicationKey(n))) << n;

  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    EXPECT_FALSE(KeyExists(root, "Software\\Morlith"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAppPathsKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_FALSE(Exists(kNew)) << host_.output;
  EXPECT_FALSE(Exists(kCommonGroup));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Root() + "/drive_c"))
    EXPECT_NE(entry.path().filename(), "TempVar.txt") << entry.path();
}

// ---- installing and uninstalling again ----

// What the machine holds: every folder and file of its drive (a file by its checksum) and every
// key of both registry roots with its values. The session's files are not the machine's.
std::map<std::string, std::string> MachineState(const std::string& root) {
  std::map<std::string, std::string> state;
  const std::string drive = root + "/drive_c";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
    const std::string relative = entry.path().lexically_relative(drive).generic_string();
    state["C:/" + relative] = entry.is_directory() ? "folder" : Checksum(entry.path().string());
  }
  std::function<void(HKEY, const std::string&, const std::string&)> walk =
      [&](HKEY hive, const std::string& hiveName, const std::string& key) {
        std::string values;
        for (const Value& v : ReadValues(hive, key)) {
          values += v.name + " " + std::to_string(v.type) + ":";
          for (unsigned char c : v.data) values += " " + std::to_string(c);
          values += "\n";
        }
        state[hiveName + "\\" + key] = values;
        HKEY handle = nullptr;
        if (RegOpenKeyEx(hive, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return;
        std::vector<std::string> subKeys;
        char name[600];
        for (DWORD i = 0; RegEnumKey(handle, i, name, sizeof name) == ERROR_SUCCESS; ++i)
          subKeys.push_back(name);
        RegCloseKey(handle);
        for (const std::string& sub : subKeys) walk(hive, hiveName, key.empty() ? sub : key + "\\" + sub);
      };
  walk(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "");
  walk(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "");
  return state;
}

// The entries that differ between two states, one line each; "" when none does.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [what, was] : before) {
    const auto now = after.find(what);
    if (now == after.end()) {
      text += "gone: " + what + "\n";
    } else if (now->second != was) {
      text += "changed: " + what + "\n";
    }
  }
  for (const auto& [what, is] : after)
    if (!before.count(what)) text += "new: " + what + "\n";
  return text;
}

// Installing and uninstalling twice on a machine with another vendor's conduits: each install ends
// with the conduits registered and says what to do next, neither shows an upgrade box, and each
// uninstall leaves the machine's files and registry as they were before the first install, the
// other vendor's conduits included. A fresh install that is then configured synchronises.
TEST_F(UninstallAfterHotSyncTest, InstallAndUninstallTwiceThenAFreshInstallSyncs) {
  const std::pair<int, const char*> vendors[] = {{0, "Expense"}, {1, "Mail"}};
  for (auto [n, name] : vendors) {
    RegWriteString(HKEY_CURRENT_USER, ApplicationKey(n), "Conduit",
                   std::string("C:\\Palm\\") + name + ".dll");
    RegWriteString(HKEY_CURRENT_USER, ApplicationKey(n), "Name", name);
    RegWriteString(HKEY_CURRENT_USER, ApplicationKey(n) + "\\Settings", "Folder", name);
  }
  const auto before = MachineState(Root());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    host_.output.clear();
    InstallOptions options;
    options.folder = kNew;
    ASSERT_EQ(setup_host::Install(host_, options), 0) << host_.output;
    int registered = 0;
    for (int n = 0; n < 100; ++n) {
      int32_t id = 0;
      registered += ReadRegistryDword(HKEY_CURRENT_USER, ApplicationKey(n), "Morlith", &id) == ERROR_SUCCESS;
    }
    EXPECT_EQ(registered, 4) << "the conduits are registered when the installation ends";
    EXPECT_NE(
        host_.output.find("next: run the set-up wizard, \"C:\\Program Files\\Quillmere\\Brenlow.exe\" /I /W"),
        std::string::npos)
        << host_.output;
    ASSERT_TRUE(qm::testing::WaitForStartedPrograms());
    for (const JournalEntry& e : JournalOf("msgbox"))
      EXPECT_EQ(e.Get("caption").find("Upgrade"), std::string::npos) << e.Get("caption");

    host_.output.clear();
    ASSERT_EQ(Uninstall(host_), 0) << host_.output;
    ASSERT_TRUE(qm::testing::WaitForStartedPrograms());
    EXPECT_EQ(Differences(before, MachineState(Root())), "") << host_.output;
  }
  // The other vendor's conduits are no real modules: they go before the HotSync.
  for (auto [n, name] : vendors) RegDeleteTree(HKEY_CURRENT_USER, ApplicationKey(n).c_str());
  InstallConfigureAndSync();
}

// The HotSync Manager asks for confirmation of its exit ("ConfirmExit" 1): its exit window is
// confirmed, whether it already shows (asked before) or the uninstall's request opens it.
TEST_F(SetupHostTest, UninstallConfirmsTheHotSyncManagersExitWindow) {
  std::vector<std::string> requests;
  for (bool showing : {true, false}) {
    SCOPED_TRACE(showing);
    ASSERT_EQ(Install(kNew), 0) << host_.output;
    StartHotSync(1);
    if (showing) {
      HWND manager = FindWindow("KittyHawk", nullptr);
      ASSERT_NE(manager, nullptr);
      ASSERT_TRUE(PostMessage(manager, 0xBEC5, 1, 0));
      ASSERT_TRUE(SleepUntil(60000, [] { return FindWindow(nullptr, "Exit HotSync Manager") != nullptr; }));
      requests.push_back("1");
    }
    requests.push_back("1");
    ASSERT_EQ(Uninstall(host_), 0) << host_.output;
    ExpectHotSyncEnded(requests);
    EXPECT_FALSE(Exists(kNew)) << host_.output;
  }
}

}  // namespace
}  // namespace qm::setup_host
