// Key archives: the "aklo" file byte for byte, files that must be refused without touching the
// archive, the scan of a contacts folder classified against an earlier archive (added, changed,
// deleted; another zone; another folder), the hand-out order and progress, and the correction of
// short-term entry IDs with its tickles.
#include "samplugins/desktopstore/store/key_archive.h"

#include <gtest/gtest.h>

#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

// The archive's string form: a length byte, or 0xFF and a 16-bit length, then the characters.
std::string Str(const std::string& s) {
  std::string out;
  // 254 characters still fit the single length byte as FE; 255 must take the long form because FF
  // is the marker, so such a string starts with FF FF 00.
  if (s.size() < 255) {
    out += char(s.size());
  } else {
    out += char(0xFF);
    out += char(s.size() & 0xFF);
    out += char(s.size() >> 8);
  }
  return out + s;
}
std::string U32(uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// The records go in with key "0A0B" ahead of "0102", the reverse of their key order, so a match
// with FixedBytes also shows that the file follows the keys and not the order of adding. The
// 255-character name forces the long string form.
COLKeyArchive FixedArchive() {
  COLKeyArchive a;
  a.SetFolder("0011AA,22BB", 0x52656E20, 2);
  a.SetTimeZoneName("W. Europe Standard Time");
  a.AddRecord({0, 0x11111111, 0x01D00000, "0A0B", "00000000AB", std::string(255, 'N')});
  a.AddRecord({0, 2, 3, "0102", "00000000CD", "Bo"});
  return a;
}

// Spells the layout out independently of ToBytes: magic, version, folder ID, side word, data type,
// zone name and record count, then for each record its key, entry ID, name, the two halves of the
// modification time and a zero word. A change to the format or to FixedArchive has to be repeated
// here.
std::string FixedBytes() {
  return "aklo" + U32(1) + Str("0011AA,22BB") + U32(0x52656E20) + U32(2) + Str("W. Europe Standard Time") +
         U32(2) + Str("0102") + Str("00000000CD") + Str("Bo") + U32(2) + U32(3) + U32(0) + Str("0A0B") +
         Str("00000000AB") + Str(std::string(255, 'N')) + U32(0x11111111) + U32(0x01D00000) + U32(0);
}

class KeyArchiveFileTest : public MachineTest {};

TEST_F(KeyArchiveFileTest, FixedRecordsSaveToTheExactBytesAndLoadBack) {
  COLKeyArchive a = FixedArchive();
  EXPECT_EQ(a.ToBytes(), FixedBytes());
  ASSERT_EQ(a.SaveTo("C:\\keys.dat", nullptr), S_OK);
  EXPECT_EQ(FileText("C:\\keys.dat"), FixedBytes());

  COLKeyArchive b;
  ASSERT_EQ(b.LoadFrom("C:\\keys.dat"), S_OK);
  EXPECT_EQ(b.FolderID(), "0011AA,22BB");
  EXPECT_EQ(b.SideWord(), 0x52656E20u);
  EXPECT_EQ(b.DataType(), 2u);
  EXPECT_EQ(b.TimeZoneName(), "W. Europe Standard Time");
  ASSERT_EQ(b.Records().size(), 2u);
  const COLKeyRecord& r = b.Records().at("0A0B");
  EXPECT_EQ(r.displayName, std::string(255, 'N'));
  EXPECT_EQ(r.modLow, 0x11111111u);
  EXPECT_EQ(r.modHigh, 0x01D00000u);
  EXPECT_EQ(b.ToBytes(), FixedBytes());
}

TEST_F(KeyArchiveFileTest, ForeignOrLyingFilesAreRefusedAndTouchNothing) {
  const std::string good = FixedBytes();
  // Offset of the record count in FixedBytes: 8 for magic and version, 12 for the folder ID
  // (length byte and 11 characters), 8 for side word and data type, 24 for the zone name (length
  // byte and 23 characters), 52 in all. Changing either string in FixedArchive moves it.
  const size_t countAt = 8 + 12 + 8 + 24;
  std::string hugeCount = good;
  hugeCount.replace(countAt, 4, U32(0x80000000u));
  std::string longName = good;
  // This byte is the length of the first key. The whole file holds enough bytes after it to
  // satisfy 254, so the case below also cuts the file at countAt + 40, which leaves only 35 behind
  // the length.
  longName.replace(countAt + 4, 1, std::string(1, char(0xFE)));  // a record key of 254 bytes
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"magic", "olka" + good.substr(4)},
      {"version 2", good.substr(0, 4) + U32(2) + good.substr(8)},
      {"truncated", good.substr(0, good.size() - 3)},
      {"count beyond the file", hugeCount},
      {"length beyond the file", longName.substr(0, countAt + 40)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ReplaceFileAtomically("C:\\bad.dat", c.bytes));
    // Each case starts from a filled archive, so comparing its bytes after the refusal shows that
    // nothing read before the failure got in. The truncated case breaks off only inside the last
    // word of the last record.
    COLKeyArchive a = FixedArchive();
    EXPECT_EQ(a.LoadFrom("C:\\bad.dat"), E_FAIL);
    EXPECT_EQ(a.ToBytes(), FixedBytes());
  }
  COLKeyArchive missing;
  EXPECT_EQ(missing.LoadFrom("C:\\none.dat"), E_FAIL);
}

TEST_F(KeyArchiveFileTest, HandOutOrderAndProgress) {
  COLKeyArchive empty;
  SBinary* id = nullptr;
  for (int16_t request : {1, 2, 3, 4, 105, 5}) EXPECT_EQ(empty.GetRecord(request, &id), 0);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(empty.GetProgress(), 0);

  COLKeyArchive a;
  for (const char* key : {"01", "02", "03", "04"}) a.AddRecord({0, 7, 0, key, std::string("AA") + key, ""});
  auto entry = [&](int16_t request) {
    SBinary* bin = nullptr;
    if (!a.GetRecord(request, &bin)) return std::string("-");
    std::string text;
    EntryIDToHex(&text, bin);
    MAPIFreeBuffer(bin);
    return text;
  };
  EXPECT_EQ(entry(1), "AA01");
  EXPECT_EQ(a.GetProgress(), 25);
  EXPECT_EQ(entry(2), "AA02");
  // Previous and next move from the record last handed out: after AA02, previous gives AA01, and
  // the next after that gives AA02 again.
  EXPECT_EQ(entry(3), "AA01");
  EXPECT_EQ(entry(2), "AA02");
  EXPECT_EQ(entry(2), "AA03");
  FILETIME kept{};
  GetCurrentModStamp(&kept);
  EXPECT_EQ(kept.dwLowDateTime, 7u);
  EXPECT_EQ(entry(4), "AA04");
  EXPECT_EQ(entry(2), "-");
  GetCurrentModStamp(&kept);
  EXPECT_EQ(kept.dwLowDateTime, 0u);  // a miss clears the kept time
  EXPECT_EQ(entry(1), "AA01");
  // An unknown request loses the place as well: a next straight after AA01 would give AA02, but
  // here it misses.
  EXPECT_EQ(entry(5), "-");
  EXPECT_EQ(entry(2), "-");
}

class KeyArchiveScanTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    WriteSoundMailEnvironment();
    COLRoot* root = StartedRoot();
    mail_ = std::make_unique<StoreContacts>();
    store = mail_->store;
    contacts = mail_->contacts;
    BSTR path = nullptr, id = nullptr;
    ASSERT_EQ(root->GetDefaultFolder(10, &path, &id), 1);
    // The BSTR carries narrow characters, so its length is taken in bytes and its data copied as
    // char.
    folderId.assign(reinterpret_cast<const char*>(id), SysStringByteLen(id));
    SysFreeString(path);
    SysFreeString(id);
    ASSERT_EQ(root->GetFolderFromID(folderId.c_str(), &folder), 0);
  }
  // gtest runs this even when a failed assertion ended SetUp early, in which case |folder| may
  // still be null. The folder is closed before the base fixture is torn down.
  void TearDown() override {
    if (folder) {
      folder->UninitInstance();
      delete folder;
    }
    StoreTest::TearDown();
  }

  // Id 0 creates an item and returns its new id; an existing id overwrites that item.
  int64_t Save(int64_t id, const std::string& name) { return mail_->Save(contacts, id, name); }

  // The folder ID must be set before Load, which checks it against the one in |earlier|.
  COLKeyArchive Scan(const COLKeyArchive* earlier = nullptr) {
    COLKeyArchive a;
    a.SetFolder(folderId, 0x52656E20, 2);
    EXPECT_EQ(a.Load(folder->GetMAPIFolder(), earlier), S_OK);
    return a;
  }

  // Kind and display name of every record handed out for |request|.
  static std::vector<std::string> Sent(COLKeyArchive& a, int16_t request) {
    std::vector<std::string> out;
    SBinary* id = nullptr;
    // Ends at the first miss, so |request| has to be one that advances; 1 would hand out the first
    // record for ever. GetRecord gives back only an entry ID, so the name is looked up among the
    // records.
    for (int16_t kind; (kind = a.GetRecord(request, &id)) != 0;) {
      std::string text;
      EntryIDToHex(&text, id);
      MAPIFreeBuffer(id);
      for (const auto& [key, r] : a.Records())
        if (r.entryId == text) out.push_back(std::to_string(kind) + " " + r.displayName);
    }
    return out;
  }

  std::unique_ptr<StoreContacts> mail_;
  std::shared_ptr<mail::CStore> store;
  int64_t contacts = 0;
  std::string folderId;
  COLFolder* folder = nullptr;
};

TEST_F(KeyArchiveScanTest, AScanAgainstTheLastArchiveFindsAddedChangedAndDeletedItems) {
  const int64_t keep = Save(0, "Keep");
  const int64_t change = Save(0, "Change");
  const int64_t drop = Save(0, "Drop");
  COLKeyArchive before = Scan();
  EXPECT_EQ(before.Total(), 3);
  ASSERT_EQ(before.SaveTo("C:\\arch.dat", folder->GetMAPIFolder()), S_OK);
  COLKeyArchive reference;
  ASSERT_EQ(reference.LoadFrom("C:\\arch.dat"), S_OK);

  Save(change, "Changed");
  ASSERT_EQ(store->Delete(drop), S_OK);
  Save(0, "New");
  COLKeyArchive now = Scan(&reference);
  EXPECT_EQ(now.Added(), 1);
  EXPECT_EQ(now.Changed(), 2);  // the added record counts here too
  EXPECT_EQ(now.Deleted(), 1);
  // Keep, Changed and New are in the folder; the fourth record is the marker left for Drop.
  EXPECT_EQ(now.Total(), 4);
  std::vector<std::string> sent = Sent(now, 105);
  // Records come out in the order of their keys, which says nothing about names, so the list is
  // sorted before it is compared.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"1 New", "2 Changed", "3 Drop"}));
  EXPECT_NE(Log().find("Record Deleted:"), std::string::npos);

  // The deleted marker is handed out once and never written.
  ASSERT_EQ(now.SaveTo("C:\\curr.dat", folder->GetMAPIFolder()), S_OK);
  COLKeyArchive written;
  ASSERT_EQ(written.LoadFrom("C:\\curr.dat"), S_OK);
  EXPECT_EQ(written.Records().size(), 3u);
  EXPECT_TRUE(Sent(written, 105).empty());
  (void)keep;

  // Another zone makes every surviving item changed; another folder touches nothing.
  reference.SetTimeZoneName("Elsewhere Standard Time");
  COLKeyArchive rezoned = Scan(&reference);
  // Keep is sent only because the zone differs; with Changed, New and the marker for Drop that
  // makes four.
  EXPECT_EQ(Sent(rezoned, 105).size(), 4u);
  COLKeyArchive other;
  ASSERT_EQ(other.LoadFrom("C:\\curr.dat"), S_OK);
  other.SetFolder("00,11", 0, 2);
  // The archive starts with two made-up records. A scan would have replaced them with the three
  // items of the folder, so a count of two shows that the refusal came before any change.
  COLKeyArchive untouched = FixedArchive();
  untouched.SetFolder(folderId, 0x52656E20, 2);
  EXPECT_EQ(untouched.Load(folder->GetMAPIFolder(), &other), E_FAIL);
  EXPECT_EQ(untouched.Records().size(), 2u);
}

TEST_F(KeyArchiveScanTest, ShortTermIdsAreCorrectedAndAGoneItemKeepsItsRecord) {
  Save(0, "Stays");
  const int64_t gone = Save(0, "Gone");
  // The setting covers the scan only, so the archive holds short-term IDs while the later save
  // works with the setting off.
  mail::SetSetting(mail::kShortTermRowsSetting, "1");
  COLKeyArchive a = Scan();
  mail::SetSetting(mail::kShortTermRowsSetting, "0");
  for (const auto& [key, r] : a.Records()) EXPECT_EQ(r.entryId.substr(0, 2), "80");
  ASSERT_EQ(store->Delete(gone), S_OK);

  // The item deleted behind its short-term id neither fails the save nor loses its record.
  EXPECT_EQ(a.SaveTo("C:\\curr.dat", folder->GetMAPIFolder()), S_OK);
  COLKeyArchive back;
  ASSERT_EQ(back.LoadFrom("C:\\curr.dat"), S_OK);
  std::map<std::string, std::string> prefix;
  for (const auto& [key, r] : back.Records()) prefix[r.displayName] = r.entryId.substr(0, 2);
  EXPECT_EQ(prefix, (std::map<std::string, std::string>{{"Gone", "80"}, {"Stays", "00"}}));
  EXPECT_NE(Log().find("COLKeyArchive::SaveTo corrected 1 Temp Keys"), std::string::npos);
}

TEST_F(KeyArchiveScanTest, UpdateRemoveAndMarkSentKeepTheArchiveCurrent) {
  const int64_t first = Save(0, "First");
  COLKeyArchive a = Scan();
  const std::string eid = a.Records().begin()->second.entryId;
  const int64_t second = Save(0, "Second");
  std::string secondId = mail::MakeEntryId(store->Info().uid, mail::kMessage, second);
  // The SBinary borrows the bytes of the string, so the string must outlive it and it must not be
  // passed to MAPIFreeBuffer.
  SBinary bin{ULONG(secondId.size()), reinterpret_cast<BYTE*>(secondId.data())};
  // The item was saved after the scan and is not in the archive yet, so the update adds it and one
  // record becomes two.
  ASSERT_EQ(a.UpdateRecord(folder->GetMAPIFolder(), &bin), S_OK);
  EXPECT_EQ(a.Records().size(), 2u);

  std::string firstId = mail::MakeEntryId(store->Info().uid, mail::kMessage, first);
  SBinary firstBin{ULONG(firstId.size()), reinterpret_cast<BYTE*>(firstId.data())};
  EXPECT_EQ(a.RemoveRecord(&firstBin), S_OK);
  EXPECT_EQ(a.RemoveRecord(&firstBin), S_OK);  // still there as a marker until the save
  std::string unknown = "\x01\x02";
  SBinary unknownBin{2, reinterpret_cast<BYTE*>(unknown.data())};
  EXPECT_EQ(a.RemoveRecord(&unknownBin), E_FAIL);
  EXPECT_EQ(a.MarkRecordSent(&unknownBin, &bin), E_FAIL);
  EXPECT_EQ(a.MarkRecordSent(&firstBin, &bin), S_OK);  // the record key of a message is its id
  ASSERT_EQ(a.SaveTo("C:\\arch.dat", folder->GetMAPIFolder()), S_OK);
  COLKeyArchive back;
  ASSERT_EQ(back.LoadFrom("C:\\arch.dat"), S_OK);
  EXPECT_EQ(back.Records().size(), 1u);
  (void)eid;

  // No item has this id, so the update has to report a failure instead of adding a record.
  std::string missing = mail::MakeEntryId(store->Info().uid, mail::kMessage, 999999);
  SBinary missingBin{ULONG(missing.size()), reinterpret_cast<BYTE*>(missing.data())};
  EXPECT_TRUE(FAILED(a.UpdateRecord(folder->GetMAPIFolder(), &missingBin)));
}

}  // namespace
}  // namespace qm::testing
