// The settings model and the store modules: choosing a program (mail store through a scripted
// root, second calendar store through "Halbrook.SAM" with and without a calendar), the boxes of
// the store modules per failure, folder permissions, the recovery after a mail profile change,
// the store-change rule with its notice, the preparation for a save, the trace reset with its
// field-map word, a damaged control file, the single running copy and the HotSync custom dialog.
#include "config/settings_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_context.h"
#include "config/config_test_support.h"
#include "config/ctrl_demo_app.h"
#include "config/hotsync_control.h"
#include "config/store_modules.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "foundation/user_list.h"
#include "platform/com/com.h"
#include "platform/halbrook/calendar.h"
#include "platform/interfaces/ol_root.h"
#include "platform/machine/machine_maker.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::config {
namespace {

constexpr const char* kProgramFolder = "C:\\Program Files\\Quillmere";

class SettingsModelTest : public ConfigMachineTest {
 protected:
  void SetUp() override {
    ConfigMachineTest::SetUp();
    ASSERT_TRUE(LoadUserList());
  }
  void TearDown() override {
    // The scripted root is no module's: forget it rather than release it.
    Ctx().outlookRoot = nullptr;
    Ctx().outlookModule = nullptr;
    ReleaseSchedulePlusStore();
    ConfigMachineTest::TearDown();
  }
  // The desktop store module as loaded, answering through the scripted root.
  void UseScriptedRoot() {
    Ctx().outlookModule = GetModuleHandle(nullptr);
    Ctx().outlookRoot = &root;
  }
  CPsCtrl& Current(int i) { return *Ctx().current[size_t(i)]; }
  CPsCtrl& Saved(int i) { return *Ctx().saved[size_t(i)]; }
  static std::string StoreName(const CPsCtrl& ctrl, int i) {
    std::string name;
    ctrl.GetStoreName(i, &name);
    return name;
  }

  ScriptedRoot root;
};

TEST_F(SettingsModelTest, ApplyProgramFindsTheDefaultFolder) {
  UseScriptedRoot();
  CPsCtrl& address = Current(0);
  EXPECT_EQ(ApplyProgram(address, &Saved(0), kStoreOutlook), 1);
  EXPECT_EQ(address.m_storeCode, kStoreOutlook);
  EXPECT_EQ(StoreName(address, 0), "Default 10");
  EXPECT_EQ(address.m_storesCode, kStoreOutlook);  // the conduits check the folder against it
  EXPECT_TRUE(address.CheckStoreSettings());

  // A folder already chosen for this program is kept without asking the module.
  root.defaultCalls = 0;
  EXPECT_EQ(ApplyProgram(address, &Saved(0), kStoreOutlook), 1);
  EXPECT_EQ(root.defaultCalls, 0);

  // None found: the store stays empty and the choice fails.
  root.hasDefault = false;
  CPsCtrl& date = Current(1);
  EXPECT_EQ(ApplyProgram(date, &Saved(1), kStoreOutlook), 0);
  EXPECT_EQ(StoreName(date, 0), "");

  // A handheld-side program is left as it is.
  CPsCtrl& todo = Current(2);
  todo.m_storeCode = kStorePsDT;
  EXPECT_EQ(ApplyProgram(todo, &Saved(2), kStoreOutlook), 1);
  EXPECT_EQ(todo.m_storeCode, kStorePsDT);
}

TEST_F(SettingsModelTest, ApplyProgramWithTheSecondCalendarStore) {
  // No calendar: the root cannot start and the box says so.
  CPsCtrl& date = Current(1);
  EXPECT_EQ(ApplyProgram(date, &Saved(1), kStoreSchedPlus), 0);
  EXPECT_EQ(boxes.size(), 1u);
  ReleaseSchedulePlusStore();

  ASSERT_TRUE(halbrook::InstallCalendar("C:\\SchedPlus\\SCHDPL32.EXE", "C:\\Cal", "Jo"));
  boxes.clear();
  EXPECT_EQ(ApplyProgram(date, &Saved(1), kStoreSchedPlus), 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(StoreName(date, 0).empty());
  EXPECT_EQ(date.m_storesCode, kStoreSchedPlus);

  // The Memo Pad never uses that store: a fixed name, no module call.
  CPsCtrl& memo = Current(3);
  EXPECT_EQ(ApplyProgram(memo, &Saved(3), kStoreSchedPlus), 1);
  EXPECT_EQ(StoreName(memo, 0), "Sched+ Notes N/A");
}

TEST_F(SettingsModelTest, SecondStoreBoxesPerCode) {
  ASSERT_TRUE(halbrook::InstallCalendar("C:\\SchedPlus\\SCHDPL32.EXE", "C:\\Cal", "Jo"));
  struct Case {
    Status failure;
    const char* firstText;  // a string of the box's body
  } cases[] = {
      {523, "could not be started"}, {524, "did not answer"}, {530, "Schedule+ data could not be opened"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    ASSERT_TRUE(halbrook::SetCalendarStartFailure(c.failure));
    texts.clear();
    EXPECT_EQ(LoadSchedulePlusStore(Current(1)), 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(c.firstText), std::string::npos) << texts[0];
  }
  // The next operation tries again and succeeds once the store starts.
  ASSERT_TRUE(halbrook::SetCalendarStartFailure(0));
  EXPECT_EQ(LoadSchedulePlusStore(Current(1)), 1);

  // A missing module file: 421 and the box naming it.
  ReleaseSchedulePlusStore();
  DeleteMatchingFiles(kProgramFolder, "Halbrook.SAM");
  texts.clear();
  EXPECT_EQ(LoadSchedulePlusStore(Current(1)), 0);
  EXPECT_EQ(Current(1).m_lastError, 421);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Halbrook.SAM"), std::string::npos);
  EXPECT_NE(texts[0].find("Error Code = 421"), std::string::npos);
}

TEST_F(SettingsModelTest, MissingDesktopStoreModuleIsReportedAndTriedAgain) {
  DeleteMatchingFiles(kProgramFolder, "Vantry.SAM");
  EXPECT_EQ(LoadOutlookStore(Current(0)), 0);
  EXPECT_EQ(Ctx().outlookModule, nullptr);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(Current(0).m_lastError, 0);
  // In the sheet the box tells it alone: no error viewer as well.
  bool viewer = false;
  for (const JournalEntry& e : JournalOf("start"))
    viewer |= e.Get("cmd").find("Harrowby.exe") != std::string::npos;
  EXPECT_FALSE(viewer);
  // In the wizard the error is kept for the end message instead.
  ResetConfigContext();
  ASSERT_TRUE(LoadUserList());
  Ctx().flags.ProcessMode = 1;
  EXPECT_EQ(LoadOutlookStore(Current(0)), 0);
  EXPECT_NE(GetEndError(), 0);
}

TEST_F(SettingsModelTest, PermissionsOfUnusableFoldersAreNone) {
  UseScriptedRoot();
  CPsCtrl& address = Current(0);
  EXPECT_EQ(GetOutlookPermissions(1, address), 0u);  // empty reference: the module is not asked
  EXPECT_EQ(root.infoCalls, 0);
  CPsDataStore* store = address.GetDataStore(1);
  store->m_enabled = 1;
  store->m_name = "\\Public Folders\\Sales";
  store->m_ref = "REF";
  EXPECT_EQ(GetOutlookPermissions(1, address), 0x1FBu);
  root.usable = 0;
  EXPECT_EQ(GetOutlookPermissions(1, address), 0u);
  Ctx().outlookRoot = nullptr;
  EXPECT_EQ(GetOutlookPermissions(1, address), 0u);
}

// The box on missing files says the next HotSync re-synchronizes: the conduits it names are set
// to Re-Synchronize Once, to be saved with the settings; the others keep their method.
TEST_F(SettingsModelTest, MissingFilesChooseReSynchronizeOnce) {
  CPsCtrl& address = Current(0);
  address.m_storeCode = kStoreOutlook;
  address.m_syncMethod = kSyncSynchronize;
  address.m_lastError = 253;
  Current(2).m_storeCode = kStoreOutlook;
  Current(2).m_syncMethod = kSyncSynchronize;
  EXPECT_TRUE(RunRecoveryChecks());
  EXPECT_EQ(address.m_syncMethod, kSyncResyncOnce);
  EXPECT_EQ(address.m_syncOnce, 1);
  EXPECT_EQ(Current(2).m_syncMethod, kSyncSynchronize);
  EXPECT_TRUE(Ctx().settingsReset);
  EXPECT_EQ(boxes, std::vector<std::string>{"Synchronization Files Missing"});
  // Chosen, the box does not come again.
  boxes.clear();
  EXPECT_FALSE(CheckMissingFiles());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsModelTest, ProfileRecoveryClearsTheError) {
  UseScriptedRoot();
  CPsCtrl& address = Current(0);
  address.m_storeCode = kStoreOutlook;
  address.m_lastError = 101;
  Current(2).m_storeCode = kStoreOutlook;
  Current(2).m_lastError = 101;
  answer = IDYES;
  EXPECT_TRUE(RunRecoveryChecks());
  EXPECT_EQ(address.m_lastError, 0);
  EXPECT_EQ(Current(2).m_lastError, 0);
  EXPECT_TRUE(Ctx().settingsReset);
  EXPECT_EQ(boxes, std::vector<std::string>{"Outlook Profile Changed"});

  // The wizard does not ask and takes the answer as Yes.
  address.m_lastError = 101;
  Ctx().flags.ProcessMode = 1;
  boxes.clear();
  EXPECT_TRUE(CheckProfileChange());
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(address.m_lastError, 0);
  Ctx().flags.ProcessMode = 0;

  address.m_lastError = 101;
  Ctx().settingsReset = false;
  answer = IDNO;
  EXPECT_FALSE(CheckProfileChange());
  EXPECT_EQ(boxes, std::vector<std::string>{"Outlook Profile Changed"});
  EXPECT_EQ(address.m_lastError, 101);
  EXPECT_FALSE(Ctx().settingsReset);
}

TEST_F(SettingsModelTest, StoreChangeTurnsSynchronizeIntoResyncOnce) {
  // Two conduits on the mail store with a sync history, both moved to another folder.
  for (int i : {0, 1}) {
    for (CPsCtrl* c : {&Current(i), &Saved(i)}) {
      c->m_storeCode = kStoreOutlook;
      c->GetDataStore(0)->m_name = "Old";
      c->GetDataStore(0)->m_ref = "OLD";
    }
    Current(i).GetDataStore(0)->m_name = "New";
    Current(i).GetDataStore(0)->m_ref = "NEW";
    CreateUserFolders(true);
    PutFile(Current(i).GetArchiveFilePath(), "a");
    PutFile(Current(i).GetKeysFilePath(), "k");
  }
  Current(1).m_syncMethod = kSyncDesktopToHandheld;  // only Synchronize is turned
  int notices = 0;
  ui::SetDialogHandler([&](ui::Driver& d) {
    if (d.TemplateId() != 186) return false;
    ++notices;
    d.Click(1186);  // Change
    return true;
  });
  EXPECT_FALSE(CheckStoreChanges());  // Change keeps the sheet open
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(Current(0).m_syncMethod, kSyncResyncOnce);
  EXPECT_EQ(Current(1).m_syncMethod, kSyncDesktopToHandheld);
  EXPECT_TRUE(CheckStoreChanges());  // once per run
  EXPECT_EQ(notices, 1);

  // Never a notice in an install run.
  ResetConfigContext();
  ASSERT_TRUE(LoadUserList());
  Ctx().flags.InstallMode = 1;
  Current(0).m_storeCode = Saved(0).m_storeCode = kStoreOutlook;
  Current(0).GetDataStore(0)->m_name = "Elsewhere";
  EXPECT_TRUE(CheckStoreChanges());
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(Current(0).m_syncMethod, kSyncResyncOnce);
}

TEST_F(SettingsModelTest, PrepareForSaveMarksChangedStores) {
  struct Case {
    const char* name;
    std::function<void(CPsCtrl&)> change;
    int32_t oneTime;
  } cases[] = {
      {"nothing", [](CPsCtrl&) {}, 0},
      {"store 0 moved", [](CPsCtrl& c) { c.GetDataStore(0)->m_ref = "B"; }, 0x1},
      {"store 1 added",
       [](CPsCtrl& c) {
         c.GetDataStore(1)->m_enabled = 1;
         c.GetDataStore(1)->m_name = "Pub";
         c.GetDataStore(1)->m_ref = "P";
       },
       0x9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (CPsCtrl* x : {&Current(0), &Saved(0)}) {
      x->m_storeCode = x->m_storesCode = kStoreOutlook;
      x->m_syncMethod = kSyncDesktopToHandheld;
      x->m_oneTimeFlags = 0;
      x->GetDataStore(0)->m_name = "A";
      x->GetDataStore(0)->m_ref = "A";
      x->GetDataStore(1)->m_enabled = 0;
      x->GetDataStore(1)->m_name.clear();
      x->GetDataStore(1)->m_ref.clear();
    }
    c.change(Current(0));
    PrepareControlsForSave();
    EXPECT_EQ(Current(0).m_oneTimeFlags, c.oneTime);
  }
  // A conduit that does not use the mail store loses its public folder.
  Current(1).m_storeCode = kStorePsDT;
  Current(1).GetDataStore(1)->m_enabled = 1;
  Current(1).GetDataStore(1)->m_name = "Pub";
  Current(1).m_pubQmrPerms = 3;
  PrepareControlsForSave();
  EXPECT_EQ(Current(1).GetDataStore(1)->m_enabled, 0);
  EXPECT_EQ(Current(1).m_pubQmrPerms, 2);
}

TEST_F(SettingsModelTest, TraceResetFixesTheDateBookMapWord) {
  CreateUserFolders(true);
  CPsCtrl& date = Current(1);
  CPsMapFile map;
  map.InitOptions(kStoreOutlook);
  map.SetOptionWord(59, 0x00000002);
  ASSERT_EQ(map.WriteMapFile(date.GetMapFilePath()), kOk);
  PutFile(date.GetConduitFolder() + "\\Trace_Date_SYNC.TXT", "t");
  date.m_traceLevel = 1;
  date.m_diagnostic = 19;
  date.m_expertFlags = 1;
  ResetTraceSettings();
  EXPECT_FALSE(FileExists(date.GetConduitFolder() + "\\Trace_Date_SYNC.TXT"));
  EXPECT_EQ(date.m_traceLevel, 5);
  EXPECT_EQ(date.m_diagnostic, 0);
  EXPECT_EQ(date.m_expertFlags, 0);
  CPsMapFile read;
  ASSERT_EQ(read.ReadMapFile(date.GetMapFilePath()), kOk);
  EXPECT_EQ(read.OptionWord(59), 0x01000006u);
}

// "Handheld Overwrites" drops what the Date Book's date range or the To Do List's completed-task
// option leaves out of the handheld: only then the warning, and never for another method or conduit.
TEST_F(SettingsModelTest, FilterWarningOnlyWhenTheMapFilters) {
  CreateUserFolders(true);
  struct Case {
    int conduit;  // index of the current controls
    int32_t method;
    int word;
    uint32_t value;
    bool warned;
  };
  const Case cases[] = {
      {1, kSyncHandheldToDesktop, kMapOptRangeLimited, 1, true},
      {1, kSyncHandheldToDesktop, kMapOptRangeLimited, 0, false},
      {1, kSyncHandheldToDesktop, kMapOptSkipCompleted, 1, false},
      {1, 1, kMapOptRangeLimited, 1, false},
      {2, kSyncHandheldToDesktop, kMapOptSkipCompleted, 1, true},
      {2, kSyncHandheldToDesktop, kMapOptSkipCompleted, 0, false},
      {2, kSyncHandheldToDesktop, kMapOptRangeLimited, 1, false},
      {0, kSyncHandheldToDesktop, kMapOptRangeLimited, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.conduit << " " << c.method << " " << c.word << "=" << c.value);
    CPsCtrl& ctrl = Current(c.conduit);
    CPsMapFile map;
    map.InitOptions(kStoreOutlook);
    map.SetOptionWord(kMapOptRangeLimited, 0);
    map.SetOptionWord(kMapOptSkipCompleted, 0);
    map.SetOptionWord(c.word, c.value);
    ASSERT_EQ(map.WriteMapFile(ctrl.GetMapFilePath()), kOk);
    ctrl.m_syncMethod = c.method;
    boxes.clear();
    CheckFilterOverwrite(ctrl);
    EXPECT_EQ(boxes.size(), c.warned ? 1u : 0u);
  }
  // Without a map file nothing is known to be filtered.
  DeleteFile(Current(1).GetMapFilePath().c_str());
  Current(1).m_syncMethod = kSyncHandheldToDesktop;
  boxes.clear();
  CheckFilterOverwrite(Current(1));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsModelTest, DamagedControlFileIsKeptUntilSaved) {
  CreateUserFolders(true);
  CPsUserCtrl& user = *Ctx().currentUser;
  ASSERT_EQ(user.MakeControlPath(true), kOk);
  const std::string control = user.m_controlPath;
  PutFile(control, std::string("\x05\x00\x00\x00garbage", 11));
  ResetConfigContext();
  boxes.clear();
  ASSERT_TRUE(LoadUserList());
  EXPECT_EQ(boxes, std::vector<std::string>{"Quillmere\xAE Settings Damaged"});
  SaveControlFiles();
  // Cancel puts the damaged file back.
  RestoreControlFiles(true);
  EXPECT_EQ(FileText(control), std::string("\x05\x00\x00\x00garbage", 11));
  // A save writes a sound file in its place.
  SaveControlFiles();
  Current(0).m_histLevel = 9;
  SaveAllSettings();
  RestoreControlFiles(false);
  CPsUserCtrl reread;
  reread.m_userFolder = Ctx().currentUser->m_userFolder;
  EXPECT_EQ(reread.LoadExisting(), kOk);
  EXPECT_EQ(reread.GetCtrl(2)->m_histLevel, 9);
}

TEST_F(SettingsModelTest, LaterUserListFailureKeepsTheRun) {
  Ctx().startingUp = false;
  SaveControlFiles();
  RemoveAllConduitKeys();
  // The user library is gone from the program folder.
  DeleteMatchingFiles(kProgramFolder, "UserData.dll");
  boxes.clear();
  EXPECT_FALSE(LoadUserList());
  EXPECT_EQ(boxes, std::vector<std::string>{"Palm Desktop User List Error"});
  ASSERT_NE(Ctx().userList, nullptr);  // the previous list is kept
  int32_t marker = 0;
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Application0",
                              "Morlith", &marker),
            ERROR_SUCCESS);
}

TEST_F(SettingsModelTest, SecondCopyBringsTheRunningOneForward) {
  for (const bool byTitle : {false, true}) {
    SCOPED_TRACE(byTitle);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = byTitle ? "OtherClass" : kWindowClass;
    ASSERT_TRUE(RegisterClass(&wc));
    HWND main =
        CreateWindow(wc.lpszClassName, kWindowTitle, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND popup = CreateWindow(wc.lpszClassName, "Pop-up", 0, 0, 0, 10, 10, main, nullptr, nullptr, nullptr);
    ShowWindow(main, SW_SHOW);
    ShowWindow(popup, SW_SHOW);
    ShowWindow(main, SW_MINIMIZE);
    SetForegroundWindow(main);
    SetForegroundWindow(popup);  // the owned pop-up was active last
    SetForegroundWindow(nullptr);
    ResetConfigContext();
    ParseConfigCommandLine("/I /S");
    CCtrlDemoApp app;
    app.RunSetup();
    EXPECT_FALSE(IsIconic(main));
    EXPECT_EQ(GetForegroundWindow(), popup);
    EXPECT_TRUE(JournalOf("start").empty());  // nothing ran
    DestroyWindow(popup);
    DestroyWindow(main);
    UnregisterClass(wc.lpszClassName, nullptr);
  }
}

TEST_F(SettingsModelTest, PublicConflictFollowsTheFolderRights) {
  CPsCtrl& address = Current(0);
  address.m_storeCode = kStoreOutlook;
  address.GetDataStore(1)->m_enabled = 1;
  address.GetDataStore(1)->m_name = "Pub";
  address.GetDataStore(1)->m_ref = "P";
  struct Case {
    uint32_t rights;
    int32_t before, after;
  } cases[] = {{0x00, 1, 2}, {0x10, 3, 2}, {0x2A, 3, 3}, {0x2A, 0, 1},
               {0x08, 1, 2}, {0x20, 3, 3}, {0x0A, 2, 2}};
  for (const Case& c : cases) {
    address.m_pubConfRes = c.before;
    EXPECT_EQ(NormalizePublicConflict(address, c.rights), c.after) << c.rights << " " << c.before;
    EXPECT_EQ(address.m_pubConfRes, c.after);
  }
  // A conduit without a public folder keeps its rule.
  address.GetDataStore(1)->m_enabled = 0;
  address.m_pubConfRes = 3;
  EXPECT_EQ(NormalizePublicConflict(address, 0), 3);
}

TEST_F(SettingsModelTest, MixingTheTwoStoresIsWarnedAbout) {
  Current(1).m_storeCode = kStoreSchedPlus;
  CPsCtrl& address = Current(0);
  address.m_storeCode = kStoreNone;
  EXPECT_EQ(WarnStoreMix(kStoreOutlook, address), 1);
  EXPECT_EQ(boxes, std::vector<std::string>{"Configuration Warning"});
  EXPECT_EQ(address.m_storeCode, kStoreNone);  // the code is put back
  boxes.clear();
  WarnStoreMix(kStoreSchedPlus, address);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsModelTest, FieldMapOptionsRunTheTranslationManager) {
  CreateUserFolders(true);
  CPsCtrl& address = Current(0);
  address.m_storeCode = kStoreOutlook;
  address.SetStoreNameAndRef(0, "Contacts", "REF");
  SaveAndReloadUserControls();  // the store modules read the user's control file
  DeleteFileIfExists(address.GetMapFilePath());
  EXPECT_EQ(EditFieldMapOptions(address), kOk);
  EXPECT_TRUE(FileExists(address.GetMapFilePath()));
}

TEST_F(SettingsModelTest, DesktopStoreRootFailureIsShownWithItsCodeAndTriedAgain) {
  // The made machine's mail client is not registered for the product's programs: the root does
  // not come, and the module says why.
  CPsCtrl& address = Current(0);
  address.m_storeCode = kStoreOutlook;
  EXPECT_EQ(LoadOutlookStore(address), 0);
  // The registrations and the control file are written before the module starts.
  EXPECT_TRUE(FileExists(Ctx().currentUser->m_controlPath));
  EXPECT_EQ(CountRegistryEntries(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Application0"),
            7);
  ASSERT_EQ(texts.size(), 1u);
  const int32_t code = address.m_lastError;
  EXPECT_NE(code, 0);
  EXPECT_NE(texts[0].find("Error Code = " + std::to_string(code)), std::string::npos) << texts[0];
  EXPECT_NE(Ctx().outlookModule, nullptr);
  EXPECT_EQ(LoadOutlookStore(address), 0);  // the root is asked for again
  EXPECT_EQ(texts.size(), 2u);
  ReleaseStoreModules();
  EXPECT_EQ(Ctx().outlookModule, nullptr);
}

}  // namespace
}  // namespace qm::config
