// The two recurrence blob writers check each other: a series made and edited through the
// simulated mail client's automation is read here as the rule, the deleted and changed
// occurrences and the exception blocks that describe it, rebuilt byte for byte; and a blob built
// here from a repeat block is shown by the client's automation as written.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/crt/win_timezone.h"
#include "platform/mailclient/mail_test_util.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"
#include "samplugins/desktopstore/items/recurrence_blob.h"
#include "samplugins/desktopstore/items/recurrence_testing.h"
#include "samplugins/desktopstore/items/repeat_mapping.h"

namespace qm {
namespace {

using mail::VarDate;
using mail::VarLong;
using mail::VarText;
using mail::testing::MakeDate;
using testing::D;
using testing::Minutes;

// Series and Occurrence make and edit a series through the client's automation. ReadBack then
// fetches the binary stored under 0x8216 for that item and decodes it, and the tests compare the
// decoded fields with what was asked for.
class ClientSeriesTest : public mail::testing::MailTest {
 protected:
  void SetUp() override {
    MailTest::SetUp();
    TIME_ZONE_INFORMATION zone = {};
    // Bias is the number of minutes added to local time to get UTC, so 10:00 local is 09:00 UTC
    // here. Taking one for the other would show as a difference of 60 minutes.
    zone.Bias = -60;  // one hour ahead of UTC: local times in the blob, UTC in the message
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
  }
  ComPtr<IDispatch> Series(DATE start, DATE end, std::vector<std::pair<const char*, VARIANT>> pattern) {
    return NewSeries("Review", start, end, std::move(pattern));
  }
  // Callers pass |day| without a time of day, even for an occurrence that starts at 10:00. The
  // pattern is asked for again on each call.
  ComPtr<IDispatch> Occurrence(IDispatch* appt, DATE day) {
    return Obj(Obj(appt, "GetRecurrencePattern").Get(), "GetOccurrence", {VarDate(day)});
  }
  // The series' blob as the item side reads it; rebuilt, it must give the same bytes.
  RecurrenceFields ReadBack(IDispatch* appt) {
    std::string blob = NamedBinary(Text(appt, "EntryID"), 0x8216);
    std::vector<uint8_t> bytes(blob.begin(), blob.end());
    RecurrenceFields f;
    // EXPECT rather than ASSERT, since gtest's fatal checks need a function that returns void.
    EXPECT_EQ(ReadRecurrenceBlob(bytes.data(), bytes.size(), &f), 1);
    EXPECT_EQ(BuildRecurrenceBlob(f), bytes);
    return f;
  }
  // |f| is taken by value, so whatever NextException changes while it walks the list stays in this
  // copy.
  std::vector<ExceptionBlock> Exceptions(RecurrenceFields f) {
    std::vector<ExceptionBlock> out;
    ExceptionBlock e;
    while (f.NextException(&e)) out.push_back(e);
    return out;
  }
  // The rule fields the item side would write for |block|, against those the client wrote.
  void ExpectSameRule(const RecurrenceFields& client, const RepeatBlock& block) {
    // The tests pass a block that ToRepeatBlock made from |client|, so this closes the circle from
    // fields to block and back. Times of day and exceptions are not compared. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    RecurrenceFields mine;
    ASSERT_TRUE(FromRepeatBlock(block, &mine));
    EXPECT_EQ(mine.frequency, client.frequency);
    EXPECT_EQ(mine.patternType, client.patternType);
    EXPECT_EQ(mine.firstDateTime, client.firstDateTime);
    EXPECT_EQ(mine.period, client.period);
    EXPECT_EQ(mine.dayMask, client.dayMask);
    EXPECT_EQ(mine.dayOfMonth, client.dayOfMonth);
    EXPECT_EQ(mine.weekNumber, client.weekNumber);
    EXPECT_EQ(mine.endType, client.endType);
    EXPECT_EQ(mine.occurrenceCount, client.occurrenceCount);
    // This matters for a series without an end too: its block has an empty end date, and
    // FromRepeatBlock must still arrive at the end value the client wrote.
    EXPECT_EQ(mine.endDate, client.endDate);
    EXPECT_EQ(mine.startDate, client.startDate);
    EXPECT_EQ(mine.readerVersion, client.readerVersion);
    EXPECT_EQ(mine.writerVersion2, client.writerVersion2);
  }
};

TEST_F(ClientSeriesTest, AWeeklySeriesMadeOnTheDesktopReadsAsItsRecords) {
  // 2000-01-04 is a Tuesday. The client's mask counts from Sunday as bit 0, so Tuesday is 0x04,
  // while the block's letters start at Monday and put the T second.
  ComPtr<IDispatch> appt = Series(MakeDate(2000, 1, 4, 10), MakeDate(2000, 1, 4, 11),
                                  {{"RecurrenceType", VarLong(1)}, {"DayOfWeekMask", VarLong(0x04)}});
  Method(Occurrence(appt.Get(), MakeDate(2000, 1, 11)).Get(), "Delete");
  ComPtr<IDispatch> moved = Occurrence(appt.Get(), MakeDate(2000, 1, 18));
  ASSERT_EQ(PutValue(moved.Get(), "Start", VarDate(MakeDate(2000, 1, 19, 11))), S_OK);
  ASSERT_EQ(PutValue(moved.Get(), "End", VarDate(MakeDate(2000, 1, 19, 12))), S_OK);
  ASSERT_EQ(PutValue(moved.Get(), "Subject", VarText("Lab")), S_OK);
  Method(moved.Get(), "Save");

  RecurrenceFields f = ReadBack(appt.Get());
  RepeatBlock block;
  ASSERT_TRUE(ToRepeatBlock(f, &block));
  EXPECT_EQ(block.kind, kRepeatWeekly);
  EXPECT_STREQ(block.weekDays.data(), "-T-----");
  EXPECT_EQ(block.start, D(2000, 1, 4));
  EXPECT_EQ(block.end, RepeatDate{});
  EXPECT_EQ(block.hasExceptions, 1);
  ExpectSameRule(f, block);
  // The moved occurrence is listed under the day the rule gave it, the 18th, and not under the
  // 19th, where it now takes place.
  EXPECT_EQ(Exceptions(f), (std::vector<ExceptionBlock>{{D(2000, 1, 11), kExceptionDeleted},
                                                        {D(2000, 1, 18), kExceptionChanged}}));
  const ExceptionInfo* change = f.FindExceptionInfo(Minutes(2000, 1, 18));
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->startDateTime, Minutes(2000, 1, 19, 11));
  EXPECT_EQ(change->endDateTime, Minutes(2000, 1, 19, 12));
  EXPECT_EQ(change->subject, "Lab");
  EXPECT_TRUE(f.FindChangeException(Minutes(2000, 1, 18), nullptr, nullptr, nullptr));
  // Minutes after midnight in local time: 10 * 60 and 11 * 60. In UTC the start would be 540.
  EXPECT_EQ(f.startTimeOffset, 600u);
  EXPECT_EQ(f.endTimeOffset, 660u);
}

TEST_F(ClientSeriesTest, AMonthlySeriesMadeOnTheDesktopReadsAsItsRecords) {
  ComPtr<IDispatch> appt = Series(MakeDate(2000, 1, 11, 14), MakeDate(2000, 1, 11, 15),
                                  {{"RecurrenceType", VarLong(3)},
                                   {"DayOfWeekMask", VarLong(0x04)},
                                   {"Instance", VarLong(2)},
                                   {"PatternEndDate", VarDate(MakeDate(2000, 12, 12))}});
  // The March occurrence is edited before the February one, yet the exceptions checked below come
  // in date order.
  Method(Occurrence(appt.Get(), MakeDate(2000, 3, 14)).Get(), "Delete");
  ComPtr<IDispatch> moved = Occurrence(appt.Get(), MakeDate(2000, 2, 8));
  ASSERT_EQ(PutValue(moved.Get(), "Start", VarDate(MakeDate(2000, 2, 9, 14))), S_OK);
  ASSERT_EQ(PutValue(moved.Get(), "End", VarDate(MakeDate(2000, 2, 9, 15))), S_OK);
  ASSERT_EQ(PutValue(moved.Get(), "BusyStatus", VarLong(3)), S_OK);
  Method(moved.Get(), "Save");

  RecurrenceFields f = ReadBack(appt.Get());
  RepeatBlock block;
  ASSERT_TRUE(ToRepeatBlock(f, &block));
  EXPECT_EQ(block.kind, kRepeatMonthlyGrid);
  // Five weeks of seven letters, Monday first, with a colon between them. The second Tuesday is
  // therefore at index 8 + 1.
  EXPECT_EQ(std::string(block.grid.data()), "-------:-T-----:-------:-------:-------");
  EXPECT_EQ(block.end, D(2000, 12, 12));
  ExpectSameRule(f, block);
  EXPECT_EQ(Exceptions(f), (std::vector<ExceptionBlock>{{D(2000, 2, 8), kExceptionChanged},
                                                        {D(2000, 3, 14), kExceptionDeleted}}));
  const ExceptionInfo* change = f.FindExceptionInfo(Minutes(2000, 2, 8));
  ASSERT_NE(change, nullptr);
  // Only the busy status is flagged, although the occurrence also moved by a day: the new start
  // and end raise no override flag.
  EXPECT_EQ(change->flags, uint32_t(kOverrideBusyStatus));
  EXPECT_EQ(change->busyStatus, 3u);
  // The lookup above used midnight of the original day, but the stored original date carries the
  // series' start time, 14:00.
  EXPECT_EQ(change->originalDate, Minutes(2000, 2, 8, 14));
}

TEST_F(ClientSeriesTest, ABlobWrittenHereIsShownByTheClient) {
  RepeatBlock block;
  block.kind = kRepeatWeekly;
  block.start = D(2000, 1, 12);
  block.interval = 2;
  block.limit = 10;
  // Eight bytes: the seven letters and the terminating zero.
  std::memcpy(block.weekDays.data(), "M-W-F--", 8);
  RecurrenceFields f;
  ASSERT_TRUE(FromRepeatBlock(block, &f));
  // The block knows days only, so the times of day are set separately, after the rule has been
  // filled in.
  f.SetTimes(Minutes(2000, 1, 12, 9, 30), Minutes(2000, 1, 12, 10, 30));
  f.AddDeletedInstance(Minutes(2000, 1, 14));
  ExceptionInfo e;
  e.SetStartDateTime(Minutes(2000, 1, 25, 13));
  e.SetEndDateTime(Minutes(2000, 1, 25, 14));
  e.SetOriginalDate(Minutes(2000, 1, 24, 9, 30));
  e.SetSubject("Moved");
  // A moved occurrence is entered three times: its original date among the deleted ones, its new
  // start among the modified ones, and its details as exception info.
  f.AddDeletedInstance(e.originalDate);
  f.AddModifiedInstance(e.startDateTime);
  f.AddExceptionInfo(e);
  std::vector<uint8_t> blob = BuildRecurrenceBlob(f);

  ComPtr<IDispatch> appt = NewItem(mail::kAppointmentItem);
  ASSERT_EQ(PutValue(appt.Get(), "Subject", VarText("Standup")), S_OK);
  ASSERT_EQ(PutValue(appt.Get(), "Start", VarDate(MakeDate(2000, 1, 12, 9, 30))), S_OK);
  ASSERT_EQ(PutValue(appt.Get(), "End", VarDate(MakeDate(2000, 1, 12, 10, 30))), S_OK);
  // The appointment is saved without any recurrence, and its EntryID is then used to store the
  // blob directly, so the pattern read below can come only from that blob.
  Method(appt.Get(), "Save");
  SetNamedBinary(Text(appt.Get(), "EntryID"), 0x8216, std::string(blob.begin(), blob.end()));

  ComPtr<IDispatch> again =
      Obj(ns_.Get(), "GetItemFromID", {VarText(Text(appt.Get(), "EntryID")), mail::VarMissing()});
  ComPtr<IDispatch> pattern = Obj(again.Get(), "GetRecurrencePattern");
  EXPECT_EQ(Long(pattern.Get(), "RecurrenceType"), 1);
  // Monday 0x02, Wednesday 0x08 and Friday 0x20.
  EXPECT_EQ(Long(pattern.Get(), "DayOfWeekMask"), 0x2A);
  EXPECT_EQ(Long(pattern.Get(), "Interval"), 2);
  EXPECT_EQ(Long(pattern.Get(), "Occurrences"), 10);
  // Asked for by its original Monday, the 24th, and found with the start on the 25th.
  ComPtr<IDispatch> moved = Obj(pattern.Get(), "GetOccurrence", {VarDate(MakeDate(2000, 1, 24))});
  EXPECT_EQ(Text(moved.Get(), "Subject"), "Moved");
  VARIANT start;
  VariantInit(&start);
  ASSERT_EQ(mail::DispatchCall(moved.Get(), "Start", DISPATCH_PROPERTYGET, {}, &start), S_OK);
  EXPECT_EQ(start.date, MakeDate(2000, 1, 25, 13));
  // The 26th has no exception, so it shows the subject of the series.
  EXPECT_EQ(Text(Obj(pattern.Get(), "GetOccurrence", {VarDate(MakeDate(2000, 1, 26))}).Get(), "Subject"),
            "Standup");
  SCODE scode = 0;
  // The deleted 14th is a day of the rule, but asking for it must raise an automation error
  // instead of returning an item.
  EXPECT_EQ(mail::DispatchCall(pattern.Get(), "GetOccurrence", DISPATCH_METHOD,
                               {VarDate(MakeDate(2000, 1, 14))}, nullptr, &scode),
            DISP_E_EXCEPTION);
}

}  // namespace
}  // namespace qm
