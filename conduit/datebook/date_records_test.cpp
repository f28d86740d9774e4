// The Date Book record layer's own part: the date checks, alarm advances, the trace and log lines,
// and the whole way of an event from the record file to the handheld's packed record and back.
#include "conduit/datebook/date_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "conduit/datebook/date_converter.h"
#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/date_repeat.h"
#include "conduit/datebook/date_tables.h"
#include "conduit/datebook/testdata/datebook_test_support.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/record_match.h"

namespace qm {
namespace {

// An event of the record file as the desktop side writes it.
struct Event {
  const char* description;
  PsDate start;
  int startHour, startMinute;
  // An untimed event ends at 0:00 of the day after its last one, so a single untimed 10 March runs
  // to 11 March and three days from 1 April end on 4 April.
  PsDate end;
  int endHour, endMinute;
  bool untimed = false;
  int alarmMinutes = -1;  // -1: no alarm
  bool isPrivate = false;
  const char* note = "";
  RepeatBlock repeat{};  // kind 0: none
  // Days left out of the series. They count only together with a repeat rule, and a list that is
  // not empty brings extra records into the file after the event's own.
  std::vector<PsDate> exceptions = {};
};

// Writes one event as the record file holds it: the event's record first, then one record for each
// exception date, then a closing record, all under the same key. The order matters, since a series
// takes its exceptions from the records that follow it. An event without exceptions is a single
// record.
void AddEvent(CPsFile* file, int32_t id, const Event& e) {
  auto r = std::make_unique<CPsRecord>();
  const std::string text = e.description;
  // The length counts the terminating zero, as it does for the note below; an empty note is
  // therefore a field of one byte and not a missing field.
  SetDateBookField(r.get(), kFidDbDescription, kFieldText, text.c_str(), uint32_t(text.size() + 1));
  uint8_t key[4];
  // The key bytes are kept for the whole function, because the exception records and the closing
  // record must carry the same id as their event.
  StoreLE32(key, uint32_t(id));
  SetDateBookField(r.get(), kFidKey, kFieldLong, key, 4);
  // An advance of 0 minutes still switches the alarm on; a negative one means none. The flags are
  // copied to single bytes because the field setter takes an address and a length.
  const uint8_t untimed = e.untimed, on = e.alarmMinutes >= 0, priv = e.isPrivate;
  SetDateBookField(r.get(), kFidDbAllDay, kFieldByte, &untimed, 1);
  SetDateBookField(r.get(), kFidDbPrivate, kFieldByte, &priv, 1);
  SetDateBookField(r.get(), kFidDbAlarmOn, kFieldByte, &on, 1);
  PsTime t;
  PutDateField(r.get(), kFidDbStartDate, e.start);
  MakePsTime(&t, e.startHour, e.startMinute, 0);
  PutTimeField(r.get(), kFidDbStartTime, t);
  PutDateField(r.get(), kFidDbEndDate, e.end);
  MakePsTime(&t, e.endHour, e.endMinute, 0);
  PutTimeField(r.get(), kFidDbEndTime, t);
  // Without an alarm the alarm date and time are left out of the record altogether, so a
  // comparison by Fields shows neither of them.
  if (e.alarmMinutes >= 0) {
    PsDate date;
    PsTime time;
    MakePsTime(&t, e.startHour, e.startMinute, 0);
    // The alarm is stored as a moment and not as an advance, so the date has to be worked out with
    // the time: 1440 minutes before 10:00 on 9 July is 10:00 on 8 July, while 45 minutes before it
    // is 9:15 on the same day.
    AddMinutesToDateTime(e.start, t, -e.alarmMinutes, &date, &time);
    PutDateField(r.get(), kFidDbAlarmDate, date);
    PutTimeField(r.get(), kFidDbAlarmTime, time);
  }
  SetDateBookField(r.get(), kFidDbNote, kFieldText, e.note, uint32_t(std::strlen(e.note) + 1));
  if (e.repeat.kind) {
    RepeatBlock b = e.repeat;
    // Taken from the exception list whatever the caller's rule says, so that the block's flag and
    // the records written after it agree.
    b.hasExceptions = !e.exceptions.empty();
    const auto bytes = EncodeRepeatBlock(b);
    SetDateBookField(r.get(), kFidRepeatRule, kFieldRepeat, bytes.data(), uint32_t(bytes.size()));
  }
  // The file takes the record over here and `r` is empty afterwards, so the event's fields must
  // all be set by now.
  file->AddRecord(std::move(r));
  if (e.exceptions.empty()) return;
  for (const PsDate& d : e.exceptions) {
    auto x = std::make_unique<CPsRecord>();
    SetDateBookField(x.get(), kFidKey, kFieldLong, key, 4);
    // The date parts are narrowed by explicit casts because brace initialisation refuses an
    // implicit narrowing from a wider type.
    const auto link =
        EncodeExceptionBlock(ExceptionBlock{{int16_t(d.year), int16_t(d.month), int16_t(d.day)}, 1});
    SetDateBookField(x.get(), kFidExceptionLink, kFieldExceptionLink, link.data(), 8);
    file->AddRecord(std::move(x));
  }
  // Ends the run of exceptions with a record that has no date and the end mark. One exception date
  // thus makes three records in all: series, exception, close.
  auto close = std::make_unique<CPsRecord>();
  SetDateBookField(close.get(), kFidKey, kFieldLong, key, 4);
  const auto link = EncodeExceptionBlock(ExceptionBlock{{}, kExceptionEnd});
  SetDateBookField(close.get(), kFidExceptionLink, kFieldExceptionLink, link.data(), 8);
  file->AddRecord(std::move(close));
}

// A repeating event: timed 9:00 to 10:00, or untimed for the day.
Event Series(const char* description, PsDate day, const RepeatBlock& rule,
             std::vector<PsDate> exceptions = {}, bool untimed = false) {
  Event e{description, day, untimed ? 0 : 9, 0, day, untimed ? 0 : 10, 0, untimed};
  // Start and end are both at 0:00 for an untimed event, so without the extra day it would have no
  // length.
  if (untimed) e.end = AddDaysToDate(day, 1);
  e.repeat = rule;
  e.exceptions = std::move(exceptions);
  return e;
}

// Fills what the repeat kinds have in common; week days, month days, grid, month and count are set
// by the caller afterwards. An end left out means a series without end.
RepeatBlock Rule(uint16_t kind, uint16_t interval, RepeatDate start, RepeatDate end = {}) {
  RepeatBlock b;
  b.kind = kind;
  b.interval = interval;
  b.start = start;
  b.end = end;
  return b;
}

// The fields of a record as one comparable text.
std::string Fields(const CPsRecord& r) {
  // Turns a record into text so that a failed comparison shows which field differs. Missing dates
  // and times are skipped and not written as zeros. The record id is left out, so two records with
  // different ids can compare equal.
  std::string out = r.GetFieldText(kFidDbDescription);
  // The dates come first and the times after them, each in the order start, end, alarm. Expected
  // texts written by hand must keep to this order.
  for (int16_t id : {kFidDbStartDate, kFidDbEndDate, kFidDbAlarmDate}) {
    PsDate d;
    if (r.GetFieldDate(id, &d))
      out += " " + std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
  }
  for (int16_t id : {kFidDbStartTime, kFidDbEndTime, kFidDbAlarmTime}) {
    PsTime t;
    if (r.GetFieldTime(id, &t)) out += " " + std::to_string(t.hour) + ":" + std::to_string(t.minute);
  }
  for (int16_t id : {kFidDbAllDay, kFidDbPrivate, kFidDbAlarmOn})
    out += " " + std::to_string(r.GetFieldByte(id));
  // The brackets keep an empty note visible, as "[]", and set the note off from the flags before
  // it.
  out += " [" + r.GetFieldText(kFidDbNote) + "]";
  RepeatBlock b;
  uint8_t bytes[kPsRepeatBlockSize];
  // A record without a repeat block, or with one that cannot be decoded, ends after the note; a
  // lost rule therefore shows up as a missing " rpt" part.
  if (r.GetRepeatBlock(bytes) && DecodeRepeatBlock(bytes, sizeof bytes, &b)) {
    char text[300];
    // The precisions 7, 31 and 39 stop each read at the length of its pattern, so the arrays need
    // no terminating zero.
    std::snprintf(text, sizeof text, " rpt %d i%d %d-%d-%d..%d-%d-%d n%d x%d %.7s %.31s %.39s m%d d%d w%d/%d",
                  b.kind, b.interval, b.start.year, b.start.month, b.start.day, b.end.year, b.end.month,
                  b.end.day, b.limit, b.hasExceptions, b.weekDays.data(), b.monthDays.data(), b.grid.data(),
                  b.month, b.dayOfMonth, b.weekBit, b.weekDay);
    out += text;
  }
  return out;
}

class DateRecordsTest : public testing::DateBookTest {};

// Record file -> table -> packed record -> table -> record file, then the date corrections: the
// fields come back but for the stated lossy cases.
TEST_F(DateRecordsTest, EventsRoundTripThroughTheHandheld) {
  RepeatBlock weekly = Rule(kRepeatWeekly, 2, {2026, 3, 2}, {2026, 12, 28});
  // Seven places, Monday first. 2 March 2026 is a Monday, and with an interval of 2 the exceptions
  // used below, 16 March and 13 April, are Mondays two and six weeks later, so both fall on real
  // occurrences.
  std::memcpy(weekly.weekDays.data(), "M-W-F--", 7);
  RepeatBlock byDate = Rule(kRepeatMonthlyDate, 1, {2026, 3, 5});
  // One place for each day of the month: the X in the fifth place is the 5th, the day the series
  // starts.
  std::memcpy(byDate.monthDays.data(), "----X--------------------------", 31);
  RepeatBlock byDay = Rule(kRepeatMonthlyGrid, 1, {2026, 3, 19});
  std::memcpy(byDay.grid.data(), kEmptyRepeatGrid, sizeof kEmptyRepeatGrid);
  // A row takes 8 characters, so row 2 and column 3, both counted from 0, give index 19: the third
  // week's Thursday. 19 March 2026 is the third Thursday of its month.
  byDay.grid[2 * 8 + 3] = 'T';
  // Yearly rules as the store sends them, their interval in months.
  RepeatBlock yearly = Rule(kRepeatYearlyDate, 12, {2026, 2, 14});
  yearly.month = 2, yearly.dayOfMonth = 14;
  RepeatBlock kind7 = Rule(kRepeatYearlyWeekDay, 12, {2026, 3, 10});
  kind7.month = 3, kind7.weekBit = 2, kind7.weekDay = 1;
  // Starts before the handheld's first year. The check moves the series to its first occurrence in
  // range, 18 March 1970, and the correction after the sync has to bring 1965 back, which is why
  // the case is not listed as lossy.
  RepeatBlock old = Rule(kRepeatYearlyDate, 12, {1965, 3, 18});
  old.month = 3, old.dayOfMonth = 18;

  struct Case {
    Event event;
    const char* lossy;  // what comes back instead, or null
  };
  // The table, the two lists of texts and the output are compared by position, so each entry must
  // give exactly one record that is not an exception. In the 150 minute case the advance becomes 2
  // hours, which puts the alarm at 8:00 instead of 7:30.
  const Case cases[] = {
      {{"Timed", {2026, 7, 9}, 10, 0, {2026, 7, 9}, 11, 0, false, 45}, nullptr},
      {{"Untimed", {2026, 3, 10}, 0, 0, {2026, 3, 11}, 0, 0, true}, nullptr},
      {{"Three days", {2026, 4, 1}, 0, 0, {2026, 4, 4}, 0, 0, true}, nullptr},
      // Longer than a handheld banner: the handheld holds its first day only.
      {{"Forty days", {2026, 5, 1}, 0, 0, {2026, 6, 10}, 0, 0, true},
       "Forty days 2026-5-1 2026-5-2 0:0 0:0 1 0 0 []"},
      {{"Overnight", {2026, 7, 9}, 10, 0, {2026, 7, 10}, 11, 0}, nullptr},
      {{"Alarm 48", {2026, 7, 9}, 10, 0, {2026, 7, 9}, 11, 0, false, 48}, nullptr},
      {{"Alarm 120", {2026, 7, 9}, 10, 0, {2026, 7, 9}, 11, 0, false, 120}, nullptr},
      // Whole hours only on the handheld.
      {{"Alarm 150", {2026, 7, 9}, 10, 0, {2026, 7, 9}, 11, 0, false, 150},
       "Alarm 150 2026-7-9 2026-7-9 2026-7-9 10:0 11:0 8:0 0 0 1 []"},
      {{"Alarm 1440", {2026, 7, 9}, 10, 0, {2026, 7, 9}, 11, 0, false, 1440}, nullptr},
      {Series("Daily", {2026, 3, 2}, Rule(kRepeatDaily, 3, {2026, 3, 2})), nullptr},
      {Series("Weekly", {2026, 3, 2}, weekly, {{2026, 3, 16}, {2026, 4, 13}}), nullptr},
      {Series("By date", {2026, 3, 5}, byDate), nullptr},
      {Series("By day", {2026, 3, 19}, byDay), nullptr},
      {Series("Yearly", {2026, 2, 14}, yearly, {}, true), nullptr},
      {Series("Kind 7", {2026, 3, 10}, kind7), nullptr},
      {Series("Since 1965", {1965, 3, 18}, old, {}, true), nullptr},
      {{"Private", {2026, 7, 9}, 10, 0, {2026, 7, 9}, 11, 0, false, -1, true, "Line 1\r\nLine 2"}, nullptr},
  };
  // One zone lies behind universal time and the other ahead of it, with summer time in opposite
  // halves of the year, so a date that slips by the zone offset shows in at least one pass.
  for (const TIME_ZONE_INFORMATION& zone : {testzones::Eastern(), testzones::Sydney()}) {
    Pin(zone);
    SCOPED_TRACE(ZoneNameText(zone.StandardName));
    // The table's open call is given no file; the input reaches it through this shared state,
    // which owns it. `input` is just a reference to it.
    DateState().current = std::make_unique<CPsFile>();
    CPsFile& input = *DateState().current;
    input.Header().type = TypeWord(DataKind::kDateBook);
    int32_t id = 100;
    for (const Case& c : cases) AddEvent(&input, ++id, c.event);
    // Taken before the table is opened, because the date checks on the way in change date fields
    // of the input records themselves.
    std::vector<std::string> before;
    for (auto& r : input.Records())
      if (!r->FindField(kFidExceptionLink)) before.push_back(Fields(*r));
    input.RebuildIndex();

    // Through the record layer's loops: the date checks and the table, the handheld and back,
    // the output record file.
    CCategoryMgr categories;
    CDateBkTable table;
    ASSERT_EQ(table.OpenFromPsFile(&categories), 0);
    // Two things at once: no event was refused, and the exception records were taken into their
    // series instead of becoming table records.
    ASSERT_EQ(table.GetRecordCount(), LONG(std::size(cases)));
    CDateBkTable handheld;
    CKrDateConverter converter;
    // Each event goes through a packed record of its own and is read back into a second table, so
    // nothing can survive by staying in the first one.
    for (LONG i = 0; i < table.GetRecordCount(); ++i) {
      SyncRawRecord raw;
      ASSERT_EQ(converter.ConvertToRemote(*table.GetRecord(i), raw), 0);
      CBaseRecord* back = nullptr;
      ASSERT_EQ(handheld.AppendBlankRecord(&back), 0);
      ASSERT_EQ(converter.ConvertFromRemote(*back, raw), 0);
    }
    ASSERT_EQ(handheld.CopyToPsFile(&categories), 0);
    CPsFile& output = *DateState().newFile;
    // Needs the input as the checks left it, with the changed dates and their backups, so it runs
    // before the input gets its own fields back.
    ASSERT_EQ(CorrectDateExceptions(&output, &input), Status(0));
    ASSERT_EQ(RestoreDateExceptions(&input), Status(0));

    std::vector<std::string> after, restored;
    for (auto& r : output.Records())
      if (!r->FindField(kFidExceptionLink)) after.push_back(Fields(*r));
    for (auto& r : input.Records())
      if (!r->FindField(kFidExceptionLink)) restored.push_back(Fields(*r));
    // Stops the test on a wrong count, as the loop below reads `after` by the index of the case.
    ASSERT_EQ(after.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(after[i], cases[i].lossy ? cases[i].lossy : before[i]);
      // The input must come back unchanged for the lossy cases too; the loss concerns what returns
      // from the handheld.
      EXPECT_EQ(restored[i], before[i]);
    }
    // The exception records follow their series on the way back too.
    int links = 0;
    // Weekly is the one case with exceptions: two dates and the closing record make 3.
    for (auto& r : output.Records()) links += r->FindField(kFidExceptionLink) != nullptr;
    EXPECT_EQ(links, 3);
    DateReleaseTables();
  }
}

TEST_F(DateRecordsTest, DateChecksFlagOrRefuseEvents) {
  Pin(testzones::Eastern());
  struct Case {
    Event event;
    int valid;
    // The exact flag word, so an additional flag fails too. A timed event running from midnight to
    // midnight over days counts as multi-day, while the one starting at 9:00 gets no flag. 31
    // December 1969 and 1 January 2032 are the days just beyond the range at either end.
    uint32_t fixes;
  } const cases[] = {
      {{"one day", {2026, 3, 10}, 0, 0, {2026, 3, 11}, 0, 0, true}, 1, 1},
      {{"three days", {2026, 3, 10}, 0, 0, {2026, 3, 13}, 0, 0, true}, 1, kDateFixMultiDay},
      {{"overnight", {2026, 3, 10}, 10, 0, {2026, 3, 11}, 11, 0}, 1, 2},
      {{"midnight to midnight", {2026, 3, 10}, 0, 0, {2026, 3, 14}, 0, 0}, 1, kDateFixMultiDay},
      {{"long timed", {2026, 3, 10}, 9, 0, {2026, 3, 14}, 0, 0}, 1, 0},
      {{"1969", {1969, 12, 31}, 9, 0, {1969, 12, 31}, 10, 0}, 0, 0},
      {{"2032", {2032, 1, 1}, 9, 0, {2032, 1, 1}, 10, 0}, 0, 0},
      {{"month 13", {2026, 13, 1}, 9, 0, {2026, 13, 1}, 10, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.description);
    CPsFile file;
    AddEvent(&file, 1, c.event);
    CPsRecord* r = file.Records().front().get();
    EXPECT_EQ(CheckRecordDates(r), c.valid);
    EXPECT_EQ(r->m_dateFixes, c.fixes);
    EXPECT_EQ(r->m_disposition, c.valid ? 0u : kDispInvalid);
    // A flagged event must have its original start date kept under the field number plus the
    // backup offset; the later correction depends on that copy.
    if (c.fixes) {
      EXPECT_NE(r->FindField(kFidDbStartDate + kPsFieldBackupOffset), nullptr);
    }
  }
  // An alarm outside the range is put at the start and switched off.
  CPsFile file;
  Event e{"alarm", {2026, 3, 10}, 9, 0, {2026, 3, 10}, 10, 0, false, 60};
  AddEvent(&file, 1, e);
  CPsRecord* r = file.Records().front().get();
  // Overwrites the alarm date that AddEvent worked out. The event's own dates stay in range, so
  // the check has to mend the alarm and still accept the event.
  PutDateField(r, kFidDbAlarmDate, PsDate{1960, 1, 1});
  EXPECT_EQ(CheckRecordDates(r), 1);
  PsDate alarm;
  r->GetFieldDate(kFidDbAlarmDate, &alarm);
  EXPECT_EQ(DateToDayNumber(alarm), DateToDayNumber(PsDate{2026, 3, 10}));
  EXPECT_EQ(r->GetFieldByte(kFidDbAlarmOn), 0);
}

// Events the handheld cannot hold are refused, a series with its exception records; those the
// desktop added or changed are named in the log, unchanged ones are not named again. A single
// appointment's block of kind 0 leaves it a single appointment, checked as one.
TEST_F(DateRecordsTest, EventsOutsideTheHandheldsDatesAreRefusedWithTheirExceptions) {
  std::vector<std::string> log;
  // The log writer is a lambda without captures and cannot see the local `log`; a static pointer
  // is within its reach.
  static std::vector<std::string>* sink = nullptr;
  // Assigned separately because a static is initialised once, while `log` is a new object on each
  // run of the test.
  sink = &log;
  SetHotSyncLogWriter([](const char* text, LONG activity, BYTE) -> LONG {
    // Activity, one blank, then the text. In the expected lines "22" is thus followed by eight
    // blanks: this one and the seven of the record line.
    sink->push_back(std::to_string(activity) + " " + text);
    return 0;
  });
  ResetHotSyncLog();
  CPsFile file;
  Event single{"Coronation", {1953, 6, 2}, 11, 0, {1953, 6, 2}, 12, 0};
  single.repeat = Rule(kRepeatNone, 0, {1953, 6, 2});
  AddEvent(&file, 0, single);
  AddEvent(&file, 0, Event{"Launch", {2040, 7, 7}, 9, 0, {2040, 7, 7}, 10, 0});
  // Ends on 10 March 1960, so there is no later occurrence to move the series to, unlike a series
  // from before 1970 that has no end.
  AddEvent(&file, 0,
           Series("Class", {1960, 3, 1}, Rule(kRepeatDaily, 1, {1960, 3, 1}, {1960, 3, 10}), {{1960, 3, 3}}));
  // The counterpart within the range: neither the series nor its exception records may be refused.
  AddEvent(&file, 7, Series("Run", {2026, 3, 2}, Rule(kRepeatDaily, 1, {2026, 3, 2}), {{2026, 3, 4}}));
  for (auto& r : file.Records()) r->m_header.status = 1;
  // Must follow the loop, which sets the status of all records to 1.
  file.Records().front()->m_header.status = 0;  // met before: not named again
  ASSERT_EQ(AnalyzePsFile(&file), 0);
  // Takes the writer out before `log` goes out of scope, since `sink` would then point to a
  // destroyed list.
  SetHotSyncLogWriter(nullptr);
  std::vector<std::string> dispositions;
  // Exception and closing records have no description, so they appear as " x" when refused with
  // their series and as an empty text when kept.
  for (const auto& r : file.Records())
    dispositions.push_back(r->GetFieldText(kFidDbDescription) +
                           (r->m_disposition == kDispInvalid ? " x" : ""));
  EXPECT_EQ(dispositions,
            (std::vector<std::string>{"Coronation x", "Launch x", "Class x", " x", " x", "Run", "", ""}));
  EXPECT_EQ(file.Records().front()->m_dateFixes, 0u) << "a single appointment is not moved";
  const std::vector<std::string> named = {
      "-1 This appointment lies outside the handheld's dates (1970 to 2031):",
      "-1 it stays on the desktop as it is and was not moved to the handheld.",
      "22        Launch, 07/07/2040",
      "-1 This appointment lies outside the handheld's dates (1970 to 2031):",
      "-1 it stays on the desktop as it is and was not moved to the handheld.",
      "22        Class, 03/01/1960"};
  // The comparison steps back from the end of the log; with fewer lines than expected it would
  // start before the beginning.
  ASSERT_GE(log.size(), named.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - long(named.size()), log.end()), named);
}

TEST_F(DateRecordsTest, AlarmAdvancesInTheHandheldsUnits) {
  struct Case {
    // Units are 0 for minutes, 1 for hours and 2 for days, and division drops the rest. 99 minutes
    // stay minutes and 100 become 1 hour; 6000 minutes are 100 hours, which is over 99, and so
    // become 4 days.
    int32_t minutes, amount, unit;
  } const cases[] = {{45, 45, 0}, {48, 48, 0}, {120, 2, 1}, {150, 2, 1}, {1440, 1, 2},
                     {0, 0, 0},   {-10, 5, 0}, {99, 99, 0}, {100, 1, 1}, {6000, 4, 2}};
  for (const Case& c : cases) {
    int32_t amount = -1, unit = -1;
    AlarmAdvanceOfMinutes(c.minutes, &amount, &unit);
    // Amount and unit are joined into one number, 4 days giving 42. The starting values of -1 give
    // -11, which matches no case, so outputs left unset are noticed.
    EXPECT_EQ(amount * 10 + unit, c.amount * 10 + c.unit) << c.minutes;
  }
}

TEST_F(DateRecordsTest, UnsupportedRepeatsAreReportedAndKeptFromTheHandheld) {
  Pin(testzones::Eastern());
  std::vector<std::string> log;
  static std::vector<std::string>* sink = nullptr;
  sink = &log;
  SetHotSyncLogWriter([](const char* text, LONG activity, BYTE) -> LONG {
    sink->push_back(std::to_string(activity) + " " + text);
    return 0;
  });
  ResetHotSyncLog();
  for (uint16_t kind : {kRepeatMonthlyClass, kRepeatYearlyClass}) {
    CPsFile file;
    Event e{"Board", {2026, 3, 2}, 9,  0,     {2026, 3, 2}, 10,
            0,       false,        -1, false, "",           Rule(kind, 1, {2026, 3, 2})};
    AddEvent(&file, 1, e);
    EXPECT_EQ(CheckRepeatRecordDates(file.Records().front().get()), 0);
    EXPECT_EQ(file.Records().front()->m_disposition, kDispInvalid);
  }
  SetHotSyncLogWriter(nullptr);
  const std::vector<std::string> once = {
      "-1 This recurrence pattern is Unsupported on the handheld,",
      "-1 the appointment was not moved to the handheld.",
      "-1 Please edit the appointment's recurrence pattern and Synchronize again.",
      "22        Board, 03/02/2026"};
  // Four lines for each of the two kinds. The comparison after this covers the second kind's four.
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()), once);
}

TEST_F(DateRecordsTest, DumpAndLogLines) {
  Pin(testzones::Eastern());
  struct Case {
    int hour, minute, status;
    bool untimed;
    const char* dump;
    // The log line uses a 12-hour clock in which the hour after midnight is 0 and noon stays 12:
    // 0:15am, 12:30pm, and 13:05 as 1:05pm. An untimed event shows a word in place of the time,
    // while the dump still prints 00:00.
    const char* log;
  } const cases[] = {
      {0, 15, 0, false, "Dentist 7/9/2026 00:15 Key = 42", "       Dentist, 7/9/2026, 0:15am"},
      {12, 30, 1, false, "Dentist 7/9/2026 12:30 ADD = 42", "       Dentist, 7/9/2026, 12:30pm"},
      {13, 5, 6, false, "Dentist 7/9/2026 13:05 Mixed (0x06) = 42", "       Dentist, 7/9/2026, 1:05pm"},
      {0, 0, 4, true, "Dentist 7/9/2026 00:00 DELETE = 42", "       Dentist, 7/9/2026, Untimed"},
  };
  for (const Case& c : cases) {
    CDateBkRecord r;
    r.SetDescription("Dentist");
    r.SetRecordId(42);
    r.SetStatus(c.status);
    r.SetUnTimed(c.untimed);
    struct tm t {};
    // Years count from 1900 and months from 0, so 126 and 6 are July 2026. The -1 lets mktime
    // decide whether summer time applies.
    t.tm_year = 126, t.tm_mon = 6, t.tm_mday = 9, t.tm_hour = c.hour, t.tm_min = c.minute, t.tm_isdst = -1;
    r.SetStartTime(LONG(crt::mktime(&t)));
    EXPECT_EQ(RecordDumpLine(r, false), c.dump);
    EXPECT_EQ(RecordLogDescription(r), c.log);
  }
  CDateBkRecord r;
  r.SetDescription(std::string(60, 'x'));
  r.SetStartTime(maxDate);  // repaired before it is shown
  r.SetRepDaily(1, maxDate, 0, 1);
  r.AddException(1800000000);
  EXPECT_EQ(RecordLogDescription(r), "       " + std::string(40, 'x') + ", 12/30/2031, 12:00pm");
  // The trace line keeps all 60 characters of the description where the log line cuts it to 40.
  // Although called second, it shows 31 December 22:59 and not the log line's 30 December noon, so
  // the two differ for such a start.
  EXPECT_EQ(RecordDumpLine(r, true).substr(60), " 12/31/2031 22:59 - Rpt - Exc");
}

TEST_F(DateRecordsTest, DateRangeOfTheMap) {
  CPsMapFile map;
  map.SetOptionWord(kMapOptRangeLimited, 1);
  map.m_rangeStart = PsDate{2026, 3, 1};
  // Both ends belong to the range: 1 March and 30 June are inside, 28 February and 1 July outside.
  map.m_rangeEnd = PsDate{2026, 6, 30};
  struct Case {
    PsDate start;
    PsDate repeatEnd;  // year 0: not repeating, 9999: no end
    int32_t outside;
  } const cases[] = {
      {{2026, 2, 28}, {}, 1},          {{2026, 3, 1}, {}, 0},           {{2026, 6, 30}, {}, 0},
      {{2026, 7, 1}, {}, 1},           {{2025, 1, 1}, {2026, 3, 1}, 0}, {{2025, 1, 1}, {2026, 2, 28}, 1},
      {{2025, 1, 1}, {9999, 1, 1}, 0}, {{2026, 7, 1}, {9999, 1, 1}, 1},
  };
  for (const Case& c : cases) {
    CDateBkRecord r;
    r.SetStartTime(testing::LocalTime(c.start.year, c.start.month, c.start.day, 9));
    // 9999 has to be tested first, as it is also a year other than 0 and would otherwise be taken
    // as a real end date.
    if (c.repeatEnd.year == 9999)
      r.SetRepDaily(1, maxDate, 0, 1);
    else if (c.repeatEnd.year)
      r.SetRepDaily(1, testing::LocalTime(c.repeatEnd.year, c.repeatEnd.month, c.repeatEnd.day), 0, 1);
    EXPECT_EQ(IsOutsideDateRange(r, map), c.outside)
        << c.start.year << "-" << c.start.month << "-" << c.start.day;
  }
  map.SetOptionWord(kMapOptRangeLimited, 0);
  // A blank record with no start set: with the filter off the answer must be 0 whatever the record
  // holds.
  CDateBkRecord r;
  EXPECT_EQ(IsOutsideDateRange(r, map), 0);
}

// The same range on the record file's records, before any table is made: an event by its start, a
// series by its start and its last day (a count becomes the day of its last occurrence; no end runs
// to the handheld's last day); an exception record is left to its series.
TEST_F(DateRecordsTest, DateRangeOfTheRecordFile) {
  CPsMapFile map;
  map.SetOptionWord(kMapOptRangeLimited, 1);
  map.m_rangeStart = PsDate{2026, 3, 1};
  map.m_rangeEnd = PsDate{2026, 6, 30};
  RepeatBlock counted = Rule(kRepeatDaily, 1, {2026, 2, 20});
  counted.limit = 9;  // 20 to 28 February
  RepeatBlock countedInto = counted;
  // 2026 is not a leap year, so the tenth day from 20 February is 1 March, the first day of the
  // range. One occurrence decides between outside and inside.
  countedInto.limit = 10;  // to 1 March
  const struct {
    Event event;
    bool outside;
  } cases[] = {
      {Event{"Before", {2026, 2, 28}, 9, 0, {2026, 2, 28}, 10, 0}, true},
      {Event{"First day", {2026, 3, 1}, 9, 0, {2026, 3, 1}, 10, 0}, false},
      {Event{"Last day", {2026, 6, 30}, 9, 0, {2026, 6, 30}, 10, 0}, false},
      {Event{"After", {2026, 7, 1}, 9, 0, {2026, 7, 1}, 10, 0}, true},
      {Series("Ends before", {2025, 1, 1}, Rule(kRepeatDaily, 1, {2025, 1, 1}, {2026, 2, 28})), true},
      {Series("Ends inside", {2025, 1, 1}, Rule(kRepeatDaily, 1, {2025, 1, 1}, {2026, 3, 1})), false},
      {Series("No end", {2025, 1, 1}, Rule(kRepeatDaily, 7, {2025, 1, 1})), false},
      {Series("Starts after", {2026, 7, 1}, Rule(kRepeatDaily, 1, {2026, 7, 1})), true},
      {Series("Count ends before", {2026, 2, 20}, counted), true},
      {Series("Count reaches it", {2026, 2, 20}, countedInto), false},
  };
  CPsFile file;
  for (size_t i = 0; i < std::size(cases); ++i) AddEvent(&file, int32_t(i + 1), cases[i].event);
  // Runs alongside the records. That works because none of these cases has exceptions, so each one
  // added exactly one record.
  size_t i = 0;
  for (const auto& record : file.Records()) {
    ASSERT_LT(i, std::size(cases));
    EXPECT_EQ(IsRecordOutsideDateRange(*record, map), cases[i].outside) << cases[i].event.description;
    ++i;
  }
  // An exception record follows its series; with the filter off nothing is outside.
  CPsFile series;
  // The series ends on 1 February 2025, before the range, so it is outside itself. Its exception
  // record must still answer false.
  AddEvent(&series, 1,
           Series("Skips", {2025, 1, 1}, Rule(kRepeatDaily, 1, {2025, 1, 1}, {2025, 2, 1}), {{2025, 1, 5}}));
  ASSERT_EQ(series.Records().size(), 3u);
  EXPECT_TRUE(IsRecordOutsideDateRange(*series.Records().front(), map));
  EXPECT_FALSE(IsRecordOutsideDateRange(**std::next(series.Records().begin()), map));
  // The first record, on 28 February, was outside a moment ago; with the same dates and the filter
  // off it no longer is.
  map.SetOptionWord(kMapOptRangeLimited, 0);
  EXPECT_FALSE(IsRecordOutsideDateRange(*file.Records().front(), map));
}

}  // namespace
}  // namespace qm
