// Keys files (golden bytes, reading, edge cases) and the computed archive.
#include "foundation/key_list.h"

#include <cstring>
#include <vector>

#include "foundation/archive.h"
#include "foundation/keep_alive.h"
#include "foundation/key_archive_file.h"
#include "foundation/test_support.h"

namespace qm {
namespace {

using testing::FoundationTest;

// Checks the keys file byte for byte and read back, and the archive rebuilt with its help. The key
// list cases build descriptors with D, write them through a CPsKeyList and compare the result with
// golden files, then hand altered golden bytes to the reader. The archive cases share the
// fixture's current file: Prepare fills it and puts earlier files on disk, Inputs points
// BuildComputedArchive at them, and the archive file on disk shows the outcome. The
// MarkRecordArchived cases look at the copies appended to a file in memory.
class KeyListTest : public FoundationTest {};

// The descriptor only points at the data, so the caller's buffer must outlive every use of the
// descriptor.
PsFieldDesc D(int16_t slot, int16_t id, uint16_t type, uint32_t length, const void* data,
              uint16_t change = 0) {
  PsFieldDesc d;
  d.slot = slot;
  d.id = id;
  d.type = type;
  d.length = length;
  d.changeState = change;
  d.data = static_cast<const uint8_t*>(data);
  return d;
}

TEST_F(KeyListTest, GoldenKeysFiles) {
  // A list without keys must still write a complete file with its own golden bytes.
  CPsKeyList empty;
  ASSERT_EQ(empty.WriteKeysFile("C:\\qm\\Ps_Date_Keys.PSK", 0, 0, TypeWord(DataKind::kDateBook)), 0);
  EXPECT_EQ(ReadBytes("C:\\qm\\Ps_Date_Keys.PSK"), Golden("keys_empty.psk"));

  CPsKeyList keys;
  uint8_t k77[4], k5[4], k0[4] = {};
  StoreLE32(k77, 77);
  StoreLE32(k5, 5);
  uint8_t link[8];
  // Four little-endian words: the date 2024, 1, 2, then a last word of 2 that the reading test
  // finds again at byte 6.
  StoreLE16(link, 2024), StoreLE16(link + 2, 1), StoreLE16(link + 4, 2), StoreLE16(link + 6, 2);
  // The identity's change state of 1 is part of what the file stores; the reading test expects it
  // back.
  PsFieldDesc id1 = D(4, 2, 13, 3, "abc", 1), key1 = D(5, 101, 5, 4, k77);
  PsFieldDesc key2 = D(5, 101, 5, 4, k5), link2 = D(6, 2102, 11, 8, link);
  // The key's value is 0 but its length is 4, so it counts as present; only a null or zero-length
  // part is missing.
  PsFieldDesc id3 = D(4, 2, 13, 2, "xy"), key3 = D(5, 101, 5, 4, k0);
  ASSERT_EQ(keys.AddKey(&id1, &key1, "Lunch", nullptr), 0);
  ASSERT_EQ(keys.AddKey(nullptr, &key2, "", &link2), 0);
  ASSERT_EQ(keys.AddKey(&id3, &key3, "Zero", nullptr), 0);
  ASSERT_EQ(keys.AddKey(nullptr, nullptr, "nothing", &link2), 0);  // no identity, no key: not added
  EXPECT_EQ(keys.GetCount(), 3);
  ASSERT_EQ(keys.WriteKeysFile("C:\\qm\\Ps_Date_Keys.PSK", FourCC("Ren "), 3, TypeWord(DataKind::kDateBook)),
            0);
  EXPECT_EQ(ReadBytes("C:\\qm\\Ps_Date_Keys.PSK"), Golden("keys_populated.psk"));
}

// The golden file must read the same under another magic, and its records must come back in the
// order they were added.
TEST_F(KeyListTest, ReadsKeysWhateverTheMagic) {
  std::vector<uint8_t> bytes = Golden("keys_populated.psk");
  bytes[8] = 'l', bytes[9] = 'f';  // "lfsp": a data-file magic
  WriteBytes("C:\\qm\\k.psk", bytes);
  CPsKeyList keys;
  ASSERT_EQ(keys.ReadKeysFile("C:\\qm\\k.psk"), 0);
  ASSERT_EQ(keys.GetCount(), 3);
  auto it = keys.Keys().begin();
  PsFieldDesc d;
  EXPECT_TRUE((*it)->GetVariableKey(&d));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data), d.length), "abc");
  EXPECT_EQ(d.changeState, 1);
  EXPECT_EQ((*it)->GetKeyValue(), 77);
  EXPECT_EQ((*it)->GetName(), "Lunch");
  EXPECT_FALSE((*it)->GetStampKey(&d));
  ++it;
  EXPECT_FALSE((*it)->GetVariableKey(&d));
  EXPECT_TRUE((*it)->GetStampKey(&d));
  EXPECT_EQ(LoadLE16(d.data + 6), 2);
  EXPECT_EQ((*it)->GetName(), "");
  // An empty name still has a length of 1, because the length counts the terminator.
  EXPECT_EQ((*it)->GetNameDesc().length, 1u);
  ++it;
  // FindByFixedKey finds nothing for 0, so a record like this one can be looked up only by its
  // identity.
  EXPECT_EQ((*it)->GetKeyValue(), 0);

  // A name without its terminator is read up to the end of its data, no further.
  std::vector<uint8_t> noNul = Golden("keys_populated.psk");
  size_t at = std::string(noNul.begin(), noNul.end()).find("Lunch");
  // The five letters fill at to at + 4, so at + 5 is the terminator. Overwriting it makes all six
  // stored bytes text, hence "LunchX".
  noNul[at + 5] = 'X';
  WriteBytes("C:\\qm\\k2.psk", noNul);
  CPsKeyList again;
  ASSERT_EQ(again.ReadKeysFile("C:\\qm\\k2.psk"), 0);
  EXPECT_EQ(again.Keys().front()->GetName(), "LunchX");

  // Damage gives -36 and keeps the keys read so far.
  std::vector<uint8_t> cut = Golden("keys_populated.psk");
  // Losing the last 20 bytes damages the third record only, so the two before it stay in the list
  // although the call fails.
  cut.resize(cut.size() - 20);
  WriteBytes("C:\\qm\\k3.psk", cut);
  CPsKeyList partial;
  EXPECT_EQ(partial.ReadKeysFile("C:\\qm\\k3.psk"), kIoError);
  EXPECT_EQ(partial.GetCount(), 2);
}

// Prepare and Inputs work on the same current file. Inputs hands out a pointer to it, so the
// inputs are good only while the fixture lives.
class ArchiveTest : public FoundationTest {
 protected:
  // A current Address Book file of three keyed records and the keys file of the last sync.
  void Prepare(bool withKeys) {
    current.Header().type = TypeWord(DataKind::kAddressBook);
    for (int32_t key : {10, 20, 30}) {
      auto r = std::make_unique<CPsRecord>();
      uint8_t k[4];
      StoreLE32(k, uint32_t(key));
      r->AddField(D(0, 101, 5, 4, k), k);
      std::string name = "n" + std::to_string(key);
      // The length counts the terminator: "n10" gives 4.
      r->AddField(D(1, 1102, 1, uint32_t(name.size() + 1), nullptr),
                  reinterpret_cast<const uint8_t*>(name.c_str()));
      // Record 20 starts with an identity that the rebuild must replace, while record 10 has none
      // and must gain one.
      if (key == 20) r->AddField(D(2, 2, 13, 3, nullptr), reinterpret_cast<const uint8_t*>("OLD"));
      // A status other than 0 on each record lets the rebuild test see that it was reset.
      r->m_header.status = kRecModified;
      if (key == 30) r->m_disposition = kDispDeleted;
      current.AddRecord(std::move(r));
    }
    // Lookups by key go through the index, so it is rebuilt once the last record is in.
    current.RebuildIndex();
    if (withKeys) {
      CPsKeyList keys;
      uint8_t k[4];
      for (int32_t key : {10, 20}) {
        StoreLE32(k, uint32_t(key));
        std::string id = "ID" + std::to_string(key);
        // Change state 1 marks the identity as one to carry into the record. Its length is the
        // bare byte count, 4 for "ID10", with no terminator.
        PsFieldDesc idd = D(4, 2, 13, uint32_t(id.size()), id.c_str(), 1), kd = D(5, 101, 5, 4, k);
        keys.AddKey(&idd, &kd, "n", nullptr);
      }
      StoreLE32(k, 30);
      // Change state 0 says the identity did not change, so "SAME" must not reach record 30.
      PsFieldDesc unchanged = D(4, 2, 13, 4, "SAME", 0), kd = D(5, 101, 5, 4, k);
      keys.AddKey(&unchanged, &kd, "n", nullptr);
      // A failed ASSERT here leaves only this helper; the test that called it runs on.
      ASSERT_EQ(keys.WriteKeysFile("C:\\qm\\Ps_Addr_Keys.PKA", 0, 0, TypeWord(DataKind::kAddressBook)), 0);
    }
    // A computed archive from an earlier run, which every rebuild must remove, even one that fails
    // for want of a keys file.
    WriteBytes("C:\\qm\\Ps_COMPUTED_ARCHIVE.PSA", {1, 2, 3});
    // The single byte 9 shows later whether a failed rebuild left the previous archive alone.
    WriteBytes("C:\\qm\\Ps_Addr_Archive.PSA", {9});
  }
  ArchiveInputs Inputs() {
    ArchiveInputs in;
    in.conduitType = TypeWord(DataKind::kAddressBook);
    in.conduitFolder = "C:\\qm";
    in.keysFile = "C:\\qm\\Ps_Addr_Keys.PKA";
    in.archiveFile = "C:\\qm\\Ps_Addr_Archive.PSA";
    in.current = &current;
    return in;
  }
  CPsFile current;
};

TEST_F(ArchiveTest, RebuildsFromKeysFile) {
  Prepare(true);
  ASSERT_EQ(BuildComputedArchive(Inputs()), 0);
  // 1102 is the id of the name field that Prepare gave each record.
  EXPECT_EQ(ArchiveKeyFieldId(), 1102);
  EXPECT_FALSE(Exists("C:\\qm\\Ps_COMPUTED_ARCHIVE.PSA"));
  CPsFile archive;
  ASSERT_EQ(archive.Load("C:\\qm\\Ps_Addr_Archive.PSA", 0), 0);
  ASSERT_EQ(archive.GetCount(), 2);                        // the 'Z' record is left out
  EXPECT_EQ(archive.FindRecord(10)->GetFieldText(2), "");  // the identity is bytes, type 13
  // Record 10 had no identity of its own; the 4 bytes are the "ID10" of the keys file.
  EXPECT_EQ(archive.FindRecord(10)->FindField(2)->Length(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.FindRecord(20)->FindField(2)->Data()), 4),
            "ID20");
  EXPECT_EQ(archive.FindRecord(20)->m_header.status, 0);  // change states were reset
  // The unchanged identity did not touch record 30.
  EXPECT_EQ(current.FindRecord(30)->FindField(2), nullptr);
}

TEST_F(ArchiveTest, MissingKeysFileStopsEarly) {
  Prepare(false);
  // The trace must be open before the rebuild, or the error report checked below would have
  // nowhere to go.
  ASSERT_EQ(OpenTraceFile("C:\\qm\\t.txt", "T"), 1);
  EXPECT_EQ(BuildComputedArchive(Inputs()), kFileNotFound);
  EXPECT_FALSE(Exists("C:\\qm\\Ps_COMPUTED_ARCHIVE.PSA"));
  EXPECT_EQ(ReadBytes("C:\\qm\\Ps_Addr_Archive.PSA"), std::vector<uint8_t>{9});
  CloseTraceFile(0);
  // 0xffffffd5 is -43 as an unsigned 32-bit number. The search text ends before the line number,
  // so the test does not depend on where the report stands in the source.
  EXPECT_NE(ReadText("C:\\qm\\t.txt").find("Error -43 < 0xffffffd5 >  reported in C File: Archive at Line: "),
            std::string::npos);
}

// The 7 must come out of BuildComputedArchive unchanged.
Status FailingCheck(const char*, int32_t) { return 7; }

TEST_F(ArchiveTest, KeepAliveFailureEndsTheRebuild) {
  Prepare(true);
  SetHandheldCommCheck(FailingCheck);
  // EXPECT rather than ASSERT, so that a wrong result still reaches the next line and the failing
  // check does not stay set for later tests.
  EXPECT_EQ(BuildComputedArchive(Inputs()), 7);
  SetHandheldCommCheck(nullptr);
  EXPECT_EQ(ReadBytes("C:\\qm\\Ps_Addr_Archive.PSA"), std::vector<uint8_t>{9});
}

// Each record takes the modification time its desktop item has in the store module's key archive
// of the item's folder (an id tagged "#", 1 lies in the second folder); a record whose item no
// archive lists keeps the stamp it has.
TEST_F(ArchiveTest, StampsAreTheDesktopItemsTimesFromTheKeyArchives) {
  // Eight bytes, low half first, each half little-endian: 0x01C6000000000005 becomes 05 00 00 00
  // 00 00 C6 01.
  const auto stampOf = [](uint64_t ticks) {
    std::string bytes(8, '\0');
    StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), uint32_t(ticks));
    StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, uint32_t(ticks >> 32));
    return bytes;
  };
  const std::string kept = stampOf(111), stale = stampOf(222);
  current.Header().type = TypeWord(DataKind::kMemoPad);
  int32_t key = 0;
  // Keys count up from 1 in call order, so the checks below name the records 1 to 5. A null stamp
  // adds no stamp field, and a stampLength under 8 declares a shorter one.
  const auto add = [&](const std::string& id, const std::string* stamp, uint32_t stampLength = 8) {
    auto r = std::make_unique<CPsRecord>();
    uint8_t k[4];
    StoreLE32(k, uint32_t(++key));
    r->AddField(D(0, 101, 5, 4, k), k);
    r->AddField(D(1, 2, 13, uint32_t(id.size()), nullptr), reinterpret_cast<const uint8_t*>(id.data()));
    if (stamp)
      r->AddField(D(36, 3, 17, stampLength, nullptr), reinterpret_cast<const uint8_t*>(stamp->data()));
    current.AddRecord(std::move(r));
  };
  // Two bytes, "#" and the folder number 1, that stand before the entry id proper.
  const std::string secondFolder = "#\x01";
  add("AAAA", nullptr);                // written to the first folder, no stamp yet
  add(secondFolder + "BBBB", &stale);  // rewritten in the second folder
  add("CCCC", &kept);                  // an item no archive lists
  add("BBBB", &stale, 4);              // the same entry id in the first folder; a short stamp
  add(secondFolder, &kept);            // a tag that names no item
  current.RebuildIndex();
  CPsKeyList none;
  // The keys file is empty but must exist, since a missing one ends the rebuild. The identities
  // therefore come from the records themselves.
  ASSERT_EQ(none.WriteKeysFile("C:\\qm\\Ps_Addr_Keys.PKA", 0, 0, TypeWord(DataKind::kMemoPad)), 0);
  const auto archiveOf = [](const std::vector<std::pair<std::string, uint64_t>>& items) {
    KeyArchiveRecords records;
    for (const auto& [entryHex, ticks] : items) {
      // The archives hold entry ids as hex text, so "41414141" is the record identity "AAAA" and
      // "42424242" is "BBBB".
      KeyArchiveRecord& r = records["K" + entryHex];
      r.recordKey = "K" + entryHex;
      r.entryId = entryHex;
      r.modLow = uint32_t(ticks);
      r.modHigh = uint32_t(ticks >> 32);
    }
    return KeyArchiveBytes({"folder", 0, TypeWord(DataKind::kMemoPad), "zone"}, records);
  };
  const auto put = [](const std::string& path, const std::string& bytes) {
    WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  // "BBBB" is in both archives with different times. Records 2 and 4 get the right ones only if
  // the folder tag chooses the archive.
  put("C:\\qm\\ArchRef.dat", archiveOf({{"41414141", 0x01C6000000000005ull}, {"42424242", 7}}));
  put("C:\\qm\\ArchRef1.dat", archiveOf({{"42424242", 0x01C60000000000A0ull}}));
  ArchiveInputs in = Inputs();
  in.conduitType = TypeWord(DataKind::kMemoPad);
  in.keyArchivePath = [](int32_t folder) { return folder ? "C:\\qm\\ArchRef1.dat" : "C:\\qm\\ArchRef.dat"; };
  ASSERT_EQ(BuildComputedArchive(in), 0);

  CPsFile archive;
  ASSERT_EQ(archive.Load("C:\\qm\\Ps_Addr_Archive.PSA", 0), 0);
  // A missing record or field gives "none", so it shows as a failed comparison and not as a null
  // access.
  const auto stamp = [&](int32_t k) {
    const CPsField* f = archive.FindRecord(k) ? archive.FindRecord(k)->FindField(3) : nullptr;
    return f ? std::string(reinterpret_cast<const char*>(f->Data()), f->Length()) : std::string("none");
  };
  EXPECT_EQ(stamp(1), stampOf(0x01C6000000000005ull));
  EXPECT_EQ(archive.FindRecord(1)->FindField(3)->Desc().slot, 36);  // shaped as the file's stamps
  EXPECT_EQ(archive.FindRecord(1)->FindField(3)->Type(), 17);
  EXPECT_EQ(stamp(2), stampOf(0x01C60000000000A0ull));
  EXPECT_EQ(stamp(3), kept);
  // The stamp that was 4 bytes long is replaced by a full one of 8.
  EXPECT_EQ(stamp(4), stampOf(7));
  EXPECT_EQ(stamp(5), kept);
}

TEST_F(ArchiveTest, MarkRecordArchivedAppendsKeylessCopy) {
  Prepare(false);
  ASSERT_EQ(MarkRecordArchived(&current, 20), 0);
  ASSERT_EQ(current.GetCount(), 4);
  CPsRecord* copy = current.Records().back().get();
  EXPECT_EQ(copy->m_key, 0);
  EXPECT_EQ(copy->m_archived, 1u);
  EXPECT_EQ(copy->FindField(2), nullptr);
  EXPECT_EQ(copy->FindField(101), nullptr);
  EXPECT_EQ(copy->GetFieldText(1102), "n20");
  EXPECT_EQ(current.FindRecord(20)->m_archived, 0u);  // the index still finds the original
  // A key that no record has is no error: the result is 0 and nothing is appended.
  EXPECT_EQ(MarkRecordArchived(&current, 99), 0);
  EXPECT_EQ(current.GetCount(), 4);
}

TEST_F(ArchiveTest, MarkRecordArchivedCopiesASeriesWithItsExceptions) {
  // A repeating event with one deleted occurrence and its closing record, then a plain event.
  CPsFile file;
  // The kind chooses the record's shape: below 0 a repeat block, above 0 an exception link of that
  // kind, 0 neither.
  auto add = [&](int32_t key, const char* name, int kind) {
    auto r = std::make_unique<CPsRecord>();
    uint8_t k[4];
    StoreLE32(k, uint32_t(key));
    r->AddField(D(0, 101, 5, 4, k), k);
    r->AddField(D(1, 2003, 1, uint32_t(std::strlen(name) + 1), nullptr),
                reinterpret_cast<const uint8_t*>(name));
    if (kind < 0) {
      std::vector<uint8_t> block(kPsRepeatBlockSize, 0);
      r->AddField(D(21, 2101, kFieldRepeat, kPsRepeatBlockSize, nullptr), block.data());
    } else if (kind > 0) {
      // The first word is 0x07E8, or 2024, followed by 5, 10 and the kind.
      uint8_t link[8] = {0xE8, 0x07, 5, 0, 10, 0, uint8_t(kind), 0};
      r->AddField(D(22, 2102, kFieldExceptionLink, 8, nullptr), link);
    }
    file.AddRecord(std::move(r));
  };
  add(20, "Run", -1);
  add(20, "Run", 1);
  add(20, "", kPsExceptionEnd);
  // This event has another key and must not be copied with the series before it.
  add(30, "Lunch", 0);
  file.RebuildIndex();
  ASSERT_EQ(MarkRecordArchived(&file, 20), 0);
  // Four originals and three copies, one for each record with key 20. The ASSERT also guards the
  // indexing of copies below.
  ASSERT_EQ(file.GetCount(), 7);
  std::vector<CPsRecord*> copies;
  // Copies are appended, so skipping the four originals leaves the copies in series order.
  for (auto it = std::next(file.Records().begin(), 4); it != file.Records().end(); ++it)
    copies.push_back(it->get());
  EXPECT_EQ(copies[0]->GetFieldText(2003), "Run");
  EXPECT_NE(copies[0]->FindField(2101), nullptr);
  PsExceptionLink link;
  ASSERT_TRUE(copies[1]->GetExceptionLink(&link));
  EXPECT_EQ(link.kind, 1);
  ASSERT_TRUE(copies[2]->GetExceptionLink(&link));
  EXPECT_EQ(link.kind, kPsExceptionEnd);
  for (CPsRecord* copy : copies) {
    EXPECT_EQ(copy->m_archived, 1u);
    EXPECT_EQ(copy->m_key, 0);
    EXPECT_EQ(copy->FindField(101), nullptr);
  }
}

}  // namespace
}  // namespace qm
