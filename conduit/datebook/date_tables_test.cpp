// The Date Book's rows of the record layer: the load rules (private records, exception records,
// truncation report) and the record check's corrections.
#include "conduit/datebook/date_tables.h"

#include <gtest/gtest.h>

#include "conduit/datebook/date_check.h"
#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/testdata/datebook_test_support.h"
#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"

namespace qm {
namespace {

// The tests work on state reached through Session() and DateState(), which does not belong to the
// fixture. Each test fills it by hand, and TearDown empties it so that the next test starts
// without the last one's files, tables or log writer.
class DateTablesTest : public testing::DateBookTest {
 protected:
  void TearDown() override {
    DateReleaseTables();
    Session().fieldMap.reset();
    // The first test's writer pushes into a vector on that test's stack. Left installed, it would
    // write to a dead object at the next log line.
    SetHotSyncLogWriter(nullptr);
    testing::DateBookTest::TearDown();
  }
  // Turns a local date and time into the LONG that the records' time setters and getters use. The
  // expected values below go through the same conversion as the inputs, so the two compare
  // exactly.
  static LONG At(int y, int mo, int d, int h = 0, int mi = 0) {
    int32_t t = 0;
    PsTime time;
    MakePsTime(&time, h, mi, 0);
    DesktopTimeToHandheld(PsDate{uint16_t(y), uint16_t(mo), uint16_t(d)}, time, &t);
    return t;
  }
  // A timed record-file event on 2026-07-09 10:00-11:00.
  static CPsRecord* Add(CPsFile& file, int32_t id, const std::string& description, uint8_t isPrivate,
                        const std::string& note = "") {
    auto r = std::make_unique<CPsRecord>();
    // Text lengths count the closing NUL, hence size() + 1 here and for the note.
    SetDateBookField(r.get(), kFidDbDescription, kFieldText, description.c_str(),
                     uint32_t(description.size() + 1));
    // The key field holds the record id as four little-endian bytes, whatever the host's own byte
    // order.
    uint8_t key[4];
    StoreLE32(key, uint32_t(id));
    SetDateBookField(r.get(), kFidKey, kFieldLong, key, 4);
    SetDateBookField(r.get(), kFidDbPrivate, kFieldByte, &isPrivate, 1);
    PsTime t;
    PutDateField(r.get(), kFidDbStartDate, PsDate{2026, 7, 9});
    MakePsTime(&t, 10, 0, 0);
    PutTimeField(r.get(), kFidDbStartTime, t);
    PutDateField(r.get(), kFidDbEndDate, PsDate{2026, 7, 9});
    MakePsTime(&t, 11, 0, 0);
    PutTimeField(r.get(), kFidDbEndTime, t);
    SetDateBookField(r.get(), kFidDbNote, kFieldText, note.c_str(), uint32_t(note.size() + 1));
    // The file takes ownership in AddRecord, so the plain pointer is read before the move. It lets
    // a test change the header afterwards and is good only while the file keeps the record.
    CPsRecord* raw = r.get();
    file.AddRecord(std::move(r));
    return raw;
  }
};

TEST_F(DateTablesTest, LoadKeepsPrivateRecordsOrphanExceptionsAndReportsCutTexts) {
  Session().fieldMap = std::make_unique<CPsMapFile>();
  Session().fieldMap->SetOptionWord(0, 1);
  Session().fieldMap->SetOptionWord(2, 1);  // private records stay on the handheld
  std::vector<std::string> log;
  ResetHotSyncLog();
  // The log writer is a plain function pointer, so its lambda can capture nothing. It reaches this
  // test's vector through a static pointer instead.
  static std::vector<std::string>* sink;
  sink = &log;
  SetHotSyncLogWriter([](const char* text, LONG, BYTE) -> LONG {
    sink->push_back(text);
    return 0;
  });

  DateState().current = std::make_unique<CPsFile>();
  CPsFile& file = *DateState().current;
  // The header status is left as it was made, which is what "unchanged" means here. The other two
  // events get status 1 and 2, and the load is expected to turn these into Add and Update.
  CPsRecord* kept = Add(file, 11, "Private, unchanged", 1);
  Add(file, 12, "Public", 0)->m_header.status = 1;
  // An exception record with no series before it.
  auto orphan = std::make_unique<CPsRecord>();
  const auto link = EncodeExceptionBlock(ExceptionBlock{{2026, 7, 16}, 1});
  SetDateBookField(orphan.get(), kFidExceptionLink, kFieldExceptionLink, link.data(), 8);
  file.AddRecord(std::move(orphan));
  Add(file, 13, "Long note", 0, std::string(5000, 'n'))->m_header.status = 2;
  // The index is rebuilt after the last AddRecord, so that it covers all four records before the
  // table is opened from the file.
  file.RebuildIndex();

  CCategoryMgr categories;
  CDateBkTable table;
  ASSERT_EQ(table.OpenFromPsFile(&categories), 0);
  // Four records go in and two come out: the private one is deferred and the orphan exception has
  // no series to join. Row 0 is therefore "Public" and row 1 "Long note".
  ASSERT_EQ(table.GetRecordCount(), 2);
  EXPECT_EQ(kept->m_disposition, kDispDeferred);
  std::string text;
  int status = 0;
  table.GetRecord(0)->GetStatus(status);
  EXPECT_EQ(status, kRecStatusAdd);
  auto& cut = static_cast<CDateBkRecord&>(*table.GetRecord(1));
  cut.GetNote(text);
  // The note went in with 5000 characters and is cut to 4192 by the load, which also writes the
  // two log lines expected below.
  EXPECT_EQ(text.size(), 4192u);
  cut.GetStatus(status);
  EXPECT_EQ(status, kRecStatusUpdate);
  const std::vector<std::string> expected = {"The Note is too long and was truncated",
                                             "       Long note, 7/9/2026, 10:00am"};
  ASSERT_GE(log.size(), 2u);  // after the log's own opening line
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), expected);

  // The private record stays off the output file; the pair test skips the handheld's change to it.
  ASSERT_EQ(table.CopyToPsFile(&categories), 0);
  EXPECT_EQ(DateState().newFile->GetCount(), 2);
  CDateBkRecord privateRecord;
  privateRecord.SetRecordId(11);
  privateRecord.SetPrivate(true);
  // Both calls pass a record marked private, and only the id differs. Id 11 is in the loaded file
  // as the deferred record and gives false; id 99 is not in the file and gives true.
  EXPECT_FALSE(DateIsPrivateSkipSingle(privateRecord));
  privateRecord.SetRecordId(99);
  EXPECT_TRUE(DateIsPrivateSkipSingle(privateRecord));
}

TEST_F(DateTablesTest, WriteBackSavesTheInputFileAndItsKeys) {
  CPsCtrl ctrl{1, kStoreOutlook};
  ctrl.m_hotSyncUserRoot = "C:\\qm";
  ctrl.m_userFolder = "Ann";
  // CreateDirectory makes one level at a time, so the folders go from the outermost inwards and
  // the conduit's own folder comes last.
  for (const char* folder : {"C:\\qm\\Ann", "C:\\qm\\Ann\\Quillmere"}) CreateDirectory(folder, nullptr);
  CreateDirectory(ctrl.GetConduitFolder().c_str(), nullptr);
  Session().ctrl = &ctrl;
  DateState().current = std::make_unique<CPsFile>();
  CPsFile& file = *DateState().current;
  file.Header().type = TypeWord(DataKind::kDateBook);
  Add(file, 21, "One", 0);
  // A series with one exception record and its closing record.
  CPsRecord* series = Add(file, 22, "Series", 0);
  RepeatBlock block;
  block.kind = kRepeatDaily;
  block.interval = 1;
  block.start = {2026, 7, 9};
  // The series itself must say that it has exceptions; the exception records that follow it carry
  // the dates.
  block.hasExceptions = 1;
  const auto bytes = EncodeRepeatBlock(block);
  SetDateBookField(series, kFidRepeatRule, kFieldRepeat, bytes.data(), uint32_t(bytes.size()));
  // The desktop's identity of the series, which its exception records carry too.
  const char identity[] = "ENTRY-22";
  SetDateBookField(series, kFidIdentity, kFieldText, identity, sizeof identity);
  // Kind 1 carries a real date, 2026-07-12. The closing record carries kExceptionEnd and an empty
  // date. Both repeat the series' key 22, so three records of the file share one id.
  for (uint16_t kind : {uint16_t(1), uint16_t(kExceptionEnd)}) {
    auto x = std::make_unique<CPsRecord>();
    uint8_t key[4];
    StoreLE32(key, 22);
    SetDateBookField(x.get(), kFidKey, kFieldLong, key, 4);
    const auto link =
        EncodeExceptionBlock(ExceptionBlock{kind == 1 ? RepeatDate{2026, 7, 12} : RepeatDate{}, kind});
    SetDateBookField(x.get(), kFidExceptionLink, kFieldExceptionLink, link.data(), 8);
    SetDateBookField(x.get(), kFidIdentity, kFieldText, identity, sizeof identity);
    file.AddRecord(std::move(x));
  }
  file.RebuildIndex();
  CCategoryMgr categories;
  CDateBkTable table;
  ASSERT_EQ(table.OpenFromPsFile(&categories), 0);
  // The four file records load as two rows, because the records with an exception link are folded
  // into row 1. The closing record adds no date, so the series counts one exception.
  ASSERT_EQ(table.GetRecordCount(), 2);
  int exceptions = 0;
  static_cast<CDateBkRecord*>(table.GetRecord(1))->GetNumExceptions(exceptions);
  EXPECT_EQ(exceptions, 1);
  ASSERT_EQ(table.CopyToPsFile(&categories), 0);
  EXPECT_EQ(DateState().newFile->GetCount(), 4);  // the series' exception and closing records too
  ASSERT_EQ(DateWriteBack(nullptr), Status(0));
  EXPECT_TRUE(FileExists(ctrl.GetUpdateFilePath()));
  CPsKeyList keys;
  ASSERT_EQ(keys.ReadKeysFile(ctrl.GetKeysFilePath()), Status(0));
  // The series and its two exception records, these with their links.
  ASSERT_EQ(keys.GetCount(), 3);
  // GetStampKey's result is summed, so this counts the keys that carry an exception link: 0 for
  // the series, 1 for each of the other two.
  int links = 0;
  for (const auto& key : keys.Keys()) {
    PsFieldDesc desc;
    links += key->GetStampKey(&desc);
    EXPECT_EQ(key->GetKeyValue(), 22);
  }
  EXPECT_EQ(links, 2);
  // ctrl lives on this test's stack, so the session must not keep its address past the end.
  Session().ctrl = nullptr;
}

TEST_F(DateTablesTest, SaveFilters) {
  RecordLayerOptions o;
  EXPECT_EQ(DateSaveFilter(kSyncDesktopToHandheld, o, 1, 1), 8u);
  // The filter is a sum of bits. A plain synchronize gives 1, the third argument adds 16 (17), the
  // fourth adds 32 (49), and privateOption 1 adds 64 to the plain value (65). Desktop to handheld
  // gives 8 with both arguments set.
  EXPECT_EQ(DateSaveFilter(kSyncSynchronize, o, 0, 0), 1u);
  EXPECT_EQ(DateSaveFilter(kSyncSynchronize, o, 1, 0), 17u);
  EXPECT_EQ(DateSaveFilter(kSyncSynchronize, o, 1, 1), 49u);
  o.privateOption = 1;
  EXPECT_EQ(DateSaveFilter(kSyncSynchronize, o, 0, 0), 65u);
}

TEST_F(DateTablesTest, RecordCheckCorrectsInPlace) {
  struct Case {
    const char* what;
    LONG start, end;
    bool untimed;
    LONG expectStart, expectEnd;
  };
  // An end on a later day keeps its time of day but moves to the start's day: 11:00 on the 10th
  // becomes 11:00 on the 9th. In the second case 9:00 on the 9th would fall before the 10:00
  // start, so the end becomes the start.
  const Case cases[] = {
      {"ends on a later day", At(2026, 7, 9, 10), At(2026, 7, 10, 11), false, At(2026, 7, 9, 10),
       At(2026, 7, 9, 11)},
      {"end time before the start on a later day", At(2026, 7, 9, 10), At(2026, 7, 10, 9), false,
       At(2026, 7, 9, 10), At(2026, 7, 9, 10)},
      {"untimed keeps its times", At(2026, 7, 9, 0), At(2026, 7, 9, 0), true, At(2026, 7, 9, 0),
       At(2026, 7, 9, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDateBkRecord r;
    r.SetDescription(c.what);
    r.SetStartTime(c.start);
    r.SetEndTime(c.end);
    r.SetUnTimed(c.untimed);
    CheckDateBookRecordFields(r, kCheckFromDesktop);
    LONG start = 0, end = 0;
    r.GetStartTime(start);
    r.GetEndTime(end);
    EXPECT_EQ(start, c.expectStart);
    EXPECT_EQ(end, c.expectEnd);
  }

  // Alarm unit 3 with a lead of 200: 5 minutes; a description of 257 is cut to 256.
  CDateBkRecord r;
  r.SetDescription(std::string(257, 'd'));
  r.SetStartTime(At(2026, 7, 9, 10));
  r.SetEndTime(At(2026, 7, 9, 11));
  r.SetAlarmSet(true);
  r.SetAlarmAdvUnit(3);
  r.SetAlarmAdvTime(200);
  EXPECT_EQ(CheckDateBookRecordFields(r, kCheckToHandheld), 0);
  // The values start at -1, which neither expectation accepts, so a getter that wrote nothing
  // would fail the test.
  int unit = -1, amount = -1;
  r.GetAlarmAdvUnit(unit);
  r.GetAlarmAdvTime(amount);
  EXPECT_EQ(unit, 0);
  EXPECT_EQ(amount, 5);
  std::string text;
  r.GetDescription(text);
  EXPECT_EQ(text.size(), 256u);

  // A weekly repeat without a week day stops repeating; out-of-range exceptions go, 100 at most.
  CDateBkRecord weekly;
  weekly.SetStartTime(At(2026, 7, 9, 10));
  weekly.SetEndTime(At(2026, 7, 9, 11));
  weekly.SetRepWeekly(1, maxDate, 0, 0);
  CheckDateBookRecordFields(weekly, kCheckFromDesktop);
  bool repeating = true;
  weekly.IsRepeatingEvt(repeating);
  EXPECT_FALSE(repeating);

  CDateBkRecord daily;
  daily.SetStartTime(At(2026, 7, 9, 10));
  daily.SetEndTime(At(2026, 7, 9, 11));
  daily.SetRepDaily(1, maxDate, 0, 1);
  // Day 0 is 1 January and day 119 is 30 April, so these 120 dates lie well before the series'
  // start on 9 July.
  for (int d = 0; d < 120; ++d) daily.AddException(At(2026, 1, 1) + d * 86400);  // all before the start
  daily.AddException(At(2026, 8, 1));
  EXPECT_EQ(CheckDateBookExceptionDates(daily, PsDate{2026, 7, 9}, PsDate{2031, 12, 31}),
            kFieldExceptionRemoved);
  int exceptions = 0;
  daily.GetNumExceptions(exceptions);
  // With 1 August there were 121 exceptions. One call removes at most 100 of the 120 early ones,
  // which leaves 21.
  EXPECT_EQ(exceptions, 21);
}

}  // namespace
}  // namespace qm
