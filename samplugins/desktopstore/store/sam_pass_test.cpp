// "Vantry.SAM" driven by the translation manager as the conduits' driver drives it: a Long unload
// of the contacts folder into a record file, its key archive and log, an update from a record file
// whose new contacts are paired with their handheld ids in the keys file, and Fast unloads that
// hand out only what changed in the mail client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "foundation/control_file.h"
#include "foundation/key_list.h"
#include "foundation/record_model.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

class SamPassTest : public StorePassTest {
 protected:
  void SetUp() override {
    StorePassTest::SetUp();
    store_ = mail_->store;
    contacts_ = mail_->contacts;
  }

  int64_t Save(int64_t id, const std::string& first, const std::string& last) {
    return mail_->Save(contacts_, id, first, last);
  }

  Status Run(const std::string& to, int32_t mode) {
    return RunPass(kOutlookFormat, folderId_, kPilotFormat, to, mode);
  }
  // The records of a handheld-side record file into the contacts folder.
  Status Update(const std::string& from) {
    return RunPass(kPilotFormat, from, kOutlookFormat, folderId_, kTmUpdate);
  }

  // What `qm-mail` prints, with its exit status.
  static std::string MailTool(const std::string& args) {
    std::string out;
    FILE* pipe = popen((std::string(QM_BIN_DIR) + "/qm-mail " + args + " 2>&1").c_str(), "r");
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return out;
  }

  // "first last" of every contact in the folder, from the store.
  std::set<std::string> Names() {
    std::set<std::string> out;
    for (auto& row : store_->Children(contacts_, mail::kMessage)) {
      auto props = store_->LoadProps(row.id);
      out.insert(props[PROP_ID(StoreContacts::kGivenName)].s + " " +
                 props[PROP_ID(StoreContacts::kSurname)].s);
    }
    return out;
  }
  // The id of the contact with that first name, from the store.
  int64_t IdOf(const std::string& first) {
    for (auto& row : store_->Children(contacts_, mail::kMessage))
      if (store_->LoadProps(row.id)[PROP_ID(StoreContacts::kGivenName)].s == first) return row.id;
    return 0;
  }

  static void SetText(CPsRecord* record, int16_t id, const std::string& text) {
    record->RemoveField(id);
    PsFieldDesc desc;
    desc.id = id;
    desc.type = kSamText;
    desc.length = uint32_t(text.size() + 1);
    ASSERT_EQ(record->AddField(desc, reinterpret_cast<const uint8_t*>(text.c_str())), kOk);
  }

  // "status first last folder" per record of a record file.
  static std::vector<std::string> Records(const std::string& path, std::vector<std::string>* ids = nullptr) {
    CPsFile file;
    EXPECT_EQ(file.Load(path, 0), kOk) << path;
    std::vector<std::string> out;
    for (const auto& record : file.Records()) {
      std::map<int, std::string> fields;
      for (const auto& field : record->Fields())
        fields[field->Id()] = std::string(reinterpret_cast<const char*>(field->Data()), field->Length());
      out.push_back(std::to_string(record->m_header.status) + " " + fields[1103].c_str() + " " +
                    fields[1102].c_str() + " " + fields[122].c_str());
      if (ids) ids->push_back(fields[2]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<mail::CStore> store_;
  int64_t contacts_ = 0;
};

TEST_F(SamPassTest, LongAndFastUnloadsOfTheContactsFolder) {
  const int64_t ann = Save(0, "Ann", "Smith");
  const int64_t bob = Save(0, "Bob", "Jones");
  Save(0, "Cy", "Brown");

  std::vector<std::string> ids;
  ASSERT_EQ(Run("C:\\Data\\current.psa", kTmLong), kOk) << Log();
  EXPECT_EQ(Records("C:\\Data\\current.psa", &ids),
            (std::vector<std::string>{"0 Ann Smith " + folderId_, "0 Bob Jones " + folderId_,
                                      "0 Cy Brown " + folderId_}));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].substr(0, mail::kEntryIdSize).size(), mail::kEntryIdSize);
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  COLKeyArchive curr;
  ASSERT_EQ(curr.LoadFrom(user.GetCtrl(2)->GetCurrRefFilePath(0)), S_OK);
  EXPECT_EQ(curr.Records().size(), 3u);
  EXPECT_EQ(curr.FolderID(), folderId_);
  EXPECT_EQ(curr.SideWord(), kOutlookFormat);
  EXPECT_EQ(curr.DataType(), 2u);
  const std::string log = FileText(StoreLogPath());
  EXPECT_NE(log.find("API: COLSam::getRecordSAM() - Time: 000:"), std::string::npos);

  // The CurrRef archive becomes the reference through an update that writes nothing.
  fs::copy_file(Host(user.GetCtrl(2)->GetCurrRefFilePath(0)), Host(user.GetCtrl(2)->GetArchRefFilePath(0)),
                fs::copy_options::overwrite_existing);
  Save(0, "Dee", "New");
  Save(ann, "Ann", "Smyth");
  ASSERT_EQ(store_->Delete(bob), S_OK);
  ASSERT_EQ(Run("C:\\Data\\fast.psa", kTmFast), kOk) << FileText(StoreLogPath());
  const std::vector<std::string> fast = Records("C:\\Data\\fast.psa");
  ASSERT_EQ(fast.size(), 3u);
  EXPECT_EQ(fast[0], "1 Dee New " + folderId_);
  EXPECT_EQ(fast[1], "2 Ann Smyth " + folderId_);
  EXPECT_EQ(fast[2].substr(0, 2), "3 ");
}

// Both directions through the translation manager: the handheld's add, change and delete reach
// the mail client and the keys file pairs the new contact with its handheld id; then changes made
// in the client go out by a Fast unload, and after a further update nothing is left to hand out.
TEST_F(SamPassTest, UpdateFromARecordFileThenFastUnloadsOfTheClientsChanges) {
  Save(0, "Ann", "Smith");
  Save(0, "Bob", "Jones");
  Save(0, "Cy", "Brown");
  ASSERT_EQ(Run("C:\\Data\\current.psa", kTmLong), kOk) << Log();

  // The handheld's side: Ann renamed, Bob deleted, Dee added under handheld id 0x00A1B2C3.
  CPsFile update;
  ASSERT_EQ(update.Load("C:\\Data\\current.psa", 0), kOk);
  for (const auto& record : update.Records()) {
    const std::string first = record->GetFieldText(1103);
    if (first == "Ann") {
      record->m_header.status = 2;
      SetText(record.get(), 1102, "Smyth");
    }
    if (first == "Bob") record->m_header.status = 3;
  }
  auto added = std::make_unique<CPsRecord>();
  added->m_header.status = 1;
  const uint8_t handheldId[4] = {0xC3, 0xB2, 0xA1, 0x00};
  PsFieldDesc key;
  key.id = kFidRecordKey;
  key.type = kSamLong;
  key.length = sizeof handheldId;
  ASSERT_EQ(added->AddField(key, handheldId), kOk);
  SetText(added.get(), 1103, "Dee");
  SetText(added.get(), 1102, "New");
  SetText(added.get(), 122, folderId_);
  ASSERT_EQ(update.AddRecord(std::move(added)), kOk);
  ASSERT_EQ(update.Save("C:\\Data\\update.psa", 0), kOk);

  ASSERT_EQ(Update("C:\\Data\\update.psa"), kOk) << Log();
  EXPECT_EQ(Names(), (std::set<std::string>{"Ann Smyth", "Cy Brown", "Dee New"}));
  const int64_t dee = IdOf("Dee");
  ASSERT_NE(dee, 0);
  const std::string listed = MailTool("items contacts");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;
  EXPECT_NE(listed.find(mail::HexText(mail_->EntryId(dee))), std::string::npos) << listed;

  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  CPsKeyList keys;
  ASSERT_EQ(keys.ReadKeysFile(user.GetCtrl(2)->GetKeysFilePath()), kOk);
  CPsKeyRecord* pair = keys.FindByFixedKey(0x00A1B2C3);
  ASSERT_NE(pair, nullptr) << "the new contact is paired with its handheld id";
  PsFieldDesc identity;
  ASSERT_TRUE(pair->GetVariableKey(&identity));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(identity.data), identity.length), mail_->EntryId(dee));
  COLKeyArchive arch;
  ASSERT_EQ(arch.LoadFrom(user.GetCtrl(2)->GetArchRefFilePath(0)), S_OK);
  EXPECT_EQ(arch.Records().size(), 3u);
  EXPECT_EQ(arch.Records().count(mail::HexText(mail_->EntryId(dee))), 1u);

  // One add, one change and one delete made in the client go out, and only they.
  MailTool("add contact contacts FirstName=Eve LastName=Added");
  MailTool("change " + mail::HexText(mail_->EntryId(IdOf("Cy"))) + " LastName=Browne");
  MailTool("delete " + mail::HexText(mail_->EntryId(IdOf("Ann"))));
  ASSERT_EQ(Run("C:\\Data\\fast.psa", kTmFast), kOk) << Log();
  const std::vector<std::string> fast = Records("C:\\Data\\fast.psa");
  ASSERT_EQ(fast.size(), 3u);
  EXPECT_EQ(fast[0], "1 Eve Added " + folderId_);
  EXPECT_EQ(fast[1], "2 Cy Browne " + folderId_);
  EXPECT_EQ(fast[2].substr(0, 2), "3 ");

  // An update with nothing from the handheld makes the client's state the reference.
  CPsFile nothing;
  nothing.Header().type = TypeWord(DataKind::kAddressBook);
  ASSERT_EQ(nothing.Save("C:\\Data\\nothing.psa", 0), kOk);
  ASSERT_EQ(Update("C:\\Data\\nothing.psa"), kOk) << Log();
  ASSERT_EQ(Run("C:\\Data\\after.psa", kTmFast), kOk) << Log();
  EXPECT_TRUE(Records("C:\\Data\\after.psa").empty());
}

}  // namespace
}  // namespace qm::testing
