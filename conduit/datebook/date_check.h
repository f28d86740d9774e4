// The Date Book's record check: every appointment that crosses the conduit has its out-of-range
// values corrected in place and reported as "Bad Field" lines, over the engine's field check
// (reasons, state, reports); the header line is the record's log description.
#pragma once

#include <cstdint>

#include "conduit/engine/field_check.h"
#include "foundation/record_model.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

// The whole check in a direction (FieldCheckMode); 2 when a field could not be read or written,
// else GetFieldCheckState(). Callers go on with the corrected record whatever the result.
int32_t CheckDateBookRecordFields(CDateBkRecord& record, int32_t mode);
// The repeat check against the start date: 0, 2, 15 (the event no longer repeats) or the
// exception check's result.
int32_t CheckDateBookRepeatFields(CDateBkRecord& record, const PsDate& startDate);
// Removes exceptions outside start..stop, at most 100 in one check; 16 when any was removed.
int32_t CheckDateBookExceptionDates(CDateBkRecord& record, const PsDate& startDate, const PsDate& stopDate);

}  // namespace qm
