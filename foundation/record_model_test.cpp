// The record model: loading with exception grouping and public-record dropping, every save
// flag, access evaluation, the change-state reset and key lookup.
#include "foundation/record_model.h"

#include "foundation/folder_rules.h"
#include "foundation/test_support.h"

namespace qm {
namespace {

using testing::FoundationTest;

class RecordModelTest : public FoundationTest {};

PsFieldDesc D(int16_t id, uint16_t type, uint32_t length) {
  PsFieldDesc d;
  d.id = id;
  d.type = type;
  d.length = length;
  return d;
}

void AddText(CPsRecord* r, int16_t id, const std::string& text) {
  r->AddField(D(id, kFieldText, uint32_t(text.size() + 1)), reinterpret_cast<const uint8_t*>(text.c_str()));
}
void AddLong(CPsRecord* r, int16_t id, int32_t v) {
  uint8_t b[4];
  StoreLE32(b, uint32_t(v));
  r->AddField(D(id, kFieldLong, 4), b);
}
void AddLink(CPsRecord* r, uint16_t y, uint16_t m, uint16_t d, uint16_t kind) {
  uint8_t b[8];
  StoreLE16(b, y), StoreLE16(b + 2, m), StoreLE16(b + 4, d), StoreLE16(b + 6, kind);
  r->AddField(D(kFidExceptionLink, kFieldExceptionLink, 8), b);
}
CPsRecord* Add(CPsFile* f, const std::string& name, int16_t status = 0, int32_t key = 0) {
  auto r = std::make_unique<CPsRecord>();
  r->m_header.status = status;
  AddText(r.get(), 1005, name);
  if (key) AddLong(r.get(), kFidKey, key);
  CPsRecord* raw = r.get();
  f->AddRecord(std::move(r));
  return raw;
}
std::string Names(CPsFile& f) {
  std::string out;
  f.BeginRecords();
  while (CPsRecord* r = f.NextRecord()) out += (out.empty() ? "" : ",") + r->GetFieldText(1005);
  return out;
}

TEST_F(RecordModelTest, GroupsExceptionsBeforeTheirEndRecord) {
  CPsFile out;
  out.Header().type = kDateBook;
  CPsRecord* ev = Add(&out, "event", 0, 9);
  uint8_t rule[162] = {};
  ev->AddField(D(kFidRepeatRule, kFieldRepeat, sizeof rule), rule);
  AddLink(Add(&out, "mar", 0, 9), 2024, 3, 1, 2);
  AddLink(Add(&out, "jan", 0, 9), 2024, 1, 7, 1);
  AddLink(Add(&out, "feb", 0, 9), 2024, 2, 2, 3);
  AddLink(Add(&out, "end", 0, 9), 0, 0, 0, 4);
  AddLink(Add(&out, "orphan2", 0, 9), 2024, 5, 1, 2);
  AddLink(Add(&out, "orphan1", 0, 9), 2024, 4, 1, 2);
  ASSERT_EQ(out.Save("C:\\qm\\Ps_Date.PSD", 0), 0);

  SetTraceLevel(2);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\trace.txt", "T"), 1);
  CPsFile grouped;
  ASSERT_EQ(grouped.Load("C:\\qm\\Ps_Date.PSD", kLoadGroupExceptions), 0);
  EXPECT_EQ(Names(grouped), "event,jan,feb,mar,end");
  CloseTraceFile(0);
  std::string trace = ReadText("C:\\qm\\trace.txt");
  EXPECT_NE(trace.find("series end: <Exception>  - Exc Changed 5/1/2024 Key = 9\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("series end: <Exception>  - Exc Changed 4/1/2024 Key = 9\r\n"), std::string::npos) << trace;

  CPsFile plain;
  ASSERT_EQ(plain.Load("C:\\qm\\Ps_Date.PSD", 0), 0);
  EXPECT_EQ(Names(plain), "event,mar,jan,feb,end,orphan2,orphan1");
  // A key shared by the event and its exceptions finds the first of them in list order.
  EXPECT_EQ(plain.FindRecord(9)->GetFieldText(1005), "event");
  EXPECT_EQ(plain.RepeatRecords().size(), 7u);
}

TEST_F(RecordModelTest, DropsPublicRecordsOnRequest) {
  CPsFile out;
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
  auto build = [](CPsFile* f) {
    f->Header().type = kDateBook;
    Add(f, "unchanged", 0, 1);
    CPsRecord* added = Add(f, "added", 1, 2);
    for (int16_t id : {2201, 2202, 2207}) AddLong(added, id, 1);
    CPsRecord* changed = Add(f, "changed", 2, 3);
    AddLong(changed, 2201, 1);
    AddLong(changed, 20000, 1);  // ids above 10000 are never written
    CPsRecord* locked = Add(f, "locked", 2, 4);
    locked->m_access |= kAccessLocked;
    Add(f, "deleted", 3, 5)->m_disposition = kDispDeleted;
    Add(f, "deferred", 2, 6)->m_disposition = kDispDeferred;
    CPsRecord* ev = Add(f, "event", 2, 7);
    AddText(ev, kFidIdentity, "ID7");
    uint8_t rule[162] = {};
    ev->AddField(D(kFidRepeatRule, kFieldRepeat, sizeof rule), rule);
    AddLink(Add(f, "exc", 0, 7), 2024, 1, 1, 2);  // inherits the event's identity and status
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
  for (auto& c : cases) {
    CPsFile f, back;
    build(&f);
    ASSERT_EQ(f.Save("C:\\qm\\Ps_S.PSD", c.flags), 0);
    ASSERT_EQ(back.Load("C:\\qm\\Ps_S.PSD", 0), 0);
    EXPECT_EQ(Names(back), c.names) << c.flags;
  }

  // Field filters.
  auto fieldsOf = [](CPsFile& f, const char* name) {
    std::string ids;
    f.BeginRecords();
    while (CPsRecord* r = f.NextRecord())
      if (r->GetFieldText(1005) == name)
        for (auto& fld : r->Fields()) ids += std::to_string(fld->Id()) + " ";
    return ids;
  };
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
    EXPECT_EQ(fieldsOf(back, "exc").substr(0, 2), "2 ") << "exception carries the event's identity";
  }
}

TEST_F(RecordModelTest, EvaluatesAccessFromFolderRulesAndField4) {
  CPsFolderTable table;
  table["Shared"].m_access = 0x3 | kAccessExtraWrite | kAccessExtraDelete;
  table["Shared"].m_folderFlag = 1;
  table["ReadOnly"].m_access = 0x1;
  CBinObj current("\x01\x02", 2);
  SetFolderRules(&table, &current, 0);
  auto access = [](const char* folder, const char* folderId, int32_t field4, uint32_t* headerFlags) {
    CPsRecord r;
    if (folder) AddText(&r, kFidFolderName, folder);
    if (folderId) r.AddField(D(kFidFolderId, 13, uint32_t(strlen(folderId))), reinterpret_cast<const uint8_t*>(folderId));
    if (field4 >= 0) AddLong(&r, kFidAccess, field4);
    r.EvaluateAccess();
    if (headerFlags) *headerFlags = r.m_header.flags;
    return r.m_access;
  };
  uint32_t hf = 0;
  EXPECT_EQ(access(nullptr, nullptr, -1, nullptr), 15u);
  EXPECT_EQ(access(nullptr, nullptr, 0x10F, nullptr), 0x103u);
  EXPECT_EQ(access("Shared", "\x01\x02", -1, &hf), 0x3u);
  EXPECT_EQ(hf, 1u);
  EXPECT_EQ(access("Shared", "\x09", -1, nullptr), 0xFu);  // another folder: extra 4 and 8
  EXPECT_EQ(access("ReadOnly", "\x09", -1, &hf), 0x1u);
  EXPECT_EQ(hf, 0u);
  EXPECT_EQ(access("Unknown", "\x01\x02", -1, nullptr), 15u);
  EXPECT_EQ(access("Shared", "\x09", 0x106, nullptr), 0x102u);
  ClearFolderRules();
}

TEST_F(RecordModelTest, ResetChangeStates) {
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
  r->RemoveField(5000);  // the first of that id leaves list and index
  EXPECT_EQ(r->FindField(5000), nullptr);
  EXPECT_NE(r->FindFieldBySearch(5000), nullptr);
  EXPECT_EQ(r->GetAccessFlags(), 7u);
  PsDate d;
  EXPECT_FALSE(r->GetFieldDate(1005, &d));  // wrong type gives the empty value
  EXPECT_EQ(r->GetFieldText(4), "");

  f.RebuildIndex();
  CPsRecord* copy = nullptr;
  ASSERT_EQ(f.AddRecordCopy(*r, &copy), 0);
  EXPECT_EQ(copy->m_header.status, 2);
  EXPECT_EQ(copy->m_disposition, 0u);
  EXPECT_EQ(copy->Fields().size(), r->Fields().size());
  EXPECT_EQ(f.FindRecord(42), copy);  // the copy is indexed
  EXPECT_EQ(f.FindRecord(0), nullptr);
}

}  // namespace
}  // namespace qm
