// The Date Book's field accessors on record-file records, in a pinned zone.
#include "conduit/datebook/date_fields.h"

#include <gtest/gtest.h>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "foundation/record_match.h"
#include "platform/support/byte_io.h"

namespace qm {
namespace {

class DateFieldsTest : public testing::DateBookTest {
 protected:
  // Adds a raw field straight to the record, past the accessors under test, so a test can pick any
  // type and size, wrong ones included. A failed assertion here leaves only this helper, and the
  // test runs on.
  static void Add(CPsRecord* r, int16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    PsFieldDesc d;
    d.id = id;
    d.type = type;
    d.length = uint32_t(bytes.size());
    ASSERT_EQ(r->AddField(d, bytes.data()), Status(0));
  }
};

TEST_F(DateFieldsTest, DatesTimesAndAlarmsByFieldId) {
  CPsRecord r;
  // 2026-07-09 16:00 universal is 12:00 in the pinned zone.
  const int32_t start = int32_t(testzones::At(2026, 7, 9, 16));
  // The record is empty, so this takes the path that adds both fields before setting them.
  ASSERT_EQ(WriteDateTimeFields(&r, kFidDbStartDate, kFidDbStartTime, start), Status(0));
  const CPsField* f = r.FindField(kFidDbStartDate);
  ASSERT_NE(f, nullptr);
  // The number that the table gives for the start date's id, 2004.
  EXPECT_EQ(f->Desc().slot, 5);
  EXPECT_EQ(f->Desc().word8, 0xFFFC);
  EXPECT_EQ(f->ChangeState(), 0);
  PsDate date;
  PsTime time;
  ASSERT_TRUE(ReadDateField(r, kFidDbStartDate, &date));
  ASSERT_TRUE(ReadTimeField(r, kFidDbStartTime, &time));
  EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 20260709);
  EXPECT_EQ(time.hour * 100 + time.minute, 1200);
  EXPECT_FALSE(ReadDateField(r, 0, &date));
  EXPECT_FALSE(ReadDateField(r, kFidDbStartTime, &date));  // a time is not a date
  int32_t back = 0;
  ASSERT_TRUE(ReadDateTimeFields(r, kFidDbStartDate, kFidDbStartTime, &back));
  EXPECT_EQ(back, start);
  // No end fields were written, so the pair counts as absent.
  EXPECT_FALSE(ReadDateTimeFields(r, kFidDbEndDate, kFidDbEndTime, &back));

  // Unit 7 is no known unit and counts as minutes; amount 0 puts the alarm at the start itself.
  struct Case {
    int32_t amount, unit, minutes;
  } const cases[] = {{45, 0, 45}, {2, 1, 120}, {1, 2, 1440}, {0, 7, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(WriteAlarmFromAdvance(&r, c.amount, c.unit), Status(0));
    // No case expects -1, so a result that was never written would show.
    int32_t minutes = -1;
    ASSERT_TRUE(ReadAlarmAdvance(r, &minutes));
    EXPECT_EQ(minutes, c.minutes) << c.amount << " " << c.unit;
  }
  // Start date and time plus alarm date and time: the first case adds the alarm pair and the other
  // three overwrite it.
  EXPECT_EQ(r.Fields().size(), 4u);  // rewritten in place, never doubled
}

TEST_F(DateFieldsTest, FlagsAndBlocksOfTheWrongShapeAreAbsent) {
  CPsRecord r;
  Add(&r, kFidDbAllDay, kFieldByte, {1});
  // A present zero: the read succeeds and the flag is false, unlike an absent field, where the
  // read itself fails.
  Add(&r, kFidDbPrivate, kFieldShort, {0, 0});
  Add(&r, kFidDbComplete, kFieldText, {'1', 0});
  // The low byte is 0 in either byte order, so the flag is set only if the whole number is looked
  // at.
  Add(&r, kFidDbAlarmOn, kFieldLong, {0, 0, 1, 0});
  bool flag = false;
  EXPECT_TRUE(ReadFlagField(r, kFidDbAllDay, &flag) && flag);
  // The flag is still true from the line before, so this also shows that it gets cleared.
  EXPECT_TRUE(ReadFlagField(r, kFidDbPrivate, &flag) && !flag);
  EXPECT_TRUE(ReadFlagField(r, kFidDbAlarmOn, &flag) && flag);
  EXPECT_FALSE(ReadFlagField(r, kFidDbComplete, &flag));

  uint8_t block[kPsRepeatBlockSize];
  // The right type but 100 bytes instead of 162, so only the size can rule it out.
  Add(&r, kFidRepeatRule, kFieldRepeat, std::vector<uint8_t>(100, 7));
  EXPECT_FALSE(ReadRepeatBlockField(r, kFidRepeatRule, block));
  EXPECT_FALSE(HasRepeatBlock(r));
  // The short field has to go first, so that the lookup by id finds the full-sized one.
  r.RemoveField(kFidRepeatRule);
  Add(&r, kFidRepeatRule, kFieldRepeat, std::vector<uint8_t>(kPsRepeatBlockSize, 7));
  EXPECT_TRUE(ReadRepeatBlockField(r, kFidRepeatRule, block));
  // The last of the 162 bytes, which shows that the block was copied to its end.
  EXPECT_EQ(block[161], 7);
  EXPECT_TRUE(HasRepeatBlock(r));
  // Again the right type with a wrong size, 6 bytes where the exception block has 8.
  Add(&r, kFidExceptionLink, kFieldExceptionLink, std::vector<uint8_t>(6, 1));
  uint8_t link[kExceptionBlockSize];
  EXPECT_FALSE(ReadExceptionField(r, kFidExceptionLink, link));
}

}  // namespace
}  // namespace qm
