// The conduit pages: the refresh rule, the single-conduit sheet, the fill on every activation,
// browsing with the store-change notice, public folder rights, the Memo Pad's note, and the
// filter warning.
#include "config/conduit_page.h"

#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/settings_model.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/single_instance.h"
#include "platform/corvenna/options_dialog.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {
namespace {

using Page = CConduitPropPage;

// Fixture whose tests all follow one path: SetUp puts the four current and saved controls into the
// same state, the test changes a control, a flag or root's scripted answers, OnSheet runs the real
// sheet while a function drives its pages, and the expectations then read the dialog and the
// controls in Ctx(). A test that needs another starting state changes it before calling OnSheet.
class ConduitPageTest : public ConfigMachineTest {
 protected:
  void SetUp() override {
    ConfigMachineTest::SetUp();
    ASSERT_TRUE(RegisterMainWindowClass(kWindowClass, GetModuleHandle(nullptr)));
    ASSERT_TRUE(LoadUserList());
    // Current and saved get equal values, so the sheet starts with nothing to apply. The folder
    // number is the slot, not the /C number: slot 2 gets "Mailbox\Folder2", and its page opens
    // with /C3.
    for (size_t i = 0; i < 4; ++i)
      for (CPsCtrl* c : {Ctx().current[i], Ctx().saved[i]}) {
        c->m_storeCode = kStoreOutlook;
        c->m_syncMethod = kSyncSynchronize;
        c->m_syncOnce = 0;
        c->SetStoreNameAndRef(0, "Mailbox\\Folder" + std::to_string(i), "REF" + std::to_string(i));
      }
    // The context only borrows both values. root is a member of the fixture, so TearDown has to
    // take the pointer back before root dies.
    Ctx().outlookModule = GetModuleHandle(nullptr);
    Ctx().outlookRoot = &root;
  }
  void TearDown() override {
    Ctx().outlookRoot = nullptr;
    Ctx().outlookModule = nullptr;
    ConfigMachineTest::TearDown();
  }
  CPsCtrl& Current(size_t i) { return *Ctx().current[i]; }
  // Runs the sheet (the single page of /C`number` when non-zero) and hands its dialog to `drive`.
  void OnSheet(int number, std::function<void(ui::Driver&)> drive) {
    // Both flags are written on every call because a test may run several sheets. A number of 0
    // opens the full sheet, and 1 to 4 opens that conduit's page alone.
    Ctx().flags.SingleConduit = number != 0;
    Ctx().flags.SingleConduitKind = number;
    bool driven = false;
    // The sheet is recognised by template id 0, and other dialogs are declined. An ASSERT that
    // fails inside drive returns from that lambda only, so the sheet still counts as driven and
    // the test goes on after OnSheet.
    ui::SetDialogHandler([&](ui::Driver& d) {
      if (d.TemplateId() != 0) return false;
      drive(d);
      driven = true;
      return true;
    });
    RunControlsSheet();
    // Without this check a sheet that never opened would skip every expectation in drive and the
    // test would still pass.
    EXPECT_TRUE(driven);
  }
  // Store 0 is the conduit's own folder and store 1 the public folder.
  static std::string Name(const CPsCtrl& c, int store) {
    std::string name;
    c.GetStoreName(store, &name);
    return name;
  }
  // Its fields script the next browse: the result, the name and id chosen, and the folder's
  // rights. Set them before the click that browses, as they keep their values from one sheet to
  // the next.
  ScriptedRoot root;
};

// Calls the rule directly, without a sheet. The two overwrite rows show the least obvious part:
// with do-once clear, both the conflict choice and the deletion box are off while "add new" stays
// on, and ticking do-once brings both back.
TEST_F(ConduitPageTest, RefreshRule) {
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t method;
    bool once;
    int32_t perms;
    bool program, methodOn, onceOn, conflict, publicUse, deletion, addNew;
  } cases[] = {
      {"vendor program", kStorePsDT, 1, false, 0x7F, false, false, false, false, false, false, false},
      {"nothing", kStoreNone, 1, false, 0x7F, true, false, false, false, false, false, false},
      {"synchronize", kStoreOutlook, 1, false, 0x7F, true, true, false, true, true, true, true},
      {"overwrite without once", kStoreOutlook, 2, false, 0x7F, true, true, true, false, true, false, true},
      {"overwrite once", kStoreOutlook, 3, true, 0x7F, true, true, true, true, true, true, true},
      {"no rights", kStoreOutlook, 1, false, 0x08, true, true, false, true, true, false, false},
      {"calendar store", kStoreSchedPlus, 1, false, 0x7F, true, true, false, true, false, false, false},
  };
  // One control serves every row. It has a named public folder, and the public box is passed as
  // ticked, so the rows differ only by program, method, do-once and rights.
  CPsCtrl& c = Current(0);
  c.SetStoreNameAndRef(1, "Public Folders\\Contacts", "PUB");
  for (const Case& k : cases) {
    c.m_storeCode = k.kind;
    c.m_pubFoldPerms = k.perms;
    const ConduitPageEnabling e = ConduitPageRule(c, k.method, k.once, true);
    EXPECT_EQ(e.program, k.program) << k.what;
    EXPECT_EQ(e.method, k.methodOn) << k.what;
    EXPECT_EQ(e.once, k.onceOn) << k.what;
    EXPECT_EQ(e.conflict, k.conflict) << k.what;
    EXPECT_EQ(e.publicUse, k.publicUse) << k.what;
    EXPECT_EQ(e.deletion, k.deletion) << k.what;
    EXPECT_EQ(e.addNew, k.addNew) << k.what;
    EXPECT_TRUE(e.readOnly) << k.what;
  }
  // Test mode lifts the read-only state of the location for the calendar store. The public folder
  // stays unavailable there, even when its box is passed as ticked.
  Ctx().flags.TestMode = 1;
  c.m_storeCode = kStoreSchedPlus;
  const ConduitPageEnabling test = ConduitPageRule(c, 1, false, false);
  EXPECT_FALSE(test.readOnly);
  EXPECT_TRUE(test.browse && test.location);
  EXPECT_FALSE(ConduitPageRule(c, 1, false, true).publicUse);
}

TEST_F(ConduitPageTest, SingleConduitPageAloneAndItsLocationReadOnly) {
  OnSheet(3, [&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kTaskPage);
    EXPECT_FALSE(d.Exists(ID_APPLY_NOW));
    EXPECT_FALSE(d.Page(1));  // no second page
    // rfind with position 0 is a prefix test, as the user's name follows this text.
    EXPECT_EQ(d.Text(Page::kUserText).rfind("Palm OS\xAE User:  ", 0), 0u);
    EXPECT_EQ(d.Text(Page::kLocationEdit), "\\Mailbox\\Folder2");
    EXPECT_EQ(d.SelectedText(Page::kProgramCombo), "Outlook 97, 98, 2000");
    EXPECT_EQ(d.Items(Page::kMethodCombo)[2], "Handheld Overwrites Outlook");
    EXPECT_EQ(d.SelectedText(Page::kConflictCombo), "Add Records To Both Sides");
    EXPECT_FALSE(d.IsEnabled(Page::kOnceBox));
    EXPECT_TRUE(d.IsReadOnly(Page::kLocationEdit));
    // Typing into the read-only edit must not reach the control, so the stored name is compared
    // rather than the dialog's text.
    d.Type(Page::kLocationEdit, "Typed");
    EXPECT_EQ(Name(Current(2), 0), "Mailbox\\Folder2");
    EXPECT_FALSE(d.IsEnabled(Page::kPublicEdit));  // the public box is clear
  });
}

TEST_F(ConduitPageTest, EveryActivationShowsChangesOfOtherPages) {
  OnSheet(0, [&](ui::Driver& d) {
    ASSERT_EQ(d.ActivePageId(), kGeneralPage);
    ASSERT_TRUE(d.Page(1));
    EXPECT_EQ(d.ActivePageId(), kDatePage);
    EXPECT_EQ(d.Selection(Page::kMethodCombo), 0);
    ASSERT_TRUE(d.Page(0));
    // 1088 is the general page's method list; it has the same id as the conduit page's list but
    // acts on the conduits together. The Date Book page was already filled once with Synchronize,
    // so only a refill on activation can show the new method.
    ASSERT_TRUE(d.SelectData(1088, kSyncDesktopToHandheld));
    ASSERT_TRUE(d.Page(1));
    EXPECT_EQ(d.ItemData(Page::kMethodCombo)[size_t(d.Selection(Page::kMethodCombo))],
              kSyncDesktopToHandheld);
    // SetUp left do-once at 0, so the tick comes from the switch to an overwriting method.
    EXPECT_EQ(d.Check(Page::kOnceBox), BST_CHECKED);
    EXPECT_TRUE(d.IsEnabled(Page::kConflictCombo));
    // Unchecking do once disables the conflict choice of an overwrite.
    ASSERT_TRUE(d.Click(Page::kOnceBox));
    EXPECT_FALSE(d.IsEnabled(Page::kConflictCombo));
    EXPECT_EQ(Current(1).m_syncOnce, 0);
  });
}

TEST_F(ConduitPageTest, BrowseToAnotherFolderTurnsToResyncOnceWithTheNotice) {
  CPsCtrl& task = Current(2);
  CreateUserFolders(true);
  PutFile(task.GetArchiveFilePath(), "a");
  PutFile(task.GetKeysFilePath(), "k");
  root.browseName = "Mailbox\\Tasks 2";
  root.browseId = "T2";
  int notices = 0;
  OnSheet(3, [&](ui::Driver& d) {
    // Installed while the sheet is already open, so it answers the dialogs that the click below
    // opens. Only the store-change notice, template 186, is counted and closed.
    ui::SetDialogHandler([&](ui::Driver& n) {
      if (n.TemplateId() != 186) return false;
      ++notices;
      n.Click(IDOK);
      return true;
    });
    ASSERT_TRUE(d.Click(Page::kBrowseButton));
    EXPECT_EQ(d.Text(Page::kLocationEdit), "\\Mailbox\\Tasks 2");
    EXPECT_EQ(d.ItemData(Page::kMethodCombo)[size_t(d.Selection(Page::kMethodCombo))], kSyncResyncOnce);
  });
  EXPECT_EQ(notices, 1);
  // The driving function never clicks OK: the browse itself writes the new folder and method into
  // the current control.
  EXPECT_EQ(Name(task, 0), "Mailbox\\Tasks 2");
  EXPECT_EQ(task.m_syncMethod, kSyncResyncOnce);
  // Nothing chosen: nothing changes.
  root.browseResult = 2;
  // The second sheet starts from the first one's folder, "Tasks 2", and that name has to survive a
  // browse that chose nothing.
  OnSheet(3, [&](ui::Driver& d) { ASSERT_TRUE(d.Click(Page::kBrowseButton)); });
  EXPECT_EQ(Name(task, 0), "Mailbox\\Tasks 2");
}

TEST_F(ConduitPageTest, PublicFolderRightsForceChoicesOff) {
  CPsCtrl& address = Current(0);
  root.browseName = "Public Folders\\All Public Folders\\Sales\\Regional Contacts";
  root.browseId = "PUB";
  root.folderRights = 0x08;  // may edit, neither add nor delete
  OnSheet(1, [&](ui::Driver& d) {
    ASSERT_TRUE(d.Click(Page::kPublicUseBox));  // no name yet: the browse runs first
    EXPECT_EQ(d.Check(Page::kPublicUseBox), BST_CHECKED);
    // The long path is shortened for display: its start becomes "\Pub..." and the last two folders
    // stay whole.
    EXPECT_EQ(d.Text(Page::kPublicEdit), "\\Pub...\\Sales\\Regional Contacts");
    // The list offers only the conflict choices the rights allow: 2 and 3 with the edit right, and
    // 2 alone once the rights are gone.
    EXPECT_EQ(d.ItemData(Page::kPublicConflictCombo), (std::vector<LPARAM>{2, 3}));
    EXPECT_FALSE(d.IsEnabled(Page::kDeletionBox));
    EXPECT_FALSE(d.IsEnabled(Page::kAddNewBox));
    EXPECT_EQ(d.Check(Page::kAddNewBox), BST_UNCHECKED);
    // A folder the module cannot use grants nothing.
    root.usable = 0;
    ASSERT_TRUE(d.Click(Page::kPublicBrowseButton));
    EXPECT_EQ(d.ItemData(Page::kPublicConflictCombo), (std::vector<LPARAM>{2}));
  });
  // Losing all rights does not switch the public folder off. It stays enabled with permissions 0,
  // while the deletion bit and "add new" are forced to 0.
  EXPECT_EQ(address.m_pubFoldPerms, 0);
  EXPECT_EQ(address.GetStoreEnabled(1), 1);
  EXPECT_EQ(address.m_pubQmrPerms & 1, 0);
  EXPECT_EQ(address.m_addNewToPublic, 0);
  // A reset from the browser empties and unchecks the public folder.
  root.browseResult = 5;
  OnSheet(1, [&](ui::Driver& d) {
    ASSERT_TRUE(d.Click(Page::kPublicBrowseButton));
    EXPECT_EQ(d.Text(Page::kPublicEdit), "");
    EXPECT_EQ(d.Check(Page::kPublicUseBox), BST_UNCHECKED);
  });
  EXPECT_EQ(address.GetStoreEnabled(1), 0);
}

TEST_F(ConduitPageTest, MemoPadNoteOnlyOnTheCalendarStore) {
  Current(3).m_storeCode = kStoreSchedPlus;
  OnSheet(4, [&](ui::Driver& d) {
    EXPECT_TRUE(d.IsVisible(Page::kMemoNote));
    EXPECT_EQ(d.Text(Page::kMemoNote).rfind("Schedule+ does not have a Note Pad.", 0), 0u);
    // Choosing another program updates the control at once and hides the note without a new
    // activation of the page.
    ASSERT_TRUE(d.SelectData(Page::kProgramCombo, LPARAM(kStoreOutlook)));
    EXPECT_FALSE(d.IsVisible(Page::kMemoNote));
  });
  EXPECT_EQ(Current(3).m_storeCode, kStoreOutlook);
}

TEST_F(ConduitPageTest, HandheldOverwritesWarnsOfTheDateRangeFilter) {
  CPsCtrl& date = Current(1);
  CreateUserFolders(true);
  CPsMapFile map;
  map.InitOptions(kStoreOutlook);
  // The warning depends on the conduit's map file, so the file has to exist with this option
  // before the method is chosen.
  map.SetOptionWord(kMapOptRangeLimited, 1);  // the map leaves events outside its range off the handheld
  ASSERT_EQ(map.WriteMapFile(date.GetMapFilePath()), kOk);
  OnSheet(2, [&](ui::Driver& d) {
    ASSERT_TRUE(d.SelectData(Page::kMethodCombo, kSyncHandheldToDesktop));
    EXPECT_EQ(d.Check(Page::kOnceBox), BST_CHECKED);
  });
  // One warning is expected, and it only informs: the overwriting method stays selected and
  // do-once is ticked along with it.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("date range"), std::string::npos) << texts[0];
  EXPECT_EQ(date.m_syncMethod, kSyncHandheldToDesktop);
  EXPECT_EQ(date.m_syncOnce, 1);
}

TEST_F(ConduitPageTest, AdvancedOptionsRemindUnlessToldNotToAndWriteTheMap) {
  CPsCtrl& address = Current(0);
  CreateUserFolders(true);
  // With no map file at the start, its presence later shows whether the options ran.
  DeleteFileIfExists(address.GetMapFilePath());
  int reminders = 0;
  std::string reminder;
  // Each reminder gets its box ticked before the button is pressed, but only OK keeps the tick.
  // After Cancel the second run still reminds, giving 2, and after OK the third does not, so the
  // count stays at 2.
  auto run = [&](int button) {
    OnSheet(1, [&](ui::Driver& d) {
      ui::SetDialogHandler([&](ui::Driver& r) {
        if (r.TemplateId() != kReminderDialog) return false;
        ++reminders;
        reminder = r.Text(1198);
        r.Click(1073);
        r.Click(button);
        return true;
      });
      ASSERT_TRUE(d.Click(Page::kAdvancedButton));
    });
  };
  run(IDCANCEL);  // the options do not run
  EXPECT_EQ(reminders, 1);
  EXPECT_FALSE(FileExists(address.GetMapFilePath()));
  EXPECT_NE(reminder.find("\"Outlook Overwrites Handheld\""), std::string::npos) << reminder;
  run(IDOK);
  EXPECT_EQ(reminders, 2);
  EXPECT_TRUE(FileExists(address.GetMapFilePath()));
  run(IDOK);  // "Don't remind me again" was kept
  EXPECT_EQ(reminders, 2);
}

// The translation manager's options dialog behind Advanced Options: each conduit's page shows the
// options its conduit acts on, a day count the range cannot reach is refused, and OK writes the
// choices into the conduit's map file.
TEST_F(ConduitPageTest, AdvancedOptionsSetTheMapOptionWords) {
  CreateUserFolders(true);
  // Turns the reminder off, so that Advanced Options goes straight to the options dialog.
  RegWriteDword(HKEY_CURRENT_USER, kProductKey, "DontRemindMe", 1);
  using namespace corvenna;
  // One run of the dialog: the boxes expected to be visible, the choices to make, and the option
  // words the map file must then hold. choose leaves the final OK to the loop.
  struct Case {
    int number;  // of /C
    size_t slot;
    bool range, completed;
    std::function<void(ui::Driver&)> choose;
    std::vector<std::pair<int, uint32_t>> words;  // expected option words of the map file
  };
  const Case cases[] = {
      {2,
       1,
       true,
       false,
       [](ui::Driver& o) {
         // The day counts can be edited only after the range box is ticked, so the click has to
         // come before the typing.
         EXPECT_FALSE(o.IsEnabled(kOptionsDaysBefore));
         ASSERT_TRUE(o.Click(kOptionsRangeBox));
         ASSERT_TRUE(o.Type(kOptionsDaysBefore, "-5"));
         // A count of -5 is refused with a message box and the dialog stays open. The 10 and 20
         // typed next are what the loop's OK saves.
         ASSERT_TRUE(o.Click(IDOK));  // refused: the dialog stays
         ASSERT_TRUE(o.IsOpen());
         ASSERT_TRUE(o.Type(kOptionsDaysBefore, "10"));
         ASSERT_TRUE(o.Type(kOptionsDaysAfter, "20"));
       },
       {{kMapOptRangeLimited, 1}, {kMapOptDaysBefore, 10}, {kMapOptDaysAfter, 20}, {2, 0}}},
      {3,
       2,
       false,
       true,
       [](ui::Driver& o) {
         ASSERT_TRUE(o.Click(kOptionsCompletedBox));
         ASSERT_TRUE(o.Click(kOptionsPrivateBox));
       },
       {{kMapOptSkipCompleted, 1}, {2, 1}, {kMapOptRangeLimited, 0}}},
      {1, 0, false, false, [](ui::Driver& o) { ASSERT_TRUE(o.Click(kOptionsPrivateBox)); }, {{2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Cleared for each case, since the number of boxes is compared below.
    boxes.clear();
    const std::string mapPath = Current(c.slot).GetMapFilePath();
    // Removing the old file makes sure that the words read back were written by this run.
    DeleteFileIfExists(mapPath);
    int shown = 0;
    OnSheet(c.number, [&](ui::Driver& d) {
      ui::SetDialogHandler([&](ui::Driver& o) {
        if (o.TemplateId() != kOptionsDialog) return false;
        ++shown;
        EXPECT_EQ(o.IsVisible(kOptionsRangeBox), c.range);
        EXPECT_EQ(o.IsVisible(kOptionsCompletedBox), c.completed);
        EXPECT_TRUE(o.IsVisible(kOptionsPrivateBox));
        c.choose(o);
        o.Click(IDOK);
        return true;
      });
      ASSERT_TRUE(d.Click(Page::kAdvancedButton));
    });
    EXPECT_EQ(shown, 1);
    // Only the Date Book case enters a refused count, so it alone expects a box.
    EXPECT_EQ(boxes.size(), c.range ? 1u : 0u);  // the refused day count
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(mapPath), kOk);
    for (const auto& [word, value] : c.words) EXPECT_EQ(map.OptionWord(word), value) << "word " << word;
  }
}

// In test mode a calendar-store conduit's Browse picks the store file itself.
TEST_F(ConduitPageTest, CalendarStoreBrowsePicksTheStoreFileInTestMode) {
  CPsCtrl& date = Current(1);
  date.m_storeCode = kStoreSchedPlus;
  date.SetStoreNameAndRef(0, "C:\\Old.scd", "");
  Ctx().flags.TestMode = 1;
  std::vector<std::string> titles;
  ui::SetFileDialogHandler([&](const ui::FileDialogRequest& r, std::string* path) {
    titles.push_back(r.title);
    *path = "C:\\Data\\mine.scd";
    return true;
  });
  OnSheet(2, [&](ui::Driver& d) {
    EXPECT_FALSE(d.IsReadOnly(Page::kLocationEdit));
    ASSERT_TRUE(d.Click(Page::kBrowseButton));
    EXPECT_EQ(d.Text(Page::kLocationEdit), "C:\\Data\\mine.scd");
  });
  // The handler refers to the local titles, so it is removed before the test ends.
  ui::SetFileDialogHandler({});
  EXPECT_EQ(titles, std::vector<std::string>{LoadText(154)});
  EXPECT_EQ(Name(date, 0), "C:\\Data\\mine.scd");
  EXPECT_EQ(date.m_syncMethod, kSyncSynchronize);  // no store-change check in test mode
}

TEST_F(ConduitPageTest, ApplyOnAConduitPageThenOkSavesOnce) {
  OnSheet(0, [&](ui::Driver& d) {
    // Page order is not slot order: page 1 is the Date Book in slot 1, but page 2 is the Address
    // Book in slot 0.
    ASSERT_TRUE(d.Page(2));
    ASSERT_EQ(d.ActivePageId(), kAddressPage);
    ASSERT_TRUE(d.SelectData(Page::kMethodCombo, kSyncDesktopToHandheld));
    ASSERT_TRUE(d.Click(ID_APPLY_NOW));
    ASSERT_TRUE(d.Page(0));
    ASSERT_TRUE(d.SelectData(1088, kSyncOff));
    ASSERT_TRUE(d.Click(IDOK));
  });
  // What OK saved is what the next run reads.
  Ctx().outlookRoot = nullptr;
  // The borrowed pointers are cleared before the context is replaced. References to controls taken
  // earlier would be stale after the reset, so Current is called afresh below.
  Ctx().outlookModule = nullptr;
  ResetConfigContext();
  ASSERT_TRUE(LoadUserList());
  // Off replaces the overwriting method that Apply had already taken for slot 0, and it reaches
  // slot 1, whose page was not edited.
  EXPECT_EQ(Current(0).m_syncMethod, kSyncOff);
  EXPECT_EQ(Current(1).m_syncMethod, kSyncOff);
}

// Under "Handheld Overwrites" the switching box refuses a new public folder: the tick is taken
// back, the saved folder stays, and nothing is left to apply, so OK does not ask to start HotSync.
TEST_F(ConduitPageTest, APublicFolderSwitchTheBoxRefusesLeavesNothingToApply) {
  CPsCtrl& address = Current(0);
  // Both controls get the method, because a difference between them would itself be something to
  // apply.
  for (CPsCtrl* c : {Ctx().current[0], Ctx().saved[0]}) {
    c->m_syncMethod = kSyncHandheldToDesktop;
    c->m_syncOnce = 1;
  }
  root.browseName = "Public Folders\\All Public Folders\\Contacts";
  root.browseId = "PUB";
  OnSheet(0, [&](ui::Driver& d) {
    // The limit of 8 steps ends the loop if the page never comes up, and the assertion after it
    // reports that.
    for (int i = 0; i < 8 && d.ActivePageId() != kAddressPage; ++i) {
      ASSERT_TRUE(d.Key("Ctrl+PgDn"));
    }
    ASSERT_EQ(d.ActivePageId(), kAddressPage);
    ASSERT_TRUE(d.Click(Page::kPublicUseBox));  // no name yet: the browse runs, then the box
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Public Folder Switching Error");
    EXPECT_EQ(d.Check(Page::kPublicUseBox), BST_UNCHECKED);
    EXPECT_EQ(d.Text(Page::kPublicEdit), "");
    EXPECT_FALSE(d.IsEnabled(ID_APPLY_NOW)) << "nothing changed";
    ASSERT_TRUE(d.Click(IDOK));
  });
  EXPECT_EQ(address.GetStoreEnabled(1), 0);
  EXPECT_TRUE(address.IsStoreNameEmpty(1));
  for (const std::string& caption : boxes) EXPECT_NE(caption, "HotSync\xAE Not Active");
}

}  // namespace
}  // namespace qm::config
