// Recipients of an item through MAPI: restricted to one type, at most 256 entries, and a null
// text for a column that holds no text.
#include "samplugins/desktopstore/store/recipient_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/mailclient/mail_store.h"
#include "platform/testing/machine_fixture.h"
#include "samplugins/desktopstore/store/store_context.h"

namespace qm::testing {
namespace {

// Gives each test a MAPI session on the default profile and a new message in one of its folders,
// to which AddRecipients adds rows.
class RecipientTableTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ResetStoreModule();
    ASSERT_EQ(mail::EnsureDefaultProfile(&store_), S_OK);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session_.Out()), S_OK);
    HRESULT hr = S_OK;
    auto store = mail::OpenStore(store_, &hr);
    // Builds the folder's entry ID from the store's uid and the folder number kept under
    // "default.9", since OpenEntry below takes only an ID.
    const std::string eid = mail::MakeEntryId(store_.uid, mail::kFolder, store->MetaInt("default.9"));
    ComPtr<IUnknown> folder;
    ULONG type = 0;
    ASSERT_EQ(session_->OpenEntry(ULONG(eid.size()), reinterpret_cast<const BYTE*>(eid.data()), nullptr,
                                  MAPI_MODIFY, &type, folder.Out()),
              S_OK);
    ASSERT_EQ(static_cast<IMAPIFolder*>(folder.Get())->CreateMessage(nullptr, 0, message_.Out()), S_OK);
  }
  // Releases in reverse order of SetUp: the message before the session it came from, and both
  // before MAPIUninitialize.
  void TearDown() override {
    message_.Reset();
    if (session_) session_->Logoff(0, 0, 0);
    session_.Reset();
    MAPIUninitialize();
    mail::CloseStores();
    ResetStoreModule();
    MachineTest::TearDown();
  }

  // |count| recipients of |type|; every tenth without an e-mail address.
  void AddRecipients(ULONG count, ULONG type) {
    // ADRLIST and SRowSet share one memory layout, so the row set's size macro fits here.
    ADRLIST* list = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(ULONG(CbNewSRowSet(count)), reinterpret_cast<void**>(&list)), S_OK);
    list->cRows = count;
    for (ULONG i = 0; i < count; ++i) {
      SPropValue* values = nullptr;
      // Each row's values need a buffer of their own, because FreePadrlist frees them row by row
      // and then the list.
      MAPIAllocateBuffer(sizeof(SPropValue) * 4, reinterpret_cast<void**>(&values));
      const bool withAddress = i % 10 != 0;
      names_.push_back("Person " + std::to_string(i));
      values[0].ulPropTag = PR_RECIPIENT_TYPE;
      values[0].Value.l = int32_t(type);
      values[1].ulPropTag = PR_DISPLAY_NAME;
      values[1].Value.lpszA = names_.back().data();
      values[2].ulPropTag = PR_ADDRTYPE;
      values[2].Value.lpszA = const_cast<char*>("SMTP");
      // Rows 0, 10, 20 and so on carry a two-byte entry ID in place of the address, so their
      // address column has no text to return.
      values[3].ulPropTag = withAddress ? PR_EMAIL_ADDRESS : PR_ENTRYID;
      values[3].Value.lpszA = const_cast<char*>("person@example.com");
      // Value is a union, so this replaces the text pointer set just above.
      if (!withAddress) values[3].Value.bin = {2, reinterpret_cast<BYTE*>(const_cast<char*>("ab"))};
      list->aRow[i] = {0, 4, values};
    }
    ASSERT_EQ(message_->ModifyRecipients(MODRECIP_ADD, list), S_OK);
    FreePadrlist(list);
  }

  mail::StoreInfo store_;
  ComPtr<IMAPISession> session_;
  ComPtr<IMessage> message_;
  // A deque does not move its elements on push_back, so the data() pointers stored in the rows
  // stay valid while more names are added.
  std::deque<std::string> names_;
};

// Loads twice from one table to show that the second type is not narrowed by the first
// restriction.
TEST_F(RecipientTableTest, AskedTypeOnlyAtMost256AndNullForNonTexts) {
  AddRecipients(300, MAPI_TO);
  AddRecipients(3, MAPI_CC);
  CRecipientTable table;
  ASSERT_TRUE(table.InitInstance(message_.Get()));
  std::vector<RecipientEntry> entries(kMaxRecipients);
  uint32_t count = 0;
  ASSERT_TRUE(table.LoadRecipients(entries.data(), &count, MAPI_TO));
  // 300 recipients were added, so the loop stopped at kMaxRecipients.
  EXPECT_EQ(count, 256u);
  EXPECT_STREQ(entries[1].displayName, "Person 1");
  EXPECT_STREQ(entries[1].emailAddress, "person@example.com");
  EXPECT_STREQ(entries[1].addressType, "SMTP");
  // Index 0 is one of the rows without an address (0 % 10 == 0).
  EXPECT_EQ(entries[0].emailAddress, nullptr);
  ASSERT_TRUE(table.LoadRecipients(entries.data(), &count, MAPI_CC));
  // The count starts again at 0 for each load, so the earlier 256 do not add to it.
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(table.UninitInstance());
  EXPECT_FALSE(table.LoadRecipients(entries.data(), &count, MAPI_TO));  // no open table
  EXPECT_FALSE(table.InitInstance(nullptr));
}

}  // namespace
}  // namespace qm::testing
