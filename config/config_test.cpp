// The configuration program without its pages: the switches, the conduit registrations and
// their reading, the removal of the product's keys, the HotSync preferences, the control-file
// backups (a failed backup never costs the live file), the HotSync and module checks, the
// companion application, the end message and whole runs of the start-up on a made machine
// (silent install, remove settings, Cancel through the sheet runner).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conduit/engine/user_setup.h"
#include "config/config_context.h"
#include "config/config_hooks.h"
#include "config/config_test_support.h"
#include "config/ctrl_demo_app.h"
#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "foundation/crash_report.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "foundation/user_list.h"
#include "platform/hotsync/hotsync_manager.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::config {
namespace {

// Tests add a backslash and a file name to this path, so it has no trailing separator. The space
// in it matters too: command lines that name a program here have to quote the path.
constexpr const char* kProgramFolder = "C:\\Program Files\\Quillmere";
// The stem of the conduit keys, not a key that holds them: Key() puts the number straight after
// it, without a backslash.
constexpr const char* kAppRoot = "Software\\U.S. Robotics\\Pilot Desktop\\Application";

// The files the module check is expected to look for. CompleteProgramFolder compares its argument
// with these names case by case, so a test that wants one left out has to spell it exactly as
// here.
const char* const kModuleFiles[] = {
    "Brenlow.exe",  "Pellory.dll", "Calmoth.dll", "Scrivane.dll", "Nimbrel.dll",  "Fennick.dll",
    "Vantry.SAM",   "Dunmere.SAM", "Tollick.dll", "Halbrook.SAM", "Corvenna.dll", "Probwick.exe",
    "Harrowby.exe", "Marlet.exe",  "Gorsel.exe",  "Instaide.dll", "UserData.dll", "Xcdzip35.ocx"};

// Key(5) ends in Application5, a sibling of Application0 and not a subkey of Application. The
// tests use the numbers 0 to 99.
std::string Key(int n) { return kAppRoot + std::to_string(n); }

// Adds to the machine fixture a program folder that passes the module check, and runs of the
// start-up inside the test process, where the context, the registry and the journal can be looked
// at afterwards.
class ConfigTest : public ConfigMachineTest {
 protected:
  // Every file of the module check in the program folder, in the product's version (files the
  // build did not make become stand-ins).
  void CompleteProgramFolder(const std::string& except = "") {
    for (const char* name : kModuleFiles) {
      const std::string path = std::string(kProgramFolder) + "\\" + name;
      // The file is deleted and not just skipped, because the machine or an earlier call may
      // already have put it there.
      if (name == except) {
        DeleteMatchingFiles(kProgramFolder, name);
        continue;
      }
      // A file already in the folder keeps its contents and just gets the version. That matters
      // for the tests that load a real library from here, such as the one for InstallZorbrite.
      if (CountMatchingEntries(kProgramFolder, name) == 0) PutFile(path, "stand-in");
      SetVersion(path, "2.507");
    }
  }
  // Stamps a version on a file of the program folder. The folder is searched for the name as it is
  // really stored, so that Host() gets the right spelling even when the case differs. The search
  // looks in kProgramFolder whatever folder the argument names, so use it for files there; if
  // nothing matches, the path is taken as given.
  void SetVersion(const std::string& windowsPath, const std::string& version) {
    std::string actual = windowsPath;
    ForEachMatchingEntry(
        kProgramFolder, windowsPath.substr(windowsPath.find_last_of('\\') + 1),
        [&](const WIN32_FIND_DATA& f) { actual = std::string(kProgramFolder) + "\\" + f.cFileName; });
    // A failed ASSERT in a helper leaves the helper and not the test: the test is marked failed
    // but runs on.
    ASSERT_TRUE(WriteVersionBlock(Host(actual),
                                  StandardVersionBlock(version, version, "Morlith", "x", "x", "", "x", "Q")));
  }
  // Runs the start-up in this process, past InitInstance and so without its crash handling.
  // Nothing is reset here: the switches go into the shared context, so a test that runs twice
  // calls ResetConfigContext in between.
  int Run(const std::string& switches) {
    ParseConfigCommandLine(switches);
    CCtrlDemoApp app;
    return app.RunSetup();
  }
  // With QM_JOURNAL_ONLY set by the fixture, a program start leaves a journal entry and no
  // process, so these entries are what the run would have started.
  std::vector<JournalEntry> Starts() const { return JournalOf("start"); }
  std::string UserFolder() const { return "C:\\Palm\\DemoUser"; }
};

// Each row is parsed into a fresh context and judged by its own check. The rows cover both cases
// of the letter, a missing digit, a missing text, quoting and unknown input.
TEST_F(ConfigTest, SwitchesTakeEffect) {
  struct Case {
    const char* line;
    std::function<bool(const ConfigContext&)> check;
  } cases[] = {
      {"/C02ndPalm",
       [](const ConfigContext& c) {
         // Just one digit after the letter counts as the kind: in 02ndPalm the 0 is the kind and
         // the text starts at the 2.
         return c.flags.SingleConduit == 1 && c.flags.SingleConduitKind == 0 && c.userText == "2ndPalm";
       }},
      {"/c3Bob",
       [](const ConfigContext& c) { return c.flags.SingleConduitKind == 3 && c.userText == "Bob"; }},
      {"/C",
       [](const ConfigContext& c) { return c.flags.SingleConduit == 1 && c.flags.SingleConduitKind == 0; }},
      {"/CX", [](const ConfigContext& c) { return c.flags.SingleConduitKind == 0 && c.userText == "X"; }},
      {"/C0\"C:\\Palm\\Jo \\\"x\\\" /E0\\\\\"",
       [](const ConfigContext& c) {
         // Inside the quotes a backslash before a quote yields the quote, the doubled backslash
         // before the closing quote yields one, and the single ones in the path stay. The /E0 is
         // quoted text and no switch, so expert mode stays off.
         return c.userText == "C:\\Palm\\Jo \"x\" /E0\\" && !c.flags.ExpertMode;
       }},
      {"/D", [](const ConfigContext& c) { return c.debugRequest == 1; }},
      {"/D1", [](const ConfigContext& c) { return c.debugRequest == 2; }},
      {"/E", [](const ConfigContext& c) { return c.flags.ExpertMode == 1; }},
      {"/I", [](const ConfigContext& c) { return c.flags.InstallMode == 1; }},
      {"/R", [](const ConfigContext& c) { return c.removeSettings; }},
      {"/S", [](const ConfigContext& c) { return c.flags.SilentMode == 1; }},
      {"/T", [](const ConfigContext& c) { return c.flags.TraceMode == 1; }},
      {"/W", [](const ConfigContext& c) { return c.flags.ProcessMode == 1; }},
      {"/Z", [](const ConfigContext& c) { return c.installZorbrite; }},
      {"/Q /X plain",
       [](const ConfigContext& c) {
         const ConfigContext fresh;
         // An unknown letter is passed over, and a bare word is not taken for the user text, which
         // comes from /C alone.
         return c.flags.ProcessMode == 0 && c.flags.InstallMode == 0 && !c.removeSettings &&
                c.userText.empty();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The context is shared by the whole program; without the reset a flag set by one row would
    // still be on in the next and could hide a switch that does nothing.
    ResetConfigContext();
    ParseConfigCommandLine(c.line);
    EXPECT_TRUE(c.check(Ctx()));
  }
}

// Registers one conduit in an empty registry and reads the key back value by value, then does the
// same for a database that is switched off while the Palm editor is in use.
TEST_F(ConfigTest, RegisterConduitWritesTheSevenValuesInOrder) {
  CPsUserList list;
  CPsCtrl ctrl(1, kStoreOutlook);
  RegisterConduit(list, ctrl);
  ASSERT_EQ(ctrl.m_conduitKey, Key(0));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, Key(0).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::string> names;
  char name[100];
  for (DWORD i = 0;; ++i) {
    // The call replaces size with the length of the name it found, so it has to be set back to the
    // whole buffer each time round. The length leaves out the final null, which is why it can
    // build the string directly.
    DWORD size = sizeof name;
    if (RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  // The order is part of the check, so it relies on values being listed as they were written.
  // Morlith, the last one, is the marker by which ReadConduitRegistry and the removal recognise a
  // key as the product's own.
  EXPECT_EQ(names, (std::vector<std::string>{"Conduit", "Creator", "Remote0", "Directory", "File0", "Module",
                                             "Morlith"}));
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, Key(0), "Conduit"), "C:\\Program Files\\Quillmere\\Calmoth.DLL");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, Key(0), "Remote0"), "DatebookDB");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, Key(0), "File0"), "datebook.dat");
  int32_t creator = 0;
  ReadRegistryDword(HKEY_CURRENT_USER, Key(0), "Creator", &creator);
  EXPECT_EQ(uint32_t(creator), kConduitIdDate);

  // Palm Edit use names the editor module; a switched-off database registers creator 0.
  list.m_palmEdit = true;
  CPsCtrl memo(8, kStorePsDT);
  RegisterConduit(list, memo);
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, memo.m_conduitKey, "Module"), "PilotEdit.dll");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, memo.m_conduitKey, "Conduit"),
            "C:\\Program Files\\Quillmere\\PilotEdit.dll");
  // creator still holds the Date Book's id from above, so a read that failed could not pass for
  // the expected 0.
  ReadRegistryDword(HKEY_CURRENT_USER, memo.m_conduitKey, "Creator", &creator);
  EXPECT_EQ(creator, 0);
}

// Registration looks for a free key among the numbers 0 to 99. With each of them taken it gives
// up: m_conduitKey stays empty and no foreign key is overwritten.
TEST_F(ConfigTest, AllHundredKeysTakenWritesNothing) {
  for (int n = 0; n < 100; ++n) RegWriteString(HKEY_CURRENT_USER, Key(n), "Conduit", "other.dll");
  CPsUserList list;
  CPsCtrl ctrl(4, kStoreOutlook);
  RegisterConduit(list, ctrl);
  EXPECT_TRUE(ctrl.m_conduitKey.empty());
  // The one entry is the Conduit value written above; a second would mean that the registration
  // had written into a foreign key.
  for (int n = 0; n < 100; ++n) EXPECT_EQ(CountRegistryEntries(HKEY_CURRENT_USER, Key(n)), 1) << n;
}

// The settings in a conduit's key replace the members one by one. A value that is absent or of the
// wrong type leaves its member alone, so the defaults set before the call survive.
TEST_F(ConfigTest, ReadConduitRegistrySeedsOnlyWhatIsPresent) {
  RegWriteDword(HKEY_CURRENT_USER, Key(5), "Morlith", kConduitIdAddr);
  RegWriteDword(HKEY_CURRENT_USER, Key(5), "SyncMethod", 3);
  RegWriteDword(HKEY_CURRENT_USER, Key(5), "PDTArchive", 2);
  RegWriteDword(HKEY_CURRENT_USER, Key(5), "TZBiasToPilot", 60);
  RegWriteDword(HKEY_CURRENT_USER, Key(5), "TZBiasToPIM", -30);
  RegWriteDword(HKEY_CURRENT_USER, Key(5), "TZBiasToPIMDST", -90);
  RegWriteString(HKEY_CURRENT_USER, Key(5), "ConflictRes", "2");  // wrong type: kept
  RegWriteString(HKEY_CURRENT_USER, Key(5), "DataStore", "Contacts");
  CPsCtrl ctrl(2, kStoreOutlook);
  ctrl.m_conduitKey = Key(5);
  // These two are set beforehand to show what is kept: ConflictRes is stored as text and not as a
  // number, and the history level has no value in the key at all.
  ctrl.m_conflictRule = 3;
  ctrl.m_histLevel = 7;
  ASSERT_EQ(ReadConduitRegistry(ctrl), 1);
  EXPECT_EQ(ctrl.m_syncMethod, 3);
  // The stored number is one higher than the member: 2 reads as 1 here, and 1 reads as 0 further
  // down.
  EXPECT_EQ(ctrl.m_pdtArchive, 1);
  EXPECT_EQ(ctrl.m_tzBiasToPilot, 60);
  // The key has no daylight-saving value for this direction, so the standard bias of 60 is used
  // for both. The other direction has its own value, -90, which is not replaced by the -30.
  EXPECT_EQ(ctrl.m_tzBiasToPilotDST, 60);
  EXPECT_EQ(ctrl.m_tzBiasToPIM, -30);
  EXPECT_EQ(ctrl.m_tzBiasToPIMDST, -90);
  EXPECT_EQ(ctrl.m_conflictRule, 3);
  EXPECT_EQ(ctrl.m_histLevel, 7);
  std::string name;
  ctrl.GetStoreName(0, &name);
  EXPECT_EQ(name, "Contacts");

  RegWriteDword(HKEY_CURRENT_USER, Key(5), "PDTArchive", 1);
  ReadConduitRegistry(ctrl);
  EXPECT_EQ(ctrl.m_pdtArchive, 0);
  // A key whose marker is another conduit's does not belong to this one.
  RegWriteDword(HKEY_CURRENT_USER, Key(5), "Morlith", kConduitIdDate);
  // The key still holds a SyncMethod of 3. The member staying at 1 shows that the marker is
  // checked before any setting is taken over.
  ctrl.m_syncMethod = 1;
  EXPECT_EQ(ReadConduitRegistry(ctrl), 0);
  EXPECT_EQ(ctrl.m_syncMethod, 1);
}

// The marked keys are the first number, the last and one between them, with gaps, so a removal
// that stopped at the first missing key would fail. Key 3 has no marker and has to stay.
TEST_F(ConfigTest, RemoveSettingsLeavesOnlyForeignKeys) {
  for (int n : {0, 7, 99}) {
    RegWriteDword(HKEY_CURRENT_USER, Key(n), "Morlith", kConduitIdMemo);
    RegWriteString(HKEY_CURRENT_USER, Key(n) + "\\Sub", "x", "y");  // deleted depth first
  }
  RegWriteString(HKEY_CURRENT_USER, Key(3), "Conduit", "foreign.dll");
  EXPECT_EQ(Run("/R"), 0);
  // A count of -1 means that the key itself is gone; an emptied key would not do.
  for (int n : {0, 7, 99}) EXPECT_EQ(CountRegistryEntries(HKEY_CURRENT_USER, Key(n)), -1) << n;
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, Key(3), "Conduit"), "foreign.dll");
  EXPECT_TRUE(JournalOf("dialog").empty());
  EXPECT_TRUE(boxes.empty());
}

// Without the once flag, methods 1 and 4 give preference 0, method 2 gives 1, method 3 gives 2 and
// method 5 gives 3. With it, the permanent preference ends at 0 in both rows; method 2 then has 1
// as the temporary one, while method 5 comes out at 0.
TEST_F(ConfigTest, SyncPreferencesWrittenOnlyWhenTheyDiffer) {
  struct Case {
    int32_t method, once, storedPerm, storedTemp;  // stored -1: none
    int32_t perm, temp;
  } cases[] = {
      {1, 0, 3, -1, 0, 0}, {4, 0, 0, -1, 0, 0}, {2, 0, 0, -1, 1, 1}, {3, 0, 0, -1, 2, 2},
      {5, 0, 0, -1, 3, 3}, {5, 1, 3, -1, 0, 0}, {2, 1, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.method << " once " << c.once);
    hotsync::UpdateUsers([&](std::vector<hotsync::HotSyncUser>& users) {
      users[0].permanent[kConduitIdAddr] = c.storedPerm;
      // Temporary entries of the row before would otherwise be read as this row's result.
      users[0].temporary.clear();
      if (c.storedTemp >= 0) users[0].temporary[kConduitIdAddr] = c.storedTemp;
      return true;
    });
    CPsUserList list;
    list.Load("C:\\Palm");
    ASSERT_EQ(list.Count(), 1);
    CPsCtrl* ctrl = list.GetUserCtrl(0)->GetCtrl(2);
    // A database that is not configured is given preference 3, as the silent run further down
    // expects, so the store has to be set for the method to decide.
    ctrl->m_storeCode = kStoreOutlook;
    ctrl->m_syncMethod = c.method;
    ctrl->m_syncOnce = c.once;
    list.WriteSyncPreferences();
    std::vector<hotsync::HotSyncUser> users;
    ASSERT_TRUE(hotsync::LoadUsers(&users));
    EXPECT_EQ(users[0].permanent[kConduitIdAddr], c.perm);
    const auto temp = users[0].temporary.find(kConduitIdAddr);
    // A missing temporary entry means that the permanent preference holds, so the last column is
    // the preference in effect and does not tell whether an entry was written.
    EXPECT_EQ(temp == users[0].temporary.end() ? users[0].permanent[kConduitIdAddr] : temp->second, c.temp);
  }
}

// Three files take three ways through backup and restore: the control file's backup fails, the
// date map's succeeds, and the address map does not exist until after the backup.
TEST_F(ConfigTest, RestoreNeverDeletesAFileWhoseBackupFailed) {
  CPsUserList list;
  list.Load("C:\\Palm");
  CPsUserCtrl& user = *list.GetUserCtrl(0);
  ASSERT_EQ(user.MakeControlPath(true), kOk);
  const std::string control = user.m_controlPath;
  const std::string dateMap = user.GetCtrl(1)->GetMapFilePath();
  const std::string addrMap = user.GetCtrl(2)->GetMapFilePath();
  PutFile(control, "control");
  PutFile(dateMap, "date map");
  // A folder where the backup copy should go makes the copy fail.
  CreateDirectory((control + ".CFG").c_str(), nullptr);
  list.BackupControlFiles();
  PutFile(control, "edited");
  PutFile(dateMap, "edited");
  PutFile(addrMap, "made while the sheet ran");
  // Neither the control file nor the address map has a backup copy now, yet one must stay and the
  // other must go. Restore therefore has to know whether a file was absent at backup time or its
  // copy failed; the missing copy alone does not tell.
  list.RestoreControlFileBackups(true);
  EXPECT_EQ(FileText(control), "edited");  // no backup: kept as it is
  EXPECT_EQ(FileText(dateMap), "date map");
  EXPECT_FALSE(FileExists(addrMap));
  EXPECT_FALSE(FileExists(dateMap + ".CFG"));

  // Without restore the files stay as edited and the backups go.
  list.BackupControlFiles();
  PutFile(dateMap, "applied");
  list.RestoreControlFileBackups(false);
  EXPECT_EQ(FileText(dateMap), "applied");
  EXPECT_FALSE(FileExists(dateMap + ".CFG"));
}

// 10.0 is the telling row: compared as text it would sort before 3.0 and be refused. 3.0 itself
// passes.
TEST_F(ConfigTest, HotSyncVersionIsComparedAsNumbers) {
  for (const auto& [version, passes] :
       std::vector<std::pair<std::string, bool>>{{"1.0", false}, {"10.0", true}, {"3.0", true}}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(
        WriteVersionBlock(Host("C:\\Palm\\HotSync.exe"),
                          StandardVersionBlock(version, version, "M", "H", "H", "", "HotSync.exe", "H")));
    boxes.clear();
    EXPECT_EQ(CheckHotSyncVersion(), passes ? 1 : 0);
    // The byte AE is the registered sign in the Windows Western code page. The space after it also
    // ends the hexadecimal escape, which would otherwise swallow a following letter from A to F.
    EXPECT_EQ(boxes, passes ? std::vector<std::string>{}
                            : std::vector<std::string>{"HotSync\xAE Installation Error"});
  }
  // An old HotSync stops the run before anything is written.
  ASSERT_TRUE(WriteVersionBlock(Host("C:\\Palm\\HotSync.exe"),
                                StandardVersionBlock("1.0", "1.0", "M", "H", "H", "", "HotSync.exe", "H")));
  Run("/I /S");
  EXPECT_EQ(CountRegistryEntries(HKEY_CURRENT_USER, Key(0)), -1);
  EXPECT_TRUE(Starts().empty());
}

TEST_F(ConfigTest, ModuleCheckListsEachProblem) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* line;  // "" for no box
  } cases[] = {
      {"complete", [] {}, ""},
      {"missing module", [this] { CompleteProgramFolder("Tollick.dll"); }, "Tollick.dll   -  Is Missing"},
      {"wrong version", [this] { SetVersion(std::string(kProgramFolder) + "\\Marlet.exe", "2.400"); },
       "Marlet.exe   -  Wrong Version 2.400"},
      {"missing presence file", [this] { CompleteProgramFolder("Xcdzip35.ocx"); },
       "Xcdzip35.ocx   -  Is Missing"},
      {"plus version", [this] { SetVersion(std::string(kProgramFolder) + "\\Gorsel.exe", "2.600+"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the row before removed or stamped; the change of this row has to come after
    // it.
    CompleteProgramFolder();
    c.change();
    ResetConfigContext();
    CPsCtrl address(2, 0);
    // The context just borrows this object, so it must live until the check has returned.
    Ctx().current[0] = &address;
    std::string shown;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) {
      // The texts of several boxes are joined, so a problem is found whichever box reports it.
      // This handler replaces the fixture's, so boxes stays empty here.
      shown += r.text;
      return 0;
    });
    CheckModuleVersions();
    if (*c.line)
      EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
    else
      EXPECT_EQ(shown, "");
  }
}

// Follows one silent installation through its effects: the programs it starts, the four
// registrations, the user's folders, the queued handheld file and the trace.
TEST_F(ConfigTest, SilentInstallOnAFreshMachine) {
  CompleteProgramFolder();
  Run("/I /W /S /T /Z");
  std::vector<std::string> analyzer;
  for (const JournalEntry& e : Starts()) {
    // A show value of 0 is SW_HIDE: a silent run must not flash up the windows of the programs it
    // starts.
    EXPECT_EQ(e.Get("show"), "0") << e.Get("cmd");
    analyzer.push_back(e.Get("cmd"));
  }
  ASSERT_EQ(analyzer.size(), 2u);
  // The quote before the switch shows that the program's path is quoted, as it has to be with a
  // space in the folder name.
  EXPECT_NE(analyzer[0].find("Probwick.exe\" /I0 /S"), std::string::npos) << analyzer[0];
  EXPECT_NE(analyzer[1].find("Probwick.exe\" /I1 /S"), std::string::npos) << analyzer[1];
  // The streamed text is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_TRUE(JournalOf("dialog").empty());

  // This and the following arrays run in step, one entry for each key from 0 to 3. The order is
  // Address Book, Date Book, To Do List, Memo Pad, which is not the order of the conduit numbers,
  // where 1 is the Date Book and 2 the Address Book.
  const char* modules[] = {"Pellory.DLL", "Calmoth.DLL", "Nimbrel.DLL", "Scrivane.DLL"};
  const uint32_t ids[] = {kConduitIdAddr, kConduitIdDate, kConduitIdToDo, kConduitIdMemo};
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    int32_t marker = 0;
    ASSERT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, Key(n), "Morlith", &marker), ERROR_SUCCESS);
    EXPECT_EQ(uint32_t(marker), ids[n]);
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, Key(n), "Conduit"),
              std::string(kProgramFolder) + "\\" + modules[n]);
  }
  // The same keys are read once more through HotSync's own reader, so the test also shows that the
  // registrations have the form HotSync expects.
  std::vector<hotsync::ConduitRegistration> listed;
  ASSERT_EQ(hotsync::ReadRegistrations(&listed), 0);
  ASSERT_EQ(listed.size(), 4u);
  const char* remotes[] = {"AddressDB", "DatebookDB", "ToDoDB", "MemoDB"};
  const char* directories[] = {"address", "datebook", "todo", "memopad"};
  const char* files[] = {"address.dat", "datebook.dat", "todo.dat", "memopad.dat"};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(listed[size_t(n)].creator, ids[n]);
    EXPECT_EQ(listed[size_t(n)].remote, remotes[n]);
    EXPECT_EQ(listed[size_t(n)].directory, directories[n]);
    EXPECT_EQ(listed[size_t(n)].file, files[n]);
    EXPECT_EQ(listed[size_t(n)].module, modules[n]);
  }
  EXPECT_TRUE(FileExists(UserFolder() + "\\Quillmere\\MapFiles"));
  // For a user with nothing configured the run makes the folder but no control file.
  EXPECT_FALSE(FileExists(UserFolder() + "\\Quillmere\\MapFiles\\QMR_Control.Ctl"));
  EXPECT_TRUE(FileExists(UserFolder() + "\\Install\\MorlithZorbrite.prc"));
  const std::string trace = FileText(UserFolder() + "\\Quillmere\\Trace_Brenlow.txt");
  // The trace is written as the steps are entered, so the positions of two names in the text give
  // their order: the module check comes before the control files are restored.
  const size_t first = trace.find("CheckModuleVersions {ctrldemo, ");
  const size_t last = trace.find("RestoreControlFiles {ctrldemo, ");
  EXPECT_NE(first, std::string::npos) << trace;
  EXPECT_NE(last, std::string::npos);
  EXPECT_LT(first, last);
}

// The old PalmPilot key goes from both roots with its subkeys. Its parent goes too when that
// leaves it empty, as under the current user; under the local machine the value Keep holds it,
// with one entry left.
TEST_F(ConfigTest, InstallRemovesVersionTwoSettings) {
  CompleteProgramFolder();
  RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.0\\PalmPilot", "Path", "C:\\Old");
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Morlith\\Quillmere\\2.0\\PalmPilot\\Deep", "x", "y");
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Morlith\\Quillmere\\2.0", "Keep", "me");
  Run("/I /S");
  EXPECT_EQ(CountRegistryEntries(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.0"), -1);
  EXPECT_EQ(CountRegistryEntries(HKEY_LOCAL_MACHINE, "Software\\Morlith\\Quillmere\\2.0\\PalmPilot"), -1);
  EXPECT_EQ(CountRegistryEntries(HKEY_LOCAL_MACHINE, "Software\\Morlith\\Quillmere\\2.0"), 1);
}

// Applying changes in the sheet and then cancelling must undo the control file, the registration
// and the HotSync preference together.
TEST_F(ConfigTest, CancelPutsFilesAndRegistrationsBack) {
  CompleteProgramFolder();
  Run("/I /S");  // registrations and folders
  ResetConfigContext();
  // A configured user: the Address Book on the mail store.
  {
    CPsUserList list;
    list.Load("C:\\Palm");
    CPsUserCtrl& user = *list.GetUserCtrl(0);
    user.GetCtrl(2)->m_storeCode = kStoreOutlook;
    user.GetCtrl(2)->m_storesCode = kStoreOutlook;
    ASSERT_EQ(user.LoadOrCreate(), kOk);
  }
  const std::string control = UserFolder() + "\\Quillmere\\MapFiles\\QMR_Control.Ctl";
  const std::string before = FileText(control);
  // Takes the place of the property sheet. It belongs to the context, so it has to be set after
  // the reset above, and the run below must not be silent.
  Ctx().runSheet = [](bool) {
    // The sheet's Apply: the Address Book switched off, saved and registered.
    ConfigContext& ctx = Ctx();
    ctx.current[0]->m_storeCode = kStorePsDT;
    SaveAllSettings();
    return IDCANCEL;
  };
  Run("");
  EXPECT_EQ(FileText(control), before);
  // A database switched off registers creator 0. Starting from 0 makes a failed read look like a
  // registration that was not put back, so the check fails in both cases.
  int32_t creator = 0;
  ReadRegistryDword(HKEY_CURRENT_USER, Key(0), "Creator", &creator);
  EXPECT_EQ(uint32_t(creator), kConduitIdAddr);
  std::vector<hotsync::HotSyncUser> users;
  ASSERT_TRUE(hotsync::LoadUsers(&users));
  EXPECT_EQ(users[0].permanent[kConduitIdAddr], 0);
}

TEST_F(ConfigTest, EndMessageShowsTheFirstError) {
  Ctx().flags.InstallMode = 1;
  Ctx().flags.ProcessMode = 1;
  CPsCtrl ctrl(2, kStoreOutlook);
  RecordEndError(522, &ctrl, "first");
  // The first error is the one that counts: 522 stays and this 101 is dropped, since later errors
  // often just follow from the first.
  RecordEndError(101, &ctrl, "second");
  std::string text;
  SetMessageBoxHandler([&](const MessageBoxRequest& r) {
    boxes.push_back(r.caption);
    text = r.text;
    return 0;
  });
  ShowEndMessage(kWizardFinish);
  EXPECT_EQ(boxes, std::vector<std::string>{"Quillmere\xAE Setup Failed"});
  EXPECT_NE(text.find("error 522 was"), std::string::npos) << text;

  struct Case {
    int32_t error, mode, result;
    const char* title;
  } cases[] = {{0, 1, IDCANCEL, "Quillmere\xAE Setup Canceled"},
               {0, 1, kWizardFinish, "Quillmere\xAE Setup Complete"},
               {253, 0, IDOK, "Quillmere\xAE"}};
  for (const Case& c : cases) {
    // Recording 0 clears the stored error. As the first error sticks, each row would otherwise
    // still report the 522 from above.
    RecordEndError(0, nullptr, nullptr);
    RecordEndError(c.error, &ctrl, nullptr);
    Ctx().flags.ProcessMode = c.mode;
    boxes.clear();
    ShowEndMessage(c.result);
    EXPECT_EQ(boxes, std::vector<std::string>{c.title});
  }
}

// Two boxes show which parts the text is put together from: the code line appears for code 42 and
// not for 0, and the closing text 2140 can be left out for a single box.
TEST_F(ConfigTest, ErrorBoxBodiesAndIcons) {
  UINT type = 0;
  std::string text, caption;
  SetMessageBoxHandler([&](const MessageBoxRequest& r) {
    type = r.type;
    text = r.text;
    caption = r.caption;
    return 0;
  });
  ShowErrorBox(42, nullptr, "one", "", BoxText(1001), nullptr, 32);
  EXPECT_EQ(caption, "Quillmere\xAE Unexpected Error");
  EXPECT_EQ(text, "one\r\n\r\nAddress Book\r\n\r\nError Code = 42\r\n\r\n" + LoadText(2140));
  // The call passed 32, the question icon, but a box with an error code gets the stop icon. The
  // second box has code 0 and keeps the icon it asked for.
  EXPECT_EQ(type & MB_ICONMASK, MB_ICONSTOP);
  EXPECT_NE(type & MB_SETFOREGROUND, 0u);
  Ctx().supportLine = false;
  ShowErrorBox(0, "Title", "two", nullptr, nullptr, nullptr, MB_ICONINFORMATION);
  EXPECT_EQ(text, "two\r\n\r\n");
  EXPECT_EQ(type & MB_ICONMASK, MB_ICONINFORMATION);
  EXPECT_TRUE(Ctx().supportLine);  // on again for the next box
}

// A path on the mail store gets a leading backslash if it has none. When a long path is shortened,
// the first folder becomes its first three letters and dots, and folders in the middle may drop
// out; the last folder is kept whole, however long.
TEST_F(ConfigTest, FolderPathShortening) {
  CPsCtrl ctrl(2, kStoreOutlook);
  struct Case {
    const char* in;
    bool shorten;
    const char* out;
  } cases[] = {
      {"Public Folders\\All", false, "\\Public Folders\\All"},
      {"\\Short\\Path", true, "\\Short\\Path"},
      {"\\Public Folders\\All Public Folders\\Sales\\Contacts", true, "\\Pub...\\Sales\\Contacts"},
      {"\\Public Folders\\A very long single folder name here", true,
       "\\Pub...\\A very long single folder name here"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    FormatFolderPath(&path, ctrl, c.shorten);
    EXPECT_EQ(path, c.out) << c.in;
  }
  // On another store the text is no folder path, so not even the leading backslash is added.
  CPsCtrl other(2, kStorePsDT);
  std::string path = "x";
  FormatFolderPath(&path, other, true);
  EXPECT_EQ(path, "x");
}

TEST_F(ConfigTest, ZorbriteNeedsItsFileAndTheAide) {
  CompleteProgramFolder();
  Run("/I /S");
  ResetConfigContext();
  LoadUserList();
  std::string message;
  SetMessageBoxHandler([&](const MessageBoxRequest& r) {
    message = r.text;
    return 0;
  });
  // The run above had no /Z, so the file found next in the user's Install folder comes from this
  // call.
  EXPECT_EQ(InstallZorbrite(), 1);
  EXPECT_TRUE(FileExists(UserFolder() + "\\Install\\MorlithZorbrite.prc"));
  // An aide without the entry point: another library in its place.
  const std::string aide = std::string(kProgramFolder) + "\\Instaide.dll";
  // A real library is needed: it loads, and the search for the entry point is what fails. FALSE
  // lets the copy replace the aide already there.
  ASSERT_TRUE(CopyFile((std::string(kProgramFolder) + "\\UserData.dll").c_str(), aide.c_str(), FALSE));
  EXPECT_EQ(InstallZorbrite(), 0);
  EXPECT_EQ(message,
            "Can not find entry point PltInstallFile in C:\\Program Files\\Quillmere\\MorlithZorbrite.prc");
  DeleteFile((std::string(kProgramFolder) + "\\MorlithZorbrite.prc").c_str());
  // The aide is still the wrong library, yet the message is now about the missing file: the file
  // is looked for first.
  EXPECT_EQ(InstallZorbrite(), 0);
  EXPECT_EQ(message, "Can not find C:\\Program Files\\Quillmere\\MorlithZorbrite.prc");
}

// A silent installation over a configured user keeps the store, the sync method, the history level
// and the conflict rule, but sets the trace and diagnostic settings afresh and deletes the old
// trace file.
TEST_F(ConfigTest, SilentRunKeepsAConfiguredUsersSettings) {
  CompleteProgramFolder();
  UserSetup setup;
  setup.programFolder = kProgramFolder;
  setup.storeName = "Contacts";
  setup.storeRef = "REF";
  setup.syncMethod = kSyncDesktopToHandheld;
  setup.settings = [](CPsCtrl& c) {
    c.m_histLevel = 8;
    c.m_traceLevel = 1;
    c.m_diagnostic = 19;
    c.m_conflictRule = kConflictUseHandheld;
  };
  // The calls below take no user name and work on the current user, so the user and the folder
  // have to be set before them.
  RegSetCurrentUser("Demo User");
  RegSetCurrentFolder("DemoUser");
  ASSERT_EQ(ConfigureUserConduit(2, setup), 0);
  CPsUserCtrl configured;
  ASSERT_EQ(configured.LoadForCurrentUser(), kOk);
  const std::string addressFolder = configured.GetCtrl(2)->GetConduitFolder();
  PutFile(addressFolder + "\\Trace_Addr_SYNC.TXT", "trace");
  CPsMapFile map;
  map.InitOptions(kStoreOutlook);
  // Zeroed so that the run has something to fill in. This is the map of conduit 1, which is not
  // configured, so the check below shows that its map is brought up to date as well.
  map.SetOptionWord(59, 0);
  ASSERT_EQ(map.WriteMapFile(configured.GetCtrl(1)->GetMapFilePath()), kOk);

  Run("/I /S");
  EXPECT_TRUE(boxes.empty());
  // A new object loaded from disk, so the checks see what the run saved and not what was left in
  // memory.
  CPsUserCtrl after;
  ASSERT_EQ(after.LoadForCurrentUser(), kOk);
  const CPsCtrl& c = *after.GetCtrl(2);
  EXPECT_EQ(c.m_storeCode, kStoreOutlook);
  EXPECT_EQ(c.m_syncMethod, kSyncDesktopToHandheld);
  EXPECT_EQ(c.m_histLevel, 8);
  EXPECT_EQ(c.m_conflictRule, kConflictUseHandheld);
  // The trace level was 1 and the diagnostic 19 before the run; these two are not the user's to
  // keep.
  EXPECT_EQ(c.m_traceLevel, 5);
  EXPECT_EQ(c.m_diagnostic, 0);
  std::string name;
  c.GetStoreName(0, &name);
  EXPECT_EQ(name, "Contacts");
  EXPECT_FALSE(FileExists(addressFolder + "\\Trace_Addr_SYNC.TXT"));
  CPsMapFile read;
  ASSERT_EQ(read.ReadMapFile(after.GetCtrl(1)->GetMapFilePath()), kOk);
  EXPECT_EQ(read.OptionWord(59), 0x01000006u);
  std::vector<hotsync::HotSyncUser> users;
  ASSERT_TRUE(hotsync::LoadUsers(&users));
  EXPECT_EQ(users[0].permanent[kConduitIdAddr], 1);  // desktop overwrites handheld
  EXPECT_EQ(users[0].permanent[kConduitIdDate], 3);  // not configured: do nothing
}

TEST_F(ConfigTest, CustomDialogBlocksUntilClosed) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "KittyHawk";
  ASSERT_TRUE(RegisterClass(&wc));
  // Both windows have the same class and differ in their title, so the wait has to tell the Custom
  // dialog from the manager's main window by its title.
  HWND manager =
      CreateWindow("KittyHawk", "HotSync Manager", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HWND custom = CreateWindow("KittyHawk", "Custom", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  int shown = 0;
  SetMessageBoxHandler([&](const MessageBoxRequest&) {
    // OK does not end the wait by itself: the window is looked for again after each box. It goes
    // during the third box, so the call succeeds after exactly three.
    if (++shown == 3) DestroyWindow(custom);
    return IDOK;
  });
  EXPECT_EQ(WaitForHotSyncCustomDialog(), 1);
  EXPECT_EQ(shown, 3);
  custom = CreateWindow("KittyHawk", "Custom", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  SetMessageBoxHandler([&](const MessageBoxRequest&) { return IDCANCEL; });
  EXPECT_EQ(WaitForHotSyncCustomDialog(), 0);
  ResetConfigContext();
  Run("/I /S");  // Cancel ends the run before anything is written
  EXPECT_TRUE(Starts().empty());
  EXPECT_EQ(CountRegistryEntries(HKEY_CURRENT_USER, Key(0)), -1);
  // Windows does not unregister a class while a window of it exists, so both windows go first.
  DestroyWindow(custom);
  DestroyWindow(manager);
  UnregisterClass("KittyHawk", nullptr);
}

TEST_F(ConfigTest, SwitchedOffDatabasesShowTheVendorsProgram) {
  CPsUserList list;
  list.Load("C:\\Palm");
  CPsCtrl& date = *list.GetUserCtrl(0)->GetCtrl(1);
  date.m_storeCode = kStoreOutlook;
  RegisterAllConduits(list);
  // A creator of 0 in a registered key is how a switched-off database shows, the same form that
  // RegisterConduit writes.
  RegWriteDword(HKEY_CURRENT_USER, date.m_conduitKey, "Creator", 0);
  // Key 3 is the last of the four registrations. The odd case of the name shows that the editor
  // module is recognised without regard to case.
  RegWriteString(HKEY_CURRENT_USER, Key(3), "Module", "pilotedit.DLL");
  list.DetectHotSyncState();
  EXPECT_TRUE(list.m_palmEdit);
  // The flags follow the order of the registrations, so the second one is the Date Book.
  EXPECT_EQ(list.m_switchedOff, (std::array<bool, 4>{false, true, false, false}));
  list.ApplyHotSyncState();
  EXPECT_EQ(date.m_storeCode, kStorePsDT);
  EXPECT_EQ(date.m_creator, 0u);
  list.m_switchedOff = {};
  list.ApplyHotSyncState();
  EXPECT_EQ(date.m_storeCode, kStoreOutlook);  // the remembered program comes back
  EXPECT_EQ(date.m_creator, kConduitIdDate);
  CPsCtrl& memo = *list.GetUserCtrl(0)->GetCtrl(8);
  memo.m_storeCode = kStorePsDT;
  // The Memo Pad is not marked as switched off, so the Palm program set above does not stand and
  // the database ends up with no store.
  list.ApplyHotSyncState();
  EXPECT_EQ(memo.m_storeCode, kStoreNone);
}

// Names are matched without regard to case, and just the conduit-side modules go; HotSync's own
// program and Probwick.exe stay.
TEST_F(ConfigTest, StrayModulesLeaveTheHotSyncFolder) {
  for (const char* name : {"Pellory.dll", "CORVENNA.DLL", "Probwick.exe", "HotSync.exe"})
    PutFile(std::string("C:\\Palm\\") + name, "x");
  RemoveStrayModules();
  EXPECT_FALSE(FileExists("C:\\Palm\\Pellory.dll"));
  EXPECT_FALSE(FileExists("C:\\Palm\\CORVENNA.DLL"));
  EXPECT_TRUE(FileExists("C:\\Palm\\Probwick.exe"));  // not one of the conduit-side modules
  EXPECT_TRUE(FileExists("C:\\Palm\\HotSync.exe"));
  // Installed into the HotSync folder itself: nothing goes.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\palm\\");
  // The product's path differs from the HotSync folder in case and by a final backslash. Taken for
  // another folder, it would cost the product its own module.
  PutFile("C:\\Palm\\Calmoth.dll", "x");
  RemoveStrayModules();
  EXPECT_TRUE(FileExists("C:\\Palm\\Calmoth.dll"));
}

TEST_F(ConfigTest, DebugSwitchWritesTheCrashFrameOption) {
  // This test needs the program to run as a process of its own, so starts must be carried out and
  // not just written to the journal.
  unsetenv("QM_JOURNAL_ONLY");
  // /D ends as option 1 and /D1 as 0. The added /R makes the run remove settings and end without a
  // dialog, so nobody has to answer it.
  for (const auto& [switches, value] :
       std::vector<std::pair<std::string, int32_t>>{{"/D /R", 1}, {"/D1 /R", 0}}) {
    SCOPED_TRACE(switches);
    std::string line = std::string("\"") + kProgramFolder + "\\Brenlow.exe\" " + switches;
    STARTUPINFO si{};
    PROCESS_INFORMATION pi{};
    // CreateProcess may write into the command line, so it gets the string's own buffer and not a
    // constant.
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    int32_t option = -1;
    ASSERT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kProductKey, "QMROpt", &option), ERROR_SUCCESS);
    EXPECT_EQ(option, value);
  }
  EXPECT_TRUE(JournalOf("dialog").empty());
}

TEST_F(ConfigTest, FaultInsideTheRunGivesTheReportBoxAndACrashReport) {
  CompleteProgramFolder();
  // Option 0 turns the crash handling on, as the next test shows; without it the fault would kill
  // the child.
  WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, "QMROpt", 0);
  // The fault happens in a forked copy, so the test process outlives it. The probe is set in the
  // child's memory alone and needs no clearing here.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetRunSetupProbe([] { qm::testing::WriteToUnmappedAddress(); });
    CCtrlDemoApp app;
    app.InitInstance();
    // Leaves at once, without the test framework's clean-up, which belongs to the parent. The 3
    // tells a missing crash frame from a handled fault.
    _exit(Ctx().crashFrame ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A normal exit means that the fault was caught; an uncaught one would have ended the child by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(boxes.size(), 0u);  // the child's boxes are the child's: read them in the journal
  EXPECT_EQ(JournalOf("msgbox").size(), 1u);
  EXPECT_EQ(CountMatchingEntries(UserFolder() + "\\Quillmere", "Fail_*"), 1);
}

TEST_F(ConfigTest, CrashFrameFollowsTheOption) {
  CompleteProgramFolder();
  for (const int32_t option : {0, 1}) {
    SCOPED_TRACE(option);
    ResetConfigContext();
    WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, "QMROpt", option);
    // If the probe were not called at all, this value would remain and the check below would fail.
    bool installed = option != 0;  // the opposite of what the run should see
    SetRunSetupProbe([&] { installed = IsSeTranslatorInstalled(); });
    CCtrlDemoApp app;
    // A false result is the normal end here: the work is done inside InitInstance and no message
    // loop is to follow.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(installed, option == 0);
  }
  // The probe holds a reference to a variable of the loop that no longer exists, so it must be
  // gone before another test runs the set-up.
  SetRunSetupProbe({});
}

}  // namespace
}  // namespace qm::config
