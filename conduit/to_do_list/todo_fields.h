// The To Do List's fields of a record-file record: the field ids and field numbers, typed reads
// and writes, the due date with the user's time-zone biases, priority and completion texts, the
// desktop task status kept across a HotSync, the due-date and field checks and the one-line
// record texts of the trace and the HotSync log.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/record_model.h"
#include "platform/handheld/todo_table.h"

namespace qm::todo {

enum FieldId : int16_t {
  kFidEntryId = 2,
  kFidRecordId = 101,
  kFidDescription = 3003,
  kFidDueDate = 3004,
  kFidNote = 3013,
  kFidPriority = 3014,
  kFidStatusText = 3016,
  kFidStatusCode = 3017,
  kFidCategory = 3018,
  kFidPrivate = 3024,
};

constexpr size_t kMaxDescription = 256;
constexpr size_t kMaxNote = 4192;
constexpr int32_t kStatusCodeComplete = 4;
constexpr int32_t kStatusCodeNotStarted = 0;
// Record-file field marks: the text was cut; the due date was out of range and cleared.
constexpr uint32_t kMarkTruncated = 0x100;
constexpr uint32_t kMarkDateCleared = 0x200;

// The number a new field header carries.
int16_t ToDoFieldNumber(int16_t id);
// Adds (or replaces) a text, a number of `type` (16-bit, 32-bit or byte) or a date field.
Status ToDoAddPsText(CPsRecord* record, int16_t id, const std::string& text);
Status ToDoAddPsNumber(CPsRecord* record, int16_t id, uint16_t type, int32_t value);
Status ToDoAddPsDate(CPsRecord* record, int16_t id, const PsDate& date);

// True for a table due date that means "no due date": `maxDate` and the day below it (but the
// local midnight of 2031-12-31, a due date), -1.
bool IsNoDueDate(LONG due);
// Writes a table due date as a date field; no due date writes the empty date for 3004 and nothing
// for any other id.
Status ToDoSetDueDate(CPsRecord* record, int16_t id, LONG due);
// The table due date of a date field: `maxDate` when absent or outside 1970-2031; true when a date
// field was present.
bool ToDoGetDueDate(const CPsRecord& record, int16_t id, LONG* due);
bool ToDoGetPsDate(const CPsRecord& record, int16_t id, PsDate* date);
bool ToDoGetPsNumber(const CPsRecord& record, int16_t id, int16_t* number);
bool ToDoGetPsFlag(const CPsRecord& record, int16_t id, bool* flag);

// Priority texts: with the mail store ('Ren '), 2 is written as 1 and 4 as 5 first.
std::string ToDoPriorityToText(int priority, bool mailStore);
int ToDoPriorityFromText(const std::string& text);  // 1-5; 3 for an unknown text
// The priority read from the desktop, keeping the finer value `prior` the handheld had (0: none).
int ToDoFinerPriority(int fromText, int prior);
int ToDoIsCompletedText(const std::string& text);
// Completed when 3017 is a number 4, else when 3016 reads "Complete" (any case).
bool ToDoCompletedFromPsRecord(const CPsRecord& record);

// Each due date of the loaded record file outside 1970-01-01..2031-12-31 is marked: the handheld
// gets no due date, the desktop keeps its own.
void ToDoCheckDueDates(CPsFile& file);

// The field check of a record passing between the two sides (a FieldCheckMode): cuts the
// description and note, repairs the priority and a due date that is out of range; the check state.
LONG CheckToDoRecordFields(CToDoRecord& record, int32_t direction);

// "       <description>, Due: <date>, Priority: <n>" with the texts given.
std::string ToDoRecordSummary(const CToDoRecord& record,
                              const char* due = ", Due: ", const char* noDue = "No Due Date",
                              const char* priority = ", Priority: ");

// ---- desktop task status ----
// The status label and code a desktop task had when it was read from the record file ("In
// Progress", "Waiting", "Deferred" ...), kept with its table record for one HotSync so that they
// go back unchanged while the task is not completed.
struct TaskStatus {
  std::string label;
  int32_t code = 0;
};
class CTaskStatusMemory {
 public:
  void Remember(const CToDoRecord& record, TaskStatus status);
  // The status remembered for this table record (the same row, the same id, or a row without id
  // then that got one with its description unchanged); null when none.
  const TaskStatus* Find(const CToDoRecord& record) const;
  void Clear() { m_entries.clear(); }

 private:
  struct Entry {
    DWORD id;
    std::string description;
    TaskStatus status;
  };
  std::unordered_map<const CToDoRecord*, Entry> m_entries;
};
// The status a record file gives a task (3016 and 3017 as read).
TaskStatus ReadTaskStatus(const CPsRecord& record);
// Writes 3016 and 3017: the remembered status while the task is not completed and it is not
// "Complete"/4; otherwise "Complete"/4 or "Not Started"/0.
Status ToDoWriteTaskStatus(CPsRecord* record, bool completed, const TaskStatus* remembered);

// ---- table record <-> record-file record ----
struct ToDoWriteOptions {
  bool mailStore = true;       // desktop kind 'Ren '
  bool categoryOption = true;  // map option word 0
  CCategoryMgr* categories = nullptr;
  const TaskStatus* status = nullptr;
};
// The fields of a table record in the record file's order; the first failing add's status.
Status ToDoRecordToPsRecord(const CToDoRecord& record, CPsRecord* out, const ToDoWriteOptions& options);
// The data fields of a record-file record into a table record (private flag, due date held to the
// valid range, completion, priority kept finer from `prior`, description and note); the first
// failing set call's status.
LONG ToDoPsRecordToRecord(const CPsRecord& in, CToDoRecord& record, const CToDoRecord* prior);

}  // namespace qm::todo
