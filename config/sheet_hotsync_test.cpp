// The property sheet's changes as real HotSyncs honour them, on a demo machine that the set-up
// wizard configured for the mail client (every conduit on its default folder, then a first
// HotSync): a conduit switched off on the Options page is skipped until it is switched on again,
// and the To Do List moved to a second tasks folder merges that folder with the handheld.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/conduit_page.h"
#include "config/hotsync_test_support.h"
#include "config/options_pages.h"
#include "config/settings_model.h"
#include "config/tz_dialog.h"
#include "config/wizard_test_support.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "platform/hotsync/user_list.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_dialog.h"
#include "samplugins/desktopstore/store/store_browser.h"

namespace qm::config {
namespace {

constexpr int kOptionsTab = 5;  // General, Date Book, Address Book, To Do List, Memo Pad, Options

class SheetHotSyncTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    if (HasFatalFailure()) return;
    RunProgram("/I /W", [&](ui::Driver& d) {
      Answer(d, kOutlookAll, CSyncQuestions::kMergeAnswer);
      d.Click(ID_WIZFINISH);
    });
    ASSERT_EQ(SavedControls().size(), 4u);
    HotSync();
    for (const ConduitSides& c : kWorkingConduits) ASSERT_TRUE(SyncedOk(summary, c.summary)) << summary;
  }
  // The configuration program in this process, its dialogs answered by `drive`; the mail client
  // runs meanwhile, as the store browser needs it.
  void Sheet(const std::string& switches, std::function<void(ui::Driver&)> drive) {
    ResetConfigContext();
    setenv("QM_JOURNAL_ONLY", "1", 1);  // a HotSync Manager the program offers to start is only journaled
    ASSERT_EQ(mail::StartClient(), S_OK);
    clientRuns = true;
    RunProgram(switches, drive);
    ui::SetDialogHandler({});
    ResetConfigContext();
  }
  void HotSync() {
    ResetConfigContext();
    HotSyncStartingTheClient(&summary);
  }
  // The control of a conduit as the program saved it (until the next HotSync), or null.
  const CPsCtrl* Saved(size_t slot) {
    std::vector<const CPsCtrl*> saved = SavedControls();
    return slot < saved.size() ? saved[slot] : nullptr;
  }
  // Marks the first record of a handheld database changed, which any run of its conduit clears.
  static void TouchHandheldRecord(const std::string& database) {
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(HandheldDatabaseFile(database), &db), handheld::PdbStatus::kOk);
    ASSERT_FALSE(db.records.empty());
    db.records.front().attributes |= handheld::kAttrDirty;
    handheld::SaveHandheldDatabase(HandheldDatabaseFile(database), db);
  }
  std::string summary;
};

TEST_F(SheetHotSyncTest, SwitchedOffConduitIsSkippedUntilSwitchedOnAgain) {
  for (const ConduitSides& c : kWorkingConduits) {
    SCOPED_TRACE(c.summary);
    const auto flip = [&](ui::Driver& d) {
      ASSERT_TRUE(d.Page(kOptionsTab));
      ASSERT_EQ(d.ActivePageId(), kOptionsPage);
      ASSERT_TRUE(d.Click(c.offBox));
      d.Click(IDOK);
    };
    Sheet("", flip);
    const CPsCtrl* off = Saved(c.slot);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->m_storeCode, kStorePsDT);
    int32_t creator = -1;
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, off->m_conduitKey, "Creator", &creator), ERROR_SUCCESS);
    EXPECT_EQ(creator, 0);

    TouchHandheldRecord(c.database);
    const std::string handheld = HandheldDatabaseBytes(c.database);
    const std::multiset<std::string> desktop = DesktopNames(c.folderKind);
    HotSync();
    EXPECT_EQ(summary.find(c.summary), std::string::npos) << summary;
    EXPECT_EQ(HandheldDatabaseBytes(c.database), handheld) << "the database was not synchronised";
    EXPECT_EQ(DesktopNames(c.folderKind), desktop);

    Sheet("", flip);
    const CPsCtrl* on = Saved(c.slot);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->m_storeCode, kStoreOutlook);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, on->m_conduitKey, "Creator", &creator), ERROR_SUCCESS);
    EXPECT_EQ(uint32_t(creator), on->m_conduitId);
    HotSync();
    EXPECT_NE(summary.find(c.summary), std::string::npos) << summary;
    EXPECT_NE(HandheldDatabaseBytes(c.database), handheld) << "the conduit ran again";
  }
}

// /C3: the To Do List's page alone. Browsing to a second tasks folder asks for a re-synchronisation
// (the conduit has history); the next HotSync merges the handheld with that folder and leaves the
// old folder alone.
TEST_F(SheetHotSyncTest, ToDoListMovedToASecondTasksFolderMergesItOnce) {
  std::string tasks;
  ASSERT_NE(Saved(2), nullptr);
  Saved(2)->GetStoreName(0, &tasks);
  const std::string parent = tasks.substr(0, tasks.rfind('\\'));
  ASSERT_FALSE(parent.empty()) << tasks;
  bool ok = false;
  const std::string made = MailTool("add-folder tasks \"" + parent + "\" Errands", &ok);
  ASSERT_TRUE(ok) << made;
  const std::string added = MailTool("add task \"" + parent + "\\Errands\" \"Subject=Pick up parcel\"", &ok);
  ASSERT_TRUE(ok) << added;
  const std::multiset<std::string> oldFolder = DesktopNames(mail::kFolderTasks);
  std::multiset<std::string> merged = HandheldNames("ToDoDB");
  ASSERT_FALSE(merged.empty());
  merged.insert("Pick up parcel");

  int notices = 0;
  Sheet("/C3DemoUser", [&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kTaskPage);
    EXPECT_FALSE(d.Exists(ID_APPLY_NOW));
    ui::SetDialogHandler([&](ui::Driver& b) {
      if (b.TemplateId() == CResyncNoticeDlg::kTemplate) {
        ++notices;
        b.Click(IDOK);
        return true;
      }
      if (b.TemplateId() != IDD_STORE_BROWSER) return false;
      EXPECT_TRUE(b.Select(IDC_STORE_TREE, "Errands"));
      b.Click(IDOK);
      return true;
    });
    ASSERT_TRUE(d.Click(CConduitPropPage::kBrowseButton));
    EXPECT_EQ(d.Text(CConduitPropPage::kLocationEdit), parent + "\\Errands");
    d.Click(IDOK);
  });
  EXPECT_EQ(notices, 1);
  const CPsCtrl* moved = Saved(2);
  ASSERT_NE(moved, nullptr);
  std::string name;
  moved->GetStoreName(0, &name);
  EXPECT_EQ(name, parent + "\\Errands");
  EXPECT_EQ(moved->m_syncMethod, kSyncResyncOnce);

  HotSync();
  EXPECT_NE(summary.find("QMR To Do List"), std::string::npos) << summary;
  EXPECT_EQ(HandheldNames("ToDoDB"), merged);
  EXPECT_EQ(DesktopNames(mail::kFolderTasks, "Errands"), merged);
  EXPECT_EQ(DesktopNames(mail::kFolderTasks), oldFolder);
  ASSERT_NE(Saved(2), nullptr);
  EXPECT_EQ(Saved(2)->m_syncMethod, kSyncSynchronize);
}

// /C1 with a public contacts folder: ticking "Use Public Folder" browses for it, the folder's rights
// are stored, a folder without delete rights has the deletion box off and disabled, and the next
// HotSync brings the public folder's contacts to the handheld beside the personal ones.
TEST_F(SheetHotSyncTest, AddressBookWithAPublicContactsFolder) {
  bool ok = false;
  std::string out = MailTool("create-store \"Public Folders\" public", &ok);
  ASSERT_TRUE(ok) << out;
  out = MailTool("add-folder contacts \"\\Public Folders\\Favorites\" \"Team Contacts\"", &ok);
  ASSERT_TRUE(ok) << out;
  out = MailTool("add contact \"\\Public Folders\\Favorites\\Team Contacts\" FirstName=Pat LastName=Public",
                 &ok);
  ASSERT_TRUE(ok) << out;
  // Read, create and edit, but no delete rights.
  constexpr uint32_t kRights = 0x001 | 0x002 | 0x008 | 0x020 | 0x400;
  HRESULT hr = S_OK;
  for (const mail::StoreInfo& info : mail::ListStores(mail::DefaultProfile())) {
    if (info.displayName != "Public Folders") continue;
    auto store = mail::OpenStore(info, &hr);
    ASSERT_TRUE(store);
    int64_t folder = store->FindChildFolder(store->MetaInt("ipm_subtree"), "Favorites");
    folder = store->FindChildFolder(folder, "Team Contacts");
    ASSERT_NE(folder, 0);
    mail::PropMap set;
    set[PROP_ID(PR_RIGHTS)] = mail::Prop::Long(PR_RIGHTS, kRights);
    set[PROP_ID(PR_ACCESS)] = mail::Prop::Long(PR_ACCESS, 0x3F);
    ASSERT_EQ(store->Save(mail::kFolder, 0, 0, &folder, set, {}), S_OK);
  }
  mail::CloseStores();
  const std::multiset<std::string> personal = DesktopNames(mail::kFolderContacts);

  using Page = CConduitPropPage;
  Sheet("/C1DemoUser", [&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kAddressPage);
    ui::SetDialogHandler([&](ui::Driver& b) {
      if (b.TemplateId() != IDD_STORE_BROWSER) return false;
      EXPECT_TRUE(b.Select(IDC_STORE_TREE, "Team Contacts"));
      b.Click(IDOK);
      return true;
    });
    ASSERT_TRUE(d.Click(Page::kPublicUseBox));
    EXPECT_EQ(d.Check(Page::kPublicUseBox), BST_CHECKED);
    EXPECT_EQ(d.Text(Page::kPublicEdit), "\\Pub...\\Favorites\\Team Contacts");  // over 36 characters
    EXPECT_EQ(d.Check(Page::kDeletionBox), BST_UNCHECKED);
    EXPECT_FALSE(d.IsEnabled(Page::kDeletionBox));
    d.Click(IDOK);
  });
  const CPsCtrl* address = Saved(0);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->GetStoreEnabled(1), 1);
  EXPECT_EQ(uint32_t(address->m_pubFoldPerms), kRights);
  EXPECT_EQ(address->m_pubQmrPerms & 1, 0);

  HotSync();
  EXPECT_TRUE(SyncedOk(summary, "QMR Address Book")) << summary;
  const std::multiset<std::string> handheld = HandheldNames("AddressDB");
  EXPECT_EQ(handheld.count("Pat Public"), 1u);
  for (const std::string& name : personal) EXPECT_EQ(handheld.count(name), 1u) << name;
}

// /C4 with the Memo Pad's program set to "None": the next HotSync leaves the handheld's memos and
// the notes folder as they were, while the other conduits synchronise.
TEST_F(SheetHotSyncTest, MemoPadOnNoneLeavesBothSidesAlone) {
  Sheet("/C4DemoUser", [&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kMemoPage);
    ASSERT_TRUE(d.Select(CConduitPropPage::kProgramCombo, "None"));
    EXPECT_FALSE(d.IsEnabled(CConduitPropPage::kMethodCombo));
    d.Click(IDOK);
  });
  ASSERT_NE(Saved(3), nullptr);
  EXPECT_EQ(Saved(3)->m_storeCode, kStoreNone);
  TouchHandheldRecord("MemoDB");
  const std::string memos = HandheldDatabaseBytes("MemoDB");
  const std::multiset<std::string> notes = DesktopNames(mail::kFolderNotes);
  HotSync();
  EXPECT_EQ(HandheldDatabaseBytes("MemoDB"), memos);
  EXPECT_EQ(DesktopNames(mail::kFolderNotes), notes);
  for (const ConduitSides& c : kWorkingConduits) EXPECT_TRUE(SyncedOk(summary, c.summary)) << summary;
}

// /C2 with the Date Book's map filtering by a date range: "Handheld Overwrites Outlook" warns that
// the combination may lose data, and the next HotSync makes the calendar equal to the handheld.
TEST_F(SheetHotSyncTest, DateBookOverwrittenByTheHandheldDespiteItsDateRange) {
  ASSERT_NE(Saved(1), nullptr);
  const std::string mapPath = Saved(1)->GetMapFilePath();
  CPsMapFile map;
  if (map.ReadMapFile(mapPath) != kOk) map.InitOptions(kStoreOutlook);
  map.SetOptionWord(kMapOptRangeLimited, 1);
  ASSERT_EQ(map.WriteMapFile(mapPath), kOk);
  texts.clear();
  Sheet("/C2DemoUser", [&](ui::Driver& d) {
    EXPECT_EQ(d.ActivePageId(), kDatePage);
    ASSERT_TRUE(d.SelectData(CConduitPropPage::kMethodCombo, kSyncHandheldToDesktop));
    EXPECT_EQ(d.Check(CConduitPropPage::kOnceBox), BST_CHECKED);
    d.Click(IDOK);
  });
  // The filter warning, once (the other box asks to start the HotSync Manager).
  EXPECT_EQ(std::count_if(
                texts.begin(), texts.end(),
                [](const std::string& t) { return t.find("leaves out date range") != std::string::npos; }),
            1);
  if (!IsWorking(1)) GTEST_SKIP() << "the Date Book does not synchronise yet";
  HotSync();
  EXPECT_TRUE(SyncedOk(summary, "QMR Date Book")) << summary;
  EXPECT_EQ(DesktopNames(mail::kFolderCalendar), HandheldNames("DatebookDB"));
}

// The answer "The Dec 1 appt appeared on my handheld: Later by 1:00" corrects the Date Book and
// the To Do List by -60 minutes: a desktop appointment at 09:00 on 1 December reaches the handheld
// at 08:00, and the Date Book's trace shows the correction.
TEST_F(SheetHotSyncTest, TimeZoneCorrectionMovesANewAppointment) {
  constexpr int kExpertTab = 6;  // after the Options page, once Alt+E added it
  Sheet("", [&](ui::Driver& d) {
    ASSERT_TRUE(d.Key("Alt+E"));
    ASSERT_TRUE(d.Page(kExpertTab));
    ASSERT_EQ(d.ActivePageId(), kExpertPage);
    ui::SetDialogHandler([&](ui::Driver& z) {
      if (z.TemplateId() != CTimeZoneDlg::kTemplate) return false;
      z.Select(1214, "Later by");
      z.Select(1215, "1");
      z.Select(1216, "00");
      z.Click(IDOK);
      return true;
    });
    ASSERT_TRUE(d.Click(CExpertPropPage::kTimeAdjust));
    d.Click(IDOK);
  });
  for (size_t slot : {size_t(1), size_t(2)}) {
    ASSERT_NE(Saved(slot), nullptr);
    EXPECT_EQ(Saved(slot)->m_tzBiasToPilot, -60) << slot;
  }
  EXPECT_EQ(Saved(0)->m_tzBiasToPilot, 0);
  if (!IsWorking(1)) GTEST_SKIP() << "the Date Book does not synchronise yet";

  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string day = std::to_string(now.wYear) + "-12-01";
  bool ok = false;
  const std::string added = MailTool(
      "add appointment calendar \"Subject=Tz check\" \"Start=" + day + " 09:00\" \"End=" + day + " 10:00\"",
      &ok);
  ASSERT_TRUE(ok) << added;
  HotSync();
  EXPECT_TRUE(SyncedOk(summary, "QMR Date Book")) << summary;
  handheld::HandheldDatabase db;
  ASSERT_EQ(handheld::LoadHandheldDatabase(HandheldDatabaseFile("DatebookDB"), &db),
            handheld::PdbStatus::kOk);
  int found = 0;
  for (const auto& rec : db.records) {
    handheld::DatebookRecord event;
    if ((rec.attributes & handheld::kAttrDeleted) || !handheld::UnpackDatebook(rec.data, &event) ||
        event.description != "Tz check")
      continue;
    ++found;
    EXPECT_EQ(event.startHour, 8);
    EXPECT_EQ(event.startMinute, 0);
  }
  EXPECT_EQ(found, 1);
  const std::string trace =
      FileText(hotsync::CoreFolder() + "\\DemoUser\\Quillmere\\DateBook\\Trace_Calmoth.TXT");
  EXPECT_NE(trace.find("Morlith TZBias: BiasPIMToPilot    -60"), std::string::npos);
}

}  // namespace
}  // namespace qm::config
