// The store browser and the whole folder tree, driven in-process on a profile with personal
// folders, a private mailbox, a public store (with "Favorites"), a delegate store and a personal
// folders file flagged out of private browsing.
#include "samplugins/desktopstore/store/store_browser.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/classlib/dialogs.h"
#include "platform/mailclient/mapi.h"
#include "platform/win32/win_dialog.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

// Takes ownership of the string: it is freed here, so a BSTR may be passed once and must not be
// used afterwards. The contents are read as narrow characters by byte length, not as wide text. A
// null pointer gives "<null>", which keeps it distinct from an empty string.
std::string Text(BSTR b) {
  std::string s = b ? std::string(reinterpret_cast<const char*>(b), SysStringByteLen(b)) : "<null>";
  SysFreeString(b);
  return s;
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Puts stores and folders straight into the profile, then answers the dialogs that a browse call
// raises. A test therefore sets up its data first, installs its answers with Drive, and calls the
// root last, because the callback runs while that call is still in progress.
class StoreBrowserTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    WriteSoundMailEnvironment();
  }
  void TearDown() override {
    // The handlers go first because they hold this fixture and, by reference, locals of a test
    // body that has already returned by now. One called later would read dead objects.
    ui::SetDialogHandler({});
    SetMessageBoxHandler({});
    StoreTest::TearDown();
  }

  // Returns the record filled in by CreateStore rather than the request, since the later ID
  // helpers need its uid. The check is an EXPECT because an ASSERT cannot be used in a function
  // that returns a value.
  mail::StoreInfo AddStore(const char* name, int kind, bool offline = false, uint32_t resourceFlags = 0) {
    mail::StoreInfo request, made;
    request.profile = mail::DefaultProfile();
    request.displayName = name;
    request.kind = kind;
    request.offline = offline;
    request.resourceFlags = resourceFlags;
    EXPECT_EQ(mail::CreateStore(request, &made), S_OK);
    return made;
  }

  // A folder below |parentName| (a folder of the store's top level, or the top itself when empty).
  void AddFolder(const mail::StoreInfo& store, const std::string& parentName, const std::string& name,
                 const std::string& cls, int32_t access) {
    HRESULT hr = S_OK;
    auto s = mail::OpenStore(store, &hr);
    // The parent is looked up one level below the top at most, so a deeper folder cannot be named
    // here.
    int64_t parent = s->MetaInt("ipm_subtree");
    if (!parentName.empty()) parent = s->FindChildFolder(parent, parentName);
    int64_t id = 0;
    // A failed ASSERT leaves this helper but not the calling test, which would go on without the
    // folder.
    ASSERT_EQ(s->CreateFolder(parent, name, cls, &id), S_OK);
    // The rights are written in a second step, on the row whose id CreateFolder has just returned,
    // as the creating call takes just a name and a class.
    mail::PropMap set;
    set[PROP_ID(PR_ACCESS)] = mail::Prop::Long(PR_ACCESS, access);
    ASSERT_EQ(s->Save(mail::kFolder, 0, 0, &id, set, {}), S_OK);
  }

  // Builds the text form that BrowseForFolder hands out: store ID in hexadecimal, a comma, folder
  // ID in hexadecimal. The number picks the store's default folder, so 10 reads "default.10",
  // which the first test shows to be "Contacts".
  static std::string FolderIdOf(const mail::StoreInfo& store, int number) {
    HRESULT hr = S_OK;
    auto s = mail::OpenStore(store, &hr);
    return mail::HexText(mail::MakeEntryId(store.uid, 0, 0)) + "," +
           mail::HexText(
               mail::MakeEntryId(store.uid, mail::kFolder, s->MetaInt("default." + std::to_string(number))));
  }

  // Runs |drive| on the browser (template 105) and answers the notice (106), keeping its text.
  void Drive(std::function<void(ui::Driver&)> drive) {
    // The callback is copied into the handler, but whatever it captured by reference must outlive
    // the browse call. Templates other than the two known ones return false, which leaves them
    // unanswered.
    ui::SetDialogHandler([this, drive](ui::Driver& d) {
      // The notice is answered here without calling the callback, so a test can make its callback
      // fail outright and still receive the notice.
      if (d.TemplateId() == IDD_NO_PUBLIC_FOLDERS) {
        notice_ = d.Text(IDC_NO_PUBLIC_TEXT);
        noticeCaption_ = d.Caption();
        d.Click(IDOK);
        return true;
      }
      if (d.TemplateId() != IDD_STORE_BROWSER) return false;
      drive(d);
      return true;
    });
  }

  // Packs both image indexes into one number, image times 100 plus selected image: 4 and 5 give
  // 405, 0 and 1 give 1. The search goes depth first and stops at the first item with exactly this
  // text; -1 means there is none.
  static int ImageOf(ui::Driver& d, const std::string& text) {
    CTreeCtrl tree;
    tree.m_hWnd = GetDlgItem(d.Window(), IDC_STORE_TREE);
    int image = -1;
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
      for (; item && image < 0; item = tree.GetNextSiblingItem(item)) {
        if (tree.GetItemText(item) == text) {
          TVITEM tv{};
          tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
          tv.hItem = item;
          tree.GetItem(&tv);
          image = tv.iImage * 100 + tv.iSelectedImage;
        }
        walk(tree.GetChildItem(item));
      }
    };
    walk(tree.GetRootItem());
    // The wrapper merely borrowed the dialog's control, so the handle is taken out before the
    // wrapper is destroyed.
    tree.m_hWnd = nullptr;
    return image;
  }

  std::string notice_, noticeCaption_;
};

TEST_F(StoreBrowserTest, PrivateBrowseShowsPrivateStoresAndConfirmsOnlyUsableFoldersOfTheType) {
  const mail::StoreInfo mailbox = AddStore("Mailbox - Jo Smith", mail::kPrivateMailbox);
  AddStore("Public Folders", mail::kPublicFolders);
  AddStore("Mailbox - Al", mail::kDelegate);
  AddStore("Hidden Archive", mail::kPersonalFolders, false, 0x1);
  // These two folders fail for different reasons: the first has the right class but can just be
  // read, the second has every access bit but a class in the wrong case.
  AddFolder(mailbox, "", "Read Only Contacts", "IPF.Contact", MAPI_ACCESS_READ);
  AddFolder(mailbox, "", "odd", "ipf.contact", 0x3F);
  COLRoot* root = StartedRoot();
  // A folder that cannot be opened is left out of the browser.
  const std::string journal = FolderIdOf(mailbox, 11);
  // The fault is keyed by the folder's entry ID alone, so the store part and the comma are cut
  // off.
  mail::SetSetting("fault.openentry." + journal.substr(journal.find(',') + 1), "0x80070005");

  Drive([&](ui::Driver& d) {
    EXPECT_EQ(d.Caption(), "Browse for Contacts Folder");
    EXPECT_EQ(d.Text(IDC_BROWSE_PROMPT),
              "Please select a Contacts folder to synchronize with from the list below.");
    const auto items = d.Items(IDC_STORE_TREE);
    EXPECT_TRUE(Contains(items, "Mailbox - Jo Smith"));
    EXPECT_TRUE(Contains(items, "Personal Folders"));
    for (const char* hidden : {"Public Folders", "Mailbox - Al", "Hidden Archive", "Journal"})
      EXPECT_FALSE(Contains(items, hidden)) << hidden;
    // The first store is open already, with its folders' images by class.
    EXPECT_EQ(ImageOf(d, "Mailbox - Jo Smith"), 1617);
    EXPECT_EQ(ImageOf(d, "Contacts"), 405);
    EXPECT_EQ(ImageOf(d, "Calendar"), 607);
    EXPECT_EQ(ImageOf(d, "Inbox"), 1415);  // "IPF.Note"
    EXPECT_EQ(ImageOf(d, "odd"), 1);       // a class that differs in case is another class

    // Each refusal below is checked with its status text, and "Contacts" comes last to show that
    // the button is enabled again and the old message cleared.
    EXPECT_TRUE(d.Select(IDC_STORE_TREE, "Read Only Contacts"));
    EXPECT_FALSE(d.IsEnabled(IDOK));
    EXPECT_EQ(
        d.Text(IDC_BROWSE_STATUS),
        "You do not have enough permissions to synchronize with \"Read Only Contacts\".  Please see your "
        "Systems Administrator.");
    EXPECT_TRUE(d.Select(IDC_STORE_TREE, "Calendar"));
    EXPECT_FALSE(d.IsEnabled(IDOK));
    EXPECT_EQ(d.Text(IDC_BROWSE_STATUS),
              "\"Calendar\" is not a Contacts folder. Please select a Contacts folder from the list.");
    EXPECT_TRUE(d.Select(IDC_STORE_TREE, "odd"));
    EXPECT_FALSE(d.IsEnabled(IDOK));
    EXPECT_TRUE(d.Select(IDC_STORE_TREE, "Contacts"));
    EXPECT_TRUE(d.IsEnabled(IDOK));
    EXPECT_EQ(d.Text(IDC_BROWSE_STATUS), "");
    d.Click(IDOK);
  });
  BSTR path = nullptr, id = nullptr;
  // Type 10 with public flag 0 asks for a private contacts folder, and 1 means confirmed. Both
  // strings then belong to the caller, and Text frees them.
  ASSERT_EQ(root->BrowseForFolder(10, 0, "", &path, &id), 1);
  const std::string folderId = Text(id);
  EXPECT_EQ(Text(path), "\\Mailbox - Jo Smith\\Contacts");
  EXPECT_EQ(folderId, FolderIdOf(mailbox, 10));
  COLFolder* folder = nullptr;
  // The returned ID must be usable as input too: it opens a folder object, which the caller
  // deletes.
  ASSERT_EQ(root->GetFolderFromID(folderId.c_str(), &folder), 0);
  delete folder;
  EXPECT_NE(Log().find("\r\nBegin TrackStores( BuildRootLevel )"), std::string::npos);

  // A double click confirms an acceptable folder; Cancel gives 2 and no texts.
  Drive([](ui::Driver& d) { d.DoubleClick(IDC_STORE_TREE, "Contacts"); });
  ASSERT_EQ(root->BrowseForFolder(10, 0, "", &path, &id), 1);
  EXPECT_EQ(Text(id), folderId);
  SysFreeString(path);
  Drive([](ui::Driver& d) { d.Click(IDCANCEL); });
  // Both variables still point at freed strings, so they are cleared to make the null check after
  // the cancel meaningful.
  path = id = nullptr;
  EXPECT_EQ(root->BrowseForFolder(10, 0, "", &path, &id), 2);
  EXPECT_EQ(path, nullptr);
  // The same cancel is reported as 0 by this call, against 2 from BrowseForFolder.
  EXPECT_EQ(root->BrowseForFolderByType(10, 0, &path, &id, 0), 0);
}

// Public browsing accepts the read-only access that private browsing refuses.
TEST_F(StoreBrowserTest, PublicBrowseNeedsReadRightsOnlyAndStartsAtFavorites) {
  const mail::StoreInfo publicStore = AddStore("Public Folders", mail::kPublicFolders);
  AddFolder(publicStore, "Favorites", "Team Contacts", "IPF.Contact", MAPI_ACCESS_READ);
  // A decoy differing from "Favorites" in case alone. Expanding it instead would show no child,
  // giving four items rather than five and no "Team Contacts".
  AddFolder(publicStore, "", "favorites", "IPF.Note", 0x3F);
  COLRoot* root = StartedRoot();
  Drive([&](ui::Driver& d) {
    EXPECT_EQ(d.Caption(), "Browse For Public Contacts Folder");
    const auto items = d.Items(IDC_STORE_TREE);
    EXPECT_EQ(items.size(), 5u);  // the store, its three folders and the favourites' child
    EXPECT_FALSE(Contains(items, "Personal Folders"));
    EXPECT_TRUE(d.Select(IDC_STORE_TREE, "Team Contacts"));
    EXPECT_TRUE(d.IsEnabled(IDOK));
    d.Click(IDOK);
  });
  BSTR path = nullptr, id = nullptr;
  ASSERT_EQ(root->BrowseForFolder(10, 1, "", &path, &id), 1);
  EXPECT_EQ(Text(path), "\\Public Folders\\Favorites\\Team Contacts");
  // The ID is not examined here, so it is freed by hand.
  SysFreeString(id);
}

TEST_F(StoreBrowserTest, PublicBrowseWithoutAPublicStoreOrOfflineShowsTheNotice) {
  COLRoot* root = StartedRoot();
  Drive([](ui::Driver&) { ADD_FAILURE() << "the browser must not open"; });
  BSTR path = nullptr, id = nullptr;
  EXPECT_EQ(root->BrowseForFolder(10, 1, "", &path, &id), 5);
  EXPECT_EQ(noticeCaption_, "Browse For Public Contacts Folder");
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(notice_.rfind("Public Folders are a feature of Microsoft Exchange Server.", 0), 0u);
  // Cleared so that the next check proves the second call showed the notice itself.
  notice_.clear();
  EXPECT_EQ(root->BrowseForFolderByType(10, 1, &path, &id, 0), 0);
  EXPECT_EQ(notice_.rfind("Public Folders are a feature", 0), 0u);
}

TEST_F(StoreBrowserTest, OfflinePublicStoreGivesTheOfflineNotice) {
  AddStore("Public Folders", mail::kPublicFolders, true);
  COLRoot* root = StartedRoot();
  Drive([](ui::Driver&) { ADD_FAILURE() << "the browser must not open"; });
  BSTR path = nullptr, id = nullptr;
  // An offline public store gives 2, the same value as a cancel, whereas having no public store at
  // all gives 5.
  EXPECT_EQ(root->BrowseForFolder(9, 1, "", &path, &id), 2);
  EXPECT_EQ(notice_.rfind("Outlook is currently not connected to Microsoft Exchange Server (offline).", 0),
            0u);
}

TEST_F(StoreBrowserTest, FailedRootLevelShowsTheErrorBoxAndGives3) {
  COLRoot* root = StartedRoot();
  std::vector<MessageBoxRequest> boxes;
  SetMessageBoxHandler([&](const MessageBoxRequest& box) {
    boxes.push_back(box);
    return IDOK;
  });
  Drive([](ui::Driver&) { ADD_FAILURE() << "a failed browser does not wait"; });
  BSTR path = nullptr, id = nullptr;
  // The first half fails while the stores table is fetched. The setting has to be removed again,
  // or the second half would stop there too and not reach the opening of a store.
  mail::SetSetting("fault.getmsgstorestable", "0x80004005");
  EXPECT_EQ(root->BrowseForFolder(10, 0, "", &path, &id), 3);
  mail::RemoveSetting("fault.getmsgstorestable");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Quillmere Browse Error");
  EXPECT_EQ(boxes[0].text,
            "Quillmere encountered error 0x80004005 while attempting to browse.  \nPlease contact technical "
            "support.");
  EXPECT_NE(Log().find("BuildRootLevel() failed hr =0x80004005"), std::string::npos);

  // A store that cannot be opened fails the same way, and goes to the error viewer once.
  mail::SetSetting("fault.openmsgstore", "0x80040111");
  mail::SetSetting("fault.openmsgstore.context", "0x100D0201");
  std::ofstream(SessionFolder() + "/journal-only").put('\n');
  EXPECT_EQ(root->BrowseForFolder(10, 0, "", &path, &id), 3);
  // The list keeps the box from the first half, so two in total means one more for this failure.
  EXPECT_EQ(boxes.size(), 2u);
  int viewers = 0;
  for (auto& e : ReadJournal())
    if (e.kind == "start" && e.Get("cmd").find("Harrowby.exe") != std::string::npos) {
      ++viewers;
      EXPECT_NE(e.Get("cmd").find("537"), std::string::npos) << e.Get("cmd");
    }
  EXPECT_EQ(viewers, 1);
  EXPECT_NE(Log().find("OpenMsgStore() failed in COLStoreBrowser::HRGetMessageStore!: 0x80040111"),
            std::string::npos);
}

TEST_F(StoreBrowserTest, CurrentIdExpandsStraightToItsFolderAndAGoneStoreFallsBack) {
  const mail::StoreInfo archive = AddStore("Archive", mail::kPersonalFolders);
  AddFolder(archive, "Contacts", "Family", "IPF.Contact", 0x3F);
  COLRoot* root = StartedRoot();
  std::string family;
  {
    HRESULT hr = S_OK;
    auto s = mail::OpenStore(archive, &hr);
    // "Family" is not a default folder, so FolderIdOf cannot name it; its ID is looked up below
    // the archive's contacts folder and assembled in the same form.
    const int64_t id = s->FindChildFolder(s->MetaInt("default.10"), "Family");
    family = mail::HexText(mail::MakeEntryId(archive.uid, 0, 0)) + "," +
             mail::HexText(mail::MakeEntryId(archive.uid, mail::kFolder, id));
  }
  std::string selected;
  Drive([&](ui::Driver& d) {
    // Nothing is selected by the callback. Confirming at once shows that the folder given by the
    // current ID is already selected and acceptable when the dialog opens.
    selected = d.SelectedText(IDC_STORE_TREE);
    d.Click(IDOK);
  });
  BSTR path = nullptr, id = nullptr;
  ASSERT_EQ(root->BrowseForFolder(10, 0, family.c_str(), &path, &id), 1);
  EXPECT_EQ(selected, "Family");
  EXPECT_EQ(Text(path), "\\Archive\\Contacts\\Family");
  EXPECT_EQ(Text(id), family);

  // A store that is gone: the first store is expanded and nothing is selected.
  const std::string gone = std::string(48, 'A') + ",00";
  std::vector<std::string> items;
  Drive([&](ui::Driver& d) {
    selected = d.SelectedText(IDC_STORE_TREE);
    items = d.Items(IDC_STORE_TREE);
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(root->BrowseForFolder(10, 0, gone.c_str(), &path, &id), 2);
  EXPECT_EQ(selected, "");
  EXPECT_TRUE(Contains(items, "Contacts"));  // below "Archive", the first store
}

// Returning FALSE leaves each message to the default dialog handling; the host window needs
// nothing more.
INT_PTR NoDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST_F(StoreBrowserTest, WholeTreeCarriesFolderIdsAndSkipsStoresThatCannotBeDefault) {
  const mail::StoreInfo mailbox = AddStore("Mailbox - Jo Smith", mail::kPrivateMailbox);
  AddStore("Offsite", mail::kPersonalFolders, false, 0x40);
  COLRoot* root = StartedRoot();
  // A folder that cannot be opened keeps its node, without an ID text.
  const std::string notes = FolderIdOf(mailbox, 12);
  mail::SetSetting("fault.openentry." + notes.substr(notes.find(',') + 1), "0x80070005");
  const ControlTemplate controls[] = {{1, ControlKind::kTree, ""}};
  const DialogTemplate host = {900, "Tree host", nullptr, 0, QM_CONTROLS(controls)};
  // The dialog is modeless, so the call returns at once and the test must destroy the window
  // itself at the end.
  HWND dialog = CreateDialogIndirectParam(nullptr, &host, nullptr, NoDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  CTreeCtrl tree;
  tree.m_hWnd = GetDlgItem(dialog, 1);
  ASSERT_EQ(root->BuildFolderTree(&tree), 1);

  int stores = 0, folders = 0, unopened = 0;
  HTREEITEM offsite = nullptr;
  std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
    for (; item; item = tree.GetNextSiblingItem(item)) {
      // The item data points to the ID text that the tree holds, readable until DestroyTreeControl
      // frees it.
      const char* text = reinterpret_cast<const char*>(tree.GetItemData(item));
      if (!text) {
        EXPECT_EQ(tree.GetItemText(item), "Notes");
        EXPECT_EQ(tree.GetChildItem(item), nullptr);
        ++unopened;
        continue;
      }
      // A root carries just its store ID, so a comma is wrong there; below it the text is store
      // ID, comma, folder ID.
      if (depth == 0) {
        ++stores;
        if (tree.GetItemText(item) == "Offsite") offsite = item;
        EXPECT_EQ(std::string(text).find(','), std::string::npos);
      } else {
        ++folders;
        EXPECT_NE(std::string(text).find(','), std::string::npos);
      }
      walk(tree.GetChildItem(item), depth + 1);
    }
  };
  walk(tree.GetRootItem(), 0);
  // The mailbox, "Offsite" and the personal folders the profile starts with. "Offsite" keeps its
  // root node but, as checked below, has no children.
  EXPECT_EQ(stores, 3);
  EXPECT_EQ(unopened, 1);
  EXPECT_GT(folders, 10);
  ASSERT_NE(offsite, nullptr);
  EXPECT_EQ(tree.GetChildItem(offsite), nullptr);

  EXPECT_EQ(root->DestroyTreeControl(&tree), 1);  // every text freed: ASan sees no leak
  EXPECT_EQ(tree.GetCount(), 0u);
  EXPECT_EQ(root->DestroyTreeControl(&tree), 1);  // an empty tree
  // The control is detached before its dialog is destroyed, so the wrapper is not left with a dead
  // handle.
  tree.m_hWnd = nullptr;
  DestroyWindow(dialog);

  // A root that was not started reports 0, where the started one gave 1.
  COLRoot notStarted;
  EXPECT_EQ(notStarted.BuildFolderTree(&tree), 0);
}

}  // namespace
}  // namespace qm::testing
