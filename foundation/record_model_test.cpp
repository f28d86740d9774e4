// The record model: loading with exception grouping and public-record dropping, every save
// flag, access evaluation, the change-state reset and key lookup.
#include "foundation/record_model.h"

#include "foundation/folder_rules.h"
#include "foundation/test_support.h"

namespace qm {
namespace {

using testing::FoundationTest;

// Builds small record files in memory and checks what survives a save and a load, or what single
// record operations leave behind. The helpers put a name into field 1005, and Names joins those
// names in list order, so a whole file can be compared with one string such as "event,jan,feb".
// Records are handed over to their CPsFile while the tests go on using raw pointers, so the file
// must outlive them. In the save and load tests one side runs without flags, which pins a missing
// record or field on the flag under test.
class RecordModelTest : public FoundationTest {};

PsFieldDesc D(int16_t id, uint16_t type, uint32_t length) {
  PsFieldDesc d;
  d.id = id;
  d.type = type;
  d.length = length;
  return d;
}

// The length counts the terminating NUL, so "event" is stored as 6 bytes.
void AddText(CPsRecord* r, int16_t id, const std::string& text) {
  r->AddField(D(id, kFieldText, uint32_t(text.size() + 1)), reinterpret_cast<const uint8_t*>(text.c_str()));
}
void AddLong(CPsRecord* r, int16_t id, int32_t v) {
  uint8_t b[4];
  StoreLE32(b, uint32_t(v));
  r->AddField(D(id, kFieldLong, 4), b);
}
// Packs four little-endian 16-bit words: year, month, day, kind. A zero date with kind 4 is the
// end marker of a series.
void AddLink(CPsRecord* r, uint16_t y, uint16_t m, uint16_t d, uint16_t kind) {
  uint8_t b[8];
  StoreLE16(b, y), StoreLE16(b + 2, m), StoreLE16(b + 4, d), StoreLE16(b + 6, kind);
  r->AddField(D(kFidExceptionLink, kFieldExceptionLink, 8), b);
}
// The name goes in first, so Fields()[0] is the name field. A key of 0 means that no key field is
// added at all.
CPsRecord* Add(CPsFile* f, const std::string& name, int16_t status = 0, int32_t key = 0) {
  auto r = std::make_unique<CPsRecord>();
  r->m_header.status = status;
  AddText(r.get(), 1005, name);
  if (key) AddLong(r.get(), kFidKey, key);
  // Taken before the move, because r is null afterwards.
  CPsRecord* raw = r.get();
  f->AddRecord(std::move(r));
  return raw;
}
// Walks the file with its own cursor and leaves it at the end, so a test that needs a current
// record must position the file again after this call.
std::string Names(CPsFile& f) {
  std::string out;
  f.BeginRecords();
  while (CPsRecord* r = f.NextRecord()) out += (out.empty() ? "" : ",") + r->GetFieldText(1005);
  return out;
}

TEST_F(RecordModelTest, GroupsExceptionsBeforeTheirEndRecord) {
  CPsFile out;
  out.Header().type = TypeWord(DataKind::kDateBook);
  CPsRecord* ev = Add(&out, "event", 0, 9);
  uint8_t rule[162] = {};
  ev->AddField(D(kFidRepeatRule, kFieldRepeat, sizeof rule), rule);
  // The exceptions go in as 1 March, 7 January, 2 February, so only sorting by date can give jan,
  // feb, mar.
  AddLink(Add(&out, "mar", 0, 9), 2024, 3, 1, 2);
  AddLink(Add(&out, "jan", 0, 9), 2024, 1, 7, 1);
  AddLink(Add(&out, "feb", 0, 9), 2024, 2, 2, 3);
  AddLink(Add(&out, "end", 0, 9), 0, 0, 0, 4);
  // These two share key 9 but follow the end record, so grouping drops them and reports each in
  // the trace.
  AddLink(Add(&out, "orphan2", 0, 9), 2024, 5, 1, 2);
  AddLink(Add(&out, "orphan1", 0, 9), 2024, 4, 1, 2);
  ASSERT_EQ(out.Save("C:\\qm\\Ps_Date.PSD", 0), 0);

  SetTraceLevel(2);
  // The trace must be open before the grouped load that writes to it, and it is closed before the
  // text is read back.
  ASSERT_EQ(OpenTraceFile("C:\\qm\\trace.txt", "T"), 1);
  CPsFile grouped;
  ASSERT_EQ(grouped.Load("C:\\qm\\Ps_Date.PSD", kLoadGroupExceptions), 0);
  EXPECT_EQ(Names(grouped), "event,jan,feb,mar,end");
  CloseTraceFile(0);
  std::string trace = ReadText("C:\\qm\\trace.txt");
  // Dates print as month/day/year without leading zeros: the link 2024, 5, 1 with kind 2 becomes
  // "Changed 5/1/2024".
  EXPECT_NE(trace.find("series end: <Exception>  - Exc Changed 5/1/2024 Key = 9\r\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("series end: <Exception>  - Exc Changed 4/1/2024 Key = 9\r\n"), std::string::npos)
      << trace;

  // Without the flag the saved order stays, and the two records after the end marker are loaded as
  // well.
  CPsFile plain;
  ASSERT_EQ(plain.Load("C:\\qm\\Ps_Date.PSD", 0), 0);
  EXPECT_EQ(Names(plain), "event,mar,jan,feb,end,orphan2,orphan1");
  // A key shared by the event and its exceptions finds the first of them in list order.
  EXPECT_EQ(plain.FindRecord(9)->GetFieldText(1005), "event");
  // One event with a rule plus six records with exception links makes 7; the end marker counts
  // too.
  EXPECT_EQ(plain.RepeatRecords().size(), 7u);
}

TEST_F(RecordModelTest, DropsPublicRecordsOnRequest) {
  CPsFile out;
  // Folder type 1 marks a record as public. Both type 0 and a missing field keep it in the file
  // when public records are dropped.
  AddLong(Add(&out, "public"), kFidFolderType, 1);
  AddLong(Add(&out, "private"), kFidFolderType, 0);
  Add(&out, "plain");
  ASSERT_EQ(out.Save("C:\\qm\\Ps_P.PSD", 0), 0);
  CPsFile all, dropped;
  ASSERT_EQ(all.Load("C:\\qm\\Ps_P.PSD", 0), 0);
  ASSERT_EQ(dropped.Load("C:\\qm\\Ps_P.PSD", kLoadDropPublic), 0);
  EXPECT_EQ(Names(all), "public,private,plain");
  EXPECT_EQ(Names(dropped), "private,plain");
}

TEST_F(RecordModelTest, SaveFlags) {
  // Makes one record for each situation the flags tell apart. The third argument of Add is the
  // status: 0 unchanged, 1 added, 2 changed, 3 deleted.
  auto build = [](CPsFile* f) {
    f->Header().type = TypeWord(DataKind::kDateBook);
    Add(f, "unchanged", 0, 1);
    CPsRecord* added = Add(f, "added", 1, 2);
    // These three ids are the alarm fields that the filters further down remove.
    for (int16_t id : {2201, 2202, 2207}) AddLong(added, id, 1);
    CPsRecord* changed = Add(f, "changed", 2, 3);
    AddLong(changed, 2201, 1);
    AddLong(changed, 20000, 1);  // ids above 10000 are never written
    CPsRecord* locked = Add(f, "locked", 2, 4);
    // Locked outweighs changed: the status is 2, yet a changed-only save leaves this record out.
    locked->m_access |= kAccessLocked;
    Add(f, "deleted", 3, 5)->m_disposition = kDispDeleted;
    Add(f, "deferred", 2, 6)->m_disposition = kDispDeferred;
    CPsRecord* ev = Add(f, "event", 2, 7);
    AddText(ev, kFidIdentity, "ID7");
    uint8_t rule[162] = {};
    ev->AddField(D(kFidRepeatRule, kFieldRepeat, sizeof rule), rule);
    AddLink(Add(f, "exc", 0, 7), 2024, 1, 1, 2);  // inherits the event's identity and status
    // Has its own key and no exception link, so it does not take over the event's status and is
    // missing from a changed-only save, while "exc" is written.
    Add(f, "after", 0, 8);
  };
  const struct {
    uint32_t flags;
    const char* names;
  } cases[] = {
      {0, "unchanged,added,changed,locked,deleted,deferred,event,exc,after"},
      {kSaveChangedOnly, "added,changed,deleted,deferred,event,exc"},
      {kSaveNoDeleted, "unchanged,added,changed,locked,deferred,event,exc,after"},
      {kSaveNoRecords, ""},
      {kSaveNoDeferred, "unchanged,added,changed,locked,deleted,event,exc,after"},
      {kSaveNoLocked, "unchanged,added,changed,deleted,deferred,event,exc,after"},
  };
  // Both files are new for each row, so nothing a save does to its records can reach the next row.
  for (auto& c : cases) {
    CPsFile f, back;
    build(&f);
    ASSERT_EQ(f.Save("C:\\qm\\Ps_S.PSD", c.flags), 0);
    // Loaded without flags, so a name that is missing here was left out by Save.
    ASSERT_EQ(back.Load("C:\\qm\\Ps_S.PSD", 0), 0);
    EXPECT_EQ(Names(back), c.names) << c.flags;
  }

  // Field filters.
  auto fieldsOf = [](CPsFile& f, const char* name) {
    // Ids come out in field order, each followed by a blank, which is why the expected strings end
    // in one.
    std::string ids;
    f.BeginRecords();
    while (CPsRecord* r = f.NextRecord())
      if (r->GetFieldText(1005) == name)
        for (auto& fld : r->Fields()) ids += std::to_string(fld->Id()) + " ";
    return ids;
  };
  // Field 101 is the key. The alarm filter with the exception for added records keeps 2201, 2202
  // and 2207 in "added" (status 1) but takes 2201 from "changed" (status 2).
  const struct {
    uint32_t flags;
    const char* added;
    const char* changed;
  } filters[] = {
      {0, "1005 101 2201 2202 2207 ", "1005 101 2201 "},
      {kSaveNoKeyField, "1005 2201 2202 2207 ", "1005 2201 "},
      {kSaveNoAlarmFields, "1005 101 ", "1005 101 "},
      {kSaveNoAlarmFieldsUnlessAdded, "1005 101 2201 2202 2207 ", "1005 101 "},
  };
  for (auto& c : filters) {
    CPsFile f, back;
    build(&f);
    ASSERT_EQ(f.Save("C:\\qm\\Ps_S.PSD", c.flags), 0);
    ASSERT_EQ(back.Load("C:\\qm\\Ps_S.PSD", 0), 0);
    EXPECT_EQ(fieldsOf(back, "added"), c.added) << c.flags;
    EXPECT_EQ(fieldsOf(back, "changed"), c.changed) << c.flags;
    // The inherited identity is field 2 and is written ahead of the name, so the list starts with
    // "2 " under each of these filters.
    EXPECT_EQ(fieldsOf(back, "exc").substr(0, 2), "2 ") << "exception carries the event's identity";
  }
}

TEST_F(RecordModelTest, EvaluatesAccessFromFolderRulesAndField4) {
  CPsFolderTable table;
  // The base rights are 0x3; the two extra bits add 4 and 8 only for records outside the current
  // folder, whose id is set below as the bytes 1 and 2.
  table["Shared"].m_access = 0x3 | kAccessExtraWrite | kAccessExtraDelete;
  table["Shared"].m_folderFlag = 1;
  table["ReadOnly"].m_access = 0x1;
  CBinObj current("\x01\x02", 2);
  SetFolderRules(&table, &current, 0);
  // A null folder, a null id or a negative field4 leaves that field off the record. The id length
  // comes from strlen, so an id given here must not contain a zero byte.
  auto access = [](const char* folder, const char* folderId, int32_t field4, uint32_t* headerFlags) {
    CPsRecord r;
    if (folder) AddText(&r, kFidFolderName, folder);
    if (folderId)
      r.AddField(D(kFidFolderId, 13, uint32_t(strlen(folderId))), reinterpret_cast<const uint8_t*>(folderId));
    if (field4 >= 0) AddLong(&r, kFidAccess, field4);
    r.EvaluateAccess();
    if (headerFlags) *headerFlags = r.m_header.flags;
    return r.m_access;
  };
  uint32_t hf = 0;
  EXPECT_EQ(access(nullptr, nullptr, -1, nullptr), 15u);
  // Field 4 decides when it is present, but without bits 4 and 8: 0x10F gives 0x103. Further down
  // 0x106 gives 0x102, although the folder alone would give 0xF.
  EXPECT_EQ(access(nullptr, nullptr, 0x10F, nullptr), 0x103u);
  // The record lies in the current folder, so the extra rights are not added, and the folder's
  // flag 1 shows up in the header flags.
  EXPECT_EQ(access("Shared", "\x01\x02", -1, &hf), 0x3u);
  EXPECT_EQ(hf, 1u);
  EXPECT_EQ(access("Shared", "\x09", -1, nullptr), 0xFu);  // another folder: extra 4 and 8
  EXPECT_EQ(access("ReadOnly", "\x09", -1, &hf), 0x1u);
  EXPECT_EQ(hf, 0u);
  // A folder name without a rule gets the full 15, even with the current folder's id.
  EXPECT_EQ(access("Unknown", "\x01\x02", -1, nullptr), 15u);
  EXPECT_EQ(access("Shared", "\x09", 0x106, nullptr), 0x102u);
  // The rules were set from pointers to locals of this test, so they are cleared before those go
  // away.
  ClearFolderRules();
}

TEST_F(RecordModelTest, ResetChangeStates) {
  // Status 3 turns the disposition into deleted, replacing invalid but not deferred. With other
  // statuses invalid and deferred are the values to keep, while 0x11 is wiped. The locked column
  // holds an access mask, not a yes or no.
  const struct {
    int16_t status;
    uint32_t disposition, locked;
    int16_t statusAfter;
    uint32_t dispositionAfter;
    uint16_t changeAfter;
  } cases[] = {
      {2, 0, 0, 0, 0, 0},
      {3, 0, 0, 0, kDispDeleted, 0},
      {3, kDispInvalid, 0, 0, kDispDeleted, 0},
      {2, kDispInvalid, 0, 0, kDispInvalid, 0},
      {3, kDispDeferred, 0, 0, kDispDeferred, 0},
      {1, 0x11, 0, 0, 0, 0},
      {2, 0, kAccessLocked, 2, 0, 2},
  };
  for (auto& c : cases) {
    CPsFile f;
    CPsRecord* r = Add(&f, "r", c.status);
    r->m_disposition = c.disposition;
    r->m_access |= c.locked;
    r->m_matched = 1;
    r->Fields()[0]->SetChangeState(2);
    r->Fields()[0]->m_workMark = 99;
    // A locked record keeps its status 2 and its field's change state 2, but its match mark and
    // work mark are still zeroed.
    f.ResetChangeStates();
    EXPECT_EQ(r->m_header.status, c.statusAfter);
    EXPECT_EQ(r->m_disposition, c.dispositionAfter) << c.status << " " << c.disposition;
    EXPECT_EQ(r->m_matched, 0u);
    EXPECT_EQ(r->Fields()[0]->ChangeState(), c.changeAfter);
    EXPECT_EQ(r->Fields()[0]->m_workMark, 0u);
  }
}

TEST_F(RecordModelTest, FieldsAndRecordCopies) {
  CPsFile f;
  CPsRecord* r = Add(&f, "x", 2, 42);
  AddLong(r, 4, 7);
  AddLong(r, 5000, 1);
  AddLong(r, 5000, 2);  // a later field of one id wins the index
  int32_t v = 0;
  EXPECT_TRUE(r->GetFieldLong(5000, &v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(r->SetFieldLong(5000, 9));
  // The other field 5000 stays in the list without an index entry, so FindField misses it and only
  // the search through the list finds it.
  r->RemoveField(5000);  // the first of that id leaves list and index
  EXPECT_EQ(r->FindField(5000), nullptr);
  EXPECT_NE(r->FindFieldBySearch(5000), nullptr);
  // The 7 is the value stored in field 4 above.
  EXPECT_EQ(r->GetAccessFlags(), 7u);
  PsDate d;
  EXPECT_FALSE(r->GetFieldDate(1005, &d));  // wrong type gives the empty value
  EXPECT_EQ(r->GetFieldText(4), "");

  // Both the original and the copy carry key 42; once the copy is added to the index, lookup
  // returns it instead of the original.
  f.RebuildIndex();
  CPsRecord* copy = nullptr;
  ASSERT_EQ(f.AddRecordCopy(*r, &copy), 0);
  EXPECT_EQ(copy->m_header.status, 2);
  EXPECT_EQ(copy->m_disposition, 0u);
  EXPECT_EQ(copy->Fields().size(), r->Fields().size());
  EXPECT_EQ(f.FindRecord(42), copy);  // the copy is indexed
  EXPECT_EQ(f.FindRecord(0), nullptr);
}

// The Date Book's additions: repeat blocks, typed stores, flag words, field backups and copies.
TEST_F(RecordModelTest, RepeatBlocksTypedStoresAndFieldBackups) {
  CPsFile f;
  CPsRecord* r = Add(&f, "event");
  uint8_t block[kPsRepeatBlockSize];
  // A nonzero fill, so that the zeros counted afterwards must come from the call.
  std::memset(block, 0xAA, sizeof block);
  EXPECT_EQ(r->GetRepeatBlock(block), 0);  // none: cleared
  EXPECT_EQ(std::count(block, block + sizeof block, 0), long(sizeof block));
  uint8_t shortRule[100] = {1};
  r->AddField(D(kFidRepeatRule, kFieldRepeat, sizeof shortRule), shortRule);
  EXPECT_EQ(r->GetRepeatBlock(block), 0);  // another length counts as none
  r->RemoveField(kFidRepeatRule);
  uint8_t rule[kPsRepeatBlockSize] = {7};
  r->AddField(D(kFidRepeatRule, kFieldRepeat, sizeof rule), rule);
  EXPECT_EQ(r->GetRepeatBlock(block), 1);
  EXPECT_EQ(block[0], 7);

  // Typed stores go only into existing fields of their type and length.
  uint8_t six[6] = {};
  // Date and time fields are both 6 bytes long, so the refused date store into the time field
  // below can fail only on the type.
  r->AddField(D(kFidDbStartDate, kFieldDate, 6), six);
  r->AddField(D(kFidDbStartTime, kFieldTime, 6), six);
  uint8_t one = 0;
  r->AddField(D(kFidDbAllDay, kFieldByte, 1), &one);
  EXPECT_EQ(r->SetFieldDate(kFidDbStartDate, PsDate{2026, 7, 9}), 1);
  EXPECT_EQ(r->SetFieldTime(kFidDbStartTime, PsTime{13, 5, 0}), 1);
  EXPECT_EQ(r->SetFieldByte(kFidDbAllDay, 1), 1);
  EXPECT_EQ(r->SetFieldDate(kFidDbStartTime, PsDate{2026, 7, 9}), 0);
  EXPECT_EQ(r->SetFieldDate(kFidDbEndDate, PsDate{2026, 7, 9}), 0);
  // Refused because the record has no link field yet; the same store works once AddLink has
  // created one.
  EXPECT_EQ(r->SetExceptionLink(PsExceptionLink{2026, 7, 9, 1}), 0);
  AddLink(r, 0, 0, 0, 0);
  EXPECT_EQ(r->SetExceptionLink(PsExceptionLink{2026, 7, 9, 2}), 1);
  PsExceptionLink link;
  ASSERT_TRUE(r->GetExceptionLink(&link));
  EXPECT_EQ(link.year * 10000 + link.month * 100 + link.day, 20260709);
  EXPECT_EQ(link.kind, 2);
  EXPECT_EQ(r->GetFieldByte(kFidDbAllDay), 1);

  // Flag words: the low 16 bits of the one 32-bit word.
  r->FindField(kFidDbAllDay)->SetFlags(0x10201);
  // Starts as 5 so that a stale value would show; a missing field must set it to 0 as well as
  // return 0.
  uint16_t flags = 5;
  EXPECT_EQ(r->GetFieldFlags(kFidDbAllDay, &flags), 1);
  EXPECT_EQ(flags, 0x0201);
  EXPECT_EQ(r->GetFieldFlags(kFidDbNote, &flags), 0);
  EXPECT_EQ(flags, 0);

  // A second backup keeps the first; restoring without a backup changes nothing.
  ASSERT_EQ(r->SaveFieldBackup(kFidDbStartDate), 0);
  r->SetFieldDate(kFidDbStartDate, PsDate{2030, 1, 1});
  ASSERT_EQ(r->SaveFieldBackup(kFidDbStartDate), 0);
  r->RestoreFieldBackup(kFidDbStartDate);
  PsDate date;
  r->GetFieldDate(kFidDbStartDate, &date);
  EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 20260709);
  r->RestoreFieldBackup(kFidDbStartTime);
  PsTime time;
  r->GetFieldTime(kFidDbStartTime, &time);
  EXPECT_EQ(time.hour * 100 + time.minute, 1305);
  // A missing field also returns 0, so 0 does not prove that a backup exists. Backups are fields
  // of the same record, at the id plus kPsFieldBackupOffset.
  EXPECT_EQ(r->SaveFieldBackup(kFidDbNote), 0);
  EXPECT_EQ(r->FindField(kFidDbNote + kPsFieldBackupOffset), nullptr);

  // A copied field: change state 1 and visit mark 99.
  CPsRecord other;
  EXPECT_EQ(other.CopyFieldFrom(*r, kFidDbNote), 0);
  EXPECT_EQ(other.CopyFieldFrom(*r, kFidDbStartTime), 1);
  const CPsField* copied = other.FindField(kFidDbStartTime);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->ChangeState(), 1);
  EXPECT_EQ(copied->m_workMark, kPsVisitMarkCopied);
}

TEST_F(RecordModelTest, InsertMarkBookmarkAndDateBookCopies) {
  CPsFile f;
  f.Header().type = TypeWord(DataKind::kDateBook);
  Add(&f, "a");
  CPsRecord* b = Add(&f, "b", 2);
  b->m_header.flags = 0x30;
  b->m_disposition = 0x32;
  Add(&f, "c");
  // No insert mark: nothing is inserted.
  CPsRecord* copy = b;
  EXPECT_EQ(f.InsertRecordCopyBefore(*b, &copy), 0);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(f.ReturnToBookmark(), nullptr);
  EXPECT_EQ(Names(f), "a,b,c");

  // Names has run the cursor to the end, so b must be made current again before it can be
  // bookmarked.
  f.BeginRecords();
  f.NextRecord();
  f.NextRecord();  // b
  f.SaveBookmark();
  f.NextRecord();
  EXPECT_EQ(f.ReturnToBookmark(), b);
  ASSERT_EQ(f.InsertRecordCopyAfter(*b, &copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_header.flags, 0x30u);  // a Date Book copy keeps both header words
  EXPECT_EQ(copy->m_header.status, 2);
  EXPECT_EQ(copy->m_disposition, 0u);
  EXPECT_EQ(f.NextRecord()->GetFieldText(1005), "c");  // the copy is the current position
  // Placement follows the mark at b, not the cursor, which is on "c" by now: the copy of "a" lands
  // before the first b. A null result pointer is accepted.
  ASSERT_EQ(f.InsertRecordCopyBefore(*f.Records().front(), nullptr), 0);
  EXPECT_EQ(Names(f), "a,a,b,b,c");
  EXPECT_EQ(f.GetCount(), 5);

  // Other kinds start the header's bits at 0.
  CPsFile address;
  address.Header().type = TypeWord(DataKind::kAddressBook);
  // The source may belong to another file. Only the flags are reset here; status 2 is still
  // carried over.
  ASSERT_EQ(address.AddRecordCopy(*b, &copy), 0);
  EXPECT_EQ(copy->m_header.flags, 0u);
  EXPECT_EQ(copy->m_header.status, 2);
}

TEST_F(RecordModelTest, DateBookDescriptionsAndNotes) {
  // Blanks around the parentheses, a missing closing one and trailing blanks do not count, but a
  // leading blank and the text inside the parentheses do.
  struct {
    const char* a;
    const char* b;
    bool equal;
  } const descriptions[] = {
      {"Lunch", "Lunch", true},
      {"Lunch (Bob)", "Lunch  ( Bob )", true},
      {"Lunch (Bob)", "Lunch (Ann)", false},
      {"Lunch (Bob", "Lunch (Bob)", true},
      {"Lunch ", "Lunch", true},
      {" Lunch", "Lunch", false},
  };
  for (const auto& c : descriptions) EXPECT_EQ(CompareDescriptions(c.a, c.b), c.equal) << c.a << "|" << c.b;
  // The result is 0 for equal notes, the reverse of CompareDescriptions, which returns true.
  EXPECT_EQ(CompareNotes("a b  ", "a b"), 0);
  EXPECT_NE(CompareNotes("a b", "a c"), 0);

  // Hour 0 stays 0 instead of becoming 12, noon is pm, and 13 becomes 1. Minutes take two digits,
  // so 5 prints as 05.
  struct {
    uint16_t hour, minute;
    const char* text;
  } const times[] = {{0, 30, "Dentist, 7/9/2026, 0:30am"},
                     {12, 5, "Dentist, 7/9/2026, 12:05pm"},
                     {13, 5, "Dentist, 7/9/2026, 1:05pm"},
                     {23, 59, "Dentist, 7/9/2026, 11:59pm"}};
  for (const auto& c : times) {
    CPsRecord r;
    AddText(&r, kFidDbDescription, "Dentist");
    uint8_t six[6];
    StoreLE16(six, 2026), StoreLE16(six + 2, 7), StoreLE16(six + 4, 9);
    r.AddField(D(kFidDbStartDate, kFieldDate, 6), six);
    // The buffer is reused for the time, yet the text must still show 7/9/2026, so the record has
    // to hold its own bytes of the date.
    StoreLE16(six, c.hour), StoreLE16(six + 2, c.minute), StoreLE16(six + 4, 0);
    r.AddField(D(kFidDbStartTime, kFieldTime, 6), six);
    std::string text;
    DescribeDateBookFields(r, &text);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace qm
