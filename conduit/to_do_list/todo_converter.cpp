/*
 * Converts To Do records between the table's form and the handheld's packed bytes. Outgoing texts
 * lose their carriage returns and the packed result goes through the converter's own buffer;
 * incoming bytes are checked for form and size before any field past the header is set. A due date
 * that has no packed form goes out as none, while one moved on the way in is reported only after
 * the rest of the record is filled.
 */
#include "conduit/to_do_list/todo_converter.h"

#include <cstdio>
#include <ctime>

#include "conduit/engine/field_check.h"
#include "conduit/to_do_list/todo_fields.h"
#include "foundation/trace.h"
#include "platform/handheld/packed_records.h"

namespace qm::todo {

namespace {
// Both years are inclusive. Outside them an outgoing date is dropped, but an incoming one is only
// traced.
constexpr int kFirstYear = 1970, kLastYear = 2031;
}  // namespace

WORD DueDateToRaw(LONG due) {
  if (IsNoDueDate(due)) return kNoDueDate;
  // An invalid long date is not clamped into a real due date: it means none.
  struct tm local {};
  if (due <= 0 || due >= maxDate || !CKrRecordConverter::HandheldTimeToLocal(due, &local)) return kNoDueDate;
  // `tm` counts years from 1900 and months from 0: 126 and 0 mean January 2026.
  const int year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
  if (year < kFirstYear || year > kLastYear) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "ConvertToRemote: Long date to Raw date 0x%08X --> 0x%04X (%ld/%ld/%ld %ld:%ld)",
                  unsigned(due), unsigned(kNoDueDate), long(month), long(day), long(year),
                  long(local.tm_hour), long(local.tm_min));
    TraceMsg(line, 1);
    std::snprintf(line, sizeof line, "Invalid computed year, set to No Due Date.  Raw Date --> 0x%04X",
                  unsigned(kNoDueDate));
    TraceMsg(line, 1);
    return kNoDueDate;
  }
  return handheld::PackDate({year, month, day});
}

LONG DueDateFromRaw(WORD word, LONG* due) {
  if (word == kNoDueDate) {
    *due = maxDate;
    return 0;
  }
  // The status is held back so that the reports below still run; `due` is set either way.
  const LONG status = CKrRecordConverter::PackedToHandheldTime(word, 0, 0, kToDoDatePolicy, due);
  // Unpacked separately so the report names the date as the handheld sent it, not as moved.
  const handheld::PackedDate packed = handheld::UnpackDate(word);
  // An impossible day was moved into range: reported for the log.
  if (!CKrRecordConverter::IsPossiblePackedDate(word))
    ReportBadDate("DueDate", kFieldBadDate, packed.year, packed.month, packed.day);
  if (packed.year < kFirstYear || packed.year > kLastYear) {
    struct tm local {};
    CKrRecordConverter::HandheldTimeToLocal(*due, &local);
    char line[160];
    std::snprintf(line, sizeof line,
                  "ConvertFromRemote: Raw date to Long date 0x%04X --> 0x%08X (%ld/%ld/%ld %ld:%ld)",
                  unsigned(word), unsigned(*due), long(local.tm_mon + 1), long(local.tm_mday),
                  long(local.tm_year + 1900), long(local.tm_hour), long(local.tm_min));
    TraceMsg(line, 1);
  }
  return status;
}

LONG CKrToDoConverter::ConvertToRemote(CBaseRecord& base, SyncRawRecord& raw) {
  auto& r = static_cast<CToDoRecord&>(base);
  HeaderToRemote(r, raw);
  handheld::ToDoRecord packed;
  // Starting at `maxDate` makes a due date that is never filled in go out as none.
  LONG due = maxDate;
  r.GetDueDate(due);
  packed.due = DueDateToRaw(due);
  r.IsCompleted(packed.completed);
  r.GetPriority(packed.priority);
  std::string description, note;
  r.GetDescription(description);
  const LONG status = r.GetNote(note);
  packed.description = WithoutCarriageReturns(description);
  packed.note = WithoutCarriageReturns(note);
  // A buffer error comes first; otherwise the note's status is returned with the bytes already in
  // place.
  if (LONG s = PutRawBytes(m_raw, handheld::PackToDo(packed), raw, kErrToRemote)) return s;
  return status;
}

LONG CKrToDoConverter::ConvertFromRemote(CBaseRecord& base, const SyncRawRecord& raw) {
  auto& r = static_cast<CToDoRecord&>(base);
  HeaderFromRemote(r, raw);
  if (CarriesNoData(raw)) return 0;
  // Every read stays inside the record's byte count: the description needs its NUL there.
  handheld::ToDoRecord packed;
  // Three bytes precede the texts, so four is the least that can hold the description's NUL. The
  // null test must come before the copy.
  const bool ok = raw.data && raw.recordSize >= 4 &&
                  handheld::UnpackToDo(std::vector<uint8_t>(raw.data, raw.data + raw.recordSize), &packed);
  if (!ok) return MalformedRecord(raw);
  if (raw.recordSize > kRawBufferSize) return LongRecord(raw);
  LONG due = maxDate;
  const LONG moved = DueDateFromRaw(packed.due, &due);
  LONG status = r.SetDueDate(due);
  if (!status) status = r.SetCompleted(packed.completed);
  if (!status) status = r.SetPriority(packed.priority);
  // Both texts pass through the same work text, so the description is stored before the note is
  // expanded.
  if (!status) status = AddCarriageReturns(packed.description.c_str());
  if (!status) status = r.SetDescription(WorkText());
  if (!status) status = AddCarriageReturns(packed.note.c_str());
  if (!status) status = r.SetNote(WorkText());
  // A failed setter outranks a moved date.
  return status ? status : moved;
}

}  // namespace qm::todo
