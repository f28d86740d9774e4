// The Options and Expert pages, their program starts and maintenance actions, dialog 216, and
// the time-zone dialog's forms in a northern zone and in one without daylight time.
#include "config/options_pages.h"

#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/settings_model.h"
#include "config/tz_dialog.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/single_instance.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {
namespace {

// Adds a window class, a loaded user list and the Outlook store on every control to the base
// fixture. The tests read the message boxes shown from boxes (captions) and texts, and set the
// button to press in answer.
class OptionsPagesTest : public ConfigMachineTest {
 protected:
  void SetUp() override {
    ConfigMachineTest::SetUp();
    ASSERT_TRUE(RegisterMainWindowClass(kWindowClass, GetModuleHandle(nullptr)));
    ASSERT_TRUE(LoadUserList());
    // Needs the user list loaded above, since the pointers are used here without a test.
    for (CPsCtrl* c : Ctx().current) c->m_storeCode = kStoreOutlook;
  }
  CPsCtrl& Current(size_t i) { return *Ctx().current[i]; }
  // Runs the full sheet with the Expert page and hands it to `drive` on page `index`.
  void OnPage(int index, std::function<void(ui::Driver&)> drive) {
    // Set before the sheet is built, because the Expert page is asked for by its index.
    Ctx().flags.ExpertMode = 1;
    // Shows that the handler really ran; without it, the checks inside drive would be skipped
    // silently if the sheet never opened.
    bool driven = false;
    ui::SetDialogHandler([&](ui::Driver& d) {
      // The sheet itself reports template 0; other dialogs are declined here, so a test that opens
      // one installs its own handler.
      if (d.TemplateId() != 0) return false;
      EXPECT_TRUE(d.Page(index));
      drive(d);
      driven = true;
      return true;
    });
    RunControlsSheet();
    EXPECT_TRUE(driven);
  }
  // Lists the command lines from the journal in order. Failed starts are in it too.
  std::vector<std::string> StartedCommands() const {
    std::vector<std::string> out;
    for (const JournalEntry& e : JournalOf("start")) out.push_back(e.Get("cmd"));
    return out;
  }
};

constexpr int kOptions = 5, kExpert = 6;
using Options = COptionsPropPage;
using Expert = CExpertPropPage;

TEST_F(OptionsPagesTest, OptionsWriteAllFourControlsAndSwitchConduitsOff) {
  OnPage(kOptions, [&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kOptionsPage);
    EXPECT_FALSE(d.IsVisible(Options::kResolverButton));
    // "Off" and the levels 1 to 10 make eleven entries.
    EXPECT_EQ(d.Items(Options::kHistoryCombo).size(), 11u);
    EXPECT_EQ(d.SelectedText(Options::kHistoryCombo), "  3");
    EXPECT_EQ(d.SelectedText(Options::kClockCombo), "Log Day Differences");
    // A value other than the default, so that Defaults has something to put back to 5.
    ASSERT_TRUE(d.Select(Options::kBackupCombo, "10"));
    ASSERT_TRUE(d.Click(Options::kOffTask));
    // The switch acts while the sheet is still open: the To Do List control moves to the other
    // store and returns with the next click.
    EXPECT_EQ(Current(2).m_storeCode, kStorePsDT);
    EXPECT_EQ(Current(2).m_creator, 0u);
    ASSERT_TRUE(d.Click(Options::kOffTask));
    EXPECT_EQ(Current(2).m_storeCode, kStoreOutlook);
    // Leaves one conduit switched off, to show that Defaults switches it on again.
    ASSERT_TRUE(d.Click(Options::kOffMemo));
    ASSERT_TRUE(d.Click(Options::kDefaults));
    EXPECT_EQ(d.Check(Options::kOffMemo), BST_UNCHECKED);
    EXPECT_EQ(d.SelectedText(Options::kBackupCombo), "  5");
  });
  for (CPsCtrl* c : Ctx().current) {
    EXPECT_EQ(c->m_backupLevel, 5);
    EXPECT_EQ(c->m_storeCode, kStoreOutlook);
  }
  EXPECT_EQ(Ctx().userList->m_switchedOff, (std::array<bool, 4>{}));
}

TEST_F(OptionsPagesTest, ExpertSettingsAndTestMode) {
  OnPage(kExpert, [&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kExpertPage);
    EXPECT_EQ(d.Text(Expert::kBuildText), "D172");
    // "None" and the traps 1 to 20 make 21 entries, so the index 20 is also the trap's number.
    EXPECT_EQ(d.Items(Expert::kTrapCombo).size(), 21u);
    EXPECT_EQ(d.Items(Expert::kTrapCombo)[20], "20 - No Permissions");
    // The trap list is disabled until the Test button turns test mode on, and the same click must
    // enable it.
    EXPECT_FALSE(d.IsEnabled(Expert::kTrapCombo));
    ASSERT_TRUE(d.Click(Expert::kTest));
    EXPECT_TRUE(d.IsEnabled(Expert::kTrapCombo));
    ASSERT_TRUE(d.Select(Expert::kTrapCombo, "19 - All Folders Offline"));
    ASSERT_TRUE(d.Select(Expert::kTraceCombo, "  2 - System Info"));
    // The box starts cleared, so one click checks it and stores 0 as the clock setting.
    ASSERT_TRUE(d.Click(Expert::kClockBox));
  });
  for (CPsCtrl* c : Ctx().current) {
    EXPECT_EQ(c->m_diagnostic, 19);
    EXPECT_EQ(c->m_traceLevel, 2);
    EXPECT_EQ(c->m_clockSetting, 0);
  }
}

TEST_F(OptionsPagesTest, StartsJoinTheFolderAndPassTheUserAsOneArgument) {
  ASSERT_TRUE(CreateDirectory("C:\\Empty", nullptr));
  Current(0).m_programFolder = "C:\\Empty";  // no final "\", no support utility in it
  StartSupportUtility();
  ASSERT_EQ(boxes, std::vector<std::string>{"Start QMRUtil"});
  EXPECT_NE(texts[0].find("Path = C:\\Empty\\Marlet.exe \r\n"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("Error Code = 2 - ERROR_FILE_NOT_FOUND"), std::string::npos) << texts[0];

  Current(0).m_programFolder.clear();
  StartSupportUtility();  // no folder: nothing starts
  // The one entry is the failed start from above; the call with an empty folder added none.
  EXPECT_EQ(StartedCommands().size(), 1u);

  std::string folder;
  ASSERT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Path", &folder), ERROR_SUCCESS);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // The registry path loses its final backslash, so StartResolver has to put one in before the
  // program name.
  WriteRegistryString(HKEY_CURRENT_USER, kProductKey, "Path", folder);
  PutFile(folder + "\\Gorsel.exe", "MZ");
  // The name holds quotes and something that looks like a further switch; it must still arrive as
  // a single /U argument.
  Current(0).m_userName = "Ann \"x\" /E0";
  StartResolver();
  std::vector<std::string> starts = StartedCommands();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1], "\"" + folder + "\\Gorsel.exe\" /C2 " + SwitchArgument("/U", "Ann \"x\" /E0"));

  // While a resolver window is open no second one starts.
  HWND window = CreateWindow(kWindowClass, kResolverTitle, 0, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandle(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  StartResolver();
  // The count stays at 2 because the open window bears the resolver's title.
  EXPECT_EQ(StartedCommands().size(), 2u);
  DestroyWindow(window);
}

TEST_F(OptionsPagesTest, RemoveHistoryDialogDeletesFolderAndMapFiles) {
  CPsCtrl& date = Current(1);
  CreateUserFolders(true);
  const std::string folder = date.GetConduitFolder();
  // A file inside a subfolder, so that removing the folder alone would not be enough.
  PutFile(folder + "\\Sub\\a.dat", "a");
  PutFile(date.GetMapFilePath(), "m");
  PutFile(date.GetMapFilePath() + ".CFG", "m");
  std::string caption, folderBox;
  OnPage(kExpert, [&](ui::Driver& d) {
    // Installed before the click, since the click does not return until the dialog is closed.
    ui::SetDialogHandler([&](ui::Driver& r) {
      if (r.TemplateId() != CRemoveHistoryDlg::kTemplate) return false;
      caption = r.Caption();
      folderBox = r.Text(CRemoveHistoryDlg::kFolderBox);
      EXPECT_EQ(r.Check(CRemoveHistoryDlg::kFolderBox), BST_CHECKED);
      // The map box starts cleared, so this click asks for the map file to be deleted as well.
      r.Click(CRemoveHistoryDlg::kMapBox);
      r.Click(IDYES);
      return true;
    });
    ASSERT_TRUE(d.Click(Expert::kRemoveDate));
  });
  EXPECT_EQ(caption.rfind("Remove ", 0), 0u);
  // A '^' left in the text would mean that a placeholder was not expanded.
  EXPECT_EQ(caption.find('^'), std::string::npos) << caption;
  EXPECT_EQ(folderBox.find('^'), std::string::npos) << folderBox;
  EXPECT_FALSE(FileExists(folder));
  EXPECT_FALSE(FileExists(date.GetMapFilePath()));
  EXPECT_FALSE(FileExists(date.GetMapFilePath() + ".CFG"));
  // VerifyRemoved shows a box for whatever it still finds, so no box means everything went.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(OptionsPagesTest, LockedControlFileGivesRemoveFileFailed) {
  SaveAllSettings();
  const std::string path = Ctx().currentUser->m_controlPath;
  ASSERT_TRUE(FileExists(path));
  // Share mode 0 lets nobody else open or delete the file while this handle lives.
  HANDLE held = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  answer = IDYES;
  // The unsigned difference stays right even when the tick counter wraps round between the two
  // readings.
  const uint32_t before = GetTickCount();
  RemoveControlFile();
  EXPECT_GE(GetTickCount() - before, 1000u);
  // The file still held cannot be read again either: the settings start from the registrations.
  ASSERT_GE(boxes.size(), 2u);
  // The question comes first and the failure second; the reload may add further boxes, so only
  // these two are fixed.
  EXPECT_EQ(boxes[0], "Remove Control File");
  EXPECT_EQ(boxes[1], "Remove File Failed");
  EXPECT_NE(texts[1].find(path), std::string::npos);
  CloseHandle(held);
  EXPECT_TRUE(VerifyRemoved(path + ".missing"));  // nothing there: nothing to do
  const size_t shown = boxes.size();
  RemoveControlFile();
  // One box more is the question alone: with the handle closed, the deletion and the reload have
  // nothing to report.
  EXPECT_EQ(boxes.size(), shown + 1);
  EXPECT_FALSE(FileExists(path + ".CFG"));
  EXPECT_NE(Ctx().current[0], nullptr);  // the settings were read again
}

TEST_F(OptionsPagesTest, RebuildRegistrationsWritesThemAgain) {
  ASSERT_TRUE(ReloadUserSettings());
  const std::string key = Current(0).m_conduitKey;
  ASSERT_FALSE(key.empty());
  answer = IDNO;
  RebuildRegistrations();
  // After the answer No the keys must still be there for this call to remove. It also clears them,
  // so the later Yes has to write them anew.
  EXPECT_EQ(RemoveAllConduitKeys(), 1);
  EXPECT_NE(Ctx().current[0], nullptr);
  answer = IDYES;
  RebuildRegistrations();
  std::string conduit;
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, Current(0).m_conduitKey, "Conduit", &conduit),
            ERROR_SUCCESS);
  EXPECT_FALSE(conduit.empty());
}

TEST_F(OptionsPagesTest, ZorbriteInstallsOnceAndItsButtonIsDisabled) {
  answer = IDOK;
  OnPage(kExpert, [&](ui::Driver& d) {
    ASSERT_TRUE(d.IsEnabled(Expert::kZorbrite));
    // The preset answer IDOK accepts the question, and the button must be disabled while the page
    // is still open.
    ASSERT_TRUE(d.Click(Expert::kZorbrite));
    EXPECT_FALSE(d.IsEnabled(Expert::kZorbrite)) << (boxes.empty() ? "" : texts.back());
  });
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0], "Install Zorbrite?");
}

TEST_F(OptionsPagesTest, TimeZoneFormsOfStoredMinutes) {
  // The form holds a direction, whole hours and a half-hour mark, so the way back is not always
  // exact: 45 minutes return as 30, and 1500 minutes are cut to 23 hours and a half, 1410. The
  // same direction stands for opposite signs depending on toHandheld: 90 to the handheld and -60
  // the other way both give 1.
  struct Case {
    int32_t minutes;
    bool toHandheld;
    TzAnswer form;
    int32_t back;  // stored again after a change
  } cases[] = {
      {0, true, {0, 0, false}, 0},
      {-90, true, {2, 1, true}, -90},
      {90, true, {1, 1, true}, 90},
      {-60, false, {1, 1, false}, -60},
      {45, true, {1, 0, true}, 30},
      {-45, false, {1, 0, true}, -30},
      {25 * 60, true, {1, 23, true}, 23 * 60 + 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TzAnswerFromMinutes(c.minutes, c.toHandheld), c.form) << c.minutes;
    EXPECT_EQ(TzMinutesFromAnswer(c.form, c.toHandheld), c.back) << c.minutes;
  }
}

TEST_F(OptionsPagesTest, TimeZoneDialogInANorthernZoneAndOneWithoutDaylightTime) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = 300;
  // In a rule without a year, day 5 means the last such weekday of the month: here the last Sunday
  // in October, and below the first Sunday in April.
  zone.StandardDate.wMonth = 10;
  zone.StandardDate.wDay = 5;
  zone.StandardDate.wHour = 2;
  zone.DaylightDate.wMonth = 4;
  zone.DaylightDate.wDay = 1;
  zone.DaylightDate.wHour = 2;
  zone.DaylightBias = -60;
  EXPECT_TRUE(TzDaylightOn(zone, true));
  EXPECT_FALSE(TzDaylightOn(zone, false));
  TIME_ZONE_INFORMATION flat{};
  // A zone without change dates must give the same two answers, which is why one set of
  // expectations serves both zones in the loop.
  EXPECT_EQ(TzDaylightOn(flat, true), TzDaylightOn(zone, true));
  EXPECT_EQ(TzDaylightOn(flat, false), TzDaylightOn(zone, false));

  for (const TIME_ZONE_INFORMATION& z : {zone, flat}) {
    ASSERT_TRUE(SetTimeZoneInformation(&z));
    CPsCtrl& date = Current(1);
    // Shown as "Later by" 1:30, while the 45 of the next line appears as "Earlier by" 0:30 because
    // the form knows only half hours.
    date.m_tzBiasToPilot = -90;
    date.m_tzBiasToPilotDST = 45;
    date.m_tzBiasToPIM = 0;
    // Unchanged: OK is not available and nothing is written.
    ui::SetDialogHandler([&](ui::Driver& d) {
      if (d.TemplateId() != CTimeZoneDlg::kTemplate) return false;
      EXPECT_EQ(d.SelectedText(1214), "Later by");
      EXPECT_EQ(d.SelectedText(1215), "1");
      EXPECT_EQ(d.SelectedText(1216), "30");
      EXPECT_EQ(d.SelectedText(1209), "Earlier by");
      EXPECT_EQ(d.SelectedText(1211), "30");
      EXPECT_FALSE(d.IsEnabled(1219));  // "Same time": no hours
      EXPECT_FALSE(d.IsEnabled(IDOK));
      d.Click(IDCANCEL);
      return true;
    });
    EXPECT_EQ(CTimeZoneDlg().DoModal(), IDCANCEL);
    // Still 45 and not the 30 on display, so Cancel wrote nothing back.
    EXPECT_EQ(date.m_tzBiasToPilotDST, 45);
    // The answer of the Dec 1 question: "Later by 1:00".
    ui::SetDialogHandler([&](ui::Driver& d) {
      if (d.TemplateId() != CTimeZoneDlg::kTemplate) return false;
      d.Select(1215, "1");
      // Only the minutes really change, from 30 to 00; that is enough to make OK available.
      d.Select(1216, "00");
      EXPECT_TRUE(d.IsEnabled(IDOK));
      d.Click(IDOK);
      return true;
    });
    EXPECT_EQ(CTimeZoneDlg().DoModal(), IDOK);
    // The Date Book and the To Do List receive the same answer. The untouched 45 is stored as 30
    // now, since OK writes what the form shows.
    for (size_t i : {size_t(1), size_t(2)}) {
      EXPECT_EQ(Current(i).m_tzBiasToPilot, -60);
      EXPECT_EQ(Current(i).m_tzBiasToPilotDST, 30);
    }
    EXPECT_EQ(Current(0).m_tzBiasToPilot, 0);  // the Address Book keeps its own
  }
}

}  // namespace
}  // namespace qm::config
