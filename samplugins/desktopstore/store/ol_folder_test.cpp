// Folder objects: binding by folder kind, items of each of the four types made, opened read-only
// and read/write and deleted in their own folder, the refusals (another type, an unknown type, a
// mail or journal folder, no permission), a delete that fails both ways, and an idempotent release.
#include "samplugins/desktopstore/store/ol_folder.h"

#include <gtest/gtest.h>

#include <utility>

#include "samplugins/desktopstore/items/ol_appointments.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/ol_notes.h"
#include "samplugins/desktopstore/items/ol_tasks.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

class FolderTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    WriteSoundMailEnvironment();
    root = StartedRoot();
  }

  std::string FolderId(int number) {
    BSTR path = nullptr, id = nullptr;
    if (number == 9 || number == 10 || number == 12 || number == 13) {
      EXPECT_EQ(root->GetDefaultFolder(number, &path, &id), 1);
    } else {
      for (auto& s : mail::ListStores(mail::DefaultProfile())) {
        HRESULT hr = S_OK;
        auto store = mail::OpenStore(s, &hr);
        return mail::HexText(mail::MakeEntryId(s.uid, 0, 0)) + "," +
               mail::HexText(mail::MakeEntryId(s.uid, mail::kFolder,
                                               store->MetaInt("default." + std::to_string(number))));
      }
    }
    std::string text(reinterpret_cast<const char*>(id), SysStringByteLen(id));
    SysFreeString(path);
    SysFreeString(id);
    return text;
  }

  int32_t DeletedCount() {
    HRESULT hr = S_OK;
    auto s = mail::ListStores(mail::DefaultProfile()).front();
    auto store = mail::OpenStore(s, &hr);
    return int32_t(store->CountChildren(store->MetaInt("default.3"), mail::kMessage));
  }

  COLRoot* root = nullptr;
};

TEST_F(FolderTest, EachTypeIsMadeOpenedAndDeletedInItsOwnFolder) {
  const struct {
    int folder;
    uint32_t type;
  } kinds[] = {{9, kItemAppointment}, {10, kItemContact}, {13, kItemTask}, {12, kItemNote}};
  int32_t deleted = DeletedCount();
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.folder);
    COLFolder* folder = nullptr;
    ASSERT_EQ(root->GetFolderFromID(FolderId(k.folder).c_str(), &folder), 0);
    EXPECT_EQ(folder->ItemType(), k.type);
    EXPECT_EQ(folder->Mode(), 0u);  // personal folders

    COLItem* made = nullptr;
    ASSERT_EQ(folder->MakeNewItem(k.type, &made, 2), 0);
    ASSERT_NE(made, nullptr);
    SBinary* entryId = nullptr;
    ASSERT_EQ(made->GetEntryID(&entryId), 1);
    delete made;

    // Another valid type makes nothing; an unknown one fails.
    const uint32_t otherType = k.type == kItemNote ? kItemTask : kItemNote;
    COLItem* none = nullptr;
    EXPECT_EQ(folder->MakeNewItem(otherType, &none, 0), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(folder->MakeNewItem(3, &none, 0), -1);

    COLItem* readOnly = nullptr;
    ASSERT_EQ(folder->GetTypedItem(0, entryId, &readOnly), 0);
    SBinary* again = nullptr;
    ASSERT_EQ(readOnly->GetEntryID(&again), 1);  // from the item's own PR_ENTRYID
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again->lpb), again->cb),
              std::string(reinterpret_cast<char*>(entryId->lpb), entryId->cb));
    MAPIFreeBuffer(again);
    delete readOnly;

    COLItem* readWrite = nullptr;
    ASSERT_EQ(folder->GetItem(entryId, &readWrite), 0);
    bool hasAutomation = false;
    if (auto* a = dynamic_cast<COLAppointment*>(readWrite)) hasAutomation = a->AutoItem() != nullptr;
    if (auto* c = dynamic_cast<COLContact*>(readWrite)) hasAutomation = c->AutoItem() != nullptr;
    if (auto* t = dynamic_cast<COLTask*>(readWrite)) hasAutomation = t->AutoItem() != nullptr;
    if (auto* n = dynamic_cast<COLNote*>(readWrite)) hasAutomation = n->AutoItem() != nullptr;
    EXPECT_TRUE(hasAutomation);
    delete readWrite;

    EXPECT_EQ(folder->DeleteItem(entryId), 0);
    EXPECT_EQ(DeletedCount(), ++deleted);  // moved to the deleted items
    MAPIFreeBuffer(entryId);
    EXPECT_EQ(folder->UninitInstance(), 0);
    EXPECT_EQ(folder->UninitInstance(), 0);  // a second release does nothing
    delete folder;
  }
}

TEST_F(FolderTest, MailAndJournalFoldersAndDeniedFoldersAreRefused) {
  COLFolder* folder = nullptr;
  EXPECT_EQ(root->GetFolderFromID(FolderId(6).c_str(), &folder), -1);   // inbox
  EXPECT_EQ(root->GetFolderFromID(FolderId(11).c_str(), &folder), -1);  // journal
  EXPECT_EQ(folder, nullptr);
  const std::string contacts = FolderId(10);
  mail::SetSetting("fault.getfolderfromid." + contacts.substr(contacts.find(',') + 1), "0x80070005");
  EXPECT_EQ(root->GetFolderFromID(contacts.c_str(), &folder), 354);
  EXPECT_EQ(folder, nullptr);
  // Named properties that cannot be resolved leave the folder unbound.
  mail::SetSetting("fault.getidsfromnames", "0x80004005");
  EXPECT_EQ(root->GetFolderFromID(FolderId(12).c_str(), &folder), -1);
  EXPECT_EQ(folder, nullptr);
}

TEST_F(FolderTest, DeleteThatFailsBothWaysIsReported) {
  COLFolder* folder = nullptr;
  ASSERT_EQ(root->GetFolderFromID(FolderId(12).c_str(), &folder), 0);
  COLItem* item = nullptr;
  ASSERT_EQ(folder->MakeNewItem(kItemNote, &item, 0), 0);
  SBinary* entryId = nullptr;
  item->GetEntryID(&entryId);
  delete item;
  mail::SetSetting("fault.copymessages", "1");
  mail::SetSetting("fault.deletemessages", "1");
  EXPECT_EQ(folder->DeleteItem(entryId), -1);
  COLItem* still = nullptr;
  EXPECT_EQ(folder->GetTypedItem(0, entryId, &still), 0);  // the note is still there
  delete still;
  // A failed move alone falls back to deleting outright.
  mail::SetSetting("fault.copymessages", "1");
  const int32_t deleted = DeletedCount();
  EXPECT_EQ(folder->DeleteItem(entryId), 0);
  EXPECT_EQ(DeletedCount(), deleted);
  MAPIFreeBuffer(entryId);
  delete folder;
}

// A delete retried after the first one went through (a HotSync stopped before it recorded the
// delete) finds the item in the deleted items: it stays there for the user to take back.
TEST_F(FolderTest, RetriedDeleteLeavesTheItemInTheDeletedItems) {
  for (const auto& [number, type] : {std::pair<int, uint32_t>{9, kItemAppointment}, {12, kItemNote}}) {
    SCOPED_TRACE(number);
    COLFolder* folder = nullptr;
    ASSERT_EQ(root->GetFolderFromID(FolderId(number).c_str(), &folder), 0);
    COLItem* item = nullptr;
    ASSERT_EQ(folder->MakeNewItem(type, &item, 0), 0);
    SBinary* entryId = nullptr;
    item->GetEntryID(&entryId);
    delete item;
    auto remove = [&] {
      return type == kItemAppointment ? folder->DeleteApptItem(entryId) : folder->DeleteItem(entryId);
    };
    const int32_t deleted = DeletedCount();
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(DeletedCount(), deleted + 1);
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(DeletedCount(), deleted + 1);
    MAPIFreeBuffer(entryId);
    delete folder;
  }
}

}  // namespace
}  // namespace qm::testing
