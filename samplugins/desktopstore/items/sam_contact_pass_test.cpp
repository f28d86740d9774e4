// Contacts end to end through the real translation manager: an Address Book record file of varied
// contacts goes into the mail client's contacts by an Update pass (each new contact's entry id
// paired in the keys file), comes back whole by a Long unload, a Fast unload hands out just the two
// contacts changed in the mail client, and a second Update changes one contact in place and moves
// a deleted one to the deleted items.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/control_file.h"
#include "foundation/key_list.h"
#include "foundation/record_model.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

// Address Book fields of the handheld's record files: id, data type, field number, sub-index (the
// data-file module's published table).
struct AddressField {
  int16_t id;
  uint16_t type;
  int16_t number, sub;
};
constexpr AddressField kFields[] = {
    {2, 12, 1, 0},    {1103, 1, 2, 0},  {1102, 1, 3, 0},  {1229, 1, 4, 1},  {1232, 1, 4, 4},
    {1233, 1, 4, 5},  {1234, 1, 4, 6},  {1235, 1, 4, 7},  {1002, 1, 5, 0},  {1001, 1, 6, 0},
    {1006, 1, 7, 0},  {1005, 1, 8, 0},  {1012, 8, 9, 0},  {1301, 1, 10, 0}, {1311, 1, 11, 0},
    {1356, 1, 12, 0}, {1321, 1, 13, 0}, {1602, 1, 14, 0}, {1386, 1, 15, 0}, {1376, 1, 16, 0},
    {1341, 1, 17, 0}, {1051, 1, 31, 0}, {1052, 1, 32, 0}, {1053, 1, 33, 0}, {1054, 1, 34, 0},
};

const AddressField* FieldOf(int16_t id) {
  for (const AddressField& f : kFields)
    if (f.id == id) return &f;
  return nullptr;
}

using Contact = std::map<int16_t, std::string>;  // field id -> bytes (texts with their NUL)

class ContactPassTest : public StorePassTest {
 protected:
  Status Update(const std::string& file) {
    return RunPass(kPilotFormat, file, kOutlookFormat, folderId_, kTmUpdate);
  }
  Status Unload(const std::string& file, int32_t mode) {
    return RunPass(kOutlookFormat, folderId_, kPilotFormat, file, mode);
  }

  static std::string T(const std::string& text) { return text + std::string(1, '\0'); }

  // A record file of records with statuses.
  static void WriteFile(const std::string& path, const std::vector<std::pair<int16_t, Contact>>& records) {
    CPsFile file;
    PsFileInitHeader(&file.Header(), kDataFileMagic, kStoreOutlook, kHandheldPilot, 2);
    for (const auto& [status, contact] : records) {
      auto record = std::make_unique<CPsRecord>();
      PsRecordHeader header;
      header.status = status;
      record->SetHeader(header);
      for (const auto& [id, bytes] : contact) {
        const AddressField* f = FieldOf(id);
        ASSERT_NE(f, nullptr) << id;
        PsFieldDesc d;
        d.slot = f->number;
        d.word2 = uint16_t(f->sub);
        d.id = id;
        d.type = f->type;
        d.word8 = uint16_t(-4);
        d.length = uint32_t(bytes.size());
        ASSERT_EQ(record->AddField(d, reinterpret_cast<const uint8_t*>(bytes.data())), 0);
      }
      ASSERT_EQ(file.AddRecord(std::move(record)), 0);
    }
    ASSERT_EQ(file.Save(path, 0), 0);
  }

  // Each record of a file: its status and fields, keyed by last name.
  static std::map<std::string, std::pair<int16_t, Contact>> ReadFile(const std::string& path) {
    CPsFile file;
    EXPECT_EQ(file.Load(path, 0), kOk) << path;
    std::map<std::string, std::pair<int16_t, Contact>> out;
    for (const auto& record : file.Records()) {
      Contact c;
      for (const auto& field : record->Fields())
        c[field->Id()] = std::string(reinterpret_cast<const char*>(field->Data()), field->Length());
      out[c.count(1102) ? c[1102].c_str() : "?"] = {record->m_header.status, c};
    }
    return out;
  }

  std::vector<Contact> Varied() {
    return {
        {{1103, T("\xDF"
                  "en")},
         {1102, T("Stra\xDF"
                  "er")},
         {1002, T("Acme\xAE")},
         {1001, T("Engineer")},
         {1229, T("1 Main St")},
         {1232, T("Springfield")},
         {1233, T("IL")},
         {1234, T("62701")},
         {1235, T("usa")},
         {1301, T("555-0101")},
         {1311, T("555-0102")},
         {1356, T("555-0103")},
         {1602, T("ben@example.com")},
         {1005, T("Met at the fair")},
         {1012, std::string(1, '\x01')},
         {1051, T("c1")},
         {1054, T("c4")}},
        {{1103, T("Ann")},
         {1102, T("Smith")},
         {1341, T("555-0201")},
         {1376, T("555-0202")},
         {1386, T("555-0203")},
         {1321, T("555-0204")},
         {1012, std::string(1, '\0')}},
        {{1102, T("Jones")}, {1002, T("Jones & Co")}, {1235, T("France")}, {1052, T("c2")}},
    };
  }
};

TEST_F(ContactPassTest, AddressBookRecordsGoIntoTheContactsAndComeBack) {
  const std::vector<Contact> contacts = Varied();
  std::vector<std::pair<int16_t, Contact>> records;
  for (const Contact& c : contacts) records.push_back({1, c});
  WriteFile("C:\\Data\\update.psa", records);
  // A sync unloads the desktop before it updates it: the update works on that unload's archive.
  ASSERT_EQ(Unload("C:\\Data\\start.psa", kTmLong), kOk) << Log();
  ASSERT_EQ(Update("C:\\Data\\update.psa"), kOk) << Log();
  EXPECT_EQ(mail_->store->CountChildren(mail_->contacts, mail::kMessage), 3u);

  // The keys file pairs each new contact's entry id.
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  CPsKeyList keys;
  ASSERT_EQ(keys.ReadKeysFile(user.GetCtrl(2)->GetKeysFilePath()), kOk);
  std::vector<std::string> paired;
  for (const auto& key : keys.Keys()) {
    PsFieldDesc identity;
    ASSERT_TRUE(key->GetVariableKey(&identity));
    paired.emplace_back(reinterpret_cast<const char*>(identity.data), identity.length);
  }
  ASSERT_EQ(paired.size(), 3u);

  // Long unload: every field as given, after the conversions (a leading sharp s of a first name
  // becomes "B", the country "usa" is stored spelt out and read back as "USA").
  ASSERT_EQ(Unload("C:\\Data\\long.psa", kTmLong), kOk) << Log();
  auto back = ReadFile("C:\\Data\\long.psa");
  ASSERT_EQ(back.size(), 3u);
  std::vector<std::string> ids;
  for (Contact want : contacts) {
    if (want.count(1103) && want[1103][0] == '\xDF') want[1103][0] = 'B';
    if (want.count(1235) && want[1235] == T("usa")) want[1235] = T("USA");
    const std::string last = want[1102].c_str();
    ASSERT_EQ(back.count(last), 1u) << last;
    Contact& got = back[last].second;
    for (const auto& [id, bytes] : want) EXPECT_EQ(got[id], bytes) << last << " field " << id;
    ids.push_back(got[2]);
  }
  std::sort(ids.begin(), ids.end());
  std::sort(paired.begin(), paired.end());
  EXPECT_EQ(ids, paired);

  // Fast unload after two contacts changed in the mail client: just those two, as changed.
  fs::copy_file(Host(user.GetCtrl(2)->GetCurrRefFilePath(0)), Host(user.GetCtrl(2)->GetArchRefFilePath(0)),
                fs::copy_options::overwrite_existing);
  for (const char* last : {"Smith", "Jones"}) {
    const std::string entry = back[last].second[2];
    mail::EntryIdParts parts;
    ASSERT_TRUE(mail::ParseEntryId(reinterpret_cast<const BYTE*>(entry.data()), ULONG(entry.size()), &parts));
    mail_->Save(mail_->contacts, parts.id, std::string("Changed"), last);
  }
  ASSERT_EQ(Unload("C:\\Data\\fast.psa", kTmFast), kOk) << Log();
  auto fast = ReadFile("C:\\Data\\fast.psa");
  ASSERT_EQ(fast.size(), 2u);
  EXPECT_EQ(fast["Smith"].first, 2);
  EXPECT_EQ(fast["Jones"].first, 2);
  EXPECT_EQ(fast["Smith"].second[1103], T("Changed"));

  // A second update: one contact changed, one deleted.
  Contact changed = contacts[1];
  changed[2] = back["Smith"].second[2];
  changed[1341] = T("555-9999");
  Contact deleted = {{2, back["Jones"].second[2]}, {1102, T("Jones")}};
  WriteFile("C:\\Data\\update2.psa", {{2, changed}, {3, deleted}});
  const int64_t trash = mail_->store->MetaInt("default.3");
  const size_t trashed = mail_->store->CountChildren(trash, mail::kMessage);
  ASSERT_EQ(Update("C:\\Data\\update2.psa"), kOk) << Log();
  EXPECT_EQ(mail_->store->CountChildren(mail_->contacts, mail::kMessage), 2u);
  EXPECT_EQ(mail_->store->CountChildren(trash, mail::kMessage), trashed + 1);
  ASSERT_EQ(Unload("C:\\Data\\long2.psa", kTmLong), kOk) << Log();
  auto after = ReadFile("C:\\Data\\long2.psa");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after["Smith"].second[1341], T("555-9999"));
  EXPECT_EQ(after["Smith"].second[2], back["Smith"].second[2]);
  EXPECT_EQ(after.count("Jones"), 0u);
}

}  // namespace
}  // namespace qm::testing
