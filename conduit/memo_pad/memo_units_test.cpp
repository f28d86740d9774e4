// The Memo Pad's units: the converter's bytes against the handheld's memo layout and the records it
// must refuse, the memo fields of a record-file record, the field check, the record texts, and the
// Memo record decision (pairing by body, the three-way merge of body and category).
#include <gtest/gtest.h>

#include "conduit/engine/compare_rules.h"
#include "conduit/memo_pad/memo_converter.h"
#include "conduit/memo_pad/memo_monitor.h"
#include "conduit/memo_pad/memo_records.h"
#include "foundation/test_support.h"
#include "foundation/trace.h"

namespace qm::memo {
namespace {

// The fixture gives each test a fresh converter. Its helpers reduce a conversion to plain bytes in
// or out, and build table memos in place, so the tests below deal only in bodies, ids, statuses
// and categories.
class MemoUnitsTest : public testing::FoundationTest {
 protected:
  // Copies the converted bytes into a vector so they can be compared by value; `out` hands over
  // the header fields too. The check is an EXPECT because gtest's ASSERT macros cannot be used in
  // a function that returns a value.
  std::vector<uint8_t> ToRemote(CMemoRecord& r, SyncRawRecord* out = nullptr) {
    SyncRawRecord raw;
    EXPECT_EQ(converter_.ConvertToRemote(r, raw), 0);
    if (out) *out = raw;
    return std::vector<uint8_t>(raw.data, raw.data + raw.recordSize);
  }
  // The header is fixed at id 77 and category 3, which tests can look for in the result. An empty
  // vector is passed as a null data pointer with size 0.
  LONG FromRemote(const std::vector<uint8_t>& bytes, CMemoRecord* r, BYTE attributes = 0) {
    SyncRawRecord raw;
    raw.recordId = 77;
    raw.category = 3;
    raw.attributes = attributes;
    raw.data = bytes.empty() ? nullptr : const_cast<BYTE*>(bytes.data());
    raw.recordSize = DWORD(bytes.size());
    raw.bufferSize = DWORD(bytes.size());
    return converter_.ConvertFromRemote(*r, raw);
  }
  static std::string BodyOf(const CMemoRecord& r) {
    std::string body;
    r.GetMemo(body);
    return body;
  }
  static CMemoRecord Memo(const std::string& body, DWORD id = 0, int status = kRecStatusNone,
                          int category = 0) {
    CMemoRecord r;
    r.SetMemo(body);
    r.SetRecordId(id);
    r.SetStatus(status);
    r.SetCategoryId(category);
    return r;
  }
  CKrMemoConverter converter_;
};

TEST_F(MemoUnitsTest, GoldenMemoBothWays) {
  CMemoRecord r = Memo("A\r\nB", 5, kRecStatusUpdate, 2);
  r.SetPrivate(true);
  SyncRawRecord raw;
  // The four body characters A, CR, LF, B become three, since the CR is dropped, and the closing
  // NUL makes four bytes again.
  EXPECT_EQ(ToRemote(r, &raw), (std::vector<uint8_t>{0x41, 0x0A, 0x42, 0x00}));
  EXPECT_EQ(raw.recordId, 5u);
  EXPECT_EQ(raw.category, 2);
  // The dirty bit comes from the update status, the private bit from SetPrivate.
  EXPECT_EQ(raw.attributes, kSyncRecPrivate | kSyncRecDirty);

  CMemoRecord back;
  // Id 77 and category 3, checked below, come from the helper. Without a dirty attribute the
  // status stays none, while the archived mark is kept apart from the status.
  ASSERT_EQ(FromRemote({0x41, 0x0A, 0x42, 0x00}, &back, kSyncRecArchived), 0);
  EXPECT_EQ(BodyOf(back), "A\r\nB");
  EXPECT_EQ(RecordIdOf(back), 77u);
  EXPECT_EQ(RecordCategoryOf(back), 3);
  bool archived = false;
  back.IsArchived(archived);
  EXPECT_TRUE(archived);
  EXPECT_EQ(RecordStatusOf(back), kRecStatusNone);

  // A deleted record carries no body worth reading.
  CMemoRecord gone;
  // This single byte has no NUL and would be refused in a live record; the 0 shows that a deletion
  // is recognised before the body is looked at.
  EXPECT_EQ(FromRemote({0x41}, &gone, kSyncRecDeleted), 0);
  EXPECT_EQ(RecordStatusOf(gone), kRecStatusDelete);
}

TEST_F(MemoUnitsTest, RecordsThatCannotBeReadAreRefused) {
  std::vector<uint8_t> tooBig(kRawBufferSize + 1, 'x');
  // Ending the record in a NUL leaves its size, one byte over the buffer, as the only thing wrong
  // with it.
  tooBig.back() = 0;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no NUL", {0x41, 0x42}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoRecord r;
    EXPECT_EQ(FromRemote(c.bytes, &r), kMonErrRecordFromHandheld);
  }
  // A well-formed memo over the buffer is refused as too long, not as unreadable.
  CMemoRecord over;
  EXPECT_EQ(FromRemote(tooBig, &over), kMonErrRecordTooLong);
  // The largest memo the buffer holds is read.
  std::vector<uint8_t> largest(kRawBufferSize, 'y');
  // The NUL counts toward the buffer size, so the body read back is one character shorter than the
  // record.
  largest.back() = 0;
  CMemoRecord r;
  EXPECT_EQ(FromRemote(largest, &r), 0);
  EXPECT_EQ(BodyOf(r).size(), kRawBufferSize - 1);
}

TEST_F(MemoUnitsTest, LineFeedsDoubleWithoutLoss) {
  // A body of line feeds alone is the worst case for growth: every character becomes two, so 4096
  // turn into 8192.
  std::vector<uint8_t> feeds(4096, '\n');
  feeds.push_back(0);
  CMemoRecord r;
  ASSERT_EQ(FromRemote(feeds, &r), 0);
  const std::string body = BodyOf(r);
  ASSERT_EQ(body.size(), 8192u);
  for (size_t i = 0; i < body.size(); i += 2) ASSERT_EQ(body.compare(i, 2, "\r\n"), 0) << i;
  // And back: the CRs go again.
  EXPECT_EQ(ToRemote(r).size(), 4097u);
}

TEST_F(MemoUnitsTest, FieldNumbersAndCreatedFields) {
  const struct {
    int16_t id, number;
  } numbers[] = {{4002, 3},  {4003, 4},  {101, 101}, {2, 1},     {3, 102},  {4, 103},
                 {121, 121}, {122, 122}, {123, 123}, {4005, 99}, {3003, 99}};
  // Body and category map to 3 and 4, ids 101 and 121 to 123 keep their own number, and the
  // private field shares 99 with 3003.
  for (const auto& n : numbers) EXPECT_EQ(MemoFieldNumber(n.id), n.number) << n.id;

  CPsRecord r;
  ASSERT_EQ(MemoAddField(&r, kFidBody, kFieldText, "Memo"), 0);
  const int32_t id = 12;
  ASSERT_EQ(MemoAddField(&r, kFidRecordId, kFieldLong, &id), 0);
  const CPsField* body = r.FindField(kFidBody);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Desc().slot, 3);
  // The stored length includes the NUL: four letters and one more byte.
  EXPECT_EQ(body->Length(), 5u);
  EXPECT_EQ(body->Desc().word8, 0xFFFC);
  EXPECT_EQ(body->ChangeState(), 0);
  EXPECT_EQ(r.GetFieldText(kFidBody), "Memo");
  int32_t back = 0;
  EXPECT_TRUE(r.GetFieldLong(kFidRecordId, &back));
  EXPECT_EQ(back, 12);
}

TEST_F(MemoUnitsTest, FieldCheckCutsALongBodyAndSaysSo) {
  const std::string path = "C:\\Trace_Memo.TXT";
  // The trace has to be open before the check runs, because the "Bad Field-" line is looked for in
  // this file.
  SetTraceLevelClamped(5);
  OpenTraceFile(path, "Memo");
  CMemoRecord r = Memo(std::string(5000, 'm'), 9);
  DumpMemoRecordFields(r, 1);
  CMemoRecord deleted = Memo(std::string(10, 'd'), 10, kRecStatusDelete);
  EXPECT_EQ(DumpMemoRecordFields(deleted, 0), 0);
  // Closed before FileText reads it back, so the reading comes after everything the two checks
  // write.
  CloseTraceFile(0);
  EXPECT_EQ(BodyOf(r).size(), 4192u);
  const std::string trace = FileText(path);
  EXPECT_NE(trace.find("Bad Field- "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Memo Body"), std::string::npos) << trace;
}

TEST_F(MemoUnitsTest, RecordTexts) {
  const CMemoRecord r = Memo("Shopping list\r\nmilk, bread");
  EXPECT_EQ(MemoTitle(r), "Shopping list");
  EXPECT_EQ(MemoTitle(Memo(std::string(100, 'a'))), std::string(80, 'a'));
  // The limit applies to the body alone and the indent comes on top: 7 + 70 makes 77 characters
  // here, and 4 + 30 makes 34 for the log title.
  EXPECT_EQ(MemoIndentedText(Memo(std::string(100, 'b'))), "       " + std::string(70, 'b'));
  EXPECT_EQ(MemoLogRecordTitle(Memo(std::string(40, 'c'))), "    " + std::string(30, 'c'));
}

TEST_F(MemoUnitsTest, TrailingBreaksKeepAtMostOne) {
  const struct {
    const char* in;
    const char* out;
    bool changed;
  } cases[] = {
      {"memo", "memo", false},
      {"memo\r\n", "memo\r\n", false},
      {"memo\r\n\r\n\r\n", "memo\r\n", true},
      {"a\r\n\r\nb", "a\r\n\r\nb", false},
      {"\r\n\r\n", "\r\n", true},
  };
  // Only breaks at the very end count: the pair inside "a\r\n\r\nb" stays, and a body of nothing
  // but breaks keeps one. The result is true only where the body really got shorter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    CMemoRecord r = Memo(c.in);
    EXPECT_EQ(MemoTrimTrailingBreaks(r), c.changed);
    EXPECT_EQ(BodyOf(r), c.out);
  }
}

TEST_F(MemoUnitsTest, NewDesktopMemosPairByBodyIgnoringCase) {
  struct Case {
    const char* name;
    MemoDecisionOptions options;
    CMemoRecord handheld;
    bool privateHandheld;
    bool paired;
  };
  MemoDecisionOptions plain;
  MemoDecisionOptions noCategories;
  // With categories out of play, the handheld's category 2 no longer keeps it from pairing with
  // the desktop's category 1.
  noCategories.categoryOption = 0;
  MemoDecisionOptions privateHandling;
  // Under this option a private handheld memo does not pair with the desktop memo, which is not
  // private, though body and category agree.
  privateHandling.privateOption = 1;
  const Case cases[] = {
      {"other case", plain, Memo("PARKING: LEVEL 3", 40, kRecStatusUpdate, 1), false, true},
      {"other category", plain, Memo("parking: level 3", 40, kRecStatusUpdate, 2), false, false},
      {"categories not synchronised", noCategories, Memo("parking: level 3", 40, kRecStatusUpdate, 2), false,
       true},
      {"other body", plain, Memo("parking: level 4", 40, kRecStatusUpdate, 1), false, false},
      {"private under private handling", privateHandling, Memo("parking: level 3", 40, kRecStatusUpdate, 1),
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table for each case, because a successful pairing writes the handheld id into the row
    // and would spoil the next case.
    CMemoTable table;
    CBaseRecord* added = nullptr;
    // `added` points at the table's own row, so the checks below can tell both that this row was
    // found and that its id was changed.
    ASSERT_EQ(table.AppendCopy(Memo("Parking: level 3", 0, kRecStatusAdd, 1), &added), 0);
    CMemoRecord h = c.handheld;
    h.SetPrivate(c.privateHandheld);
    CMemoRecord* d = nullptr;
    EXPECT_EQ(MemoMatchNewRecord(h, d, table, c.options), c.paired);
    EXPECT_EQ(d == added, c.paired);
    // Pairing gives the desktop memo the handheld's id 40; an unpaired one keeps 0 and stays new.
    EXPECT_EQ(RecordIdOf(*added), c.paired ? 40u : 0u);
  }
  // A memo of the id matches whatever its body.
  CMemoTable table;
  CBaseRecord* added = nullptr;
  ASSERT_EQ(table.AppendCopy(Memo("old text", 41), &added), 0);
  CMemoRecord* d = nullptr;
  EXPECT_TRUE(MemoMatchNewRecord(Memo("new text", 41), d, table, plain));
  EXPECT_EQ(d, added);
}

TEST_F(MemoUnitsTest, MemosChangedOnBothSidesMergeByTheConflictRule) {
  CPsRecord desktopSide;
  ASSERT_EQ(MemoAddField(&desktopSide, kFidBody, kFieldText, "desktop text"), 0);
  // MemoAddField leaves a field at change state 0, so the desktop body gets its state set by hand.
  desktopSide.FindField(kFidBody)->SetChangeState(2);
  // The previous copy differs from both texts, so neither side can be taken for unchanged.
  const CMemoRecord prior = Memo("old text", 7);
  const struct {
    int32_t rule;
    int32_t result;
    const char* handheldAfter;
    const char* desktopAfter;
  } cases[] = {
      {3, 0x20, "handheld text", "handheld text"},
      {2, 0x10, "desktop text", "desktop text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ResetCompareRules();
    // The rules keep a pointer to this local record, which therefore has to live through the
    // merge. They are shared state, hence the reset before each case.
    CompareRules().desktop = &desktopSide;
    CompareRules().conflictRule = c.rule;
    CMemoRecord h = Memo("handheld text", 7, kRecStatusUpdate);
    CMemoRecord d = Memo("desktop text", 7, kRecStatusUpdate);
    // Rule 3 lets the handheld win and returns 0x20, as the desktop memo is the one rewritten;
    // rule 2 lets the desktop win, rewrites the handheld memo and returns 0x10.
    EXPECT_EQ(MemoMergeFields(h, d, &prior, true), c.result);
    EXPECT_EQ(BodyOf(h), c.handheldAfter);
    EXPECT_EQ(BodyOf(d), c.desktopAfter);
  }
  // Any other rule counts a conflict (the caller then applies nothing).
  ResetCompareRules();
  CompareRules().desktop = &desktopSide;
  CMemoRecord h = Memo("handheld text", 7, kRecStatusUpdate);
  CMemoRecord d = Memo("desktop text", 7, kRecStatusUpdate);
  // Tested as a bit, so other flags in the result do not matter here.
  EXPECT_TRUE(MemoMergeFields(h, d, &prior, false) & kRecFlagConflict);
  // Bodies that differ only in letter case are the same; a category only the handheld moved goes
  // to the desktop, also without a previous copy (every handheld value counts as changed then).
  h = Memo("Same Text", 7, kRecStatusUpdate, 3);
  d = Memo("same text", 7, kRecStatusUpdate, 0);
  // Exactly 0x20 means that only the desktop memo changes and no conflict is counted: category 3
  // replaces 0, while the desktop keeps its own spelling of the body.
  EXPECT_EQ(MemoMergeFields(h, d, nullptr, true), 0x20);
  EXPECT_EQ(RecordCategoryOf(d), 3);
  EXPECT_EQ(BodyOf(d), "same text");
  // Leaves no pointer to this test's local record in the shared rules for whatever runs next.
  ResetCompareRules();
}

}  // namespace
}  // namespace qm::memo
