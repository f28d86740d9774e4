// The four catalogues against a transcription of the field tables kept in testdata (every word and
// every label byte), the walk, lookups and the value records made from definitions.
#include "samplugins/desktopstore/items/ol_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::testing {
namespace {

// Checks the field catalogues by comparing definitions that COLFields builds from this module with
// rows read from a tab-separated table. Transcription turns that table into Row records, and the
// first test rebuilds an expected faeFieldDef from each record and compares it byte for byte with
// what Lookup returns. The other tests cover item types without a catalogue and the value records
// made from a definition. A COLFields object must be given an item type by InitInstance before its
// lookups or its walk mean anything.
struct Row {
  uint32_t itemType;
  int key, field, sub, code, type, kind, flags[5], word16, internal;
  std::string label;
};

// Lines that are empty or begin with '#' are skipped; what remains must have 15 cells: the item
// type, 13 decimal numbers and the label. The label has to be non-empty, because getline yields no
// cell after a trailing tab and such a row would count 14.
std::vector<Row> Transcription() {
  std::ifstream in(std::string(QM_SOURCE_DIR) +
                   "/samplugins/desktopstore/items/testdata/field_catalogue.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    Row r;
    std::istringstream cells(line);
    std::string cell;
    std::vector<std::string> c;
    while (std::getline(cells, cell, '\t')) c.push_back(cell);
    EXPECT_EQ(c.size(), 15u) << line;
    // A row of the wrong width has already been reported above. Skipping it keeps c[14] in range,
    // and the missing row then also fails the total checked by the first test.
    if (c.size() != 15) continue;
    r.itemType = uint32_t(std::stoi(c[0]));
    // The order here is the column order of the table: words[i] receives cell i + 1, so words[0]
    // is the key from cell 1 and words[12] is |internal| from cell 13.
    int* words[] = {&r.key,      &r.field,    &r.sub,      &r.code,     &r.type,   &r.kind,    &r.flags[0],
                    &r.flags[1], &r.flags[2], &r.flags[3], &r.flags[4], &r.word16, &r.internal};
    for (size_t i = 0; i < std::size(words); ++i) *words[i] = std::stoi(c[i + 1]);
    r.label = c[14];
    rows.push_back(r);
  }
  return rows;
}

HINSTANCE ThisProgram() { return QM_THIS_MODULE(); }

using FieldCatalogueTest = MachineTest;

TEST_F(FieldCatalogueTest, EveryCatalogueEqualsTheTranscription) {
  const std::vector<Row> rows = Transcription();
  // The sum is 192 rows. Without this check a missing or truncated table would leave the loops
  // below with little or nothing to compare.
  ASSERT_EQ(rows.size(), 9u + 113 + 32 + 38);
  const struct {
    uint32_t type;
    int32_t count;
  } kCases[] = {{kItemNote, 9}, {kItemContact, 113}, {kItemTask, 32}, {kItemAppointment, 38}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    COLFields fields;
    EXPECT_EQ(fields.InitInstance(c.type, ThisProgram()), 0);
    EXPECT_EQ(fields.GetFieldCount(), c.count);
    std::set<std::pair<int, int>> positions;
    for (const Row& r : rows) {
      if (r.itemType != c.type) continue;
      SCOPED_TRACE(r.label);
      faeFieldDef def;
      // A fatal check, since comparing |def| after a failed lookup would only add noise.
      ASSERT_EQ(fields.Lookup(uint16_t(r.key), &def), 1);
      faeFieldDef want;
      // Zeroing the whole struct, padding included, is what lets memcmp serve as the comparison;
      // bytes not assigned below are thereby expected to be 0.
      std::memset(&want, 0, sizeof want);
      want.fieldNumber = int16_t(r.field);
      want.subIndex = int16_t(r.sub);
      want.fieldId = int16_t(r.code);
      want.dataType = int16_t(r.type);
      want.group = int16_t(r.kind);
      want.minus4a = want.minus4b = -4;
      want.maxLength = r.word16;
      want.attr1 = int16_t(r.flags[0]);
      want.attr2 = int16_t(r.flags[1]);
      want.attr3 = int16_t(r.flags[2]);
      want.groupHead = int16_t(r.flags[3]);
      // The fifth flag is expected in the first two bytes of |zero32|, with the rest of that array
      // zero.
      const int16_t flag5 = int16_t(r.flags[4]);
      std::memcpy(want.zero32, &flag5, 2);
      want.attr4 = int16_t(r.internal);
      // The limit keeps the copy within the label and leaves the zero bytes after it in place.
      ASSERT_LE(r.label.size(), 62u);
      std::memcpy(want.label, r.label.data(), r.label.size());
      EXPECT_EQ(std::memcmp(&def, &want, sizeof def), 0);
      EXPECT_TRUE(positions.insert({r.field, r.sub}).second) << "field number and sub-index twice";
    }
    // The walk hands out each definition once, exactly count times.
    EXPECT_EQ(fields.GetStartPosition(), 0);
    faeFieldDef def;
    int32_t walked = 0;
    while (fields.GetNextField(&def)) ++walked;
    EXPECT_EQ(walked, c.count);
    // A finished walk stays finished: asking again still gives 0 until GetStartPosition restarts
    // it.
    EXPECT_EQ(fields.GetNextField(&def), 0);
    EXPECT_EQ(fields.UninitInstance(), 0);
    EXPECT_EQ(fields.GetFieldCount(), 0);
  }
}

TEST_F(FieldCatalogueTest, OtherItemTypesBuildNothing) {
  // Of these, 3, 5, 6, 7 and 9 are sums of the single type values 1, 2, 4 and 8, so the list shows
  // that combined types are not taken for one of their parts.
  for (uint32_t type : {0u, 3u, 5u, 6u, 7u, 9u, 16u}) {
    COLFields fields;
    EXPECT_EQ(fields.InitInstance(type, ThisProgram()), 0);
    EXPECT_EQ(fields.GetFieldCount(), 0) << type;
    fields.GetStartPosition();
    faeFieldDef def;
    EXPECT_EQ(fields.GetNextField(&def), 0) << type;
  }
}

TEST_F(FieldCatalogueTest, FieldValuesFromDefinitions) {
  for (uint32_t type : {kItemNote, kItemContact, kItemTask, kItemAppointment}) {
    COLFields fields;
    fields.InitInstance(type, ThisProgram());
    faeFieldValue value;
    // Key 415 is expected in all four catalogues with the same data type and field id.
    ASSERT_NE(fields.MakeFieldValue(415, &value), 0);
    EXPECT_EQ(value.dataType, 1);
    EXPECT_EQ(value.fieldId, 122);
  }
  COLFields tasks;
  tasks.InitInstance(kItemTask, ThisProgram());
  faeFieldValue value;
  // A stale length goes in so that the check for 0 below proves the record is reset and not merely
  // filled in.
  value.length = 9;
  ASSERT_NE(tasks.MakeFieldValue(130, &value), 0);
  EXPECT_EQ(value.fieldNumber, 26);
  EXPECT_EQ(value.dataType, 15);
  EXPECT_EQ(value.fieldId, 2);
  EXPECT_EQ(value.descWord, -4);
  EXPECT_EQ(value.recordStatus, 1);
  EXPECT_EQ(value.length, 0u);
  EXPECT_EQ(value.data, nullptr);
  // An absent key leaves an all-zero record; a null record gives 0.
  value.fieldNumber = 5;
  EXPECT_EQ(tasks.MakeFieldValue(3, &value), 0);
  const faeFieldValue zero{};
  EXPECT_EQ(std::memcmp(&value, &zero, sizeof value), 0);
  EXPECT_EQ(tasks.MakeFieldValue(130, nullptr), 0);

  COLFields appointments;
  appointments.InitInstance(kItemAppointment, ThisProgram());
  faeFieldDef def;
  // Key 176 has field number 23 and key 170 has 24, so field numbers do not follow key order.
  ASSERT_TRUE(appointments.Lookup(176, &def));
  EXPECT_EQ(def.fieldNumber, 23);
  EXPECT_STREQ(def.label, "Optional Attendee Status");
  ASSERT_TRUE(appointments.Lookup(170, &def));
  EXPECT_EQ(def.fieldNumber, 24);
  EXPECT_EQ(appointments.Lookup(105, &def), 0);
}

}  // namespace
}  // namespace qm::testing
