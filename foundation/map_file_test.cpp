// The field-map file: its bytes, the lookups through slots and pairs, the date window, and
// refusal of damaged files without reading past any storage.
#include "foundation/map_file.h"

#include <string.h>

#include "foundation/hotsync_registry.h"
#include "foundation/test_support.h"
#include "platform/support/byte_io.h"

namespace qm {
namespace {

// Checks the map file's bytes, its lookups, its date window and the status given for each kind of
// damage. AddressMap builds the map behind the golden file, which is written, read back, queried
// and written again. For damaged input the tests assemble files by hand: HeaderOnly gives a valid
// first chunk, Chunk appends further chunk headers, and the test adds bodies whose sizes may
// disagree with them. Each damaged file is read into a fresh map, so no state carries over from
// one case to the next.
class MapFileTest : public testing::FoundationTest {
 protected:
  static constexpr const char* kPath = "C:\\qm\\Ps_Outlook_Addr_MAP.ADR";

  // The map of the golden file: desktop first, handheld second, one slot gap on the target side.
  static CPsMapFile AddressMap() {
    CPsMapFile map;
    map.InitOptions(kStoreOutlook);
    map.m_stores[0].SetStoreCode(kStoreOutlook);
    map.m_stores[0].name = "Outlook";
    // The path is not saved: the map read back has an empty one.
    map.m_stores[0].path = "C:\\not\\saved";
    map.m_stores[1].SetStoreCode(kHandheldPilot);
    map.m_stores[1].name = "Palm Address";
    map.m_description = "Address map";
    map.m_raw[0] = 0x5A;
    map.m_source[0].Set(1, 1, 1301, "Business Phone");
    map.m_source[1].Set(1, 2, 1311, "Home Phone");
    map.m_target[0].Set(2, 1, 1301, "Work");
    // Target slot 1 stays empty, so a lookup that took the number of used slots for an index would
    // miss this field.
    map.m_target[2].Set(2, 3, 1311, "Home");
    // A pair joins a source key to a target key, two numbers each. The one below ties (1, 2), Home
    // Phone, to (2, 3), Home.
    map.m_pairs[0] = {1, 1, 2, 1, 0};
    map.m_pairs[4] = {1, 2, 2, 3, 7};
    return map;
  }

  // Chunk header bytes.
  static void Chunk(std::vector<uint8_t>& out, uint32_t type, uint32_t size, const char* tag) {
    // The header takes 16 bytes: type, size, two 16-bit words and the tag. For types 4 to 6 the
    // size counts elements, not bytes, as the 257-slot case shows.
    ByteWriter w(out);
    w.U32(type);
    w.U32(size);
    w.U16(type >= 4 && type <= 6 ? 1 : 0);
    w.U16(0);
    // The tag fills four bytes, NUL-padded when shorter; it has no terminator of its own.
    char t[4] = {};
    std::memcpy(t, tag, strnlen(tag, sizeof t));
    w.Bytes(t, sizeof t);
  }
  static std::vector<uint8_t> HeaderOnly() {
    std::vector<uint8_t> out;
    // The 40 bytes are three 32-bit numbers, 16 bytes of text and 12 zeros.
    Chunk(out, 1, 40, "KRID");
    ByteWriter w(out);
    w.U32(kMapFileMagic);
    w.U32(3);
    w.U32(172);
    // The text has 15 characters, so 16 bytes include its terminator.
    w.Bytes("Morlith MapFile", 16);
    w.Zeros(12);
    return out;
  }
};

TEST_F(MapFileTest, WrittenFileHasTheGoldenBytesAndReadsBack) {
  CPsMapFile map = AddressMap();
  ASSERT_EQ(map.WriteMapFile(kPath), kOk);
  EXPECT_EQ(ReadBytes(kPath), Golden("map_address.adr"));

  CPsMapFile read;
  ASSERT_EQ(read.ReadMapFile(kPath), kOk);
  EXPECT_EQ(read.m_stores[0].name, "Outlook");
  EXPECT_EQ(read.m_stores[0].path, "");
  EXPECT_EQ(read.m_description, "Address map");
  EXPECT_EQ(read.m_written[0], 2024);
  EXPECT_EQ(read.GetDesktopStoreKind(), kStoreOutlook);
  EXPECT_EQ(read.GetHandheldStoreKind(), kHandheldPilot);
  // Field 1311 has source key (1, 2); pair 4 leads to target key (2, 3), held by target slot 2,
  // whose field id is 1311 too.
  EXPECT_EQ(read.TranslateField(0, 1311), 1311);
  EXPECT_EQ(read.FindTargetSlot(2, 3), 2);
  EXPECT_EQ(read.GetFieldName(kHandheldPilot, 1311), "Home");
  EXPECT_EQ(read.GetFieldName(0, 1301), "Business Phone");
  EXPECT_EQ(read.GetFieldName(0, 0), "");
  EXPECT_EQ(read.GetOption(0), 1301);
  EXPECT_EQ(read.GetSpecialFieldId(4), 1054);
  // Writing the map just read must give the same bytes, so reading loses nothing that the file
  // stores.
  ASSERT_EQ(read.WriteMapFile(kPath), kOk);
  EXPECT_EQ(ReadBytes(kPath), Golden("map_address.adr"));
}

TEST_F(MapFileTest, StoreKindRulesAndTranslation) {
  // The position of a store does not decide its role: in the first case the desktop store comes
  // second. When neither code is known, both answers are the first code.
  const struct {
    uint32_t first, second, desktop, handheld;
  } cases[] = {{kHandheldPilot, kStoreSchedPlus, kStoreSchedPlus, kHandheldPilot},
               {kStoreOutlook, kStorePest, kStoreOutlook, kStorePest},
               {FourCC("Xxxx"), kStoreOutlook, kStoreOutlook, FourCC("Xxxx")},
               {FourCC("Aaaa"), FourCC("Bbbb"), FourCC("Aaaa"), FourCC("Aaaa")}};
  for (const auto& c : cases) {
    CPsMapFile map;
    map.m_stores[0].SetStoreCode(c.first);
    map.m_stores[1].SetStoreCode(c.second);
    EXPECT_EQ(map.GetDesktopStoreKind(), c.desktop);
    EXPECT_EQ(map.GetHandheldStoreKind(), c.handheld);
  }
  CPsMapFile map = AddressMap();
  EXPECT_EQ(map.TranslateField(1, 1301), 1301);
  EXPECT_TRUE(map.IsFieldMapped(kStoreOutlook, 1311));
  // A field that no slot holds translates to 0.
  EXPECT_EQ(map.TranslateField(0, 9999), 0);
  uint16_t a = 0, b = 0;
  EXPECT_TRUE(map.MapTargetToSource(2, 3, &a, &b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST_F(MapFileTest, HeaderAndEndAloneGiveEmptySlotsAndDefaults) {
  std::vector<uint8_t> bytes = HeaderOnly();
  Chunk(bytes, 99, 0, "END");
  WriteBytes(kPath, bytes);
  CPsMapFile map;
  ASSERT_EQ(map.ReadMapFile(kPath), kOk);
  // Chunks that are absent leave their tables empty and the options at their defaults.
  EXPECT_EQ(map.FindSourceField(1301), -1);
  EXPECT_FALSE(map.m_pairs[0].IsUsed());
  EXPECT_EQ(map.OptionWord(kMapOptDaysAfter), 90u);
  // An absent file and an empty path are told apart by their status.
  EXPECT_EQ(map.ReadMapFile("C:\\qm\\absent.ADR"), kMapFileNotFound);
  EXPECT_EQ(map.ReadMapFile(""), kNoFieldMap);
  EXPECT_EQ(map.WriteMapFile(""), kNoFieldMap);
}

TEST_F(MapFileTest, FullPairTableAndEmptyPairs) {
  CPsMapFile map;
  for (uint16_t i = 0; i < kMapSlots; ++i) map.m_pairs[i] = {uint16_t(i + 1), 0, 0, 0, 0};
  // The cleared pair is not written, so on reading the later ones move down by one: the pair with
  // key 256 goes from index 255 to 254, and 255 is left unused.
  map.m_pairs[10] = MapPair{};
  ASSERT_EQ(map.WriteMapFile(kPath), kOk);
  CPsMapFile read;
  ASSERT_EQ(read.ReadMapFile(kPath), kOk);
  EXPECT_EQ(read.m_pairs[254].sourceKey1, 256);
  EXPECT_FALSE(read.m_pairs[255].IsUsed());
}

TEST_F(MapFileTest, DamagedFilesAreRefusedWithTheirStatus) {
  // The declared size and the body length are given separately, so a case can break one limit
  // while its data is complete, or promise data that is not there.
  const auto withChunk = [&](uint32_t type, uint32_t size, const char* tag, size_t bodyBytes) {
    std::vector<uint8_t> bytes = HeaderOnly();
    Chunk(bytes, type, size, tag);
    bytes.resize(bytes.size() + bodyBytes, 0);
    Chunk(bytes, 99, 0, "END");
    return bytes;
  };
  std::vector<uint8_t> badMagic = HeaderOnly();
  // Byte 16 is the first one after the chunk header, where the magic begins.
  badMagic[16] = 'x';
  std::vector<uint8_t> bigHeader;
  Chunk(bigHeader, 1, 41, "KRID");
  bigHeader.resize(bigHeader.size() + 41, 0);
  std::vector<uint8_t> noEnd = HeaderOnly();
  // MOBJ whose first text claims more bytes than the chunk holds.
  std::vector<uint8_t> longText = HeaderOnly();
  // The 113 bytes are 88 zeros, a 4-byte text length and 21 more bytes; the length claims 1000.
  Chunk(longText, 2, 113, "MOBJ");
  {
    ByteWriter w(longText);
    w.Zeros(88);
    w.U32(1000);
    w.Zeros(16 + 5);
  }
  Chunk(longText, 99, 0, "END");

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Status status;
  } cases[] = {{"bad magic", badMagic, kMapFileBadHeader},
               {"header over 40 bytes", bigHeader, kMapFileBadRecord},
               {"no end chunk", noEnd, kMapFileBadElement},
               {"chunk type 8", withChunk(8, 0, "XXX", 0), kMapFileBadElement},
               {"raw block over 2170", withChunk(3, 2171, "MWRL", 2171), kMapFileBadRecord},
               {"short raw block", withChunk(3, 2170, "MWRL", 0), kMapFileBadRecord},
               {"257 slots", withChunk(4, 257, "SRC", 257 * 172), kMapFileBadRecord},
               {"257 pairs", withChunk(6, 257, "MAP", 257 * 10), kMapFileBadRecord},
               {"options over 416", withChunk(7, 420, "MOPT", 420), kMapFileBadRecord},
               {"text past its chunk", longText, kMapFileBadRecord}};
  for (const auto& c : cases) {
    WriteBytes(kPath, c.bytes);
    CPsMapFile map;
    EXPECT_EQ(map.ReadMapFile(kPath), c.status) << c.name;
    EXPECT_EQ(map.m_rangeEnd.year, 2031) << c.name;  // the date window is computed in every case
  }
}

TEST_F(MapFileTest, DateWindowIsCappedAndClamped) {
  CPsMapFile map;  // the tests' clock: 2024-03-05
  // Without this option the day counts are ignored and the range stays 1970 to 2031.
  map.SetOptionWord(kMapOptRangeLimited, 1);
  map.UpdateDateRange();
  // 30 days before 5 March 2024 is 4 February, as that February has 29 days; 90 days after is 3
  // June.
  EXPECT_EQ(map.m_rangeStart.month, 2);
  EXPECT_EQ(map.m_rangeStart.day, 4);
  EXPECT_EQ(map.m_rangeEnd.month, 6);
  EXPECT_EQ(map.m_rangeEnd.day, 3);
  // 40000 is cut to 32000 days, about 87 years, which still passes both limits, so each end falls
  // back to its own.
  map.SetOptionWord(kMapOptDaysBefore, 40000);
  map.SetOptionWord(kMapOptDaysAfter, 40000);
  map.UpdateDateRange();
  EXPECT_EQ(map.m_rangeStart.year, 1970);
  EXPECT_EQ(map.m_rangeStart.day, 1);
  EXPECT_EQ(map.m_rangeEnd.year, 2031);
  EXPECT_EQ(map.m_rangeEnd.day, 31);
}

}  // namespace
}  // namespace qm
