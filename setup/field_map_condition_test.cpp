// Field-map inspection: the condition of a map from its flags (a table of maps edited away from
// the standard one), the name tables, the dump against a golden file, the saved copies by map
// version, and the whole export over a user's four maps.
#include "setup/field_map_condition.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/test_support.h"
#include "platform/win32/fourcc.h"
#include "setup/map_fixtures.h"

namespace qm::setterly {
namespace {

using namespace qm::setup_testing;

class FieldMapTest : public qm::testing::FoundationTest {
 protected:
  static std::string Golden(const std::string& name) {
    // The base class name is needed here: a plain Golden would find this function again and call
    // itself without end. The path climbs from the base's own folder to the setup test data.
    const auto bytes = FoundationTest::Golden("../../setup/testdata/" + name);
    return std::string(bytes.begin(), bytes.end());
  }
};

// An untouched map is both default and upgradable; the edited cases below add or drop flags from
// this set.
constexpr uint32_t kStandard = kMapValid | kMapPilot | kMapDefault | kMapUpgradable;

TEST_F(FieldMapTest, ConditionOfEditedMaps) {
  struct Case {
    const char* what;
    std::function<void(CPsMapFile&)> edit;
    uint32_t flags;
    int32_t level;
  } cases[] = {
      {"standard", [](CPsMapFile&) {}, kStandard, 1},
      {"header version 2", [](CPsMapFile& m) { m.m_version = 2; }, kStandard | kMapNeedsUpgrade, 1},
      {"build 92", [](CPsMapFile& m) { m.m_build = 92; }, kStandard | kMapNeedsUpgrade, 1},
      {"change field not mapped", [](CPsMapFile& m) { m.m_pairs[0] = {}; }, kStandard | kMapNeedsUpgrade, 1},
      {"user field 1 to department", [](CPsMapFile& m) { Retype(TargetOf(m, 1051), 1003); },
       kMapValid | kMapPilot | kMapUpgradable, 2},
      {"user field 1 to birthday", [](CPsMapFile& m) { Retype(TargetOf(m, 1051), 1007); },
       kMapValid | kMapPilot | kMapUpgradable, 2},
      {"category to company", [](CPsMapFile& m) { Retype(TargetOf(m, 1006), 1002); },
       kMapValid | kMapPilot | kMapNonStandard, 3},
      {"category unmapped, present on the desktop", [](CPsMapFile& m) { m.m_pairs[7] = {}; },
       kMapValid | kMapPilot | kMapUpgradable, 2},
      {"out-of-bounds address part",
       [](CPsMapFile& m) {
         // The second key 1 makes this a further part, which the slot loop skips. Only the pair
         // pass sees it, and type 1202 lies in the out-of-bounds range, so kMapUpgradable gives
         // way to kMapNonStandard.
         m.m_source[20].Set(40, 1, 1202, "Address 1");
         m.m_target[20].Set(140, 1, 1202, "Street");
         m.m_pairs[20] = {40, 1, 140, 1, 0};
       },
       // the types agree, so the map still reads as default
       kMapValid | kMapPilot | kMapDefault | kMapNonStandard, 1},
      {"partner slot gone", [](CPsMapFile& m) { TargetOf(m, 1102) = MapFieldDef(); }, kMapNonStandard, 0},
      {"no handheld side", [](CPsMapFile& m) { m.m_stores[0].SetStoreCode(FourCC("CSV ")); }, kMapNonStandard,
       0},
      {"folder fields not mapped to the mail client",
       [](CPsMapFile& m) {
         // Slot and pair go together. With the slot left in place, the field would count as
         // unmapped and could cost the map its default state; without it, just the check for the
         // mail client's types notices the loss.
         m.m_source[1] = MapFieldDef();
         m.m_pairs[1] = {};
       },
       kStandard | kMapNeedsUpgrade, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh map, so no edit carries over into the next one.
    auto map = StandardMap(2);
    c.edit(*map);
    EXPECT_EQ(MapConditionFlags(*map), c.flags);
    EXPECT_EQ(ConditionLevel(MapConditionFlags(*map)), c.level);
  }
}

TEST_F(FieldMapTest, HandheldOnTheTargetSide) {
  auto map = StandardMap(2);
  std::swap(map->m_stores[0], map->m_stores[1]);
  std::swap(map->m_source, map->m_target);
  // The braces build a complete new pair before it is assigned, so no key is overwritten while it
  // is still to be read. Stores, slots and pairs must all be turned round, or the keys would no
  // longer find their slots.
  for (MapPair& p : map->m_pairs) p = {p.targetKey1, p.targetKey2, p.sourceKey1, p.sourceKey2, p.word};
  EXPECT_EQ(MapConditionFlags(*map), kStandard);
  // The handheld field 1051 is now on the target side and its desktop partner on the source side.
  // Level 2 shows that the rule is still asked as 1051 with 1003; the reverse has no row and would
  // give 3.
  Retype(map->m_source[size_t(map->FindSourceField(1051))], 1003);
  EXPECT_EQ(ConditionLevel(MapConditionFlags(*map)), 2);
}

TEST_F(FieldMapTest, NameTables) {
  // Pins the size of the included table, so a row added or lost there has to be matched here.
  EXPECT_EQ(FieldTypeNameCount(), 342u);
  const std::pair<int32_t, const char*> types[] = {{0, "typeGeneral"},
                                                   {3, "typeLastModStatus"},
                                                   {1003, "typeDepartment"},
                                                   {1396, "typeTTYTDDPhone"},
                                                   {6023, "typeEMailImportance"},
                                                   {9999, "Unknown"},
                                                   {-1, "Unknown"}};
  for (auto [id, name] : types) EXPECT_STREQ(FieldTypeName(id), name) << id;
  const std::pair<const char*, const char*> formats[] = {{"Pilt", "Palm"},
                                                         {"Ren ", "Outlook"},
                                                         {"CSVD", "Text"},
                                                         {"Sch+", "Schedule Plus"},
                                                         {"xyz ", "Unknown"}};
  for (auto [code, name] : formats) {
    // Puts the first character in the highest byte, the order FourCC uses, as the check of "Pilt"
    // against 0x50696C74 below confirms. The uint8_t casts keep a negative char from spreading its
    // sign bits over the word.
    const uint32_t word = uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                          uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
    EXPECT_STREQ(SourceFormatName(word), name) << code;
  }
  EXPECT_EQ(FourCC("Pilt"), 0x50696C74u);
  EXPECT_STREQ(DataKindName(4), "Tasks");
  // 3 combines the bits of Calendar and Contacts, and a combination has no name.
  EXPECT_STREQ(DataKindName(3), "Unknown");
}

TEST_F(FieldMapTest, AllowedPairs) {
  // The refused values sit at the edges of the rules: 1397 is just past the last phone type, 1012
  // is the gap between 1011 and 1013, and 1102 has no row, so even desktop type 0 is refused.
  const struct {
    int32_t handheld, desktop;
    bool allowed;
  } cases[] = {{1006, 0, true},     {1006, 1006, true},  {1006, 1002, false}, {1051, 1003, true},
               {1054, 1396, true},  {1051, 1397, false}, {1051, 1012, false}, {1228, 1217, true},
               {1228, 1202, false}, {2207, 2207, true},  {2207, 2201, false}, {3004, 3006, true},
               {3018, 3018, true},  {1102, 0, false},    {1102, 1103, false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsAllowedPair(c.handheld, c.desktop), c.allowed) << c.handheld << c.desktop;
}

TEST_F(FieldMapTest, DumpMatchesGolden) {
  auto map = StandardMap(2);
  // A fixed written date keeps that header line the same from run to run.
  map->m_written = {2005, 11, 3, 14, 5, 0};
  // This pair gets the mark '!' and the part added below gets '#', so the dump holds both legends
  // with a count of 1 or more.
  Retype(TargetOf(*map, 1051), 1003);
  map->m_source[20].Set(40, 1, 1202, "Address 1");
  map->m_target[20].Set(140, 1, 1202, "Street");
  map->m_pairs[20] = {40, 1, 140, 1, 0};
  map->SetOptionWord(14, 0x5);
  ASSERT_EQ(DumpFieldMap(*map, "C:\\qm\\Ps_Outlook_Addr_MAP.ADR"), 0);
  EXPECT_EQ(ReadText("C:\\qm\\Ps_Outlook_Addr_MAP.ADR.TXT"), Golden("address_map_dump.txt"));
}

TEST_F(FieldMapTest, PhoneListWithoutEndStopsAtItsSize) {
  auto map = StandardMap(2);
  // Fills the 30 values with 1301 to 1330 and leaves no 0 to end the list, so the loop has to stop
  // at its bound.
  for (int i = 0; i < 30; ++i) map->SetOptionWord(kMapOptFirstValue + i, uint32_t(1301 + i));
  ASSERT_EQ(DumpFieldMap(*map, "C:\\qm\\full.ADR"), 0);
  const std::string text = ReadText("C:\\qm\\full.ADR.TXT");
  // Index 9 holds 1301 + 9 = 1310. This line has one blank more before the type than the line for
  // index 29, which keeps the columns aligned.
  EXPECT_NE(text.find("//   PhoneList 9         1310 - typeWork2Extension\r\n"), std::string::npos);
  EXPECT_NE(text.find("//   PhoneList 29        1330 - typeAsstExtension\r\n"), std::string::npos);
  EXPECT_EQ(text.find("PhoneList 30"), std::string::npos);
}

TEST_F(FieldMapTest, SavedCopiesByVersionOnlyOnce) {
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\qm\\Program");
  CreateDirectory("C:\\qm\\Program", nullptr);
  auto map = StandardMap(1);
  // The header version picks the folder, so the copy is expected under V2.
  map->m_version = 2;
  ASSERT_EQ(map->WriteMapFile("C:\\qm\\Ps_Outlook_Date_MAP.CAL"), 0);
  SaveFieldMapVersion("C:\\qm\\Ps_Outlook_Date_MAP.CAL");
  const std::string copy = "C:\\qm\\Program\\SavedMaps\\V2\\Ps_Outlook_Date_MAP.CAL";
  EXPECT_EQ(ReadText(copy), ReadText("C:\\qm\\Ps_Outlook_Date_MAP.CAL"));
  EXPECT_NE(ReadText(copy + ".TXT").find("// Date Book Options"), std::string::npos);
  // A copy of the same version is kept as it is: nothing is copied or dumped again.
  DeleteFile((copy + ".TXT").c_str());
  // With the dump deleted, a second save that copied again would bring it back; its absence proves
  // the early return.
  SaveFieldMapVersion("C:\\qm\\Ps_Outlook_Date_MAP.CAL");
  EXPECT_FALSE(Exists(copy + ".TXT"));
}

TEST_F(FieldMapTest, DamagedOrUnsavableMapsAreLevelZeroAndNotSaved) {
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\qm\\Program");
  CreateDirectory("C:\\qm\\Program", nullptr);
  auto map = StandardMap(2);
  ASSERT_EQ(map->WriteMapFile("C:\\qm\\good.ADR"), 0);
  std::string bytes = ReadText("C:\\qm\\good.ADR");
  ASSERT_TRUE(ReplaceFileAtomically("C:\\qm\\cut.ADR", bytes.substr(0, bytes.size() / 2)));
  ASSERT_TRUE(ReplaceFileAtomically("C:\\qm\\junk.ADR", "not a map file at all"));
  for (const char* path : {"C:\\qm\\cut.ADR", "C:\\qm\\junk.ADR", "C:\\qm\\missing.ADR"}) {
    SCOPED_TRACE(path);
    // Starts at a value no failed read should leave, so the 0 expected below proves that the
    // function cleared it.
    uint32_t version = 9;
    EXPECT_EQ(GetMapConditionFlags(path, &version), 0u);
    EXPECT_EQ(version, 0u);
    SaveFieldMapVersion(path);
  }
  EXPECT_FALSE(Exists("C:\\qm\\Program\\SavedMaps\\V3"));
  // A program folder that cannot take the saved maps leaves everything as it was.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\qm\\Gone\\Program");
  // The map is readable this time, but the parent folder Gone does not exist. CreateDirectory does
  // not make missing parents, so both folders and the copy fail.
  SaveFieldMapVersion("C:\\qm\\good.ADR");
  EXPECT_FALSE(Exists("C:\\qm\\Gone"));
}

TEST_F(FieldMapTest, WorstLevelOverTheUsersMaps) {
  CreateDirectory("C:\\Program Files", nullptr);
  CreateDirectory("C:\\Program Files\\Quillmere", nullptr);
  auto user = PlantUser();
  EXPECT_EQ(GetFieldMapCondition(), 0);  // no maps yet
  WriteUpgradeMaps(*user);
  EXPECT_EQ(GetFieldMapCondition(), 2);
  const std::string saved = "C:\\Program Files\\Quillmere\\SavedMaps\\";
  // The calendar map lands under V2 and the other two under V3, so one run fills several version
  // folders.
  for (const char* file :
       {"V3\\Ps_Outlook_Addr_MAP.ADR", "V3\\Ps_Outlook_ToDo_MAP.TSK", "V2\\Ps_Outlook_Date_MAP.CAL"}) {
    EXPECT_TRUE(Exists(saved + file)) << file;
    EXPECT_TRUE(Exists(saved + file + ".TXT")) << file;
  }
  EXPECT_FALSE(Exists(saved + "V3\\Ps_Outlook_Note_MAP.NOT"));
  // A map in the kind's own data folder comes before the one in the map-files folder.
  auto address = StandardMap(2);
  // Category to company is not an allowed pair, so this map is level 3. The result can rise from 2
  // to 3 only if the data folder's map is the one judged.
  Retype(TargetOf(*address, 1006), 1002);
  auto* ctrl = user->GetCtrl(2);
  CreateDirectory(ctrl->GetConduitFolder().c_str(), nullptr);
  ASSERT_EQ(address->WriteMapFile(ctrl->GetConduitFolder() + "\\Ps_Outlook_Addr_MAP.ADR"), 0);
  EXPECT_EQ(GetFieldMapCondition(), 3);
}

}  // namespace
}  // namespace qm::setterly
