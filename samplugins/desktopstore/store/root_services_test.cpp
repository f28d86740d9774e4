// The root's services on a profile with all four store kinds (and one of another provider): folder
// IDs that the automation side and the MAPI side build alike, folders by ID and by path, folder
// rights by store kind, the user, the refusal of bad folder texts, store-open failures and the
// address-resolving pass with its flag.
#include <gtest/gtest.h>

#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "foundation/resolve_email.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

// Takes over the BSTR: copies its bytes and frees it, so the variable passed in must not be used
// or freed again. Null gives "<null>", which keeps it apart from an empty string.
std::string Text(BSTR b) {
  std::string s = b ? std::string(reinterpret_cast<const char*>(b), SysStringByteLen(b)) : "<null>";
  SysFreeString(b);
  return s;
}

// Adds ways to create further stores and to write folder IDs without going through COLRoot, so the
// expected values do not come from the code under test.
class RootServicesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    WriteSoundMailEnvironment();
  }

  mail::StoreInfo AddStore(const char* name, int kind, bool offline = false) {
    mail::StoreInfo request, made;
    request.profile = mail::DefaultProfile();
    request.displayName = name;
    request.kind = kind;
    request.offline = offline;
    // Only a private mailbox gets a user name; GetUser later reads it from that store.
    if (kind == mail::kPrivateMailbox) request.userName = "Jo Smith";
    EXPECT_EQ(mail::CreateStore(request, &made), S_OK);
    return made;
  }

  // "<store hex>,<folder hex>" of a default folder of a store, as MAPI names it.
  static std::string FolderIdOf(const mail::StoreInfo& store, int number) {
    // The folder's number is read from the store's metadata, under "default.10" for number 10, and
    // made into an entry ID. The store half of the text is an entry ID with zeros in those places.
    HRESULT hr = S_OK;
    auto s = mail::OpenStore(store, &hr);
    return mail::HexText(mail::MakeEntryId(store.uid, 0, 0)) + "," +
           mail::HexText(
               mail::MakeEntryId(store.uid, mail::kFolder, s->MetaInt("default." + std::to_string(number))));
  }

  std::string DefaultStoreFolderId(int number) {
    mail::StoreInfo store;
    for (auto& s : mail::ListStores(mail::DefaultProfile()))
      if (s.isDefault) store = s;
    return FolderIdOf(store, number);
  }
};

// The automation side supplies the path and the ID here. Opening by either one has to lead back to
// the same folder ID.
TEST_F(RootServicesTest, DefaultFolderByIdAndByPathIsOneFolderId) {
  COLRoot* root = StartedRoot();
  BSTR path = nullptr, id = nullptr;
  ASSERT_EQ(root->GetDefaultFolder(10, &path, &id), 1);
  const std::string folderPath = Text(path), folderId = Text(id);
  EXPECT_EQ(folderPath, "\\Personal Folders\\Contacts");
  EXPECT_EQ(folderId, DefaultStoreFolderId(10));                   // byte-equal to the MAPI form
  EXPECT_EQ(Log().find("GetDispid() failed"), std::string::npos);  // the name space is not asked as a folder

  COLFolder* byId = nullptr;
  ASSERT_EQ(root->GetFolderFromID(folderId.c_str(), &byId), 0);
  std::string text;
  EXPECT_EQ(byId->GetFolderID(&text), 1);
  EXPECT_EQ(text, folderId);
  EXPECT_EQ(byId->ItemType(), kItemContact);
  delete byId;

  COLFolder* byPath = nullptr;
  ASSERT_EQ(root->GetFolderFromPath(folderPath.c_str(), &byPath), 0);
  EXPECT_EQ(byPath->GetFolderID(&text), 1);
  EXPECT_EQ(text, folderId);
  delete byPath;
}

// Two levels below Contacts make GetFolderPath climb several parents. The resulting path is then
// fed to GetFolderFromPath, which has to arrive at the ID the test built itself.
TEST_F(RootServicesTest, NestedFolderPathClimbsToTheStoreOnly) {
  mail::StoreInfo store = mail::ListStores(mail::DefaultProfile()).front();
  HRESULT hr = S_OK;
  auto s = mail::OpenStore(store, &hr);
  int64_t friends = 0, close = 0;
  ASSERT_EQ(s->CreateFolder(s->MetaInt("default.10"), "Friends", "IPF.Contact", &friends), S_OK);
  ASSERT_EQ(s->CreateFolder(friends, "Close", "IPF.Contact", &close), S_OK);
  const std::string id = mail::HexText(mail::MakeEntryId(store.uid, 0, 0)) + "," +
                         mail::HexText(mail::MakeEntryId(store.uid, mail::kFolder, close));
  // Lets go of the test's own handle on the store before the root starts to work with it.
  s.reset();
  COLRoot* root = StartedRoot();
  uint32_t rights = 0;
  int32_t access = 0;
  BSTR path = nullptr;
  ASSERT_EQ(root->GetFolderInfo(id.c_str(), "", &rights, &access, &path), 1);
  const std::string text = Text(path);
  EXPECT_EQ(text, "\\Personal Folders\\Contacts\\Friends\\Close");
  COLFolder* folder = nullptr;
  ASSERT_EQ(root->GetFolderFromPath(text.c_str(), &folder), 0);
  std::string folderId;
  folder->GetFolderID(&folderId);
  EXPECT_EQ(folderId, id);
  delete folder;
}

TEST_F(RootServicesTest, BadFolderTextsGiveNoFolder) {
  COLRoot* root = StartedRoot();
  const std::string good = DefaultStoreFolderId(10);
  const std::string storeHex = good.substr(0, good.find(','));
  const std::string folderHex = good.substr(good.find(',') + 1);
  // The first three texts fail in parsing and give -1. The last one parses but fails the profile
  // check in HRGetMessageStore, which comes out as 353.
  const struct {
    std::string text;
    Status status;
  } cases[] = {
      {storeHex + folderHex, -1},                                  // no comma
      {storeHex + "," + folderHex.substr(1), -1},                  // odd length
      {storeHex + "," + "ZZ" + folderHex.substr(2), -1},           // not hexadecimal
      {std::string(storeHex.size(), 'A') + "," + folderHex, 353},  // a store the profile does not hold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as a non-null value, so the check below shows that GetFolderFromID clears it even
    // when it fails.
    COLFolder* folder = reinterpret_cast<COLFolder*>(1);
    EXPECT_EQ(root->GetFolderFromID(c.text.c_str(), &folder), c.status);
    EXPECT_EQ(folder, nullptr);
  }
  // The paths fail at different stages: the first is 318 characters long, over the limit of 256;
  // the second finds its store but no such child; the third finds no store.
  const struct {
    std::string path;
  } paths[] = {
      {"\\Personal Folders\\" + std::string(300, 'x')}, {"\\Personal Folders\\Nothing"}, {"\\Nowhere"}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path.substr(0, 40));
    COLFolder* folder = nullptr;
    EXPECT_EQ(root->GetFolderFromPath(p.path.c_str(), &folder), -1);
    EXPECT_EQ(folder, nullptr);
  }
}

TEST_F(RootServicesTest, FolderInfoFollowsTheStoreKind) {
  const mail::StoreInfo mailbox = AddStore("Mailbox - Jo Smith", mail::kPrivateMailbox);
  const mail::StoreInfo publicStore = AddStore("Public Folders", mail::kPublicFolders, true);
  const mail::StoreInfo delegate = AddStore("Mailbox - Al", mail::kDelegate);
  const mail::StoreInfo other = AddStore("Archive", mail::kOtherProvider);
  // The mailbox's contacts folder grants less than everything.
  {
    HRESULT hr = S_OK;
    auto s = mail::OpenStore(mailbox, &hr);
    const int64_t contacts = s->MetaInt("default.10");
    mail::PropMap set;
    // 0x7B differs from the full mask 0x1FB, so the mailbox case can pass only if PR_RIGHTS was
    // really read from the folder.
    set[PROP_ID(PR_RIGHTS)] = mail::Prop::Long(PR_RIGHTS, 0x7B);
    ASSERT_EQ(s->Save(mail::kFolder, 0, 0, const_cast<int64_t*>(&contacts), set, {}), S_OK);
  }
  // The delegate store cannot be opened: it counts as offline.
  mail::SetSetting("fault.openmsgstore." + mail::HexText(mail::MakeEntryId(delegate.uid, 0, 0)),
                   "0x8004011D");
  COLRoot* root = StartedRoot();
  // Only the mailbox has its rights read. The public store is offline and the path lies under
  // Favorites, the delegate's failed opening counts as offline, and the unknown provider is
  // classed as personal.
  const struct {
    std::string id;
    const char* path;
    int32_t result, access;
    uint32_t rights;
  } cases[] = {
      {DefaultStoreFolderId(10), "", 1, 0, 0x1FB},
      {FolderIdOf(mailbox, 10), "", 1, 0, 0x7B},
      {FolderIdOf(publicStore, 10), "\\Favorites\\Contacts", 1, 1, 0x1000000},
      {FolderIdOf(delegate, 10), "", 1, 2, 0x1000000},
      {FolderIdOf(other, 10), "", 1, 0, 0x1FB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // 99 is not an expected value in this table, so the checks also show that both outputs were
    // written.
    uint32_t rights = 99;
    int32_t access = 99;
    BSTR path = nullptr;
    EXPECT_EQ(root->GetFolderInfo(c.id.c_str(), c.path, &rights, &access, &path), c.result);
    EXPECT_EQ(access, c.access);
    EXPECT_EQ(rights, c.rights);
    SysFreeString(path);
  }
  EXPECT_NE(Log().find("Unknown  guidStore in COLRoot::GetStoreInfo() - assuming storePST\r\n"),
            std::string::npos);

  // Personal folders: the path comes back, and the folder is not read for rights.
  BSTR path = nullptr;
  uint32_t rights = 0;
  int32_t access = 0;
  ASSERT_EQ(root->GetFolderInfo(DefaultStoreFolderId(9).c_str(), "", &rights, &access, &path), 1);
  EXPECT_EQ(Text(path), "\\Personal Folders\\Calendar");
  // This line would appear only if a personal folder had gone through GetFolderPermissions; the
  // mailbox folder logs 0x0000007b.
  EXPECT_EQ(Log().find("Folder Permissions lPerms = 0x000001fb"), std::string::npos);

  // A folder whose store cannot be used gives 0 and the environment dump.
  const std::string missing = std::string(40, 'A') + ",00";
  // The text parses, but its store is not in the profile: GetStoreInfo gives 0, the store does not
  // open, and the result of 0 brings on the dump.
  EXPECT_EQ(root->GetFolderInfo(missing.c_str(), "", &rights, &access, &path), 0);
  EXPECT_NE(Log().find("**\tBegin Outlook Analyzer Object Dump"), std::string::npos);
}

TEST_F(RootServicesTest, StoreThatCannotOpenInNoMailModeGoesToTheErrorViewer) {
  COLRoot* root = StartedRoot();
  const std::string id = DefaultStoreFolderId(10);
  // The setting is keyed by the store half of the ID, the text before the comma. The store is
  // still listed in the profile, so the check passes and the failure comes from OpenMsgStore
  // itself.
  mail::SetSetting("fault.openmsgstore." + id.substr(0, id.find(',')), "0x8004011D");
  mail::SetSetting("fault.openmsgstore.context", "0x100D0201");
  std::ofstream(SessionFolder() + "/journal-only").put('\n');
  COLFolder* folder = nullptr;
  // The answer is 353 because the code is not the retry code and no resolving pass is running.
  EXPECT_EQ(root->GetFolderFromID(id.c_str(), &folder), 353);
  bool viewer = false;
  // The journal has to show a start of the viewer with 537, the number the planted context is
  // mapped to, in its command line.
  for (auto& e : ReadJournal())
    if (e.kind == "start" && e.Get("cmd").find("Harrowby.exe") != std::string::npos) {
      viewer = true;
      EXPECT_NE(e.Get("cmd").find("537"), std::string::npos) << e.Get("cmd");
    }
  EXPECT_TRUE(viewer);
  const std::string log = Log();
  EXPECT_NE(log.find("pErr->ulContext = 0x100D0201\r\n"), std::string::npos);
  EXPECT_NE(log.find("OpenMsgStore() failed in COLRoot::HRGetMessageStore!: 0x8004011d \r\n"),
            std::string::npos);
}

TEST_F(RootServicesTest, UserComesFromThePrivateMailbox) {
  COLRoot* root = StartedRoot();
  // Non-null starting values show that GetUser sets both outputs to null when the profile has no
  // private mailbox.
  BSTR name = reinterpret_cast<BSTR>(1), id = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(root->GetUser(&name, &id), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(root->GetUser(nullptr, &id), 0);

  const mail::StoreInfo mailbox = AddStore("Mailbox - Jo Smith", mail::kPrivateMailbox);
  ASSERT_EQ(root->GetUser(&name, &id), 1);  // a second call tries again
  EXPECT_EQ(Text(name), "Jo Smith");
  EXPECT_EQ(Text(id), mail::HexText(mailbox.userEntryId));
}

class ResolveTest : public RootServicesTest {
 protected:
  // The Address Book control of the mail client with its first data store on |folderId|.
  CPsCtrl& Control(const std::string& folderId) {
    EXPECT_EQ(user_.LoadForCurrentUser(), 0);
    CPsCtrl& ctrl = *user_.GetCtrl(2);
    ctrl.m_storeCode = kStoreOutlook;
    // An existing first data store is reused. ResolveAddresses skips one that is disabled or lacks
    // a name or reference, so all three are filled in here.
    CPsDataStore* store = ctrl.GetDataStore(0) ? ctrl.GetDataStore(0) : ctrl.AddDataStore(0, 1);
    store->m_enabled = 1;
    store->m_name = "Contacts";
    store->m_ref = folderId;
    return ctrl;
  }
  // Owns the control that Control() returns by reference, so it has to last as long as the test
  // uses that control.
  CPsUserCtrl user_;

  // Returns the new contact's entry ID as hex text, the form used by the entries of the resolve
  // list. The binary from GetEntryID is the test's to free.
  std::string NewContact(COLFolder* folder) {
    COLItem* item = nullptr;
    EXPECT_EQ(folder->MakeNewItem(kItemContact, &item, 0), 0);
    SBinary* id = nullptr;
    item->GetEntryID(&id);
    std::string hex;
    EntryIDToHex(&hex, id);
    MAPIFreeBuffer(id);
    delete item;
    return hex;
  }
};

TEST_F(ResolveTest, ListedContactsOfTheFolderAreCheckedOnceEach) {
  COLRoot* root = StartedRoot();
  const std::string folderId = DefaultStoreFolderId(10);
  COLFolder* folder = nullptr;
  ASSERT_EQ(root->GetFolderFromID(folderId.c_str(), &folder), 0);
  const std::string first = NewContact(folder), second = NewContact(folder), other = NewContact(folder);
  delete folder;
  CPsCtrl& ctrl = Control(folderId);
  // The first number of an entry is its data store: two contacts belong to store 0, one to store
  // 1, and "00" matches no contact. That leaves two names to check.
  CResolveEmailFile list;
  list.AddEntry(new CResolveEmail(0, first, "Smith,Ann,", 1));
  list.AddEntry(new CResolveEmail(0, second, "Lee,Bo,", 2));
  list.AddEntry(new CResolveEmail(1, other, "Of,The,Second", 1));  // the second folder's
  list.AddEntry(new CResolveEmail(0, "00", "Gone,Long,", 1));      // no such contact
  ASSERT_EQ(list.WriteToFile(ctrl.GetEmailResolveFilePath()), 0);

  EXPECT_EQ(root->ResolveAddresses(&ctrl, 0), S_OK);
  EXPECT_EQ(mail::SettingInt("client.checknames_count", 0), 2);
  EXPECT_NE(Log().find("Could not Resolve Email Address for Gone,Long,\r\n"), std::string::npos);

  // Another store code or conduit type opens nothing.
  ctrl.m_storeCode = FourCC("Sch+");
  EXPECT_EQ(root->ResolveAddresses(&ctrl, 0), S_OK);
  ctrl.m_storeCode = kStoreOutlook;
  ctrl.m_conduitType = 4;
  // Even a request to resolve all is turned away for another conduit type. The count staying at 2
  // shows that no further contact was checked.
  EXPECT_EQ(root->ResolveAddresses(&ctrl, 1), S_OK);
  EXPECT_EQ(mail::SettingInt("client.checknames_count", 0), 2);
}

TEST_F(ResolveTest, ResolvingAllChecksEveryContactOfTheFolder) {
  COLRoot* root = StartedRoot();
  const std::string folderId = DefaultStoreFolderId(10);
  COLFolder* folder = nullptr;
  ASSERT_EQ(root->GetFolderFromID(folderId.c_str(), &folder), 0);
  // The test writes no list file, so the count of 3 has to come from the contacts in the folder
  // itself.
  NewContact(folder);
  NewContact(folder);
  NewContact(folder);
  delete folder;
  CPsCtrl& ctrl = Control(folderId);
  EXPECT_EQ(root->ResolveAddresses(&ctrl, 1), S_OK);
  EXPECT_EQ(mail::SettingInt("client.checknames_count", 0), 3);
}

TEST_F(ResolveTest, RetryStatusOnlyWhileResolving) {
  COLRoot* root = StartedRoot();
  const std::string folderId = DefaultStoreFolderId(10);
  // The setting is keyed by the folder half of the ID, after the comma, so the store opens and the
  // folder's own opening fails with the retry code.
  mail::SetSetting("fault.openentry." + folderId.substr(folderId.find(',') + 1), "0x80040605");
  CPsCtrl& ctrl = Control(folderId);
  // The status comes back unconverted in the HRESULT. This early way out has to clear m_resolving
  // as well, which the opening below proves by giving 353.
  EXPECT_EQ(root->ResolveAddresses(&ctrl, 1), HRESULT(355));
  // The pass is over: the same failure is a plain open failure again.
  COLFolder* folder = nullptr;
  EXPECT_EQ(root->GetFolderFromID(folderId.c_str(), &folder), 353);
}

}  // namespace
}  // namespace qm::testing
