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

}  // namespace qm
