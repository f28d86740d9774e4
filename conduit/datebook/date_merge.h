// The Date Book's record operations on the engine's record decision (conduit/engine/
// compare_rules.h): the desktop record of a handheld record by content for a record the desktop
// has not paired yet, the three-way merge over the Date Book's field table with the repeat and the
// exception lists, the alarm rules, the fields the map does not carry, and the change-log texts.
#pragma once

#include <cstdint>
#include <string>

#include "conduit/engine/compare_rules.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

// Equal repeats: neither repeats, or both repeat alike with as many exceptions.
bool SameRepeat(CDateBkRecord& a, CDateBkRecord& b);
// The same event as the two sides write it: the table's own equality, except that the repeats
// compare as SameRepeat does (the store's "no end" and the handheld's are one; the day index a
// repeat does not use is not compared), the notes whatever their line ends and the exceptions by
// their days.
bool SameDateRecord(CDateBkRecord& a, CDateBkRecord& b);
// The first table record that belongs to `handheld`: its id, or, without an id, the same
// description, start, end, untimed flag, private flag, note and repeat; such a record takes the
// handheld id. Private records take no part while private records stay on the handheld.
bool FindDateRecordByContent(CDateBkRecord& handheld, CDateBkRecord*& out, CBaseTable& table);
// Both records' exceptions become the union of the two lists (a date on both sides once); true
// when the lists differed. Nothing when either record has none.
bool MergeExceptionLists(CDateBkRecord& handheld, CDateBkRecord& desktop, bool apply);
// The target's repeat and exceptions become the source's.
void CopyRepeat(CDateBkRecord& target, CDateBkRecord& source);
// The target takes the source's description, times, alarm, flags, note and repeat.
void CopyDateRecord(CDateBkRecord& target, CDateBkRecord& source);

// The result word: 0x01 a conflict, 0x10 the handheld takes desktop values, 0x20 the desktop
// takes handheld values. With `apply` the values are written. The conflict rule, sync method and
// desktop-side record are the compare rules' (InitCompareRules); `prior` null compares with an
// empty record.
int32_t MergeDateFields(CDateBkRecord& handheld, CDateBkRecord& desktop, CDateBkRecord* prior, bool apply);
// Under Re-Synchronize Once: the longer alarm lead time wins unless the rule says which side
// does. 0 equal, 1 the handheld takes the desktop's, 2 the desktop takes the handheld's.
int32_t MergeAlarmByLeadTime(CDateBkRecord& handheld, CDateBkRecord& desktop, bool apply);
// Fields the map does not carry: the desktop record keeps the handheld's values.
void KeepUnmappedFields(CDateBkRecord& handheld, CDateBkRecord& desktop);
// A handheld deletion against a desktop change that only switched the alarm off: the deletion stands.
void ApplyAlarmOnlyRule(CDateBkRecord& handheld, CDateBkRecord& desktop);
// The note less its trailing line breaks.
void TrimDateNote(CDateBkRecord& record);
// A record copied back from the handheld, which could not ring the alarm `before` had before its
// first day, takes that alarm again.
void KeepAlarmBeforeHandheld(CBaseRecord& copied, const CBaseRecord& before);

// The Date Book's record operations for the engine's decision.
const RecordOps& DateRecordOps();
// The decision before the base monitor's: 0 (nothing decided here), a merge result word or a
// folder rule's flag.
int32_t DateProcessRecord(CDateBkRecord& handheld, CBaseTable* local, CBaseTable* prior);

// ---- change-log texts ----
// "%02ld/%02ld/%04ld %02ld:%02ld" of a handheld time (month, day, year, hour, minute).
std::string DateTimeText(LONG handheldTime);
std::string FormatAlarm(const CDateBkRecord& record);
std::string FormatRepeat(CDateBkRecord& record);
// Four blanks, the description (its first 20 characters), ", " and the start.
std::string RecordTitleText(const CDateBkRecord& record);
void LogRecordTitle(const CDateBkRecord& record);
void LogRecordChanges(CDateBkRecord& from, CDateBkRecord& to);
void LogRecordDump(CDateBkRecord& record);
// The handheld categories whose names the change lines show (the monitor's; may be null).
void SetDateLogCategories(CCategoryMgr* categories);

}  // namespace qm
