// The To Do converter's bytes against the handheld's layout and the simulated handheld's own
// packer, in pinned zones: the due-date word both ways, texts and line breaks, attributes and the
// records it must refuse.
#include "conduit/to_do_list/todo_converter.h"

#include <gtest/gtest.h>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "platform/handheld/packed_records.h"

namespace qm::todo {
namespace {

using handheld::PackDate;
using handheld::PackToDo;
using handheld::ToDoRecord;
using testing::LocalTime;

class ToDoConverterTest : public testing::DateBookTest {
 protected:
  std::vector<uint8_t> ToRemote(CToDoRecord& r, SyncRawRecord* out = nullptr) {
    SyncRawRecord raw;
    EXPECT_EQ(converter_.ConvertToRemote(r, raw), 0);
    if (out) *out = raw;
    return std::vector<uint8_t>(raw.data, raw.data + raw.recordSize);
  }
  LONG FromRemote(const std::vector<uint8_t>& bytes, CToDoRecord* r, BYTE attributes = 0) {
    SyncRawRecord raw;
    raw.recordId = 77;
    raw.category = 3;
    raw.attributes = attributes;
    raw.data = const_cast<BYTE*>(bytes.data());
    raw.recordSize = DWORD(bytes.size());
    return converter_.ConvertFromRemote(*r, raw);
  }
  CKrToDoConverter converter_;
};

TEST_F(ToDoConverterTest, GoldenRecordBothWays) {
  const std::vector<uint8_t> golden = {0xC2, 0x67, 0x82, 0x42, 0x75, 0x79, 0x20,
                                       0x6D, 0x69, 0x6C, 0x6B, 0x00, 0x00};
  CToDoRecord r;
  r.SetDueDate(LocalTime(2001, 3, 7));
  r.SetCompleted(true);
  r.SetPriority(2);
  r.SetDescription("Buy milk");
  r.SetCategoryId(3);
  EXPECT_EQ(ToRemote(r), golden);

  CToDoRecord back;
  ASSERT_EQ(FromRemote(golden, &back), 0);
  EXPECT_TRUE(back.Equals(r));
  LONG due = 0;
  back.GetDueDate(due);
  EXPECT_EQ(due, LocalTime(2001, 3, 7));
  EXPECT_EQ(RecordIdOf(back), 77u);
  EXPECT_EQ(RecordCategoryOf(back), 3);
}

// Table due dates to the packed word: the day below maxDate and every invalid value mean no due
// date, nothing is clamped into a real date.
TEST_F(ToDoConverterTest, DueDateToHandheldWord) {
  struct Case {
    LONG due;
    WORD word;
  } const cases[] = {
      {maxDate, kNoDueDate},
      {maxDate - 86399, kNoDueDate},
      {maxDate + 1, kNoDueDate},
      {-1, kNoDueDate},
      {0, kNoDueDate},
      {1, kNoDueDate},  // 1969-12-31 in this zone
      {1000000000, PackDate({2001, 9, 8})},
      {LocalTime(1970, 1, 1), PackDate({1970, 1, 1})},
      {LocalTime(2031, 12, 30), PackDate({2031, 12, 30})},
  };
  for (const Case& c : cases) EXPECT_EQ(DueDateToRaw(c.due), c.word) << c.due;
}

// Packed words to table due dates: the year moved to 1970 reports 4176; the month and the day
// are repaired without it.
TEST_F(ToDoConverterTest, DueDateFromHandheldWord) {
  struct Case {
    WORD word;
    LONG due;
    LONG status;
  } const cases[] = {
      {kNoDueDate, maxDate, 0},
      {WORD((60 << 9) | (5 << 5) | 4), LocalTime(1970, 5, 4), kConvDateClamped},
      {WORD((65 << 9) | (1 << 5) | 1), LocalTime(1970, 1, 1), kConvDateClamped},
      {WORD((97 << 9) | (0 << 5) | 10), LocalTime(2001, 12, 10), 0},
      {WORD((97 << 9) | (13 << 5) | 10), LocalTime(2001, 12, 10), 0},
      {WORD((97 << 9) | (15 << 5) | 10), LocalTime(2001, 12, 10), 0},
      {PackDate({2001, 2, 30}), LocalTime(2001, 2, 28), 0},
      {PackDate({2004, 2, 30}), LocalTime(2004, 2, 29), 0},
      {PackDate({2001, 4, 0}), LocalTime(2001, 4, 1), 0},
      {PackDate({2031, 12, 31}), LocalTime(2031, 12, 31), 0},
  };
  for (const Case& c : cases) {
    LONG due = 0;
    EXPECT_EQ(DueDateFromRaw(c.word, &due), c.status) << std::hex << c.word;
    EXPECT_EQ(due, c.due) << std::hex << c.word;
  }
  // Through the converter the record is still filled when the year was moved.
  ToDoRecord h;
  h.due = WORD((61 << 9) | (5 << 5) | 4);
  h.description = "Old";
  CToDoRecord r;
  EXPECT_EQ(FromRemote(PackToDo(h), &r), kConvDateClamped);
  std::string description;
  r.GetDescription(description);
  EXPECT_EQ(description, "Old");
}

TEST_F(ToDoConverterTest, LineBreaksAndAttributes) {
  CToDoRecord r;
  r.SetRecordId(9);
  r.SetCategoryId(5);
  r.SetPrivate(true);
  r.SetStatus(kRecStatusUpdate);
  r.SetPriority(4);
  r.SetDescription("Call\r\nBob");
  r.SetNote("line one\r\nline two\r\n");
  SyncRawRecord raw;
  const std::vector<uint8_t> bytes = ToRemote(r, &raw);
  EXPECT_EQ(raw.recordId, 9u);
  EXPECT_EQ(raw.category, 5);
  EXPECT_EQ(raw.attributes, kSyncRecPrivate | kSyncRecDirty);
  ToDoRecord h;
  ASSERT_TRUE(handheld::UnpackToDo(bytes, &h));
  EXPECT_EQ(h.due, kNoDueDate);
  EXPECT_EQ(h.description, "Call\nBob");
  EXPECT_EQ(h.note, "line one\nline two\n");
  EXPECT_EQ(h.priority, 4);

  CToDoRecord back;
  ASSERT_EQ(FromRemote(bytes, &back, kSyncRecPrivate | kSyncRecArchived | kSyncRecDirty), 0);
  std::string text;
  back.GetDescription(text);
  EXPECT_EQ(text, "Call\r\nBob");
  back.GetNote(text);
  EXPECT_EQ(text, "line one\r\nline two\r\n");
  EXPECT_TRUE(RecordPrivateOf(back));
  bool archived = false;
  back.IsArchived(archived);
  EXPECT_TRUE(archived);
  EXPECT_EQ(RecordStatusOf(back), kRecStatusUpdate);

  // A deleted record carries no data and is not read.
  CToDoRecord deleted;
  EXPECT_EQ(FromRemote({}, &deleted, kSyncRecDeleted), 0);
  EXPECT_EQ(RecordStatusOf(deleted), kRecStatusDelete);
}

// Reads stay inside the record: a record cut short and a description without its NUL are refused,
// a well-formed one larger than the raw buffer as too long; a long note with many line breaks grows
// the work buffer.
TEST_F(ToDoConverterTest, MalformedRecordsAreRefused) {
  ToDoRecord h;
  h.description = "Task";
  std::vector<uint8_t> good = PackToDo(h);
  std::vector<uint8_t> noNul = {0xFF, 0xFF, 0x01, 'T', 'a', 's', 'k'};
  std::vector<uint8_t> cut = {0xFF, 0xFF};
  h.note = std::string(5000, 'x');
  std::vector<uint8_t> tooBig = PackToDo(h);
  for (const auto* bytes : {&noNul, &cut}) {
    CToDoRecord r;
    EXPECT_EQ(FromRemote(*bytes, &r), kErrFromRemote) << bytes->size();
  }
  // A well-formed task over the raw buffer is refused as too long, not as unreadable.
  CToDoRecord over;
  EXPECT_EQ(FromRemote(tooBig, &over), kMonErrRecordTooLong);
  CToDoRecord r;
  EXPECT_EQ(FromRemote(good, &r), 0);

  h.note = std::string(4000, '\n');
  h.description = "Breaks";
  CToDoRecord breaks;
  ASSERT_EQ(FromRemote(PackToDo(h), &breaks), 0);
  std::string note;
  breaks.GetNote(note);
  EXPECT_EQ(note.size(), 8000u);
}

// With all biases 0 a due date keeps its calendar day in zones on both sides of universal time.
TEST_F(ToDoConverterTest, DueDatesKeepTheirDayInEveryZone) {
  for (const TIME_ZONE_INFORMATION& zone :
       {testzones::Eastern(), testzones::Sydney(), testzones::Record(-600, "AEST", {}, "", {}),
        testzones::Record(0, "UTC", {}, "", {}), testzones::Record(600, "HST", {}, "", {})}) {
    Pin(zone);
    for (const handheld::PackedDate& d :
         {handheld::PackedDate{2001, 3, 7}, handheld::PackedDate{2026, 3, 8},
          handheld::PackedDate{2026, 11, 1}, handheld::PackedDate{1970, 1, 2}}) {
      LONG due = 0;
      ASSERT_EQ(DueDateFromRaw(PackDate(d), &due), 0);
      EXPECT_EQ(DueDateToRaw(due), PackDate(d)) << d.year << "-" << d.month << "-" << d.day;
    }
    EXPECT_EQ(DueDateToRaw(maxDate), kNoDueDate);
  }
}

}  // namespace
}  // namespace qm::todo
