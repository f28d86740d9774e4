// The install library on a fresh machine: the path cut, the workspace file against a golden file,
// the folder classification table, the C runtime search, the companion windows and the clean-up
// of an earlier installation (with its refusal of empty, relative and root folders).
#include "setup/setterly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::setterly {
namespace {

// Reads a file of the host by its host path, in binary mode so that no byte is translated. A
// missing file gives an empty string, which the size check of the golden test then catches.
std::string ReadHost(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SetterlyTest : public qm::testing::MachineTest {
 protected:
  bool Exists(const std::string& windowsPath) const {
    return GetFileAttributes(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

TEST_F(SetterlyTest, GetNewPathCutsAtTheFirstSemicolon) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\A;C:\\B", "C:\\A"}, {"C:\\A", "C:\\A"}, {"", ""}, {";x", ""}, {"a;b;c", "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(GetNewPath(buffer), 0);
    EXPECT_STREQ(buffer, c.out);
  }
  EXPECT_EQ(GetNewPath(nullptr), 0);
}

TEST_F(SetterlyTest, WorkspaceFileMatchesGoldenAndIsCopied) {
  // The record carries the volume's label and serial, so both are fixed before the call, or the
  // golden bytes could not match.
  SetMachineSetting("Drives", "CLabel", "QMDISK");
  SetMachineSetting("Drives", "CSerial", "0x1234ABCD");
  ASSERT_TRUE(CreateDirectory("C:\\Work", nullptr));
  ASSERT_TRUE(CreateDirectory("C:\\Work\\Sites", nullptr));
  ASSERT_TRUE(CreateDirectory("C:\\Copies", nullptr));
  const std::string golden = ReadHost(std::string(QM_SOURCE_DIR) + "/setup/testdata/team_site.rvc");
  ASSERT_EQ(golden.size(), kWorkspaceSize);
  for (int round = 0; round < 2; ++round) {  // a second call replaces both files
    SCOPED_TRACE(round);
    int32_t copyError = 77;
    // The file is named after "Team Site", not after team.rvc, whose path supplies the folder. The
    // copy folder ends in a backslash because CreateWorkspace puts the name straight behind it.
    EXPECT_EQ(CreateWorkspace("C:\\Work\\Sites\\team.rvc", "Team Site", "C:\\Copies\\", &copyError), 0);
    EXPECT_EQ(copyError, 77);  // untouched by a successful copy
    EXPECT_EQ(FileText("C:\\Work\\Sites\\Team Site.RVC"), golden);
    EXPECT_EQ(FileText("C:\\Copies\\Team Site.RVC"), golden);
  }
}

TEST_F(SetterlyTest, WorkspaceFailuresAndBadInput) {
  int32_t copyError = 0;
  // A failed copy is reported only through copyError.
  EXPECT_EQ(CreateWorkspace("C:\\ws.rvc", "W", "C:\\Missing\\", &copyError), 0);
  EXPECT_EQ(copyError, int32_t(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(Exists("C:\\W.RVC"));
  // A folder that does not exist cannot take the file.
  EXPECT_EQ(CreateWorkspace("C:\\Nowhere\\ws.rvc", "W", "C:\\", &copyError), -4);
  // Null pointers write nothing.
  EXPECT_EQ(CreateWorkspace(nullptr, "N", "C:\\", &copyError), -4);
  EXPECT_EQ(CreateWorkspace("C:\\x.rvc", nullptr, "C:\\", &copyError), -4);
  EXPECT_EQ(CreateWorkspace("C:\\x.rvc", "N", nullptr, &copyError), -4);
  EXPECT_EQ(CreateWorkspace("C:\\x.rvc", "N", "C:\\", nullptr), -4);
  // N is used in the null calls alone, so this file could exist only if a call had written before
  // checking its arguments.
  EXPECT_FALSE(Exists("C:\\N.RVC"));
  // An empty name still makes its file.
  EXPECT_EQ(CreateWorkspace("C:\\x.rvc", "", "C:\\", &copyError), 0);
  // The empty name leaves just the extension. The copy folder is the file's own folder here, so
  // source and target are one path; the result is 0 however that copy goes.
  EXPECT_TRUE(Exists("C:\\.RVC"));
}

TEST_F(SetterlyTest, WorkspaceFieldsAreCutToTheirSize) {
  const std::string name(100, 'n'), location = "C:\\" + std::string(400, 'l');
  const std::vector<uint8_t> bytes = WorkspaceRecord(location, name);
  ASSERT_EQ(bytes.size(), kWorkspaceSize);
  // The name starts at byte 10, and its 64 bytes hold at most 63 letters and a terminator. Reading
  // it as a C string would run on into the location if the terminator were lost.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[10])), std::string(63, 'n'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[74])), location.substr(0, 337));
  // The location covers bytes 74 to 411, since 74 + 338 = 412. The value here is the low byte of
  // the first 32-bit 220.
  EXPECT_EQ(bytes[412], 220);  // the next field is intact
}

TEST_F(SetterlyTest, WorkspaceDriveKindSwapsRemoteAndCdRom) {
  std::filesystem::create_directories(Root() + "/drive_d");
  SetMachineSetting("Drives", "D", std::to_string(DRIVE_CDROM));
  // Byte 488 is the low byte of the drive kind: 412, plus 20 for the five numbers, 20 zeros, 32
  // for the label and 4 for the serial.
  EXPECT_EQ(WorkspaceRecord("D:\\ws.rvc", "W")[488], 4);
  SetMachineSetting("Drives", "D", std::to_string(DRIVE_REMOTE));
  EXPECT_EQ(WorkspaceRecord("D:\\ws.rvc", "W")[488], 5);
  const std::pair<uint32_t, int32_t> kinds[] = {{DRIVE_UNKNOWN, 0},   {DRIVE_NO_ROOT_DIR, 1},
                                                {DRIVE_REMOVABLE, 2}, {DRIVE_FIXED, 3},
                                                {DRIVE_RAMDISK, 6},   {99, 0}};
  for (auto [type, kind] : kinds) EXPECT_EQ(WorkspaceDriveKind(type), kind) << type;
  EXPECT_EQ(WorkspaceDriveRoot("C:ws.rvc"), "C:\\");
  EXPECT_EQ(WorkspaceDriveRoot("\\\\server\\share\\ws.rvc"), "");
}

TEST_F(SetterlyTest, DirectoryWarningTable) {
  // The temp folder is moved out of the Windows folder for the table; inside it, the Windows rule
  // would answer 1 first and result 2 could not be seen.
  SetMachineSetting("Environment", "TMP", "C:\\TEMP");
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                 "C:\\Program Files");
  struct Case {
    const char* folder;
    int32_t result;
  } cases[] = {
      {"C:\\WINDOWS\\x", 1},
      {"c:\\windows", 1},
      {"C:\\WINDOWS\\", 1},
      {"C:\\WINDOWSX", 0},  // beside the Windows folder, not inside it
      {"C:\\TEMP", 2},
      {"C:\\temp\\sub\\", 2},
      {"C:\\Program Files", 3},
      {"C:\\PROGRAM FILES\\", 3},
      {"C:\\Program Files\\Quillmere", 0},
      {"C:\\", 4},
      {"C:", 4},
      {"\\\\server\\share", 5},
      {"", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryWarning(c.folder), c.result) << c.folder;
  EXPECT_EQ(DirectoryWarning(nullptr), 5);
  // A shell folder counts wherever the machine keeps it.
  SetMachineSetting("Environment", "TMP", "C:\\WINDOWS\\TEMP");
  EXPECT_EQ(DirectoryWarning("C:\\WINDOWS\\TEMP\\x"), 1);  // inside both: the Windows folder wins
}

TEST_F(SetterlyTest, OsKindsFromTheVersionWord) {
  const std::pair<uint32_t, int32_t> cases[] = {{0x80000003, 1}, {0x80000004, 2}, {0x80000A04, 3},
                                                {0x00000005, 4}, {0x00000004, 5}, {0x00000106, 5}};
  for (auto [version, kind] : cases) EXPECT_EQ(OsKind(version), kind) << std::hex << version;
}

class RuntimeCheckTest : public SetterlyTest {
 protected:
  void SetUp() override {
    SetterlyTest::SetUp();
    SetMachineSetting("System", "Version", "0x80000004");  // Windows 95
    // The doubled semicolon puts an empty entry in the middle, which the search list must drop
    // without losing C:\Last behind it.
    SetMachineSetting("Environment", "Path", "C:\\Tools;;C:\\Last");
  }
  // Plants a copy of the DLL. A null `fileVersion` leaves it without a version block, the case
  // IsMsvcrt40Error passes over; any other text becomes the file version that it compares.
  void PutRuntime(const std::string& folder, const char* fileVersion) {
    const std::string path = folder + "\\MSVCRT40.DLL";
    PutFile(path, "runtime");
    if (!fileVersion) return;
    const auto block = qm::StandardVersionBlock(fileVersion, "4,20", "Maker", "Runtime", "MSVCRT40", "",
                                                "MSVCRT40.DLL", "OS");
    ASSERT_TRUE(qm::WriteVersionBlock(Host(path), block));
  }
  static constexpr const char* kPrivate = "4.20 - OS use only. DO NOT DISTRIBUTE";
};

// The steps share one machine and the copies stay in place, so their order matters. The private
// build in C:\Last decides until the Windows folder, which is searched earlier, gets a copy with
// another version text; a private build then replaces that copy and turns the answer back.
TEST_F(RuntimeCheckTest, FirstReadableCopyDecides) {
  EXPECT_EQ(IsMsvcrt40Error(), 0);  // no copy anywhere
  PutRuntime("C:\\Last", "4.20 - os use only. do not distribute");
  EXPECT_EQ(IsMsvcrt40Error(), 1);  // only the last entry holds one; the text matches without case
  PutRuntime("C:\\WINDOWS\\SYSTEM32", nullptr);
  EXPECT_EQ(IsMsvcrt40Error(), 1);  // a copy without a version block is skipped
  PutRuntime("C:\\WINDOWS", "4.20.6164");
  EXPECT_EQ(IsMsvcrt40Error(), 0);  // the Windows folder's copy comes first
  SetMachineSetting("System", "Version", "0x80000A04");
  EXPECT_EQ(IsMsvcrt40Error(), 0);
  PutRuntime("C:\\WINDOWS", kPrivate);
  EXPECT_EQ(IsMsvcrt40Error(), 1);  // Windows 98 is checked too
  SetMachineSetting("System", "Version", "0x00000005");
  EXPECT_EQ(IsMsvcrt40Error(), 0);  // the NT family is never checked
}

TEST_F(RuntimeCheckTest, SearchListOrderLeavesEmptyEntriesOut) {
  // HotSyncPath names the program, and the list is expected to hold its folder, C:\Palm. The App
  // Paths value is a folder already and is expected unchanged.
  RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "HotSyncPath",
                 "C:\\Palm\\HotSync.exe");
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HotSync.exe",
                 "Path", "C:\\Palm2");
  const std::vector<std::string> expected = {"C:\\Palm",  "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS",
                                             "C:\\Palm2", "C:\\Tools",           "C:\\Last"};
  std::vector<std::string> list = RuntimeSearchList();
  // This is an ASSERT because a shorter list would make the indexing below read past its end. Six
  // entries also show that the empty piece of Path was left out.
  ASSERT_EQ(list.size(), expected.size());
  EXPECT_EQ(list[0], expected[0]);
  EXPECT_EQ(list[2], expected[2]);
  EXPECT_EQ(list[3], expected[3]);
  EXPECT_EQ(list[4], expected[4]);
  EXPECT_EQ(list[5], expected[5]);
}

// ---- companion windows ----

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // DefWindowProc destroys a window on WM_CLOSE. Answering 0 here keeps it, so a handled close
  // could not remove a window before the test is done with its handle.
  if (message == WM_CLOSE) return 0;
  return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(SetterlyTest, ExitAppsClosesTheFirstWindowOfEachCompanionClass) {
  HWND windows[4] = {};
  const char* classes[4] = {"Ravelin", "Ravelin", "Tamsel Toolbar", "Tamsel Central"};
  for (const char* name : {"Ravelin", "Tamsel Toolbar", "Tamsel Central"}) {
    WNDCLASS wc{};
    wc.lpfnWndProc = Quiet;
    wc.lpszClassName = name;
    ASSERT_NE(RegisterClass(&wc), 0);
  }
  for (int i = 0; i < 4; ++i)
    windows[i] = CreateWindow(classes[i], "w", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ExitApps(), 0);
  std::vector<HWND> closed;
  MSG msg;
  // PeekMessage empties the queue without waiting, and the messages are collected, not dispatched.
  // Comparing the handles in sequence also pins the order in which ExitApps goes through its
  // classes.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_CLOSE && msg.wParam == 0 && msg.lParam == 0) closed.push_back(msg.hwnd);
  EXPECT_EQ(closed, (std::vector<HWND>{windows[0], windows[2], windows[3]}));
  for (HWND w : windows) DestroyWindow(w);
  EXPECT_EQ(ExitApps(), 0);  // no window: nothing to do
}

// ---- earlier installation ----

TEST_F(SetterlyTest, CleanupsRefuseEmptyRelativeAndRootFolders) {
  // The files are bait for different steps: ReadMe.txt for the removal list, krTrace.ini for the
  // loose files, Err1.txt for the Errors tree, and the ReadMe.txt under C:\rel for the relative
  // spellings of that folder.
  PutFile("C:\\ReadMe.txt", "r");
  PutFile("C:\\krTrace.ini", "k");
  PutFile("C:\\Errors\\Err1.txt", "e");
  PutFile("C:\\rel\\ReadMe.txt", "r");
  for (const char* folder : {"", "rel", "C:\\", "C:", "C:rel", "\\rel", "\\\\server\\share"}) {
    SCOPED_TRACE(folder);
    RemoveOldFiles(folder);
    RemoveOldInstallation(folder);
    EXPECT_TRUE(Exists("C:\\ReadMe.txt"));
    EXPECT_TRUE(Exists("C:\\krTrace.ini"));
    EXPECT_TRUE(Exists("C:\\Errors\\Err1.txt"));
    EXPECT_TRUE(Exists("C:\\rel\\ReadMe.txt"));
  }
  RemoveOldFiles(nullptr);
  RemoveOldInstallation(nullptr);
}

TEST_F(SetterlyTest, RemoveOldFilesDeletesTheFiveLooseFilesOnly) {
  const std::string folder = "C:\\Program Files\\Quillmere";
  for (const char* name : {"KRTRACE.INI", "Tips and Tricks.url", "fieldmap.TXT", "Revision History.txt",
                           "Technical Support.txt", "ReadMe.txt", "Brenlow.exe"})
    PutFile(folder + "\\" + name, "x");
  // DeleteFile refuses a read-only file, so this name goes only if the clean-up deals with the
  // attribute itself.
  SetFileAttributes((folder + "\\fieldmap.TXT").c_str(), FILE_ATTRIBUTE_READONLY);
  RemoveOldFiles(folder.c_str());
  for (const char* name : {"KRTRACE.INI", "Tips and Tricks.url", "fieldmap.TXT", "Revision History.txt",
                           "Technical Support.txt"})
    EXPECT_FALSE(Exists(folder + "\\" + name)) << name;
  EXPECT_TRUE(Exists(folder + "\\ReadMe.txt"));
  EXPECT_TRUE(Exists(folder + "\\Brenlow.exe"));
}

class OldInstallationTest : public SetterlyTest {
 protected:
  // Both folder names matter: the last part, PalmPilot, selects the branch that deletes the setup
  // logs without counting, and the parent's name, Quillmere, lets that folder go too.
  static constexpr const char* kOld = "C:\\Program Files\\Morlith\\Quillmere\\PalmPilot";
  // Plants program files, two setup logs in different case, and files in Errors and SavedMaps,
  // some of them one level deeper, so that a full removal has work at its several steps.
  void PlantOldInstallation(const std::string& folder) {
    for (const char* name :
         {"Pellory.DLL", "Calmoth.DLL", "Brenlow.exe", "Brenlow.hlp", "QMRInfo.txt", "xcdzip35.ocx",
          "ReadMe.txt", "Tips and Tricks.url", "UserData.dll", "Vantry.SAM", "DeIsL1.isu", "deisl2.ISU"})
      PutFile(folder + "\\" + name, "x");
    PutFile(folder + "\\Errors\\Err1.txt", "e");
    PutFile(folder + "\\Errors\\Old\\Incident.txt", "i");
    PutFile(folder + "\\SavedMaps\\V2\\Ps_Outlook_Addr_MAP.ADR", "m");
  }
};

TEST_F(OldInstallationTest, PalmPilotFolderAndItsQuillmereParentGoWhenEmpty) {
  PlantOldInstallation(kOld);
  // The sibling under Morlith shows that the removal stops at Quillmere and does not climb
  // further.
  PutFile("C:\\Program Files\\Morlith\\Other\\keep.txt", "k");
  RemoveOldInstallation(kOld);
  EXPECT_FALSE(Exists(kOld));
  EXPECT_FALSE(Exists("C:\\Program Files\\Morlith\\Quillmere"));
  EXPECT_TRUE(Exists("C:\\Program Files\\Morlith\\Other\\keep.txt"));
}

TEST_F(OldInstallationTest, AUserFileKeepsTheFolder) {
  PlantOldInstallation(kOld);
  PutFile(std::string(kOld) + "\\My Notes.doc", "mine");
  RemoveOldInstallation(kOld);
  EXPECT_TRUE(Exists(std::string(kOld) + "\\My Notes.doc"));
  EXPECT_FALSE(Exists(std::string(kOld) + "\\Pellory.DLL"));
  EXPECT_FALSE(Exists(std::string(kOld) + "\\DeIsL1.isu"));  // the logs of a PalmPilot folder always go
  EXPECT_FALSE(Exists(std::string(kOld) + "\\Errors"));
  EXPECT_FALSE(Exists(std::string(kOld) + "\\SavedMaps"));
  // Quillmere still holds the PalmPilot folder, so RemoveDirectory cannot take it.
  EXPECT_TRUE(Exists("C:\\Program Files\\Morlith\\Quillmere"));
}

TEST_F(OldInstallationTest, OtherFoldersLoseTheirSetupLogsOnlyWhenNothingElseIsLeft) {
  const std::string alone = "C:\\Apps\\Quill", shared = "C:\\Apps\\Shared";
  PlantOldInstallation(alone);
  PlantOldInstallation(shared);
  PutFile(shared + "\\Mine.txt", "m");
  RemoveOldInstallation(alone.c_str());
  RemoveOldInstallation(shared.c_str());
  EXPECT_FALSE(Exists(alone));
  EXPECT_TRUE(Exists(shared + "\\DeIsL1.isu"));
  EXPECT_TRUE(Exists(shared + "\\deisl2.ISU"));
  // Apps stays in either case: for a folder not named PalmPilot the clean-up returns before its
  // parent is looked at.
  EXPECT_TRUE(Exists("C:\\Apps"));
}

// The setup program binds the libraries by name: each exports exactly its own entry points.
TEST(SetupModules, ExportExactlyTheirEntryPoints) {
  // The lists must be in byte order, capitals first, because the names found are sorted before the
  // comparison.
  const std::pair<const char*, std::vector<std::string>> modules[] = {
      {"Setterly.dll",
       {"DirectoryWarning", "Exit_Apps", "GetFieldMapCondition", "GetNewPath", "IsMSVCRT40Error",
        "RemoveOldFiles", "RemoveOldInstallation", "SETTERLY_CreateWorkspace"}},
      {"Quenton.dll", {"Redraw", "UninstInitialize", "UninstUnInitialize"}}};
  for (const auto& [module, expected] : modules) {
    const std::string command = "nm -D --defined-only '" + qm::testing::BuiltFile(module) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      std::istringstream words(line);
      std::string address, kind, name;
      if (words >> address >> kind >> name) names.push_back(name);
    }
    // A failing nm, for example on a library that was not built, ends the test here instead of
    // showing up as an empty list.
    ASSERT_EQ(pclose(pipe), 0) << command;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << module;
  }
}

}  // namespace
}  // namespace qm::setterly
