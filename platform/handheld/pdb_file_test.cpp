// The handheld's file formats: PDB images, attribute mapping, packed records and bad input.
#include "platform/handheld/pdb_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/support/byte_io.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/fourcc.h"

namespace qm::handheld {
namespace {

HandheldDatabase SampleDatabase() {
  HandheldDatabase db = NewDatabase("ToDoDB", FourCC("todo"), FourCC("DATA"));
  // Every attribute combination the sync library can be given, with categories that the file's
  // attribute byte alone cannot carry alongside deleted or archived marks.
  const uint8_t attrs[] = {0x00, 0x40, 0x10, 0x50, 0x80, 0xC0, 0x88, 0xC8, 0x08, 0x48, 0xD8};
  uint8_t category = 0;
  for (uint8_t a : attrs) {
    HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = a;
    rec.category = category++ % 16;
    if (!(a & kAttrDeleted) || (a & kAttrArchived)) rec.data = {uint8_t(a), 1, 2, 3};
    db.records.push_back(rec);
  }
  return db;
}

TEST(PdbFormat, ImageRoundTripsHeaderBlocksAndRecords) {
  HandheldDatabase db = SampleDatabase();
  PdbDatabase pdb = ToPdb(db);
  pdb.appInfo = {1, 2, 3};
  std::vector<uint8_t> image = SerializePdb(pdb);

  // The standard layout: 78-byte header, 8-byte entries, first record after the 2-byte gap.
  BigEndianReader r(image);
  r.Seek(76);
  EXPECT_EQ(r.U16(), pdb.records.size());
  r.Seek(52);
  uint32_t appInfoOffset = r.U32();
  EXPECT_EQ(appInfoOffset, kPdbHeaderSize + pdb.records.size() * kPdbRecordEntrySize + 2);
  r.Seek(60);
  EXPECT_EQ(r.U32(), FourCC("DATA"));
  EXPECT_EQ(r.U32(), FourCC("todo"));

  PdbDatabase back;
  ASSERT_EQ(ParsePdb(image, &back), PdbStatus::kOk);
  EXPECT_EQ(back.name, "ToDoDB");
  EXPECT_EQ(back.appInfo, pdb.appInfo);
  EXPECT_EQ(back.sortInfo, pdb.sortInfo);
  ASSERT_EQ(back.records.size(), pdb.records.size());
  for (size_t i = 0; i < back.records.size(); ++i) {
    EXPECT_EQ(back.records[i].attributes, pdb.records[i].attributes);
    EXPECT_EQ(back.records[i].uniqueId, pdb.records[i].uniqueId);
    EXPECT_EQ(back.records[i].data, pdb.records[i].data);
  }
}

TEST(PdbFormat, EveryAttributeAndCategorySurvivesTheFile) {
  HandheldDatabase db = SampleDatabase();
  HandheldDatabase back = FromPdb(ToPdb(db));
  ASSERT_EQ(back.records.size(), db.records.size());
  for (size_t i = 0; i < db.records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.records[i].id, db.records[i].id);
    EXPECT_EQ(back.records[i].attributes, db.records[i].attributes);
    EXPECT_EQ(back.records[i].category, db.records[i].category);
  }
  EXPECT_EQ(back.appInfo, db.appInfo);
  EXPECT_GT(back.nextId, db.records.back().id);
}

TEST(PdbFormat, StandardAttributeByteForOtherReaders) {
  HandheldDatabase db = NewDatabase("MemoDB", FourCC("memo"), FourCC("DATA"));
  db.records.push_back({db.AssignId(), kAttrDirty | kAttrPrivate, 5, {'a', 0}});
  db.records.push_back({db.AssignId(), kAttrDeleted | kAttrArchived, 0, {'b', 0}});
  PdbDatabase pdb = ToPdb(db);
  EXPECT_EQ(pdb.records[0].attributes, 0x55);  // flags high, category low
  EXPECT_EQ(pdb.records[1].attributes, 0x88);  // a deleted record's low nibble holds the archive bit
  EXPECT_TRUE(pdb.sortInfo.empty());           // nothing the standard byte cannot say
}

TEST(PdbFormat, ForeignFileWithZeroOrRepeatedIdsGetsFreshIds) {
  PdbDatabase pdb;
  pdb.name = "MemoDB";
  pdb.records = {{0x40, 7, {'a', 0}}, {0x40, 7, {'b', 0}}, {0x00, 0, {'c', 0}}};
  HandheldDatabase db = FromPdb(pdb);
  ASSERT_EQ(db.records.size(), 3u);
  EXPECT_EQ(db.records[0].id, 7u);
  EXPECT_NE(db.records[1].id, 7u);
  EXPECT_NE(db.records[2].id, 0u);
  EXPECT_NE(db.records[1].id, db.records[2].id);
}

TEST(PdbFormat, BadImagesGiveAStatusNeverAnOverread) {
  HandheldDatabase db = SampleDatabase();
  std::vector<uint8_t> good = SerializePdb(ToPdb(db));
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    PdbStatus expected;
  };
  const Case cases[] = {
      {"record count past the list", 76, {0xFF, 0xFF}, PdbStatus::kTruncated},
      {"chained record list", 72, {0, 0, 0, 1}, PdbStatus::kBadRecordList},
      {"record offset past the end", kPdbHeaderSize, {0x7F, 0, 0, 0}, PdbStatus::kBadOffset},
      {"record offsets out of order", kPdbHeaderSize + 8, {0, 0, 0, 0x50}, PdbStatus::kBadRecordList},
      {"application info past the end", 52, {0x7F, 0, 0, 0}, PdbStatus::kBadOffset},
      {"resource database", 32, {0, 1}, PdbStatus::kResourceFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
    PdbDatabase out;
    EXPECT_EQ(ParsePdb(bad, &out), c.expected);
  }
  // Every truncation of a valid image is either still valid (cut inside the last record) or a status.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    PdbDatabase out;
    PdbStatus status = ParsePdb(cut, &out);
    if (n < kPdbHeaderSize) {
      EXPECT_EQ(status, PdbStatus::kTruncated) << n;
    }
  }
}

TEST(PackedRecords, ToDoAndMemoLayouts) {
  ToDoRecord todo;
  todo.due = PackDate({2001, 3, 7});
  todo.completed = true;
  todo.priority = 2;
  todo.description = "Buy milk";
  std::vector<uint8_t> expected = {0xC2, 0x67, 0x82, 'B', 'u', 'y', ' ', 'm', 'i', 'l', 'k', 0, 0};
  EXPECT_EQ(PackToDo(todo), expected);
  ToDoRecord back;
  ASSERT_TRUE(UnpackToDo(expected, &back));
  EXPECT_EQ(back.description, "Buy milk");
  EXPECT_TRUE(back.completed);
  EXPECT_EQ(back.priority, 2);

  EXPECT_EQ(PackMemo("A\nB"), (std::vector<uint8_t>{0x41, 0x0A, 0x42, 0x00}));
  std::string body;
  EXPECT_FALSE(UnpackMemo({'x', 'y'}, &body));  // no terminator: refused, not overread
}

TEST(PackedRecords, AddressLayoutAndCompanyOffset) {
  AddressRecord empty;
  EXPECT_EQ(PackAddress(empty).size(), 9u);

  AddressRecord a;
  a.fields[kAddrName] = "Smith";
  a.fields[kAddrFirstName] = "Jo";
  a.fields[kAddrCompany] = "Acme";
  a.fields[kAddrPhone2] = "555";
  a.phoneLabels = {7, 6, 5, 4, 3};
  a.displayPhone = 2;
  std::vector<uint8_t> bytes = PackAddress(a);
  BigEndianReader r(bytes);
  EXPECT_EQ(r.U32(), 0x00134567u);  // labels 7,6,5,4,3 in nibbles, display phone - 1 at bit 20
  EXPECT_EQ(r.U32(), 0x17u);        // name, first name, company, phone 2
  EXPECT_EQ(r.U8(), 9);             // "Smith\0Jo\0" before the company
  AddressRecord back;
  ASSERT_TRUE(UnpackAddress(bytes, &back));
  EXPECT_EQ(back.fields, a.fields);
  EXPECT_EQ(back.phoneLabels, a.phoneLabels);
  EXPECT_EQ(back.displayPhone, 2);

  AddressRecord companyFirst;
  companyFirst.fields[kAddrCompany] = "Acme";
  EXPECT_EQ(PackAddress(companyFirst)[8], 0);
  bytes.pop_back();  // the last text loses its terminator
  EXPECT_FALSE(UnpackAddress(bytes, &back));
}

TEST(PackedRecords, DatebookOptionalPartsRoundTrip) {
  DatebookRecord d;
  d.startHour = 9;
  d.startMinute = 30;
  d.endHour = 10;
  d.date = {2024, 5, 1};
  d.alarm = true;
  d.alarmAdvance = 5;
  d.alarmUnit = 1;
  d.repeats = true;
  d.repeatType = 2;
  d.repeatFrequency = 2;
  d.repeatOn = 0x2A;
  d.exceptions = {PackDate({2024, 5, 8}), PackDate({2024, 5, 22})};
  d.description = "Meeting";
  d.hasNote = true;
  d.note = "room 3";
  std::vector<uint8_t> bytes = PackDatebook(d);
  EXPECT_EQ(bytes[6], 0x40 | 0x20 | 0x10 | 0x08 | 0x04);
  DatebookRecord back;
  ASSERT_TRUE(UnpackDatebook(bytes, &back));
  EXPECT_EQ(PackDatebook(back), bytes);
  EXPECT_EQ(back.exceptions, d.exceptions);

  DatebookRecord untimed;
  untimed.untimed = true;
  untimed.date = {2024, 2, 29};
  bytes = PackDatebook(untimed);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[3], 0xFF);
  ASSERT_TRUE(UnpackDatebook(bytes, &back));
  EXPECT_TRUE(back.untimed);
  EXPECT_EQ(back.date.day, 29);

  // An exception count larger than the record is refused.
  std::vector<uint8_t> bad = {9, 0, 10, 0, 0x30, 0xA1, 0x0C, 0, 0xFF, 0xFF};
  EXPECT_FALSE(UnpackDatebook(bad, &back));
}

TEST(PackedRecords, AppInfoKeepsAddressLabelsAndTail) {
  AppInfoBlock info = DefaultAppInfo("AddressDB");
  EXPECT_EQ(info.categories.names[0], "Unfiled");
  AddressLabels labels;
  ASSERT_TRUE(UnpackAddressLabels(info.tail, &labels));
  EXPECT_EQ(labels.labels[14], "Custom 1");
  labels.labels[14] = "Birthday";
  labels.changed = 1u << 14;
  info.tail = PackAddressLabels(labels);
  info.categories.renamed = 0x0006;
  info.categories.names[5] = "A name of fifteen chars";  // cut to 15 bytes
  AppInfoBlock back;
  ASSERT_TRUE(UnpackAppInfo(PackAppInfo(info), &back));
  EXPECT_EQ(back.categories.renamed, 0x0006);
  EXPECT_EQ(back.categories.names[5], "A name of fifte");
  AddressLabels labelsBack;
  ASSERT_TRUE(UnpackAddressLabels(back.tail, &labelsBack));
  EXPECT_EQ(labelsBack.labels[14], "Birthday");
  EXPECT_EQ(labelsBack.changed, 1u << 14);
  EXPECT_FALSE(UnpackAppInfo(std::vector<uint8_t>(100, 0), &back));
}

// A text that fills its fixed-width field (no NUL) is read as the handheld reads it, at most the
// width less its terminating NUL, so writing back what was read gives the same text again: a
// HotSync that rewrites the database never shortens a name or a label.
TEST(PdbFormat, FullWidthTextsReadAndWriteAlike) {
  struct Field {
    const char* what;
    std::vector<uint8_t> image;                                    // a whole image holding the field
    size_t at;                                                     // where the field starts
    size_t width;                                                  // its width
    std::function<std::string(const std::vector<uint8_t>&)> read;  // the field's text from an image
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> rewrite;  // read, then written
  };
  const std::vector<uint8_t> addressInfo = PackAppInfo(DefaultAppInfo("AddressDB"));
  const std::string custom1 = "Custom 1";
  const size_t labelAt =
      size_t(std::search(addressInfo.begin(), addressInfo.end(), custom1.begin(), custom1.end()) -
             addressInfo.begin());
  auto label14 = [](const std::vector<uint8_t>& image) {
    AppInfoBlock info;
    AddressLabels labels;
    if (!UnpackAppInfo(image, &info) || !UnpackAddressLabels(info.tail, &labels)) return std::string("?");
    return labels.labels[14];
  };
  auto repackInfo = [](const std::vector<uint8_t>& image) {
    AppInfoBlock info;
    EXPECT_TRUE(UnpackAppInfo(image, &info));
    return PackAppInfo(info);
  };
  const Field fields[] = {
      {"database name", SerializePdb(ToPdb(NewDatabase("MemoDB", FourCC("memo"), FourCC("DATA")))), 0,
       kPdbNameSize,
       [](const std::vector<uint8_t>& image) {
         PdbDatabase pdb;
         return ParsePdb(image, &pdb) == PdbStatus::kOk ? pdb.name : std::string("?");
       },
       [](const std::vector<uint8_t>& image) {
         PdbDatabase pdb;
         EXPECT_EQ(ParsePdb(image, &pdb), PdbStatus::kOk);
         return SerializePdb(pdb);
       }},
      {"category name", PackAppInfo(DefaultAppInfo("MemoDB")), 2 + 5 * kCategoryNameSize, kCategoryNameSize,
       [](const std::vector<uint8_t>& image) {
         AppInfoBlock info;
         return UnpackAppInfo(image, &info) ? info.categories.names[5] : std::string("?");
       },
       repackInfo},
      {"address field label", addressInfo, labelAt, kCategoryNameSize, label14, repackInfo},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.what);
    ASSERT_LE(f.at + f.width, f.image.size());
    std::vector<uint8_t> image = f.image;
    std::fill(image.begin() + long(f.at), image.begin() + long(f.at + f.width), uint8_t('W'));
    const std::string read = f.read(image);
    EXPECT_EQ(read, std::string(f.width - 1, 'W'));
    EXPECT_EQ(f.read(f.rewrite(image)), read);
  }
}

class PdbFileTest : public qm::testing::MachineTest {};

// Golden files written by testdata/make_golden.py from the handheld's layouts.
std::vector<uint8_t> Golden(const std::string& name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadHostFile(std::string(QM_SOURCE_DIR) + "/platform/handheld/testdata/" + name, &bytes))
      << name;
  return bytes;
}

// A new database's file carries the application-info block the handheld itself would make.
TEST_F(PdbFileTest, NewDatabasesWriteTheHandheldsApplicationInfoLayout) {
  for (const BuiltinDatabase& builtin : kBuiltinDatabases) {
    SCOPED_TRACE(builtin.name);
    std::string golden = std::string("appinfo_") +
                         (builtin.creator == FourCC("addr")   ? "address"
                          : builtin.creator == FourCC("date") ? "datebook"
                          : builtin.creator == FourCC("todo") ? "todo"
                                                              : "memo") +
                         ".bin";
    std::string path = Root() + "/" + builtin.name + ".pdb";
    ASSERT_EQ(SaveHandheldDatabase(path, NewDatabase(builtin.name, builtin.creator, FourCC("DATA"))),
              PdbStatus::kOk);
    PdbDatabase raw;
    ASSERT_EQ(LoadPdbFile(path, &raw), PdbStatus::kOk);
    EXPECT_EQ(raw.appInfo, Golden(golden));
  }
  AddressLabels labels;
  AppInfoBlock info;
  ASSERT_TRUE(UnpackAppInfo(Golden("appinfo_address.bin"), &info));
  ASSERT_TRUE(UnpackAddressLabels(info.tail, &labels));
  EXPECT_EQ(labels.labels[14], "Custom 1");
  EXPECT_EQ(labels.labels[21], "Mobile");
}

// A file of an earlier version (Address block two bytes short) opens with its labels, country and
// sort order, and is saved in the handheld's layout; its records are untouched.
TEST_F(PdbFileTest, EarlierAddressBlockOpensAndIsSavedInTheHandheldsLayout) {
  std::string earlier = std::string(QM_SOURCE_DIR) + "/platform/handheld/testdata/address_earlier.pdb";
  HandheldDatabase db;
  ASSERT_EQ(LoadHandheldDatabase(earlier, &db), PdbStatus::kOk);
  AppInfoBlock info;
  AddressLabels labels;
  ASSERT_TRUE(UnpackAppInfo(db.appInfo, &info));
  ASSERT_TRUE(UnpackAddressLabels(info.tail, &labels));
  EXPECT_EQ(info.categories.names[2], "Friends");
  EXPECT_EQ(info.categories.renamed, 0x0004);
  EXPECT_EQ(labels.labels[14], "Birthday");
  EXPECT_EQ(labels.labels[13], "Title");
  EXPECT_EQ(labels.changed, 1u << 14);
  EXPECT_EQ(labels.country, 5);
  EXPECT_EQ(labels.sortByCompany, 1);
  ASSERT_EQ(db.records.size(), 1u);
  AddressRecord record;
  ASSERT_TRUE(UnpackAddress(db.records[0].data, &record));
  EXPECT_EQ(record.fields[kAddrName],
            "\xC7"
            "elik");

  std::string path = Root() + "/AddressDB.pdb";
  ASSERT_EQ(SaveHandheldDatabase(path, db), PdbStatus::kOk);
  PdbDatabase raw;
  ASSERT_EQ(LoadPdbFile(path, &raw), PdbStatus::kOk);
  EXPECT_EQ(raw.appInfo, Golden("appinfo_address_earlier.bin"));
  EXPECT_EQ(raw.records[0].data, db.records[0].data);

  // An older block that ends after the labels opens too, with no country and no company sort:
  // the saved block up to the end of the labels, without the two bytes that open its tail.
  ASSERT_EQ(raw.appInfo.size(), kCategoryBlockSize + kAddressTailSize);
  std::vector<uint8_t> shortest(raw.appInfo.begin(), raw.appInfo.begin() + kCategoryBlockSize + 2 + 4 +
                                                         kAddressLabelCount * kCategoryNameSize);
  shortest.erase(shortest.begin() + kCategoryBlockSize, shortest.begin() + kCategoryBlockSize + 2);
  ASSERT_TRUE(UnpackAppInfo(StandardAppInfo("AddressDB", shortest), &info));
  ASSERT_TRUE(UnpackAddressLabels(info.tail, &labels));
  EXPECT_EQ(info.tail.size(), kAddressTailSize);
  EXPECT_EQ(labels.labels[14], "Birthday");
  EXPECT_EQ(labels.country, 0);
  // Blocks of the other databases, and blocks too short to hold the labels, are left alone.
  EXPECT_EQ(StandardAppInfo("ToDoDB", shortest), shortest);
  std::vector<uint8_t> cut(shortest.begin(), shortest.end() - 1);
  EXPECT_EQ(StandardAppInfo("AddressDB", cut), cut);
}

TEST_F(PdbFileTest, SaveReplacesWholeAndLoadReportsMissing) {
  std::string path = Root() + "/x.pdb";
  HandheldDatabase db;
  EXPECT_EQ(LoadHandheldDatabase(path, &db), PdbStatus::kNotFound);
  db = SampleDatabase();
  ASSERT_EQ(SaveHandheldDatabase(path, db), PdbStatus::kOk);
  HandheldDatabase back;
  ASSERT_EQ(LoadHandheldDatabase(path, &back), PdbStatus::kOk);
  EXPECT_EQ(back.records.size(), db.records.size());
}

}  // namespace
}  // namespace qm::handheld
