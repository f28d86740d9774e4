// The Date Book's part of the engine's record-file compare: a repeating event travels as its
// series record followed by one record per exception (the last one closing the list), so a series
// is folded into the reference file together with its exceptions, and a plain appointment whose key
// belongs to a series is added as an appointment of its own.
#pragma once

#include "conduit/engine/record_compare.h"
#include "foundation/record_model.h"

namespace qm {

// The compare's hook for one new record R and its counterpart T (null: none): true when R was
// handled here (a series with exceptions, or a plain R against a repeating T).
bool DateExamineRecord(CRecordCompare& compare, CPsRecord& record, CPsRecord* counterpart, bool byContent,
                       Status* status);

// A series with exceptions (R, T found): R's fields into T, then R's exception list walked
// against T's in date order; an exception only R has is added. -1 when a list ends without its
// closing entry.
Status MergeRepeatExceptions(CRecordCompare& compare, CPsRecord& record, CPsRecord& counterpart,
                             bool byContent);
// A series without counterpart: copies of the series and its exceptions enter the reference file.
Status AddNewRepeatSeries(CRecordCompare& compare, CPsRecord& record);
// Under the map's keep-alarm option (without its companion for new records) a new record's alarm
// is switched off.
void ClearNewAlarm(CPsRecord& record);

// A new event without counterpart that is a changed occurrence of a reference series (the same
// description, start date and start time): that occurrence takes the event's key and is kept.
bool AdoptExceptionKey(CRecordCompare& compare, CPsRecord& record);
// A new event on a day a reference series in a desktop folder had its occurrence deleted takes the
// series' folder.
void TakeFolderFromSeries(CRecordCompare& compare, CPsRecord& record);
// A plain event that was a changed occurrence T: T becomes a deleted occurrence and the event is
// added as one of its own.
Status DetachException(CRecordCompare& compare, CPsRecord& record, CPsRecord& counterpart);
// The HotSync log's warning for a new repeating event with an alarm whose series ended before now:
// the store will not set that alarm.
void WarnPastSeriesAlarm(CRecordCompare& compare, const CPsRecord& record);
// The end date of an all-day span the record layer widened is not merged back when it is the
// widened one (or at all under Re-Synchronize Once).
bool DatePassOverField(const CRecordCompare& compare, const CPsField& field, const CPsRecord& current);
// A reference record no new record claimed: a series goes with its exceptions; a changed
// occurrence becomes a deleted one (unless the handheld overwrites the desktop). True when handled.
bool DateUnclaimedRecord(CRecordCompare& compare, CPsRecord& record, Status* status);
// A series and every exception record after it are deleted.
void MarkSeriesDeleted(CRecordCompare& compare, CPsRecord& record);

}  // namespace qm
