// The record comparison: what the handheld changed, added and deleted is marked in the current
// file field by field; content matches of keyless records, public folders and private records.
#include "conduit/engine/record_compare.h"

#include <gtest/gtest.h>

#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "foundation/keep_alive.h"
#include "foundation/test_support.h"

namespace qm::testing {
namespace {

// Ids for the records built here; kName also goes to RunTableCompare as the key field, while
// kPrivate and kCategory are wired into the profile below.
constexpr int16_t kName = 1102, kPhone = 1301, kPrivate = 1012, kCategory = 1006;
// Goes into the profile as a bare pointer without a count, so the closing 0 is all that can mark
// its end. The first entry is kPhone, which is why two records with different phones can still
// match by content.
const int16_t kExclusions[] = {1301, 1311, 1006, 0};

// Keeps only a pointer to kExclusions, which has static storage and so outlives each comparison.
const CConduitProfile kProfile = [] {
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kAddressBook);
  p.compare.contentExclusions = kExclusions;
  p.compare.privateField = kPrivate;
  p.compare.categoryField = kCategory;
  return p;
}();

// Describes one record for Put. A zero, empty or false member means the record gets no such field
// at all, so {4, "Gone", "", 1} is a keyed record in a public folder without a phone, and {4,
// "Gone", "", 0, true} a private one outside such folders.
struct Fields {
  int32_t key = 0;
  std::string name;
  std::string phone;
  int32_t folderType = 0;
  bool isPrivate = false;
};

// Builds the record, hands it to the file and returns a plain pointer for later checks. The file
// owns the record, so the pointer ends with the file's next DeleteAllRecords.
CPsRecord* Put(CPsFile& file, const Fields& f) {
  auto r = std::make_unique<CPsRecord>();
  auto text = [&](int16_t id, const std::string& value) {
    if (value.empty()) return;
    PsFieldDesc d;
    d.id = id;
    d.type = kFieldText;
    // The length counts the closing zero: "555" is stored as 4 bytes.
    d.length = uint32_t(value.size() + 1);
    r->AddField(d, reinterpret_cast<const uint8_t*>(value.c_str()));
  };
  auto number = [&](int16_t id, int32_t value) {
    PsFieldDesc d;
    d.id = id;
    d.type = kFieldLong;
    d.length = 4;
    r->AddField(d, reinterpret_cast<const uint8_t*>(&value));
  };
  // Key 0 leaves the field out, which is how the tests make a keyless record.
  if (f.key) number(kFidKey, f.key);
  text(kName, f.name);
  text(kPhone, f.phone);
  if (f.folderType) number(kFidFolderType, f.folderType);
  if (f.isPrivate) {
    PsFieldDesc d;
    d.id = kPrivate;
    d.type = kFieldByte;
    d.length = 1;
    const uint8_t one = 1;
    r->AddField(d, &one);
  }
  // Taken before the move, after which r is empty.
  CPsRecord* raw = r.get();
  file.AddRecord(std::move(r));
  file.RebuildIndex();
  return raw;
}

class CompareTest : public FoundationTest {
 protected:
  // The inputs point at the fixture's own files. What is not set here keeps its default: no held
  // copies, no folder for new records, no private options. Tests change the returned copy before
  // they build the compare.
  CompareInputs Inputs(int32_t method) {
    CompareInputs in;
    in.newFile = &fresh_;
    in.current = &current_;
    in.profile = &kProfile;
    in.syncMethod = method;
    in.categoryOption = 0;
    return in;
  }
  std::vector<int32_t> Keys() {
    std::vector<int32_t> keys;
    for (const auto& r : current_.Records()) {
      // Starts at 0 for each record, so a keyless one is listed as 0 rather than with the key of
      // the record before it.
      int32_t key = 0;
      r->GetFieldLong(kFidKey, &key);
      keys.push_back(key);
    }
    return keys;
  }
  // Each test gets a fixture of its own, but the cases looped over within one test share these
  // files and must empty them first.
  CPsFile fresh_, current_;
};

// Covers the three outcomes for a keyed record: key 1 is equal, key 2 differs in the phone alone,
// and key 3 has no counterpart and is appended to the current file.
TEST_F(CompareTest, KeyedRecordsAreComparedFieldByField) {
  Put(fresh_, {1, "Smith", "555"});
  Put(fresh_, {2, "Jones", "777"});
  Put(fresh_, {3, "New", ""});
  CPsRecord* smith = Put(current_, {1, "Smith", "555"});
  CPsRecord* jones = Put(current_, {2, "Jones", "111"});
  CRecordCompare compare(Inputs(kSyncSynchronize));
  ASSERT_EQ(compare.RunTableCompare(kName, false), 0);
  EXPECT_EQ(smith->m_header.status, kRecUnchanged);
  EXPECT_EQ(jones->m_header.status, kRecModified);
  EXPECT_EQ(jones->GetFieldText(kPhone), "777");
  // A replaced value gives the field state 2, and the equal name beside it stays at 0, so the
  // marks tell which fields to update.
  EXPECT_EQ(jones->FindField(kPhone)->ChangeState(), 2);
  EXPECT_EQ(jones->FindField(kName)->ChangeState(), 0);
  ASSERT_EQ(current_.GetCount(), 3);
  EXPECT_EQ(current_.Records().back()->m_header.status, kRecAdded);
  EXPECT_EQ(current_.Records().back()->GetFieldText(kName), "New");
}

// Texts come back from the handheld with CR LF wherever they break a line: a desktop text that
// breaks its lines with a line feed alone is no different for that.
TEST_F(CompareTest, LineEndsAloneAreNoChange) {
  struct Case {
    const char* desktop;
    const char* handheld;
    bool changed;
  };
  // Only the CR that belongs to a CR LF pair is disregarded: a second CR, as in the last case, is
  // a change, and so is a space in place of the line break.
  const Case cases[] = {{"two\nlines", "two\r\nlines", false},
                        {"two\r\nlines", "two\r\nlines", false},
                        {"two\nlines", "two\r\nlines!", true},
                        {"two\nlines", "two lines", true},
                        {"two\nlines", "two\r\r\nlines", true}};
  for (const Case& c : cases) {
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    Put(fresh_, {1, "Smith", c.handheld});
    CPsRecord* d = Put(current_, {1, "Smith", c.desktop});
    CRecordCompare compare(Inputs(kSyncSynchronize));
    ASSERT_EQ(compare.RunTableCompare(kName, false), 0);
    EXPECT_EQ(d->m_header.status, c.changed ? kRecModified : kRecUnchanged) << c.handheld;
    // When nothing changed, the desktop's own bytes stay, bare line feed included; the handheld's
    // spelling of the line end is not copied over.
    EXPECT_EQ(d->GetFieldText(kPhone), c.changed ? c.handheld : c.desktop) << c.handheld;
  }
}

TEST_F(CompareTest, AContentMatchTakesTheHandheldKeyExceptUnderHandheldUpdatesDesktop) {
  for (int32_t method : {kSyncSynchronize, kSyncHandheldToDesktop}) {
    SCOPED_TRACE(method);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    Put(fresh_, {9, "Smith", "555"});
    CPsRecord* desktop = Put(current_, {0, "Smith", "111"});  // phones do not count
    CRecordCompare compare(Inputs(method));
    ASSERT_EQ(compare.RunTableCompare(kName, method == kSyncHandheldToDesktop), 0);
    if (method == kSyncSynchronize) {
      EXPECT_EQ(Keys(), (std::vector<int32_t>{9}));
      // State 1 marks a field the record did not have before, here the key taken from the
      // handheld's record.
      EXPECT_EQ(desktop->FindField(kFidKey)->ChangeState(), 1);
      EXPECT_EQ(desktop->m_header.status, kRecUnchanged);  // matched by content: not marked modified
    } else {
      // One record carries the key: the handheld's, added as new.
      EXPECT_EQ(Keys(), (std::vector<int32_t>{0, 9}));
      EXPECT_EQ(current_.Records().back()->m_header.status, kRecAdded);
    }
  }
}

TEST_F(CompareTest, ContentMatchesFollowTheNewFilesOrder) {
  Put(fresh_, {9, "Smith", ""});
  Put(fresh_, {10, "Smith", ""});
  Put(fresh_, {0, "Jones", ""});  // keyless: added as a keyless record, a candidate from then on
  Put(fresh_, {11, "Jones", ""});
  Put(current_, {0, "Smith", ""});
  Put(current_, {0, "Smith", ""});
  CRecordCompare compare(Inputs(kSyncSynchronize));
  ASSERT_EQ(compare.RunTableCompare(kName, false), 0);
  // Key 9 takes the first Smith; that one is then keyed, so 10 takes the second. The keyless Jones
  // is appended as a third record and 11 pairs with it, which leaves three records instead of
  // four.
  EXPECT_EQ(Keys(), (std::vector<int32_t>{9, 10, 11}));
}

// The new file stays empty, so each current record is missing from the handheld, and the case's
// settings alone decide whether it is marked deleted.
TEST_F(CompareTest, DeletesRespectPublicFoldersAndHiddenPrivateRecords) {
  struct Case {
    const char* what;
    Fields record;
    int32_t method, publicDeletes, oneTime, privateWas;
    int16_t status;
    uint32_t disposition = 0;
  };
  const Case cases[] = {
      {"plain record", {4, "Gone", ""}, kSyncSynchronize, 0, 0, 0, kRecDeleted},
      {"public, no right", {4, "Gone", "", 1}, kSyncSynchronize, 0, 0, 0, kRecUnchanged},
      {"public, right", {4, "Gone", "", 1}, kSyncSynchronize, 1, 0, 0, kRecDeleted},
      {"public, method 3", {4, "Gone", "", 1}, kSyncHandheldToDesktop, 1, 0, 0, kRecUnchanged},
      {"public, method 3, one-time bit", {4, "Gone", "", 1}, kSyncHandheldToDesktop, 1, 8, 0, kRecDeleted},
      // Hidden from the handheld until now: the load dropped the handheld id it no longer holds.
      {"private, hidden until now", {0, "Gone", "", 0, true}, kSyncSynchronize, 0, 0, 1, kRecUnchanged},
      // Kept by the handheld while the setting was on, and deleted there now.
      {"private, kept by the handheld", {4, "Gone", "", 0, true}, kSyncSynchronize, 0, 0, 1, kRecDeleted},
      {"private, seen before", {4, "Gone", "", 0, true}, kSyncSynchronize, 0, 0, 0, kRecDeleted},
      // A private record the load kept off the table stays, and stays out of the save.
      {"private, kept off",
       {4, "Gone", "", 0, true},
       kSyncSynchronize,
       0,
       0,
       0,
       kRecUnchanged,
       kDispDeferred},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current_.DeleteAllRecords();
    CPsRecord* d = Put(current_, c.record);
    d->m_disposition = c.disposition;
    CompareInputs in = Inputs(c.method);
    in.publicDeletes = c.publicDeletes;
    // The value 8 in the table is bit 3, which lets the handheld-to-desktop method touch public
    // records.
    in.oneTimeFlags = c.oneTime;
    in.privateWasOption = c.privateWas;
    CRecordCompare compare(in);
    ASSERT_EQ(compare.RunTableCompare(kName, false), 0);
    EXPECT_EQ(d->m_header.status, c.status);
    // Only the case that sets a disposition makes a claim about it: the comparison must leave it
    // as it was.
    if (c.disposition) {
      EXPECT_EQ(d->m_disposition, c.disposition);
    }
  }
}

TEST_F(CompareTest, NewRecordsTakeTheDataStoresFolder) {
  Put(fresh_, {3, "New", ""});
  CompareInputs in = Inputs(kSyncSynchronize);
  in.folderType = 2;
  in.folderName = "Contacts";
  CRecordCompare compare(in);
  ASSERT_EQ(compare.RunTableCompare(kName, false), 0);
  CPsRecord& added = *current_.Records().back();
  // Starts at a value other than the expected 2, so a read that finds nothing cannot pass.
  int32_t type = 0;
  EXPECT_TRUE(added.GetFieldLong(kFidFolderType, &type));
  EXPECT_EQ(type, 2);
  EXPECT_EQ(added.GetFieldText(kFidFolderName), "Contacts");
}

// The lengths sit around kMaxFieldCopy, 6000 bytes with the closing zero: 5999 characters fit
// exactly, while 6000 and 7000 are cut to 5999.
TEST_F(CompareTest, AMergedCategoryIsStoredWithItsEndWithinTheLongestValue) {
  auto category = [](CPsRecord& r, const std::string& text) {
    PsFieldDesc d;
    d.id = kCategory;
    d.type = kFieldText;
    d.length = uint32_t(text.size() + 1);
    r.AddField(d, reinterpret_cast<const uint8_t*>(text.c_str()));
  };
  for (size_t length : {size_t(12), size_t(5999), size_t(6000), size_t(7000)}) {
    SCOPED_TRACE(length);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    category(*Put(fresh_, {1, "Smith", ""}), std::string(length, 'x'));
    CPsRecord* d = Put(current_, {1, "Smith", ""});
    category(*d, "Old");
    CompareInputs in = Inputs(kSyncSynchronize);
    in.categoryOption = 1;
    in.storeCode = kStoreSchedPlus;  // the handheld's name replaces the text
    CRecordCompare compare(in);
    ASSERT_EQ(compare.RunTableCompare(kName, false), 0);
    const CPsField* f = d->FindField(kCategory);
    ASSERT_NE(f, nullptr);
    const size_t kept = std::min<size_t>(length, 5999);
    // For 12 characters the field is 13 bytes long; for 7000 it is 6000.
    EXPECT_EQ(f->Length(), kept + 1);
    EXPECT_EQ(f->Data()[kept], 0) << "the text ends within the field";
    EXPECT_EQ(PsFieldText(*f), std::string(kept, 'x'));
    EXPECT_EQ(d->m_header.status, kRecModified);
  }
}

TEST_F(CompareTest, AMissingFileSkipsAndAFailedCheckEndsThePass) {
  CompareInputs in = Inputs(kSyncSynchronize);
  in.newFile = nullptr;
  // Without a new file there is nothing to compare, and that counts as success.
  EXPECT_EQ(CRecordCompare(in).RunTableCompare(kName, false), 0);

  Put(fresh_, {1, "Smith", "777"});
  Put(fresh_, {2, "Jones", "777"});
  CPsRecord* smith = Put(current_, {1, "Smith", "555"});
  CPsRecord* jones = Put(current_, {2, "Jones", "555"});
  // Static because a lambda passed as a plain function pointer cannot capture a local; set to 0
  // separately, as a static keeps its value when the test runs again in one process.
  static int calls;
  calls = 0;
  // The first call succeeds and the second fails, so the pass ends after Smith is compared and
  // before Jones is.
  SetHandheldCommCheck(
      [](const char*, int32_t) -> Status { return ++calls > 1 ? Status(0x2004 & 0x7FFF) : 0; });
  EXPECT_NE(CRecordCompare(Inputs(kSyncSynchronize)).RunTableCompare(kName, false), 0);
  // The check is global and would otherwise reach into later tests. The line above is an EXPECT,
  // so this runs even when it fails.
  SetHandheldCommCheck(nullptr);
  EXPECT_EQ(smith->m_header.status, kRecModified);  // marks made so far stay
  EXPECT_EQ(jones->m_header.status, kRecUnchanged);
}

}  // namespace
}  // namespace qm::testing
