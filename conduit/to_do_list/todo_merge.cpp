#include "conduit/to_do_list/todo_merge.h"

#include <cstdio>
#include <string>

#include "conduit/engine/record_layer.h"
#include "conduit/engine/tz_conversion.h"
#include "conduit/to_do_list/todo_fields.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"

namespace qm::todo {

namespace {

// Borrowed, not owned: nothing here deletes it. CategoryText dereferences it, so the manager must
// outlive the logging calls or be replaced through SetToDoLogCategories first.
CCategoryMgr* g_logCategories = nullptr;

// The downcast is unchecked, so a record of another type is undefined behaviour. SameToDoRecord
// tests the types itself before it gets here.
const CToDoRecord& Rec(const CBaseRecord& r) { return static_cast<const CToDoRecord&>(r); }
CToDoRecord& Rec(CBaseRecord& r) { return static_cast<CToDoRecord&>(r); }

// ---- field values ----
std::string Description(const CBaseRecord& r) {
  std::string text;
  Rec(r).GetDescription(text);
  return text;
}
std::string Note(const CBaseRecord& r) {
  std::string text;
  Rec(r).GetNote(text);
  return text;
}
LONG Due(const CBaseRecord& r) {
  // The preset stands if the getter leaves the variable alone, so the result is never
  // uninitialised.
  LONG due = maxDate;
  Rec(r).GetDueDate(due);
  return due;
}
// The calendar day of the due date on the desktop (0: no due date), so a time of day never counts.
int64_t DueDay(const CBaseRecord& r) {
  const LONG due = Due(r);
  if (IsNoDueDate(due)) return 0;
  PsDate date;
  PsTime time;
  LongDateToPsDateTime(due, &date, &time);
  // Packs the day as yyyymmdd: 10 March 2026 at 15:00 gives 20260310, as does midnight of that
  // day. Month and day take two digits each, so different days cannot share a number.
  return int64_t(date.year) * 10000 + date.month * 100 + date.day;
}
int64_t Priority(const CBaseRecord& r) {
  int priority = 0;
  Rec(r).GetPriority(priority);
  return priority;
}
// The mail store knows three priorities: 2 counts as 1 and 4 as 5.
int64_t FoldedPriority(const CBaseRecord& r) {
  const int64_t p = Priority(r);
  return p == 2 ? 1 : p == 4 ? 5 : p;
}
// A handheld priority and a desktop one that the mail store holds as the same importance (2 and
// High) are no difference to merge: neither side would change.
bool PrioritiesDiffer(const CBaseRecord& h, const CBaseRecord& d) {
  const CPsCtrl* ctrl = Session().ctrl;
  if (ctrl && ctrl->m_storeCode == kStoreOutlook) return FoldedPriority(h) != FoldedPriority(d);
  // For other stores, or without session control, the answer is true even for equal priorities.
  // Read true as "not known to be the same", not as proof of a difference.
  return true;
}
int64_t Completed(const CBaseRecord& r) {
  bool completed = false;
  Rec(r).IsCompleted(completed);
  return completed;
}
int64_t Private(const CBaseRecord& r) { return RecordPrivateOf(r); }
int64_t Category(const CBaseRecord& r) { return RecordCategoryOf(r); }

// ---- copies ----
void CopyDescription(CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetDescription(Description(s)); }
void CopyNote(CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetNote(Note(s)); }
// Copies the full value, time of day included, although comparisons go by day.
void CopyDue(CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetDueDate(Due(s)); }
void CopyPriority(CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetPriority(int(Priority(s))); }
void CopyCompleted(CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetCompleted(Completed(s) != 0); }
void CopyPrivate(CBaseRecord& t, const CBaseRecord& s) { t.SetPrivate(Private(s) != 0); }
void CopyCategory(CBaseRecord& t, const CBaseRecord& s) { t.SetCategoryId(int(Category(s))); }

// The merge's fields in their order; the desktop's change marks are those of the record file.
const MergeFieldRow kMergeFields[] = {
    {kFidDescription, 0, FieldCompare::kExact, 0, Description, nullptr, CopyDescription},
    {kFidDueDate, 0, FieldCompare::kExact, 0, nullptr, DueDay, CopyDue},
    {kFidCategory, 0, FieldCompare::kExact, 0, nullptr, Category, CopyCategory, nullptr, nullptr, true},
    {kFidPriority, 0, FieldCompare::kExact, 0, nullptr, Priority, CopyPriority, PrioritiesDiffer},
    {kFidStatusText, kFidStatusCode, FieldCompare::kExact, 0, nullptr, Completed, CopyCompleted},
    {kFidPrivate, 0, FieldCompare::kExact, 0, nullptr, Private, CopyPrivate},
    {kFidNote, 0, FieldCompare::kIgnoreCase, 0, Note, nullptr, CopyNote},
};

bool CategoryOption() {
  CPsMapFile* map = Session().fieldMap.get();
  return !map || map->OptionWord(0) != 0;
}

// ---- change-log texts ----
std::string DueText(const CBaseRecord& r) {
  const LONG due = Due(r);
  if (IsNoDueDate(due)) return "";
  PsDate date;
  PsTime time;
  LongDateToPsDateTime(due, &date, &time);
  // The casts matter: the format expects long arguments. 10 March 2026 becomes 03/10/2026.
  return FormatText("%02ld/%02ld/%04ld", long(date.month), long(date.day), long(date.year));
}
std::string CategoryText(const CBaseRecord& r) {
  const int index = RecordCategoryOf(r);
  // Index 0 is not looked up at all, and an index the manager does not know also ends as an empty
  // text.
  CCategory* c = index && g_logCategories ? g_logCategories->FindIndex(index) : nullptr;
  return c ? c->GetName() : "";
}
// Pairs a field id with the reader of its log text. Both logging functions walk the table from top
// to bottom, so the order of its rows is the order of the log calls.
struct LoggedField {
  int16_t id;
  std::string (*text)(const CBaseRecord& r);
};
const LoggedField kLoggedFields[] = {
    {kFidDescription, Description},
    {kFidDueDate, DueText},
    {kFidStatusText, [](const CBaseRecord& r) { return std::string(Completed(r) ? "Completed" : ""); }},
    {kFidPriority, [](const CBaseRecord& r) { return FormatText("%ld", long(Priority(r))); }},
    {kFidPrivate, [](const CBaseRecord& r) { return std::string(Private(r) ? "Private" : ""); }},
    {kFidNote, Note},
    {kFidCategory, CategoryText},
};

// Which fields the content match compares (the map read once per match).
struct MatchFields {
  // The due date has no flag because SameContents compares it whatever the map says. The category
  // needs both its mapping and the category option.
  bool description, category, isPrivate, completed, priority, note;
  MatchFields()
      : description(IsFieldMapped(kFidDescription)),
        category(CategoryOption() && IsFieldMapped(kFidCategory)),
        isPrivate(IsFieldMapped(kFidPrivate)),
        completed(IsFieldMapped(kFidStatusText)),
        priority(IsFieldMapped(kFidPriority)),
        note(IsFieldMapped(kFidNote)) {}
};

std::string DescriptionKey(const CBaseRecord& r) { return Description(r); }
// Gives every task the same key, so the key rules nobody out and SameContents alone decides.
std::string NoKey(const CBaseRecord&) { return {}; }

bool SameContents(const CBaseRecord& h, const CBaseRecord& d, const MatchFields& m, bool exact) {
  if (m.description && Description(h) != Description(d)) return false;
  // Equal raw values skip the conversion; otherwise only the day counts, so 00:00 and 18:00 on one
  // date still match.
  if (Due(h) != Due(d) && DueDay(h) != DueDay(d)) return false;
  if (m.category && !FiledAlike(h, d, exact)) return false;
  if (m.isPrivate && Private(h) != Private(d)) return false;
  if (m.completed && Completed(h) != Completed(d)) return false;
  // Folds whatever the store, unlike PrioritiesDiffer, so 1 and 2 match here in every case.
  if (m.priority && FoldedPriority(h) != FoldedPriority(d)) return false;
  return !m.note || SameTextWhateverLineEnds(Note(h), Note(d), true);
}

}  // namespace

void SetToDoLogCategories(CCategoryMgr* categories) { g_logCategories = categories; }

void ToDoCopyRecordFields(CBaseRecord& target, const CBaseRecord& source) {
  // Copies all seven fields without asking the map. The record id is not among them, so the target
  // keeps its own.
  for (void (*copy)(CBaseRecord&, const CBaseRecord&) :
       {CopyDescription, CopyDue, CopyCompleted, CopyPriority, CopyPrivate, CopyNote, CopyCategory})
    copy(target, source);
}

void ToDoLogRecordTitle(const CBaseRecord& record) {
  AddHotSyncLogEntry("    " + Description(record).substr(0, 30) + ", ", kLogPlain);
}

void ToDoLogChanges(const CBaseRecord& from, const CBaseRecord& to) {
  // Every row is passed on, equal or not; this loop does no filtering.
  for (const LoggedField& f : kLoggedFields) LogFieldChangeLine(f.text(from), f.text(to), f.id);
}

void ToDoLogRecordFields(const CBaseRecord& record) {
  for (const LoggedField& f : kLoggedFields) LogFieldValue(f.text(record), f.id);
}

bool ToDoMatchRecord(CBaseRecord& handheld, CBaseRecord*& found, CBaseTable& table) {
  found = nullptr;
  const bool privateHandled = CompareRules().privateHandled;
  // Under private handling a private handheld task is left unmatched, even if the desktop holds
  // its id.
  if (!table.GetRecordCount() || (privateHandled && RecordPrivateOf(handheld))) return false;
  const DWORD id = RecordIdOf(handheld);
  const MatchFields fields;
  found = FindRecordById(&table, id);
  // Dropping a private hit does not end the search: the content match below still runs, and it
  // skips private tasks too.
  if (found && privateHandled && RecordPrivateOf(*found)) found = nullptr;
  if (!found) {
    // Equal tasks share their description when it is compared.
    // First under the category the task is filed under, then (a Re-Synchronize) one the
    // desktop's categories name.
    std::string (*keyOf)(const CBaseRecord&) = fields.description ? DescriptionKey : NoKey;
    for (const bool exact : {true, false}) {
      if (found) break;
      found = FindNewRecordByContent(&table, keyOf(handheld), keyOf, [&](const CBaseRecord& d) {
        return !(privateHandled && RecordPrivateOf(d)) && SameContents(handheld, d, fields, exact);
      });
    }
  }
  // An id of 0 marks a task new on the desktop. The id must be set before indexing, so that later
  // lookups by id find this task.
  if (found && !RecordIdOf(*found)) {
    found->SetRecordId(id);
    IndexRecordId(&table, found);
  }
  return found != nullptr;
}

int32_t ToDoMergeFields(CBaseRecord& handheld, CBaseRecord& desktop, CBaseRecord* prior, bool apply) {
  // Without a prior version the handheld is compared with an empty task, filed where the
  // handheld's is when that pairs with the desktop's category (FiledAlike).
  CToDoRecord empty, scratch;
  // Set explicitly so that any handheld priority from 1 to 5 differs from the empty task's.
  empty.SetPriority(0);
  // With the handheld's own category in the empty task, the category does not count as a handheld
  // change.
  if (!prior && FiledAlike(handheld, desktop, false)) empty.SetCategoryId(RecordCategoryOf(handheld));
  MergeCounts counts;
  MergeFieldTable(kMergeFields, handheld, desktop, prior ? *prior : empty, apply, counts, &scratch);
  return counts.Result();
}

void ToDoCopyUnmappedFields(CBaseRecord& h, CBaseRecord& d) {
  // Texts only fill an empty desktop field, so what the user wrote there survives. The category
  // and the two flags below are overwritten unconditionally.
  if (!IsFieldMapped(kFidDescription) && Description(d).empty()) CopyDescription(d, h);
  if (!IsFieldMapped(kFidNote) && Note(d).empty()) CopyNote(d, h);
  if (!IsFieldMapped(kFidCategory) || !CategoryOption()) CopyCategory(d, h);
  if (!IsFieldMapped(kFidPrivate)) CopyPrivate(d, h);
  if (!IsFieldMapped(kFidStatusText)) CopyCompleted(d, h);
}

bool SameToDoRecord(const CBaseRecord& a, const CBaseRecord& b) {
  if (a.Equals(b)) return true;
  if (!dynamic_cast<const CToDoRecord*>(&a) || !dynamic_cast<const CToDoRecord*>(&b)) return false;
  // Works on copies, leaving both arguments untouched. Each value that counts as equal is made
  // identical in y, then Equals judges the rest: with the mail store, priorities 2 and 1 become 2
  // and 2.
  CToDoRecord x, y;
  x.Assign(a);
  y.Assign(b);
  if (!PrioritiesDiffer(x, y)) CopyPriority(y, x);
  if (DueDay(x) == DueDay(y)) CopyDue(y, x);
  if (SameTextWhateverLineEnds(Note(x), Note(y), true)) CopyNote(y, x);
  return x.Equals(y);
}

void TakeHandheldPriority(const CBaseRecord& handheld, CBaseRecord& desktop) {
  if (!PrioritiesDiffer(handheld, desktop)) CopyPriority(desktop, handheld);
}

void ToDoTrimNote(CBaseRecord& record) {
  std::string note = Note(record);
  // The note is written back only when something was cut.
  if (TrimTrailingLineBreaks(&note, 1)) Rec(record).SetNote(note);
}

const RecordOps& ToDoRecordOps() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const RecordOps ops = [] {
    RecordOps o;
    o.copyRecord = ToDoCopyRecordFields;
    o.logTitle = ToDoLogRecordTitle;
    o.logChanges = ToDoLogChanges;
    o.logValues = ToDoLogRecordFields;
    o.matchNew = ToDoMatchRecord;
    o.mergeFields = ToDoMergeFields;
    o.keepUnmapped = ToDoCopyUnmappedFields;
    o.trimNote = ToDoTrimNote;
    return o;
  }();
  return ops;
}

int32_t ToDoSyncRecord(CToDoRecord& handheld, CBaseTable* local, CBaseTable* prior) {
  return ExamineRecord(handheld, local, prior, ToDoRecordOps());
}

}  // namespace qm::todo
