// HotSync.exe end to end with a test conduit, UserData.dll over the shared user list, and the
// HotSync log library.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/hotsync/hotsync_log.h"
#include "platform/hotsync/user_list.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"

extern char** environ;

namespace qm::hotsync {
namespace {

const std::string kApp0 = std::string(kHotSyncRootKey) + "\\Application0";

class HotSyncTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, std::string(kHotSyncRootKey) + "\\Core", "Path", "C:\\Palm"),
              0);
    Install(std::string(QM_TEST_MODULE_DIR) + "/TestConduit.dll", "C:\\Palm\\TestConduit.dll");
    Install(qm::testing::BuiltFile("UserData.dll"), "C:\\Palm\\UserData.dll");
    Register(kApp0, "C:\\Palm\\TestConduit.dll", FourCC("memo"), "MemoDB", "memopad", "memopad.dat");
    ASSERT_TRUE(UpdateUsers([](std::vector<HotSyncUser>& users) {
      users.push_back({42, "Jo", "Jo", {}, {}, false});
      users.push_back({43, "Al", "Al", {}, {}, false});
      return true;
    }));
    std::string error;
    ASSERT_TRUE(handheld::CreateHandheld("Palm", "Jo", 42, &error)) << error;
  }
  void Install(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(Host(to)).parent_path());
    std::filesystem::copy_file(from, Host(to), std::filesystem::copy_options::overwrite_existing);
  }
  void Register(const std::string& key, const std::string& conduit, DWORD creator, const std::string& remote,
                const std::string& directory, const std::string& file) {
    RegWriteString(HKEY_CURRENT_USER, key, "Conduit", conduit);
    RegWriteDword(HKEY_CURRENT_USER, key, "Creator", creator);
    RegWriteString(HKEY_CURRENT_USER, key, "Remote0", remote);
    RegWriteString(HKEY_CURRENT_USER, key, "Directory", directory);
    RegWriteString(HKEY_CURRENT_USER, key, "File0", file);
  }
  // Runs "HotSync.exe <args>"; returns the exit status and keeps the printed summary.
  int HotSync(const std::string& args = "/S") {
    std::string command = "'" + qm::testing::BuiltFile("HotSync.exe") + "' " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    summary_.clear();
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) summary_.append(buf, n);
    return WEXITSTATUS(pclose(p));
  }
  // The conduit's record of its last call, as key -> value.
  std::map<std::string, std::string> Seen() {
    std::map<std::string, std::string> seen;
    std::string text = FileText("C:\\Palm\\Jo\\memopad\\seen.txt");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t eol = text.find('\n', pos);
      std::string line = text.substr(pos, eol - pos);
      size_t eq = line.find('=');
      if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
      pos = eol == std::string::npos ? text.size() : eol + 1;
    }
    std::remove(Host("C:\\Palm\\Jo\\memopad\\seen.txt").c_str());
    return seen;
  }
  void SetDevice(const std::function<void(handheld::DeviceSettings&)>& change) {
    handheld::DeviceSettings device;
    handheld::LoadDeviceSettings(handheld::HandheldFolder("Palm"), &device);
    change(device);
    ASSERT_TRUE(handheld::SaveDeviceSettings(handheld::HandheldFolder("Palm"), device));
  }
  std::string summary_;
};

TEST_F(HotSyncTest, FirstSyncFastSyncAndSyncAfterAnotherPc) {
  struct Step {
    const char* what;
    std::function<void()> before;
    const char* syncType;
    const char* firstSync;
  };
  const Step steps[] = {
      {"first sync of this desktop", [] {}, "1", "1"},
      {"fast sync with the last partner", [] {}, "0", "0"},
      {"after a sync with another PC", [&] { SetDevice([](auto& d) { d.lastPcId = 0x1234; }); }, "1", "0"},
      {"fast again", [] {}, "0", "0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    ASSERT_EQ(HotSync(), 0) << summary_;
    auto seen = Seen();
    EXPECT_EQ(seen["SyncType"], step.syncType);
    EXPECT_EQ(seen["FirstSync"], step.firstSync);
  }

  ASSERT_EQ(HotSync(), 0);
  auto seen = Seen();
  EXPECT_EQ(seen["UserName"], "Jo");
  EXPECT_EQ(seen["PathName"], "C:\\Palm\\Jo\\memopad");
  EXPECT_EQ(seen["UserFolder"], "C:\\Palm\\Jo");
  EXPECT_EQ(seen["LocalName"], "memopad.dat");
  EXPECT_EQ(seen["RegistryPath"], kApp0);
  EXPECT_EQ(seen["Remote"], "MemoDB");
  EXPECT_EQ(seen["Creator"], "6D656D6F");
  EXPECT_EQ(seen["ProgressWindow"], "1");
  EXPECT_EQ(seen["SyncStatus"], "0");
  EXPECT_NE(summary_.find("Test Conduit: fast sync: OK (0)"), std::string::npos) << summary_;
  EXPECT_EQ(FindWindow(nullptr, "HotSync Progress"), nullptr);  // gone with the HotSync

  // What the conduit wrote reached the handheld's file; the log holds the conduit's entry.
  handheld::HandheldDatabase memo;
  ASSERT_EQ(handheld::LoadHandheldDatabase(handheld::DatabaseFile(handheld::HandheldFolder("Palm"), "MemoDB"),
                                           &memo),
            handheld::PdbStatus::kOk);
  EXPECT_EQ(memo.records.size(), 5u);
  std::string log = FileText("C:\\Palm\\Jo\\HotSync.Log");
  EXPECT_NE(log.find("Test conduit ran\r\nTest Conduit - OK\r\nOK Jo\r\n"), std::string::npos) << log;
}

TEST_F(HotSyncTest, ResetHandheldAndUserPreferences) {
  SetDevice([](auto& d) { d.userName.clear(), d.userId = 0; });
  EXPECT_EQ(HotSync(), 1);  // two users and no choice: nothing runs
  EXPECT_NE(summary_.find("the handheld has no user"), std::string::npos) << summary_;
  ASSERT_EQ(HotSync("/S /UJo"), 0) << summary_;
  auto seen = Seen();
  EXPECT_EQ(seen["FirstSync"], "2");
  EXPECT_EQ(seen["SyncType"], "1");
  handheld::DeviceSettings device;
  handheld::LoadDeviceSettings(handheld::HandheldFolder("Palm"), &device);
  EXPECT_EQ(device.userName, "Jo");
  EXPECT_EQ(device.userId, 42u);

  // Preferences through UserData.dll, as the conduits push them.
  HMODULE lib = LoadLibrary("C:\\Palm\\UserData.dll");
  ASSERT_NE(lib, nullptr);
  auto setTemp =
      reinterpret_cast<int (*)(DWORD, DWORD, int)>(GetProcAddress(lib, "UmSetUserTempSyncPreferences"));
  auto setPerm =
      reinterpret_cast<int (*)(DWORD, DWORD, int)>(GetProcAddress(lib, "UmSetUserPermSyncPreferences"));
  ASSERT_TRUE(setTemp && setPerm);
  ASSERT_EQ(setTemp(42, FourCC("memo"), 1), 0);
  ASSERT_EQ(setPerm(42, FourCC("memo"), 3), 0);
  const char* expected[] = {"3", "6", "6"};  // the temporary choice holds once, then the permanent one
  for (const char* type : expected) {
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(Seen()["SyncType"], type);
  }
  ASSERT_EQ(setPerm(42, FourCC("memo"), 2), 0);
  ASSERT_EQ(HotSync(), 0);
  EXPECT_EQ(Seen()["SyncType"], "2");
  FreeLibrary(lib);
}

// The user list and device.ini are replaced atomically when written: a HotSync that changes
// neither leaves both files as they were (the same file, not a rewritten copy), while one that
// changes them still writes the change.
TEST_F(HotSyncTest, AHotSyncThatChangesNothingLeavesUserListAndDeviceAlone) {
  const std::string users = Host("C:\\Palm\\Users.dat");
  const std::string device = handheld::HandheldFolder("Palm") + "/device.ini";
  // Whether the path still names the file opened before: the open descriptor keeps the old file's
  // inode from being handed to a replacement.
  auto same = [](int fd, const std::string& path) {
    struct stat before {
    }, now{};
    return ::fstat(fd, &before) == 0 && ::stat(path.c_str(), &now) == 0 && before.st_ino == now.st_ino;
  };
  ASSERT_EQ(HotSync(), 0) << summary_;  // the first marks the user synced and the handheld met
  const std::string usersText = FileText("C:\\Palm\\Users.dat");
  const int usersFd = ::open(users.c_str(), O_RDONLY | O_CLOEXEC);
  const int deviceFd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(usersFd, 0);
  ASSERT_GE(deviceFd, 0);
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_TRUE(same(usersFd, users));
  EXPECT_TRUE(same(deviceFd, device));
  EXPECT_EQ(FileText("C:\\Palm\\Users.dat"), usersText);

  SetDevice([](auto& d) { d.lastPcId = 0x1234; });
  ASSERT_TRUE(UpdateUsers([](std::vector<HotSyncUser>& list) {
    list[0].temporary[FourCC("memo")] = 1;
    return true;
  }));
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_FALSE(same(usersFd, users));
  EXPECT_FALSE(same(deviceFd, device));
  ::close(usersFd);
  ::close(deviceFd);
  handheld::DeviceSettings settings;
  handheld::LoadDeviceSettings(handheld::HandheldFolder("Palm"), &settings);
  EXPECT_NE(settings.lastPcId, 0x1234u);
  std::vector<HotSyncUser> list;
  ASSERT_TRUE(LoadUsers(&list));
  EXPECT_TRUE(list[0].temporary.empty());  // a temporary choice holds once
}

TEST_F(HotSyncTest, FailingMissingAndSwitchedOffConduits) {
  RegWriteDword(HKEY_CURRENT_USER, kApp0, "TestResult", 5);
  Register(std::string(kHotSyncRootKey) + "\\Application3", "C:\\Palm\\Missing.dll", FourCC("todo"), "ToDoDB",
           "todo", "todo.dat");
  Register(std::string(kHotSyncRootKey) + "\\Application7", "C:\\Palm\\TestConduit.dll", 0, "ToDoDB", "todo",
           "todo.dat");
  EXPECT_EQ(HotSync(), 1);
  EXPECT_NE(summary_.find("Test Conduit: slow sync: failed (5)"), std::string::npos) << summary_;
  EXPECT_NE(summary_.find("cannot load C:\\Palm\\Missing.dll"), std::string::npos) << summary_;
  EXPECT_EQ(summary_.find("todo"), std::string::npos) << summary_;  // creator 0: not run
  EXPECT_NE(FileText("C:\\Palm\\Jo\\HotSync.Log").find("Test Conduit - failed"), std::string::npos);
}

// With the message library beside the conduit, a failure is named by its short text; a status
// whose text is missing, to be filled in or several sentences long keeps the number alone.
TEST_F(HotSyncTest, AFailureIsNamedByTheMessageLibraryBesideTheConduit) {
  Install(qm::testing::BuiltFile("Fennick.dll"), "C:\\Palm\\Fennick.dll");
  const struct {
    LONG result;
    const char* outcome;
  } cases[] = {{253, "failed (253: Missing Archive File)\n"},
               {-128, "failed (-128: Canceled at user request.)\n"},
               {5, "failed (5)\n"},
               {-45, "failed (-45)\n"},
               {311, "failed (311)\n"},
               {0, "OK (0)\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    RegWriteDword(HKEY_CURRENT_USER, kApp0, "TestResult", DWORD(c.result));
    EXPECT_EQ(HotSync(), c.result ? 1 : 0);
    const size_t at = summary_.find("  Test Conduit: ");
    ASSERT_NE(at, std::string::npos) << summary_;
    EXPECT_EQ(summary_.substr(summary_.find(": ", at + 16) + 2, std::strlen(c.outcome)), c.outcome)
        << summary_;
  }
  const std::string log = FileText("C:\\Palm\\Jo\\HotSync.Log");
  EXPECT_NE(log.find("Test Conduit - failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("Missing Archive"), std::string::npos) << "the log keeps its own line";
}

TEST_F(HotSyncTest, DroppedLinkLeavesTheHandheldUnmarked) {
  ASSERT_TRUE(
      ReplaceHostFileAtomically(handheld::HandheldFolder("Palm") + "/device.ini",
                                "[Device]\r\nUserName=Jo\r\nUserId=42\r\n[Faults]\r\nDisconnectAfter=2\r\n"));
  EXPECT_EQ(HotSync(), 1);
  auto seen = Seen();
  EXPECT_EQ(seen["SyncStatus"], std::to_string(handheld::kDefaultCommError));
  handheld::DeviceSettings device;
  handheld::LoadDeviceSettings(handheld::HandheldFolder("Palm"), &device);
  EXPECT_EQ(device.lastPcId, 0u);  // the next HotSync is slow again
}

// The journal keeps a HotSync's length in sync calls, counted as the link's faults count them: a
// drop after that many calls lets the HotSync end well, a drop one call earlier does not.
TEST_F(HotSyncTest, TheJournalKeepsTheHotSyncsLengthInSyncCalls) {
  ASSERT_EQ(HotSync(), 0) << summary_;  // the first is a slow sync; the ones after are fast
  ASSERT_EQ(HotSync(), 0) << summary_;
  auto runs = JournalOf("hotsync");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].Get("user"), "Jo");
  EXPECT_EQ(runs[1].Get("ok"), "1");
  const int64_t calls = std::stoll(runs[1].Get("sync-calls"));
  ASSERT_GT(calls, 1);
  SetDevice([&](auto& d) { d.disconnectAfter = calls; });
  EXPECT_EQ(HotSync(), 0) << summary_;
  SetDevice([&](auto& d) { d.disconnectAfter = calls - 1; });
  EXPECT_EQ(HotSync(), 1) << summary_;
  runs = JournalOf("hotsync");
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[3].Get("ok"), "0");
}

// A conduit linking the platform's time, environment and mail libraries brings them into
// HotSync.exe; unloading it again must leave nothing behind that the process still calls.
TEST_F(HotSyncTest, ConduitsLinkingPlatformLibrariesUnloadCleanly) {
  Install(std::string(QM_TEST_MODULE_DIR) + "/LibsConduit.dll", "C:\\Palm\\LibsConduit.dll");
  for (int n = 1; n <= 3; ++n) {
    Register(std::string(kHotSyncRootKey) + "\\Application" + std::to_string(n), "C:\\Palm\\LibsConduit.dll",
             FourCC("libs"), "MemoDB", "libs", "libs.dat");
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(summary_.find("Libraries Conduit: slow sync: OK (0)"), std::string::npos) << summary_;
  ASSERT_EQ(HotSync(), 0) << summary_;

  // The same in this process: load, call, unload, then a machine change runs every reset.
  for (int round = 0; round < 3; ++round) {
    HMODULE lib = LoadLibrary("C:\\Palm\\LibsConduit.dll");
    ASSERT_NE(lib, nullptr);
    auto open = reinterpret_cast<OpenConduitFn>(GetProcAddress(lib, "OpenConduit"));
    ASSERT_NE(open, nullptr);
    CSyncProperties props;
    EXPECT_EQ(open(nullptr, &props), 0);
    FreeLibrary(lib);
    // The libraries it brought stay: their machine-change resets are still registered.
    void* crt = dlopen(
        (std::filesystem::path(qm::testing::BuiltFile("HotSync.exe")).parent_path() / "libqmcrt.so").c_str(),
        RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(crt, nullptr);
    dlclose(crt);
  }
  SetMachineRoot(MachineRoot());
}

// A handheld syncs with one desktop at a time: while a HotSync holds it, a second is refused and
// touches nothing; a holder that died holds nothing.
TEST_F(HotSyncTest, ASecondHotSyncOfTheHandheldIsRefusedWhileOneRuns) {
  const std::string folder = handheld::HandheldFolder("Palm");
  const std::string memoFile = handheld::DatabaseFile(folder, "MemoDB");
  const int holder = qm::testing::HoldInChild([&] {
    static handheld::HandheldLock held;  // the child's, until it is killed
    return held.Acquire(handheld::HotSyncLockFile(folder), 0);
  });
  ASSERT_GT(holder, 0);
  handheld::HandheldDatabase memo;
  EXPECT_EQ(HotSync(), 1);
  EXPECT_NE(summary_.find("HotSync failed: a HotSync of handheld \"Palm\" is already running"),
            std::string::npos)
      << summary_;
  ASSERT_EQ(handheld::LoadHandheldDatabase(memoFile, &memo), handheld::PdbStatus::kOk);
  EXPECT_TRUE(memo.records.empty());

  qm::testing::KillChild(holder);  // a killed HotSync must not block the next one
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_EQ(handheld::LoadHandheldDatabase(memoFile, &memo), handheld::PdbStatus::kOk);
  EXPECT_EQ(memo.records.size(), 1u);
}

// HotSync.exe's conduit and qm-handheld write the same database at the same time.
TEST_F(HotSyncTest, HotSyncAndTheToolWritingOneDatabaseLoseNothing) {
  std::thread syncs([] {
    for (int i = 0; i < 5; ++i) {
      std::string command = "'" + qm::testing::BuiltFile("HotSync.exe") + "' /S >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  });
  const std::string tool = "'" + qm::testing::BuiltFile("qm-handheld") + "'";
  int failures = 0;
  for (int i = 0; i < 20; ++i) {
    failures +=
        std::system((tool + " add MemoDB text=t" + std::to_string(i) + " >/dev/null 2>&1").c_str()) != 0;
  }
  syncs.join();
  EXPECT_EQ(failures, 0);
  handheld::HandheldDatabase memo;
  ASSERT_EQ(handheld::LoadHandheldDatabase(handheld::DatabaseFile(handheld::HandheldFolder("Palm"), "MemoDB"),
                                           &memo),
            handheld::PdbStatus::kOk);
  EXPECT_EQ(memo.records.size(), 25u);
}

// A HotSync that cannot read its settings or its user list runs no conduit, says what failed and
// never reports "HotSync complete"; the failure is also in the HotSync folder's log.
TEST_F(HotSyncTest, UnreadableSettingsEndTheHotSyncWithTheirCause) {
  const std::string registry = qm::RegistryFolder();
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* message;
  };
  const Case cases[] = {
      {"registry cannot be locked",  // the desktop's id cannot be written on its first HotSync
       [&] {
         std::filesystem::remove(registry + "/registry.lock");
         std::filesystem::create_directory(registry + "/registry.lock");
       },
       "cannot read or write the HotSync settings in the registry"},
      {"damaged user list",
       [&] {
         std::filesystem::remove(registry + "/registry.lock");
         PutFile("C:\\Palm\\Users.dat", "Name=before any [User]\r\n");
       },
       "the user list C:\\Palm\\Users.dat is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    EXPECT_EQ(HotSync(), 1);
    EXPECT_NE(summary_.find(c.message), std::string::npos) << summary_;
    EXPECT_EQ(summary_.find("HotSync complete"), std::string::npos) << summary_;
    EXPECT_TRUE(Seen().empty());  // no conduit ran
    EXPECT_NE(FileText("C:\\Palm\\HotSync.Log").find(c.message), std::string::npos);
  }
}

// The registry's hive cannot be read at all (here a folder stands where the file should be): reads
// fail rather than answer from an empty hive, so the HotSync runs nothing and names the hive.
TEST_F(HotSyncTest, AnUnreadableRegistryHiveEndsTheHotSync) {
  const std::string hive = qm::RegistryFolder() + "/HKEY_CURRENT_USER.reg";
  std::filesystem::rename(hive, hive + ".kept");
  std::filesystem::create_directory(hive);
  EXPECT_EQ(HotSync(), 1);
  EXPECT_NE(summary_.find("the registry hive holding the HotSync settings cannot be used (" + hive +
                          ": cannot be read)"),
            std::string::npos)
      << summary_;
  EXPECT_EQ(summary_.find("HotSync complete"), std::string::npos) << summary_;
  std::filesystem::remove(hive);
  std::filesystem::rename(hive + ".kept", hive);
}

TEST_F(HotSyncTest, AnswersTheExitMessage) {
  for (DWORD confirm : {1u, 0u}) {
    SCOPED_TRACE(confirm);
    RegWriteDword(HKEY_CURRENT_USER, std::string(kHotSyncRootKey) + "\\Core", "ConfirmExit", confirm);
    std::string exe = qm::testing::BuiltFile("HotSync.exe");
    std::string custom = "/WCustom", log = "/WHotSync Log";
    char* argv[] = {exe.data(), custom.data(), log.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // A failed assertion below must not leave the program running (it would hold ctest's pipes).
    struct Reaper {
      pid_t& pid;
      ~Reaper() {
        if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
      }
    } reaper{pid};
    auto waitFor = [](const char* cls, const char* title) {
      for (int i = 0; i < 2400; ++i) {
        if (HWND w = FindWindow(cls, title)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      return static_cast<HWND>(nullptr);
    };
    HWND main = waitFor("KittyHawk", nullptr);
    ASSERT_NE(main, nullptr);
    char title[64] = {};
    GetWindowText(main, title, sizeof title);
    EXPECT_STREQ(title, "HotSync Manager");
    // The windows asked for on the command line are there; WM_CLOSE closes one.
    ASSERT_NE(waitFor(nullptr, "HotSync Log"), nullptr);
    HWND customWindow = waitFor(nullptr, "Custom");
    ASSERT_NE(customWindow, nullptr);
    ASSERT_TRUE(PostMessage(customWindow, WM_CLOSE, 0, 0));
    for (int i = 0; i < 2400 && FindWindow(nullptr, "Custom"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(FindWindow(nullptr, "Custom"), nullptr);
    ASSERT_TRUE(PostMessage(main, 0xBEC5, 1, 0));
    if (confirm) {
      HWND exitWindow = waitFor(nullptr, "Exit HotSync Manager");
      ASSERT_NE(exitWindow, nullptr);
      ASSERT_TRUE(PostMessage(exitWindow, WM_COMMAND, 1, 0));
    }
    int status = 0;
    for (int i = 0; i < 2400 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (waitpid(pid, &status, WNOHANG) == 0) FAIL() << "HotSync.exe did not end";
    pid = 0;  // reaped
    EXPECT_EQ(FindWindow("KittyHawk", nullptr), nullptr);
    EXPECT_EQ(FindWindow(nullptr, "HotSync Log"), nullptr);
  }
  // Each request is journaled with the confirmation setting it was answered with.
  std::vector<std::string> asked;
  for (const JournalEntry& e : JournalOf("hotsync-exit-request")) asked.push_back(e.Get("confirm"));
  EXPECT_EQ(asked, (std::vector<std::string>{"1", "0"}));
}

TEST_F(HotSyncTest, UserDataLibraryOverTheSharedList) {
  HMODULE lib = LoadLibrary("C:\\Palm\\UserData.dll");
  ASSERT_NE(lib, nullptr);
  const char* names[] = {"UmGetUserCount",
                         "UmGetUserID",
                         "UmGetUserName",
                         "UmGetUserPermSyncPreferences",
                         "UmSetUserPermSyncPreferences",
                         "UmGetUserTempSyncPreferences",
                         "UmSetUserTempSyncPreferences",
                         "UmGetUserDirectory"};
  for (const char* name : names) EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;
  auto count = reinterpret_cast<SHORT (*)()>(GetProcAddress(lib, "UmGetUserCount"));
  auto getId = reinterpret_cast<int (*)(SHORT, DWORD*)>(GetProcAddress(lib, "UmGetUserID"));
  auto getName = reinterpret_cast<int (*)(DWORD, char*, SHORT*)>(GetProcAddress(lib, "UmGetUserName"));
  auto getDir = reinterpret_cast<int (*)(DWORD, char*, LONG*)>(GetProcAddress(lib, "UmGetUserDirectory"));
  auto getTemp =
      reinterpret_cast<int (*)(DWORD, DWORD, int*)>(GetProcAddress(lib, "UmGetUserTempSyncPreferences"));
  auto setTemp =
      reinterpret_cast<int (*)(DWORD, DWORD, int)>(GetProcAddress(lib, "UmSetUserTempSyncPreferences"));
  auto setPerm =
      reinterpret_cast<int (*)(DWORD, DWORD, int)>(GetProcAddress(lib, "UmSetUserPermSyncPreferences"));

  EXPECT_EQ(count(), 2);
  DWORD id = 0;
  ASSERT_EQ(getId(1, &id), 0);
  EXPECT_EQ(id, 43u);
  EXPECT_EQ(getId(2, &id), -1);
  char buffer[260];
  SHORT nameLength = sizeof buffer;
  ASSERT_EQ(getName(43, buffer, &nameLength), 0);
  EXPECT_STREQ(buffer, "Al");
  EXPECT_EQ(nameLength, 2);
  LONG dirLength = 2;
  EXPECT_EQ(getDir(42, buffer, &dirLength), -3);  // "Jo" and its NUL do not fit in 2 bytes
  EXPECT_EQ(dirLength, 2);
  EXPECT_EQ(getName(99, buffer, &nameLength), -1);

  int value = -1;
  ASSERT_EQ(getTemp(42, FourCC("date"), &value), 0);
  EXPECT_EQ(value, 0);  // nothing set: synchronize
  ASSERT_EQ(setPerm(42, FourCC("date"), 2), 0);
  ASSERT_EQ(getTemp(42, FourCC("date"), &value), 0);
  EXPECT_EQ(value, 2);  // no temporary choice: the permanent one
  ASSERT_EQ(setTemp(42, FourCC("date"), 3), 0);
  ASSERT_EQ(getTemp(42, FourCC("date"), &value), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(setPerm(42, FourCC("date"), 4), -2);
  EXPECT_EQ(setPerm(99, FourCC("date"), 1), -1);

  // A second copy of the library (the program folder's) sees the same list.
  Install(qm::testing::BuiltFile("UserData.dll"), "C:\\Program Files\\Quillmere\\UserData.dll");
  HMODULE other = LoadLibrary("C:\\Program Files\\Quillmere\\UserData.dll");
  ASSERT_NE(other, nullptr);
  auto otherGetTemp =
      reinterpret_cast<int (*)(DWORD, DWORD, int*)>(GetProcAddress(other, "UmGetUserTempSyncPreferences"));
  value = -1;
  ASSERT_EQ(otherGetTemp(42, FourCC("date"), &value), 0);
  EXPECT_EQ(value, 3);
  FreeLibrary(other);
  FreeLibrary(lib);
}

TEST_F(HotSyncTest, LogLibraryKeepsActivitiesAndAppendsLines) {
  ClearHotSyncLogEntries();
  LogAddEntry("kept in memory only", 19, 0);
  SetHotSyncLogFile("C:\\Palm\\Jo\\HotSync.Log");
  PutFile("C:\\Palm\\Jo\\HotSync.Log", "earlier\r\n");
  LogAddEntry("a warning", 22, 0);
  LogAddEntry("ends its own line\r\n", 21, 0);
  SetHotSyncLogFile("");
  EXPECT_EQ(FileText("C:\\Palm\\Jo\\HotSync.Log"), "earlier\r\na warning\r\nends its own line\r\n");
  auto entries = HotSyncLogEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].activity, 19);
  EXPECT_EQ(entries[1].activity, 22);
  EXPECT_EQ(entries[1].text, "a warning");
}

TEST(UserListFormat, RoundTripsAndRefusesGarbage) {
  std::vector<HotSyncUser> users = {
      {7, "Jo Smith", "JoSmith", {{FourCC("date"), 1}}, {{FourCC("addr"), 3}}, true}};
  std::vector<HotSyncUser> back;
  ASSERT_TRUE(ParseUsers(UsersText(users), &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, "Jo Smith");
  EXPECT_EQ(back[0].permanent, users[0].permanent);
  EXPECT_EQ(back[0].temporary, users[0].temporary);
  EXPECT_TRUE(back[0].synced);
  EXPECT_FALSE(ParseUsers("Name=before any section\r\n", &back));
  EXPECT_EQ(FolderForUser("Jo Smith", users), "JoSmith2");
  EXPECT_EQ(FolderForUser("***", {}), "User");
}

}  // namespace
}  // namespace qm::hotsync
