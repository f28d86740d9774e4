/*
 * Translates To Do records between the handheld's table form and the desktop's record file, and
 * repairs values that one side cannot hold. Writing goes through typed helpers that pack a value
 * into bytes and look up its field number; reading reverses this and falls back to defaults. Finer
 * handheld priorities and the desktop's own status labels do not survive the translation alone, so
 * the caller passes in the prior record and the status remembered when the task was read. That
 * status must therefore be remembered before the task is written back. The field check shares the
 * record being checked through a file-level pointer.
 */
#include "conduit/to_do_list/todo_fields.h"

#include <iterator>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/ps_fields.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/text_utils.h"
#include "platform/support/byte_io.h"

namespace qm::todo {

namespace {

constexpr FieldNumberRow kFieldNumbers[] = {{kFidDescription, 3}, {kFidNote, 4},       {kFidDueDate, 5},
                                            {kFidStatusText, 6},  {kFidStatusCode, 7}, {kFidPriority, 8},
                                            {kFidCategory, 9},    {kFidPrivate, 10}};

struct PriorityRow {
  const char* text;
  int number;
};
constexpr PriorityRow kPriorities[] = {{"High", 1}, {"Normal", 3}, {"Medium", 3}, {"Low", 5}, {"1", 1},
                                       {"2", 2},    {"3", 3},      {"4", 4},      {"5", 5}};

constexpr const char* kComplete = "Complete";
constexpr const char* kNotStarted = "Not Started";

// Compares dates as decimal numbers, so 2031-12-31 becomes 20311231. This tests the range only:
// 2001-02-30 gives 20010230 and passes, which is why the field check also calls IsValidDate.
bool InHandheldRange(const PsDate& d) {
  const int32_t ymd = int32_t(d.year) * 10000 + d.month * 100 + d.day;
  return ymd >= 19700101 && ymd <= 20311231;
}

bool IsValidDate(const PsDate& d) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return d.day <= kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
}

const CToDoRecord* g_checked = nullptr;  // the record under the field check
// The callback takes no arguments, so the record reaches it through g_checked; outside a check it
// returns an empty text.
std::string DescribeChecked() { return g_checked ? ToDoRecordSummary(*g_checked) : std::string(); }

}  // namespace

int16_t ToDoFieldNumber(int16_t id) {
  return FieldNumberFromRows(kFieldNumbers, std::size(kFieldNumbers), id);
}

Status ToDoAddPsText(CPsRecord* record, int16_t id, const std::string& text) {
  return SetPsField(record, id, ToDoFieldNumber(id), kFieldText, text.c_str(),
                    PsFieldLength(kFieldText, text.size()));
}

// The type decides how many bytes are stored, low byte first. A type other than short or byte is
// stored as 32 bits, and a short keeps only the low 16 bits of the value.
Status ToDoAddPsNumber(CPsRecord* record, int16_t id, uint16_t type, int32_t value) {
  uint8_t bytes[4] = {};
  if (type == kFieldShort)
    StoreLE16(bytes, uint16_t(value));
  else if (type == kFieldByte)
    bytes[0] = uint8_t(value);
  else
    StoreLE32(bytes, uint32_t(value));
  return SetPsField(record, id, ToDoFieldNumber(id), type, bytes, PsFieldLength(type));
}

// The field holds year, month and day as 16-bit little-endian words: 2001-03-07 is stored as D1 07
// 03 00 07 00.
Status ToDoAddPsDate(CPsRecord* record, int16_t id, const PsDate& date) {
  uint8_t bytes[6];
  StoreLE16(bytes, date.year);
  StoreLE16(bytes + 2, date.month);
  StoreLE16(bytes + 4, date.day);
  return SetPsField(record, id, ToDoFieldNumber(id), kFieldDate, bytes, PsFieldLength(kFieldDate));
}

bool IsNoDueDate(LONG due) {
  if (due == -1) return true;
  if (due < maxDate - 86399 || due > maxDate) return false;
  // The window's long dates mean no due date whatever the zone, but the local midnight of
  // 2031-12-31, the handheld's last day, which is a due date like any other.
  struct tm local {};
  // maxDate itself is ruled out before the conversion, so it means no due date even in a zone
  // where it falls on a local midnight. A time that cannot be converted also counts as no due
  // date.
  return !(due < maxDate && CKrRecordConverter::HandheldTimeToLocal(due, &local) && local.tm_hour == 0 &&
           local.tm_min == 0 && local.tm_sec == 0);
}

Status ToDoSetDueDate(CPsRecord* record, int16_t id, LONG due) {
  PsDate date;
  PsTime time;
  if (!IsNoDueDate(due)) LongDateToPsDateTime(due, &date, &time);
  if (IsNoDueDate(due)) return id == kFidDueDate ? ToDoAddPsDate(record, id, PsDate{}) : Status(0);
  return ToDoAddPsDate(record, id, date);
}

bool ToDoGetPsDate(const CPsRecord& record, int16_t id, PsDate* date) {
  return record.GetFieldDate(id, date);
}

// The result tells only whether a date field exists: an empty or out-of-range date returns true
// with maxDate. Dates are converted at midnight, which IsNoDueDate relies on to recognise
// 2031-12-31 as a real date.
bool ToDoGetDueDate(const CPsRecord& record, int16_t id, LONG* due) {
  PsDate date;
  const bool present = ToDoGetPsDate(record, id, &date);
  *due = maxDate;
  if (present && date.year >= 1970 && date.year <= 2031) {
    int32_t value = maxDate;
    PsDateTimeToLongDate(date, PsTime{0, 0, 0}, &value);
    *due = value;
  }
  return present;
}

// A failed read leaves the output untouched, so callers set their default first.
bool ToDoGetPsNumber(const CPsRecord& record, int16_t id, int16_t* number) {
  int32_t value = 0;
  if (!ReadPsNumber(record, id, false, &value)) return false;
  *number = int16_t(value);
  return true;
}

bool ToDoGetPsFlag(const CPsRecord& record, int16_t id, bool* flag) {
  int32_t value = 0;
  if (!ReadPsNumber(record, id, true, &value)) return false;
  *flag = value != 0;
  return true;
}

std::string ToDoPriorityToText(int priority, bool mailStore) {
  if (mailStore && priority == 2) priority = 1;
  if (mailStore && priority == 4) priority = 5;
  for (const PriorityRow& row : kPriorities)
    if (row.number == priority) return row.text;
  return "Normal";
}

int ToDoPriorityFromText(const std::string& text) {
  for (const PriorityRow& row : kPriorities)
    if (CompareNoCase(text, row.text) == 0) return row.number;
  return 3;
}

// A handheld 2 goes out as "High" and comes back as 1; with prior 2 the result is 2 again. If the
// text moved to another group, it wins: text 1 with prior 4 gives 1.
int ToDoFinerPriority(int fromText, int prior) {
  if ((fromText == 1 || fromText == 2) && (prior == 1 || prior == 2)) return prior;
  if ((fromText == 4 || fromText == 5) && (prior == 4 || prior == 5)) return prior;
  return fromText;
}

int ToDoIsCompletedText(const std::string& text) { return CompareNoCase(text, kComplete) == 0 ? 1 : 0; }

// Either field is enough: code 4 with an empty text is completed, and so is "Complete" with code
// 0.
bool ToDoCompletedFromPsRecord(const CPsRecord& record) {
  int16_t code = 0;
  if (ToDoGetPsNumber(record, kFidStatusCode, &code) && code == kStatusCodeComplete) return true;
  return ToDoIsCompletedText(record.GetFieldText(kFidStatusText)) != 0;
}

void ToDoCheckDueDates(CPsFile& file) {
  for (const auto& record : file.Records()) {
    PsDate date;
    if (!ToDoGetPsDate(*record, kFidDueDate, &date)) continue;
    // Without this test the empty date would compare as 0, below the range, and be marked.
    if (date.year == 0 && date.month == 0 && date.day == 0) continue;  // already no due date
    if (InHandheldRange(date)) continue;
    // The handheld gets no due date; the desktop's stays (the compare reads the handheld's no due
    // date as the part of it the handheld holds).
    CPsField* f = record->FindField(kFidDueDate);
    // Adds the mark to the flags already set and leaves the date value alone.
    f->SetFlags(f->Flags() | kMarkDateCleared);
  }
}

LONG CheckToDoRecordFields(CToDoRecord& r, int32_t direction) {
  ResetFieldCheck(direction, &DescribeChecked);
  g_checked = &r;
  // Clears the pointer on every return path, since the record belongs to the caller and may not
  // outlive this call.
  struct Reset {
    ~Reset() { g_checked = nullptr; }
  } reset;
  std::string text;
  if (LONG s = r.GetDescription(text)) return ReportFieldAccessError(int32_t(s));
  if (int32_t s = TruncateFieldText(text, kMaxDescription)) {
    r.SetDescription(text);
    ReportBadField("Description", s, text);
  }
  // A deleted record has only its description checked; a priority of 9 in it stays 9.
  if (RecordStatusOf(r) == kRecStatusDelete) return GetFieldCheckState();
  int priority = 0;
  if (LONG s = r.GetPriority(priority)) return ReportFieldAccessError(int32_t(s));
  // The local variable keeps the bad number for the report after the record is set to 3.
  if (priority < 1 || priority > 5) {
    r.SetPriority(3);
    ReportBadFieldNumber("Priority", 19, priority);
  }
  LONG due = maxDate;
  if (LONG s = r.GetDueDate(due)) return ReportFieldAccessError(int32_t(s));
  if (!IsNoDueDate(due)) {
    PsDate date;
    PsTime time;
    LongDateToPsDateTime(due, &date, &time);
    // IsNoDueDate has already let -1 and maxDate through, so this catches values such as -5 or
    // anything above maxDate, then dates that convert to a day outside the calendar or the
    // handheld's range.
    if (due <= 0 || due >= maxDate || !IsValidDate(date) || !InHandheldRange(date)) {
      ReportBadField("DueDate", 5,
                     FormatText("%ld/%ld/%ld", long(date.month), long(date.day), long(date.year)));
      // The last day the handheld can hold means no due date; the record gets none.
      r.SetDueDate(maxDate);
      ReportBadField("DateTimeFields", 7, FormatText("%d/%d/%d", 12, 31, 2031));
    }
  }
  if (LONG s = r.GetNote(text)) return ReportFieldAccessError(int32_t(s));
  if (int32_t s = TruncateFieldText(text, kMaxNote)) {
    r.SetNote(text);
    ReportBadField("Notes", s, text);
  }
  return GetFieldCheckState();
}

std::string ToDoRecordSummary(const CToDoRecord& r, const char* dueText, const char* noDue,
                              const char* priorityText) {
  std::string description;
  r.GetDescription(description);
  LONG due = maxDate;
  r.GetDueDate(due);
  int priority = 0;
  r.GetPriority(priority);
  std::string text = "       " + description.substr(0, 20) + dueText;
  struct tm local {};
  // Only maxDate itself prints the no-date text; -1 is shown as a raw number, which keeps odd
  // values visible in the log.
  if (due == maxDate)
    text += noDue;
  else if (due < 1 || due >= maxDate || !CKrRecordConverter::HandheldTimeToLocal(due, &local))
    text += FormatText("Raw Date = %ld", long(due));
  else
    text += FormatText("%.1ld/%.1ld/%.4ld", long(local.tm_mon + 1), long(local.tm_mday),
                       long(local.tm_year + 1900));
  return text + priorityText + FormatText("%d", priority);
}

// ---- desktop task status ----

void CTaskStatusMemory::Remember(const CToDoRecord& record, TaskStatus status) {
  std::string description;
  record.GetDescription(description);
  // The key is the row's address, which a refilled table can reuse for another task. The id and
  // description are stored so that Find can tell them apart.
  m_entries[&record] = Entry{RecordIdOf(record), description, std::move(status)};
}

const TaskStatus* CTaskStatusMemory::Find(const CToDoRecord& record) const {
  auto it = m_entries.find(&record);
  if (it == m_entries.end()) return nullptr;
  const DWORD id = RecordIdOf(record);
  // A matching nonzero id is enough, even if the description changed. Otherwise the row must have
  // had id 0 when remembered and still have the same description: "Plan" stored with id 0 is found
  // after it gets id 300. The returned pointer refers into the map and must not be used after
  // Clear.
  if (it->second.id == id && id != 0) return &it->second.status;
  std::string description;
  record.GetDescription(description);
  return it->second.id == 0 && it->second.description == description ? &it->second.status : nullptr;
}

TaskStatus ReadTaskStatus(const CPsRecord& record) {
  TaskStatus status;
  status.label = record.GetFieldText(kFidStatusText);
  int16_t code = 0;
  // Without a numeric code the default 0 stays, which equals kStatusCodeNotStarted.
  if (ToDoGetPsNumber(record, kFidStatusCode, &code)) status.code = code;
  return status;
}

Status ToDoWriteTaskStatus(CPsRecord* record, bool completed, const TaskStatus* remembered) {
  TaskStatus status{completed ? kComplete : kNotStarted,
                    completed ? kStatusCodeComplete : kStatusCodeNotStarted};
  // A remembered "Complete" or code 4 is not reused for an open task, so a task reopened on the
  // handheld goes back as "Not Started" with 0 rather than completed again.
  if (!completed && remembered && !remembered->label.empty() && remembered->code != kStatusCodeComplete &&
      CompareNoCase(remembered->label, kComplete) != 0)
    status = *remembered;
  if (Status s = ToDoAddPsText(record, kFidStatusText, status.label)) return s;
  return ToDoAddPsNumber(record, kFidStatusCode, kFieldShort, status.code);
}

// ---- table record <-> record-file record ----

Status ToDoRecordToPsRecord(const CToDoRecord& r, CPsRecord* out, const ToDoWriteOptions& options) {
  std::string text;
  if (!r.GetDescription(text))
    if (Status s = ToDoAddPsText(out, kFidDescription, text)) return s;
  if (Status s = ToDoAddPsNumber(out, kFidRecordId, kFieldLong, int32_t(RecordIdOf(r)))) return s;
  // Index 0, or the category option switched off, writes an empty name. A nonzero index that finds
  // no category writes no category field at all.
  const int index = options.categoryOption ? RecordCategoryOf(r) : 0;
  if (index == 0) {
    if (Status s = ToDoAddPsText(out, kFidCategory, "")) return s;
  } else if (CCategory* c = options.categories ? options.categories->FindIndex(index) : nullptr) {
    if (Status s = ToDoAddPsText(out, kFidCategory, c->GetName())) return s;
  }
  if (Status s = ToDoAddPsNumber(out, kFidPrivate, kFieldByte, RecordPrivateOf(r) ? 1 : 0)) return s;
  LONG due = maxDate;
  r.GetDueDate(due);
  if (Status s = ToDoSetDueDate(out, kFidDueDate, due)) return s;
  bool completed = false;
  r.IsCompleted(completed);
  if (Status s = ToDoWriteTaskStatus(out, completed, options.status)) return s;
  int priority = 0;
  r.GetPriority(priority);
  if (priority != 0)
    if (Status s = ToDoAddPsText(out, kFidPriority, ToDoPriorityToText(priority, options.mailStore)))
      return s;
  if (!r.GetNote(text))
    if (Status s = ToDoAddPsText(out, kFidNote, text)) return s;
  return Status(0);
}

// Record id, category and status are not set here and remain the caller's task. A failing set call
// returns at once, leaving the fields set before it changed.
LONG ToDoPsRecordToRecord(const CPsRecord& in, CToDoRecord& r, const CToDoRecord* prior) {
  bool isPrivate = false;
  ToDoGetPsFlag(in, kFidPrivate, &isPrivate);
  LONG due = maxDate;
  ToDoGetDueDate(in, kFidDueDate, &due);
  if (due < 1 || due >= maxDate + 1) due = maxDate;
  int priorPriority = 0;
  if (prior) prior->GetPriority(priorPriority);
  // Computed before the first set call, so the prior value is read before the target changes.
  // Without a prior record the value is 0 and the text's number is used as it is.
  const int priority = ToDoFinerPriority(ToDoPriorityFromText(in.GetFieldText(kFidPriority)), priorPriority);
  if (LONG s = r.SetPrivate(isPrivate)) return s;
  if (LONG s = r.SetDueDate(due)) return s;
  if (LONG s = r.SetCompleted(ToDoCompletedFromPsRecord(in))) return s;
  if (LONG s = r.SetPriority(priority)) return s;
  if (LONG s = r.SetDescription(in.GetFieldText(kFidDescription))) return s;
  return r.SetNote(in.GetFieldText(kFidNote));
}

}  // namespace qm::todo
