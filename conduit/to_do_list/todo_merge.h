// The To Do List's record operations for the engine's record decision: the copy, the change-log
// lines, the content match of a task new on the desktop, the three-way merge over the To Do field
// table and the fields the map does not carry. The rules that call them are the engine's.
#pragma once

#include "conduit/engine/compare_rules.h"
#include "platform/handheld/todo_table.h"

namespace qm::todo {

// The category names of this HotSync's change-log lines (the monitor's local manager; null: none).
void SetToDoLogCategories(CCategoryMgr* categories);

void ToDoCopyRecordFields(CBaseRecord& target, const CBaseRecord& source);
void ToDoLogRecordTitle(const CBaseRecord& record);
void ToDoLogChanges(const CBaseRecord& from, const CBaseRecord& to);
void ToDoLogRecordFields(const CBaseRecord& record);
// A desktop task without an id holding the handheld task's contents; it takes the handheld id.
bool ToDoMatchRecord(CBaseRecord& handheld, CBaseRecord*& found, CBaseTable& table);
// kRecFlagConflict / kRecFlagToHandheld / kRecFlagToDesktop; `prior` null: an empty task.
int32_t ToDoMergeFields(CBaseRecord& handheld, CBaseRecord& desktop, CBaseRecord* prior, bool apply);
void ToDoCopyUnmappedFields(CBaseRecord& handheld, CBaseRecord& desktop);
// Two tasks hold the same: values the mail store keeps as one (priorities 2 and 1, 4 and 5; two
// times of one due day) and notes the match takes as equal (letter case, line ends) count as one
// value, as they do in the match and the merge.
bool SameToDoRecord(const CBaseRecord& a, const CBaseRecord& b);
// The desktop task takes the handheld's priority where the mail store holds both as one (2 for 1).
void TakeHandheldPriority(const CBaseRecord& handheld, CBaseRecord& desktop);
// Trailing line breaks of the note cut to one.
void ToDoTrimNote(CBaseRecord& record);

const RecordOps& ToDoRecordOps();
// The record decision of a handheld task against the desktop and the previous handheld tables.
int32_t ToDoSyncRecord(CToDoRecord& handheld, CBaseTable* local, CBaseTable* prior);

}  // namespace qm::todo
