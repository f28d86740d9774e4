// Record files on the byte level: golden files, the reader's refusal of damaged input, header
// names, and what a failed write leaves behind.
#include "foundation/record_file.h"

#include <cstring>

#include "foundation/record_model.h"
#include "foundation/test_support.h"

namespace qm {
namespace {

using testing::FoundationTest;

// Checks record files by saving CPsFile models through the fixture's file helpers and comparing
// the bytes, by loading golden and deliberately damaged bytes, and by calling the chunk functions
// directly where a test needs to see single steps. MakeRecord, Desc and FillPopulated build the
// one populated model that the writing, reading and failed-write tests share, and its exact field
// sizes fix the offsets patched in the damage test. Changing that model therefore means changing
// the golden file, the offsets and the expected size together. The write-failure budget is state
// outside the test objects, so it must be switched off again after use.
class RecordFileTest : public FoundationTest {};

std::unique_ptr<CPsRecord> MakeRecord(int16_t status, uint32_t flags) {
  auto r = std::make_unique<CPsRecord>();
  r->m_header.status = status;
  r->m_header.flags = flags;
  return r;
}

// Leaves word2, word8, changeState, flags and the data pointer at their zero defaults; the field's
// bytes are handed to AddField separately.
PsFieldDesc Desc(int16_t slot, int16_t id, uint16_t type, uint32_t length) {
  PsFieldDesc d;
  d.slot = slot;
  d.id = id;
  d.type = type;
  d.length = length;
  return d;
}

// Record one carries 1234 in field 101, the number by which the reading test finds it; record two
// has no such field and so ends up among the keyless records. Text lengths count the terminating
// zero: 6 for "Smith", 3 for "Jo".
void FillPopulated(CPsFile* file) {
  file->Header().type = TypeWord(DataKind::kAddressBook);
  file->Header().value1 = FourCC("Ren ");
  file->Header().value2 = 7;
  auto r1 = MakeRecord(kRecAdded, 0);
  uint8_t key[4];
  StoreLE32(key, 1234);
  r1->AddField(Desc(1, 101, kFieldLong, 4), key);
  r1->AddField(Desc(2, 1102, kFieldText, 6), reinterpret_cast<const uint8_t*>("Smith"));
  // Every descriptor member of this field that Desc leaves at zero gets a distinct nonzero value,
  // so a round trip that drops or swaps one of them shows up.
  PsFieldDesc jo = Desc(3, 1103, kFieldText, 3);
  jo.changeState = 2;
  jo.word2 = 7;
  jo.word8 = 0xFFFC;
  jo.flags = 1;
  r1->AddField(jo, reinterpret_cast<const uint8_t*>("Jo"));
  file->AddRecord(std::move(r1));
  auto r2 = MakeRecord(kRecDeleted, 1);
  r2->AddField(Desc(0, 2, kFieldEmpty, 0), nullptr);
  file->AddRecord(std::move(r2));
}

TEST_F(RecordFileTest, WritesGoldenEmptyAndPopulatedFiles) {
  CPsFile empty;
  empty.Header().type = TypeWord(DataKind::kMemoPad);
  ASSERT_EQ(empty.Save("C:\\qm\\Ps_Memo.PSD", 0), 0);
  EXPECT_EQ(ReadBytes("C:\\qm\\Ps_Memo.PSD"), Golden("record_empty.psd"));

  // Flag 8 leaves the records out: the same bytes as an empty file.
  CPsFile withRecords;
  FillPopulated(&withRecords);
  // The type and both values must be put back to those of the empty file, and the path must be the
  // same because the header name comes from it; otherwise the headers would differ even with the
  // records left out.
  withRecords.Header().type = TypeWord(DataKind::kMemoPad);
  withRecords.Header().value1 = withRecords.Header().value2 = 0;
  ASSERT_EQ(withRecords.Save("C:\\qm\\Ps_Memo.PSD", kSaveNoRecords), 0);
  EXPECT_EQ(ReadBytes("C:\\qm\\Ps_Memo.PSD"), Golden("record_empty.psd"));

  CPsFile populated;
  FillPopulated(&populated);
  ASSERT_EQ(populated.Save("C:\\qm\\Ps_Outlook_Addr_Current.PSD", 0), 0);
  EXPECT_EQ(ReadBytes("C:\\qm\\Ps_Outlook_Addr_Current.PSD"), Golden("record_populated.psd"));
}

TEST_F(RecordFileTest, ReadsGoldenPopulatedFile) {
  WriteBytes("C:\\qm\\in.psd", Golden("record_populated.psd"));
  CPsFile file;
  ASSERT_EQ(file.Load("C:\\qm\\in.psd", 0), 0);
  EXPECT_EQ(file.Header().magic, kDataFileMagic);
  EXPECT_EQ(file.Header().type, uint32_t(TypeWord(DataKind::kAddressBook)));
  // "Outlook_Addr_Current" has 20 characters, but the 20-byte name field keeps room for the
  // terminator, so only 19 survive and the final "t" is lost.
  EXPECT_STREQ(file.Header().name, "Outlook_Addr_Curren");
  EXPECT_EQ(file.Header().stamp[0], 2024);
  ASSERT_EQ(file.GetCount(), 2);
  CPsRecord* r1 = file.FindRecord(1234);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->m_header.status, kRecAdded);
  EXPECT_EQ(r1->GetFieldText(1102), "Smith");
  const PsFieldDesc& jo = r1->FindField(1103)->Desc();
  EXPECT_EQ(jo.changeState, 2);
  EXPECT_EQ(jo.word2, 7);
  EXPECT_EQ(jo.word8, 0xFFFC);
  EXPECT_EQ(jo.flags, 1u);
  EXPECT_EQ(jo.slot, 3);
  ASSERT_EQ(file.KeylessRecords().size(), 1u);
  CPsRecord* r2 = file.KeylessRecords()[0];
  EXPECT_EQ(r2->m_header.status, kRecDeleted);
  EXPECT_EQ(r2->m_header.flags, 1u);
  EXPECT_EQ(r2->FindField(2)->Length(), 0u);
}

// Offsets into the golden populated file.
constexpr size_t kFirstRecord = 64;     // after HDR chunk
// The record chunk starts at 64 and takes an 8-byte chunk header plus an 8-byte record header: 64
// + 8 + 8 = 80.
constexpr size_t kFirstField = 80;      // after the first REC chunk
constexpr size_t kFirstFieldDesc = 88;  // the first field's descriptor

TEST_F(RecordFileTest, RefusesDamagedFiles) {
  const std::vector<uint8_t> good = Golden("record_populated.psd");
  // Guards the offsets above: 64 for the header chunk, 133 for the first record (16 + 36 + 38 + 35
  // + 8), 56 for the second (16 + 32 + 8) and 8 for the end-of-file chunk make 261.
  ASSERT_EQ(good.size(), 261u);
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    Status expected;
  };
  // Values are patched in as little-endian bytes, so 6001 (0x1771) becomes 71 17 00 00. In a chunk
  // header the type is at offset 0 and the size at 2; in a field descriptor the slot is at 0 and
  // the length at 12.
  auto le16 = [](int v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  const Case cases[] = {
      {"chunk type 0", kFirstRecord, le16(0), kIoError},
      {"chunk type 100", kFirstRecord, le16(100), kIoError},
      {"header size 55", 2, le16(55), kIoError},
      {"header chunk of type 2", 0, le16(2), kIoError},
      {"record size 9", kFirstRecord + 2, le16(9), kIoError},
      {"field where a record is due", kFirstRecord, le16(3), kIoError},
      {"slot 257", kFirstFieldDesc, le16(257), kIoError},
      {"slot -1", kFirstFieldDesc, le16(0xFFFF), kIoError},
      {"length 6001", kFirstFieldDesc + 12, le32(6001), kIoError},
      {"length 0xFFFFFFFF", kFirstFieldDesc + 12, le32(0xFFFFFFFF), kIoError},
      {"length beyond the chunk", kFirstFieldDesc + 12, le32(5), kIoError},
      {"chunk type 0 among fields", kFirstField, le16(0), kIoError},
      {"wrong magic", 8, le32(FourCC("pmzd")), kNotRecognized},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so exactly one value is wrong at a time and the status can
    // be put down to it.
    std::vector<uint8_t> bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + ptrdiff_t(c.offset));
    WriteBytes("C:\\qm\\bad.psd", bad);
    CPsFile file;
    EXPECT_EQ(file.Load("C:\\qm\\bad.psd", 0), c.expected) << c.what;
  }
  // Every cut short of the whole file is an input/output error, never an end-of-file code.
  for (size_t n = 0; n < good.size(); ++n) {
    // A cut at 253 keeps both records whole and loses just the end-of-file chunk, and it must
    // still fail; a cut at 0 gives an empty file.
    WriteBytes("C:\\qm\\cut.psd", std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(n)));
    CPsFile file;
    ASSERT_EQ(file.Load("C:\\qm\\cut.psd", 0), kIoError) << "cut at " << n;
  }
  CPsFile missing;
  EXPECT_EQ(missing.Load("C:\\qm\\absent.psd", 0), kFileNotFound);
}

TEST_F(RecordFileTest, FieldLengthsAtTheBufferEdge) {
  for (uint32_t length : {0u, 1u, 6000u}) {
    CPsFile out;
    auto r = MakeRecord(0, 0);
    std::vector<uint8_t> data(length, 0x5A);
    r->AddField(Desc(0, 1005, kFieldText, length), data.data());
    out.AddRecord(std::move(r));
    ASSERT_EQ(out.Save("C:\\qm\\Ps_Edge.PSD", 0), 0);

    PsIoBlock io;
    ASSERT_EQ(OpenPsFileForRead("C:\\qm\\Ps_Edge.PSD", &io), 0);
    // The buffer starts out zeroed, so without this fill the zero-length check below would pass
    // even if the read never touched it.
    io.buffer.fill(0xEE);
    PsFileHeader h;
    PsRecordHeader rh;
    PsFieldDesc d;
    ASSERT_EQ(ReadPsFileHeader(&io, &h), 0);
    ASSERT_EQ(ReadPsRecordHeader(&io, &rh), 0);
    ASSERT_EQ(ReadPsField(&io, &d), 0);
    EXPECT_EQ(d.length, length);
    // The descriptor points into the block's own buffer, so the data lasts only until the next
    // field is read.
    EXPECT_EQ(d.data, io.buffer.data());
    if (length == 0) {
      for (int i = 0; i < 8; ++i) EXPECT_EQ(io.buffer[size_t(i)], 0) << i;
    } else {
      EXPECT_EQ(io.buffer[length - 1], 0x5A);
    }
    // The two ends have separate codes: the end-of-record chunk stops the field loop, then the
    // end-of-file chunk stops the record loop.
    EXPECT_EQ(ReadPsField(&io, &d), kEndOfFields);
    EXPECT_EQ(ReadPsRecordHeader(&io, &rh), kRecordNotFound);
    EXPECT_EQ(ClosePsFile(&io), 0);
  }
  // A writer never produces what the reader refuses.
  CPsFile tooLong;
  auto r = MakeRecord(0, 0);
  std::vector<uint8_t> big(7000, 1);
  r->AddField(Desc(0, 1005, kFieldText, 7000), big.data());
  // Slot 300 lies above kMaxSlot (256), and this one field makes the whole save fail.
  PsFieldDesc badSlot = Desc(300, 1006, kFieldByte, 1);
  r->AddField(badSlot, big.data());
  tooLong.AddRecord(std::move(r));
  EXPECT_EQ(tooLong.Save("C:\\qm\\Ps_Long.PSD", 0), kIoError);  // the slot-300 field
  EXPECT_FALSE(Exists("C:\\qm\\Ps_Long.PSD"));
}

TEST_F(RecordFileTest, HeaderOnlyFileHasNoRecords) {
  WriteBytes("C:\\qm\\e.psd", Golden("record_empty.psd"));
  PsIoBlock io;
  ASSERT_EQ(OpenPsFileForRead("C:\\qm\\e.psd", &io), 0);
  PsFileHeader h;
  PsRecordHeader rh;
  ASSERT_EQ(ReadPsFileHeader(&io, &h), 0);
  EXPECT_EQ(ReadPsRecordHeader(&io, &rh), kRecordNotFound);
  ClosePsFile(&io);
}

TEST_F(RecordFileTest, HeaderNameFromPath) {
  // A backslash, a slash or a drive colon must come before the "Ps_" prefix, so a bare
  // "Ps_NoFolder.PSD" gives no name. The name ends at the first dot, which turns "Ps_Memo.x.PSD"
  // into "Memo", and an empty remainder counts as none.
  const struct {
    const char* path;
    const char* name;  // null: the type name stays
  } cases[] = {
      {"C:\\Palm\\Jo\\Ps_Outlook_Addr_Current.PSD", "Outlook_Addr_Curren"},
      {"C:/x/Ps_Memo.PSD", "Memo"},
      {"C:Ps_Memo.x.PSD", "Memo"},
      {"C:\\a.PSD", nullptr},
      {"C:\\Ps_.PSD", nullptr},
      {"\\ab", nullptr},
      {"Ps_NoFolder.PSD", nullptr},
  };
  for (auto& c : cases) {
    std::string name;
    bool got = PsFileNameFromPath(c.path, &name);
    EXPECT_EQ(got, c.name != nullptr) << c.path;
    if (c.name) {
      EXPECT_EQ(name, c.name) << c.path;
    }
  }
  // One header serves all rows, so "Unknown Type" written after the longer "KR Palm Memo Keys"
  // also proves that the name is terminated anew. Type 3 is no single data kind and falls to the
  // unknown name.
  PsFileHeader h;
  const struct {
    uint32_t magic, type;
    const char* name;
  } names[] = {{kDataFileMagic, 1, "KR Palm Date Book"}, {kKeysFileMagic, 2, "KR Palm Addr Keys"},
               {kDataFileMagic, 4, "KR Palm ToDo List"}, {kKeysFileMagic, 8, "KR Palm Memo Keys"},
               {kDataFileMagic, 3, "Unknown Type"},      {FourCC("pmzd"), 1, "Unknown Type"}};
  for (auto& n : names) {
    PsFileInitHeader(&h, n.magic, 1, 2, n.type);
    EXPECT_STREQ(h.name, n.name);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.build, 172u);
  }
}

TEST_F(RecordFileTest, FailedWriteLeavesNoFileBehind) {
  // All budgets are below the 261 bytes of the full file, so each save must fail: at the very
  // start, inside the header chunk, inside the first field (80 to 116) and inside the second
  // record's header chunk (197 to 213).
  for (int64_t budget : {0, 10, 100, 200}) {
    CPsFile old;
    FillPopulated(&old);
    // Saved anew on each pass, because the failed save is expected to remove the old file as well
    // as its own partial one.
    ASSERT_EQ(old.Save("C:\\qm\\Ps_Target.PSD", 0), 0);
    testing_hooks::FailPsWritesAfter(budget);
    CPsFile fresh;
    FillPopulated(&fresh);
    EXPECT_EQ(fresh.Save("C:\\qm\\Ps_Target.PSD", 0), kDiskFull) << budget;
    // Must come before the next pass, whose first save has to succeed.
    testing_hooks::FailPsWritesAfter(-1);
    EXPECT_FALSE(Exists("C:\\qm\\Ps_Target.PSD")) << budget;
    WIN32_FIND_DATA fd;
    HANDLE find = FindFirstFile("C:\\qm\\*.~qm", &fd);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "temporary file left at budget " << budget;
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
}

// Several system codes share one status, as 2 and 3 both give -43, while zero and a code without a
// mapping, such as 1234, come back unchanged.
TEST(RecordFileErrors, MapsSystemErrors) {
  const struct {
    uint32_t error;
    Status status;
  } cases[] = {{0, 0},     {2, -43},   {3, -43},  {5, -54},   {12, -54},  {8, -108},
               {14, -108}, {19, -45},  {32, -45}, {33, -45},  {108, -45}, {29, -36},
               {30, -36},  {110, -36}, {39, -34}, {112, -34}, {87, -50},  {1234, 1234}};
  for (auto& c : cases) EXPECT_EQ(MapSystemError(c.error), c.status) << c.error;
}

}  // namespace
}  // namespace qm
