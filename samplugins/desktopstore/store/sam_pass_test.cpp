// "Vantry.SAM" driven by the translation manager as the conduits' driver drives it: a Long unload
// of the contacts folder into a record file, its key archive and log, and a Fast unload that hands
// out only what changed in the mail client.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/control_file.h"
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

}  // namespace
}  // namespace qm::testing
