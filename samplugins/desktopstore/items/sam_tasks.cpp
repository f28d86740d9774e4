// Tasks' converters. Start, due and completion dates are dates only and are never shifted; the
// reminder is a moment and crosses between local time and UTC.
#include <cstring>
#include <string>

#include "samplugins/desktopstore/items/ol_converters.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/items/ol_tasks.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {
namespace {

// Catalogue keys of the task fields.
constexpr uint16_t kSubjectKey = 106, kCategoriesKey = 107, kNotesKey = 108, kContactsKey = 109;
// Each key here equals the id of its field's label in the "Vantry.SAM" string table: 110 is
// "Billing Information" there, 113 is "Reminder On/Off". Renumbering one side alone would pair a
// field with another field's label.
constexpr uint16_t kBillingKey = 110, kReminderDateKey = 111, kReminderTimeKey = 112, kReminderOnKey = 113;
constexpr uint16_t kStatusKey = 114, kPriorityKey = 115, kStartKey = 116, kDueKey = 117, kCompletedKey = 118;
constexpr uint16_t kTotalWorkKey = 119, kActualWorkKey = 120, kPercentKey = 121, kMileageKey = 122;
constexpr uint16_t kPrivateKey = 124, kOwnerKey = 126, kCardDataKey = 129, kTaskIdKey = 130;
// Status travels under two keys: 114 carries the label text and this 133 the numeric code.
// GetTaskRecord sends both, and TaskDatesFromRecord looks at the code only when the label field is
// absent.
constexpr uint16_t kStatusCodeKey = 133, kCompaniesKey = 148, kTaskStampKey = 303, kCreatorKey = 414;
constexpr int32_t kStatusComplete = 2;

// True for a valid value that is also not the no-date marker. The marker itself can pass IsValid,
// so comparisons and day arithmetic below must be guarded by this test and not by IsValid.
bool IsReal(const COleDateTime& v) { return v.GetStatus() == COleDateTime::valid && !DateTimeIsNoDate(v); }
bool IsValid(const COleDateTime& v) { return v.GetStatus() == COleDateTime::valid; }
// Integer division by the 1440 minutes of a day drops the time of day, so dates compare by whole
// days: 2880 and 2900 minutes both give 2.
int64_t Days(const COleDateTime& v) { return DateTimeToMinutes(v) / 1440; }

// A received task date: a value that is no date, or has year 0, is the no-date value.
COleDateTime TaskDate(COLSamItems& sam, uint16_t key, bool* present) {
  // The starting value is day zero of OLE dates; it is discarded when the field is absent.
  COleDateTime value(1899, 12, 30, 0, 0, 0);
  *present = sam.GetDateField(key, &value) != 0;
  // An absent field and a field holding no date both return NoDate(); only |present| tells them
  // apart, and the caller needs that to choose which date leads.
  if (!*present) return NoDate();
  SYSTEMTIME st{};
  // The order matters: st is filled by GetAsSystemTime, so the year can be tested only after the
  // validity check and the conversion have succeeded.
  if (!IsValid(value) || !value.GetAsSystemTime(&st) || st.wYear == 0) return NoDate();
  // Rebuilding from year, month and day cuts off any time of day, leaving midnight.
  return COleDateTime(st.wYear, st.wMonth, st.wDay, 0, 0, 0);
}

}  // namespace

// ---- writing a record into a task ----

namespace {

// Works out start and due from what the record carries and what the task already holds, then
// writes them with completion date and status. A received due date takes precedence: when it is
// present, a received start is read but not used. With neither field present, both dates are
// written as no-date.
void TaskDatesFromRecord(COLSamItems& sam, COLTask& task) {
  // The task's own dates must be read before the setters at the end, because the rules below
  // compare against the old values.
  const COleDateTime curStart = task.GetStartDateAuto();
  const COleDateTime curDue = task.GetDueDateAuto();
  bool hasStart = false, hasDue = false, hasCompleted = false;
  const COleDateTime recvStart = TaskDate(sam, kStartKey, &hasStart);
  const COleDateTime recvDue = TaskDate(sam, kDueKey, &hasDue);
  const COleDateTime completed = TaskDate(sam, kCompletedKey, &hasCompleted);

  uint32_t low = 0, high = 0;
  // The percentage is a double carried as two 32-bit halves, passed through without conversion.
  // GetTaskRecord sends it the same way.
  if (sam.Get8ByteField(kPercentKey, &low, &high) && task.Load(1))
    task.Props().SetDouble(kTaskPercentComplete, low, high);

  // Stays 0 when the record has neither a status label nor a status code, and 0 is then written to
  // the task.
  int32_t status = 0;
  std::string label;
  int16_t code = 0;
  if (sam.GetStringField(kStatusKey, &label)) {
    status = sam.TaskStatusCode(label);
  } else if (sam.GetShortField(kStatusCodeKey, &code)) {
    uint32_t fromCode = 0;
    TaskStatusFromFieldCode(&fromCode, code);
    status = int32_t(fromCode);
  }
  // A recurring task completed on the handheld stays changed in the archive, so that the next
  // occurrence the client makes is picked up at the next synchronisation.
  if (status == kStatusComplete && task.GetIsRecurring()) sam.m_updateArchive = false;

  // The handheld carries a due date only: the start follows the task's own.
  COleDateTime start = NoDate(), due = NoDate();
  // The task's start survives only if it is not later than the new due date. With a start of 10
  // May, a received due date of 12 May keeps it, while 8 May clears it. A received due date that
  // is no date clears the start too.
  if (hasDue) {
    due = recvDue;
    start = curStart;
    if (!IsReal(recvDue) || (IsReal(curStart) && Days(curStart) > Days(recvDue))) start = NoDate();
  } else if (hasStart) {
    // Only a start came in, so the due date has to be derived from the task's old dates.
    start = recvStart;
    // The start is being cleared: the task keeps its due date.
    if (!IsReal(recvStart)) {
      due = curDue;
    } else if (!IsReal(curStart)) {
      // The task had no start, so it has no length to keep. Its due date stays if it is later than
      // the new start; otherwise the task becomes due on its start day.
      due = IsReal(curDue) && Days(curDue) > Days(recvStart) ? curDue : recvStart;
    } else if (IsReal(curDue)) {
      // The task keeps its length.
      due = recvStart;
      // Example: old start 3 May and due 5 May give a length of 2 days, so a new start of 10 May
      // makes the task due on 12 May.
      DateTimeAddDays(&due, int32_t(Days(curDue) - Days(curStart)));
    }
  }
  // A task with a start gets a due date as well. This catches a task that had a start but no due
  // date when a new start arrives.
  if (!IsReal(due) && IsReal(start)) due = start;
  // Covers a due value whose status is not valid, such as the task's own one kept above. It takes
  // the start even when that is the no-date marker, so a valid value is written.
  if (!IsValid(due) && IsValid(start)) due = start;
  // Reached when the old due date lay before the old start, since the negative length is carried
  // over to the new start.
  if (IsReal(start) && IsReal(due) && Days(start) > Days(due)) due = start;

  // These four setters run for every record, unlike the percentage above, which is written only
  // when its field is present.
  task.SetStartDate(start);
  task.SetDueDate(due);
  task.SetDateCompleted(completed);
  task.SetStatus(status);
}

// Writes the reminder moment only when date and time both arrive. The conditions run in a needed
// order: the time is read into the same value as the date, and the complete moment is then shifted
// to UTC. Shifting the date alone could land on the wrong day.
void TaskReminderFromRecord(COLSamItems& sam, COLTask& task) {
  COleDateTime reminder(1899, 12, 30, 0, 0, 0);
  if (sam.GetDateField(kReminderDateKey, &reminder) && sam.GetTimeField(kReminderTimeKey, &reminder) >= 0 &&
      IsValid(reminder) && sam.LocalToUtc(&reminder) && task.Load(1))
    task.Props().SetTime(kTaskReminderTime, reminder);
  // The switch is independent of the moment: a record can turn the reminder on or off without
  // carrying a date or time.
  uint8_t on = 0;
  if (sam.GetByteField(kReminderOnKey, &on) && task.Load(1))
    task.Props().SetBool(kTaskReminderSet, on ? 1 : 0);
}

// Copies the remaining fields one by one. A field missing from the record leaves the task's
// property as it was, and each write into the property list first requires Load(1) to succeed.
// Nothing is stored here; PutTaskRecord saves once at the end.
void TaskFieldsFromRecord(COLSamItems& sam, COLTask& task) {
  CMAPIPropList& list = task.Props();
  std::string text;
  auto setText = [&](uint16_t key, int index) {
    if (sam.GetStringField(key, &text) && task.Load(1)) list.SetString(index, text.c_str());
  };
  setText(kSubjectKey, kTaskSubject);
  // The body goes through the task's own SetBody and not through the property list.
  if (sam.GetStringField(kNotesKey, &text)) task.SetBody(text.c_str());
  setText(kBillingKey, kTaskBilling);
  setText(kMileageKey, kTaskMileage);
  setText(kOwnerKey, kTaskOwner);
  setText(kCardDataKey, kTaskCardData);
  // These point at data the record side provides and are reused on each pass of the loop, so each
  // list is handed on before the next field is read.
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  for (auto [key, index] : {std::pair{kContactsKey, kTaskContacts}, std::pair{kCompaniesKey, kTaskCompanies},
                            std::pair{kCategoriesKey, kTaskKeywords}})
    if (sam.GetBinaryField(key, &data, &length) && task.Load(1))
      list.SetStringList(index, reinterpret_cast<const char*>(data), length);
  int32_t number = 0;
  if (sam.GetLongField(kActualWorkKey, &number) && task.Load(1)) list.SetLong(kTaskActualWork, number);
  if (sam.GetLongField(kTotalWorkKey, &number) && task.Load(1)) list.SetLong(kTaskTotalWork, number);
  uint8_t flag = 0;
  if (sam.GetByteField(kPrivateKey, &flag) && task.Load(1)) {
    uint32_t sensitivity = 0;
    PrivateToSensitivity(flag, &sensitivity);
    list.SetLong(kTaskSensitivity, int32_t(sensitivity));
  }
  // One label sets two properties. GetTaskRecord prefers the importance and falls back to the
  // priority, so writing both keeps the two in agreement.
  if (sam.GetStringField(kPriorityKey, &text) && task.Load(1)) {
    list.SetLong(kTaskPriority, sam.PriorityCode(text));
    list.SetLong(kTaskImportance, sam.ImportanceCode(text));
  }
}

}  // namespace

// Puts one record into a task: BeginItemPut supplies the item, the three helpers change it in
// memory, and a single Save stores everything. The task is owned here and deleted on every path
// that obtained one.
int16_t COLSamItems::PutTaskRecord(_putRecordDef* request) {
  COLItem* item = nullptr;
  int16_t status = 0;
  bool made = false;
  // Asked for kItemTask, which is what the cast to COLTask below relies on. When no item comes
  // back, |status| is already the answer to return.
  BeginItemPut(*this, request, kItemTask, kTaskIdKey, "Task", kItemNotFound, &item, &status, &made);
  if (!item) return status;
  auto* task = static_cast<COLTask*>(item);
  std::string subject;
  GetStringField(kSubjectKey, &subject);
  TraceLogRecID("Task", subject.c_str(), nullptr);
  TaskDatesFromRecord(*this, *task);
  TaskReminderFromRecord(*this, *task);
  TaskFieldsFromRecord(*this, *task);
  const bool saved = task->Save() != 0;
  // The archive is updated only after a successful save. It is also skipped when
  // TaskDatesFromRecord has cleared m_updateArchive for a completed recurring task.
  if (saved && m_updateArchive && m_keyArchive)
    m_keyArchive->UpdateRecord(CurrentFolder()->GetMAPIFolder(), task->EntryID());
  // The flag is a member that outlives this call, so it must be set again or one completed
  // recurring task would keep later records out of the archive.
  m_updateArchive = true;
  // Must come before the delete, because it still needs the task's entry id.
  if (!saved) status = ItemSaveFailed(*this, task->EntryID(), made, "Task");
  delete task;
  return status;
}

// ---- reading a task into a record ----

int16_t COLSamItems::GetTaskRecord(getRecordDef* request, const SBinary* entryId) {
  int16_t status = 0;
  // A null task means there is nothing to send, and |status| holds the result for the caller.
  // Otherwise the task belongs to this method until the delete at the end.
  auto* task = static_cast<COLTask*>(BeginItemGet(*this, request, entryId, kTaskIdKey, &status));
  if (!task) return status;
  CMAPIPropList& list = task->Props();
  task->Load(0);
  const char* text = nullptr;
  list.GetString(kTaskSubject, &text);
  TraceLogRecID("Task", text ? text : "", nullptr);

  // The dates, each only when the task has it.
  COleDateTime value;
  // Sent without UtcToLocal, unlike the reminder below: a shift could move a plain date to the
  // neighbouring day.
  for (auto [index, key] : {std::pair{kTaskStartDate, kStartKey}, std::pair{kTaskDueDate, kDueKey},
                            std::pair{kTaskDateCompleted, kCompletedKey}})
    if (list.GetTime(index, &value) && !DateTimeIsNoDate(value)) SendDate(value, key);
  // Date and time are both taken from the shifted value, so they agree across midnight: 23:30 UTC
  // in a zone one hour ahead goes out as 00:30 on the following day.
  if (list.GetTime(kTaskReminderTime, &value) && UtcToLocal(&value)) {
    SendDate(value, kReminderDateKey);
    SendTime(value, kReminderTimeKey);
  }
  int16_t flag = 0;
  if (list.GetBool(kTaskReminderSet, &flag)) SendByte(flag ? 1 : 0, kReminderOnKey);

  // Subject and body are trimmed before sending; the texts in the later loop go out as they are.
  for (auto [index, key] : {std::pair{kTaskSubject, kSubjectKey}, std::pair{kTaskBody, kNotesKey}})
    if (list.GetString(index, &text)) SendString(TrimmedText(text).c_str(), key);
  char* buffer = nullptr;
  uint32_t length = 0;
  for (auto [index, key] : {std::pair{kTaskKeywords, kCategoriesKey}, std::pair{kTaskContacts, kContactsKey},
                            std::pair{kTaskCompanies, kCompaniesKey}})
    if (list.GetStringList(index, &buffer, &length) && buffer) SendBinary(buffer, length, key);
  int32_t number = 0;
  if (list.GetLong(kTaskTotalWork, &number)) SendLong(number, kTotalWorkKey);
  if (list.GetLong(kTaskActualWork, &number)) SendLong(number, kActualWorkKey);
  // The priority a user gives a task is its importance (2 high, 1 normal, 0 low); the message
  // priority beside it only follows what this module writes. A task without an importance sends
  // its message priority.
  number = 0;
  // Importance is mapped onto the priority scale: 2 gives 1, 1 gives 0 and 0 gives -1. Values
  // outside that range fall to the nearer end.
  int32_t importance = 0;
  if (list.GetLong(kTaskImportance, &importance))
    number = importance >= 2 ? 1 : importance <= 0 ? -1 : 0;
  else
    list.GetLong(kTaskPriority, &number);
  // Sent for every task. With neither property present the number is still 0, so the label for 0
  // goes out.
  SendString(PriorityLabel(number).c_str(), kPriorityKey);
  // Reset because the variable still holds the priority, which would otherwise pass for a status
  // on a task that has none.
  number = 0;
  list.GetLong(kTaskStatus, &number);
  SendString(TaskStatusLabel(number).c_str(), kStatusKey);
  uint16_t code = 0;
  // Label and code are both derived from the same number, so the two status fields of a record
  // agree.
  TaskStatusToFieldCode(&code, number);
  SendShort(int16_t(code), kStatusCodeKey);
  uint32_t low = 0, high = 0;
  if (list.GetDouble(kTaskPercentComplete, &low, &high)) Send8Byte(low, high, kPercentKey);
  // Reset again, so that a task without a sensitivity is converted from 0 and not from its status.
  number = 0;
  list.GetLong(kTaskSensitivity, &number);
  uint8_t isPrivate = 0;
  SensitivityToPrivate(number, &isPrivate);
  SendByte(isPrivate, kPrivateKey);
  for (auto [index, key] : {std::pair{kTaskBilling, kBillingKey}, std::pair{kTaskMileage, kMileageKey},
                            std::pair{kTaskOwner, kOwnerKey}, std::pair{kTaskCardData, kCardDataKey}})
    if (list.GetString(index, &text)) SendString(text, key);
  SendLastModStatus(*this, kTaskStampKey);
  const SBinary* creator = nullptr;
  if (list.GetBinary(kTaskCreator, &creator)) SendUniqueIdRaw(*creator, kCreatorKey);
  // The archive is told last, after the fields have been sent, and before the delete because it
  // needs the task's entry id.
  const SBinary* recordKey = nullptr;
  if (list.GetBinary(kTaskRecordKey, &recordKey) && m_keyArchive)
    m_keyArchive->MarkRecordSent(recordKey, task->EntryID());
  delete task;
  return 0;
}

}  // namespace qm
