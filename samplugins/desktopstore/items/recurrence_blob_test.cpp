// The recurrence blob: hand-made golden blobs (annotated hex in testdata/) read and rebuilt byte
// for byte, blobs with and without the two closing reserved sizes, refusal of every truncated or
// unknown blob without reading past it, and the sorted lists and lookups of the parsed fields.
#include "samplugins/desktopstore/items/recurrence_blob.h"

#include <gtest/gtest.h>

#include "foundation/test_support.h"
#include "samplugins/desktopstore/items/recurrence_testing.h"

namespace qm {
namespace {

using testing::FoundationTest;
using testing::GoldenBlob;
using testing::Minutes;

// Uses EXPECT because the fatal ASSERT macros of the test library need a function returning void.
// After a refused parse the caller goes on with default fields.
RecurrenceFields Read(const std::vector<uint8_t>& bytes) {
  RecurrenceFields f;
  EXPECT_EQ(ReadRecurrenceBlob(bytes.data(), bytes.size(), &f), 1);
  return f;
}

class RecurrenceBlobTest : public FoundationTest {};

TEST_F(RecurrenceBlobTest, GoldenBlobsReadAndRebuildByteIdentical) {
  for (const char* name : {"daily.hex", "weekly.hex", "weekly_exceptions.hex", "monthly_flag100.hex"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = GoldenBlob(name);
    // Stops here on an empty blob, as the comparison below would say less about the cause.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(BuildRecurrenceBlob(Read(bytes)), bytes);
  }
  // 22 header bytes, 12 for the end rule and first weekday, 8 for two zero counts, 24 for the
  // range, versions and time offsets, 2 for the exception count and 8 reserved make 76. The weekly
  // blob adds its 4-byte day mask.
  EXPECT_EQ(GoldenBlob("daily.hex").size(), 76u);
  EXPECT_EQ(GoldenBlob("weekly.hex").size(), 80u);

  RecurrenceFields daily = Read(GoldenBlob("daily.hex"));
  EXPECT_EQ(daily.frequency, kRecurDaily);
  // The daily period is counted in minutes: 3 days of 1440.
  EXPECT_EQ(daily.period, 4320u);
  EXPECT_EQ(daily.firstDateTime, 1440u);
  EXPECT_EQ(daily.startDate, Minutes(2000, 1, 11));
  EXPECT_EQ(daily.endDate, kLastBlobDate);
  EXPECT_EQ(daily.readerVersion2, kRecurVersion2);

  RecurrenceFields weekly = Read(GoldenBlob("weekly.hex"));
  EXPECT_EQ(weekly.dayMask, 0x2Au);
  EXPECT_EQ(weekly.endType, kRecurEndsAfterCount);
  EXPECT_EQ(weekly.endDate, Minutes(2000, 2, 23));

  RecurrenceFields changed = Read(GoldenBlob("weekly_exceptions.hex"));
  EXPECT_EQ(changed.deleted, (std::vector<uint32_t>{Minutes(2000, 1, 11), Minutes(2000, 1, 18)}));
  EXPECT_EQ(changed.modified, (std::vector<uint32_t>{Minutes(2000, 1, 19)}));
  ASSERT_EQ(changed.exceptions.size(), 1u);
  EXPECT_EQ(changed.exceptions[0].subject, "Lab");
  EXPECT_EQ(changed.exceptions[0].startDateTime, Minutes(2000, 1, 19, 11));
  EXPECT_EQ(changed.exceptions[0].originalDate, Minutes(2000, 1, 18, 10));
  // 14 fixed bytes, 4 for the two length words and 3 for "Lab".
  EXPECT_EQ(changed.exceptions[0].Serialize().size(), 21u);

  RecurrenceFields monthly = Read(GoldenBlob("monthly_flag100.hex"));
  EXPECT_EQ(monthly.weekNumber, 2u);
  ASSERT_EQ(monthly.exceptions.size(), 1u);
  // 0x0020 brings the busy status; 0x0100 has no field but must stay in the flags, or the rebuilt
  // blob would differ.
  EXPECT_EQ(monthly.exceptions[0].flags, 0x0120u);
  EXPECT_EQ(monthly.exceptions[0].busyStatus, 3u);
}

TEST_F(RecurrenceBlobTest, ClosingReservedSizesAreOptionalAndTrailingDataIgnored) {
  std::vector<uint8_t> golden = GoldenBlob("weekly_exceptions.hex");
  // Cuts the two closing 32-bit sizes. The builder writes them again, so the result equals the
  // complete blob.
  std::vector<uint8_t> withoutWords(golden.begin(), golden.end() - 8);
  EXPECT_EQ(BuildRecurrenceBlob(Read(withoutWords)), golden);
  std::vector<uint8_t> withMore = golden;
  withMore.insert(withMore.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(BuildRecurrenceBlob(Read(withMore)), golden);
}

TEST_F(RecurrenceBlobTest, TruncatedAndUnknownBlobsAreRefusedAndTraced) {
  SetTraceLevel(2);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\Trace.txt", "Test"), 1);
  for (const char* name : {"daily.hex", "weekly_exceptions.hex", "monthly_flag100.hex"}) {
    std::vector<uint8_t> golden = GoldenBlob(name);
    // Every cut before the end of the last exception-info record: each prefix in a buffer of its
    // own size, so a read past it would be caught.
    for (size_t cut = 0; cut + 8 < golden.size(); ++cut) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      std::vector<uint8_t> prefix(golden.begin(), golden.begin() + std::ptrdiff_t(cut));
      RecurrenceFields f;
      // A marker value: it must survive each refusal, which shows that the reader does not hand
      // out half-parsed fields.
      f.period = 77;
      EXPECT_EQ(ReadRecurrenceBlob(prefix.data(), prefix.size(), &f), 0);
      EXPECT_EQ(f.period, 77u);
    }
  }
  std::vector<uint8_t> golden = GoldenBlob("weekly_exceptions.hex");
  // The offsets follow the weekly layout: the type at 6 after three 16-bit words, the deleted
  // count at 38 after the header, mask and three words, the modified count at 50 after two deleted
  // dates, the exception count at 82, and the subject's second length word at 100. They hold only
  // for this golden blob.
  struct Case {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"pattern type 5", 6, {5, 0, 0, 0}},
      {"pattern type 0xFFFFFFFF", 6, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"deleted count past the end", 38, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"modified count past the end", 50, {0x00, 0x00, 0x00, 0x40}},
      {"exception count past the end", 82, {0x02, 0x00}},
      {"subject length past the end", 100, {0xFF, 0xFF, 0xFE, 0xFF}},
  };
  // The modified count is 0x40000000, whose byte size would wrap to 0 in 32 bits. An exception
  // count of 2 passes the reader's first bound, since 29 bytes are left, and fails in the second
  // record.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = golden;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + std::ptrdiff_t(c.at));
    RecurrenceFields f;
    EXPECT_EQ(ReadRecurrenceBlob(bad.data(), bad.size(), &f), 0);
  }
  // The file is closed before it is read back.
  CloseTraceFile(0);
  std::string trace = ReadText("C:\\qm\\Trace.txt");
  EXPECT_NE(trace.find("ReadRecurrenceBlob: unknown pattern type at byte 6"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ReadRecurrenceBlob: exception record ends"), std::string::npos);
}

TEST_F(RecurrenceBlobTest, ListsStaySortedWithoutDuplicates) {
  RecurrenceFields f;
  EXPECT_TRUE(f.AddDeletedInstance(Minutes(2000, 1, 18, 10)));
  EXPECT_TRUE(f.AddDeletedInstance(Minutes(2000, 1, 11, 10)));
  // The same day as the first insert, at another time: accepted with true, yet the list keeps two
  // entries.
  EXPECT_TRUE(f.AddDeletedInstance(Minutes(2000, 1, 18)));
  EXPECT_EQ(f.deleted, (std::vector<uint32_t>{Minutes(2000, 1, 11), Minutes(2000, 1, 18)}));
  EXPECT_TRUE(f.IsDeletedInstance(Minutes(2000, 1, 11, 23, 59)));
  EXPECT_FALSE(f.IsDeletedInstance(Minutes(2000, 1, 12)));

  // Zero, the values just outside both bounds, and the no-date value, which lies above the last
  // accepted date and so cannot be entered as one.
  for (uint32_t bad : {0u, kFirstBlobDate - 1, kLastBlobDate + 1, kNoBlobDate}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(f.AddDeletedInstance(bad));
    EXPECT_FALSE(f.AddModifiedInstance(bad));
    EXPECT_FALSE(f.RemoveModifiedInstance(bad));
    ExceptionInfo e;
    EXPECT_FALSE(e.SetStartDateTime(bad));
    EXPECT_FALSE(e.SetOriginalDate(bad));
    EXPECT_EQ(e.startDateTime, kNoBlobDate);
  }
  EXPECT_EQ(f.deleted.size(), 2u);
  // Both bounds are inclusive. The first one, 129630, is stored as its day start 129600.
  EXPECT_TRUE(f.AddModifiedInstance(kFirstBlobDate));
  EXPECT_TRUE(f.AddModifiedInstance(kLastBlobDate));
  EXPECT_TRUE(f.RemoveModifiedInstance(kLastBlobDate));
  EXPECT_FALSE(f.RemoveModifiedInstance(kLastBlobDate));

  ExceptionInfo first, second, earlier;
  first.SetOriginalDate(Minutes(2000, 1, 18, 10));
  first.SetSubject("first");
  // The copy keeps the original date, so adding it must leave the stored record with the subject
  // "first".
  second = first;
  second.SetSubject("second");
  earlier.SetOriginalDate(Minutes(2000, 1, 11, 10));
  f.AddExceptionInfo(first);
  f.AddExceptionInfo(second);
  // Added last but dated a week before, so it must be inserted in front.
  f.AddExceptionInfo(earlier);
  ASSERT_EQ(f.exceptions.size(), 2u);
  EXPECT_EQ(f.exceptions[0].originalDate, earlier.originalDate);
  EXPECT_EQ(f.exceptions[1].subject, "first");
  ExceptionInfo out;
  EXPECT_TRUE(f.RemoveExceptionInfo(Minutes(2000, 1, 18, 10), &out));
  EXPECT_EQ(out.subject, "first");
  EXPECT_FALSE(f.RemoveExceptionInfo(Minutes(2000, 1, 18, 10), &out));
}

TEST_F(RecurrenceBlobTest, ExceptionInfoSetters) {
  ExceptionInfo e;
  EXPECT_TRUE(e.SetSubject("abc"));
  std::vector<uint8_t> bytes = e.Serialize();
  ASSERT_EQ(bytes.size(), 21u);
  // From byte 12: the flags word 0x0001 in little-endian order, length + 1, length, then the
  // characters without a terminator.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()),
            (std::vector<uint8_t>{0x01, 0x00, 0x04, 0x00, 0x03, 0x00, 'a', 'b', 'c'}));
  EXPECT_FALSE(e.SetReminderMinutes(-1));
  // The refused reminder must not leave its flag behind.
  EXPECT_EQ(e.flags, kOverrideSubject);
  EXPECT_TRUE(e.SetReminderMinutes(15));
  e.SetReminderSet(1);
  e.SetBusyStatus(2);
  e.SetSubType(1);
  EXPECT_TRUE(e.SetLocation("Room 2"));
  // The sum of the six overrides set above: 0x01 + 0x04 + 0x08 + 0x10 + 0x20 + 0x80.
  EXPECT_EQ(e.flags, 0x00BDu);
  // After the fixed part come the subject (4 + 3), two reminder words, the location (4 + 6), the
  // busy status and the sub type: 47 bytes.
  EXPECT_EQ(e.Serialize().size(), 14u + 7 + 4 + 4 + 10 + 4 + 4);
}

// The weekly golden series: 18 January replaced by 19 January 11:00; 11 January only deleted.
TEST_F(RecurrenceBlobTest, ChangeExceptionsAreFoundByDayAndRemovedWhole) {
  RecurrenceFields f = Read(GoldenBlob("weekly_exceptions.hex"));
  // Starts at 9, an index that none of the lists has, so the checks below prove that each one was
  // written.
  size_t d = 9, e = 9, m = 9;
  // The record starts at 11:00; its modified entry is that day at 00:00.
  ASSERT_TRUE(f.FindChangeException(Minutes(2000, 1, 18), &d, &e, &m));
  EXPECT_EQ(d, 1u);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(m, 0u);
  EXPECT_FALSE(f.FindChangeException(Minutes(2000, 1, 11), &d, &e, &m));  // deleted, not changed

  ExceptionBlock block;
  ASSERT_TRUE(f.NextException(&block));
  EXPECT_EQ(block, (ExceptionBlock{RepeatDate{2000, 1, 11}, kExceptionDeleted}));
  ASSERT_TRUE(f.NextException(&block));
  EXPECT_EQ(block, (ExceptionBlock{RepeatDate{2000, 1, 18}, kExceptionChanged}));
  EXPECT_FALSE(f.NextException(&block));

  // A copy without the modified entry: with one of the three parts gone, the removal must fail and
  // leave the other two lists whole. |f| stays intact for the complete removal below.
  RecurrenceFields missingModified = f;
  missingModified.modified.clear();
  EXPECT_FALSE(missingModified.RemoveChangeException(Minutes(2000, 1, 18)));
  EXPECT_EQ(missingModified.deleted.size(), 2u);
  EXPECT_EQ(missingModified.exceptions.size(), 1u);

  // Asked with 10:00, the lookup still matches the entry stored at 00:00.
  EXPECT_TRUE(f.RemoveChangeException(Minutes(2000, 1, 18, 10)));
  EXPECT_EQ(f.deleted, (std::vector<uint32_t>{Minutes(2000, 1, 11)}));
  EXPECT_TRUE(f.modified.empty());
  EXPECT_TRUE(f.exceptions.empty());
}

TEST_F(RecurrenceBlobTest, TimesAndDates) {
  RecurrenceFields f;
  // An occurrence across midnight: 23:30 is minute 1410, and its 90 minutes take the end to 1500,
  // beyond the 1440 of one day.
  f.SetTimes(Minutes(2000, 1, 4, 23, 30), Minutes(2000, 1, 5, 1, 0));
  EXPECT_EQ(f.startTimeOffset, 1410u);
  EXPECT_EQ(f.endTimeOffset, 1500u);
  EXPECT_EQ(BlobMinutesOfDate(RepeatDate{4501, 1, 1}), kNoBlobDate);
  // The last minute of a leap day must not round up to 1 March.
  EXPECT_EQ(DateOfBlobMinutes(Minutes(2000, 2, 29, 23, 59)), (RepeatDate{2000, 2, 29}));
  EXPECT_EQ(BlobMinutesOfDate(RepeatDate{2000, 1, 11}), 209867040u);
}

}  // namespace
}  // namespace qm
