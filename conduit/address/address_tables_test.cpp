// The Address table's record-file members: the record file CopyToPsFile writes, and the table
// OpenFromPsFile fills from a desktop unload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "conduit/address/testdata/address_fixture.h"

namespace qm::testing {
namespace {

using namespace qm::address;

// Fills one address record in memory, has the table turn it into a record file, and checks that
// file twice: field by field, then as saved bytes against a golden file. CopyToPsFile returns only
// a status; its result is picked up from State().newFile.
class AddressTablesTest : public AddressTest {};

TEST_F(AddressTablesTest, CopyToPsFileWritesTheAddressFields) {
  CAddressTable table;
  CBaseRecord* added = nullptr;
  ASSERT_EQ(table.AppendBlankRecord(&added), 0);
  // The cast is unchecked, so it relies on the table appending CAddressRecord objects.
  auto& a = static_cast<CAddressRecord&>(*added);
  a.SetRecordId(77);
  a.SetName("Hale");
  a.SetFirstName("Ida");
  a.SetPhone(1, "555-0101");
  a.SetPhoneLabel(1, kWork);
  a.SetPhone(2, "555-0102");
  a.SetPhoneLabel(2, kWork);
  a.SetPhone(3, "555-0103");
  a.SetPhoneLabel(3, kWork);
  a.SetPhone(4, "a@b.test");
  a.SetPhoneLabel(4, kEmail);
  a.SetCategoryId(1);
  // Holds the category whose id the record carries, so that id 1 can come out as the text
  // "Business" in field 1006.
  CCategoryMgr categories;
  categories.Add(CCategory(1, 1, "Business", false));
  ASSERT_EQ(table.CopyToPsFile(&categories), 0);
  CPsFile* file = State().newFile.get();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->GetCount(), 1);
  CPsRecord& r = *file->Records().front();
  // Collected in file order, since the vector comparison fails on a moved field as well as on a
  // missing or extra one.
  std::vector<int16_t> ids;
  for (const auto& f : r.Fields()) ids.push_back(f->Id());
  // Three work phones: 1301, 1306 and no third work field.
  EXPECT_EQ(ids, (std::vector<int16_t>{1102, 101,  1006, 1012, 1103, 1001, 1002, 1229, 1232, 1233,
                                       1234, 1235, 1005, 1301, 1306, 1602, 1051, 1052, 1053, 1054}));
  EXPECT_EQ(r.GetFieldText(1006), "Business");
  EXPECT_EQ(r.m_key, 77);
  uint16_t cls = 0, sub = 0;
  FieldClass(1306, &cls, &sub);
  EXPECT_EQ(r.FindField(1306)->Desc().slot, int16_t(cls));

  // The file as written, byte for byte (QM_WRITE_GOLDEN=1 writes the golden file anew).
  ASSERT_EQ(file->Save("C:\\qm\\new.PSA", kDataFileMagic, 0), 0);
  const std::vector<uint8_t> bytes = ReadBytes("C:\\qm\\new.PSA");
  const std::string golden = std::string(QM_SOURCE_DIR) + "/conduit/address/testdata/copy_to_ps_file.psa";
  // The temporary stream closes at the end of this statement, so the read below sees the new bytes
  // and the comparison then matches what was just written.
  if (std::getenv("QM_WRITE_GOLDEN"))
    std::ofstream(golden, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::ifstream in(golden, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace qm::testing
