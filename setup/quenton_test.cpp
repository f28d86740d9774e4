// The uninstall library on a fresh machine: the product folder from the command line, the
// removable-path test (with its refusal of "." and ".." and of links), TempVar.txt and its
// bounds, the clean-up of the product and HotSync folders, the registry clean-up (conduit gaps,
// the maker's key), the HotSync Manager's shutdown and the last step's folders and menu groups.
#include "setup/quenton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/testing/machine_fixture.h"

namespace qm::quenton {
namespace {

// Exercises the uninstall functions on a test machine, where Windows paths are mapped to host
// folders by the fixture. The tests plant files, keys or windows, run one function or a whole
// step, and compare what is left with what should be. Files meant to survive are planted beside
// those meant to go, so deleting too much fails a test just as deleting too little does. The
// registry tests add helpers that write conduit entries and read them back as a map from slot to
// name, which makes order, gaps and duplicates visible in one comparison.
constexpr const char* kCommandLine =
    "C:\\WINDOWS\\IsUninst.exe -c\"C:\\Program Files\\Quillmere\\Quenton.dll\"";
constexpr const char* kProduct = "C:\\Program Files\\Quillmere";

class QuentonTest : public qm::testing::MachineTest {
 protected:
  // True for a file as well as a folder, since both have attributes.
  bool Exists(const std::string& windowsPath) const {
    return GetFileAttributes(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Creates the missing parents too, so a test can name a deep folder straight away.
  void MakeFolder(const std::string& windowsPath) const {
    std::filesystem::create_directories(Host(windowsPath));
  }
};

TEST_F(QuentonTest, ProductFolderFromTheCommandLine) {
  // Covers a quoted path, an unquoted one, a bare file name without a folder, a line with another
  // switch, and an empty line; the last three must all give an empty folder.
  const std::pair<const char*, const char*> cases[] = {
      {kCommandLine, "C:\\Program Files\\Quillmere\\"},
      {"x -cC:\\A\\B\\Quenton.dll", "C:\\A\\B\\"},
      {"x -c\"Quenton.dll\"", ""},
      {"x -f\"C:\\A\\Quenton.dll\"", ""},
      {"", ""},
  };
  for (auto [line, folder] : cases) EXPECT_EQ(ProductFolderFromCommandLine(line), folder) << line;
}

TEST_F(QuentonTest, RemovablePaths) {
  MakeFolder("C:\\Morlith\\Data");
  MakeFolder("C:\\WINDOWS");
  MakeFolder("C:\\Other\\Deep");
  MakeFolder("C:\\Real\\Quillmere");
  PutFile("C:\\Morlith\\file.txt", "x");
  // "C:\Linked\Quillmere" exists through this link and bears a product name, so the link is the
  // only ground left for refusing it.
  std::filesystem::create_directory_symlink(Host("C:\\Real"), Host("C:\\Linked"));
  // Here the link lies below a product folder: "C:\Morlith\Link\Deep" leads to an existing folder
  // and has "Morlith" on the way, yet must be refused.
  std::filesystem::create_directory_symlink(Host("C:\\Other"), Host("C:\\Morlith\\Link"));
  // The ".." and "." cases lead to folders that exist, so it is the component test that refuses
  // them and not a failed lookup. The second case mixes lower case, forward slashes and a trailing
  // slash.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Morlith", true},
      {"c:/morlith/data/", true},
      {"C:\\Morlith\\..\\WINDOWS", false},
      {"C:\\Morlith\\.\\Data", false},
      {"C:\\Other\\Deep", false},        // no product name on the way
      {"C:\\Morlith\\file.txt", false},  // a file
      {"C:\\Morlith\\Missing", false},
      {"Morlith", false},
      {"\\\\server\\Morlith", false},
      {"C:\\Morlith\\Da*a", false},
      {"C:\\Linked\\Quillmere", false},  // reached through a link
      {"C:\\Morlith\\Link\\Deep", false},
      {"", false},
  };
  for (auto [path, removable] : cases) EXPECT_EQ(IsRemovablePath(path), removable) << path;
}

TEST_F(QuentonTest, TempVarBounds) {
  const std::string folder = "C:\\Program Files\\Quillmere";
  const std::string sound = TempVarBytes(10, folder);
  ASSERT_EQ(sound.size(), 8 + folder.size());
  // The count 10 is 0x0a and the folder's 26 characters are 0x1a, each stored as four bytes with
  // the lowest first.
  EXPECT_EQ(sound.substr(0, 8), std::string("\x0a\0\0\0\x1a\0\0\0", 8));
  int32_t count = 0;
  std::string read;
  EXPECT_TRUE(ParseTempVar(sound, &count, &read));
  EXPECT_EQ(count, 10);
  EXPECT_EQ(read, folder);
  // Each entry breaks one bound. The third is the sound file without its last byte: the length
  // still says 26, but only 25 bytes follow the header.
  const std::string bad[] = {
      TempVarBytes(1, ""),                                     // length 0
      TempVarBytes(1, std::string(261, 'x')),                  // longer than a path
      sound.substr(0, sound.size() - 1),                       // past the end of the file
      std::string("\x01\0\0\0\xff\xff\xff\xff", 8) + "C:\\x",  // a huge length
      std::string("\x01\0\0", 3),                              // no header
  };
  for (const std::string& bytes : bad) EXPECT_FALSE(ParseTempVar(bytes, &count, &read)) << bytes.size();
  // 260 is the longest length accepted; the 261 in the list above is the first one refused.
  EXPECT_TRUE(ParseTempVar(TempVarBytes(1, std::string(260, 'x')), &count, &read));
}

TEST_F(QuentonTest, FirstStepCleansTheProductFolder) {
  // Two logs more than kMaxSetupLogsDeleted, so that the limit shows.
  for (int i = 0; i < 12; ++i) PutFile(std::string(kProduct) + "\\DeisL" + std::to_string(i) + ".isu", "log");
  // The spellings vary because names are compared without regard to case; the last two names match
  // no rule and must survive.
  for (const char* name : {"QMRInfo.txt", "qmrinfo2.TXT", "Brenlow.GID", "Brenlow.exe", "Mine.doc"})
    PutFile(std::string(kProduct) + "\\" + name, "x");
  // The file lies two levels down, so "SavedMaps" disappears only if the whole tree is removed.
  PutFile(std::string(kProduct) + "\\SavedMaps\\V2\\Ps_Outlook_Addr_MAP.ADR", "m");
  MakeFolder(std::string(kProduct) + "\\Empty");
  // Keeps "Errors" from being empty; the first step may remove only empty folders besides
  // "SavedMaps".
  PutFile(std::string(kProduct) + "\\Errors\\Err1.txt", "e");
  FirstStep(kCommandLine);
  int logs = 0;
  for (int i = 0; i < 12; ++i) logs += Exists(std::string(kProduct) + "\\DeisL" + std::to_string(i) + ".isu");
  // 12 planted less 10 deleted. Only the number is checked, because which two remain depends on
  // the order of the listing.
  EXPECT_EQ(logs, 2);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(std::string(kProduct) + "\\TempVar.txt", &bytes));
  int32_t count = 0;
  std::string folder;
  ASSERT_TRUE(ParseTempVar(bytes, &count, &folder));
  EXPECT_EQ(count, 10);
  // The recorded folder has no trailing backslash, although the one taken from the command line
  // ends in one.
  EXPECT_EQ(folder, kProduct);
  for (const char* gone : {"QMRInfo.txt", "qmrinfo2.TXT", "Brenlow.GID", "SavedMaps", "Empty"})
    EXPECT_FALSE(Exists(std::string(kProduct) + "\\" + gone)) << gone;
  for (const char* kept : {"Brenlow.exe", "Mine.doc", "Errors\\Err1.txt"})
    EXPECT_TRUE(Exists(std::string(kProduct) + "\\" + kept)) << kept;
}

TEST_F(QuentonTest, FirstStepCleansTheHotSyncFolder) {
  RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", "C:\\Palm");
  PutFile("C:\\Palm\\Morlith\\Trace\\t.txt", "t");
  PutFile("C:\\Palm\\JoP\\Quillmere\\MapFiles\\QMR_Control.Ctl", "c");
  PutFile("C:\\Palm\\JoP\\datebook\\datebook.dat", "d");
  PutFile("C:\\Palm\\a\\b\\c\\Quillmere\\x.txt", "x");  // three levels down
  PutFile("C:\\Palm\\a\\QUILLMERE\\y.txt", "y");        // another spelling: walked, kept
  // The folder's spelling protects it from removal as a tree, but it is still walked, and the file
  // name matches in any case. This file therefore goes while its neighbour y.txt stays.
  PutFile("C:\\Palm\\a\\QUILLMERE\\MORLITHZORBRITE.PRC", "p");
  PutFile("C:\\Palm\\JoP\\Install\\MorlithZorbrite.prc", "p");
  PutFile("C:\\Palm\\HotSync.Log", "log");
  FirstStep("x");  // no product folder: only the HotSync folder's steps run
  EXPECT_FALSE(Exists("C:\\Palm\\Morlith"));
  EXPECT_FALSE(Exists("C:\\Palm\\JoP\\Quillmere"));
  EXPECT_FALSE(Exists("C:\\Palm\\a\\b\\c\\Quillmere"));
  EXPECT_TRUE(Exists("C:\\Palm\\a\\QUILLMERE\\y.txt"));
  EXPECT_FALSE(Exists("C:\\Palm\\a\\QUILLMERE\\MORLITHZORBRITE.PRC"));
  EXPECT_FALSE(Exists("C:\\Palm\\JoP\\Install\\MorlithZorbrite.prc"));
  // Files of the HotSync folder that are not the product's must keep their content, not merely
  // exist.
  EXPECT_EQ(FileText("C:\\Palm\\HotSync.Log"), "log");
  EXPECT_EQ(FileText("C:\\Palm\\JoP\\datebook\\datebook.dat"), "d");
}

TEST_F(QuentonTest, WithoutProductOrHotSyncFolderNothingIsRemoved) {
  // The current folder is the drive root: a step that ran on an empty folder would reach it.
  for (const char* name : {"C:\\DeisL1.isu", "C:\\QMRInfo.txt", "C:\\ReadMe.txt", "C:\\Errors\\Err1.txt",
                           "C:\\Morlith\\x.txt", "C:\\Quillmere\\y.txt", "C:\\MorlithZorbrite.prc"})
    PutFile(name, "x");
  FirstStep("C:\\WINDOWS\\IsUninst.exe -f\"C:\\x.isu\"");
  LastStep("C:\\WINDOWS\\IsUninst.exe -f\"C:\\x.isu\"");
  // This line does have "-c", but no folder in front of the file name, so it too yields an empty
  // product folder.
  FirstStep("x -c\"Quenton.dll\"");
  LastStep("x -c\"Quenton.dll\"");
  for (const char* name : {"C:\\DeisL1.isu", "C:\\QMRInfo.txt", "C:\\ReadMe.txt", "C:\\Errors\\Err1.txt",
                           "C:\\Morlith\\x.txt", "C:\\Quillmere\\y.txt", "C:\\MorlithZorbrite.prc"})
    EXPECT_TRUE(Exists(name)) << name;
  // No log was deleted, so no record may have been written either.
  EXPECT_FALSE(Exists("C:\\TempVar.txt"));
}

// ---- registry ----

class QuentonRegistryTest : public QuentonTest {
 protected:
  // The root that a "PilotVer" of 3 selects.
  static constexpr const char* kRoot = "Software\\U.S. Robotics\\Pilot Desktop";
  static std::string App(int n) { return std::string(kRoot) + "\\Application" + std::to_string(n); }
  // Conduit entries: the product's carry a 4-byte "Morlith" value; each has a name and a sub-key.
  void PlantConduits(const std::map<int, std::string>& entries) {
    // A name that starts with "QM" makes an entry the product's by giving it the marker value. The
    // name is repeated in the "Settings" sub-key so that a move can be checked below the top key
    // as well.
    for (const auto& [n, name] : entries) {
      RegWriteString(HKEY_CURRENT_USER, App(n), "Name", name);
      RegWriteString(HKEY_CURRENT_USER, App(n) + "\\Settings", "Of", name);
      if (name.rfind("QM", 0) == 0) RegWriteDword(HKEY_CURRENT_USER, App(n), "Morlith", 1);
    }
  }
  // Reads the slots back as a map. If an entry's sub-key belongs to another entry, the name gains
  // a note such as "B (settings of C)" and the comparison fails; slots without a name are left
  // out.
  std::map<int, std::string> Conduits() {
    std::map<int, std::string> found;
    for (int n = 0; n < 100; ++n) {
      std::string name;
      if (RegReadString(HKEY_CURRENT_USER, App(n), "Name", &name) == ERROR_SUCCESS) {
        std::string of;
        RegReadString(HKEY_CURRENT_USER, App(n) + "\\Settings", "Of", &of);
        found[n] = name + (of == name ? "" : " (settings of " + of + ")");
      }
    }
    return found;
  }
  // Written as a DWORD, hence four bytes long, the size CleanRegistry requires before it touches
  // conduit entries.
  void SetPilotVersion(DWORD version) { RegWriteDword(HKEY_CURRENT_USER, kProductKey, "PilotVer", version); }
};

TEST_F(QuentonRegistryTest, ProductConduitsGoAndTheOthersMoveDownInOrder) {
  SetPilotVersion(3);
  // Slots 0, 2, 3 and 4 are deleted and 6 and 7 were empty from the start. The survivors in 1, 5
  // and 8 must end up in 0, 1 and 2, so both kinds of gap are closed.
  PlantConduits({{0, "QM Date"},
                 {1, "Vendor Mail"},
                 {2, "QM Address"},
                 {3, "QM ToDo"},
                 {4, "QM Memo"},
                 {5, "Vendor Expense"},
                 {8, "Vendor Late"}});
  CleanRegistry();
  EXPECT_EQ(Conduits(),
            (std::map<int, std::string>{{0, "Vendor Mail"}, {1, "Vendor Expense"}, {2, "Vendor Late"}}));
}

TEST_F(QuentonRegistryTest, OneEntryAmongSix) {
  SetPilotVersion(3);
  // Only the entries above the gap move: 4 goes to 3 and 5 to 4, while 0 to 2 stay where they are.
  PlantConduits({{0, "A"}, {1, "B"}, {2, "C"}, {3, "QM"}, {4, "E"}, {5, "F"}});
  CleanRegistry();
  EXPECT_EQ(Conduits(), (std::map<int, std::string>{{0, "A"}, {1, "B"}, {2, "C"}, {3, "E"}, {4, "F"}}));
}

TEST_F(QuentonRegistryTest, AFailedMoveLeavesNoDuplicate) {
  SetPilotVersion(3);
  PlantConduits({{0, "A"}, {1, "QM"}, {2, "B"}, {3, "C"}});
  // Slot 2's settings cannot be opened for writing, so the key cannot be deleted once copied.
  qm::SetRegistryFaultHook([](const char* call, const std::string& path, REGSAM access) -> LONG {
    const std::string tail = "Application2\\Settings";
    const bool settings =
        path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    return std::string(call) == "RegOpenKeyEx" && settings && (access & KEY_SET_VALUE) ? ERROR_ACCESS_DENIED
                                                                                       : ERROR_SUCCESS;
  });
  CleanRegistry();
  // Cleared before the entries are read back, so that the check itself runs without faults.
  qm::SetRegistryFaultHook({});
  // B could not leave slot 2, so its copy in slot 1 was taken back; slot 1 is not offered again.
  EXPECT_EQ(Conduits(), (std::map<int, std::string>{{0, "A"}, {2, "B"}, {3, "C"}}));
}

TEST_F(QuentonRegistryTest, TheConduitRootFollowsPilotVer) {
  PlantConduits({{0, "QM"}, {1, "B"}});
  CleanRegistry();  // no "PilotVer": the conduit entries are not touched
  EXPECT_EQ(Conduits(), (std::map<int, std::string>{{0, "QM"}, {1, "B"}}));
  // Set only now because the clean-up above deletes the product key, and a value written earlier
  // would be gone.
  SetPilotVersion(1);  // the newer vendor root
  RegWriteString(HKEY_CURRENT_USER, "Software\\Palm Computing\\Pilot Desktop\\Application0", "Name", "QM");
  RegWriteDword(HKEY_CURRENT_USER, "Software\\Palm Computing\\Pilot Desktop\\Application0", "Morlith", 1);
  CleanRegistry();
  std::string name;
  EXPECT_NE(RegReadString(HKEY_CURRENT_USER, "Software\\Palm Computing\\Pilot Desktop\\Application0", "Name",
                          &name),
            ERROR_SUCCESS);
  // The entries under the other root stay, even the one that carries the marker: only the root
  // chosen by "PilotVer" is cleaned.
  EXPECT_EQ(Conduits(), (std::map<int, std::string>{{0, "QM"}, {1, "B"}}));
}

TEST_F(QuentonRegistryTest, ProductKeysAndTheMakersKey) {
  // Each case differs in what else stands under the maker's key. In the last one the product's own
  // root survives, because version 3.0 is not among the keys deleted, and it keeps the maker's key
  // with it.
  struct Case {
    const char* what;
    const char* extraKey;  // under each root's "Software\Morlith"
    bool makerKept;
  } cases[] = {
      {"nothing else", nullptr, false},
      {"another product of the maker", "Other\\1.0", true},
      {"another version of the product", "Quillmere\\3.0\\PalmPilot", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed in every round, since the clean-up removes the key that holds the value.
    SetPilotVersion(3);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegWriteString(root, kProductKey, "Path", kProduct);
      // Only the current user's product key gets sub-keys here, as CleanRegistry empties the
      // product key of sub-keys under that root alone.
      if (root == HKEY_CURRENT_USER)
        RegWriteString(root, std::string(kProductKey) + "\\Users\\Jo", "Folder", "JoP");
      RegWriteString(root, kProductKeyOld, "Path", "C:\\Old");
      if (c.extraKey) RegWriteString(root, std::string("Software\\Morlith\\") + c.extraKey, "x", "y");
    }
    CleanRegistry();
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      std::string value;
      EXPECT_NE(RegReadString(root, kProductKey, "Path", &value), ERROR_SUCCESS);
      EXPECT_NE(RegReadString(root, kProductKeyOld, "Path", &value), ERROR_SUCCESS);
      HKEY key = nullptr;
      const bool maker = RegOpenKeyEx(root, "Software\\Morlith", 0, KEY_READ, &key) == ERROR_SUCCESS;
      if (maker) RegCloseKey(key);
      EXPECT_EQ(maker, c.makerKept) << RegRootName(root);
      if (c.extraKey) {
        EXPECT_EQ(RegReadString(root, std::string("Software\\Morlith\\") + c.extraKey, "x", &value),
                  ERROR_SUCCESS);
        // Clears the surviving keys, which would otherwise keep the maker's key alive in a later
        // case.
        DeleteKeyDepthFirst(root, "Software\\Morlith");
      }
    }
  }
}

TEST_F(QuentonRegistryTest, CopyRegistryTreeCopiesSubKeysAndValues) {
  RegWriteString(HKEY_CURRENT_USER, "Software\\A\\Sub\\Deeper", "s", "text");
  RegWriteDword(HKEY_CURRENT_USER, "Software\\A", "d", 7);
  // A binary value of odd length shows that type and exact size are carried over and that nothing
  // is padded or treated as text.
  const BYTE blob[3] = {1, 2, 3};
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\A", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegSetValueEx(key, "b", 0, REG_BINARY, blob, 3);
  RegCloseKey(key);
  ASSERT_EQ(CopyRegistryTree(HKEY_CURRENT_USER, "Software\\A", "Software\\B"), ERROR_SUCCESS);
  std::string text;
  DWORD number = 0;
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "Software\\B\\Sub\\Deeper", "s", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "text");
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, "Software\\B", "d", &number), ERROR_SUCCESS);
  EXPECT_EQ(number, 7u);
  BYTE copy[8] = {};
  // The size goes in as the 8 bytes of room and comes back as the 3 bytes stored.
  DWORD size = sizeof copy, type = 0;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\B", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key, "b", nullptr, &type, copy, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 3u);
  // A missing source reports the registry's own error.
  EXPECT_EQ(CopyRegistryTree(HKEY_CURRENT_USER, "Software\\Missing", "Software\\C"), ERROR_FILE_NOT_FOUND);
}

// ---- HotSync Manager ----

// A stand-in HotSync Manager on the test's own thread: it records the exit request and the
// confirmation, and ends (both windows go) once its exit is confirmed.
struct StandIn {
  HWND manager = nullptr, confirm = nullptr;
  std::vector<std::tuple<HWND, UINT, WPARAM>> got;
};
// A window procedure is a plain function and receives no test object, so it reaches the recorder
// through this pointer.
StandIn* g_standIn = nullptr;

LRESULT Recording(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only the two messages under test are recorded; those that creating and destroying windows
  // brings along would upset the comparison.
  if (message == kHotSyncExitMessage || message == WM_COMMAND)
    g_standIn->got.emplace_back(window, message, wParam);
  if (message == WM_COMMAND && window == g_standIn->confirm) {
    DestroyWindow(g_standIn->confirm);
    DestroyWindow(g_standIn->manager);
  }
  return message == WM_CLOSE ? 0 : DefWindowProc(window, message, wParam, lParam);
}

TEST_F(QuentonTest, HotSyncManagerIsAskedToExitAndItsConfirmationAnswered) {
  StandIn standIn;
  g_standIn = &standIn;
  // One procedure serves both window classes; the recorded window handle tells which of them got a
  // message.
  WNDCLASS wc{};
  wc.lpfnWndProc = Recording;
  wc.lpszClassName = "KittyHawk";
  ASSERT_NE(RegisterClass(&wc), 0);
  wc.lpszClassName = "HotSyncExit";
  ASSERT_NE(RegisterClass(&wc), 0);
  ExitHotSyncManager();  // no window: nothing sent
  MSG msg;
  // Looks without removing; a message posted although no manager window exists would be found
  // here.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  standIn.manager =
      CreateWindow("KittyHawk", "HotSync Manager", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  standIn.confirm = CreateWindow("HotSyncExit", "Exit HotSync Manager", 0, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
  // The uninstall's step runs beside the stand-in's message loop, as it runs in another process.
  std::atomic<bool> done{false};
  // Windows handles a window's messages on the thread that created it. ExitHotSyncManager
  // therefore needs a thread of its own: if it waited for an answer on this one, nobody would
  // dispatch the message.
  std::thread shutDown([&] {
    ExitHotSyncManager();
    done = true;
  });
  while (!done) {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The thread has ended before the last messages are drained, so nothing can arrive after the
  // comparison.
  shutDown.join();
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // The order matters: first the exit request to the manager, then the confirmation's command, and
  // each exactly once.
  EXPECT_EQ(standIn.got, (std::vector<std::tuple<HWND, UINT, WPARAM>>{
                             {standIn.manager, kHotSyncExitMessage, 1}, {standIn.confirm, WM_COMMAND, 1}}));
  EXPECT_FALSE(IsWindow(standIn.manager));
  // The recorder is a local object, so the pointer must not outlive the test.
  g_standIn = nullptr;
}

// ---- last step ----

TEST_F(QuentonTest, LastStepRemovesLeftoversFoldersAndMenuGroups) {
  const std::string old = "C:\\Program Files\\Morlith\\Quillmere\\PalmPilot";
  const std::string line = "x -c\"" + old + "\\Quenton.dll\"";
  for (const char* name : {"Pellory.DLL", "QMRData.bin", "Brenlow.cnt", "xcdzip35.ocx", "Quenton.dll"})
    PutFile(old + "\\" + name, "x");
  // An empty folder beside "PalmPilot" that only the record in TempVar.txt names. Unless it is
  // removed, the parent "Quillmere" is not empty and the check after the step fails.
  MakeFolder("C:\\Program Files\\Morlith\\Quillmere\\Logs");
  ASSERT_TRUE(ReplaceFileAtomically(old + "\\TempVar.txt",
                                    TempVarBytes(3, "C:\\Program Files\\Morlith\\Quillmere\\Logs")));
  for (const char* group :
       {"Start Menu\\Programs\\Quillmere", "Profiles\\Administrator\\Start Menu\\Programs\\Quillmere",
        "Profiles\\All Users\\Start Menu\\Programs\\Quillmere"})
    PutFile(std::string("C:\\WINDOWS\\") + group + "\\Quillmere.lnk", "l");
  // A neighbouring group that must outlast the removal of the product's groups.
  PutFile("C:\\WINDOWS\\Start Menu\\Programs\\Other\\Other.lnk", "l");
  LastStep(line);
  EXPECT_FALSE(Exists("C:\\Program Files\\Morlith\\Quillmere"));
  // The step climbs no higher than "Quillmere", so the folder above stays even though it is now
  // empty.
  EXPECT_TRUE(Exists("C:\\Program Files\\Morlith"));
  // The error reports' folder goes after the parent was looked at, so the parent then stays.
  PutFile(old + "\\Errors\\Err12.txt", "e");
  PutFile(old + "\\Errors\\Incident.txt", "i");
  PutFile(old + "\\Errors\\WebSite.txt", "w");
  LastStep(line);
  // The inner folder still goes, because it is tried once more after "Errors" has been removed.
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists("C:\\Program Files\\Morlith\\Quillmere"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\Start Menu\\Programs\\Quillmere"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\Profiles\\Administrator\\Start Menu\\Programs\\Quillmere"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\Profiles\\All Users\\Start Menu\\Programs\\Quillmere"));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\Start Menu\\Programs\\Other\\Other.lnk"));
}

TEST_F(QuentonTest, LastStepKeepsFoldersThatHoldUserFilesAndIgnoresABadTempVar) {
  const std::string line = std::string("x -c\"") + kProduct + "\\Quenton.dll\"";
  PutFile(std::string(kProduct) + "\\Mine.doc", "m");
  // Matches none of the report names, so it stays and keeps "Errors" from being removed.
  PutFile(std::string(kProduct) + "\\Errors\\Notes.txt", "n");
  MakeFolder("C:\\Empty");
  ASSERT_TRUE(
      ReplaceFileAtomically(std::string(kProduct) + "\\TempVar.txt", TempVarBytes(1, "C:\\Empty") + "\x01"));
  std::string bytes = TempVarBytes(1, "C:\\Empty");
  bytes[4] = 0;  // length 0: the content is ignored, the file still goes
  ASSERT_TRUE(ReplaceFileAtomically(std::string(kProduct) + "\\TempVar.txt", bytes));
  LastStep(line);
  // The folder is empty, so it would have gone if the record had been used; its survival shows
  // that the record was ignored.
  EXPECT_TRUE(Exists("C:\\Empty"));
  EXPECT_FALSE(Exists(std::string(kProduct) + "\\TempVar.txt"));
  EXPECT_TRUE(Exists(std::string(kProduct) + "\\Mine.doc"));
  EXPECT_TRUE(Exists(std::string(kProduct) + "\\Errors\\Notes.txt"));
}

}  // namespace
}  // namespace qm::quenton
