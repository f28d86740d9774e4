// Series made on the desktop: a pattern set through automation writes the client's recurrence
// blob, and deleting or changing one occurrence through GetOccurrence writes the exception (the
// blob's lists and record, the hidden attachment with its embedded message). The expected blobs
// are written out by hand from the client's format.
#include "platform/mailclient/recurrence.h"

#include "platform/crt/test_zones.h"
#include "platform/crt/win_timezone.h"
#include "platform/mailclient/mail_test_util.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/mapi_values.h"
#include "platform/mailclient/member_map.h"

namespace qm::mail::testing {
namespace {

// Checks the recurrence blob from three sides: through automation objects, through the
// command-line tool and by calling the decoder directly. Most of the work follows one path: make a
// series with the fixture's helpers, edit it, fetch property 0x8216 by the item's EntryID, then
// compare it as hex or decode it and check fields. Expected bytes are hex literals passed through
// Unhex, which drops the spaces. The time zone is set before a series is made, as the expected UTC
// values depend on it.
std::string Unhex(const char* text) {
  std::string compact;
  for (const char* p = text; *p; ++p)
    if (*p != ' ') compact.push_back(*p);
  std::string bytes;
  BytesFromHex(compact, &bytes);
  return bytes;
}

// Every 2 weeks on Monday, Wednesday and Friday from 12 January 2000, 09:30-10:30, ten occurrences.
const char* const kWeeklyBlob =
    "0430 0430 0B20 01000000 20490000 02000000 00000000 2A000000 22200000 0A000000 00000000"
    "00000000 00000000 C056820C 0043830C 06300000 06300000 3A020000 76020000 0000 00000000 00000000";
// Every Tuesday from 4 January 2000, 10:00-11:00: 11 January deleted, 18 January moved to
// 19 January 11:00-12:00 as "Lab".
const char* const kWeeklyExceptionsBlob =
    "0430 0430 0B20 01000000 C0210000 01000000 00000000 04000000 23200000 0A000000 00000000"
    "02000000 2051820C 8078820C 01000000 207E820C C029820C 82D2E65A 06300000 06300000 58020000 94020000"
    "0100 B480820C F080820C D87A820C 0100 0400 0300 4C6162 00000000 00000000";

class SeriesTest : public MailTest {
 protected:
  // The Windows bias is UTC minus local time in minutes, so 11:00 local is 16:00 UTC. The zeroed
  // transition dates mean the zone has no daylight time.
  void SetUp() override {
    MailTest::SetUp();
    TIME_ZONE_INFORMATION zone = {};
    zone.Bias = 300;  // five hours behind UTC
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
  }
  ComPtr<IDispatch> Series(DATE start, DATE end, std::vector<std::pair<const char*, VARIANT>> pattern) {
    return NewSeries("Review", start, end, std::move(pattern));
  }
  // Looks the blob up by EntryID, so an item object already at hand can serve again after the tool
  // has changed the stored item.
  std::string Blob(IDispatch* item) { return NamedBinary(Text(item, "EntryID"), 0x8216); }
  // Gives a default Prop when the property cannot be read. The value is converted before its
  // buffer is freed, and MAPIFreeBuffer accepts null.
  static Prop One(IMAPIProp* object, ULONG tag) {
    LPSPropValue v = nullptr;
    Prop p;
    if (HrGetOneProp(object, tag, &v) == S_OK) p = FromPropValue(*v);
    MAPIFreeBuffer(v);
    return p;
  }
  // Takes the number from the first column of the first row, so it relies on the table's column
  // order. Gives -1 when the table cannot be read or has no rows.
  static LONG FirstAttachment(IMessage* msg) {
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    if (msg->GetAttachmentTable(0, table.Out()) != S_OK || table->QueryRows(10, 0, &rows) != S_OK) return -1;
    LONG num = rows->cRows ? rows->aRow[0].lpProps[0].Value.l : -1;
    FreeProws(rows);
    return num;
  }
  // Fetches the item anew by its ID, for checks that must not lean on what the first object
  // remembers.
  ComPtr<IDispatch> Reopen(IDispatch* item) {
    return Obj(ns_.Get(), "GetItemFromID", {VarText(Text(item, "EntryID")), VarMissing()});
  }
  DATE Date(IDispatch* item, const char* member) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(DispatchCall(item, member, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    return r.date;
  }
};

TEST_F(SeriesTest, APatternSetThroughAutomationWritesTheBlob) {
  // Mask 0x2A is 2 + 8 + 32: Monday, Wednesday and Friday, with Sunday as bit 0. The start is a
  // Wednesday, so the first week holds two occurrences.
  ComPtr<IDispatch> appt = Series(MakeDate(2000, 1, 12, 9, 30), MakeDate(2000, 1, 12, 10, 30),
                                  {{"RecurrenceType", VarLong(1)},
                                   {"DayOfWeekMask", VarLong(0x2A)},
                                   {"Interval", VarLong(2)},
                                   {"Occurrences", VarLong(10)}});
  // Guards against a slip in the literal itself: 22 bytes up to sliding, 4 of day mask, 12 of end
  // fields, 8 of empty lists, 8 of dates, 16 of versions and offsets, 2 of change count and 8
  // reserved make 80.
  ASSERT_EQ(Unhex(kWeeklyBlob).size(), 80u);
  EXPECT_EQ(Hex(Blob(appt.Get())), Hex(Unhex(kWeeklyBlob)));

  // Read back by a fresh object, the pattern shows what was set.
  ComPtr<IDispatch> again = Reopen(appt.Get());
  ComPtr<IDispatch> pattern = Obj(again.Get(), "GetRecurrencePattern");
  EXPECT_EQ(Long(pattern.Get(), "RecurrenceType"), 1);
  EXPECT_EQ(Long(pattern.Get(), "DayOfWeekMask"), 0x2A);
  EXPECT_EQ(Long(pattern.Get(), "Interval"), 2);
  EXPECT_EQ(Long(pattern.Get(), "Occurrences"), 10);
  // The pattern never set NoEndDate; giving Occurrences is what ends the series.
  EXPECT_EQ(Long(pattern.Get(), "NoEndDate"), 0);
  // The tenth occurrence: 12, 14, 24, 26 and 28 January, then 7, 9, 11, 21 and 23 February.
  EXPECT_EQ(Date(pattern.Get(), "PatternEndDate"), MakeDate(2000, 2, 23));
}

// Runs one series per rule kind and checks the decoded fields. The expected firstDateTime is the
// alignment near 1601: every 3 days from 11 January 2000, day 145741, leaves remainder 1, so 1440;
// the last Sunday of October 2000 is the 29th, 28 days after 1 October 1601, which is day 273.
TEST_F(SeriesTest, PatternKindsGiveTheirBlobFields) {
  struct Case {
    const char* name;
    DATE start;
    std::vector<std::pair<const char*, VARIANT>> pattern;
    uint16_t frequency;
    uint32_t type, firstDateTime, period, mask, dayOfMonth, instance;
  } cases[] = {
      {"daily every 3 days",
       MakeDate(2000, 1, 11, 10),
       {{"RecurrenceType", VarLong(0)}, {"Interval", VarLong(3)}},
       0x200A,
       0,
       1440,
       4320,
       0,
       0,
       0},
      {"weekly on Sunday only",
       MakeDate(2000, 1, 16, 10),
       {{"RecurrenceType", VarLong(1)}, {"DayOfWeekMask", VarLong(1)}},
       0x200B,
       1,
       8640,
       1,
       0x01,
       0,
       0},
      {"monthly on the 20th from the 10th",
       MakeDate(2000, 1, 10, 10),
       {{"RecurrenceType", VarLong(2)}, {"DayOfMonth", VarLong(20)}},
       0x200C,
       2,
       19 * 1440,
       1,
       0,
       20,
       0},
      {"second Tuesday",
       MakeDate(2000, 1, 11, 14),
       {{"RecurrenceType", VarLong(3)}, {"DayOfWeekMask", VarLong(4)}, {"Instance", VarLong(2)}},
       0x200C,
       3,
       10 * 1440,
       1,
       4,
       0,
       2},
      {"last Sunday of October",
       MakeDate(2000, 1, 1, 9),
       {{"RecurrenceType", VarLong(6)},
        {"DayOfWeekMask", VarLong(1)},
        {"Instance", VarLong(5)},
        {"MonthOfYear", VarLong(10)}},
       0x200D,
       3,
       (273 + 28) * 1440,
       12,
       1,
       0,
       5},
      // The period of a yearly rule counts its years in months.
      {"every third year on 10 May",
       MakeDate(2000, 5, 10, 9),
       {{"RecurrenceType", VarLong(5)},
        {"Interval", VarLong(3)},
        {"DayOfMonth", VarLong(10)},
        {"MonthOfYear", VarLong(5)}},
       0x200D,
       2,
       (120 + 9) * 1440,
       36,
       0,
       10,
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A DATE counts days, so 1.0 / 24 adds one hour.
    ComPtr<IDispatch> appt = Series(c.start, c.start + 1.0 / 24, c.pattern);
    SeriesBlob blob;
    ASSERT_TRUE(DecodeSeriesBlob(Blob(appt.Get()), &blob));
    EXPECT_EQ(blob.frequency, c.frequency);
    EXPECT_EQ(blob.patternType, c.type);
    EXPECT_EQ(blob.firstDateTime, c.firstDateTime);
    EXPECT_EQ(blob.period, c.period);
    EXPECT_EQ(blob.dayMask, c.mask);
    EXPECT_EQ(blob.dayOfMonth, c.dayOfMonth);
    EXPECT_EQ(blob.instance, c.instance);
    // No row gives an end, so both end fields must keep their defaults.
    EXPECT_EQ(blob.endType, 0x2023u);
    EXPECT_EQ(blob.endDate, kBlobNoEnd);
  }
}

// Follows one series through a deletion, a move and the deletion of the moved occurrence, checking
// the blob, the attachment and the embedded message on the way.
TEST_F(SeriesTest, DeletingAndChangingOccurrencesWritesTheExceptions) {
  ComPtr<IDispatch> appt = Series(MakeDate(2000, 1, 4, 10), MakeDate(2000, 1, 4, 11),
                                  {{"RecurrenceType", VarLong(1)}, {"DayOfWeekMask", VarLong(0x04)}});
  ComPtr<IDispatch> pattern = Obj(appt.Get(), "GetRecurrencePattern");
  Method(Obj(pattern.Get(), "GetOccurrence", {VarDate(MakeDate(2000, 1, 11, 10))}).Get(), "Delete");
  ComPtr<IDispatch> moved = Obj(pattern.Get(), "GetOccurrence", {VarDate(MakeDate(2000, 1, 18, 10))});
  EXPECT_EQ(Date(moved.Get(), "Start"), MakeDate(2000, 1, 18, 10));
  ASSERT_EQ(PutValue(moved.Get(), "Start", VarDate(MakeDate(2000, 1, 19, 11))), S_OK);
  ASSERT_EQ(PutValue(moved.Get(), "End", VarDate(MakeDate(2000, 1, 19, 12))), S_OK);
  ASSERT_EQ(PutValue(moved.Get(), "Subject", VarText("Lab")), S_OK);
  Method(moved.Get(), "Save");
  // This is 33 bytes more than a weekly blob without exceptions: three listed days take 12, the
  // record's times and flags 14, and "Lab" with its two lengths 7.
  ASSERT_EQ(Unhex(kWeeklyExceptionsBlob).size(), 113u);
  EXPECT_EQ(Hex(Blob(appt.Get())), Hex(Unhex(kWeeklyExceptionsBlob)));

  // One hidden attachment at the occurrence's local times, its message in UTC.
  ComPtr<IMessage> msg = OpenMessage(Bytes(Text(appt.Get(), "EntryID")));
  ComPtr<IMAPITable> table;
  ASSERT_EQ(msg->GetAttachmentTable(0, table.Out()), S_OK);
  ULONG attachments = 0;
  table->GetRowCount(0, &attachments);
  ASSERT_EQ(attachments, 1u);
  ComPtr<IAttach> attach;
  ASSERT_EQ(msg->OpenAttach(ULONG(FirstAttachment(msg.Get())), nullptr, 0, attach.Out()), S_OK);
  EXPECT_EQ(One(attach.Get(), PR_EXCEPTION_STARTTIME).i, Ticks(MakeDate(2000, 1, 19, 11)));
  EXPECT_EQ(One(attach.Get(), PR_EXCEPTION_ENDTIME).i, Ticks(MakeDate(2000, 1, 19, 12)));
  EXPECT_EQ(One(attach.Get(), PR_ATTACHMENT_HIDDEN).i, 1);
  EXPECT_EQ(One(attach.Get(), PR_ATTACHMENT_FLAGS).i, 2);
  // Method 5 is MAPI's embedded message, which is why the attachment's data opens as an IMessage
  // below.
  EXPECT_EQ(One(attach.Get(), PR_ATTACH_METHOD).i, 5);
  ComPtr<IMessage> inner;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                 reinterpret_cast<IUnknown**>(inner.Out())),
            S_OK);
  EXPECT_EQ(One(inner.Get(), PR_MESSAGE_CLASS).s, "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
  EXPECT_EQ(One(inner.Get(), PR_SUBJECT).s, "Lab");
  // The new start, 11:00 local plus five hours; the next check is the start it replaces, 10:00 on
  // 18 January, shifted the same way.
  EXPECT_EQ(One(inner.Get(), Named(inner.Get(), 0x820D, PT_SYSTIME)).i, Ticks(MakeDate(2000, 1, 19, 16)));
  EXPECT_EQ(One(inner.Get(), Named(inner.Get(), 0x8228, PT_SYSTIME)).i, Ticks(MakeDate(2000, 1, 18, 15)));

  // A fresh object shows the changed occurrence by either day, and refuses the deleted one.
  ComPtr<IDispatch> again = Obj(Reopen(appt.Get()).Get(), "GetRecurrencePattern");
  for (DATE day : {MakeDate(2000, 1, 18), MakeDate(2000, 1, 19)}) {
    // 18 January is the original day and 19 January the current one; both must lead to the same
    // change.
    ComPtr<IDispatch> shown = Obj(again.Get(), "GetOccurrence", {VarDate(day)});
    EXPECT_EQ(Text(shown.Get(), "Subject"), "Lab");
    EXPECT_EQ(Date(shown.Get(), "Start"), MakeDate(2000, 1, 19, 11));
  }
  SCODE scode = 0;
  EXPECT_EQ(DispatchCall(again.Get(), "GetOccurrence", DISPATCH_METHOD, {VarDate(MakeDate(2000, 1, 11, 10))},
                         nullptr, &scode),
            DISP_E_EXCEPTION);
  // An occurrence without a change keeps the series' subject, so "Lab" stays with the one that was
  // moved.
  EXPECT_EQ(Text(Obj(again.Get(), "GetOccurrence", {VarDate(MakeDate(2000, 1, 25))}).Get(), "Subject"),
            "Review");

  // Deleting the changed occurrence drops its record and its attachment.
  Method(Obj(again.Get(), "GetOccurrence", {VarDate(MakeDate(2000, 1, 19))}).Get(), "Delete");
  SeriesBlob blob;
  ASSERT_TRUE(DecodeSeriesBlob(Blob(appt.Get()), &blob));
  // Still 11 and 18 January: the 18th was listed when its occurrence was moved, and a deletion by
  // the current day, the 19th, must lead back to it. Listing the 19th as well would make three.
  EXPECT_EQ(blob.deleted.size(), 2u);
  EXPECT_TRUE(blob.modified.empty());
  EXPECT_TRUE(blob.changes.empty());
  ComPtr<IMAPITable> after;
  OpenMessage(Bytes(Text(appt.Get(), "EntryID")))->GetAttachmentTable(0, after.Out());
  // Starts at a value that is not expected, so a GetRowCount that fails without setting it cannot
  // pass for an empty table.
  ULONG count = 9;
  after->GetRowCount(0, &count);
  EXPECT_EQ(count, 0u);
}

// Across a daylight change the blob and the attachment keep local wall-clock times, while the
// embedded message holds each occurrence's own UTC time.
TEST_F(SeriesTest, OccurrencesAfterADaylightChangeKeepTheirLocalTimes) {
  TIME_ZONE_INFORMATION eastern = testzones::Eastern();
  ASSERT_TRUE(SetTimeZoneInformation(&eastern));
  ComPtr<IDispatch> appt = Series(MakeDate(2007, 3, 6, 10), MakeDate(2007, 3, 6, 11),
                                  {{"RecurrenceType", VarLong(1)}, {"DayOfWeekMask", VarLong(0x04)}});
  ComPtr<IDispatch> pattern = Obj(appt.Get(), "GetRecurrencePattern");
  ComPtr<IDispatch> later = Obj(pattern.Get(), "GetOccurrence", {VarDate(MakeDate(2007, 3, 20))});
  EXPECT_EQ(Date(later.Get(), "Start"), MakeDate(2007, 3, 20, 10));
  ComPtr<IDispatch> moved = Obj(pattern.Get(), "GetOccurrence", {VarDate(MakeDate(2007, 3, 13))});
  ASSERT_EQ(PutValue(moved.Get(), "Start", VarDate(MakeDate(2007, 3, 13, 10, 30))), S_OK);
  ASSERT_EQ(PutValue(moved.Get(), "End", VarDate(MakeDate(2007, 3, 13, 11, 30))), S_OK);
  Method(moved.Get(), "Save");

  SeriesBlob blob;
  ASSERT_TRUE(DecodeSeriesBlob(Blob(appt.Get()), &blob));
  ASSERT_EQ(blob.changes.size(), 1u);
  // Blob minutes and ticks both count from 1601, and a minute is 60 times 10,000,000 ticks of 100
  // ns. The cast comes first because the product does not fit in 32 bits.
  EXPECT_EQ(int64_t(blob.changes[0].start) * 600000000, Ticks(MakeDate(2007, 3, 13, 10, 30)));
  EXPECT_EQ(int64_t(blob.changes[0].original) * 600000000, Ticks(MakeDate(2007, 3, 13, 10)));
  EXPECT_EQ(blob.startOffset, 600u);

  ComPtr<IMessage> msg = OpenMessage(Bytes(Text(appt.Get(), "EntryID")));
  ComPtr<IAttach> attach;
  ASSERT_EQ(msg->OpenAttach(ULONG(FirstAttachment(msg.Get())), nullptr, 0, attach.Out()), S_OK);
  EXPECT_EQ(One(attach.Get(), PR_EXCEPTION_STARTTIME).i, Ticks(MakeDate(2007, 3, 13, 10, 30)));
  ComPtr<IMessage> inner;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                 reinterpret_cast<IUnknown**>(inner.Out())),
            S_OK);
  // Daylight time began on 11 March 2007 and is four hours behind UTC, so 10:30 becomes 14:30 and
  // the replaced 10:00 start becomes 14:00.
  EXPECT_EQ(One(inner.Get(), Named(inner.Get(), 0x820D, PT_SYSTIME)).i, Ticks(MakeDate(2007, 3, 13, 14, 30)));
  EXPECT_EQ(One(inner.Get(), Named(inner.Get(), 0x8228, PT_SYSTIME)).i, Ticks(MakeDate(2007, 3, 13, 14)));
  // The series message itself keeps the offset of its first day, 6 March, five hours behind UTC.
  EXPECT_EQ(One(msg.Get(), Named(msg.Get(), 0x820D, PT_SYSTIME)).i, Ticks(MakeDate(2007, 3, 6, 15)));
}

// The same series made from a terminal: the tool's commands in processes of their own, then what
// it shows of the attachment, and a hand-made blob seeded from hex.
TEST_F(SeriesTest, TheToolMakesASeriesAndEditsItsOccurrences) {
  int status = 0;
  std::string eid = RunTool(
      "series calendar Subject=Review \"Start=2000-01-04 10:00\" \"End=2000-01-04 11:00\" "
      "Recurrence.RecurrenceType=1 Recurrence.DayOfWeekMask=4",
      &status);
  ASSERT_EQ(status, 0) << eid;
  // The ID is pasted into later command lines, so trailing newlines are cut off.
  eid.erase(eid.find_last_not_of("\n") + 1);
  ASSERT_EQ(RunTool("delete-occurrence " + eid + " \"2000-01-11 10:00\"", &status), "");
  ASSERT_EQ(
      RunTool("change-occurrence " + eid +
                  " \"2000-01-18 10:00\" \"Start=2000-01-19 11:00\" \"End=2000-01-19 12:00\" Subject=Lab",
              &status),
      "");
  ComPtr<IDispatch> appt = Obj(ns_.Get(), "GetItemFromID", {VarText(eid), VarMissing()});
  EXPECT_EQ(Hex(Blob(appt.Get())), Hex(Unhex(kWeeklyExceptionsBlob)));

  std::string shown = RunTool("show " + eid);
  EXPECT_NE(shown.find("start 2000-01-19 11:00 end 2000-01-19 12:00 flags 2 hidden 1"), std::string::npos)
      << shown;
  // 0x001A001E is the tag of the message class as an 8-bit string.
  EXPECT_NE(
      shown.find("    0x001A001E               \"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}\""),
      std::string::npos)
      << shown;
  // The day was deleted above, so there is no occurrence left to get, and the tool must say so in
  // both its output and its exit status.
  EXPECT_NE(
      RunTool("delete-occurrence " + eid + " \"2000-01-11 10:00\"", &status).find("GetOccurrence failed"),
      std::string::npos);
  EXPECT_NE(status, 0);

  std::string weekly = Unhex(kWeeklyBlob);
  ASSERT_EQ(RunTool("set-hex " + eid + " LID:0x8216 " + Hex(weekly), &status), "");
  EXPECT_EQ(Hex(Blob(appt.Get())), Hex(weekly));
  // The series was made with mask 4, so 0x2A shows that the pattern is read from the seeded blob.
  EXPECT_EQ(Long(Obj(Reopen(appt.Get()).Get(), "GetRecurrencePattern").Get(), "DayOfWeekMask"), 0x2A);
}

TEST_F(SeriesTest, DamagedBlobsAreNotShown) {
  SeriesBlob blob;
  std::string good = Unhex(kWeeklyExceptionsBlob);
  // The cuts run from 0 to 104 of the 113 bytes. The last 8 are the reserved blocks, which the
  // decoder does not read, so 105 is the shortest length that decodes.
  for (size_t cut = 0; cut + 8 < good.size(); ++cut)
    EXPECT_FALSE(DecodeSeriesBlob(good.substr(0, cut), &blob));
  std::string unknown = good;
  // Byte 6 is the low byte of the pattern type, after three 16-bit fields; 7 lies above the
  // highest accepted type, 4.
  unknown[6] = 7;
  EXPECT_FALSE(DecodeSeriesBlob(unknown, &blob));
  // Without the reserved blocks the blob still decodes, and encoding writes them again, which
  // gives back all 113 bytes.
  ASSERT_TRUE(DecodeSeriesBlob(good.substr(0, good.size() - 8), &blob));
  EXPECT_EQ(EncodeSeriesBlob(blob), good);
}

}  // namespace
}  // namespace qm::mail::testing
