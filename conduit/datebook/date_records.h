// The Date Book's own part of the record layer: the date checks of a loaded record file, the
// conversion of one record-file record into a table record and back, the alarm advance, the
// record's trace and log lines, and the date corrections put back after the sync. Opening and
// saving the record file and the private, status and category rules are the shared record
// layer's.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/record_match.h"
#include "foundation/record_model.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

// The handheld's date range.
constexpr PsDate kHandheldFirstDate{1970, 1, 1};
constexpr PsDate kHandheldLastDate{2031, 12, 31};
bool IsInHandheldRange(const PsDate& date);
// A date's day number, for comparing dates.
inline int32_t DayOf(const PsDate& d) { return DateToDayNumber(d); }
// Set on field 2101 of a multi-day event that repeats.
inline constexpr uint32_t kMultiDayRepeatFlag = 0x400;

// Backs up the fields a date correction may change (2004..2007, 2101, 2201) once.
Status BackUpDateFields(CPsRecord* record);

// The date check of a record without a repeat block: 1 valid; 0 invalid (disposition 0x32).
// Events that the handheld cannot hold as they are get their date-correction flag.
int32_t CheckRecordDates(CPsRecord* record);
// The date check of a repeating event: kinds 9 and 10 are logged and invalid; a series that starts
// before 1970 is moved to its first occurrence in the handheld's range (flag 4); then the check
// above. `changeKind` is the record's change kind (3: deleted, not logged).
int32_t CheckRepeatRecordDates(CPsRecord* record);

// Whether the handheld can hold none of a record: an event's dates lie outside the handheld's (its
// start at 1970-01-01 00:00 universal time too), a series has no occurrence within them.
bool IsOutsideHandheldDates(const CPsRecord& record);
// Names such a record in the HotSync log: it stays on the desktop as it is.
void LogKeptOutsideHandheldDates(const CPsRecord& record);
// The log's line naming such a record: seven blanks, its description and start date.
std::string NotCarriedLine(const CPsRecord& record);

// The handheld's alarm advance of a number of minutes: whole hours or more than 99 minutes become
// hours, whole days or more than 99 hours become days; a negative advance is 5 minutes.
void AlarmAdvanceOfMinutes(int32_t minutes, int32_t* amount, int32_t* unit);

struct DateRecordOptions {
  bool schedulePlus = false;  // the desktop store is "Sch+"
};

// The record-file record's description, times, untimed flag, alarm, repeat (with its exceptions
// from the records after it in `file`, when given) and note into the table record. 0 or the table
// library's status.
LONG PsRecordToTable(const CPsRecord& in, CPsFile* file, const DateRecordOptions& options,
                     CDateBkRecord* record);
// The table record as a new record-file record (category name, when given, as 2021); the
// exception records are the caller's (WriteExceptionRecords).
Status TableToPsRecord(CDateBkRecord& record, const std::string* categoryName, CPsRecord* out);

// "%s %d/%d/%d %02d:%02d" with " - Rpt", " - Exc" and the status and id: the trace form; the
// progress form stops before the status.
std::string RecordDumpLine(CDateBkRecord& record, bool progress);
// The status and id part of the trace form.
std::string RecordStatusText(CDateBkRecord& record);
// The HotSync log's form: seven blanks, the description cut to 40, the start date and time.
std::string RecordLogDescription(CDateBkRecord& record);

// With the map's date-range filter on: 1 when the event lies outside the range (a series when it
// starts after the range or ends before it), else 0.
class CPsMapFile;
int32_t IsOutsideDateRange(CDateBkRecord& record, const CPsMapFile& map);
// The same test on a record-file record, by its start date and its repeat block: what lies outside
// stays where it is, on the desktop, and does not reach the handheld. False for an exception
// record (its series decides) and for a record without a start date.
bool IsRecordOutsideDateRange(const CPsRecord& record, const CPsMapFile& map);

// Puts back, on the output record file, the dates the checks changed on the way in (the input
// record file holds the sources and their backups); and restores the input file's own fields.
Status CorrectDateExceptions(CPsFile* output, CPsFile* input);
Status RestoreDateExceptions(CPsFile* input);

}  // namespace qm
