// qm-handheld end to end: a person prepares records in every database and reads them back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/testing/machine_fixture.h"

namespace qm::handheld {
namespace {

class HandheldToolTest : public qm::testing::MachineTest {
 protected:
  // Runs the tool with arguments (shell-quoted by the caller); returns its exit status.
  int Tool(const std::string& args, std::string* out = nullptr) {
    std::string command = "'" + qm::testing::BuiltFile("qm-handheld") + "' " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WEXITSTATUS(status);
  }
};

TEST_F(HandheldToolTest, PreparesAndShowsRecordsOfEveryDatabase) {
  ASSERT_EQ(Tool("create Palm --user 'Jo Smith' --id 42"), 0);
  ASSERT_EQ(Tool("add AddressDB name=Smith first=Jo phone2=e-mail:jo@x.org display=2 --category 1"), 0);
  ASSERT_EQ(Tool("add DatebookDB date=2024-05-01 start=09:30 end=10:00 'desc=Talk\\nroom 3' alarm=2h "
                 "repeat=weekly,1,2024-12-31,0x08 exceptions=2024-05-08"),
            0);
  ASSERT_EQ(Tool("add ToDoDB 'desc=Buy milk' due=2001-03-07 priority=2 completed=1 --private"), 0);
  ASSERT_EQ(Tool("add MemoDB text=hello --clean"), 0);

  std::string out;
  ASSERT_EQ(Tool("show AddressDB", &out), 0);
  EXPECT_NE(out.find("id=1 attr=0x40 dirty cat=1 (Business)"), std::string::npos) << out;
  EXPECT_NE(out.find("phone2: E-mail: jo@x.org (shown)"), std::string::npos) << out;
  ASSERT_EQ(Tool("show DatebookDB", &out), 0);
  EXPECT_NE(out.find("date: 2024-05-01 09:30-10:00"), std::string::npos) << out;
  EXPECT_NE(out.find("desc: Talk\\nroom 3"), std::string::npos) << out;
  EXPECT_NE(out.find("alarm: 2 hours"), std::string::npos) << out;
  EXPECT_NE(out.find("repeat: weekly every 1, on 0x08, until 2024-12-31"), std::string::npos) << out;
  EXPECT_NE(out.find("exception: 2024-05-08"), std::string::npos) << out;
  ASSERT_EQ(Tool("show ToDoDB", &out), 0);
  EXPECT_NE(out.find("attr=0x50 dirty private"), std::string::npos) << out;
  EXPECT_NE(out.find("due: 2001-03-07  priority: 2  completed"), std::string::npos) << out;

  ASSERT_EQ(Tool("change MemoDB 1 text=changed", &out), 0);
  ASSERT_EQ(Tool("delete ToDoDB 1"), 0);
  HandheldDatabase memo, todo;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "MemoDB"), &memo), PdbStatus::kOk);
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "ToDoDB"), &todo), PdbStatus::kOk);
  EXPECT_EQ(memo.records[0].attributes, kAttrDirty);
  EXPECT_EQ(memo.records[0].data, (std::vector<uint8_t>{'c', 'h', 'a', 'n', 'g', 'e', 'd', 0}));
  EXPECT_EQ(todo.records[0].attributes, kAttrDeleted | kAttrDirty | kAttrPrivate);
  EXPECT_TRUE(todo.records[0].data.empty());

  DeviceSettings device;
  ASSERT_TRUE(LoadDeviceSettings(HandheldFolder("Palm"), &device));
  EXPECT_EQ(device.userName, "Jo Smith");
  EXPECT_EQ(device.userId, 42u);
}

TEST_F(HandheldToolTest, RefusesBadInputWithoutTouchingTheFile) {
  ASSERT_EQ(Tool("create Palm"), 0);
  std::string out;
  EXPECT_EQ(Tool("add ToDoDB colour=red", &out), 1);
  EXPECT_NE(out.find("unknown field colour"), std::string::npos);
  EXPECT_EQ(Tool("add DatebookDB date=2024-13-01"), 1);
  EXPECT_EQ(Tool("change MemoDB 77 text=x"), 1);
  EXPECT_EQ(Tool("show NoSuchDB", &out), 1);
  EXPECT_NE(out.find("file not found"), std::string::npos);
  HandheldDatabase todo;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "ToDoDB"), &todo), PdbStatus::kOk);
  EXPECT_TRUE(todo.records.empty());
}

// The terminal speaks UTF-8, the files Windows-1252: "Çelik" is stored as C7 and shown as it was
// typed; a character Windows-1252 cannot hold is refused and nothing is written.
TEST_F(HandheldToolTest, ShowsAndAcceptsNonAsciiTextInUtf8) {
  ASSERT_EQ(Tool("create Palm --user 'J\xC3\xBCrgen'"), 0);
  std::string out;
  ASSERT_EQ(Tool("add AddressDB 'name=\xC3\x87"
                 "elik' 'note=5 \xE2\x82\xAC'",
                 &out),
            0)
      << out;
  HandheldDatabase address;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "AddressDB"), &address),
            PdbStatus::kOk);
  AddressRecord record;
  ASSERT_TRUE(UnpackAddress(address.records[0].data, &record));
  EXPECT_EQ(record.fields[kAddrName],
            "\xC7"
            "elik");
  EXPECT_EQ(record.fields[kAddrNote], "5 \x80");
  DeviceSettings device;
  ASSERT_TRUE(LoadDeviceSettings(HandheldFolder("Palm"), &device));
  EXPECT_EQ(device.userName, "J\xFCrgen");

  ASSERT_EQ(Tool("show AddressDB", &out), 0);
  EXPECT_NE(out.find("Last name: \xC3\x87"
                     "elik\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Note: 5 \xE2\x82\xAC\n"), std::string::npos) << out;

  EXPECT_EQ(Tool("add AddressDB 'name=\xE4\xB8\xAD'", &out), 1);
  EXPECT_NE(out.find("qm-handheld: argument 3 (name=?): the character U+4E2D has no Windows-1252 form"),
            std::string::npos)
      << out;
  EXPECT_EQ(Tool("change AddressDB 1 'note=caf\xE9'", &out), 1);
  EXPECT_NE(out.find("the byte 0xE9 is not UTF-8"), std::string::npos) << out;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "AddressDB"), &address),
            PdbStatus::kOk);
  EXPECT_EQ(address.records.size(), 1u);
  ASSERT_TRUE(UnpackAddress(address.records[0].data, &record));
  EXPECT_EQ(record.fields[kAddrNote], "5 \x80");
}

}  // namespace
}  // namespace qm::handheld
