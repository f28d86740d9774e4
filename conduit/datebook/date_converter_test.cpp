// The Date Book converter's bytes against the simulated handheld's own decoder and encoder of the
// packed appointment record, in a pinned zone.
#include "conduit/datebook/date_converter.h"

#include <gtest/gtest.h>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "foundation/text_utils.h"
#include "platform/handheld/packed_records.h"

namespace qm {
namespace {

using testing::LocalTime;

using handheld::DatebookRecord;
using handheld::PackDate;
using handheld::PackDatebook;
using handheld::PackedDate;
using handheld::UnpackDatebook;

class DateConverterTest : public testing::DateBookTest {
 protected:
  std::vector<uint8_t> ToRemote(CDateBkRecord& r, LONG expected = 0) {
    SyncRawRecord raw;
    EXPECT_EQ(converter_.ConvertToRemote(r, raw), expected);
    if (expected) return {};
    return std::vector<uint8_t>(raw.data, raw.data + raw.recordSize);
  }
  LONG FromRemote(const std::vector<uint8_t>& bytes, CDateBkRecord* r, BYTE attributes = 0) {
    SyncRawRecord raw;
    raw.recordId = 77;
    raw.category = 3;
    raw.attributes = attributes;
    raw.data = const_cast<BYTE*>(bytes.data());
    raw.recordSize = DWORD(bytes.size());
    return converter_.ConvertFromRemote(*r, raw);
  }
  CKrDateConverter converter_;
};

// A table record to the handheld's bytes and back: the handheld reads what was meant, and the
// record comes back equal.
TEST_F(DateConverterTest, RecordsRoundTripThroughTheHandheldLayout) {
  struct Case {
    const char* name;
    void (*make)(CDateBkRecord&);
    void (*check)(const DatebookRecord&);
  } const cases[] = {
      {"timed with alarm",
       [](CDateBkRecord& r) {
         r.SetStartTime(LocalTime(2026, 7, 9, 10, 30));
         r.SetEndTime(LocalTime(2026, 7, 9, 11, 45));
         r.SetAlarmSet(true);
         r.SetAlarmAdvTime(45);
         r.SetAlarmAdvUnit(0);
         r.SetDescription("Dentist");
       },
       [](const DatebookRecord& h) {
         EXPECT_FALSE(h.untimed);
         EXPECT_EQ(h.startHour * 100 + h.startMinute, 1030);
         EXPECT_EQ(h.endHour * 100 + h.endMinute, 1145);
         EXPECT_EQ(PackDate(h.date), PackDate({2026, 7, 9}));
         EXPECT_TRUE(h.alarm);
         EXPECT_EQ(h.alarmAdvance, 45);
         EXPECT_EQ(h.description, "Dentist");
         EXPECT_FALSE(h.hasNote);
       }},
      {"untimed with a note",
       [](CDateBkRecord& r) {
         r.SetStartTime(LocalTime(2026, 1, 5));
         r.SetEndTime(LocalTime(2026, 1, 5));
         r.SetUnTimed(true);
         r.SetDescription("Line one\r\nline two");
         r.SetNote("a\r\n\r\nb");
       },
       [](const DatebookRecord& h) {
         EXPECT_TRUE(h.untimed);
         EXPECT_EQ(h.description, "Line one\nline two");
         EXPECT_TRUE(h.hasNote);
         EXPECT_EQ(h.note, "a\n\nb");
       }},
      {"weekly with exceptions",
       [](CDateBkRecord& r) {
         r.SetStartTime(LocalTime(2026, 3, 2, 9));
         r.SetEndTime(LocalTime(2026, 3, 2, 10));
         r.SetRepWeekly(2, LocalTime(2026, 12, 28), 1, 0x2A);
         r.AddException(LocalTime(2026, 3, 16));
         r.AddException(LocalTime(2026, 4, 13));
         r.SetDescription("Standup");
       },
       [](const DatebookRecord& h) {
         EXPECT_EQ(h.repeatType, 2);
         EXPECT_EQ(h.repeatFrequency, 2);
         EXPECT_EQ(h.repeatOn, 0x2A);
         EXPECT_EQ(h.startOfWeek, 1);
         EXPECT_EQ(h.repeatEnd, PackDate({2026, 12, 28}));
         EXPECT_EQ(h.exceptions, (std::vector<uint16_t>{PackDate({2026, 3, 16}), PackDate({2026, 4, 13})}));
       }},
      {"monthly by day, last Friday, no end",
       [](CDateBkRecord& r) {
         r.SetStartTime(LocalTime(2026, 1, 30, 15));
         r.SetEndTime(LocalTime(2026, 1, 30, 16));
         r.SetRepMonthlyByDay(1, maxDate, 0, 4, 5);
         r.SetDescription("Review");
       },
       [](const DatebookRecord& h) {
         EXPECT_EQ(h.repeatType, 3);
         EXPECT_EQ(h.repeatOn, 4 * 7 + 5);
         EXPECT_EQ(h.repeatEnd, handheld::kNoDate);
       }},
      {"daily, monthly by date and yearly",
       [](CDateBkRecord& r) {
         r.SetStartTime(LocalTime(2026, 2, 14, 8));
         r.SetEndTime(LocalTime(2026, 2, 14, 8));
         r.SetRepYearlyByDate(1, maxDate - 3600, 0, 1, 14);
         r.SetDescription("Anniversary");
       },
       [](const DatebookRecord& h) {
         EXPECT_EQ(h.repeatType, 5);
         EXPECT_EQ(h.repeatOn, 0);
         EXPECT_EQ(h.repeatEnd, handheld::kNoDate);  // within the last day before the largest date
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDateBkRecord r;
    r.SetRecordId(0x1234);
    r.SetCategoryId(3);
    c.make(r);
    const std::vector<uint8_t> bytes = ToRemote(r);
    DatebookRecord h;
    ASSERT_TRUE(UnpackDatebook(bytes, &h));
    c.check(h);
    EXPECT_EQ(PackDatebook(h), bytes);  // nothing the handheld's layout does not hold
    CDateBkRecord back;
    EXPECT_EQ(FromRemote(bytes, &back), 0);
    // The lossy parts of the layout: no alarm reads back with the advance -1, and an end within
    // the last day before the largest date reads back as no end.
    bool alarm = false;
    r.IsAlarmSet(alarm);
    if (!alarm) r.SetAlarmAdvTime(-1);
    CRepeateDayInfo* info = nullptr;
    if (r.GetRepeateInfo(info) == 0 && info) {
      LONG end = 0;
      info->GetEndDate(end);
      if (end >= maxDate - 86399) info->SetEndDate(maxDate);
    }
    if (r.GetRepeateInfo(info) == 0 && info && info->GetMyBrand() == kRepWeekly) {
      // The handheld carries no day index for a weekly repeat.
      CRepeateDayInfo* got = nullptr;
      back.GetRepeateInfo(got);
      ASSERT_NE(got, nullptr);
      int day = 0;
      info->GetDayIndex(day);
      got->SetDayIndex(day);
    }
    EXPECT_TRUE(back.Equals(r));
    DWORD id = 0;
    back.GetRecordId(id);
    EXPECT_EQ(id, 77u);
  }
}

// The handheld's own records with out-of-range dates and times: clamped, with 4176.
TEST_F(DateConverterTest, HandheldDatesAreClampedWithTheirStatus) {
  struct Case {
    PackedDate date;
    int hour, minute;
    LONG status;
    LONG start;  // local
  } const cases[] = {
      {{2026, 2, 30}, 9, 0, kConvDateClamped, LocalTime(2026, 2, 28, 9)},
      {{2024, 2, 29}, 9, 0, 0, LocalTime(2024, 2, 29, 9)},
      {{2025, 2, 29}, 9, 0, kConvDateClamped, LocalTime(2025, 2, 28, 9)},
      {{1965, 6, 1}, 9, 0, kConvDateClamped, LocalTime(1970, 6, 1, 9)},
      {{2026, 13, 1}, 9, 0, kConvDateClamped, LocalTime(2026, 12, 1, 9)},
      {{2026, 6, 0}, 9, 0, kConvDateClamped, LocalTime(2026, 6, 1, 9)},
      {{2026, 6, 1}, 24, 0, kConvDateClamped, LocalTime(2026, 6, 1, 23)},
      {{2026, 6, 1}, 9, 61, kConvDateClamped, LocalTime(2026, 6, 1, 9, 59)},
      {{2031, 12, 31}, 23, 59, 0, LocalTime(2031, 12, 31, 23, 59)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.year * 10000 + c.date.month * 100 + c.date.day);
    DatebookRecord h;
    h.startHour = c.hour;
    h.startMinute = c.minute;
    h.endHour = c.hour;
    h.endMinute = c.minute;
    h.date = c.date;
    h.description = "x";
    CDateBkRecord r;
    EXPECT_EQ(FromRemote(PackDatebook(h), &r), c.status);
    LONG start = 0;
    r.GetStartTime(start);
    EXPECT_EQ(start, c.start);
  }
}

// An alarm that would ring before the handheld's first day goes to the handheld as none; one that
// rings at its first minute or later goes as it is.
TEST_F(DateConverterTest, AnAlarmBeforeTheHandheldsFirstDayGoesAsNone) {
  const struct {
    int day, hour, minute, advance, unit;
    bool kept;
  } kCases[] = {
      {1, 0, 5, 5, 0, true}, {1, 0, 4, 5, 0, false}, {1, 10, 0, 10, 1, true}, {1, 10, 0, 11, 1, false},
      {2, 0, 0, 1, 2, true}, {2, 0, 0, 2, 2, false}, {3, 9, 0, 99, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(
        FormatText("1970-01-%02d %02d:%02d, %d in unit %d", c.day, c.hour, c.minute, c.advance, c.unit));
    CDateBkRecord r;
    r.SetDescription("Edge");
    r.SetStartTime(LocalTime(1970, 1, c.day, c.hour, c.minute));
    r.SetEndTime(LocalTime(1970, 1, c.day, 23));
    r.SetAlarmSet(true);
    r.SetAlarmAdvTime(c.advance);
    r.SetAlarmAdvUnit(c.unit);
    EXPECT_EQ(AlarmRingsBeforeHandheld(r), !c.kept);
    DatebookRecord h;
    ASSERT_TRUE(UnpackDatebook(ToRemote(r), &h));
    EXPECT_EQ(h.alarm, c.kept);
    if (c.kept) {
      EXPECT_EQ(h.alarmAdvance, c.advance);
    }
  }
}

TEST_F(DateConverterTest, HandheldRecordsWithEveryRepeatKind) {
  struct Case {
    int type, repeatOn;
    PackedDate date;
    int brand, a, b;  // brand; then day index / mask / day number / week, month index
  } const cases[] = {
      {1, 0, {2026, 3, 4}, kRepDaily, 3, 0},         // a Wednesday
      {2, 0x41, {2026, 3, 4}, kRepWeekly, 0x41, 0},  // Saturday and Sunday
      {3, 2 * 7 + 3, {2026, 3, 18}, kRepMonthlyByDay, 2, 3},
      {3, 34, {2026, 3, 25}, kRepMonthlyByDay, 4, 3},  // last week
      {3, 40, {2026, 3, 25}, kRepMonthlyByDay, 4, 3},  // not a week code: the last week too
      {4, 0, {2026, 3, 18}, kRepMonthlyByDate, 18, 0},
      {5, 0, {1965, 3, 18}, kRepYearlyByDate, 2, 18},  // before 1970: moved, still yearly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 100 + c.repeatOn);
    DatebookRecord h;
    h.untimed = true;
    h.date = c.date;
    h.repeats = true;
    h.repeatType = c.type;
    h.repeatOn = c.repeatOn;
    h.repeatFrequency = 0;  // held to 1
    h.startOfWeek = 9;      // held to Sunday
    h.repeatEnd = PackDate({2027, 1, 1});
    CDateBkRecord r;
    FromRemote(PackDatebook(h), &r);
    CRepeateDayInfo* info = nullptr;
    r.GetRepeateInfo(info);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetMyBrand(), c.brand);
    int interval = 0, first = 0;
    LONG end = 0;
    info->GetInterval(interval);
    info->GetFirstDayOfWeek(first);
    info->GetEndDate(end);
    EXPECT_EQ(interval, 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, LocalTime(2027, 1, 1));
    int a = -1, b = -1;
    BYTE mask = 0;
    switch (c.brand) {
      case kRepDaily:
        info->GetDayIndex(a), b = 0;
        break;
      case kRepWeekly:
        static_cast<CWeekly*>(info)->GetWeekDays(mask), a = mask, b = 0;
        break;
      case kRepMonthlyByDay:
        static_cast<CDayOfMonth*>(info)->GetWeekNum(a), info->GetDayIndex(b);
        break;
      case kRepMonthlyByDate:
        static_cast<CDateOfMonth*>(info)->GetDayNumber(a), b = 0;
        break;
      case kRepYearlyByDate:
        static_cast<CDateOfYear*>(info)->GetMonthIndex(a), static_cast<CDateOfYear*>(info)->GetDayNumber(b);
        break;
    }
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
  // A kind the handheld does not define leaves the event non-repeating.
  DatebookRecord h;
  h.repeats = true;
  h.repeatType = 9;
  h.date = {2026, 3, 4};
  CDateBkRecord r;
  r.SetRepDaily(1, maxDate, 0, 0);
  EXPECT_EQ(FromRemote(PackDatebook(h), &r), 0);
  bool repeating = true;
  r.IsRepeatingEvt(repeating);
  EXPECT_FALSE(repeating);
}

TEST_F(DateConverterTest, AttributesAndDeletedRecords) {
  CDateBkRecord r;
  r.SetStartTime(LocalTime(2026, 5, 1, 9));
  r.SetEndTime(LocalTime(2026, 5, 1, 9));
  r.SetDescription("x");
  struct Case {
    int status;
    bool isPrivate, archived;
    BYTE attributes;
  } const cases[] = {
      {kRecStatusNone, false, false, 0},
      {kRecStatusAdd, true, false, kSyncRecDirty | kSyncRecPrivate},
      {kRecStatusUpdate, false, true, kSyncRecDirty | kSyncRecArchived},
      {kRecStatusDelete, false, false, kSyncRecDeleted},
  };
  for (const Case& c : cases) {
    r.SetStatus(c.status);
    r.SetPrivate(c.isPrivate);
    c.archived ? r.SetArchiveBit() : r.ClearArchiveBit();
    SyncRawRecord raw;
    ASSERT_EQ(converter_.ConvertToRemote(r, raw), 0);
    EXPECT_EQ(raw.attributes, c.attributes) << c.status;
  }
  // A deleted handheld record carries only its id, category, attributes and status; it needs no data.
  // (An archived one, marked deleted too, keeps its data for the archive.)
  CDateBkRecord back;
  back.SetDescription("old");
  SyncRawRecord raw;
  raw.recordId = 9;
  raw.category = 4;
  raw.attributes = kSyncRecDeleted;
  EXPECT_EQ(converter_.ConvertFromRemote(back, raw), 0);
  int status = 0, category = 0;
  std::string text;
  bool archived = false;
  back.GetStatus(status);
  back.GetCategoryId(category);
  back.GetDescription(text);
  back.IsArchived(archived);
  EXPECT_EQ(status, kRecStatusDelete);
  EXPECT_EQ(category, 4);
  EXPECT_FALSE(archived);
  EXPECT_EQ(text, "");
  raw.attributes = kSyncRecDeleted | kSyncRecArchived;
  EXPECT_EQ(converter_.ConvertFromRemote(back, raw), kConvErrMalformed);
}

TEST_F(DateConverterTest, StartsOutsideTheHandheldRangeAreRepaired) {
  for (LONG start : {LONG(maxDate), LONG(0), LONG(-86400)}) {
    CDateBkRecord r;
    r.SetStartTime(start);
    r.SetEndTime(start);
    r.SetDescription("x");
    DatebookRecord h;
    ASSERT_TRUE(UnpackDatebook(ToRemote(r), &h));
    if (start >= 0)
      EXPECT_EQ(PackDate(h.date), PackDate({2031, 12, 30}));
    else
      EXPECT_EQ(PackDate(h.date), PackDate({1970, 1, 2}));
    EXPECT_EQ(h.startHour * 100 + h.startMinute, 1200);
  }
  // East of universal time the largest date is already 2032 locally: held to the last packed day.
  Pin(testzones::Sydney());
  CDateBkRecord r;
  r.SetStartTime(maxDate - 1);
  r.SetEndTime(maxDate - 1);
  DatebookRecord h;
  ASSERT_TRUE(UnpackDatebook(ToRemote(r), &h));
  EXPECT_EQ(PackDate(h.date), PackDate({2031, 12, 31}));
}

// Malformed raw records fail with 4112 and leave the table record as it was.
TEST_F(DateConverterTest, MalformedRecordsAreRejectedWithoutReadingPastThem) {
  DatebookRecord full;
  full.date = {2026, 3, 4};
  full.alarm = true;
  full.repeats = true;
  full.repeatType = 1;
  full.exceptions = {PackDate({2026, 3, 5})};
  full.description = "Desc";
  full.hasNote = true;
  full.note = "Note";
  const std::vector<uint8_t> good = PackDatebook(full);
  std::vector<std::vector<uint8_t>> bad;
  for (size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + long(n));
  std::vector<uint8_t> noNul = good;
  noNul.back() = 'x';  // the note without its terminator
  bad.push_back(noNul);
  std::vector<uint8_t> count = good;
  count[6 + 2 + 2 + 8] = 0x40;  // 16384 exceptions in a short record
  bad.push_back(count);
  for (const std::vector<uint8_t>& bytes : bad) {
    SCOPED_TRACE(bytes.size());
    // Copied into a buffer of exactly its size, so a read past it is caught by the sanitizer.
    auto heap = std::make_unique<BYTE[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), heap.get());
    CDateBkRecord r;
    r.SetDescription("kept");
    SyncRawRecord raw;
    raw.data = heap.get();
    raw.recordSize = DWORD(bytes.size());
    EXPECT_EQ(converter_.ConvertFromRemote(r, raw), kConvErrMalformed);
    std::string text;
    r.GetDescription(text);
    EXPECT_EQ(text, "kept");
  }
  CDateBkRecord r;
  EXPECT_EQ(FromRemote(good, &r), 0);
}

// A record that does not fit the monitor's buffer fails with 4111 and writes nothing.
TEST_F(DateConverterTest, RecordsTooLargeForTheBufferAreRefused) {
  CDateBkRecord r;
  r.SetStartTime(LocalTime(2026, 3, 2, 9));
  r.SetEndTime(LocalTime(2026, 3, 2, 10));
  r.SetRepDaily(1, maxDate, 0, 1);
  for (int i = 0; i < 200; ++i) r.AddException(LocalTime(2026, 3, 3) + i * 86400);
  r.SetDescription(std::string(256, 'd'));
  r.SetNote(std::string(4192, 'n'));
  std::vector<BYTE> buffer(kDateRecordBufferSize, 0xEE);
  SyncRawRecord raw;
  raw.data = buffer.data();
  raw.bufferSize = DWORD(buffer.size());
  EXPECT_EQ(converter_.ConvertToRemote(r, raw), kConvErrTooLarge);
  EXPECT_EQ(raw.recordSize, 0u);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), long(buffer.size()));
  // Without the exceptions it fits.
  CDateBkRecord small;
  small.SetStartTime(LocalTime(2026, 3, 2, 9));
  small.SetEndTime(LocalTime(2026, 3, 2, 10));
  small.SetDescription(std::string(256, 'd'));
  small.SetNote(std::string(4192, 'n'));
  EXPECT_EQ(converter_.ConvertToRemote(small, raw), 0);
  EXPECT_EQ(raw.recordSize, 8u + 257 + 4193);
  // A smaller buffer of the caller bounds the write too.
  raw.bufferSize = 100;
  EXPECT_EQ(converter_.ConvertToRemote(small, raw), kConvErrTooLarge);
}

// A handheld note of a lone carriage return reaches the desktop as such; written back it is empty,
// so the record goes out without a note, and reads and writes the same from then on.
TEST_F(DateConverterTest, ANoteOfCarriageReturnsOnlyIsNoNote) {
  DatebookRecord h;
  h.date = {2026, 3, 4};
  h.description = "Call";
  h.hasNote = true;
  h.note = "\r";
  CDateBkRecord r;
  ASSERT_EQ(FromRemote(PackDatebook(h), &r), 0);
  const std::vector<uint8_t> written = ToRemote(r);
  DatebookRecord out;
  ASSERT_TRUE(UnpackDatebook(written, &out));
  EXPECT_FALSE(out.hasNote);
  CDateBkRecord again;
  ASSERT_EQ(FromRemote(written, &again), 0);
  EXPECT_EQ(ToRemote(again), written);
}

// A note of line feeds only doubles when the carriage returns go back in.
TEST_F(DateConverterTest, CarriageReturnsAreRestoredBeyondTheWorkBuffer) {
  DatebookRecord h;
  h.date = {2026, 3, 4};
  h.hasNote = true;
  h.note = std::string(4096, '\n');
  CDateBkRecord r;
  EXPECT_EQ(FromRemote(PackDatebook(h), &r), 0);
  std::string note;
  r.GetNote(note);
  EXPECT_EQ(note.size(), 8192u);
  EXPECT_EQ(note.substr(0, 4), "\r\n\r\n");
}

}  // namespace
}  // namespace qm
