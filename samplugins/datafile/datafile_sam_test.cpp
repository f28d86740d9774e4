#include <cstring>

#include "foundation/key_list.h"
#include "samplugins/datafile/datafile_fixture.h"

namespace qm::testing {
namespace {

class DataFileSamTest : public DataFileTest {};

// A record of each data type, in the field order the module writes them, and what the foundation
// writes for the same records.
struct TypeCase {
  int32_t dataType;
  const char* fileName;
  std::vector<std::vector<TestField>> records;
  int definitions;       // rows of the type's field table
  const char* typeName;  // the content record's description
};

std::vector<TypeCase> TypeCases() {
  const std::string id1 = Le32(0x1111), id2 = Le32(0x2222);
  const std::string repeat(162, '\x01');
  return {
      {2,
       "Ps_Outlook_Addr_Current.PSA",
       {{Bytes(2, 12, id1), Text(1102, "Baker"), Text(1103, "Ann"), Text(1229, "1 High St"),
         Text(1232, "Leeds"), Text(1006, "Business"), Text(1301, "555-0100"),
         Bytes(1012, 8, std::string(1, '\1'))},
        {Bytes(2, 12, id2), Text(1102, "Cole"), Bytes(3, 17, std::string(8, '\x07'))}},
       41,
       "Palm Address Book"},
      {1,
       "Ps_Outlook_Date_Current.PSD",
       {{Bytes(2, 12, id1), Bytes(2101, 10, repeat), Text(2003, "Standup"),
         Bytes(2004, 2, Le16s({2024, 3, 5})), Bytes(2005, 3, Le16s({9, 0, 0}))},
        {Bytes(2102, 11, Le16s({2024, 3, 6, 1})), Text(2003, "Standup"), Bytes(2004, 2, Le16s({2024, 3, 6}))},
        {Bytes(2, 12, id2), Text(2003, "Lunch"), Bytes(2207, 8, std::string(1, '\0'))}},
       22,
       "Palm Date Book"},
      {4,
       "Ps_Outlook_ToDo_Current.PSK",
       {{Bytes(2, 12, id1), Text(3003, "Call Bob"), Text(3013, "about the roof"),
         Bytes(3017, 4, Le16s({2}))}},
       15,
       "Palm To Do List"},
      {8,
       "Ps_Outlook_Memo_Current.PSN",
       {{Bytes(2, 12, id1), Text(4002, "Shopping\r\nmilk"), Text(4003, "Home")}},
       9,
       "Palm Memo Pad"},
  };
}

// Field number and sub-index of every field the cases use, as the module's published field tables
// give them (data type, field id, number, sub-index): the expectation never comes from the lookup
// under test.
struct Position {
  int32_t dataType;
  int16_t id;
  int16_t number;
  int16_t subIndex;
};
constexpr Position kPositions[] = {
    {2, 2, 1, 0},     {2, 1102, 3, 0}, {2, 1103, 2, 0},  {2, 1229, 4, 1},  {2, 1232, 4, 4},  {2, 1006, 7, 0},
    {2, 1301, 10, 0}, {2, 1012, 9, 0}, {2, 3, 102, 0},   {1, 2, 1, 0},     {1, 2101, 21, 0}, {1, 2003, 3, 0},
    {1, 2004, 5, 0},  {1, 2005, 6, 0}, {1, 2102, 22, 0}, {1, 2207, 10, 0}, {4, 2, 1, 0},     {4, 3003, 3, 0},
    {4, 3013, 4, 0},  {4, 3017, 7, 0}, {8, 2, 1, 0},     {8, 4002, 3, 0},  {8, 4003, 4, 0},
};

const Position* PositionOf(int32_t dataType, int16_t id) {
  for (const Position& p : kPositions) {
    if (p.dataType == dataType && p.id == id) return &p;
  }
  ADD_FAILURE() << "no position for field " << id << " of data type " << dataType;
  return nullptr;
}

// The same records written by the foundation's record model.
void FoundationWrite(const TypeCase& c, const std::string& path) {
  CPsFile file;
  PsFileInitHeader(&file.Header(), kDataFileMagic, kStoreOutlook, kHandheldPilot, uint32_t(c.dataType));
  for (const auto& fields : c.records) {
    auto record = std::make_unique<CPsRecord>();
    for (const TestField& f : fields) {
      PsFieldDesc d;
      if (const Position* p = PositionOf(c.dataType, f.id)) {
        d.slot = p->number;
        d.word2 = uint16_t(p->subIndex);
      }
      d.id = f.id;
      d.type = uint16_t(f.type);
      d.word8 = uint16_t(-4);
      d.length = uint32_t(f.bytes.size());
      EXPECT_EQ(record->AddField(d, reinterpret_cast<const uint8_t*>(f.bytes.data())), 0);
    }
    EXPECT_EQ(file.AddRecord(std::move(record)), 0);
  }
  EXPECT_EQ(file.Save(path, 0), 0);
}

Status g_mapRows;
Status CountDefinition(faeFieldDef*) {
  ++g_mapRows;
  return 0;
}

// Each behaviour of the translation manager's course below is one test, run for every data type
// over a module instance of its own.
class DataFileCourseTest : public DataFileSamTest {
 protected:
  static std::string PathOf(const TypeCase& c) { return std::string("C:\\Data\\") + c.fileName; }
  // The case's records in its file, written by the module.
  void WriteCase(const TypeCase& c) { ASSERT_EQ(WriteRecords(c.dataType, PathOf(c), c.records), 0); }
  void TearDown() override {
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(datafile::LiveStateCount(), 0);
    DataFileSamTest::TearDown();
  }
};

TEST_F(DataFileCourseTest, FormatsDescriptionAndDefaultFile) {
  samINSTDef inst;
  HGLOBAL formats = nullptr;
  ASSERT_EQ(getFormats(&inst, 0, &formats), 0);
  EXPECT_EQ(inst.formatCode, kPilotFormat);
  char text[256];
  EXPECT_EQ(getFormatDesc(&inst, 0, text, sizeof text), 0);
  EXPECT_STREQ(text, "Palm Sync PIM file for Address Book, Date Book, To Do List, and Memo Pad");
  char other[256] = "x";
  EXPECT_EQ(getDefaultFile(&inst, 0, text, sizeof text, other, sizeof other), 0);
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(other, "");
  GlobalFree(formats);
}

// The write pass: the file is byte for byte what the foundation writes for the same records.
TEST_F(DataFileCourseTest, WritePassMatchesTheFoundationsFile) {
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.dataType);
    WriteCase(c);
    const std::string twin = std::string("C:\\Palm\\") + c.fileName;
    FoundationWrite(c, twin);
    EXPECT_EQ(FileText(PathOf(c)), FileText(twin));
    EXPECT_GT(FileText(PathOf(c)).size(), 100u);
  }
}

// "Is this file mine?" and what it holds.
TEST_F(DataFileCourseTest, RecognizesItsFileAndDescribesItsContent) {
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.dataType);
    WriteCase(c);
    samINSTDef inst;
    HGLOBAL formats = nullptr;  // the translation manager asks for the formats first
    ASSERT_EQ(getFormats(&inst, 0, &formats), 0);
    GlobalFree(formats);
    ASSERT_EQ(connect(&inst), 0);
    fileObject file = File(c.dataType, PathOf(c));
    recognizeFileDef recognizeRequest{&file};
    EXPECT_EQ(recognize(&inst, &recognizeRequest), 0);
    SamContentDef* content = nullptr;
    _getContentDef contentRequest{&file, 0, &content};
    ASSERT_EQ(getContent(&inst, &contentRequest), 0);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(contentRequest.recognized, 1u);
    EXPECT_EQ(content->dataType, uint32_t(c.dataType));
    EXPECT_EQ(content->capabilities, 419u);
    EXPECT_EQ(content->samKind, kPilotFormat);
    EXPECT_EQ(content->formatCode, kPilotFormat);
    EXPECT_STREQ(content->userName, c.typeName);
    EXPECT_STREQ(content->path, PathOf(c).c_str());
    EXPECT_EQ(disconnect(&inst), 0);
  }
}

// The read pass: every record comes back; each gets a desktop id paired in the keys file.
TEST_F(DataFileCourseTest, ReadPassDeliversEveryRecordAndPairsNewIds) {
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.dataType);
    WriteCase(c);
    samINSTDef inst;
    fileObject file = File(c.dataType, PathOf(c));
    ASSERT_EQ(initialize(&inst, &file, 1, 1), 0);
    ASSERT_EQ(openFile(&inst, &file, nullptr), 0);
    std::vector<Delivered> fields;
    int records = 0;
    for (int16_t request = kRequestFirst;; request = kRequestNext) {
      fields.clear();
      const Status s = Request(&inst, request, &fields);
      if (s == kRecordNotFound) break;
      ASSERT_EQ(s, 0);
      ++records;
      ASSERT_FALSE(fields.empty());
      const std::string newId = "desk-" + std::to_string(records);
      faeFieldValue v;
      v.fieldId = 2;
      v.dataType = kSamUniqueId;
      v.length = uint32_t(newId.size());
      v.data = newId.data();
      EXPECT_EQ(newUniqueId(&inst, &v), 0);
    }
    EXPECT_EQ(records, int(c.records.size()));
    ASSERT_EQ(closeFile(&inst, &file, nullptr), 0);
    EXPECT_EQ(terminate(&inst), 0);
    EXPECT_EQ(inst.samState, nullptr);
    CPsKeyList keys;
    ASSERT_EQ(keys.ReadKeysFile(ControlPath(c.dataType, "keys")), 0);
    EXPECT_EQ(keys.GetCount(), records);
  }
}

// The map pass: one definition per row of the type's field table, and the caller's bytes past
// the map information left alone.
TEST_F(DataFileCourseTest, MapPassGivesOneDefinitionPerTableRow) {
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.dataType);
    WriteCase(c);
    samINSTDef inst;
    fileObject file = File(c.dataType, PathOf(c));
    ASSERT_EQ(initialize(&inst, &file, 99, 1), 0);
    ASSERT_EQ(openFileForMap(&inst, &file), 0);
    mapInfoDef info;
    std::memset(&info, 0x5A, sizeof info);
    g_mapRows = 0;
    ASSERT_EQ(getMapInfo(&inst, &CountDefinition, &info), 0);
    EXPECT_EQ(g_mapRows, c.definitions);
    EXPECT_EQ(info.Word(6), 64);
    EXPECT_EQ(info.Word(14), 7);
    EXPECT_EQ(info.bytes[52], 0);
    EXPECT_EQ(info.bytes[52 + 513], 0);
    EXPECT_EQ(info.bytes[52 + 514], 0x5A) << "the caller's bytes beyond stay";
    ASSERT_EQ(closeFile(&inst, &file, nullptr), 0);
    EXPECT_EQ(terminate(&inst), 0);
  }
}

// Disconnecting more often than connecting never takes the count below 0.
TEST_F(DataFileCourseTest, ConnectionCountNeverGoesBelowZero) {
  samINSTDef inst;
  ASSERT_EQ(connect(&inst), 0);
  EXPECT_EQ(disconnect(&inst), 0);
  EXPECT_EQ(datafile::Disconnect(nullptr), 0);
  EXPECT_EQ(datafile::ConnectionCount(), 0);
  EXPECT_EQ(datafile::Connect(nullptr), 0);
  EXPECT_EQ(datafile::ConnectionCount(), 1);
  EXPECT_EQ(datafile::Disconnect(nullptr), 0);
}

TEST_F(DataFileSamTest, FormatBlockGrowsByOneRecordPerCall) {
  samINSTDef inst;
  HGLOBAL block = nullptr;
  ASSERT_EQ(getFormats(&inst, 0, &block), 0);
  ASSERT_EQ(getFormats(&inst, 0, &block), 0);
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  uint32_t count;
  std::memcpy(&count, p, 4);
  EXPECT_EQ(count, 368u);
  SamFormatDef second;
  std::memcpy(&second, p + 4 + 184, sizeof second);
  EXPECT_EQ(second.tag, FourCC("MRLX"));
  EXPECT_EQ(second.formatCode, kPilotFormat);
  EXPECT_EQ(second.samKind, kPilotFormat);
  EXPECT_EQ(second.word16, 15u);
  EXPECT_EQ(second.capabilities, 35u);
  EXPECT_STREQ(second.filter, "*PSA;*.PSD;*.PSK;*PSN");
  EXPECT_STREQ(second.name, "Palm PIM File");
  GlobalUnlock(block);
  GlobalFree(block);
}

// first / next / previous / last over three records, plain and wrapping.
TEST_F(DataFileSamTest, RecordRequestsWalkAndWrap) {
  const std::string path = "C:\\Data\\Ps_Outlook_Memo_Current.PSN";
  ASSERT_EQ(WriteRecords(8, path, {{Text(4002, "one")}, {Text(4002, "two")}, {Text(4002, "three")}}), 0);
  struct Step {
    int16_t request;
    Status status;
    const char* memo;  // delivered text, or null
  };
  struct Case {
    int16_t mode;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {0,
       {{1, 0, "one"},
        {2, 0, "two"},
        {2, 0, "three"},
        {2, 501, nullptr},
        {3, 0, "two"},
        {1, 0, "one"},
        {3, 501, nullptr},
        {4, 0, "three"}}},
      {99, {{1, 0, "one"}, {2, 0, "two"}, {2, 0, "three"}, {2, 0, "one"}, {3, 0, "three"}, {3, 0, "two"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    samINSTDef inst;
    fileObject file = File(8, path);
    ASSERT_EQ(initialize(&inst, &file, c.mode, 1), 0);
    ASSERT_EQ(openFile(&inst, &file, nullptr), 0);
    for (const Step& step : c.steps) {
      std::vector<Delivered> fields;
      EXPECT_EQ(Request(&inst, step.request, &fields), step.status) << "request " << step.request;
      if (step.memo) {
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].bytes, std::string(step.memo) + '\0');
        EXPECT_EQ(fields[0].number, 3) << "positions come from the field table";
      }
    }
    closeFile(&inst, &file, nullptr);
    terminate(&inst);
  }

  // "last" on an empty file.
  ASSERT_EQ(WriteRecords(8, path, {}), 0);
  samINSTDef inst;
  fileObject file = File(8, path);
  ASSERT_EQ(initialize(&inst, &file, 0, 1), 0);
  ASSERT_EQ(openFile(&inst, &file, nullptr), 0);
  std::vector<Delivered> fields;
  EXPECT_EQ(Request(&inst, kRequestLast, &fields), kRecordNotFound);
  closeFile(&inst, &file, nullptr);
  terminate(&inst);
}

// The handheld id (field 101) is kept, not delivered, and paired with the desktop id given next:
// a new pair is added (state 1), a known desktop id adds nothing, a handheld id already paired
// with another desktop id is re-paired (state 2). At most its first 4 bytes count.
TEST_F(DataFileSamTest, NewIdsArePairedWithTheHandheldIdLastRead) {
  const std::string path = "C:\\Data\\Ps_Outlook_Addr_Current.PSA";
  const std::string longId = "\x21\x43\x65\x07" + std::string(5996, 'z');
  ASSERT_EQ(WriteRecords(2, path,
                         {{Text(1102, "Ames"), Bytes(101, 5, Le32(0x0A0B0C0D))},
                          {Text(1102, "Bell"), Bytes(101, 5, longId)},
                          {Text(1102, "Cole"), Bytes(101, 5, Le32(0x0A0B0C0D))}}),
            0);
  // An earlier pairing of the third record's handheld id with another desktop id.
  {
    CPsKeyList old;
    PsFieldDesc identity, key;
    identity.id = 2;
    identity.type = 12;
    identity.length = 3;
    identity.data = reinterpret_cast<const uint8_t*>("old");
    key.id = 101;
    key.type = 5;
    key.length = 4;
    const std::string k = Le32(0x0A0B0C0D);
    key.data = reinterpret_cast<const uint8_t*>(k.data());
    ASSERT_EQ(old.AddKey(&identity, &key, "Old", nullptr), 0);
    ASSERT_EQ(old.WriteKeysFile(ControlPath(2, "keys"), 0, 0, 2), 0);
  }

  samINSTDef inst;
  fileObject file = File(2, path);
  ASSERT_EQ(initialize(&inst, &file, 0, 1), 0);
  ASSERT_EQ(openFile(&inst, &file, nullptr), 0);
  auto give = [&](const std::string& id) {
    faeFieldValue v;
    v.fieldId = 2;
    v.dataType = kSamUniqueId;
    v.length = uint32_t(id.size());
    v.data = id.data();
    return newUniqueId(&inst, &v);
  };
  std::vector<Delivered> fields;
  ASSERT_EQ(Request(&inst, kRequestFirst, &fields), 0);
  for (const Delivered& d : fields) EXPECT_NE(d.id, 101);
  EXPECT_EQ(give("d-ames"), 0);
  EXPECT_EQ(give("d-ames"), 0);  // known: nothing added
  ASSERT_EQ(Request(&inst, kRequestNext, &fields), 0);
  EXPECT_EQ(give("d-bell"), 0);
  ASSERT_EQ(Request(&inst, kRequestNext, &fields), 0);
  EXPECT_EQ(give("d-cole"), 0);
  ASSERT_EQ(closeFile(&inst, &file, nullptr), 0);
  terminate(&inst);

  CPsKeyList keys;
  ASSERT_EQ(keys.ReadKeysFile(ControlPath(2, "keys")), 0);
  std::vector<std::string> seen;
  for (const auto& k : keys.Keys()) {
    PsFieldDesc d;
    k->GetVariableKey(&d);
    seen.push_back(std::string(reinterpret_cast<const char*>(d.data), d.length) + " " +
                   std::to_string(d.changeState) + " " + std::to_string(k->GetKeyValue()) + " " +
                   k->GetName());
  }
  // "old" and "d-ames" both held 0x0A0B0C0D; "d-ames" took it over from "old", and "d-cole" from
  // "d-ames" in turn.
  EXPECT_EQ(seen, (std::vector<std::string>{"d-bell 1 " + std::to_string(0x07654321) + " Bell",
                                            "d-cole 2 " + std::to_string(0x0A0B0C0D) + " Cole"}));
}

}  // namespace
}  // namespace qm::testing
